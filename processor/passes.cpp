// Passthrough cleanup and orphan cleanup.
#include "files.h"
#include "forward_record.h"
#include "kept_attaches.h"
#include "log.h"
#include "longnames.h"
#include "moxtp.h"
#include "pending_attaches.h"
#include "processor.h"
#include "records.h"
#include "release.h"

// Turns a zone index into that zone's outbound directory and leaves the scan to test_flo_dir_4_pt.
// The index is not checked here, so it must be below zone_table.size().
int test_flo_4_pt(const char* pattern, int zone, const std::string& path) {
    return test_flo_dir_4_pt(pattern, zone_table[static_cast<size_t>(zone)].outbound, path);
}

void test_passthru_file(const std::string& rec_path, pending_attaches& attaches) {
    File rec;
    if (!rec.open(rec_path, "r")) {
        log_msg(fmt("!Unable to open %s to test for Passthru delete", rec_path.c_str()));
        report_bad(rec_path);
        return;
    }
    std::string line;
    if (rec.read_whole_line(line) != rd::ok) {
        log_msg(fmt("!Problem reading %s", rec_path.c_str()));
        rec.close();
        report_bad(rec_path);
        return;
    }
    trim_right(line);
    rec.close();
    std::string path = find_path_ci(line);
    if (path.empty()) {
        log_msg(fmt("!%s already gone - Deleting %s", line.c_str(), rec_path.c_str()));
        remove_file(rec_path);
        return;
    }
    // From here the file is known by its path in capitals, as the log shows
    // it; the attaches are compared ignoring case and the file is deleted
    // under the name it has on disk.
    std::string upper = to_upper(line);
    if (attaches.names(upper)) return;
    log_msg(fmt("#Deleting Passthru: %s", upper.c_str()));
    remove_file(path);
    remove_file(rec_path);
}

int test_passthru_files(run_state& run, const std::vector<std::string>& hold_names) {
    dir_scan scan;
    find_result r;
    if (find_first(cfg.hold_dir + "*.PT", hold_names, 0, r, scan) == 0) {
        log_msg(" Testing passthru file(s)");
        pending_attaches attaches;
        do {
            test_passthru_file(join_path(cfg.hold_dir, r.name), attaches);
        } while (find_next(scan, r) == 0);
    }
    move_waiting_replaced(run, hold_names);
    return 0;
}

void kill_orphans(run_state& run, const std::vector<std::string>& hold_names) {
    if (!cfg.fido && cfg.kill_prefix == '^') return;   // the mailer deletes what it sent
    // The control files that a standing forwarding record names are its own
    // until it is done.
    std::unordered_set<std::string> recorded = record_control_names(hold_names);
    for (const char* mask : {"*.TIC", "*.FLE"}) {
        dir_scan scan;
        find_result r;
        for (int rc = find_first(cfg.hold_dir + mask, hold_names, 0, r, scan); rc == 0; rc = find_next(scan, r)) {
            if (r.size != 0 || recorded.count(to_upper(r.name))) continue;
            std::string p = join_path(cfg.hold_dir, r.name);
            log_msg(fmt(" Killing %s", p.c_str()));
            remove_file(p);
        }
    }
    if (cfg.fido) kill_fido_orphans(run.mail, recorded);
}
