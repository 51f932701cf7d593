// The maintenance passes' own steps: held-file release, passthrough cleanup
// and orphan cleanup.
#pragma once

#include <string>

#include "fileio.h"

// Reads lines 1 to 4 of an open pre-release record and the rest with the
// control-file reader: 0, or -1 when a line is missing or does not match.
int read_tok_header(File& rec, int& mask);
void release_one(const std::string& rec_path);
// Rewrites the FLO files of a zone that name the held path: 0, 1, 2 or 3.
int alter_flo(const char* pattern, int zone, const std::string& held, const std::string& final_path);

void test_passthru_file(const std::string& rec_path);
// 0 when no FLO file of the pattern in the zone names the file, else -1.
int test_flo_4_pt(const char* pattern, int zone, const std::string& path);

// Fido mode: the attach check and rewrite of a release: 0 go on, 1 the
// release is postponed (the record stays for the next run), 2 a rewritten
// message could not be written back (disk full).
int release_netmail_attaches(const std::string& held, const std::string& final_path);
// Fido mode: true when an own attach message still names the file, or the
// messages cannot be read through (the file is kept).
bool netmail_names_passthru(const std::string& path);
// Fido mode: deletes the control files in HOLD that no own attach names.
void kill_fido_orphans();
