// FileFix links: the systems that may subscribe and unsubscribe themselves
// by netmail to the robot, as the configuration declares them.
//
//   FILEFIX <address> <FileFix password> <TIC password> <options> [<tag patterns>...]
//   FILEFIXPAUSE <address>
//   FILEFIXNAMES <name>...
//   FILEFIXKILL
//
// A link is a node (a node list names nodes, never points). Its FileFix
// password opens its requests; the TIC password and the options (`-` for
// none) form the node-list line that a subscription adds; the patterns
// (`*` and `?`, case ignored) are the areas it may join, every area when
// none is given. A FILEFIXPAUSE line pauses the link: no file goes to it
// while the line is there (read_node_list leaves it out); its node-list
// lines stay. The robot writes that line right after the FILEFIX statement
// and removes it again on a resume.
//
// Like every setting, the table is filled while the configuration is read
// and read-only afterwards (until the configuration is read again).
#pragma once

#include <string>
#include <vector>

#include "records.h"

struct filefix_link {
    fido_addr addr;
    std::string fix_pw;                 // the FileFix password (never logged)
    std::string tic_pw;                 // the password of a new node-list line (never logged)
    std::string options;                // node-list options of a new line; empty for none
    std::vector<std::string> patterns;  // areas it may join; empty: every area
    bool paused = false;
    long decl_end = 0;                  // file position after the FILEFIX line
    std::vector<long> pause_ends;       // file positions after its FILEFIXPAUSE lines
};

// The robot's default names, compared ignoring case.
inline const std::vector<std::string> FILEFIX_DEFAULT_NAMES = {"FileFix", "FileMgr", "AllFix"};

extern std::vector<filefix_link> filefix_table;
// The names the robot answers to; the first is the sender of its replies.
extern std::vector<std::string> filefix_names;
// FILEFIXKILL: handled requests are deleted instead of marked received.
extern bool filefix_kill;

// True when the keyword is one of the FileFix statements, which is then
// taken: `line` is the line as read, `keyword_end` where its keyword ends,
// `end_pos` the file position after it.
bool filefix_statement(const std::string& keyword, const std::string& line, size_t keyword_end, long end_pos);
// True once a FILEFIX statement has been read (MAIL is then required).
bool filefix_declared();
// After the configuration is read, once the main zone is known: an address
// without a zone takes it, a second statement for an address is refused,
// and each FILEFIXPAUSE line is joined to its link.
void filefix_statements_done();
// Empties the table and puts the names back, before the file is read again.
void clear_filefix_links();

// The link with that address (a node), or nullptr.
const filefix_link* find_filefix_link(const fido_addr& a);
// True when a FILEFIXPAUSE line pauses the system.
bool filefix_paused(const fido_addr& a);
// True when the link's patterns let it join the area.
bool filefix_may_join(const filefix_link& l, const std::string& tag);
// True when the name is one of the robot's names (case ignored).
bool is_filefix_name(const std::string& name);
