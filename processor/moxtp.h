// The processor: run sequence, inbound pass and the maintenance passes.
#pragma once

#include <string>
#include <vector>

#include "ctl_state.h"
#include "run_state.h"

// The whole run of moxtp; returns the exit code.
int moxtp_main(int argc, char** argv);

void scan_inbound(run_state& run);
// /OR: the control files set aside in IN (and the files set aside with
// them) get their names back, for the inbound pass to take them again.
void retry_refused(run_state& run);
// FileFix: the requests of links in MAIL, answered (their replies numbered
// through the run's MAIL numbering); TIC.CFG rewritten and read again when
// they change it.
void filefix_pass(run_state& run);
// One received control file of that kind, from its check to its forwarding.
void process_control_file(run_state& run, const std::string& path, ctl_kind kind);

// Maintenance passes. The last two look through `hold_names`, the names
// of HOLD as the inbound pass left it (list_names; empty when HOLD cannot
// be listed), each entry looked at as the scan reaches it.
int release_files(run_state& run);
// Finishes the work that earlier runs left in records in HOLD (a killed
// run, or one that a full disk stopped): right after the run lock.
void replay_pending(run_state& run);
// The passthrough pass also moves the replaced files that waited for a
// busy system.
int test_passthru_files(run_state& run, const std::vector<std::string>& hold_names);
void kill_orphans(run_state& run, const std::vector<std::string>& hold_names);
