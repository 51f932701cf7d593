#include "new_files.h"

#include "announcements.h"
#include "command_records.h"
#include "run_state.h"

void note_new_file(run_state& run, const ctl_state& ctl, int area, const std::string& path) {
    // Commands (EXEC) and announcements (ANNOUNCE) each add their note here,
    note_commands(run, ctl, area, path);
    note_announcement(run, ctl, area, path);
    // and the area is due for its purge after the inbound pass (Keep, Purge).
    note_area_got_file(run.purge, area_table[static_cast<size_t>(area)]);
}
