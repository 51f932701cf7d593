#include "moxtp.h"

// Passes that are not built yet do nothing and say nothing.
int release_files() { return 0; }
int test_passthru_files() { return 0; }
void kill_orphans() {}
void process_control_file(const std::string&) {}
