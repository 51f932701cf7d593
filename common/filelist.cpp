#include "filelist.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "dates.h"
#include "fileio.h"
#include "forward_record.h"
#include "log.h"
#include "longnames.h"
#include "names.h"
#include "records.h"
#include "run_state.h"

namespace {

// A number field never needs more room than the entry has; a wider field
// is narrowed to this, which still fills the rest of the entry.
constexpr int NUMBER_WIDTH_MAX = 1024;

const char* const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

// An entry has room for LIST_LINE_LEN characters, and with LONGNAMES for a
// long name and tag more.
size_t entry_capacity() { return LIST_LINE_LEN + long_name_room(); }

// Appends text to the entry as far as it has room.
void put(std::string& out, std::string_view s) {
    if (out.size() >= entry_capacity()) return;
    out.append(s.substr(0, entry_capacity() - out.size()));
}

void put_blanks(std::string& out, long long n) {
    if (n <= 0 || out.size() >= entry_capacity()) return;
    size_t room = entry_capacity() - out.size();
    out.append(static_cast<unsigned long long>(n) < room ? static_cast<size_t>(n) : room, ' ');
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number as "%d" does: white space skipped, an optional sign,
// at least one digit. The value is kept within the range of int.
bool scan_int(const std::string& s, size_t& j, int& v) {
    size_t k = j;
    while (k < s.size() && is_space(s[k])) ++k;
    bool negative = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) negative = s[k++] == '-';
    if (k >= s.size() || !is_digit(s[k])) return false;
    long long n = 0;
    for (; k < s.size() && is_digit(s[k]); ++k) {
        n = n * 10 + (s[k] - '0');
        if (n > INT_MAX) n = INT_MAX;
    }
    v = static_cast<int>(negative ? -n : n);
    j = k;
    return true;
}

// The numbers of a field, read as "%d:%d.%d" reads them from
// the character after the "%"; absent numbers stay 0.
void scan_field(const std::string& f, size_t j, int& code, int& width, int& mode) {
    if (!scan_int(f, j, code)) return;
    if (j >= f.size() || f[j] != ':') return;
    ++j;
    if (!scan_int(f, j, width)) return;
    if (j >= f.size() || f[j] != '.') return;
    ++j;
    scan_int(f, j, mode);
}

// Where a field ends: after the code's digits; after a colon, an
// optional "-" and the width's digits; after a point and the mode's digits.
size_t skip_field(const std::string& f, size_t i) {
    while (i < f.size() && is_digit(f[i])) ++i;
    if (i >= f.size() || f[i] != ':') return i;
    ++i;
    if (i < f.size() && f[i] == '-') ++i;
    while (i < f.size() && is_digit(f[i])) ++i;
    if (i >= f.size() || f[i] != '.') return i;
    ++i;
    while (i < f.size() && is_digit(f[i])) ++i;
    return i;
}

// Width 0: the number alone; otherwise that field width, right-aligned for
// a positive and left-aligned for a negative width. A longer number is whole.
int number_width(int width) {
    if (width > NUMBER_WIDTH_MAX) return NUMBER_WIDTH_MAX;
    if (width < -NUMBER_WIDTH_MAX) return -NUMBER_WIDTH_MAX;
    return width;
}

void put_decimal(std::string& out, long long v, int width) {
    char buf[NUMBER_WIDTH_MAX + 32];
    std::snprintf(buf, sizeof buf, "%*lld", number_width(width), v);
    put(out, buf);
}

void put_hex(std::string& out, unsigned long v, int width) {
    char buf[NUMBER_WIDTH_MAX + 32];
    std::snprintf(buf, sizeof buf, "%*lX", number_width(width), v);
    put(out, buf);
}

std::string date_field(const struct tm& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100,
                  t.tm_year % 100);
    return buf;
}

// The RAD record of the announced file, six lines in HOLD.
void write_rad(run_state& run, const tic_rec& tic, long long size, int32_t stamp) {
    std::string path;
    if (make_name(run.names, run.hold, path, NT_RAD) != 0) {
        log_msg("!Cannot create the RAD file");
        return;
    }
    File f;
    if (!f.open(path, "w")) {
        log_msg("!Unable to open RAD file");
        return;
    }
    f.put_line(tic.file);
    f.put_line(tic.area);
    f.put_line(std::to_string(size));
    f.put_line(fmt("%lX", static_cast<unsigned long>(tic.crc)));
    f.put_line(std::to_string(stamp));
    f.put_line(tic.desc);
    if (f.close() != 0) fatal("!Can't close RAD file - Out of Diskspace?", 6);
}

}  // namespace

