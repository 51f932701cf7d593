/*
 * Edits the configuration as text in memory and puts the result in place of the file. load() takes
 * in the bytes of the open file, the add, remove and append methods queue edits as byte offsets
 * into that text, and commit() writes a backup and a temporary, then renames the temporary over
 * the original. The offsets come from the tables filled when the configuration was read and from
 * node_lines(), which reads the same open file again, so text, tables and file must belong to one
 * reading. Queued edits leave text_ alone until commit(), and an edit method that returns false
 * has queued nothing.
 */
#include "cfg_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "addr.h"
#include "config.h"
#include "files.h"
#include "log.h"

namespace {

// Node lines carry passwords, so users outside the owner and group get no access to the copy.
constexpr mode_t BACKUP_MODE = 0640;
constexpr const char* NEW_TEXT_SUFFIX = ".$$$";

// Writes a whole file, created exclusively (anything under its name before
// is removed first), put on the disk before it is closed. `setup` gives it
// its mode and owner before the text goes in. False (errno set) on failure,
// with nothing of it left behind.
template <class F>
bool write_synced(const std::string& path, const std::string& text, F setup) {
    remove_file(path);
    File f;
    // readable by the owner only until it has the old file's mode
    if (!f.open(path, "wbx", links::refuse, if_missing::create, readers::owner)) return false;
    bool ok = setup(f.fd()) && f.write(text) && f.sync();
    // Saved at once, because the close and the removal below may overwrite errno, which the
    // callers print.
    int e = ok ? 0 : errno;
    // A write error may show only at the close; it counts unless an earlier step has already
    // failed.
    if (f.close() != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        remove_file(path);
        errno = e ? e : EIO;
    }
    return ok;
}

// Puts a directory's entries on the disk, so that a rename in it lasts.
void sync_dir(const std::string& dir) {
    int fd = os.open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    // Not reported: the rename has already happened, and only its lasting through a crash is in
    // question.
    if (fd < 0) return;
    os.fsync(fd);
    os.close(fd);
}

std::string pause_text(const fido_addr& a) { return "FILEFIXPAUSE " + addr_text(a.zone, a.net, a.node); }

}  // namespace

std::string cfg_backup_path(const std::string& cfg_path) { return cfg_path + ".bak"; }

bool cfg_rewrite::load() {
    text_.clear();
    // Offsets queued against the earlier text would mean nothing in the new one.
    edits_.clear();
    if (!cfg_file.rewind()) {
        log_msg(fmt("!Can't read %s", cfg_file.path().c_str()));
        return false;
    }
    char buf[64 * 1024];
    for (;;) {
        long n = cfg_file.read(buf, sizeof buf);
        if (n < 0) {
            log_msg(fmt("!Can't read %s", cfg_file.path().c_str()));
            return false;
        }
        if (n == 0) break;
        text_.append(buf, static_cast<size_t>(n));
    }
    size_t lf = text_.find('\n');
    // The first line decides for the whole file: "A\r\nB\n" gives "\r\n", and a text without any
    // line feed gives "\n".
    eol_ = lf != std::string::npos && lf > 0 && text_[lf - 1] == '\r' ? "\r\n" : "\n";
    return true;
}

// Walks the list from the area's inpos until a line that is no node line, or the end of the file;
// `end` is where that line starts, which is where a new one would go. With inpos 100 and two lines
// of 20 bytes, the lines are 100-120 and 120-140, and `end` is 140.
bool cfg_rewrite::node_lines(int area, std::vector<node_line>& lines, long& end) {
    lines.clear();
    const area_rec& a = area_table[static_cast<size_t>(area)];
    if (!seek_cfg(a.inpos)) {
        log_msg(fmt("!Unable to find list of systems for %s", a.name.c_str()));
        return false;
    }
    std::string line;
    for (;;) {
        off_t start = cfg_file.tell();
        rd r = start < 0 ? rd::error : cfg_file.read_line(line, CTL_LINE_LEN);
        if (r == rd::error) {
            log_msg(fmt("!Can't read %s", cfg_file.path().c_str()));
            return false;
        }
        fido_addr addr;
        if (r == rd::eof || !node_line_address(trim_right(line), addr)) {
            end = static_cast<long>(start);
            return true;
        }
        off_t after = cfg_file.tell();
        if (after < 0) {
            log_msg(fmt("!Can't read %s", cfg_file.path().c_str()));
            return false;
        }
        lines.push_back(node_line{static_cast<long>(start), static_cast<long>(after), addr});
    }
}

