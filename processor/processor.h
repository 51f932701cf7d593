// The processor's handling of one control file: validation, tossing the
// file into its area, and forwarding it; with the steps the release pass
// shares.
#pragma once

#include <string>

#include "ctl_state.h"
#include "records.h"
#include "run_state.h"

// Reads and checks the received control file of kind ctl.kind at `path`
// into ctl (its lines, and the name of its file in IN): 0 when refused
// (reported and set aside), else the area's index plus one.
int validate_control_file(ctl_state& ctl, const std::string& path);

// The tossing steps: true when forwarding follows; ctl then says where the
// file went.
bool toss_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path, int area_plus1);
// The forwarding steps for a tossed file.
void forward_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path);

// 0 when the file now lies at the target, -1 otherwise.
int move_file(const std::string& src, const std::string& dst, bool say);
// Deletes a replaced file, or moves it into the REPLACE directory.
void dispose_replaced(const tic_rec& tic, const std::string& path);
// The REPLACE directory's target for tic.replaces ("" without REPLACE directory).
std::string replace_target(const tic_rec& tic);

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
