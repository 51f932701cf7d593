#include "name_listing.h"

#include <string_view>

#include "fileio.h"
#include "files.h"
#include "kept_attaches.h"
#include "records.h"

namespace {

// What is known of a name in HOLD.
constexpr unsigned LISTED = 1;   // in HOLD (when it was listed, or made since)
constexpr unsigned IN_FLO = 2;   // a line of a flow file names it

using hold_dir_map = std::map<std::string, bool, std::less<>>;

// Prefix characters that tell a mailer what to do with a file once sent.
bool flo_prefix(char c) { return c == '#' || c == '^' || c == '~' || c == '-' || c == '!'; }

// The HOLD name a flow-file line names, in capitals, or "".
std::string hold_name_of(std::string_view line, const std::string& hold_dir, hold_dir_map& hold_dirs) {
    // the line without its blanks and line end at the end (trim_right's),
    // and without the mailer's prefix character
    size_t end = line.find_last_not_of(" \t\n\r");
    line = line.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (!line.empty() && flo_prefix(line[0])) line.remove_prefix(1);
    size_t slash = line.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : line.substr(0, slash + 1);
    std::string_view name = line.substr(dir.size());
    if (name.empty()) return {};
    auto it = hold_dirs.find(dir);
    if (it == hold_dirs.end()) {
        std::string d(dir);
        it = hold_dirs.emplace(d, iequals(d, hold_dir) || same_file(d, hold_dir)).first;
    }
    return it->second ? to_upper(std::string(name)) : std::string();
}

// Adds the HOLD names that the lines of one flow file name.
void read_flo_file_names(const std::string& path, const std::string& hold_dir, hold_dir_map& hold_dirs,
                         std::unordered_set<std::string>& names) {
    File flo;
    if (!flo.open(path, "r")) return;
    std::string line;
    while (flo.read_whole_line(line) == rd::ok) {
        std::string name = hold_name_of(line, hold_dir, hold_dirs);
        if (!name.empty()) names.insert(name);
    }
}

void load(hold_listing& hold) {
    if (hold.loaded) return;
    hold.loaded = true;
    std::vector<std::string> names;
    hold.listed = list_names(cfg.hold_dir, names);
    for (const auto& n : names) hold.names.add(to_upper(n), LISTED);
    // The flow files of the zone outbounds, and those kept for busy systems
    // (also under their merging names).
    std::vector<std::string> dirs;
    for (const auto& z : zone_table) dirs.push_back(z.outbound);
    std::unordered_set<std::string> in_flo;
    read_flo_names(dirs, cfg.hold_dir, in_flo);
    hold_dir_map hold_dirs;
    for (const auto& k : kept_flow_files()) read_flo_file_names(k, cfg.hold_dir, hold_dirs, in_flo);
    for (const auto& n : in_flo) hold.names.add(n, IN_FLO);
}

// Lists the name made last if its file was made.
void settle_made(hold_listing& hold) {
    if (hold.made.empty()) return;
    if (file_exists(join_path(cfg.hold_dir, hold.made))) hold.names.add(to_upper(hold.made), LISTED);
    hold.made.clear();
}

}  // namespace

unsigned name_marks::get(const std::string& name) const {
    if (slots_.empty()) return 0;
    const uint64_t h = hash_of(name);
    for (size_t i = h & mask();; i = (i + 1) & mask()) {
        const slot& s = slots_[i];
        if (s.entry == 0) return 0;
        if (s.tag == tag_of(h) && entries_[s.entry - 1].name == name) return entries_[s.entry - 1].marks;
    }
}

void name_marks::add(const std::string& name, unsigned marks) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const uint64_t h = hash_of(name);
    size_t i = h & mask();
    for (;; i = (i + 1) & mask()) {
        const slot& s = slots_[i];
        if (s.entry == 0) break;
        if (s.tag == tag_of(h) && entries_[s.entry - 1].name == name) {
            entries_[s.entry - 1].marks |= marks;
            return;
        }
    }
    entries_.push_back({name, h, marks});
    slots_[i] = {tag_of(h), static_cast<uint32_t>(entries_.size())};
}

// Twice the slots (a power of two, at most half of them taken).
void name_marks::grow() {
    std::vector<slot> bigger(slots_.empty() ? 1024 : slots_.size() * 2);
    const size_t m = bigger.size() - 1;
    for (size_t e = 0; e < entries_.size(); ++e) {
        size_t i = entries_[e].hash & m;
        while (bigger[i].entry != 0) i = (i + 1) & m;
        bigger[i] = {tag_of(entries_[e].hash), static_cast<uint32_t>(e + 1)};
    }
    slots_.swap(bigger);
}

void read_flo_names(const std::vector<std::string>& dirs, const std::string& hold_dir,
                    std::unordered_set<std::string>& names) {
    hold_dir_map hold_dirs;
    for (const auto& dir : dirs) {
        for (const char* pattern : {"*.?LO", "*.N?O"}) {
            dir_scan scan;
            find_result r;
            for (int rc = find_first(dir + pattern, 0, r, scan); rc == 0; rc = find_next(scan, r))
                read_flo_file_names(join_path(dir, r.name), hold_dir, hold_dirs, names);
        }
    }
}

bool hold_name_taken(hold_listing& hold, const std::string& name) {
    load(hold);
    settle_made(hold);
    unsigned known = hold.names.get(to_upper(name));
    if (known & IN_FLO) return true;
    if (!hold.listed) return !find_name_ci(cfg.hold_dir, name).empty();
    return (known & LISTED) != 0;
}

bool hold_name_in_flow(hold_listing& hold, const std::string& name) {
    load(hold);
    return (hold.names.get(to_upper(name)) & IN_FLO) != 0;
}

void hold_name_made(hold_listing& hold, const std::string& name) {
    load(hold);
    settle_made(hold);
    hold.made = name;
}

void hold_name_known(hold_listing& hold, const std::string& name, bool there) {
    if (hold.made.empty() || hold.made != name) return;
    if (there) hold.names.add(to_upper(name), LISTED);
    hold.made.clear();
}

void hold_name_used(hold_listing& hold, const std::string& name) {
    if (hold.loaded) hold.names.add(to_upper(name), LISTED);   // else the listing will see it
}

void flo_line_written(hold_listing& hold, const std::string& line) {
    if (!hold.loaded) return;   // the reading of the flow files will see it
    std::string name = hold_name_of(line, cfg.hold_dir, hold.hold_dirs);
    if (!name.empty()) hold.names.add(name, IN_FLO);
}
