/*
 * Carries out one forwarding step by step: DUP lines, the list entry or record, then each system,
 * and notes each step's progress in the job's work record. The plan functions fill the intent
 * first, taking HOLD names before a file of that name exists; record_forwarding then writes it
 * down, and only after that may the steps run. The same step functions serve a fresh run and a
 * replay: job.progress tells them what to pass over, and job.replay makes them look for traces of
 * a step that was done but not noted. Finished records are emptied and kept in run.forwardings for
 * the next forwarding.
 */
#include "forwarding.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>

#include "addr.h"
#include "attached.h"
#include "config.h"
#include "crc32.h"
#include "dup.h"
#include "filelist.h"
#include "files.h"
#include "kept_attaches.h"
#include "log.h"
#include "name_listing.h"
#include "names.h"
#include "netmail.h"
#include "outbound.h"
#include "run_state.h"

namespace {

// The list entry's place and text go into the record before the entry goes
// into the list; a replay finds an entry there (its length and CRC at that
// place) and adds none.
struct recorded_list_note : list_entry_note {
    forward_job& job;
    explicit recorded_list_note(forward_job& j) : job(j) {}

    // Reads exactly list_length bytes at the noted offset and compares their CRC. A file that ends
    // too soon, as after a torn append, gives false, so the entry is written again.
    static bool entry_there(const std::string& path, const forward_progress& p) {
        File f;
        if (!f.open(path, "r") || !f.seek(p.list_offset)) return false;
        std::string text(static_cast<size_t>(p.list_length), '\0');
        size_t got = 0;
        while (got < text.size()) {
            long n = f.read(text.data() + got, text.size() - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return crc32_of(text.data(), text.size()) == p.list_crc;
    }

    // Returns 1 when a replay finds the entry in place, 0 when the entry may be written, and 2
    // when the disk has no room for the note.
    int before(const std::string& path, long long offset, const std::string& text) override {
        if (job.replay && job.progress.listing && entry_there(path, job.progress)) return 1;
        long long length = static_cast<long long>(text.size());
        uint32_t crc = crc32_of(text.data(), text.size());
        // The field follows the systems' marks and one blank, so with 3 systems (marks 0 to 2,
        // blank 3) it starts at 4. The "Listing" line is appended only when it can't be set in
        // place.
        if (job.rec.set_marks(job.in.to.size() + 1, listing_field(offset, length, crc))) return 0;
        record_write r = job.note(listing_line(offset, length, crc));
        return r == record_write::no_room ? 2 : 0;
    }
};

std::string flow_base(const node_rec& n) {
    // Net 257 and node 10 give "0101000A". The cast to 16 bits keeps a negative number at four
    // digits: -1 gives FFFF, not FFFFFFFF.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X%04X", static_cast<unsigned>(static_cast<uint16_t>(n.net)),
                  static_cast<unsigned>(static_cast<uint16_t>(n.node)));
    return buf;
}

// The first blank-delimited word of a line with its mailer's prefix, if any.
std::string flow_path_of(std::string line) {
    trim_right(line);
    // One prefix character at most goes, so a line "^C:\HOLD\A.TIC" compares equal to the path
    // "C:\HOLD\A.TIC".
    if (!line.empty() && (line[0] == '#' || line[0] == '^' || line[0] == '~' || line[0] == '-' || line[0] == '!'))
        line.erase(0, 1);
    return line;
}

// The systems of an area's node list as TIC.CFG lists them now.
struct node_lists {
    std::vector<std::pair<std::string, node_list>> read;
    // Reads each area's list once and keeps it by tag, whatever the case of its letters. The
    // pointer holds only until a call with a new tag, which may move the vector's elements. An
    // area that is unknown or can't be read gives an empty list, and that is kept too.
    const node_list* of(const std::string& tag) {
        for (const auto& r : read)
            if (iequals(r.first, tag)) return &r.second;
        int area = 0;
        node_list list;
        if (find_area(tag, area) != 0 || !seek_cfg(area_table[static_cast<size_t>(area)].inpos) ||
            read_node_list(list) != 0)
            list.clear();
        read.emplace_back(tag, std::move(list));
        return &read.back().second;
    }
};

// True when the file holds the start of `text` (or all of it): what this
// forwarding wrote there before it was stopped, not another file's.
bool holds_start_of(const std::string& path, const std::string& text) {
    File f;
    if (!f.open(path, "r")) return false;
    // One byte more than the text, so that a longer file shows itself: for a text of 10 bytes, a
    // file of 12 reads as 11 and is refused. An empty file counts as a start of the text.
    std::string data(text.size() + 1, '\0');
    size_t got = 0;
    for (long n; got < data.size() && (n = f.read(data.data() + got, data.size() - got)) > 0;) got += static_cast<size_t>(n);
    return got <= text.size() && text.compare(0, got, data, 0, got) == 0;
}

bool has_ext(const std::string& name, const char* ext) {
    size_t n = std::string(ext).size();
    return name.size() > n && iequals(name.substr(name.size() - n), ext);
}

}  // namespace

// Reads from the beginning wherever the file stood, and takes in the whole text before it splits
// it, so a read error leaves `lines` empty rather than half filled.
bool read_file_lines(File& f, std::vector<std::string>& lines) {
    lines.clear();
    if (!f.rewind()) return false;
    std::string text;
    char buf[16 * 1024];
    for (;;) {
        long n = f.read(buf, sizeof buf);
        if (n < 0) return false;
        text.append(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buf) break;   // File::read stops short only at the end
    }
    // Lines as the whole-line reader gives them: a NUL ends a line's text.
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = line.substr(0, line.find('\0'));
        lines.emplace_back(line);
        start = end + 1;
    }
    return true;
}

