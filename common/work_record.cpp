/*
 * Keeps a piece of work on disk as a text file, so that what was intended and how far it got can
 * be read back later. A record is a head (kind and version, the intent's lines, "End") followed by
 * progress, which is either appended as lines or set as single bytes through a shared mapping. The
 * head is written before any progress, and a reader that finds no "End" calls the record
 * unfinished. Writers report a full disk apart from other failures and leave the reason in errno.
 */
#include "work_record.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "log.h"
#include "names.h"
#include "run_state.h"

namespace {

// Ends the intent for the reader, so no intent line may consist of this word alone: what follows
// it would be read as progress.
constexpr const char* END_LINE = "End";
constexpr int RECORD_VERSION = 1;

struct kind_info {
    work_kind kind;
    const char* word;
    const char* ext;   // of records named by make_name ("" for none)
    int name_type;
};
// The word is both written and recognised by the scan. Announcements have no extension and no name
// type: their records get a path from the caller through create_at or create_text_at, and
// list_work_records finds none.
constexpr kind_info kinds[] = {
    {work_kind::forwarding, "Forwarding", ".FWD", NT_FWD},
    {work_kind::commands, "Commands", ".CMD", NT_CMD},
    {work_kind::announcements, "Announcements", "", -1},
};

const kind_info& info(work_kind k) {
    for (const auto& i : kinds)
        if (i.kind == k) return i;
    return kinds[0];
}

std::string lines_of(const std::vector<std::string>& intent) {
    std::string text;
    for (const auto& l : intent) {
        text += l;
        text += "\r\n";
    }
    return text;
}

// Builds the head. A forwarding record with the one intent line "a" becomes "Forwarding 1", "a"
// and "End", each with CR LF: 14 + 3 + 5 = 22 bytes, which is then head_, the offset where
// progress begins.
std::string text_of(work_kind kind, const std::string& intent) {
    std::string text = std::string(info(kind).word) + " " + std::to_string(RECORD_VERSION) + "\r\n";
    text.reserve(text.size() + intent.size() + 8);
    text += intent;
    text += END_LINE;
    text += "\r\n";
    return text;
}

}  // namespace

const char* work_kind_word(work_kind kind) { return info(kind).word; }

bool no_room(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// Closes but does not remove: the file stays in place unless remove() was called.
work_record::~work_record() { close(); }

void work_record::unmap() {
    if (map_) os.munmap(map_, map_len_);
    map_ = nullptr;
    map_len_ = marks_ = 0;
}

// Closing the descriptor also gives up the lock taken by try_lock.
void work_record::close() {
    unmap();
    if (fd_ >= 0) os.close(fd_);
    fd_ = -1;
}

// Makes n bytes, starting `at` bytes after the head, ready for set_mark and set_marks. Those bytes
// must already be in the file: the mapping may reach past its end, and touching a page wholly
// beyond the end kills the process with SIGBUS.
bool work_record::map_marks(size_t at, size_t n) {
    marks_ = 0;
    if (fd_ < 0 || n == 0) return false;
    // The start of the file is mapped once, and again only for a record
    // whose marks lie beyond it: a record that is emptied and used again
    // keeps its mapping.
    size_t end = head_ + at + n;
    if (!map_ || end > map_len_) {
        unmap();
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages, and at least MARKS_WINDOW: with 4096-byte pages an end of
        // 5100 needs 8192 bytes.
        size_t len = std::max<size_t>((end + page - 1) / page * page, MARKS_WINDOW);
        void* p = os.mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED) return false;
        map_ = static_cast<char*>(p);
        map_len_ = len;
    }
    marks_at_ = head_ + at;
    marks_ = n;
    return true;
}

bool work_record::set_mark(size_t i, char c) {
    if (!map_ || i >= marks_) return false;
    map_[marks_at_ + i] = c;
    return true;
}

// Fills a field from its last byte to its first, so a reader that sees the first byte set can take
// the rest as written. For three bytes the order is 2, 1, 0.
bool work_record::set_marks(size_t i, const std::string& text) {
    if (!map_ || text.empty() || i + text.size() > marks_) return false;
    for (size_t k = text.size(); k-- > 1;) map_[marks_at_ + i + k] = text[k];
    // A compiler barrier: the rest of the field is in the page before its
    // first mark says that it is there.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    map_[marks_at_ + i] = text[0];
    return true;
}

