/*
 * Reads the configuration's rules and passwords for new file areas, and makes such an area when a
 * sender's address matches a rule. The two statement parsers fill two tables that create_area
 * searches through the lookup functions, so the statements have to be read first. create_area
 * tests tag, password and line lengths before it touches the disk, then makes the directory, adds
 * two lines to the configuration file and reloads it to find the new area's index. A malformed
 * statement is logged and dropped; a refused area hands its reason back in `why`.
 */
#include "autocreate.h"

#include <cerrno>
#include <cstring>

#include "addr.h"
#include "cfg_rewrite.h"
#include "config.h"
#include "filefix_links.h"
#include "files.h"
#include "log.h"
#include "longnames.h"
#include "run_state.h"

// Both tables keep the order of the statements, and the lookups return the first match.
std::vector<autocreate_rule> autocreate_table;
std::vector<autocreate_password> autocreate_passwords;

namespace {

constexpr size_t NODE_OPTS_LEN = 15;   // as a node-list line's options word is read
constexpr mode_t AREA_DIR_MODE = 0777; // less the umask, as a sysop's mkdir makes it

// One part of a pattern: digits (16 bits) or `*`.
bool pattern_part(const std::string& s, int& v) {
    if (s == "*") {
        v = ADDR_ANY;
        return true;
    }
    // The length test keeps atol within range: five digits give at most 99999, and the next test
    // then refuses what is above 32767, such as 40000.
    if (s.empty() || s.size() > 5 || not_number(s) != 0) return false;
    long n = std::atol(s.c_str());
    if (n > 32767) return false;
    v = static_cast<int>(n);
    return true;
}

// "zone:net/node" or "net/node", each part digits or `*`.
bool parse_pattern(const std::string& text, autocreate_rule& r) {
    size_t colon = text.find(':');
    size_t slash = text.find('/');
    if (slash == std::string::npos || (colon != std::string::npos && colon > slash)) return false;
    std::string zone = colon == std::string::npos ? std::string() : text.substr(0, colon);
    std::string net = text.substr(colon == std::string::npos ? 0 : colon + 1, slash - (colon == std::string::npos ? 0 : colon + 1));
    std::string node = text.substr(slash + 1);
    // Zone 0 marks a pattern without a zone, which the lookup reads as our own; a zone written as
    // 0 is therefore refused.
    r.zone = 0;
    if (colon != std::string::npos && (!pattern_part(zone, r.zone) || r.zone == 0)) return false;
    return pattern_part(net, r.net) && pattern_part(node, r.node);
}

bool part_matches(int part, int v) { return part == ADDR_ANY || part == v; }

int16_t zone_of(int16_t z) { return z == 0 ? cfg.our_zone : z; }

bool plain_tag_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// True when a directory that the configuration names is `dir`: one of
// them is never taken for a new area.
bool named_by_configuration(const std::string& dir) {
    std::vector<std::string> dirs = {cfg.in_dir, cfg.hold_dir, cfg.qdir, cfg.temp_dir, cfg.mail_dir,
                                     cfg.stopdup_dir, cfg.replace_dir};
    for (const auto& z : zone_table) dirs.push_back(z.outbound);
    for (const auto& a : area_table) dirs.push_back(a.dir);
    for (const auto& d : dirs)
        if (!d.empty() && same_file(d, dir)) return true;
    return false;
}

// Makes the area's directory: true, or false with the reason in `why`. An
// empty directory of that name that the configuration does not name (one
// left by a try that went no further) is taken as it is.
bool make_area_dir(const std::string& dir, const std::string& tag, std::string& why) {
    // `dir` must end in a slash, which is dropped here.
    std::string path = dir.substr(0, dir.size() - 1);
    if (os.mkdir(path.c_str(), AREA_DIR_MODE) == 0) return true;
    // Saved at once, because the calls below may change errno before the message uses it.
    int e = errno;
    std::vector<std::string> names;
    if (e == EEXIST && testdir(dir) == 0 && list_names(dir, names) && names.empty() && !named_by_configuration(dir))
        return true;
    why = fmt("!Can't make directory %s for area %s (%s)", path.c_str(), tag.c_str(), std::strerror(e));
    return false;
}

}  // namespace

void autocreate_statement(const std::string& line, size_t pos) {
    autocreate_rule r;
    r.pattern = next_word(line, pos);
    r.base = next_word(line, pos);
    r.options = next_word(line, pos);
    // Options have at most 14 characters here, so 15 with the `*` that create_area may put in
    // front.
    bool good = parse_pattern(r.pattern, r) && !r.base.empty() && r.options.size() < NODE_OPTS_LEN &&
                next_word(line, pos).empty();
    // Parsed values are compared, not the text: "1:02/3" repeats "1:2/3". The earlier rule stays
    // and the later one is dropped.
    for (const auto& other : autocreate_table)
        if (other.zone == r.zone && other.net == r.net && other.node == r.node) good = false;   // one per pattern
    if (!good) {
        log_msg(fmt("!Invalid AUTOCREATE statement \"%s\", ignored", line.c_str()));
        return;
    }
    add_backslash(r.base);
    autocreate_table.push_back(std::move(r));
}

