#include "new_files.h"

#include "command_records.h"
#include "run_state.h"

void note_new_file(run_state& run, const ctl_state& ctl, int area, const std::string& path) {
    note_commands(run, ctl, area, path);
}
