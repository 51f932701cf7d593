// The name listing of HOLD: the names that make_name counts as taken.
//
// HOLD is listed once per run, ignoring the case of names, and the listing
// is kept current as names are made (a made name counts once its file is
// there: one query per name made, none per name tried, and none where the
// caller tells). Every HOLD name that a line of an existing flow file names
// (in the zone outbounds, or kept for a busy system under HOLD/BUSY/, also
// under a merging name) counts as taken as well, whether or not the file
// is still there: a mailer sends whatever such a
// line names, so a name reused for another system's control file would go,
// with that system's password, to the first. The flow files are read once
// per run, when a name is first asked for, and the lines the run appends
// are added as they are written.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

// What is known of each name (in capitals): a table of open addressing in
// one block, as a run asks for a name or two, and adds one, for every file
// it makes, and a name not there is then told by one look at the block.
class name_marks {
public:
    // The marks of a name; 0 for a name not in the table.
    unsigned get(const std::string& name) const;
    // Adds marks to a name, putting it in when it is not there.
    void add(const std::string& name, unsigned marks);

private:
    struct entry {
        std::string name;
        uint64_t hash;
        unsigned marks;
    };
    struct slot {
        uint32_t tag = 0;     // the high half of the name's hash
        uint32_t entry = 0;   // its index in entries_ plus one; 0: a free slot
    };
    static uint64_t hash_of(const std::string& s) { return std::hash<std::string>{}(s); }
    static uint32_t tag_of(uint64_t h) { return static_cast<uint32_t>(h >> 32); }
    size_t mask() const { return slots_.size() - 1; }
    void grow();
    std::vector<slot> slots_;
    std::vector<entry> entries_;
};

// The listing of HOLD as one run knows it: read when a name is first asked
// for, and kept current from then on.
struct hold_listing {
    bool loaded = false;
    bool listed = false;   // HOLD could be listed
    name_marks names;      // in capitals
    // The directory text of a flow-file line, and whether it is HOLD's.
    std::map<std::string, bool, std::less<>> hold_dirs;
    // The name made last: listed once its caller has made the file (a
    // control file removed again after a failed attach leaves its name free).
    std::string made;
};

// True when `name` may not be given to a new file in HOLD.
bool hold_name_taken(hold_listing& hold, const std::string& name);
// True when a line of a flow file (or kept attach) names `name` in HOLD.
bool hold_name_in_flow(hold_listing& hold, const std::string& name);
// make_name has given out `name`; its caller creates the file right after.
void hold_name_made(hold_listing& hold, const std::string& name);
// The caller of make_name knows whether the file of the name it was given
// last is there (made, or removed again): the listing takes that in place
// of a look at HOLD. Without it the look is made when the next name is
// asked for.
void hold_name_known(hold_listing& hold, const std::string& name, bool there);
// A file named before (not just made by make_name) now lies under `name`:
// the listing counts the name as taken.
void hold_name_used(hold_listing& hold, const std::string& name);
// The run has appended `line` to a flow file.
void flo_line_written(hold_listing& hold, const std::string& line);

// Adds to `names` (in capitals) every name of a file in the directory
// `hold` that a line of a flow file ("*.?LO", "*.N?O") in one of `dirs`
// names, with or without its prefix character.
void read_flo_names(const std::vector<std::string>& dirs, const std::string& hold,
                    std::unordered_set<std::string>& names);
