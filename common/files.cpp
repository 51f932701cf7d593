#include "files.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "filecrc.h"
#include "log.h"
#include "records.h"

namespace {
// One stream buffer for the whole run: copies and CRC computation take it
// in turn, so no copy pays for allocating and clearing a buffer of its own.
char* stream_buffer() {
    static std::unique_ptr<char[]> buf(new char[STREAM_BUFFER]);
    return buf.get();
}
}  // namespace

int copy_stream(File& src, File& dst) {
    file_time ft;
    bool have_time = get_file_time(src, ft) == 0;
    if (!have_time) log_msg("!File timestamp will be invalid");
    char* buf = stream_buffer();
    for (;;) {
        // A read may return less than asked for, so exactly n bytes are written and only 0 ends
        // the loop.
        long n = src.read(buf, STREAM_BUFFER);
        if (n < 0) return 1;
        if (n == 0) break;
        if (!dst.write(buf, static_cast<size_t>(n))) return 1;
    }
    if (!dst.flush()) {
        log_msg("!Can't flush disk buffer - Disk Full?");
        return 1;
    }
    // Set after the flush, since buffered data written later would renew the modification time. A
    // failure is logged, but the copy still counts as good.
    if (have_time && set_file_time(dst, ft) != 0) log_msg("!Can't adjust file timestamp");
    return 0;
}

int copy_file(const std::string& src_path, const std::string& dst_path, bool* created) {
    File src, dst;
    if (created) *created = false;
    if (!src.open(src_path, "rb")) {
        log_msg(fmt("!Can't open %s to copy", src_path.c_str()));
        return 1;
    }
    // A destination that is not there yet is made here; an existing one is
    // emptied and overwritten.
    bool made = dst.open(dst_path, "wbx");
    // Only an existing destination leads to the second open; another failure, such as a missing
    // directory, ends the copy here.
    if (!made && (errno != EEXIST || !dst.open(dst_path, "wb"))) {
        log_msg(fmt("!Can't open %s for write", dst_path.c_str()));
        src.close();
        return 1;
    }
    // Set before the bytes move, so the caller knows a partial destination is its own even when
    // the copy fails.
    if (created) *created = made;
    if (copy_stream(src, dst) != 0) {
        log_msg(fmt("!Error copying %s to %s", src_path.c_str(), dst_path.c_str()));
        src.close();
        dst.close();
        return 1;
    }
    src.close();
    if (dst.close() != 0) {
        log_msg("!File truncated in COPY - Disk Full?");
        return 1;
    }
    return 0;
}

int file_crc32(const std::string& path, uint32_t& crc, links l) {
    File f;
    if (!f.open(path, "rb", l)) {
        log_msg(fmt("!Can't open %s to get CRC32", path.c_str()));
        return 1;
    }
    // A large file is mapped; a small one is read through the stream buffer.
    if (!file_crc_of(f, stream_buffer(), STREAM_BUFFER, crc)) return 1;
    f.close();
    return 0;
}

std::string why_path(const std::string& bad_path) {
    return bad_path.substr(0, bad_path.size() >= 3 ? bad_path.size() - 3 : 0) + "why";
}

namespace {

// The one-line companion of a control file set aside in IN. A file (or a
// link) under the companion's name is replaced, never written through.
void keep_reason(const std::string& bad_path, std::string reason) {
    std::string why = why_path(bad_path);
    if (reason.empty()) reason = "(no reason was logged)";
    remove_file(why);
    File f;
    bool ok = f.open(why, "wx", links::refuse) && f.put_line(reason);
    if (f.is_open() && f.close() != 0) ok = false;
    if (!ok) {
        int e = errno;
        remove_file(why);
        log_msg(fmt("!Can't write %s (%s)", why.c_str(), std::strerror(e)));
    }
}

}  // namespace

void rename_to_bad(const std::string& path) {
    if (path.size() < 3) return;
    std::string to = path.substr(0, path.size() - 3) + "BAD";
    // The refusal's line is taken whatever is set aside, so that it never
    // passes for the reason of a later one.
    std::string reason = take_last_error_line();
    // A file of the new name (in any case) is never replaced.
    if (rename_file(path, to) != 0) {
        log_msg(fmt("!Unable to rename %s to %s", path.c_str(), to.c_str()));
        return;
    }
    if (!cfg.in_dir.empty() && same_file(dir_part(to), cfg.in_dir)) keep_reason(to, reason);
}

void report_bad(const std::string& path) {
    log_msg(fmt("!Renameing %s to BAD", path.c_str()));
    rename_to_bad(path);
}

std::string& add_backslash(std::string& dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

int testdir(const std::string& path) {
    // Handled first because dropping the slash below would leave an empty path, which counts as no
    // directory.
    if (path == "/") return 0;
    std::string p = path;
    if (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty()) return 1;
    unsigned attr = 0;
    if (file_attr(p, attr) != 0) return 1;
    return (attr & ATTR_DIR) ? 0 : 1;
}

std::string& trim_right(std::string& s) {
    size_t n = s.size();
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r')) --n;
    s.resize(n);
    return s;
}

std::string& strip_colon(std::string& s) {
    if (!s.empty() && s.back() == ':') s.pop_back();
    return s;
}

// Leaves pos on the delimiter after the word, and the next call skips it. With "  a bc" and pos 0,
// the calls give "a" (pos 3), "bc" (pos 6), then an empty string, which therefore means the end of
// the line.
std::string next_word(const std::string& s, size_t& pos, const char* delims) {
    size_t b = s.find_first_not_of(delims, pos);
    if (b == std::string::npos) {
        pos = s.size();
        return {};
    }
    size_t e = s.find_first_of(delims, b);
    if (e == std::string::npos) e = s.size();
    pos = e;
    return s.substr(b, e - b);
}

// Length is not limited, so a caller that converts the digits must bound it first.
int not_number(const std::string& s) {
    if (s.empty()) return 1;
    for (char c : s)
        if (c < '0' || c > '9') return 1;
    return 0;
}

bool plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c < 32 || c == 127) return false;
    return true;
}

bool bad_replace_name(const std::string& name) {
    for (unsigned char c : name)
        if (c == '\\' || c == ':' || c == '?' || c == '*' || c == '/' || c < 32 || c == 127) return true;
    return false;
}

std::string dup_string(const std::string& s) { return s; }
