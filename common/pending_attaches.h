// Attaches still to be sent: which of our lines name a file.
//
// A file that one of our lines still names is about to be sent by the
// mailer, which reads the line when it sends: a line of a flow file in a
// zone outbound, a line kept for a busy system under HOLD/BUSY/ (also one
// under a merging name), and in Fido mode an own netmail attach in MAIL.
// Such a file is never deleted or moved away without rewriting those lines:
// the passthrough pass keeps a passthrough file while a line names it, a
// replaced file waits in the same way (or moves with its lines rewritten),
// and a purge of an area asks here as well. A flow-file line names a file
// when the whole line is its path, ignoring case; an own attach when the
// first word of its subject is.
//
// Records of forwardings not yet finished (work records in HOLD) will name
// the files they are to send as well: named_by_work_records is where they
// are asked.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

// One flow file whose lines name a file.
struct naming_flow_file {
    std::string dir;    // its directory: a zone outbound, or a directory of kept attaches
    std::string name;   // its name
    bool kept = false;  // kept for a busy system (ours: changed without a flag)
};

// Fido mode: the own attaches in MAIL as the passthrough pass sees them.
// MAIL is read once, at the first question (the pass itself changes nothing
// there), and each answer is the one a look at every message in turn would
// give, with the same log lines.
class mail_attaches {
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

// The questions of one pass: each reads the flow files as they are then;
// MAIL, and the directories of kept attaches, are read once for all of them.
class pending_attaches {
public:
    // True when a line of ours names `path`, or when a flow file or message
    // that might name it cannot be read (logged: the file stays).
    bool names(const std::string& path);
    // FLO mode: the flow files of the zone outbounds, then those kept for
    // busy systems, whose lines name `path` (one that cannot be read is not
    // among them: its rewrite reports it).
    std::vector<naming_flow_file> flow_files_naming(const std::string& path);

private:
    // The files kept for busy systems, listed at the first question (no
    // attach is kept while one pass asks).
    const std::vector<std::string>& kept_files();
    mail_attaches mail_;
    std::vector<std::string> kept_;
    bool kept_listed_ = false;
};

// 0 when no flow file of the pattern ("*.?LO", "*.N?O") in the directory
// names the path (the whole line, ignoring case), else -1 (also when one
// cannot be read: logged).
int test_flo_dir_4_pt(const char* pattern, const std::string& dir, const std::string& path);
// The same for one flow file.
int test_flo_file_4_pt(const std::string& flo_path, const std::string& path);
// True when a line of the flow file is `path` (ignoring case); false also
// when it cannot be read.
bool flow_file_names(const std::string& flo_path, const std::string& path);
// The work records that still name `path` as a file to send: none yet.
bool named_by_work_records(const std::string& path);
