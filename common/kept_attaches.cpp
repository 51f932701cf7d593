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

// A kept flow file's merging name: its flow file's name, a point and the
// size of the real flow file before the append.
std::string merging_name(const std::string& flow_name, long long size) {
    return flow_name + "." + std::to_string(size);
}

// The flow file's name and the size that a merging name holds; false for
// any other name.
bool parse_merging(const std::string& name, std::string& flow_name, long long& size) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size() || dot > 16) return false;
    std::string digits = name.substr(dot + 1);
    if (digits.size() > 18 || not_number(digits) != 0) return false;
    std::string flow = name.substr(0, dot);
    if (!wild_match("*.?LO", flow)) return false;
    flow_name = flow;
    size = std::stoll(digits);
    return true;
}

// One kept file of a system: its path, and for a merging file the size of
// the flow file before the append it began (-1 for a kept flow file).
struct kept_file {
    std::string flow_name;
    std::string path;
    long long merging_from = -1;
};

// The kept files of a directory, grouped by flow file in name order, each
// system's merging files before its kept flow file.
std::vector<kept_file> kept_files_of(const std::string& dir) {
    std::vector<std::string> names;
    list_files(dir + "*", names);
    std::vector<kept_file> out;
    for (const auto& n : names) {
        kept_file k;
        k.path = dir + n;
        if (parse_merging(n, k.flow_name, k.merging_from)) out.push_back(k);
        else if (wild_match("*.?LO", n)) out.push_back({n, dir + n, -1});
    }
    std::sort(out.begin(), out.end(), [](const kept_file& a, const kept_file& b) {
        std::string ka = to_upper(a.flow_name), kb = to_upper(b.flow_name);
        if (ka != kb) return ka < kb;
        if ((a.merging_from < 0) != (b.merging_from < 0)) return a.merging_from >= 0;
        return a.path < b.path;
    });
    return out;
}

