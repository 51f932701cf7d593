// Replaced files: a file that a newer one replaces leaves its area's list
// at once, but leaves the area only when no line of ours names it any more
// (a downlink that has not collected it yet still gets it), or moves into
// the REPLACE directory with every line that names it rewritten to its new
// path, under the busy flags of the systems whose flow files those are.
//
// A record of a replaced file waiting for a busy system, MXnnnnnn.RPL in
// HOLD, holds two lines: the file's path in its area, and its path in the
// REPLACE directory.
#include <cerrno>
#include <cstring>

#include "config.h"
#include "filelist.h"
#include "files.h"
#include "log.h"
#include "moxtp.h"
#include "names.h"
#include "outbound.h"
#include "pending_attaches.h"
#include "processor.h"
#include "release.h"

namespace {

// Takes the entry of the file at `path` out of the list of its area.
void take_out_of_list(const area_rec& a, const std::string& path) {
    if (a.options & AREA_PASSTHRU) return;   // no list
    area_list list = list_of_area(a);
    int removed = remove_list_entries(list.path, {name_part(path)}, list.wrap_char);
    if (removed > 0) log_msg(fmt("#%s taken out of %s", name_part(path).c_str(), list.path.c_str()));
}

// Writes the record of a replaced file that waits to be moved.
void record_waiting(run_state& run, const std::string& path, const std::string& target) {
    std::string rec;
    if (make_name(run.names, run.hold, rec, NT_RPL) != 0) return;
    File f;
    if (!f.open(rec, "w")) {
        log_msg(fmt("!Unable to create %s for %s", rec.c_str(), path.c_str()));
        return;
    }
    f.put_line(path);
    f.put_line(target);
    if (f.close() != 0) fatal(fmt("!Can't close %s ... Disk full?", rec.c_str()), 2);
    hold_name_known(run.hold, name_part(rec), true);
}

// Moves a replaced file into the REPLACE directory with the lines that name
// it rewritten: true when that is done (or cannot be done at all: logged),
// false when it waits for a busy system (logged, and recorded unless
// `recorded`).
bool move_replaced(run_state& run, const std::string& path, const std::string& target, bool recorded) {
    if (!cfg.fido) {
        // The flags of every system whose flow file names it, so that no
        // mailer reads a line between the move and its rewrite.
        pending_attaches pending;
        for (const auto& f : pending.flow_files_naming(path)) {
            if (f.kept) continue;   // ours, under the run lock
            flag_result r = run.flags.take(f.dir, f.name);
            if (r == flag_result::taken) continue;
            std::string flo = join_path(f.dir, f.name);
            if (r == flag_result::busy) {
                log_msg(fmt("*%s stays in its area while %s is busy, a later run moves it", path.c_str(), flo.c_str()));
            } else {
                const char* why = std::strerror(errno);
                log_msg(fmt("!Can't create busy flag %s (%s), %s stays in its area",
                            busy_flag_path(f.dir, f.name).c_str(), why, path.c_str()));
            }
            if (!recorded) record_waiting(run, path, target);
            return false;
        }
    }
    if (move_file(path, target, true) != 0) return true;   // it stays, logged
    int r = 0;
    if (cfg.fido) {
        release_attaches attaches(run.mail);
        tic_rec named;
        named.file = name_part(path);
        r = attaches.rewrite(named, path, target);
    } else {
        r = alter_flows(path, target);
    }
    if (r != 0) {
        // Lines that could not be rewritten still name the file: it goes
        // back where they find it.
        if (move_file(target, path, false) == 0) log_msg(fmt("!%s stays in its area", path.c_str()));
        else log_msg(fmt("!Attaches of %s may be invalid", path.c_str()));
    }
    return true;
}

// Reads a replaced-file record: false when it is not one.
bool read_record(const std::string& rec, std::string& path, std::string& target) {
    File f;
    if (!f.open(rec, "r")) return false;
    if (f.read_whole_line(path) != rd::ok || f.read_whole_line(target) != rd::ok) return false;
    trim_right(path);
    trim_right(target);
    return !path.empty() && !target.empty();
}

}  // namespace

std::string replace_target(const tic_rec& tic) {
    if (cfg.replace_dir.empty()) return {};
    return join_path(cfg.replace_dir, tic.replaces);
}

void dispose_replaced(run_state& run, const tic_rec& tic, int area, const std::string& path,
                      const std::string& incoming) {
    std::string target = replace_target(tic);
    if (!target.empty() && !find_path_ci(target).empty()) {
        log_msg(fmt("*%s already exists", target.c_str()));
        log_msg("*File not moved");
        return;
    }
    take_out_of_list(area_table[static_cast<size_t>(area)], path);
    if (!target.empty()) {
        move_replaced(run, path, target, false);
        return;
    }
    // A file that our lines still name waits, as a passthrough file does,
    // unless the new file takes its very name (the lines then send that).
    if (!iequals(path, incoming)) {
        pending_attaches pending;
        if (pending.names(path)) {
            log_msg(fmt("*%s is still attached: deleted once its attaches are gone", path.c_str()));
            make_pt(run, path);
            return;
        }
    }
    if (remove_file(path) == 0) log_msg(fmt("*%s DELETED", path.c_str()));
    else log_msg(fmt("!Unable to delete %s", path.c_str()));
}

void move_waiting_replaced(run_state& run, const std::vector<std::string>& hold_names) {
    dir_scan scan;
    find_result r;
    for (int rc = find_first(cfg.hold_dir + "*.RPL", hold_names, 0, r, scan); rc == 0; rc = find_next(scan, r)) {
        std::string rec = join_path(cfg.hold_dir, r.name);
        std::string path, target;
        if (!read_record(rec, path, target)) {
            log_msg(fmt("!Error processing %s", rec.c_str()));
            rename_to_bad(rec);
            continue;
        }
        std::string on_disk = find_path_ci(path);
        if (on_disk.empty()) {
            log_msg(fmt("!%s already gone - Deleting %s", path.c_str(), rec.c_str()));
            remove_file(rec);
            continue;
        }
        if (!find_path_ci(target).empty()) {
            log_msg(fmt("*%s already exists", target.c_str()));
            log_msg("*File not moved");
            remove_file(rec);
            continue;
        }
        run.flags.begin_change();
        if (move_replaced(run, on_disk, target, true)) remove_file(rec);
    }
}
