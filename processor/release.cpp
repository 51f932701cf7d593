// The release of held files whose release time has come.
#include <cerrno>
#include <cstring>

#include "addr.h"
#include "busy_flag.h"
#include "config.h"
#include "ctlfile.h"
#include "dates.h"
#include "descpkt.h"
#include "files.h"
#include "kept_attaches.h"
#include "log.h"
#include "longnames.h"
#include "moxtp.h"
#include "netmail.h"
#include "outbound.h"
#include "processor.h"
#include "release.h"

namespace {

constexpr const char* TEMPFLO_NAME = "TEMPFLO.$$$";

// "Word %Ns": the exact word, a blank, then a token of at most `len`; a
// longer token is cut, or with `whole` (a name or tag) refused.
bool labelled(const std::string& line, const char* label, size_t len, bool whole, std::string& value) {
    size_t pos = 0;
    std::string word = next_word(line, pos, " \t\r\n");
    if (word != label) return false;
    value = next_word(line, pos, " \t\r\n");
    if (value.size() > len) {
        if (whole) return false;
        value.resize(len);
    }
    return !value.empty();
}

// A signed or unsigned decimal number of up to 32 bits.
bool decimal32(const std::string& s, uint32_t& v) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    if (i >= s.size()) return false;
    unsigned long long n = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        n = n * 10 + static_cast<unsigned>(s[i] - '0');
        if (n > 0xFFFFFFFFull) return false;
    }
    v = static_cast<uint32_t>(neg ? (0u - n) : n);
    return true;
}

// True when a line of the flow file is the held path (ignoring case);
// false also when it cannot be read (alter_flo then reports it).
bool flow_names(const std::string& flo_path, const std::string& held) {
    File flo;
    if (!flo.open(flo_path, "r")) return false;
    std::string line;
    while (flo.read_whole_line(line) == rd::ok)
        if (iequals(trim_right(line), held)) return true;
    return false;
}

}  // namespace

// FLO mode: takes the busy flag of every system whose flow file names the
// held path, so that its rewrite and the move of the file into its area are
// made while no mailer works with those flow files. 0 go on; 1 the release
// is postponed to the next run (logged): such a system is busy, or its flag
// cannot be made. Lines kept for busy systems need no flag: they are ours,
// under the run lock, and the release rewrites them too.
int take_release_flags(const tic_rec& tic, const std::string& held, busy_flags& flags) {
    flags.begin_change();
    for (const auto& z : zone_table) {
        for (const char* pattern : {"*.?LO", "*.N?O"}) {
            std::vector<std::string> names;
            list_files(z.outbound + pattern, names);
            for (const auto& name : names) {
                std::string flo = join_path(z.outbound, name);
                if (!flow_names(flo, held)) continue;
                flag_result r = flags.take(z.outbound, name);
                if (r == flag_result::taken) continue;
                if (r == flag_result::busy) {
                    log_msg(fmt("*Release of %s postponed: %s is busy", tic.file.c_str(), flo.c_str()));
                } else {
                    const char* why = std::strerror(errno);
                    log_msg(fmt("!Can't create busy flag %s (%s), release of %s postponed",
                                busy_flag_path(z.outbound, name).c_str(), why, tic.file.c_str()));
                }
                return 1;
            }
        }
    }
    return 0;
}

int read_tok_header(ctl_state& ctl, File& rec, int& mask) {
    tic_rec& tic = ctl.tic;
    std::string line;
    if (rec.read_whole_line(line) != rd::ok) return -1;
    trim_right(line);
    size_t pos = 0;
    if (next_word(line, pos) != "Release") return -1;
    std::string when = next_word(line, pos), m = next_word(line, pos);
    if (!decimal32(when, tic.release)) return -1;
    if (m.size() != 1 || m[0] < '1' || m[0] > '3') return -1;
    mask = m[0] - '0';
    const struct {
        const char* label;
        size_t len;
        bool whole;
        std::string* field;
    } lines[] = {{"Area", area_tag_capacity(), true, &tic.area},
                 {"Origin", ADDR_FIELD_LEN, false, &tic.origin},
                 {"From", ADDR_FIELD_LEN, false, &tic.from}};
    for (const auto& l : lines) {
        if (rec.read_whole_line(line) != rd::ok) return -1;
        trim_right(line);
        if (!labelled(line, l.label, l.len, l.whole, *l.field)) return -1;
    }
    if (read_tic(ctl, rec, tic_mode::prerelease) != 0) return -1;
    return 0;
}

