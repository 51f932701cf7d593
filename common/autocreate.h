// Areas created on arrival: a control file for an area that TIC.CFG does
// not have, from a link allowed to start areas, creates the area, and its
// file is tossed in the same run.
//
//   AUTOCREATE <address pattern> <base directory> [<options>]
//   AUTOCREATEPW <address> <password>
//
// The pattern is an address whose zone, net and node may each be `*`
// (1:234/*, 2:*/*; without a zone, our zone). The first statement whose
// pattern matches the sender (the control file's From, a point taken as its
// node) lets it create areas; one statement per pattern. The sender's
// password is its AUTOCREATEPW's, else the TIC password of its FILEFIX
// statement; the control file must carry it (case ignored). The tag, in
// capitals, must be a plain name: letters, digits, '-', '_' and '.', neither
// "." nor "..", within the tag capacity. The directory <base>/<TAG> is made
// (an empty one that no statement names is taken as it is), and the lines
//
//   AREA <base>/<TAG> <TAG>
//   <sender> <password> *<options>
//
// are appended to TIC.CFG by its one careful rewrite (cfg_rewrite.h; the
// run keeps TIC.CFG.bak), under the run lock; the configuration is read
// again. The area's only system is its sender: the file goes to nobody
// else until links join it (FileFix, or the sysop).
//
// Like every setting, the statements are read with the configuration and
// read-only afterwards (until it is read again).
#pragma once

#include <string>
#include <vector>

#include "records.h"

struct run_state;

constexpr int ADDR_ANY = -1;   // a `*` part of a pattern

struct autocreate_rule {
    std::string pattern;             // as written
    int zone = 0, net = 0, node = 0; // ADDR_ANY for `*`; zone 0: our zone
    std::string base;                // a prefix ending in '/'
    std::string options;             // node-list options of the sender's line, besides '*'
};

struct autocreate_password {
    fido_addr addr;                  // zone 0: our zone
    std::string pw;                  // never logged
};

extern std::vector<autocreate_rule> autocreate_table;
extern std::vector<autocreate_password> autocreate_passwords;

// Takes an AUTOCREATE or AUTOCREATEPW line (`keyword_end`: where its keyword
// ends); one that is invalid is logged and left out.
void autocreate_statement(const std::string& line, size_t keyword_end);
void autocreate_password_statement(const std::string& line, size_t keyword_end);
// Empties both tables, before the configuration is read again.
void clear_autocreate_statements();

// The first rule whose pattern matches the address, or nullptr.
const autocreate_rule* autocreate_rule_for(const fido_addr& a);
// The password the address must give to create an area: its AUTOCREATEPW,
// else its FILEFIX statement's TIC password; "" when neither is there.
std::string autocreate_password_for(const fido_addr& a);
// True when the tag may name a directory of its own: letters, digits, '-',
// '_' and '.', neither "." nor "..", not empty.
bool plain_area_tag(const std::string& tag);

// How a try to create an area went.
enum class area_creation {
    not_asked,   // the sender may not create areas (no rule matches it)
    created,     // the area is there: TIC.CFG rewritten and read again
    refused,     // it may, but the area was not created: `why` says why
    checked,     // check-only mode (/OC): it would be created, nothing is made
};
// Creates the area `tag` for the control file at `ctl_path` from `from`
// with the password `pw`, if a rule lets the sender. On `created`, `area`
// is the new area's index. On `refused`, `why` is the '!' line that says
// why (TIC.CFG is as it was).
area_creation create_area(run_state& run, const std::string& tag, const fido_addr& from, const std::string& pw,
                          const std::string& ctl_path, int& area, std::string& why);
