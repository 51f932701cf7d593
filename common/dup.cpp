#include "dup.h"

#include <sys/stat.h>

#include "config.h"
#include "files.h"
#include "forward_record.h"
#include "fileio.h"
#include "log.h"
#include "longnames.h"
#include "records.h"

// A DUP file is read once per run and then consulted from memory. What is
// kept is exactly what reading the file part by part from its start would
// find, so a check gives the answer a full reading would give:
//  - the file is opened for every check (it is created when missing, and a
//    file that can no longer be opened refuses the file as before);
//  - when the file has grown since it was last read, only the new parts are
//    read; when it has shrunk or was rewritten, it is read again from the
//    start;
//  - the last line of a file that does not end in a line end may still go on
//    (a line appended later continues it), so it is kept apart and read again
//    together with whatever follows it.
// A line is one record however long it is (LONGNAMES writes lines longer
// than the 79 characters of a short name's record): it is compared whole,
// by its first word, never as pieces of which a tail could read as a name.
// Areas that share a DUP file share its memory too: the file is known by its
// device and inode, whatever spelling led to it.

namespace {

size_t dup_name_len() { return DUP_NAME_LEN - FILE_LEN + file_name_capacity(); }

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using dup_line = dup_memory::line;
using name_info = dup_memory::name_info;
using dup_state = dup_memory::file_state;
using file_key = std::pair<dev_t, ino_t>;

dup_line read_dup_line(const std::string& part) {
    dup_line l;
    l.count = parse_dup_line(part, l.name, l.crc);
    l.name = to_upper(l.name);
    return l;
}

// A line of the same name makes the file a duplicate when it holds the name
// alone, when the area compares names only, or when its CRC is the file's.
bool line_matches(const dup_line& l, const std::string& name, bool by_crc, uint32_t crc) {
    if (l.count == 0 || l.name != name) return false;
    return l.count == 1 || !by_crc || l.crc == crc;
}

bool is_duplicate(const dup_state& s, const std::string& name, bool by_crc, uint32_t crc) {
    if (line_matches(s.tail, name, by_crc, crc)) return true;
    auto it = s.names.find(name);
    if (it == s.names.end()) return false;
    const name_info& n = it->second;
    return n.name_only || !by_crc || n.crcs.count(crc) != 0;
}

// Reads the lines of the file from s.parsed to its end; false on a read
// error (the lines read before it are kept).
bool read_parts(File& f, dup_state& s) {
    dup_line open_part;           // a part that ended without a line end
    off_t open_start = 0;
    bool have_open = false;
    s.tail = dup_line{};
    off_t pos = s.parsed;
    if (!f.seek(pos)) return false;
    std::string part;
    for (;;) {
        rd r = f.read_whole_line(part);
        if (r == rd::eof) break;
        if (r == rd::error) {
            if (have_open) s.add(open_part);
            return false;
        }
        if (have_open) {         // something followed it: it was a whole line
            s.add(open_part);
            have_open = false;
        }
        if (!part.empty() && part.back() == '\n') {
            s.add(read_dup_line(part));
            // (a line longer than WHOLE_LINE_MAX lost its rest: where it
            // ended is asked)
            if (part.size() <= WHOLE_LINE_MAX) pos += static_cast<off_t>(part.size());
            else if ((pos = f.tell()) < 0) return false;
        } else {
            // Cut short by the end of the file (or by a NUL byte, which
            // hides the line's true length): kept apart until more follows.
            open_part = read_dup_line(part);
            open_start = pos;
            have_open = true;
            pos = f.tell();
            if (pos < 0) return false;
        }
    }
    if (have_open) {
        s.tail = open_part;
        s.parsed = open_start;
    } else {
        s.parsed = pos;
    }
    return true;
}

}  // namespace

void dup_memory::file_state::add(const line& l) {
    if (l.count == 0) return;
    name_info& n = names[l.name];
    if (l.count == 1) n.name_only = true;
    else n.crcs.insert(l.crc);
}