int alter_flo_file(const std::string& flo_path, const std::string& held, const std::string& final_path) {
    File flo;
    if (!flo.open(flo_path, "r")) {
        log_msg(fmt("!Can't open %s for read in alter_flo()", flo_path.c_str()));
        return 1;
    }
    std::string line;
    bool named = false;
    for (;;) {
        rd st = flo.read_whole_line(line);
        if (st == rd::eof) break;
        if (st == rd::error) {
            log_msg(fmt("!Error reading %s in alter_flo()", flo_path.c_str()));
            return 1;
        }
        if (iequals(trim_right(line), held)) {
            named = true;
            break;
        }
    }
    if (!named) return 0;
    flo.rewind();
    std::string temp = join_path(cfg.temp_dir, TEMPFLO_NAME);
    File out;
    if (!out.open(temp, "w")) {
        log_msg(fmt("!Can't open %s", temp.c_str()));
        return 1;
    }
    for (;;) {
        rd st = flo.read_whole_line(line);
        if (st == rd::eof) break;
        if (st == rd::error) {
            log_msg("!Error re-reading FLO file");
            flo.close();
            out.close();
            remove_file(temp);
            return 1;
        }
        trim_right(line);
        out.put_line(iequals(line, held) ? final_path : line);
    }
    flo.close();
    if (out.close() != 0) {
        log_msg("!Error writing temp FLO file, Disk Full?");
        remove_file(temp);   // the FLO file itself is unchanged
        return 2;
    }
    // The new text replaces the FLO file in one rename, so that the FLO
    // file is never missing. When TEMP lies on another file system, the
    // text is first copied next to the FLO file.
    bool moved = replace_file(temp, flo_path) == 0;
    if (!moved) {
        std::string near = flo_path + ".$$$";
        bool made = false;
        moved = copy_file(temp, near, &made) == 0 && replace_file(near, flo_path) == 0;
        if (!moved && made) remove_file(near);
    }
    if (!moved) {
        log_msg("!Error copying temp FLO to original file");
        log_msg(fmt("!%s may be corrupted!", flo_path.c_str()));
        return 3;
    }
    if (file_exists(temp)) remove_file(temp);
    return 0;
}

int alter_flo(const char* pattern, int zone, const std::string& held, const std::string& final_path) {
    const std::string& dir = zone_table[static_cast<size_t>(zone)].outbound;
    dir_scan scan;
    find_result r;
    for (int rc = find_first(dir + pattern, 0, r, scan); rc == 0; rc = find_next(scan, r)) {
        int result = alter_flo_file(join_path(dir, r.name), held, final_path);
        if (result != 0) return result;
    }
    return 0;
}

int alter_flows(const std::string& held, const std::string& final_path) {
    for (size_t z = 0; z < zone_table.size(); ++z) {
        int r = alter_flo("*.?LO", static_cast<int>(z), held, final_path);
        if (r == 0) r = alter_flo("*.N?O", static_cast<int>(z), held, final_path);
        if (r != 0) return r;
    }
    for (const auto& kept : kept_flow_files()) {
        int r = alter_flo_file(kept, held, final_path);
        if (r != 0) return r;
    }
    return 0;
}

int rewrite_prerelease_attaches(release_attaches& attaches, const tic_rec& tic, const std::string& held,
                                const std::string& final_path) {
    if (cfg.fido) return release_netmail_attaches(attaches, tic, held, final_path);
    int r = alter_flows(held, final_path);
    return r == 1 ? 3 : r == 3 ? 4 : r;
}