void autocreate_password_statement(const std::string& line, size_t pos) {
    std::string addr = next_word(line, pos);
    autocreate_password p;
    p.pw = next_word(line, pos);
    // the line holds a password: only the address is ever shown
    if (addr.empty() || parse_addr(addr, p.addr) != 0 || p.pw.empty() || p.pw.size() > PW_LEN ||
        !next_word(line, pos).empty()) {
        log_msg(fmt("!Invalid AUTOCREATEPW statement for %s, ignored", addr.c_str()));
        return;
    }
    autocreate_passwords.push_back(std::move(p));
}

// Ends the life of every pointer that autocreate_rule_for has returned.
void clear_autocreate_statements() {
    autocreate_table.clear();
    autocreate_passwords.clear();
}

// The first matching rule wins, so a narrow pattern has to stand before a wider one. The result
// points into autocreate_table and holds only until that table changes.
const autocreate_rule* autocreate_rule_for(const fido_addr& a) {
    for (const auto& r : autocreate_table) {
        int zone = r.zone == 0 ? cfg.our_zone : r.zone;
        if (part_matches(zone, a.zone) && part_matches(r.net, a.net) && part_matches(r.node, a.node)) return &r;
    }
    return nullptr;
}

// An AUTOCREATEPW entry goes before the link's FILEFIX password; an empty result means there is
// none. Only the table's zone is defaulted, so `a` must carry its own.
std::string autocreate_password_for(const fido_addr& a) {
    for (const auto& p : autocreate_passwords)
        if (zone_of(p.addr.zone) == a.zone && p.addr.net == a.net && p.addr.node == a.node) return p.pw;
    const filefix_link* l = find_filefix_link(a);
    return l ? l->tic_pw : std::string();
}

// The tag becomes one directory name and one word of the AREA line, so slashes, blanks and the two
// dot names are refused.
bool plain_area_tag(const std::string& tag) {
    if (tag.empty() || tag == "." || tag == "..") return false;
    for (char c : tag)
        if (!plain_tag_char(c)) return false;
    return true;
}

// `why` is set only when the result is refused.
area_creation create_area(run_state& run, const std::string& tag, const fido_addr& from, const std::string& pw,
                          const std::string& ctl_path, int& area, std::string& why) {
    const autocreate_rule* rule = autocreate_rule_for(from);
    if (!rule) return area_creation::not_asked;
    std::string who = addr_text(from.zone, from.net, from.node);
    std::string name = to_upper(tag);
    if (!plain_area_tag(name) || name.size() > area_tag_capacity()) {
        why = fmt("!Area tag \"%s\" in %s is no plain name, no area created", tag.c_str(), ctl_path.c_str());
        return area_creation::refused;
    }
    std::string expected = autocreate_password_for(from);
    // Tested before the comparison, since an empty expected password would equal an empty one in
    // the control file.
    if (expected.empty()) {
        why = fmt("!No AUTOCREATEPW or FILEFIX password for %s, area %s not created", who.c_str(), name.c_str());
        return area_creation::refused;
    }
    if (!iequals(expected, pw)) {
        why = fmt("!Password Error in %s", ctl_path.c_str());
        return area_creation::refused;
    }
    std::string options = rule->options.find('*') == std::string::npos ? "*" + rule->options : rule->options;
    std::string dir = join_path(rule->base, name) + "/";
    std::string area_line = "AREA " + dir.substr(0, dir.size() - 1) + " " + name;
    std::string node_line = who + " " + expected + " " + options;
    // each line must read back as one line
    if (area_line.size() > CFG_LINE_LEN || node_line.size() > CTL_LINE_LEN) {
        why = fmt("!AREA line for %s too long, no area created", name.c_str());
        return area_creation::refused;
    }
    // Check mode stops before the configuration is loaded or a directory made, so a real run can
    // still fail at those steps.
    if (cfg.opt_check) {
        log_msg(fmt("#Area %s would be created for %s (check only)", name.c_str(), who.c_str()));
        return area_creation::checked;
    }
    // The configuration file as the run has it, before anything is made.
    cfg_rewrite rw;
    if (!rw.load()) {
        why = fmt("!Area %s not created for %s: %s cannot be read", name.c_str(), who.c_str(), cfg_file.path().c_str());
        return area_creation::refused;
    }
    // The directory comes before the configuration lines: if the commit fails, the empty directory
    // stays and the next try accepts it.
    if (!make_area_dir(dir, name, why)) return area_creation::refused;
    rw.append_lines({area_line, node_line});
    if (rw.commit(run.cfg_bak) != 0) {
        why = fmt("!Area %s not created for %s: %s cannot be rewritten", name.c_str(), who.c_str(),
                  cfg_file.path().c_str());
        return area_creation::refused;
    }
    // `rule` may no longer point to a live entry after this; the code below uses only copies.
    reload_config();
    if (find_area(name, area) != 0) {
        why = fmt("!Area %s added to %s but not read back", name.c_str(), cfg_file.path().c_str());
        return area_creation::refused;
    }
    log_msg(fmt("#Area %s created for %d:%d/%d", name.c_str(), from.zone, from.net, from.node));
    return area_creation::created;
}
