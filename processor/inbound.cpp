#include <unordered_set>
#include <utility>

#include "fileio.h"
#include "log.h"
#include "moxtp.h"
#include "records.h"

// Takes every "*.tic" (and with FLEA every "*.fle") in IN in the order they
// were made: by last-write time (a mailer keeps the sender's), then by name.
// A chain of files that replace one another then goes in as it was sent,
// whatever order the directory lists them in.
void scan_inbound(run_state& run) {
    std::vector<std::string> tics, fles;
    list_files(cfg.in_dir + "*.tic", tics);
    if (cfg.flea) list_files(cfg.in_dir + "*.fle", fles);
    bool no_tics = tics.empty();
    if (no_tics) log_msg(" No inbound TIC's to process");
    std::unordered_set<std::string> fle_names(fles.begin(), fles.end());
    std::vector<std::string> names = std::move(tics);
    names.insert(names.end(), fles.begin(), fles.end());
    for (const auto& name : oldest_first(cfg.in_dir, std::move(names))) {
        ctl_kind kind = fle_names.count(name) ? ctl_kind::fle : ctl_kind::tic;
        std::string path = join_path(cfg.in_dir, name);
        if (run.forwardings.holds(path)) continue;   // its forwarding record waits for the next run
        process_control_file(run, path, kind);
        log_flush();   // the log of each control file's work is out when the next begins
    }
    if (cfg.flea && fles.empty()) log_msg(" No inbound FLE's to process");
}