std::string take_hold_name(run_state& run, int type) {
    std::string path;
    make_name(run.names, run.hold, path, type);
    // A plan takes several names before any of their files is made, so each is entered in run.hold
    // as soon as it is given out.
    hold_name_known(run.hold, name_part(path), true);
    return path;
}

// Writes the deferred lines and this one in a single append, in the order the steps were done.
// They are forgotten only when the write succeeds, so after a failure the next note carries them
// again.
record_write forward_job::note(const std::string& line) {
    record_write r = rec.note(deferred + line);
    if (r == record_write::done) deferred.clear();
    return r;
}

// Saves a disk write for a step that is harmless to repeat: a kill before the next note loses the
// line, and the replay does the step again.
void forward_job::defer(const std::string& line) { deferred += line + "\r\n"; }

record_write record_forwarding(run_state& run, forward_job& job) {
    // Parsing no lines at all gives progress with nothing done, sized to the systems of this
    // intent.
    job.progress = parse_forward_progress({}, job.in);
    job.deferred.clear();
    std::string intent = forward_intent_text(job.in);
    // One mark a system and the list entry's place, written with the
    // intent and then set in place.
    size_t n = job.in.to.size();
    std::string marks = marks_line(n) + "\r\n";
    record_write r = record_write::failed;
    if (run.forwardings.spare.is_open()) {
        job.rec.take(run.forwardings.spare);
        r = job.rec.reuse(work_kind::forwarding, intent, marks);
        // A spare that can't be reused is removed before a new record is made, so that no
        // half-written intent is left behind for a replay.
        if (r != record_write::done) job.rec.remove();
    }
    if (r != record_write::done) r = job.rec.create_text(run, work_kind::forwarding, intent, marks);
    // Maps the marks, the blank and the list field as one stretch: for 3 systems 3 + 1 + 33 = 37
    // characters, from column 6 of the line.
    if (r == record_write::done) job.rec.map_marks(MARKS_AT, n + 1 + LISTING_FIELD);
    return r;
}

void forward_job::served(size_t i) {
    if (!rec.set_mark(i, MARK_SERVED)) note(served_line(i));
}

void forward_job::gave_up(size_t i) {
    // A system given up is finished as far as a replay goes: progress.served() is true for all but
    // pending ones.
    if (!rec.set_mark(i, MARK_GIVEN_UP)) note(gave_up_line(i));
}

void forwarding_done(run_state& run, forward_job& job) {
    // Emptied, it tells a replay that nothing is left, and it is there for
    // the next forwarding of the run.
    if (job.rec.empty_for_reuse()) run.forwardings.spare.take(job.rec);
}

void forwardings_done(run_state& run) {
    if (run.forwardings.spare.is_open()) run.forwardings.spare.remove();
}