void load(kept_attaches& kept) {
    if (kept.loaded) return;
    kept.loaded = true;
    for (const auto& dir : kept_dirs())
        for (const auto& k : kept_files_of(dir)) kept.files[key_of(dir, k.flow_name)].push_back(k.path);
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

// The text that a kept file puts into the flow file: its lines, each ended
// with CR LF; empty lines are dropped, and so is a last line without its
// line end (an append to the kept file that a kill cut short). False
// (logged) when the file cannot be read; `gone` when it is not there.
bool kept_text(const std::string& path, std::string& text, bool& gone) {
    gone = false;
    text.clear();
    File in;
    if (!in.open(path, "r")) {
        if (errno == ENOENT) {
            gone = true;
            return true;
        }
        log_msg(fmt("!Can't open %s", path.c_str()));
        return false;
    }
    std::string line;
    for (rd st; (st = in.read_whole_line(line)) != rd::eof;) {
        if (st == rd::error) {
            log_msg(fmt("!Error reading %s", path.c_str()));
            return false;
        }
        if (line.empty() || line.back() != '\n') break;   // cut short
        if (!trim_right(line).empty()) text += line + "\r\n";
    }
    return true;
}

// What the flow file holds from `from` to its end, when that is at most
// `most` bytes: false when it holds less than `from` bytes, more, or cannot
// be read.
bool tail_of(File& flo, long long from, size_t most, std::string& tail) {
    struct stat st;
    if (os.fstat(flo.fd(), &st) != 0 || st.st_size < from) return false;
    long long n = st.st_size - from;
    if (n > static_cast<long long>(most)) return false;
    tail.assign(static_cast<size_t>(n), '\0');
    if (!flo.seek(from)) return false;
    return flo.read(tail.data(), tail.size()) == static_cast<long>(n);
}

// A CR LF when the flow file's byte before `at` ends no line (a line cut
// short by another writer): the kept lines then begin on a line of their own.
std::string line_break_before(File& flo, long long at) {
    if (at <= 0) return {};
    char c = '\n';
    if (!flo.seek(at - 1) || flo.read(&c, 1) != 1) return {};
    return c == '\n' ? std::string() : std::string("\r\n");
}

// Moves the lines of a kept file into the system's real flow file in
// `outbound` (its flag taken) and removes the kept file: 0, or 1 (logged)
// when the lines stay kept.
int move_kept(const kept_file& k, const std::string& outbound, int zone) {
    std::string text;
    bool gone = false;
    if (!kept_text(k.path, text, gone)) return 1;
    if (gone) return 0;   // nothing kept after all
    std::string on_disk = find_name_ci(outbound, k.flow_name);
    std::string flo_path = join_path(outbound, on_disk.empty() ? k.flow_name : on_disk);
    int16_t net = 0, node = 0;
    flow_address(k.flow_name, net, node);

    std::string merging = k.path;
    long long from = k.merging_from;
    if (from < 0) {
        // The size before the append goes into the kept file's name first.
        long long size = 0;
        time_t mtime = 0;
        if (!file_status(flo_path, size, mtime)) {
            if (errno != ENOENT) {
                log_msg(fmt("!Can't open %s (%s)", flo_path.c_str(), std::strerror(errno)));
                return 1;
            }
            size = 0;
        }
        from = size;
        merging = dir_part(k.path) + merging_name(name_part(k.path), from);
        if (rename_file(k.path, merging, name_match::exact) != 0) {
            log_msg(fmt("!Unable to rename %s to %s", k.path.c_str(), merging.c_str()));
            return 1;
        }
    }
    File flo;
    if (!flo.open(flo_path, "a+")) {
        log_msg(fmt("!Can't open %s", flo_path.c_str()));
        return 1;
    }
    // The lines go in after what the flow file held; what it holds beyond
    // that already is the start of the same lines, appended by a run that
    // was stopped, and only the rest follows. A flow file that another
    // program has changed since gets all of them again.
    std::string whole = line_break_before(flo, from) + text;
    std::string tail;
    std::string rest;
    if (tail_of(flo, from, whole.size(), tail) && whole.compare(0, tail.size(), tail) == 0) {
        rest = whole.substr(tail.size());
    } else {
        log_msg(fmt("!%s changed while the attaches kept for %d:%d/%d were moved in, they may go twice",
                    flo_path.c_str(), zone, net, node));
        struct stat st;
        rest = (os.fstat(flo.fd(), &st) == 0 ? line_break_before(flo, st.st_size) : std::string()) + text;
    }
    flo.write(rest);
    // The kept file stays until its lines are safely in place.
    if (flo.close() != 0) fatal(fmt("!Can't close %s ... Disk full?", flo_path.c_str()), 2);
    log_msg(fmt("*Attaches kept for %d:%d/%d moved into %s", zone, net, node, flo_path.c_str()));
    if (remove_file(merging) != 0) log_msg(fmt("!Can't delete %s, its attaches may go twice", merging.c_str()));
    return 0;
}

// Moves every file kept for one system in order: 0, or 1 when one of them
// stays (with those after it).
int move_all(std::vector<std::string>& paths, const std::string& outbound, int zone) {
    while (!paths.empty()) {
        kept_file k;
        k.path = paths.front();
        std::string name = name_part(k.path);
        if (!parse_merging(name, k.flow_name, k.merging_from)) k.flow_name = name;
        if (move_kept(k, outbound, zone) != 0) return 1;
        paths.erase(paths.begin());
    }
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

std::vector<std::string> kept_flow_files() {
    std::vector<std::string> out;
    for (const auto& dir : kept_dirs())
        for (const auto& k : kept_files_of(dir)) out.push_back(k.path);
    return out;
}

std::string kept_flow_for_attach(kept_attaches& kept, const node_rec& n, const std::string& outbound,
                                 const std::string& flow_name, busy_flags& flags) {
    flags.begin_change();
    flag_result r = flags.take(outbound, flow_name);
    std::string dir = kept_dir(n.zone);
    if (r == flag_result::taken) {
        load(kept);
        if (kept.files.empty()) return {};   // nothing kept for anyone
        auto it = kept.files.find(key_of(dir, flow_name));
        if (it == kept.files.end()) return {};
        if (move_all(it->second, outbound, n.zone) == 0) {
            kept.files.erase(it);
            return {};
        }
        // The new lines follow the kept ones that could not move.
        make_kept_dir(kept, dir);
        std::string plain = dir + flow_name;
        for (const auto& p : it->second)
            if (iequals(name_part(p), flow_name)) return p;
        it->second.push_back(plain);
        return plain;
    }
    if (r == flag_result::busy) {
        log_msg(fmt("*%d:%d/%d is busy, attach kept for later", n.zone, n.net, n.node));
    } else {
        const char* why = std::strerror(errno);
        log_msg(fmt("!Can't create busy flag %s (%s), attach kept for later",
                    busy_flag_path(outbound, flow_name).c_str(), why));
    }
    make_kept_dir(kept, dir);
    load(kept);
    std::vector<std::string>& paths = kept.files[key_of(dir, flow_name)];
    for (const auto& p : paths)
        if (iequals(name_part(p), flow_name)) return p;
    paths.push_back(dir + flow_name);
    return paths.back();
}

void merge_kept_attaches(kept_attaches& kept, busy_flags& flags) {
    for (const auto& dir : kept_dirs()) {
        int zone = zone_of_name(name_part(dir.substr(0, dir.size() - 1)));
        int z = find_zone(static_cast<int16_t>(zone));
        if (z < 0) {
            log_msg(fmt("!No ZONE %d for the attaches kept in %s", zone, dir.c_str()));
            continue;
        }
        const std::string& outbound = zone_table[static_cast<size_t>(z)].outbound;
        std::vector<kept_file> files = kept_files_of(dir);
        for (size_t i = 0; i < files.size();) {
            // the files of one flow file
            size_t j = i;
            std::vector<std::string> paths;
            while (j < files.size() && iequals(files[j].flow_name, files[i].flow_name)) paths.push_back(files[j++].path);
            const std::string name = files[i].flow_name;
            i = j;
            int16_t net = 0, node = 0;
            if (!flow_address(name, net, node)) continue;
            flags.begin_change();
            flag_result r = flags.take(outbound, name);
            if (r == flag_result::busy) {
                log_msg(fmt("*%d:%d/%d is still busy, attaches stay kept", zone, net, node));
            } else if (r == flag_result::failed) {
                const char* why = std::strerror(errno);
                log_msg(fmt("!Can't create busy flag %s (%s), attaches stay kept",
                            busy_flag_path(outbound, name).c_str(), why));
            } else {
                move_all(paths, outbound, zone);
            }
        }
    }
    kept = kept_attaches{};   // listed again when next asked for
}