void put_list_field(const list_wrap& wrap, std::string& out, const std::string& text, int width, int mode,
                    bool whole) {
    if (width == 0) {
        put(out, text);
        return;
    }
    std::string_view rest = text;
    long long w = width < 0 ? -static_cast<long long>(width) : width;
    bool left = width < 0;
    for (;;) {
        if (static_cast<long long>(rest.size()) <= w) {
            if (left) {
                put(out, rest);
                put_blanks(out, w - static_cast<long long>(rest.size()));
            } else {
                put_blanks(out, w - static_cast<long long>(rest.size()));
                put(out, rest);
            }
            return;
        }
        size_t part = static_cast<size_t>(w);
        if (mode == 1) {
            put(out, rest.substr(0, part));
            put(out, "\n!>");
            rest.remove_prefix(part);
        } else if (mode == 2 && !left) {
            left = true;   // a positive width wraps as the negative one
        } else if (mode == 2) {
            put(out, rest.substr(0, part));
            put(out, "\n");
            char c = static_cast<char>(wrap.wrap_char & 0xFF);
            if (c != 0) put(out, std::string_view(&c, 1));
            put_blanks(out, wrap.indent);
            rest.remove_prefix(part);
        } else {
            put(out, whole ? rest : rest.substr(0, part));   // a name overflows its width
            return;
        }
    }
}

bool make_list_line(run_state& run, const ctl_state& ctl, std::string& out) {
    const tic_rec& tic = ctl.tic;
    const std::string& file_dir = ctl.file_dir;
    out.clear();
    std::string path = find_path_ci(join_path(file_dir, tic.file));
    long long size = 0;
    time_t mtime = 0;
    if (path.empty() || !file_status(path, size, mtime)) {
        log_msg("!File not found after tossing");
        return false;
    }
    int32_t stamp = static_cast<int32_t>(mtime);
    // The list names the file as it lies on disk (the announcer sends a file
    // from where it lies, in its own spelling).
    const std::string disk_name = name_part(path);
    if (ctl.announcer && cfg.raid) write_rad(run, tic, size, stamp);

    const std::string f = !ctl.listfmt.empty() ? ctl.listfmt
                          : !cfg.listfmt.empty() ? cfg.listfmt
                                                 : std::string(DEFAULT_LISTFMT);
    // The whole format is walked even when the entry is full, so that a
    // code 100 late in it still takes effect.
    list_wrap& wrap = run.wrap;
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            put(out, std::string_view(&f[i], 1));
            ++i;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            put(out, "%");
            i += 2;
            continue;
        }
        ++i;
        int code = 0, width = 0, mode = 0;
        scan_field(f, i, code, width, mode);
        i = skip_field(f, i);
        switch (code) {
        case 1: put_list_field(wrap, out, tic.desc, width, mode); break;
        case 2: put_list_field(wrap, out, file_dir, width, mode); break;
        // With LONGNAMES a name or tag is never cut to its field: a
        // listed name names the file, and a cut one would not.
        case 3: put_list_field(wrap, out, disk_name, width, mode, long_names()); break;
        case 4: put_decimal(out, size, width); break;
        case 5:
        case 6: {
            struct tm t = local_time(mode == 3 ? now() : stamp);
            std::string text = code == 5 ? date_field(t) : weekdays[t.tm_wday % 7];
            put_list_field(wrap, out, text, width, mode);
            break;
        }
        case 7: put_hex(out, tic.crc, width); break;
        case 8: put_list_field(wrap, out, tic.area, width, mode, long_names()); break;
        case 100:
            wrap.indent = width < 0 ? 0 : width;
            wrap.wrap_char = mode;
            break;
        default: break;
        }
    }
    return true;
}

std::string list_path(const std::string& listname, const std::string& file_dir) {
    std::string name = !listname.empty()      ? listname
                       : !cfg.listname.empty() ? cfg.listname
                                               : std::string(DEFAULT_LISTNAME);
    // A bare name is the list of the directory that holds the file.
    std::string path = dir_part(name).empty() ? join_path(file_dir, name) : name;
    std::string on_disk = find_path_ci(path);
    return on_disk.empty() ? path : on_disk;
}

int list_format_wrap_char(const std::string& format) {
    int wrap_char = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        int code = 0, width = 0, mode = 0;
        scan_field(format, i + 1, code, width, mode);
        if (code == 100) wrap_char = mode;
    }
    return wrap_char;
}

namespace {

// Whether a list line opens the entry of one of `names`: its first word is
// the name, or a path that ends in it.
bool opens_entry(const std::string& line, const std::vector<std::string>& names) {
    size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (end == 0) return false;
    std::string_view word(line.data(), end);
    size_t slash = word.rfind('/');
    std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    for (const auto& n : names)
        if (iequals(name, n)) return true;
    return false;
}

bool continues_entry(const std::string& line, int wrap_char) {
    if (line.empty()) return false;
    char c = line[0];
    if (c == ' ' || c == '\t') return true;
    if (line.compare(0, 2, "!>") == 0) return true;
    return wrap_char != 0 && static_cast<unsigned char>(c) == static_cast<unsigned>(wrap_char & 0xFF);
}

}  // namespace