// Rebuilds from the intent the control state that the steps take, so a replay needs no control
// file to read. Settings such as listfmt come from the configuration as it is now.
void ctl_from_intent(const forward_intent& in, ctl_state& ctl) {
    tic_rec& tic = ctl.tic;
    tic.area = in.area;
    tic.file = in.name;
    tic.short_file = in.short_name;
    tic.desc = in.desc;
    tic.origin = in.origin;
    tic.from = in.from;
    tic.crc = in.crc;
    tic.release = in.release;
    tic.replaces = in.replaces;
    ctl.announcer = in.kind == forward_kind::announce;
    ctl.held = in.held;
    ctl.file_path = in.file;
    ctl.file_dir = dir_part(in.file);
    ctl.received_name = name_part(in.source);
    ctl.work_id = in.id;
    ctl.listfmt = cfg.listfmt;
    // The control file's own area, and the area that holds the file (its
    // secondary area, when that is another).
    int own = 0, dest = 0;
    // Areas are looked up by tag, since TIC.CFG may have changed. With own area A and holding area
    // B, B becomes the secondary; when A is gone, B stands in as the control file's area and there
    // is no secondary.
    bool own_known = find_area(in.area, own) == 0, dest_known = find_area(in.dest, dest) == 0;
    ctl.area = own_known ? own : dest;
    ctl.secondary = 0;
    ctl.dest_secondary = false;
    if (dest_known && dest != ctl.area) {
        ctl.secondary = dest;
        ctl.dest_secondary = true;
    }
    ctl.combined_list.clear();
    for (const auto& s : in.also) {
        node_rec n;
        n.zone = s.zone;
        n.net = s.net;
        n.node = s.node;
        ctl.combined_list.push_back(n);
    }
}

step_result forward_dup_lines(forward_job& job) {
    if (job.progress.duped || job.in.dups.empty()) return step_result::done;
    for (const auto& d : job.in.dups) {
        int area = 0;
        if (find_area(d.first, area) != 0) {
            // An area no longer in TIC.CFG loses its own DUP line only; the others are still
            // added.
            log_msg(fmt("!Unknown area \"%s\" in %s", d.first.c_str(), job.rec.path().c_str()));
            continue;
        }
        dup_line_due due{d.first, dup_file_path(area_table[static_cast<size_t>(area)]), d.second};
        // Returning before "Done dup" makes the next run go through all the lines again; with
        // job.replay set, those already in their DUP file are not added twice.
        if (record_stopdup(due, job.replay) == 2) return step_result::no_room;
    }
    job.defer("Done dup");
    return step_result::done;
}

// The passthrough or pre-release record's path: as the intent named it, or
// (a replay that finds another file under that name) a fresh name.
std::string entry_path(run_state& run, const ctl_state& ctl, forward_job& job) {
    const forward_intent& in = job.in;
    bool tok = in.entry == forward_intent::entry_kind::tok;
    std::string path = job.progress.entry_name.empty() ? in.entry_path
                                                      : join_path(dir_part(in.entry_path), job.progress.entry_name);
    // The planned name stands in a first run, when no file has it, or when the file there is a
    // whole or torn copy of what this forwarding writes.
    if (!job.replay || !file_exists(path) || holds_start_of(path, tok ? tok_text(in) : ctl.file_path)) return path;
    path = take_hold_name(run, tok ? NT_TOK : NT_PT);
    // Noted before the record is written, so a further replay looks under the new name instead of
    // taking yet another.
    job.note(entry_line(name_part(path)));
    return path;
}

step_result forward_entry(run_state& run, ctl_state& ctl, forward_job& job) {
    const forward_intent& in = job.in;
    switch (in.entry) {
    case forward_intent::entry_kind::none: return step_result::done;
    case forward_intent::entry_kind::list:
    case forward_intent::entry_kind::pt: {
        if (job.progress.listed) return step_result::done;
        int dest = 0;
        // Only a replay has to check this: its ctl was rebuilt from tags, and an unknown holding
        // area would leave it pointing at another area.
        if (job.replay && find_area(in.dest, dest) != 0) {
            log_msg(fmt("!Unknown area \"%s\" in %s", in.dest.c_str(), job.rec.path().c_str()));
            return step_result::failed;
        }
        recorded_list_note note(job);
        tossed_step step;
        step.list_note = &note;
        if (in.entry == forward_intent::entry_kind::pt) step.pt_path = entry_path(run, ctl, job);
        ctl.listfmt = cfg.listfmt;
        step_result r = record_tossed_file(run, ctl, &step);
        // Leaves without "Done list", so the next run comes back to this entry and checks it
        // against the noted place.
        if (r == step_result::no_room) return r;
        job.defer("Done list");
        return r;
    }
    case forward_intent::entry_kind::tok: {
        if (job.progress.tokked) return step_result::done;
        std::string path = entry_path(run, ctl, job);
        int r = write_tok(in, path);
        if (r != 1) hold_name_used(run.hold, name_part(path));
        if (r == 2) return step_result::no_room;
        if (r != 0) return step_result::failed;
        job.defer("Done tok");
        return step_result::done;
    }
    }
    return step_result::done;
}

