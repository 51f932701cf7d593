/*
 * Collects the FileFix lines of the configuration and answers questions about the links they
 * declare. The work has two steps: filefix_statement parses a line and queues a link or a pause,
 * and filefix_statements_done, called once cfg.our_zone is set, completes the addresses and moves
 * the links into filefix_table. Between the two, the lookups do not find a queued link.
 * clear_filefix_links must come before another reading, or the links of the last one would make
 * the new ones count as second statements.
 */
#include "filefix_links.h"

#include "addr.h"
#include "files.h"
#include "log.h"
#include "netmail.h"

std::vector<filefix_link> filefix_table;
std::vector<std::string> filefix_names = FILEFIX_DEFAULT_NAMES;
bool filefix_kill = false;

namespace {

struct pause_line {
    fido_addr addr;
    std::string text;   // the address as written
    long end_pos = 0;
};
// The FILEFIXPAUSE lines read, until filefix_statements_done joins them
// to their links (only while the configuration is read).
std::vector<pause_line> pause_lines;

// The pointer leads into filefix_table, so it holds only until the table grows or is cleared.
filefix_link* find_link(const fido_addr& a) {
    for (auto& l : filefix_table)
        if (same_addr(l.addr, a)) return &l;
    return nullptr;
}

// A node's address: what parse_addr takes, without a point (".0" is none).
bool node_address(const std::string& word, fido_addr& a) {
    if (word.empty() || parse_addr(word, a) != 0) return false;
    // The dot is looked for after the slash only. "1:234/20.0" passes this test because nothing
    // but zeros follows the dot; "1:234/20.1" does not.
    size_t slash = word.find('/');
    size_t dot = slash == std::string::npos ? std::string::npos : word.find('.', slash);
    return dot == std::string::npos || word.find_first_not_of('0', dot + 1) == std::string::npos;
}

void bad_statement(const std::string& addr, const char* why) {
    log_msg(fmt("!Bad FILEFIX statement for %s: %s, Ignoreing", addr.c_str(), why));
}

// The links as their statements give them, before the zones are known
// (only while the configuration is read).
std::vector<std::pair<filefix_link, std::string>> declared;

void declare_link(const std::string& line, size_t pos, long end_pos) {
    std::string addr_word = next_word(line, pos);
    filefix_link l;
    if (!node_address(addr_word, l.addr)) {
        log_msg(fmt("!Bad FILEFIX address \"%s\", Ignoreing", addr_word.c_str()));
        return;
    }
    // The words are told apart by position alone, so these calls must keep the order of the
    // statement. A word that is not there comes back empty, which the checks below report.
    l.fix_pw = next_word(line, pos);
    l.tic_pw = next_word(line, pos);
    l.options = next_word(line, pos);
    if (l.fix_pw.empty()) return bad_statement(addr_word, "no FileFix password");
    if (l.tic_pw.empty()) return bad_statement(addr_word, "no TIC password");
    if (l.tic_pw.size() > PW_LEN) return bad_statement(addr_word, "TIC password longer than 8 characters");
    if (l.options.empty()) return bad_statement(addr_word, "no options (\"-\" for none)");
    // The "-" holds the place of the options, so that a pattern after it is not taken for them.
    if (l.options == "-") l.options.clear();
    for (std::string p = next_word(line, pos); !p.empty(); p = next_word(line, pos)) l.patterns.push_back(p);
    l.decl_end = end_pos;
    // The address goes along as written, for the message about a second statement; by then the
    // link's own address may have been given a zone.
    declared.emplace_back(std::move(l), addr_word);
}

// An address read before the ZONE statements lies in our zone when it
// names none.
void zone_known(fido_addr& a) {
    if (a.zone == 0) a.zone = cfg.our_zone;
}

}  // namespace

void clear_filefix_links() {
    filefix_table.clear();
    filefix_names = FILEFIX_DEFAULT_NAMES;
    filefix_kill = false;
    pause_lines.clear();
    declared.clear();
}

bool filefix_statement(const std::string& keyword, const std::string& line, size_t keyword_end, long end_pos) {
    size_t pos = keyword_end;
    if (iequals(keyword, "FILEFIX")) {
        declare_link(line, pos, end_pos);
    } else if (iequals(keyword, "FILEFIXPAUSE")) {
        pause_line p;
        p.text = next_word(line, pos);
        p.end_pos = end_pos;
        if (!node_address(p.text, p.addr)) {
            log_msg(fmt("!Bad FILEFIXPAUSE address \"%s\", Ignoreing", p.text.c_str()));
            // The keyword was ours even though its line is dropped; false would tell the caller
            // that it is some other statement.
            return true;
        }
        pause_lines.push_back(p);
    } else if (iequals(keyword, "FILEFIXNAMES")) {
        std::vector<std::string> names;
        for (std::string n = next_word(line, pos); !n.empty(); n = next_word(line, pos))
            names.push_back(n.substr(0, MSG_NAME_FIELD - 1));
        // A later line replaces the names of an earlier one. A line without names changes nothing,
        // so the list keeps at least one name.
        if (!names.empty()) filefix_names = std::move(names);
    } else if (iequals(keyword, "FILEFIXKILL")) {
        filefix_kill = true;
    } else {
        return false;
    }
    return true;
}

// Both lists are asked because the links move from one to the other in filefix_statements_done.
bool filefix_declared() { return !declared.empty() || !filefix_table.empty(); }

void filefix_statements_done() {
    for (auto& [l, text] : declared) {
        // The zone is filled in before the search: with our zone 1, "234/20" and "1:234/20" are
        // the same link, and the first statement wins.
        zone_known(l.addr);
        if (find_link(l.addr)) {
            bad_statement(text, "a second statement for the address");
            continue;
        }
        filefix_table.push_back(std::move(l));
    }
    declared.clear();
    // The pauses wait until all links are in the table, so a FILEFIXPAUSE line may also stand
    // above its FILEFIX line.
    for (auto& p : pause_lines) {
        zone_known(p.addr);
        filefix_link* l = find_link(p.addr);
        if (!l) {
            log_msg(fmt("!FILEFIXPAUSE %s without a FILEFIX statement, Ignoreing", p.text.c_str()));
            continue;
        }
        l->paused = true;
        l->pause_ends.push_back(p.end_pos);
    }
    pause_lines.clear();
}

const filefix_link* find_filefix_link(const fido_addr& a) { return find_link(a); }

bool filefix_paused(const fido_addr& a) {
    const filefix_link* l = find_filefix_link(a);
    return l && l->paused;
}

bool filefix_may_join(const filefix_link& l, const std::string& tag) {
    if (l.patterns.empty()) return true;
    for (const auto& p : l.patterns)
        if (wild_match(p, tag)) return true;
    return false;
}

bool is_filefix_name(const std::string& name) {
    for (const auto& n : filefix_names)
        if (iequals(n, name)) return true;
    return false;
}
