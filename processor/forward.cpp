// Seen-by and path lists, and forwarding a tossed file to the systems that
// have not seen it.
#include "addr.h"
#include "config.h"
#include "ctlfile.h"
#include "dates.h"
#include "files.h"
#include "log.h"
#include "netmail.h"
#include "outbound.h"
#include "processor.h"
#include "release.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

// ---- temporaries ---------------------------------------------------------------------------------

std::string temp_path(const char* name) { return join_path(cfg.temp_dir, name); }

bool open_temporaries(temporaries& tmp) {
    File* files[] = {&tmp.tic, &tmp.path, &tmp.seen};
    const char* names[] = {TMP_TIC_NAME, TMP_PATH_NAME, TMP_SEEN_NAME};
    for (int i = 0; i < 3; ++i) {
        // one that the control file before left open is emptied for this one
        if (files[i]->is_open() && files[i]->make_empty()) continue;
        std::string p = temp_path(names[i]);
        if (!files[i]->open(p, "w+")) {
            log_msg(fmt("!Unable to open Temp file %s", p.c_str()));
            for (int j = 0; j < i; ++j) files[j]->close();
            return false;
        }
    }
    return true;
}

void flush_temporaries(temporaries& tmp) {
    for (File* f : {&tmp.tic, &tmp.path, &tmp.seen})
        if (f->is_open() && !f->flush()) fatal("!Error in temp file ... Out of diskspace?", 2);
}

void remove_temporaries(temporaries& tmp) {
    File* files[] = {&tmp.tic, &tmp.path, &tmp.seen};
    const char* names[] = {TMP_TIC_NAME, TMP_PATH_NAME, TMP_SEEN_NAME};
    for (int i = 0; i < 3; ++i) {
        // One that a killed run left goes too (the run lock is ours).
        std::string p = files[i]->is_open() ? files[i]->path() : temp_path(names[i]);
        files[i]->close();
        remove_file(p);
    }
}

bool append_paths(temporaries& tmp) {
    if (!tmp.tic.seek(0, SEEK_END)) {
        log_msg("!Error in Seek of Temp file");
        return false;
    }
    if (!tmp.path.rewind()) {
        log_msg("!Error appending paths");
        return false;
    }
    std::string line;
    for (;;) {
        rd r = tmp.path.read_whole_line(line);
        if (r == rd::eof) return true;
        if (r == rd::error) {
            log_msg("!Error appending paths");
            return false;
        }
        tmp.tic.write(line);
    }
}

// ---- seen-by lines -----------------------------------------------------------------------------------

namespace {

// Bit i of akas stands for aka_table[i]: finding entries 0 and 2 gives 1 + 4 = 5. The main address
// is kept apart from these bits.
struct own_marks {
    bool main = false;
    uint16_t akas = 0;
};

// Reads the seen-by temporary for this system's own addresses: false on a
// read error.
bool scan_seenbys(File& seen, const std::string& ctl_path, own_marks& m) {
    if (!seen.rewind()) {
        log_msg("!Error reading Seenby file while processing new TIC");
        return false;
    }
    fido_addr me = main_addr();
    std::string line;
    for (;;) {
        rd r = seen.read_whole_line(line);
        if (r == rd::eof) return true;
        if (r == rd::error) {
            log_msg("!Error reading Seenby file while processing new TIC");
            return false;
        }
        fido_addr a;
        if (!seenby_address(line, a)) {
            log_msg(fmt("!Invalid Seenby line in %s", ctl_path.c_str()));
            continue;
        }
        if (same_addr(a, me)) m.main = true;
        for (int i = 0; i < MAX_AKAS && aka_table[i].net != 0; ++i)
            if (same_addr(a, aka_table[i])) m.akas |= static_cast<uint16_t>(1u << i);
    }
}

void write_seenby(File& f, const node_rec& n) {
    f.put_line("Seenby " + std::to_string(n.zone) + ":" + std::to_string(n.net) + "/" + std::to_string(n.node));
}

}  // namespace

