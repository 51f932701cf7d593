// The processor: run sequence, inbound pass and the maintenance passes.
#pragma once

#include <string>

// The whole run of moxtp; returns the exit code.
int moxtp_main(int argc, char** argv);

void scan_inbound();
void process_control_file(const std::string& path);

// Maintenance passes.
int release_files();
int test_passthru_files();
void kill_orphans();
