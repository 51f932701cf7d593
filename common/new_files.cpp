#include "new_files.h"

#include "run_state.h"

void note_new_file(run_state& run, const ctl_state& ctl, int area, const std::string& path) {
    // Nothing follows an arrival yet: commands (EXEC) and announcements
    // (ANNOUNCE) each add their note here.
    (void)run;
    (void)ctl;
    (void)area;
    (void)path;
}