int find_recipients(temporaries& tmp, const tic_rec& tic, node_list& list, int area, const std::string& ctl_path) {
    const area_rec& a = area_table[static_cast<size_t>(area)];
    if (!seek_cfg(a.inpos)) {
        log_msg(fmt("!Unable to find list of systems for %s", a.name.c_str()));
        return -1;
    }
    if (read_node_list(list) != 0) return -1;
    if (list.empty()) {
        log_msg(fmt(" No systems to send to in area %s", tic.area.c_str()));
        return 2;
    }
    if (!tmp.seen.rewind()) {
        log_msg("!Error Processing Seenbys");
        return -1;
    }
    std::string line;
    for (;;) {
        rd r = tmp.seen.read_whole_line(line);
        if (r == rd::eof) break;
        if (r == rd::error) {
            log_msg("!Error Processing Seenbys");
            return -1;
        }
        fido_addr s;
        if (!seenby_address(line, s)) {
            log_msg(fmt("!Invalid Seenby line in %s", ctl_path.c_str()));
            continue;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            const node_rec& n = list[i];
            if (n.zone == s.zone && n.net == s.net && n.node == s.node) {
                list[i] = list.back();
                list.pop_back();
            }
        }
        if (list.empty()) {
            log_msg(fmt(" All listed systems have seen %s in area %s", tic.file.c_str(), tic.area.c_str()));
            return 2;
        }
    }
    if (!tmp.seen.seek(0, SEEK_END)) {
        log_msg(fmt("!Can't append Seenbys for %s", ctl_path.c_str()));
        return -1;
    }
    for (const auto& n : list) write_seenby(tmp.seen, n);
    return 0;
}

// ---- the forwarding's plan -----------------------------------------------------------------


bool plan_shared_lines(temporaries& tmp, forward_intent& in, size_t systems_seen) {
    if (!read_file_lines(tmp.tic, in.common) || !read_file_lines(tmp.seen, in.seen)) return false;
    // The seen-by lines as they stood before those of the systems it goes
    // to were added: those the pre-release record copies.
    in.tok_seen = in.seen.size() - std::min(systems_seen, in.seen.size());
    in.tok_common = in.common.size();
    return true;
}

void intent_from_ctl(const ctl_state& ctl, forward_intent& in) {
    const tic_rec& tic = ctl.tic;
    in.id = new_work_id();
    in.area = tic.area;
    in.name = tic.file;
    in.short_name = tic.short_file;
    in.desc = tic.desc;
    in.origin = tic.origin;
    in.from = tic.from;
    in.crc = tic.crc;
    in.release = tic.release;
    in.replaces = tic.replaces;
    in.file = ctl.file_path;
}