// Tells whether an earlier run attached this system's files before its mark was set. In Fido mode
// `file_sent` comes back true when the file's own message is found but the control file's is not,
// so that only the latter need follow.
bool already_attached(run_state& run, const node_rec& n, const std::string& ctl_path, const std::string& file_path,
                      bool& file_sent) {
    file_sent = false;
    bool t = (n.marks & NODE_NOTIC) != 0;
    if (cfg.fido) {
        dir_handle mail(cfg.mail_dir);
        for (const auto& name : mail_messages(run.mail)) {
            msg_header h;
            if (read_msg_header(mail, name, h) != head_read::ok || !is_own_attach(h)) continue;
            if (h.dest_net != static_cast<uint16_t>(n.net) || h.dest_node != static_cast<uint16_t>(n.node)) continue;
            std::string subject = msg_subject(h);
            if (t) {
                // A system marked T gets no control file, so a message that names the file is
                // proof enough.
                if (iequals(msg_subject_word(h), file_path)) return true;
                continue;
            }
            // Looked for anywhere in the subject, as the control file may share it with the file
            // or stand alone.
            if (to_upper(subject).find(to_upper(ctl_path)) != std::string::npos) return true;
            // No return here: the control file's message may still come later in the scan.
            if (iequals(subject, file_path)) file_sent = true;
        }
        return false;
    }
    int z = find_zone(n.zone);
    if (z < 0) return false;
    std::vector<std::string> dirs = {zone_table[static_cast<size_t>(z)].outbound, kept_dir(n.zone)};
    // The lines an attach writes: a kill or a full disk may have left the
    // start of them at the end of the flow file, which goes.
    std::string lines = file_path + "\r\n";
    if (!t) lines += std::string(1, cfg.kill_prefix) + ctl_path + "\r\n";
    for (const auto& dir : dirs) {
        std::vector<std::string> names;
        list_files(dir + flow_base(n) + ".?LO", names);
        for (const auto& name : names) {
            std::string flo = join_path(dir, name);
            // Must come before the lines are read and before anything new is appended. If the
            // file's line is whole but the control file's line is missing or torn, both go, and
            // the attach is then written afresh from a line start.
            cut_torn_append(flo, lines);
            File f;
            if (!f.open(flo, "r")) continue;
            std::string line;
            while (f.read_whole_line(line) == rd::ok) {
                if (t ? iequals(trim_right(line), file_path) : iequals(flow_path_of(line), ctl_path)) return true;
            }
        }
    }
    return false;
}

