// The maintenance passes' own steps: held-file release, passthrough cleanup
// and orphan cleanup.
#pragma once

#include <string>
#include <unordered_set>

#include "fileio.h"

// Reads lines 1 to 4 of an open pre-release record and the rest with the
// control-file reader: 0, or -1 when a line is missing or does not match.
int read_tok_header(File& rec, int& mask);
void release_one(const std::string& rec_path);
// Rewrites the FLO files of a zone that name the held path: 0, 1, 2 or 3.
int alter_flo(const char* pattern, int zone, const std::string& held, const std::string& final_path);

class passthru_attaches;
void test_passthru_file(const std::string& rec_path, passthru_attaches& attaches);
// 0 when no FLO file of the pattern in the zone names the file, else -1.
int test_flo_4_pt(const char* pattern, int zone, const std::string& path);

// Fido mode: the attach check and rewrite of a release: 0 go on, 1 the
// release is postponed (the record stays for the next run), 2 a rewritten
// message could not be written back (disk full).
int release_netmail_attaches(const std::string& held, const std::string& final_path);
// Fido mode: the own attaches in MAIL as the passthrough pass sees them.
// MAIL is read once, at the first question of the pass (the pass itself
// changes nothing there), and each answer is the one a look at every
// message in turn would give, with the same log lines.
class passthru_attaches {
public:
    // True when an own attach message still names the file (its subject's
    // first word, ignoring case), or when a message before the first one
    // that would name it cannot be read (logged; the file is kept).
    bool names(const std::string& file_path);

private:
    void read();
    bool read_ = false;
    std::unordered_set<std::string> named_;   // first words of own subjects, in small letters
    std::string failure_;                     // the first message that cannot be read, as logged
};
// Fido mode: deletes the control files in HOLD that no own attach names.
void kill_fido_orphans();
