// Outbound control files per system, FLO attaches, and the pre-release
// (TOK) and passthrough (PT) records.
#pragma once

#include <string>

#include "fileio.h"
#include "records.h"

struct run_state;

// One control file and an attach for every system of the list. Always 0.
int make_outbound(run_state& run, const node_list& list, const std::string& area, bool held);
// Passthrough record or file-list line for a file just put into its area.
void record_tossed_file(run_state& run, bool in_secondary, int area, int secondary, const std::string& path);
// Appends the file (and control file) lines to the system's FLO file: 0 or 1.
int attach_by_flo(run_state& run, const node_list& list, int index, const std::string& outbound,
                  const std::string& ctl_path);
// The same with the distributed file's path as the attaches name it
// (attached_file_path(), the same for every system of the file).
int attach_by_flo(run_state& run, const node_list& list, int index, const std::string& outbound,
                  const std::string& ctl_path, const std::string& file_path);

// The pre-release record being written (left open by make_tok).
extern File tok_file;
// Creates the record and fills it up to the seen-by lines: 0, or 1.
int make_tok(run_state& run, bool primary, bool secondary, std::string& path);
int make_pt(run_state& run, const std::string& file_path);