// Continues after a short write or an interrupted one. A write that takes nothing without an error
// is counted as a full disk.
record_write work_record::write_whole(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = os.write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            // What went in of a line that is not whole is taken out again:
            // the record is appended to by this run alone, so the part
            // written is the end of the file.
            struct stat st;
            if (done > 0 && os.fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(done))
                os.ftruncate(fd_, st.st_size - static_cast<off_t>(done));
            errno = e;
            return no_room(e) ? record_write::no_room : record_write::failed;
        }
        done += static_cast<size_t>(n);
    }
    return record_write::done;
}

record_write work_record::create_at(const std::string& path, work_kind kind,
                                    const std::vector<std::string>& intent) {
    return create_text_at(path, kind, lines_of(intent));
}

// O_EXCL makes an existing file a failure, never something to overwrite. `first` is progress
// written together with the head but not counted in head_, so offset 0 of map_marks is its first
// byte. After a failed write the file is removed and errno still tells why.
record_write work_record::create_text_at(const std::string& path, work_kind kind, const std::string& intent,
                                         const std::string& first) {
    close();
    fd_ = os.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE_MODE);
    if (fd_ < 0) return no_room(errno) ? record_write::no_room : record_write::failed;
    path_ = path;
    std::string text = text_of(kind, intent);
    head_ = text.size();
    record_write r = write_whole(text + first);
    if (r != record_write::done) {
        int e = errno;
        os.close(fd_);
        fd_ = -1;
        remove_file(path);
        errno = e;
    }
    return r;
}

record_write work_record::create(run_state& run, work_kind kind, const std::vector<std::string>& intent) {
    return create_text(run, kind, lines_of(intent));
}

record_write work_record::create_text(run_state& run, work_kind kind, const std::string& intent,
                                      const std::string& first) {
    std::string path;
    // Names come from work_names, the counter kept apart for records. The listing is told
    // afterwards whether the file really came to be.
    if (make_name(run.work_names, run.hold, path, info(kind).name_type) != 0) {
        errno = EINVAL;
        return record_write::failed;
    }
    record_write r = create_text_at(path, kind, intent, first);
    hold_name_known(run.hold, name_part(path), r == record_write::done);
    return r;
}

// Opens an existing record for more notes. head_ is not worked out here, so map_marks has no valid
// start after it.
bool work_record::open(const std::string& path) {
    close();
    fd_ = os.open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd_ < 0) return false;
    path_ = path;
    return true;
}

record_write work_record::note(const std::string& line) {
    if (fd_ < 0) {
        errno = EBADF;
        return record_write::failed;
    }
    return write_whole(line + "\r\n");
}

// Does not wait: false when another holder has the lock. The name may have gone between open and
// lock, which still_there can tell.
bool work_record::try_lock() { return fd_ >= 0 && os.flock(fd_, LOCK_EX | LOCK_NB) == 0; }

// Keeps the name, descriptor and mapping for the next record. If the file cannot be emptied it is
// removed, so the old intent does not stay behind.
bool work_record::empty_for_reuse() {
    marks_ = 0;   // the mapping stays, for the next record's marks
    if (fd_ >= 0 && os.ftruncate(fd_, 0) == 0) return true;
    remove();
    return false;
}

// Needs the file emptied first by empty_for_reuse: the text is appended, and head_ counts from the
// start of the file.
record_write work_record::reuse(work_kind kind, const std::string& intent, const std::string& first) {
    marks_ = 0;
    if (fd_ < 0) {
        errno = EBADF;
        return record_write::failed;
    }
    std::string text = text_of(kind, intent);
    head_ = text.size();
    record_write r = write_whole(text + first);
    if (r != record_write::done) os.ftruncate(fd_, 0);   // nothing of it stands
    return r;
}

// Moves descriptor, path and mapping over, leaving `other` closed. The marks are not carried
// along: map_marks must be called again before any is set.
void work_record::take(work_record& other) {
    close();
    fd_ = other.fd_;
    path_ = other.path_;
    head_ = other.head_;
    map_ = other.map_;
    map_len_ = other.map_len_;
    other.fd_ = -1;
    other.path_.clear();
    other.map_ = nullptr;
    other.map_len_ = other.marks_ = 0;
}