void forward_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path) {
    temporaries& tmp = run.tmp;
    const tic_rec& tic = ctl.tic;
    // Everything up to the record changes no file but the temporaries: a
    // failure leaves the control file and its file in IN as they came.
    File in;
    if (!in.open(ctl_path, "r", links::refuse)) {
        log_msg(fmt("!Unable to create outbound TICs from %s", ctl_path.c_str()));
        return;
    }
    if (!open_temporaries(tmp)) return;
    // The Size line (FSC87) gives the file's size where it lies now, in IN.
    bool failed = !write_body_lines(tmp, ctl, join_path(cfg.in_dir, ctl.received_name));
    if (!failed && copy_control_lines(tmp, ctl.kind, in) != 0) {
        log_msg(fmt("!Error in Path/Seenby read in %s", ctl_path.c_str()));
        failed = true;
    }
    flush_temporaries(tmp);
    in.close();

    own_marks marks;
    if (!failed && (!scan_seenbys(tmp.seen, ctl_path, marks) || !append_paths(tmp))) failed = true;
    flush_temporaries(tmp);
    if (failed) return;
    if (!tmp.seen.seek(0, SEEK_END)) {
        log_msg("!Error in seek operation on temp SEEN file");
        return;
    }
    if (!marks.main) tmp.seen.put_line(fmt("Seenby %s", main_addr_text().c_str()));
    for (int i = 0; i < MAX_AKAS; ++i) {
        const fido_addr& a = aka_table[i];
        if (a.net == 0 || (marks.akas & (1u << i))) continue;
        tmp.seen.put_line(fmt("Seenby %d:%u/%u", a.zone, static_cast<unsigned>(a.net), static_cast<unsigned>(a.node)));
    }
    tmp.tic.seek(0, SEEK_END);
    tmp.tic.put_line(path_line(now()));
    flush_temporaries(tmp);
    // What the pre-release record of a held file copies: the areas as the
    // duplicate checks left them, and the seen-by lines but those that the
    // node lists add now.
    int mask = (ctl.send_primary ? 1 : 0) + (ctl.send_secondary ? 2 : 0);

    node_list primary, secondary;
    if (ctl.send_primary) {
        int r = find_recipients(tmp, tic, primary, ctl.area, ctl_path);
        if (r == 2) ctl.send_primary = false;
        else if (r < 0) failed = true;
    }
    if (ctl.send_secondary && !failed) {
        int r = find_recipients(tmp, tic, secondary, ctl.secondary, ctl_path);
        if (r == 2) ctl.send_secondary = false;
        else if (r < 0) failed = true;
    }
    flush_temporaries(tmp);
    size_t systems_seen = primary.size() + secondary.size();
    if (failed) {
        // Nothing is put into place for a file whose systems are not known.
        refuse_control_file(ctl, ctl_path);
        return;
    }
    if (ctl.held) keep_prerelease_systems(ctl, primary, secondary);

    forward_job job;
    forward_intent& fw = job.in;
    fw.kind = forward_kind::received;
    intent_from_ctl(ctl, fw);
    fw.control = ctl_path;
    fw.source = join_path(cfg.in_dir, ctl.received_name);
    fw.held = ctl.held;
    for (const auto& d : ctl.dups_due) fw.dups.emplace_back(d.area, d.line);
    if (!tic.replaces.empty() && !ctl.held) fw.replaced = join_path(ctl.file_dir, tic.replaces);
    plan_entry(run, ctl, fw, mask);
    node_list nodes;
    if (ctl.send_primary) plan_systems(run, ctl, primary, tic.area, fw, nodes);
    if (ctl.send_secondary)
        plan_systems(run, ctl, secondary, area_table[static_cast<size_t>(ctl.area)].secondary, fw, nodes);
    if (!plan_shared_lines(tmp, fw, systems_seen)) {
        log_msg(fmt("!Error in Path/Seenby read in %s", ctl_path.c_str()));
        return;
    }
    ctl.work_id = fw.id;
    record_or_stop(run, job, "IN");
    carry_out_forwarding(run, ctl, job, &nodes, false, nullptr);
}

void record_or_stop(run_state& run, forward_job& job, const char* stays_in) {
    record_write r = record_forwarding(run, job);
    if (r == record_write::done) return;
    if (r == record_write::no_room)
        fatal(fmt("!No room to record the forwarding of %s, it stays in %s", job.what().c_str(), stays_in), 2);
    fatal(fmt("!Unable to record the forwarding of %s (%s), it stays in %s", job.what().c_str(), std::strerror(errno),
              stays_in),
          2);
}

// ---- carrying it out -------------------------------------------------------------------------

namespace {

// The control file in hand is done with: gone, and then the record says
// that nothing is left.
void end_forwarding(run_state& run, forward_job& job) {
    // (a replay's may be gone already)
    if (!job.in.control.empty() && job.in.kind != forward_kind::announce &&
        (!job.replay || file_exists(job.in.control))) {
        log_msg(fmt(" Deleting %s", job.in.control.c_str()));
        remove_file(job.in.control);
    }
    forwarding_done(run, job);
}

// A forwarding given up: its record goes, with a log line (the step has
// said why).
carried give_up(forward_job& job) {
    job.rec.remove();
    return carried::given_up;
}

}  // namespace

bool write_body_lines(temporaries& tmp, ctl_state& ctl, const std::string& lies) {
    std::string place = ctl.file_path;
    ctl.file_path = lies;
    bool ok = write_tic_body(tmp.tic, ctl);
    ctl.file_path = place;
    return ok;
}