// False also when the list can't be read, which node_lines() has then logged.
bool cfg_rewrite::linked(int area, const fido_addr& a) {
    std::vector<node_line> lines;
    long end = 0;
    if (!node_lines(area, lines, end)) return false;
    for (const auto& l : lines)
        if (same_addr(l.addr, a)) return true;
    return false;
}

// In "A\nBC\nD" the range 2 to 5 is a whole line; 3 to 5 is not, since a 'B' comes before it.
bool cfg_rewrite::whole_line(long start, long end) const {
    long size = static_cast<long>(text_.size());
    if (start < 0 || end <= start || end > size) return false;
    bool starts = start == 0 || text_[static_cast<size_t>(start - 1)] == '\n';
    bool ends = end == size || text_[static_cast<size_t>(end - 1)] == '\n';
    return starts && ends;
}

// Inserted at offset 4 of "A\r\nB", the line "C" becomes "\r\nC\r\n", so it doesn't run on from
// "B". Anywhere else `pos` must already be the start of a line.
std::string cfg_rewrite::new_line(long pos, const std::string& line) const {
    std::string s;
    if (pos == static_cast<long>(text_.size()) && !text_.empty() && text_.back() != '\n')
        s = text_.back() == '\r' && eol_ == "\r\n" ? "\n" : eol_;   // the last line gets its line end
    return s + line + eol_;
}

bool cfg_rewrite::list_end_for_new_line(int area, long& end) {
    std::vector<node_line> lines;
    if (!node_lines(area, lines, end)) return false;
    if (lines.size() >= static_cast<size_t>(MAX_NODES)) return false;
    // The new line must begin a line of its own, where the reader looks.
    return end == static_cast<long>(text_.size()) || (end > 0 && text_[static_cast<size_t>(end - 1)] == '\n');
}

bool cfg_rewrite::takes_node_line(int area) {
    long end = 0;
    return list_end_for_new_line(area, end);
}

bool cfg_rewrite::add_node_line(int area, const fido_addr& a, const std::string& pw, const std::string& options) {
    long end = 0;
    if (!list_end_for_new_line(area, end)) return false;
    std::string line = addr_text(a.zone, a.net, a.node) + " " + pw;
    if (!options.empty()) line += " " + options;
    edits_.push_back(edit{end, 0, new_line(end, line)});
    return true;
}

bool cfg_rewrite::remove_node_lines(int area, const fido_addr& a) {
    std::vector<node_line> lines;
    long end = 0;
    if (!node_lines(area, lines, end)) return false;
    // Gathered apart, so that a refusal halfway through leaves edits_ as it was.
    std::vector<edit> removals;
    for (const auto& l : lines) {
        if (!same_addr(l.addr, a)) continue;
        if (!whole_line(l.start, l.end)) return false;
        removals.push_back(edit{l.start, l.end - l.start, {}});
    }
    edits_.insert(edits_.end(), removals.begin(), removals.end());
    return true;
}

bool cfg_rewrite::add_pause_line(const filefix_link& l) {
    long pos = l.decl_end;
    if (pos <= 0 || pos > static_cast<long>(text_.size())) return false;
    // Inside the text the position must follow a line feed; at its very end new_line() supplies a
    // missing one.
    if (pos != static_cast<long>(text_.size()) && text_[static_cast<size_t>(pos - 1)] != '\n') return false;
    edits_.push_back(edit{pos, 0, new_line(pos, pause_text(l.addr))});
    return true;
}