void release_one(run_state& run, const std::string& rec_path, release_attaches& attaches) {
    temporaries& tmp = run.tmp;
    ctl_state ctl;   // the record in hand, read as a TIC
    tic_rec& tic = ctl.tic;
    File rec;
    if (!rec.open(rec_path, "r")) {
        log_msg(fmt("!Unable to open %s to test for release", rec_path.c_str()));
        rename_to_bad(rec_path);
        return;
    }
    int mask = 0;
    // A name too long for its field is a bad record, never a cut name.
    if (read_tok_header(ctl, rec, mask) != 0 || !plain_file_name(tic.file) || tic.file.size() > file_name_capacity()) {
        log_msg(fmt("!Error processing %s", rec_path.c_str()));
        rec.close();
        rename_to_bad(rec_path);
        return;
    }
    ctl.send_primary = (mask & 1) != 0;
    ctl.send_secondary = (mask & 2) != 0;
    if (static_cast<int32_t>(tic.release) >= now()) return;   // not due yet

    std::string held_name = find_described_file(tic, cfg.qdir);
    if (held_name.empty()) {
        log_msg(fmt("!File %s not in qdir", join_path(cfg.qdir, to_upper(tic.file)).c_str()));
        rec.close();
        rename_to_bad(rec_path);
        return;
    }
    if (find_area(tic.area, ctl.area) != 0) {
        log_msg(fmt("!Unknown area \"%s\" in %s", tic.area.c_str(), rec_path.c_str()));
        rec.close();
        rename_to_bad(rec_path);
        return;
    }
    const area_rec& pa = area_table[static_cast<size_t>(ctl.area)];
    if (ctl.send_secondary && find_area(pa.secondary, ctl.secondary) != 0) {
        rec.close();
        rename_to_bad(rec_path);
        log_msg(fmt("!Can't locate secondary area %s", pa.secondary.c_str()));
        return;
    }
    ctl.dest_secondary = ctl.send_secondary;
    const area_rec& dest = area_table[static_cast<size_t>(ctl.send_secondary ? ctl.secondary : ctl.area)];
    ctl.file_dir = dest.dir;
    tic.file = to_upper(tic.file);
    tic.short_file = to_upper(tic.short_file);
    std::string held = join_path(cfg.qdir, held_name);
    ctl.file_path = join_path(ctl.file_dir, tic.file);
    // The flags are held until the file lies in its area, so that no mailer
    // reads a rewritten line before its file is there.
    if (!cfg.fido && take_release_flags(tic, held, run.flags) != 0) {
        rec.close();
        return;   // the record stays and is tried again in the next run
    }
    if (same_file(dest.dir, cfg.qdir)) {
        rec.close();
        rename_to_bad(rec_path);
        fatal("!AREA directory must NOT be same as QDIR directory", 4);
    }

    // The lines of every control file and the systems the file goes to:
    // worked out before anything changes, so that the forwarding record
    // holds them. A failure here changes nothing: the record stays.
    rec.rewind();
    if (!open_temporaries(tmp)) return;
    if (!write_body_lines(tmp, ctl, held)) return;
    if (copy_control_lines(tmp, ctl.kind, rec) != 0)
        log_msg(fmt("!Error in Path/Seenby read in %s", rec_path.c_str()));
    flush_temporaries(tmp);
    rec.close();
    if (!append_paths(tmp)) return;
    flush_temporaries(tmp);

    node_list plist, slist;
    bool failed = false;
    if (ctl.send_primary) {
        int r = find_recipients(tmp, tic, plist, ctl.area, rec_path);
        if (r == 2) ctl.send_primary = false;
        else if (r < 0) failed = true;
    }
    if (ctl.send_secondary && !failed) {
        int r = find_recipients(tmp, tic, slist, ctl.secondary, rec_path);
        if (r == 2) ctl.send_secondary = false;
        else if (r < 0) failed = true;
    }
    flush_temporaries(tmp);
    if (failed) return;   // the record stays for a later run

    forward_job job;
    forward_intent& fw = job.in;
    fw.kind = forward_kind::release;
    intent_from_ctl(ctl, fw);
    fw.control = rec_path;
    fw.source = held;
    if (!tic.replaces.empty()) fw.replaced = join_path(ctl.file_dir, tic.replaces);
    plan_entry(run, ctl, fw, mask);
    node_list nodes;
    if (ctl.send_primary) plan_systems(run, ctl, plist, tic.area, fw, nodes);
    if (ctl.send_secondary) plan_systems(run, ctl, slist, pa.secondary, fw, nodes);
    if (!plan_shared_lines(tmp, fw, plist.size() + slist.size())) {
        log_msg(fmt("!Error in Path/Seenby read in %s", rec_path.c_str()));
        return;
    }
    ctl.work_id = fw.id;
    record_or_stop(run, job, "QDIR");
    carry_out_forwarding(run, ctl, job, &nodes, true, &attaches);
}

int release_files(run_state& run) {
    dir_scan scan;
    find_result r;
    release_attaches attaches(run.mail);
    for (int rc = find_first(cfg.hold_dir + "*.tok", 0, r, scan); rc == 0; rc = find_next(scan, r)) {
        std::string path = join_path(cfg.hold_dir, r.name);
        if (run.forwardings.holds(path)) continue;   // its forwarding record waits for the next run
        release_one(run, path, attaches);
        log_flush();
    }
    return 0;
}