bool work_record::still_there() const {
    struct stat open_file, named;
    if (fd_ < 0 || os.fstat(fd_, &open_file) != 0 || os.stat(path_.c_str(), &named) != 0) return false;
    // Device and inode together identify the file; the path alone could by now name a newer one.
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int work_record::remove() {
    unmap();
    // Removed while it is still open, so that its lock lasts until its name
    // is gone: no other run takes a record that is being removed.
    int r = remove_file(path_) == 0 ? 0 : -1;
    int e = errno;
    close();
    errno = e;
    return r;
}

// Hands each complete line after "End" to `progress` with its offset in the file; in the 22-byte
// example the first has offset 22. Lines may have been handed over before the result turns out to
// be unreadable or not_record. A limit of 0 means none.
record_read scan_work_record(const std::string& path, work_record_text& out,
                             const std::function<void(const std::string&, off_t)>& progress, size_t limit) {
    out = work_record_text{};
    File f;
    if (!f.open(path, "rb", links::refuse)) return record_read::unreadable;
    // The file a piece at a time; `pending` holds what is read of the line
    // in hand, which begins at `at`.
    std::string pending;
    off_t at = 0;
    size_t total = 0;
    char buf[16 * 1024];
    enum { first, intent, after_end } part = first;
    for (;;) {
        long n = f.read(buf, sizeof buf);
        if (n < 0) return record_read::unreadable;
        if (n == 0) break;
        total += static_cast<size_t>(n);
        if (limit && total > limit) return record_read::not_record;
        pending.append(buf, static_cast<size_t>(n));
        size_t pos = 0, nl;
        while ((nl = pending.find('\n', pos)) != std::string::npos) {
            std::string line = pending.substr(pos, nl - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            off_t line_at = at + static_cast<off_t>(pos);
            pos = nl + 1;
            if (part == first) {
                size_t blank = line.find(' ');
                std::string word = line.substr(0, blank);
                bool known = false;
                for (const auto& i : kinds) {
                    if (word == i.word) {
                        out.kind = i.kind;
                        known = true;
                    }
                }
                if (!known || blank == std::string::npos || line.substr(blank + 1) != std::to_string(RECORD_VERSION))
                    return record_read::not_record;
                out.version = RECORD_VERSION;
                part = intent;
            } else if (part == intent) {
                if (line == END_LINE) part = after_end;
                else out.intent.push_back(line);
            } else {
                progress(line, line_at);
            }
        }
        // Only the unfinished line is kept, and `at` moves on by what was dropped, so offsets stay
        // right across reads.
        pending.erase(0, pos);
        at += static_cast<off_t>(pos);
        if (pending.size() > WORK_RECORD_MAX) return record_read::not_record;   // no line is that long
    }
    if (part == first) {
        // The one write of the intent cut short within its first line: its
        // work never began.
        for (const auto& i : kinds) {
            std::string line = std::string(i.word) + " " + std::to_string(RECORD_VERSION) + "\r\n";
            // An empty file or one holding just "Forw" matches the beginning of a head line and
            // counts as unfinished, not as foreign.
            if (line.compare(0, pending.size(), pending) == 0) return record_read::unfinished;
        }
        return record_read::not_record;
    }
    // A last line without its line end was cut short: it is not read.
    return part == after_end ? record_read::whole : record_read::unfinished;
}

record_read read_work_record(const std::string& path, work_record_text& out) {
    std::vector<std::string> progress;
    record_read r = scan_work_record(
        path, out, [&](const std::string& line, off_t) { progress.push_back(line); }, WORK_RECORD_MAX);
    out.progress = std::move(progress);
    return r;
}

std::vector<std::string> list_work_records(work_kind kind) {
    std::vector<std::string> names;
    const char* ext = info(kind).ext;
    // Without an extension the pattern would match every file in HOLD.
    if (*ext == 0) return names;
    list_files(cfg.hold_dir + "*" + ext, names);
    return oldest_first(cfg.hold_dir, std::move(names));
}
