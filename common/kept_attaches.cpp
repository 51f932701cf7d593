#include "kept_attaches.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "addr.h"
#include "fileio.h"
#include "files.h"
#include "log.h"

namespace {

std::string busy_root() { return join_path(cfg.hold_dir, KEPT_DIR_NAME) + "/"; }

std::string key_of(const std::string& dir, const std::string& flow_name) { return dir + to_upper(flow_name); }

// The zone a directory of kept attaches is named by, or 0.
int zone_of_name(const std::string& name) {
    if (name.empty() || name.size() > 5 || not_number(name) != 0) return 0;
    long z = std::stol(name);
    return z >= 1 && z <= 32767 ? static_cast<int>(z) : 0;
}

// Net and node from a flow file's name (eight hexadecimal digits first).
bool flow_address(const std::string& name, int16_t& net, int16_t& node) {
    if (name.size() < 9 || name[8] != '.') return false;
    for (size_t i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    net = static_cast<int16_t>(std::stoul(name.substr(0, 4), nullptr, 16));
    node = static_cast<int16_t>(std::stoul(name.substr(4, 4), nullptr, 16));
    return true;
}

std::vector<std::string> kept_flow_names(const std::string& dir) {
    std::vector<std::string> names;
    list_files(dir + "*.?LO", names);
    std::sort(names.begin(), names.end());
    return names;
}

void load(kept_attaches& kept) {
    if (kept.loaded) return;
    kept.loaded = true;
    for (const auto& dir : kept_dirs())
        for (const auto& name : kept_flow_names(dir)) kept.files[key_of(dir, name)] = dir + name;
}

// Makes HOLD/BUSY/<zone>/ where it is missing. A failure shows when the
// kept flow file cannot be opened.
void make_kept_dir(kept_attaches& kept, const std::string& dir) {
    if (kept.made_dirs.count(dir)) return;
    for (const std::string& d : {busy_root(), dir}) {
        std::string path = d.substr(0, d.size() - 1);
        if (os.mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return;
    }
    kept.made_dirs.insert(dir);
}

// Moves the lines of a kept flow file into the system's real flow file in
// `outbound` (its flag taken) and removes the kept file: 0, or 1 (logged)
// when the lines stay kept.
int move_kept(const std::string& kept_path, const std::string& outbound, const std::string& flow_name, int zone) {
    File in;
    if (!in.open(kept_path, "r")) {
        if (errno == ENOENT) return 0;   // nothing kept after all
        log_msg(fmt("!Can't open %s", kept_path.c_str()));
        return 1;
    }
    std::vector<std::string> lines;
    std::string line;
    for (rd st; (st = in.read_whole_line(line)) != rd::eof;) {
        if (st == rd::error) {
            log_msg(fmt("!Error reading %s", kept_path.c_str()));
            return 1;
        }
        if (!trim_right(line).empty()) lines.push_back(line);
    }
    in.close();
    std::string on_disk = find_name_ci(outbound, flow_name);
    std::string flo = join_path(outbound, on_disk.empty() ? flow_name : on_disk);
    File out;
    if (!out.open(flo, "a")) {
        log_msg(fmt("!Can't open %s", flo.c_str()));
        return 1;
    }
    for (const auto& l : lines) out.put_line(l);
    // The kept file stays until its lines are safely in place.
    if (out.close() != 0) fatal(fmt("!Can't close %s ... Disk full?", flo.c_str()), 2);
    int16_t net = 0, node = 0;
    flow_address(flow_name, net, node);
    log_msg(fmt("*Attaches kept for %d:%d/%d moved into %s", zone, net, node, flo.c_str()));
    if (remove_file(kept_path) != 0) log_msg(fmt("!Can't delete %s, its attaches may go twice", kept_path.c_str()));
    return 0;
}

}  // namespace

std::string kept_dir(int zone) { return busy_root() + std::to_string(zone) + "/"; }

std::vector<std::string> kept_dirs() {
    std::vector<std::string> names;
    std::vector<std::pair<int, std::string>> dirs;
    if (!list_names(busy_root(), names)) return {};
    for (const auto& n : names) {
        int zone = zone_of_name(n);
        unsigned attr = 0;
        if (zone && file_attr(busy_root() + n, attr) == 0 && (attr & ATTR_DIR)) dirs.emplace_back(zone, n);
    }
    std::sort(dirs.begin(), dirs.end());
    std::vector<std::string> out;
    for (const auto& d : dirs) out.push_back(busy_root() + d.second + "/");
    return out;
}

std::string kept_flow_for_attach(kept_attaches& kept, const node_rec& n, const std::string& outbound,
                                 const std::string& flow_name, busy_flags& flags) {
    flag_result r = flags.take(outbound, flow_name);
    if (r == flag_result::taken) {
        load(kept);
        if (kept.files.empty()) return {};   // nothing kept for anyone
        auto it = kept.files.find(key_of(kept_dir(n.zone), flow_name));
        if (it != kept.files.end() && move_kept(it->second, outbound, flow_name, n.zone) == 0) kept.files.erase(it);
        return {};
    }
    std::string dir = kept_dir(n.zone);
    if (r == flag_result::busy) {
        log_msg(fmt("*%d:%d/%d is busy, attach kept for later", n.zone, n.net, n.node));
    } else {
        const char* why = std::strerror(errno);
        log_msg(fmt("!Can't create busy flag %s (%s), attach kept for later",
                    busy_flag_path(outbound, flow_name).c_str(), why));
    }
    make_kept_dir(kept, dir);
    load(kept);
    auto it = kept.files.emplace(key_of(dir, flow_name), dir + flow_name).first;
    return it->second;
}

void merge_kept_attaches(kept_attaches& kept, spelling_watch& watch) {
    for (const auto& dir : kept_dirs()) {
        int zone = zone_of_name(name_part(dir.substr(0, dir.size() - 1)));
        int z = find_zone(static_cast<int16_t>(zone));
        if (z < 0) {
            log_msg(fmt("!No ZONE %d for the attaches kept in %s", zone, dir.c_str()));
            continue;
        }
        const std::string& outbound = zone_table[static_cast<size_t>(z)].outbound;
        for (const auto& name : kept_flow_names(dir)) {
            int16_t net = 0, node = 0;
            if (!flow_address(name, net, node)) continue;
            busy_flags flags(watch);
            flag_result r = flags.take(outbound, name);
            if (r == flag_result::busy) {
                log_msg(fmt("*%d:%d/%d is still busy, attaches stay kept", zone, net, node));
            } else if (r == flag_result::failed) {
                const char* why = std::strerror(errno);
                log_msg(fmt("!Can't create busy flag %s (%s), attaches stay kept",
                            busy_flag_path(outbound, name).c_str(), why));
            } else {
                move_kept(dir + name, outbound, name, zone);
            }
        }
    }
    kept = kept_attaches{};   // listed again when next asked for
}
