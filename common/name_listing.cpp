#include "name_listing.h"

#include <map>
#include <unordered_map>

#include "fileio.h"
#include "files.h"
#include "records.h"

namespace {

// What is known of a name in HOLD.
constexpr unsigned LISTED = 1;   // in HOLD (when it was listed, or made since)
constexpr unsigned IN_FLO = 2;   // a line of a flow file names it

struct listing {
    bool loaded = false;
    bool listed = false;                              // HOLD could be listed
    std::unordered_map<std::string, unsigned> names;  // in capitals
    std::map<std::string, bool> hold_dirs;            // directory text of a line: is it HOLD?
    // The name made last: listed once its caller has made the file (a
    // control file removed again after a failed attach leaves its name free).
    std::string made;
};
listing hold;

void reset_listing() { hold = listing{}; }
reset_hook hook(reset_listing);

// Prefix characters that tell a mailer what to do with a file once sent.
bool flo_prefix(char c) { return c == '#' || c == '^' || c == '~' || c == '-' || c == '!'; }

// The HOLD name a flow-file line names, in capitals, or "".
std::string hold_name_of(std::string line, const std::string& hold_dir,
                         std::map<std::string, bool>& hold_dirs) {
    trim_right(line);
    if (!line.empty() && flo_prefix(line[0])) line.erase(0, 1);
    std::string dir = dir_part(line), name = name_part(line);
    if (name.empty()) return {};
    auto it = hold_dirs.find(dir);
    if (it == hold_dirs.end())
        it = hold_dirs.emplace(dir, iequals(dir, hold_dir) || same_file(dir, hold_dir)).first;
    return it->second ? to_upper(name) : std::string();
}

void load() {
    if (hold.loaded) return;
    hold.loaded = true;
    std::vector<std::string> names;
    hold.listed = list_names(cfg.hold_dir, names);
    for (const auto& n : names) hold.names[to_upper(n)] |= LISTED;
    std::vector<std::string> dirs;
    for (const auto& z : zone_table) dirs.push_back(z.outbound);
    std::unordered_set<std::string> in_flo;
    read_flo_names(dirs, cfg.hold_dir, in_flo);
    for (const auto& n : in_flo) hold.names[n] |= IN_FLO;
}

// Lists the name made last if its file was made.
void settle_made() {
    if (hold.made.empty()) return;
    if (file_exists(join_path(cfg.hold_dir, hold.made))) hold.names[to_upper(hold.made)] |= LISTED;
    hold.made.clear();
}

}  // namespace

void read_flo_names(const std::vector<std::string>& dirs, const std::string& hold_dir,
                    std::unordered_set<std::string>& names) {
    std::map<std::string, bool> hold_dirs;
    for (const auto& dir : dirs) {
        for (const char* pattern : {"*.?LO", "*.N?O"}) {
            dir_scan scan;
            find_result r;
            for (int rc = find_first(dir + pattern, 0, r, scan); rc == 0; rc = find_next(scan, r)) {
                File flo;
                if (!flo.open(join_path(dir, r.name), "r")) continue;
                std::string line;
                while (flo.read_whole_line(line) == rd::ok) {
                    std::string name = hold_name_of(line, hold_dir, hold_dirs);
                    if (!name.empty()) names.insert(name);
                }
            }
        }
    }
}

bool hold_name_taken(const std::string& name) {
    load();
    settle_made();
    auto it = hold.names.find(to_upper(name));
    unsigned known = it == hold.names.end() ? 0 : it->second;
    if (known & IN_FLO) return true;
    if (!hold.listed) return !find_name_ci(cfg.hold_dir, name).empty();
    return (known & LISTED) != 0;
}

void hold_name_made(const std::string& name) {
    load();
    settle_made();
    hold.made = name;
}

void flo_line_written(const std::string& line) {
    if (!hold.loaded) return;   // the reading of the flow files will see it
    std::string name = hold_name_of(line, cfg.hold_dir, hold.hold_dirs);
    if (!name.empty()) hold.names[name] |= IN_FLO;
}
