// The processor's handling of one control file: validation, tossing the
// file into its area, and forwarding it; with the steps the release pass
// shares.
#pragma once

#include <string>
#include <vector>

#include "ctl_state.h"
#include "records.h"
#include "run_state.h"

// Reads and checks the received control file of kind ctl.kind at `path`
// into ctl (its lines, and the name of its file in IN): 0 when refused
// (reported and set aside), else the area's index plus one. An area that
// a link may create (AUTOCREATE) is created first, TIC.CFG then read again.
int validate_control_file(run_state& run, ctl_state& ctl, const std::string& path);

// The tossing steps: true when forwarding follows; ctl then says where the
// file went.
bool toss_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path, int area_plus1);
// The forwarding steps for a tossed file.
void forward_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path);

// 0 when the file now lies at the target, -1 otherwise.
int move_file(const std::string& src, const std::string& dst, bool say);
// A file of area `area` at `path` that the file of `tic` replaces (the new
// file goes to `incoming`): its list entry goes at once, and it is deleted,
// or moved into the REPLACE directory with the lines that name it
// rewritten. While one of our lines names it, it is not deleted: a
// passthrough record keeps it until the passthrough pass finds it unnamed;
// while a system whose flow file names it is busy, it is not moved: a
// replaced-file record has a later run's passthrough pass move it.
void dispose_replaced(run_state& run, const tic_rec& tic, int area, const std::string& path,
                      const std::string& incoming);
// The REPLACE directory's target for tic.replaces ("" without REPLACE directory).
std::string replace_target(const tic_rec& tic);
// The passthrough pass's part: moves the replaced files that waited for a
// busy system (their records in `hold_names`) into the REPLACE directory.
void move_waiting_replaced(run_state& run, const std::vector<std::string>& hold_names);

// The systems of an area that still need the file of `tic`, the seen-by
// lines of the others in tmp.seen: 0, 2 (none) or -1.
int find_recipients(temporaries& tmp, const tic_rec& tic, node_list& list, int area, const std::string& ctl_path);

// The temporaries TIC.$$$, PATH.$$$ and SEEN.$$$ in TEMP. They serve one
// control file after the other: made for the first that needs them,
// emptied for each next one, and removed when the passes are done.
std::string temp_path(const char* name);
// Makes the three ready and empty, in order (one left open by the control
// file before is emptied, another is created): true, or false after
// "!Unable to open Temp file %s".
bool open_temporaries(temporaries& tmp);
// Flushes the open temporaries; a failure is fatal (disk full, code 2).
void flush_temporaries(temporaries& tmp);
// Closes and deletes whichever temporaries are open.
void remove_temporaries(temporaries& tmp);
// Appends PATH.$$$ to TIC.$$$: true, or false (logged).
bool append_paths(temporaries& tmp);
