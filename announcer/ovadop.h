// The announcer: puts one local file into a file area as if it had been
// received, and sends it to the systems of the area.
#pragma once

#include <cstddef>
#include <string>

#include "ctl_state.h"
#include "records.h"
#include "run_state.h"

// The whole run of ovadop; returns the exit code.
int ovadop_main(int argc, char** argv);

// ---- capacities of the console answers ---------------------------------------------------
constexpr size_t ANSWER_LEN = 255;        // one answer line (LONGNAMES: answer_capacity())
constexpr size_t RELEASE_DIGITS = 3;      // release delay: sign and digits read
constexpr size_t NAME_PART_LEN = 9;       // file name before the extension
constexpr size_t EXT_PART_LEN = 4;        // extension, point included
constexpr int32_t SECONDS_PER_DAY = 86400;

// An answer line holds ANSWER_LEN characters, and with LONGNAMES room for a
// long name more (a file answer is a path).
size_t answer_capacity();
// Reads one answer line from the console: at most answer_capacity() + 1
// characters are kept (an answer longer than answer_capacity() was too
// long), the rest of a longer line is read and dropped. false at the end of
// the input (nothing read).
bool read_answer(std::string& out);

// Release delay, area, file, replaced file, description, CRC and the
// duplicate tests, into ctl: its lines; the area (ctl.area) and whether it
// and its secondary area take the file; whether the file is held; where the
// file lies (ctl.file_dir, and ctl.file_path with its name as on disk).
// Every refusal that ends the run ends it here.
void gather_inputs(run_state& run, ctl_state& ctl);

// Writes the control-file lines, the pre-release record of a held file, the
// outbound control files and attaches, and the file-list entry.
void distribute_file(run_state& run, ctl_state& ctl);