int parse_dup_line(const std::string& line, std::string& name, uint32_t& crc) {
    size_t i = 0, n = line.size();
    while (i < n && is_space(line[i])) ++i;
    if (i == n) return 0;
    size_t start = i;
    while (i < n && !is_space(line[i]) && i - start < dup_name_len()) ++i;
    name = line.substr(start, i - start);
    // The CRC, read as an unsigned 32-bit hexadecimal number: a sign and a
    // 0x prefix are allowed, a value beyond 32 bits stands for FFFFFFFF.
    while (i < n && is_space(line[i])) ++i;
    bool negative = false;
    if (i < n && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    if (i + 2 < n && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') &&
        hex_digit(line[i + 2]) >= 0)
        i += 2;
    if (i >= n || hex_digit(line[i]) < 0) return 1;
    uint64_t v = 0;
    bool over = false;
    for (; i < n && hex_digit(line[i]) >= 0; ++i) {
        v = v * 16 + static_cast<uint64_t>(hex_digit(line[i]));
        if (v > 0xFFFFFFFFu) {
            over = true;
            v = 0xFFFFFFFFu;
        }
    }
    if (over) crc = 0xFFFFFFFFu;
    else crc = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
    return 2;
}

namespace {

// The same DUP file: the same path (any case, as a lookup finds it), or the
// same file on disk.
bool same_dup_file(const std::string& a, const std::string& b) { return iequals(a, b) || same_file(a, b); }

}  // namespace

std::string dup_file_path(const area_rec& area) {
    std::string path = join_path(cfg.stopdup_dir, (area.stopdup.empty() ? area.name : area.stopdup) + ".DUP");
    std::string on_disk = find_path_ci(path);
    return on_disk.empty() ? path : on_disk;
}

int check_stopdup(dup_memory& dups, const tic_rec& tic, const std::string& area_name,
                  const std::vector<dup_line_due>& pending, dup_line_due& due) {
    int index = 0;
    if (find_area(area_name, index) != 0)
        fatal(fmt("!Unexpected failure to find area \"%s\" in ck_stopdup", area_name.c_str()), 6);
    const area_rec& area = area_table[static_cast<size_t>(index)];
    bool by_crc = (area.options & AREA_DUPBYCRC) != 0;

    std::string path = dup_file_path(area);
    due = dup_line_due{area_name, path,
                       cfg.crc2dup ? fmt("%s %lX", tic.file.c_str(), static_cast<unsigned long>(tic.crc)) : tic.file};

    // A line due for another area of the same file in this DUP file makes it
    // a duplicate here, as that line, written first, would.
    for (const auto& p : pending) {
        if (!same_dup_file(p.path, path)) continue;
        log_msg(fmt("!%s has been seen before in area %s", tic.file.c_str(), area_name.c_str()));
        return 1;
    }

    // Opened for writing, as the line will be: a file that cannot take it
    // refuses the file now. A missing file is made when its line is written,
    // in a directory that is there.
    File f;
    if (!f.open(path, "r+")) {
        unsigned attr = 0;
        if (errno == ENOENT && file_attr(dir_part(path).empty() ? "." : dir_part(path), attr) == 0 &&
            (attr & ATTR_DIR))
            return 0;
        log_msg(fmt("!Can't open %s", path.c_str()));
        return 1;
    }

    // The memory of this file: shared by every name that leads to it. When
    // the file cannot be queried it is read whole, for this check only.
    dup_state single;
    dup_state* s = &single;
    file_key key{};
    struct stat st {};
    bool known = os.fstat(f.fd(), &st) == 0;
    bool must_read = true;
    if (known) {
        key = {st.st_dev, st.st_ino};
        s = &dups.files[key];
        must_read = s->size != st.st_size || s->mtime.tv_sec != st.st_mtim.tv_sec ||
                    s->mtime.tv_nsec != st.st_mtim.tv_nsec;
        // Grown: only the new parts are read. Shrunk or rewritten: all again.
        if (must_read && st.st_size <= s->size) *s = dup_state{};
    }

    std::string name = to_upper(tic.file);
    if (must_read) {
        if (!read_parts(f, *s)) {
            // A full reading stops at the first duplicate; only when none
            // lies before the failure does the failure count.
            bool dup = is_duplicate(*s, name, by_crc, tic.crc);
            if (known) dups.files.erase(key);
            if (dup) {
                log_msg(fmt("!%s has been seen before in area %s", tic.file.c_str(),
                            area_name.c_str()));
            } else {
                log_msg(fmt("!Error reading %s.DUP", area_name.c_str()));
            }
            return 1;
        }
        if (known) {
            s->size = st.st_size;
            s->mtime = st.st_mtim;
        }
    }

    if (is_duplicate(*s, name, by_crc, tic.crc)) {
        log_msg(fmt("!%s has been seen before in area %s", tic.file.c_str(), area_name.c_str()));
        return 1;
    }
    return 0;
}

int record_stopdup(const dup_line_due& due, bool unless_there) {
    std::string path = due.path;
    std::string on_disk = find_path_ci(path);
    if (!on_disk.empty()) path = on_disk;
    File f;
    if (!f.open(path, unless_there ? "a+" : "a")) {
        int e = errno;
        log_msg(fmt("!Can't open %s", path.c_str()));
        return no_room(e) ? 2 : 1;
    }
    if (unless_there) {
        // A replay: the line may have gone in before the run that wrote it
        // was stopped.
        std::string line;
        for (rd r; (r = f.read_whole_line(line)) == rd::ok;) {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == due.line) return f.close() == 0 ? 0 : 2;
        }
    }
    f.put_line(due.line);
    bool written = f.flush();
    if (!written) cut_torn_append(path, due.line + "\r\n");
    if (f.close() != 0 || !written) {
        log_msg("!Unable to close DUP file after write ... Out of diskspace?");
        return 2;
    }
    return 0;
}

int ck_stopdup(dup_memory& dups, const tic_rec& tic, const std::string& area_name) {
    dup_line_due due;
    if (check_stopdup(dups, tic, area_name, {}, due) != 0) return 1;
    if (cfg.opt_check) return 0;
    if (record_stopdup(due, false) == 2) quit(2);
    return 0;
}
