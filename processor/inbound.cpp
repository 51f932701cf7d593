#include "fileio.h"
#include "log.h"
#include "moxtp.h"
#include "records.h"

// Visits every "*.tic" (and with FLEA every "*.fle") in IN, in directory order.
void scan_inbound(run_state& run) {
    struct group {
        ctl_kind kind;
        const char* mask;
        const char* none;
    };
    const group groups[] = {{ctl_kind::tic, "*.tic", " No inbound TIC's to process"},
                            {ctl_kind::fle, "*.fle", " No inbound FLE's to process"}};
    for (const auto& g : groups) {
        if (g.kind == ctl_kind::fle && !cfg.flea) break;
        dir_scan scan;
        find_result r;
        if (find_first(cfg.in_dir + g.mask, 0, r, scan) != 0) {
            log_msg(g.none);
            continue;
        }
        do {
            process_control_file(run, join_path(cfg.in_dir, r.name), g.kind);
            log_flush();   // the log of each control file's work is out when the next begins
        } while (find_next(scan, r) == 0);
    }
}
