// The processor: run sequence, inbound pass and the maintenance passes.
#pragma once

#include <string>
#include <vector>

// The whole run of moxtp; returns the exit code.
int moxtp_main(int argc, char** argv);

void scan_inbound();
// FileFix: the requests of links in MAIL, answered; TIC.CFG rewritten and
// read again when they change it.
void filefix_pass();
void process_control_file(const std::string& path);

// Maintenance passes. The last two look through `hold_names`, the names
// of HOLD as the inbound pass left it (list_names; empty when HOLD cannot
// be listed), each entry looked at as the scan reaches it.
int release_files();
int test_passthru_files(const std::vector<std::string>& hold_names);
void kill_orphans(const std::vector<std::string>& hold_names);