carried carry_out_forwarding(run_state& run, ctl_state& ctl, forward_job& job, const node_list* nodes,
                             bool flags_taken, release_attaches* attaches) {
    const forward_intent& in = job.in;
    forward_progress& p = job.progress;
    tic_rec& tic = ctl.tic;
    if (forward_dup_lines(job) == step_result::no_room) stop_for_room(job);

    if (!job.replay && !ctl.held && in.kind != forward_kind::announce)
        post_descriptions(run.desc, tic, ctl.area, in.source);

    // A replay finds the file moved when it has left its source for its
    // place (a kill before the move was noted).
    if (job.replay && !p.moved && in.kind != forward_kind::announce && !file_exists(in.source) &&
        file_exists(in.file))
        p.moved = p.rewritten = true;
    // The file it replaces, before the file is moved (the two may share a name).
    if (!p.replaced && !p.moved && !in.replaced.empty()) {
        std::string found = find_path_ci(in.replaced);
        int dest = 0;
        bool replace = find_area(in.dest, dest) == 0 && (area_table[static_cast<size_t>(dest)].options & AREA_REPLACE);
        if (found.empty()) log_msg(fmt("*%s doesn't exist", in.replaced.c_str()));
        else if (replace) dispose_replaced(run, tic, dest, found, in.file);
        job.defer("Done replaced");
    }

    if (in.kind != forward_kind::announce) {
        // The flags of the systems whose flow files name a held file are
        // held (run.flags) until the file lies in its area, so that no
        // mailer reads a rewritten line before its file is there.
        if (in.kind == forward_kind::release && !p.rewritten) {
            if (!flags_taken && !cfg.fido && take_release_flags(tic, in.source, run.flags) != 0) {
                job.rec.close();
                return carried::postponed;
            }
            std::unique_ptr<release_attaches> own_attaches;
            if (!attaches) {
                own_attaches = std::make_unique<release_attaches>(run.mail);
                attaches = own_attaches.get();
            }
            int r = rewrite_prerelease_attaches(*attaches, tic, in.source, in.file);
            if (r == 1) {
                job.rec.close();
                return carried::postponed;
            }
            if (r == 2) {
                // A FLO file or message that the disk had no room for is as it was.
                if (!cfg.fido) log_msg("!Aborting because of possible full disk");
                stop_for_room(job);
            }
            if (r == 3 || r == 4) {
                report_bad(in.control);
                if (r == 3) return give_up(job);
                log_msg("!FLO might be recoverable in TEMP directory");
                job.rec.remove();
                fatal("!Aborting for serious error", 6);
            }
            job.defer("Done rewrite");
        }
        if (!p.moved) {
            bool at_source = !job.replay || file_exists(in.source);
            if (!at_source) {
                log_msg(fmt(in.kind == forward_kind::received ? "!File %s not in inbound area" : "!File %s not in qdir",
                            in.source.c_str()));
                if (in.kind == forward_kind::received) rename_to_bad(in.control);
                else report_bad(in.control);
                return give_up(job);
            } else if (move_file(in.source, in.file, true) != 0) {
                if (no_room(errno)) stop_for_room(job);
                if (in.kind == forward_kind::received) {
                    refuse_control_file(ctl, in.control);
                } else {
                    report_bad(in.control);
                    log_msg(fmt("!Existing attaches of %s for pre-release nodes may be invalid", tic.file.c_str()));
                }
                return give_up(job);
            }
            job.defer("Done move");
        }
    }

    // The list entry (or passthrough record) of a file in its area for good,
    // or the pre-release record of a held one; the announcer lists its file
    // once it has gone out.
    bool entry_first = in.kind != forward_kind::announce || ctl.held;
    if (entry_first) {
        step_result r = forward_entry(run, ctl, job);
        if (r == step_result::no_room) stop_for_room(job);
        if (r == step_result::failed && in.entry == forward_intent::entry_kind::tok) {
            // A held file without its pre-release record would never be released.
            job.rec.close();
            quit(6);
        }
    }
    if (!job.replay) {
        if (in.kind == forward_kind::received) {
            log_tossed_file(ctl);
        } else if (in.kind == forward_kind::release) {
            log_msg(fmt(" AREA: %s", tic.area.c_str()));
            log_msg(fmt("*Releasing %s", tic.file.c_str()));
            log_msg(fmt(" %s", tic.desc.c_str()));
        }
        if (in.to.empty()) log_msg(" No files to send at this time");
    }
    if (cfg.fido) run.mail.next_msg_number = find_next_msg_number(run.mail);
    int left = forward_systems(run, ctl, job, nodes);
    if (!entry_first) {
        step_result r = forward_entry(run, ctl, job);
        if (r == step_result::no_room) stop_for_room(job);
    }
    if (left > 0) stop_for_room(job);
    end_forwarding(run, job);
    return carried::done;
}