area_list list_of_area(const area_rec& a) {
    area_list l;
    l.path = list_path(a.listname, a.dir);
    l.wrap_char = list_format_wrap_char(!a.listfmt.empty() ? a.listfmt : cfg.listfmt);
    return l;
}

bool read_list_entries(const std::string& path, int wrap_char, std::vector<std::string>& first_words) {
    first_words.clear();
    File in;
    if (!in.open(path, "r")) {
        if (errno == ENOENT) return true;   // no list, no entry
        log_msg(fmt("!Can't open %s (%s)", path.c_str(), std::strerror(errno)));
        return false;
    }
    bool in_entry = false;
    std::string line;
    for (;;) {
        rd st = in.read_whole_line(line);
        if (st == rd::eof) return true;
        if (st == rd::error) {
            log_msg(fmt("!Error reading %s (%s)", path.c_str(), std::strerror(errno)));
            return false;
        }
        if (in_entry && continues_entry(line, wrap_char)) continue;
        size_t end = 0;
        while (end < line.size() && !is_space(line[end])) ++end;
        in_entry = end > 0;
        if (in_entry) first_words.push_back(line.substr(0, end));
    }
}

int remove_list_entries(const std::string& path, const std::vector<std::string>& names, int wrap_char) {
    File in;
    if (!in.open(path, "r")) {
        if (errno == ENOENT) return 0;   // no list, no entry
        log_msg(fmt("!Can't open %s (%s)", path.c_str(), std::strerror(errno)));
        return -1;
    }
    // The new list is written beside the old one, under a name of its own;
    // one that a run killed meanwhile left is made anew.
    const std::string temp = path + ".$$$";
    File out;
    if (!out.open(temp, "wx", links::refuse) && (errno != EEXIST || remove_file(temp) != 0 || !out.open(temp, "wx", links::refuse))) {
        log_msg(fmt("!Can't create %s (%s)", temp.c_str(), std::strerror(errno)));
        return -1;
    }
    auto give_up = [&](const std::string& msg) {
        log_msg(msg);
        out.close();
        remove_file(temp);
        return -1;
    };
    int removed = 0;
    bool in_entry = false;
    std::string line;
    for (;;) {
        rd st = in.read_whole_line(line);
        if (st == rd::eof) break;
        if (st == rd::error) return give_up(fmt("!Error reading %s (%s)", path.c_str(), std::strerror(errno)));
        if (in_entry && continues_entry(line, wrap_char)) continue;
        in_entry = opens_entry(line, names);
        if (in_entry) {
            ++removed;
            continue;
        }
        out.write(line);
    }
    if (removed == 0) {
        out.close();
        remove_file(temp);
        return 0;
    }
    // The new list gets the old one's mode (and owner, where this user may
    // give it), then takes its place in one rename.
    struct stat st;
    if (os.fstat(in.fd(), &st) == 0) {
        os.fchmod(out.fd(), st.st_mode & 07777);
        os.fchown(out.fd(), st.st_uid, st.st_gid);
    }
    in.close();
    if (out.close() != 0) {
        int e = errno;
        remove_file(temp);
        log_msg(fmt("!Can't write %s (%s)", temp.c_str(), std::strerror(e)));
        return -1;
    }
    if (replace_file(temp, path) != 0) {
        int e = errno;
        remove_file(temp);
        log_msg(fmt("!Can't rename %s to %s (%s)", temp.c_str(), path.c_str(), std::strerror(e)));
        return -1;
    }
    return removed;
}

int do_filesbbs(run_state& run, const ctl_state& ctl, const std::string& listname, list_entry_note* note) {
    std::string path;
    try {
        path = list_path(listname, ctl.file_dir);
    } catch (const std::bad_alloc&) {
        fatal("!Out of memory in do_filesbbs", 3);
    }
    File f;
    if (!f.open(path, "a")) {
        int e = errno;
        log_msg(fmt("!Can't open %s", path.c_str()));
        return no_room(e) ? 2 : 1;
    }
    std::string entry;
    // The entry's lines as they go into the list: the line breaks of a
    // wrapped entry end lines of the list as well.
    std::vector<std::string_view> lines;
    std::string text;
    if (make_list_line(run, ctl, entry)) {
        size_t start = 0;
        for (;;) {
            size_t nl = entry.find('\n', start);
            lines.push_back(std::string_view(entry).substr(start, nl == std::string::npos ? nl : nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        for (auto l : lines) {
            text += l;
            text += "\r\n";
        }
        if (note) {
            struct stat st;
            long long size = os.fstat(f.fd(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
            int r = note->before(path, size, text);
            if (r != 0) {
                f.close();
                return r == 1 ? 0 : 2;
            }
        }
        for (auto l : lines) f.put_line(l);
    }
    // All of the entry in one write: a kill leaves it whole or not at all.
    bool written = f.flush();
    if (!written) cut_torn_append(path, text);
    if (f.close() != 0 || !written) {
        log_msg(fmt("!Unable to close %s ... Out of diskspace?", path.c_str()));
        return 2;
    }
    return 0;
}
