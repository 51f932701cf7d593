#include "name_listing.h"

#include <map>

#include "fileio.h"
#include "files.h"
#include "records.h"

namespace {

struct listing {
    bool loaded = false;
    bool listed = false;                  // HOLD could be listed
    std::unordered_set<std::string> names;   // HOLD as listed, in capitals
    std::unordered_set<std::string> made;    // names made in this run
    std::unordered_set<std::string> in_flo;  // HOLD names that flow-file lines name
    std::map<std::string, bool> hold_dirs;   // directory text of a line: is it HOLD?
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
    for (const auto& n : names) hold.names.insert(to_upper(n));
    std::vector<std::string> dirs;
    for (const auto& z : zone_table) dirs.push_back(z.outbound);
    read_flo_names(dirs, cfg.hold_dir, hold.in_flo);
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
    std::string up = to_upper(name);
    if (hold.in_flo.count(up)) return true;
    if (!hold.listed) return !find_name_ci(cfg.hold_dir, name).empty();
    if (!hold.names.count(up)) return false;
    // A name made in this run is taken while its file is there: a control
    // file removed again after a failed attach leaves its name free.
    if (hold.made.count(up)) return file_exists(join_path(cfg.hold_dir, name));
    return true;
}

void hold_name_made(const std::string& name) {
    load();
    std::string up = to_upper(name);
    hold.names.insert(up);
    hold.made.insert(up);
}

void flo_line_written(const std::string& line) {
    if (!hold.loaded) return;   // the reading of the flow files will see it
    std::string name = hold_name_of(line, cfg.hold_dir, hold.hold_dirs);
    if (!name.empty()) hold.in_flo.insert(name);
}
