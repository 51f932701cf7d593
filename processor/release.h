// The maintenance passes' own steps: held-file release, passthrough cleanup
// and orphan cleanup.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ctl_state.h"
#include "fileio.h"
#include "netmail.h"
#include "pending_attaches.h"
#include "run_state.h"

// Fido mode: the own attaches in MAIL as the release pass rewrites them.
// MAIL is read once, at the first rewrite of the pass; the messages the run
// writes afterwards are read by their numbers, and each rewrite then does
// what a look at every message in turn would do, with the same log lines.
class release_attaches {
public:
    // The run's numbering of MAIL tells which messages it has written.
    explicit release_attaches(mail_numbering& mail) : mail_(mail) {}

    // Rewrites the subject of every own attach naming the held path (the
    // whole subject, ignoring case) to the final path of the file of `tic`:
    // 0, or 2 when a rewritten message could not be written back (disk full).
    int rewrite(const tic_rec& tic, const std::string& held, const std::string& final_path);

private:
    struct message {
        std::string name;
        bool failed = false;   // could not be read when last looked at
        std::string failure;   // ... and the line that says so
        bool own = false;      // an own attach, filed under its subject
        std::string key;       // its subject in small letters
    };
    enum class seen { read, failed, gone };
    // Opens and reads a message as a look through MAIL does, and files it
    // by what was found.
    seen look(size_t at, File& f, msg_header& h);
    void unfile(size_t at);
    void add(const std::string& name);
    void read();
    void take_new_messages();
    mail_numbering& mail_;
    bool read_ = false;
    std::vector<message> messages_;   // in the order MAIL listed them, then as the run wrote them
    std::unordered_set<std::string> known_;                            // their names
    std::unordered_map<std::string, std::vector<size_t>> by_subject_;   // own attaches, ascending
    std::vector<size_t> failed_;      // the messages that could not be read, ascending
    int next_unseen_ = 1;             // the first message number not read yet
};

// Fido mode: the own attaches in MAIL as the passthrough pass sees them.
using passthru_attaches = mail_attaches;

// Reads lines 1 to 4 of an open pre-release record and the rest with the
// control-file reader into ctl: 0, or -1 when a line is missing or does not
// match.
int read_tok_header(ctl_state& ctl, File& rec, int& mask);
void release_one(run_state& run, const std::string& rec_path, release_attaches& attaches);
// Rewrites the pre-release attaches of a held file to its final path: the
// FLO lines (alter_flo, every zone) or, in Fido mode, the subjects of the
// own netmail attaches. 0 done; 1 postponed (a mail event, logged); 2 no
// room (logged; what is not rewritten is as it was); 3 a FLO file could not
// be handled (logged); 4 a FLO file may be lost (logged).
int rewrite_prerelease_attaches(release_attaches& attaches, const tic_rec& tic, const std::string& held,
                                const std::string& final_path);
// Rewrites the FLO files of a zone that name the held path: 0, 1, 2 or 3.
int alter_flo(const char* pattern, int zone, const std::string& held, const std::string& final_path);
// The same for one flow file.
int alter_flo_file(const std::string& flo_path, const std::string& held, const std::string& final_path);
// The same for every flow file of every zone, and every file kept for busy
// systems: the first result that is not 0.
int alter_flows(const std::string& held, const std::string& final_path);

// Deletes the passthrough file of a record once no line of ours names it
// (the record goes with it).
void test_passthru_file(const std::string& rec_path, pending_attaches& attaches);
// 0 when no FLO file of the pattern in the zone names the file, else -1.
int test_flo_4_pt(const char* pattern, int zone, const std::string& path);

// Fido mode: the attach check and rewrite of a release: 0 go on, 1 the
// release is postponed (the record stays for the next run), 2 a rewritten
// message could not be written back (disk full). During a SEAdog mail
// event every message is looked at anew.
int release_netmail_attaches(release_attaches& attaches, const tic_rec& tic, const std::string& held,
                             const std::string& final_path);

// Fido mode: deletes the control files in HOLD that no own attach names,
// but those that a standing forwarding record names (`recorded`, in capitals).
void kill_fido_orphans(mail_numbering& mail, const std::unordered_set<std::string>& recorded);
