// Outbound control files per system, FLO attaches, and the pre-release
// (TOK) and passthrough (PT) records.
#pragma once

#include <string>

#include "ctl_state.h"
#include "fileio.h"
#include "records.h"

struct run_state;

// One control file and an attach for every system of the list, which takes
// the file in the area tagged `area` (its attaches in Fido mode each a
// message of its own when ctl.held). Always 0.
int make_outbound(run_state& run, const ctl_state& ctl, const node_list& list, const std::string& area);
// Passthrough record or file-list line for a file just put into its area:
// the secondary area's (ctl.secondary) when ctl.send_secondary, else the
// area's (ctl.area); the file lies at ctl.file_path. Sets ctl.listfmt to
// the area's list format when it has one.
void record_tossed_file(run_state& run, ctl_state& ctl);
// Appends the file (and control file) lines to the system's FLO file: 0 or 1.
int attach_by_flo(run_state& run, const ctl_state& ctl, const node_list& list, int index,
                  const std::string& outbound, const std::string& ctl_path);
// The same with the distributed file's path as the attaches name it
// (attached_file_path(), the same for every system of the file).
int attach_by_flo(run_state& run, const ctl_state& ctl, const node_list& list, int index,
                  const std::string& outbound, const std::string& ctl_path, const std::string& file_path);

// Creates the pre-release record of the file for the area (ctl.send_primary)
// and the secondary area (ctl.send_secondary) and fills it up to the
// seen-by lines, leaving it open as ctl.tok_file: 0, or 1.
int make_tok(run_state& run, ctl_state& ctl, std::string& path);
int make_pt(run_state& run, const std::string& file_path);