bool cfg_rewrite::remove_pause_lines(const filefix_link& l) {
    std::vector<edit> removals;
    for (long end : l.pause_ends) {
        if (end <= 0 || end > static_cast<long>(text_.size())) return false;
        // the line the reader took as the statement, whole and in one piece
        size_t before = end >= 2 ? text_.rfind('\n', static_cast<size_t>(end - 2)) : std::string::npos;
        // The search began at end - 2 to pass over the line's own line feed. In "A\nPAUSE\n" with
        // `end` 8 it finds offset 1, so the line starts at 2.
        long start = before == std::string::npos ? 0 : static_cast<long>(before + 1);
        if (!whole_line(start, end) || end - start > static_cast<long>(CFG_LINE_LEN)) return false;
        removals.push_back(edit{start, end - start, {}});
    }
    edits_.insert(edits_.end(), removals.begin(), removals.end());
    return true;
}

void cfg_rewrite::append_lines(const std::vector<std::string>& lines) {
    long end = static_cast<long>(text_.size());
    std::string block;
    // Only the first line may have to finish the file's last one; the others follow a line end
    // already in the block.
    for (const auto& l : lines) block += block.empty() ? new_line(end, l) : l + eol_;
    if (!block.empty()) edits_.push_back(edit{end, 0, block});
}

// Copies the old text up to each edit, adds the edit's text and skips `len` bytes; `at` is how far
// the old text is used up. With "abcdef", "X" put in at 2 and two bytes taken out at 3, the result
// is "abXcf".
std::string cfg_rewrite::new_text() const {
    std::vector<edit> sorted = edits_;
    // at one position a line put in comes before a line taken out
    std::stable_sort(sorted.begin(), sorted.end(), [](const edit& x, const edit& y) {
        return x.pos != y.pos ? x.pos < y.pos : (x.len == 0) > (y.len == 0);
    });
    std::string out;
    out.reserve(text_.size() + 256);
    size_t at = 0;
    for (const auto& e : sorted) {
        size_t pos = std::max(static_cast<size_t>(e.pos), at);
        out.append(text_, at, pos - at);
        out += e.text;
        at = std::max(at, pos + static_cast<size_t>(e.len));
    }
    out.append(text_, std::min(at, text_.size()), std::string::npos);
    return out;
}

// Returns 0 when the file is replaced or there was nothing to do, and 1 after logging why not. The
// configuration stays untouched until the rename, and after a failure the edits are still queued.
int cfg_rewrite::commit(cfg_backup& backup) {
    if (edits_.empty()) return 0;
    const std::string path = cfg_file.path();
    struct stat link_st, st;
    // A rename would replace the link itself and leave the file it points to unchanged.
    if (os.lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        log_msg(fmt("!Can't rewrite %s: it is a symbolic link", path.c_str()));
        return 1;
    }
    // Anything written to the file since it was read would be lost under a text made from the old
    // one. The fstat also supplies the owner and mode for the new file.
    if (!cfg_file_unchanged() || os.fstat(cfg_file.fd(), &st) != 0) {
        log_msg(fmt("!Can't rewrite %s: it has changed since the run read it", path.c_str()));
        return 1;
    }
    // Made once for each `backup` object, so later commits that share it keep the text from before
    // the first.
    if (!backup.kept) {
        std::string bak = cfg_backup_path(path);
        auto mode = [](int fd) { return os.fchmod(fd, BACKUP_MODE) == 0; };
        if (!write_synced(bak, text_, mode)) {
            log_msg(fmt("!Can't write %s (%s)", bak.c_str(), std::strerror(errno)));
            return 1;
        }
        backup.kept = true;
    }
    // In the same directory, so that the rename stays within one file system.
    std::string tmp = path + NEW_TEXT_SUFFIX;
    // the owner first: a change of owner may clear mode bits
    auto like_old = [&](int fd) {
        return os.fchown(fd, st.st_uid, st.st_gid) == 0 && os.fchmod(fd, st.st_mode & 07777) == 0;
    };
    if (!write_synced(tmp, new_text(), like_old)) {
        log_msg(fmt("!Can't write %s (%s)", tmp.c_str(), std::strerror(errno)));
        return 1;
    }
    if (replace_file(tmp, path) != 0) {
        log_msg(fmt("!Can't rename %s to %s (%s)", tmp.c_str(), path.c_str(), std::strerror(errno)));
        remove_file(tmp);
        return 1;
    }
    // The new text was synced before the rename; this makes the name's change last too.
    sync_dir(dir_part(path));
    // text_ still holds the old text, so load() must come before further edits.
    edits_.clear();
    return 0;
}