// Serves the systems still pending and returns how many remain so. `nodes` runs parallel to in.to;
// it is null in a replay, where each system is looked up again by its address in its area's
// current list.
int forward_systems(run_state& run, const ctl_state& ctl, forward_job& job, const node_list* nodes) {
    const forward_intent& in = job.in;
    outbound_lines lines;
    lines.state = outbound_lines::read_ok;
    lines.shared = shared_text(in);
    node_lists current;
    node_list one;
    int left = 0;
    for (size_t i = 0; i < in.to.size(); ++i) {
        if (job.progress.served(i)) continue;
        const forward_system& s = in.to[i];
        // The system, as a list of its own (with its index there).
        const node_list* list = nodes;
        int index = static_cast<int>(i);
        if (!nodes) {
            // A replay: the system's password and options as TIC.CFG has them now.
            one.clear();
            // The first entry with this address is taken and later duplicates are passed over,
            // leaving a list of one whose index is 0.
            for (const auto& n : *current.of(s.area))
                if (one.empty() && n.zone == s.zone && n.net == s.net && n.node == s.node) one.push_back(n);
            if (one.empty()) {
                log_msg(fmt("!%d:%d/%d is no longer listed in area %s, %s not sent to it", s.zone, s.net, s.node,
                            s.area.c_str(), in.name.c_str()));
                job.gave_up(i);
                continue;
            }
            list = &one;
            index = 0;
        }
        const node_rec& n = (*list)[static_cast<size_t>(index)];
        std::string ctl_path;
        int type = outbound_name_type(ctl, *list, index, s.area);
        std::string name = job.progress.names[i].empty() ? s.ctl_name : job.progress.names[i];
        if (type >= 0 && !name.empty()) ctl_path = join_path(cfg.hold_dir, name);
        if (job.replay) {
            if (lines.file_path.empty()) lines.file_path = attached_file_path(ctl);
            bool file_sent = false;
            // The attach was made and only its mark was lost, so the mark is set now and nothing
            // is sent twice.
            if (already_attached(run, n, ctl_path, lines.file_path, file_sent)) {
                job.served(i);
                continue;
            }
            if (type >= 0) {
                // The name given before is used when the file under it, if
                // any, is this forwarding's own (no attach names it: one a
                // kill left before its attach); else a fresh one.
                bool usable = !name.empty() && has_ext(name, type == NT_FLE ? ".FLE" : ".tic") &&
                              !hold_name_in_flow(run.hold, name);
                if (usable && !file_exists(ctl_path) && hold_name_taken(run.hold, name)) usable = false;
                if (!usable) {
                    // The fresh name is noted before the system is served, so that a kill after
                    // its attach still lets the next replay find the system by that name.
                    if (make_name(run.names, run.hold, ctl_path, type) != 0) ctl_path.clear();
                    else job.note(name_line(i, name_part(ctl_path)));
                }
            }
            // The file's own message there already: only the control file's follows.
            lines.file_sent = file_sent;
        }
        system_result r = serve_system(run, ctl, *list, index, s.area, lines, ctl_path);
        // Holds for one system only; left set, it would keep the file from the next one.
        lines.file_sent = false;
        // With any other result the system stays pending and is counted, so a replay tries it
        // again.
        if (r == system_result::sent) job.served(i);
        else if (r == system_result::skipped) job.gave_up(i);
        else ++left;
    }
    return left;
}

void stop_for_room(forward_job& job) {
    if (!job.deferred.empty() && job.rec.is_open()) {
        std::string d = job.deferred;
        d.resize(d.size() - 2);   // its last line end: note() adds one
        // Emptied before the call because note() puts the deferred lines in front of its own,
        // which would write them twice. "Done dup\r\nDone move\r\n" thus goes out once, less the
        // line end that note() adds.
        job.deferred.clear();
        job.note(d);
    }
    // The record is closed but not removed, which is what lets the next run find it.
    job.rec.close();
    fatal(fmt("!No room to finish the forwarding of %s, the next run finishes it", job.what().c_str()), 2);
}

// Appends to in.to and `nodes` in step, so one index means the same system in both, also after a
// second call for another area's list.
void plan_systems(run_state& run, const ctl_state& ctl, const node_list& list, const std::string& area,
                  forward_intent& in, node_list& nodes) {
    in.to.reserve(in.to.size() + list.size());
    nodes.reserve(nodes.size() + list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        forward_system s;
        s.zone = list[i].zone;
        s.net = list[i].net;
        s.node = list[i].node;
        s.area = area;
        int type = outbound_name_type(ctl, list, static_cast<int>(i), area);
        // A system that gets no control file keeps an empty name but still has its place in the
        // order.
        if (type >= 0) s.ctl_name = name_part(take_hold_name(run, type));
        in.to.push_back(s);
        nodes.push_back(list[i]);
    }
}

void plan_entry(run_state& run, const ctl_state& ctl, forward_intent& in, int mask) {
    const area_rec& dest = area_table[static_cast<size_t>(ctl.dest_secondary ? ctl.secondary : ctl.area)];
    in.dest = dest.name;
    // Being held comes first: a held file gets a pre-release record even when its area is a
    // passthrough one.
    if (ctl.held) {
        in.entry = forward_intent::entry_kind::tok;
        in.tok_mask = mask;
        in.entry_path = take_hold_name(run, NT_TOK);
    } else if (dest.options & AREA_PASSTHRU) {
        in.entry = forward_intent::entry_kind::pt;
        in.entry_path = take_hold_name(run, NT_PT);
    } else {
        in.entry = forward_intent::entry_kind::list;
    }
}

// Cuts each list that is to be sent down to its pre-release systems. A list left empty turns its
// send flag off, and a list whose flag is off already is not touched.
void keep_prerelease_systems(ctl_state& ctl, node_list& primary, node_list& secondary) {
    if (ctl.send_primary) {
        keep_prerelease_nodes(primary);
        if (primary.empty()) ctl.send_primary = false;
    }
    if (ctl.send_secondary) {
        keep_prerelease_nodes(secondary);
        if (secondary.empty()) ctl.send_secondary = false;
    }
}
