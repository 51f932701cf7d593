// Files that have just arrived in their areas.
//
// A file is put into its area for good once in its life: tossed (not held),
// released from QDIR, or announced at once by ovadop. What follows from its
// arrival beyond the forwarding (commands to run for it, its line in a
// new-files announcement) is noted here, by record_tossed_file, before the
// received control file (or pre-release record) goes: each in a work record
// of its own (work_record.h), so a kill loses none of it.
//
// The same arrival is noted only once: `ctl.work_id`, when the forwarding
// record of the file has given one, names the arrival in what is noted, and
// a second note of the same arrival (a replay after a kill between the note
// and the forwarding record's mark) finds it there and adds nothing.
#pragma once

#include <string>

#include "ctl_state.h"

struct run_state;

// The file of `ctl` now lies at `path` in area `area` (index in area_table).
void note_new_file(run_state& run, const ctl_state& ctl, int area, const std::string& path);
