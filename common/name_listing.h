// The name listing of HOLD: the names that make_name counts as taken.
//
// HOLD is listed once per run, ignoring the case of names, and the listing
// is kept current as names are made (a made name counts once its file is
// there: one query per name made, none per name tried, and none where the
// caller tells). Every HOLD name that a line of an existing flow file names
// (in the zone outbounds, or kept for a busy system under HOLD/BUSY/)
// counts as taken as well,
// whether or not the file is still there: a mailer sends whatever such a
// line names, so a name reused for another system's control file would go,
// with that system's password, to the first. The flow files are read once
// per run, when a name is first asked for, and the lines the run appends
// are added as they are written.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

// True when `name` may not be given to a new file in HOLD.
bool hold_name_taken(const std::string& name);
// make_name has given out `name`; its caller creates the file right after.
void hold_name_made(const std::string& name);
// The caller of make_name knows whether the file of the name it was given
// last is there (made, or removed again): the listing takes that in place
// of a look at HOLD. Without it the look is made when the next name is
// asked for.
void hold_name_known(const std::string& name, bool there);
// The run has appended `line` to a flow file.
void flo_line_written(const std::string& line);

// Adds to `names` (in capitals) every name of a file in the directory
// `hold` that a line of a flow file ("*.?LO", "*.N?O") in one of `dirs`
// names, with or without its prefix character.
void read_flo_names(const std::vector<std::string>& dirs, const std::string& hold,
                    std::unordered_set<std::string>& names);
