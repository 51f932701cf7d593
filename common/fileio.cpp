/*
 * Gives the program buffered files, directory scans and helpers for names and paths, with the
 * system calls made through the table `os`. A File keeps a read buffer and a write buffer over one
 * descriptor, so the kernel's file position can be ahead of what the caller has read or behind
 * what it has written; reading, writing, seek and tell each make up for that. Write errors can
 * surface late, at flush or close, and error_ keeps them until the file is emptied or opened
 * again. The open files form one linked list that has no lock.
 */
#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// These wrappers give each call one fixed signature; open, for one, takes a variable argument list
// and could not stand in the table itself.
int real_open(const char* p, int f, mode_t m) { return ::open(p, f, m); }
int real_close(int fd) { return ::close(fd); }
ssize_t real_read(int fd, void* b, size_t n) { return ::read(fd, b, n); }
ssize_t real_write(int fd, const void* b, size_t n) { return ::write(fd, b, n); }
off_t real_lseek(int fd, off_t o, int w) { return ::lseek(fd, o, w); }
int real_renameat2(int fd_a, const char* a, int fd_b, const char* b, unsigned flags) {
    return ::renameat2(fd_a, a, fd_b, b, flags);
}
int real_link(const char* a, const char* b) { return ::link(a, b); }
int real_unlink(const char* p) { return ::unlink(p); }
int real_stat(const char* p, struct stat* st) { return ::stat(p, st); }
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int real_futimens(int fd, const struct timespec t[2]) { return ::futimens(fd, t); }
DIR* real_opendir(const char* p) { return ::opendir(p); }
struct dirent* real_readdir(DIR* d) { return ::readdir(d); }
int real_closedir(DIR* d) { return ::closedir(d); }
time_t real_time(time_t* t) { return ::time(t); }
int real_flock(int fd, int op) { return ::flock(fd, op); }
int real_clock_gettime(clockid_t c, struct timespec* ts) { return ::clock_gettime(c, ts); }
int real_nanosleep(const struct timespec* req, struct timespec* rem) { return ::nanosleep(req, rem); }
void* real_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    return ::mmap(a, n, prot, flags, fd, off);
}
int real_munmap(void* a, size_t n) { return ::munmap(a, n); }
int real_madvise(void* a, size_t n, int advice) { return ::madvise(a, n, advice); }
int real_posix_fadvise(int fd, off_t off, off_t n, int advice) {
    return ::posix_fadvise(fd, off, n, advice);
}
int real_mkdir(const char* p, mode_t m) { return ::mkdir(p, m); }
int real_inotify_init1(int flags) { return ::inotify_init1(flags); }
int real_inotify_add_watch(int fd, const char* p, uint32_t mask) { return ::inotify_add_watch(fd, p, mask); }
int real_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int real_openat(int dir, const char* name, int f, mode_t m) { return ::openat(dir, name, f, m); }
int real_faccessat(int dir, const char* p, int mode, int flags) { return ::faccessat(dir, p, mode, flags); }
int real_fsync(int fd) { return ::fsync(fd); }
int real_fchmod(int fd, mode_t m) { return ::fchmod(fd, m); }
int real_fchown(int fd, uid_t u, gid_t g) { return ::fchown(fd, u, g); }
int real_lstat(const char* p, struct stat* st) { return ::lstat(p, st); }
pid_t real_fork() { return ::fork(); }
int real_execve(const char* p, char* const argv[], char* const envp[]) { return ::execve(p, argv, envp); }
int real_pipe2(int fds[2], int flags) { return ::pipe2(fds, flags); }
int real_poll(struct pollfd* fds, nfds_t n, int timeout_ms) { return ::poll(fds, n, timeout_ms); }
// Where the headers lack the call it fails with ENOSYS, as it does on a kernel without it, so a
// caller needs one fallback for both.
int real_pidfd_open(pid_t pid, unsigned flags) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
#else
    (void)pid;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}
int real_kill(pid_t pid, int sig) { return ::kill(pid, sig); }
pid_t real_waitpid(pid_t pid, int* status, int options) { return ::waitpid(pid, status, options); }
uid_t real_geteuid() { return ::geteuid(); }

constexpr size_t FILE_BUFFER = 64 * 1024;
constexpr size_t WRITE_BUFFER_START = 4 * 1024;

File* open_files = nullptr;   // every open File, for close_all_files
}  // namespace

// The entries are matched to the fields of os_ops by position. Some share a signature, such as
// real_stat and real_lstat, and the compiler would not notice if they were swapped.
const os_ops real_os = {real_open,      real_close,    real_read,          real_write,     real_lseek,
                        real_renameat2, real_link,     real_unlink,        real_stat,      real_fstat,
                        real_futimens,  real_opendir,  real_readdir,       real_closedir,  real_time,
                        real_flock,     real_clock_gettime, real_nanosleep,
                        real_mmap,      real_munmap,   real_madvise,       real_posix_fadvise,
                        real_mkdir,     real_inotify_init1, real_inotify_add_watch,
                        real_ftruncate, real_openat,   real_faccessat,     real_fsync,     real_fchmod,
                        real_fchown,    real_lstat,
                        real_fork,      real_execve,   real_pipe2,         real_poll,      real_pidfd_open,
                        real_kill,      real_waitpid,  real_geteuid};
// The functions below call through this copy, so changing an entry here changes what they all use.
os_ops os = real_os;

// ---- File ------------------------------------------------------------------------------

File::File() = default;

// The result of close is lost here; whoever must know that the last bytes were written has to call
// close itself.
File::~File() {
    if (is_open()) close();
}

// A file still open is closed first, and its result is dropped. On failure the File stays closed
// and errno tells why.
bool File::open(const std::string& path, const char* mode, links l, if_missing missing, readers r) {
    if (is_open()) close();
    int flags = 0;
    std::string m(mode);
    // The letters may come in any order after the first: "wbx" becomes "wx" here, then "w" with
    // O_EXCL.
    m.erase(std::remove(m.begin(), m.end(), 'b'), m.end());
    size_t x = m.find('x');
    if (x != std::string::npos) {
        m.erase(x, 1);
        if (m.empty() || m[0] != 'w') {
            errno = EINVAL;
            return false;
        }
        flags |= O_EXCL;
    }
    // This refuses a symbolic link as the last part of the path only; links among its directories
    // are still followed.
    if (l == links::refuse) flags |= O_NOFOLLOW;
    if (m == "r") flags |= O_RDONLY;
    else if (m == "w") flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else if (m == "a") flags |= O_WRONLY | O_CREAT | O_APPEND;
    else if (m == "r+") flags |= O_RDWR;
    else if (m == "w+") flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if (m == "a+") flags |= O_RDWR | O_CREAT | O_APPEND;
    else {
        errno = EINVAL;
        return false;
    }
    if (missing == if_missing::fail) {
        // "x" demands a new file and if_missing::fail an existing one, so the two together can
        // never succeed.
        if (flags & O_EXCL) {
            errno = EINVAL;
            return false;
        }
        // Without O_CREAT a "w" still empties the file, but only one that is already there.
        flags &= ~O_CREAT;
    }
    // Only regular files are opened: a directory, a FIFO or a device named
    // by a received control file is refused at once instead of blocking.
    mode_t perms = r == readers::owner_and_group ? PRIVATE_FILE_MODE
                   : r == readers::owner         ? OWNER_FILE_MODE
                                                 : EVERYONE_FILE_MODE;
    // O_NONBLOCK keeps the open from waiting for the other end of a FIFO and does not change how a
    // regular file is read. The permissions matter only when the file is created, and the umask
    // still narrows them.
    int fd = os.open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, perms);
    if (fd < 0) return false;
    // (A file this open created is a regular file.)
    struct stat st;
    if (!(flags & O_EXCL) && os.fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        os.close(fd);
        // Set after the close, which may change errno itself.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    fd_ = fd;
    append_ = (flags & O_APPEND) != 0;
    error_ = false;
    path_ = path;
    rpos_ = rlen_ = 0;
    wbuf_.clear();
    // link into the list of open files
    prev_ = nullptr;
    next_ = open_files;
    if (open_files) open_files->prev_ = this;
    open_files = this;
    return true;
}

// The descriptor is given up and the File leaves the list even when the flush fails. -1 means that
// some data may not have reached the file, also because of an earlier error that flush reports
// again.
int File::close() {
    if (!is_open()) return 0;
    bool ok = flush();
    if (os.close(fd_) != 0) ok = false;
    fd_ = -1;
    if (prev_) prev_->next_ = next_;
    else open_files = next_;
    if (next_) next_->prev_ = prev_;
    prev_ = next_ = nullptr;
    rbuf_.reset();
    rpos_ = rlen_ = 0;
    wbuf_.clear();
    return ok ? 0 : -1;
}

// Goes past wbuf_, so whatever is waiting there must be written first to keep the order. A short
// write is carried on from where it stopped; after a failure the first `done` bytes are in the
// file.
bool File::write_all(const char* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = os.write(fd_, data + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = true;
            return false;
        }
        // A write that takes nothing would keep this loop running forever, so it is reported as a
        // full disk.
        if (n == 0) {
            errno = ENOSPC;
            error_ = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool File::flush() {
    if (!is_open()) return false;
    bool ok = write_all(wbuf_.data(), wbuf_.size());
    // Emptied after a failure too: part of it may be in the file already, and a second try would
    // write that part twice.
    wbuf_.clear();
    return ok && !error_;
}

bool File::sync() {
    // fsync covers only what the kernel has been given, so the buffer has to go first.
    if (!flush()) return false;
    if (os.fsync(fd_) != 0) {
        error_ = true;
        return false;
    }
    return true;
}

bool File::drop_read_buffer() {
    if (rlen_ > rpos_) {
        // The kernel has read further than the caller: with 65536 bytes in the buffer and 100 of
        // them taken, the position goes back by 65436, and the next write lands at 100.
        off_t back = static_cast<off_t>(rlen_ - rpos_);
        if (os.lseek(fd_, -back, SEEK_CUR) < 0) {
            error_ = true;
            return false;
        }
    }
    rpos_ = rlen_ = 0;
    return true;
}

bool File::write(const void* data, size_t n) {
    if (!is_open()) return false;
    // In append mode the kernel puts each write at the end of the file whatever the position is,
    // so there the buffer is simply dropped by the next line.
    if (rlen_ && !append_ && !drop_read_buffer()) return false;
    if (rlen_) rpos_ = rlen_ = 0;
    if (n >= FILE_BUFFER) {   // a large piece goes straight to the file
        // What was written earlier must reach the file before the large piece does.
        if (!flush()) return false;
        return write_all(static_cast<const char*>(data), n);
    }
    // room for a whole small file at once, so that it is not copied as it grows
    if (wbuf_.capacity() < WRITE_BUFFER_START) wbuf_.reserve(WRITE_BUFFER_START);
    wbuf_.append(static_cast<const char*>(data), n);
    // The buffer may pass the limit by the last piece: 65535 bytes and 10 more make 65545, which
    // are written in one go.
    if (wbuf_.size() >= FILE_BUFFER) return flush();
    return !error_;
}

bool File::put_line(std::string_view s) {
    bool ok = write(s);
    return write("\r\n", 2) && ok;
}

// True with rlen_ at 0 means the end of the file. The old content of the buffer is overwritten, so
// it must have been used up before.
bool File::fill() {
    // Waiting bytes belong before the position to read from; reading first would start in the
    // wrong place.
    if (!wbuf_.empty() && !flush()) return false;
    // taken when first read into, without clearing it first
    if (!rbuf_) rbuf_.reset(new char[FILE_BUFFER]);
    for (;;) {
        ssize_t n = os.read(fd_, rbuf_.get(), FILE_BUFFER);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = true;
            return false;
        }
        rpos_ = 0;
        rlen_ = static_cast<size_t>(n);
        return true;
    }
}

// Gives one line with its '\n', or max_chars of it; the rest of a longer line comes with the next
// call. A last line without '\n' is still rd::ok, and rd::eof means that nothing at all was left.
rd File::read_raw(std::string& out, size_t max_chars) {
    out.clear();
    if (!is_open() || error_) return rd::error;
    while (out.size() < max_chars) {
        if (rpos_ >= rlen_) {
            if (!fill()) return rd::error;
            if (rlen_ == 0) break;   // end of file
        }
        const char* start = rbuf_.get() + rpos_;
        size_t avail = rlen_ - rpos_;
        // The search stops at the limit, so a '\n' beyond it stays in the buffer for the next
        // call.
        size_t want = std::min(avail, max_chars - out.size());
        const void* nl = std::memchr(start, '\n', want);
        size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : want;
        out.append(start, take);
        rpos_ += take;
        if (nl) break;
    }
    return out.empty() ? rd::eof : rd::ok;
}

// The '\n' behind a zero byte goes too: "ab", a zero and "cd\n" become "ab". A line that starts
// with a zero byte ends up empty but is still rd::ok, so the end of the file must be told by the
// result and not by an empty string.
static void end_at_nul(std::string& s) {
    size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
}

rd File::read_line(std::string& out, size_t max_chars) {
    rd r = read_raw(out, max_chars);
    end_at_nul(out);
    return r;
}

rd File::read_whole_line(std::string& out) {
    rd r = read_raw(out, WHOLE_LINE_MAX);
    // The line went on past the limit. Its rest is read and thrown away, so that the next call
    // starts on the next line and not in the middle of this one.
    if (r == rd::ok && out.size() == WHOLE_LINE_MAX && out.back() != '\n') {
        std::string rest;
        for (;;) {
            rd more = read_raw(rest, WHOLE_LINE_MAX);
            if (more == rd::error) return rd::error;
            if (more == rd::eof) break;
            if (rest.back() == '\n') {
                // The cut line gets its line end back and is then one character longer than
                // WHOLE_LINE_MAX.
                out.push_back('\n');
                break;
            }
        }
    }
    end_at_nul(out);
    return r;
}

// Takes what the read buffer still holds, then reads straight into the caller's memory. Fewer than
// `n` bytes mean the end of the file; an error gives -1 even when some bytes had arrived.
long File::read(void* buf, size_t n) {
    if (!is_open() || error_) return -1;
    char* dst = static_cast<char*>(buf);
    size_t got = 0;
    if (rpos_ < rlen_) {
        size_t take = std::min(n, rlen_ - rpos_);
        std::memcpy(dst, rbuf_.get() + rpos_, take);
        rpos_ += take;
        got = take;
    }
    if (got < n) {
        if (!wbuf_.empty() && !flush()) return -1;
        while (got < n) {
            ssize_t r = os.read(fd_, dst + got, n - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                error_ = true;
                return -1;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
    }
    return static_cast<long>(got);
}

// Bytes still waiting in the write buffer are discarded, not written. An earlier error is
// forgotten as well, so the File can be filled again from the start.
bool File::make_empty() {
    if (!is_open()) return false;
    wbuf_.clear();
    rpos_ = rlen_ = 0;
    if (os.ftruncate(fd_, 0) != 0 || os.lseek(fd_, 0, SEEK_SET) < 0) return false;
    error_ = false;
    return true;
}

bool File::seek(off_t off, int whence) {
    if (!is_open()) return false;
    if (!wbuf_.empty() && !flush()) return false;
    // The offset is meant from where the caller has read to, not from the kernel's position. With
    // 65536 bytes read, 100 of them taken and a seek by 10, lseek gets 10 - 65436 = -65426 and
    // lands at 110.
    if (whence == SEEK_CUR) off -= static_cast<off_t>(rlen_ - rpos_);
    rpos_ = rlen_ = 0;
    if (os.lseek(fd_, off, whence) < 0) return false;
    return true;
}

off_t File::tell() {
    if (!is_open()) return -1;
    off_t pos = os.lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) return -1;
    // Unread bytes are taken off and unwritten ones added: a kernel position of 65536 with 65436
    // bytes unread gives 100, and a position of 0 with 10 bytes waiting gives 10.
    return pos - static_cast<off_t>(rlen_ - rpos_) + static_cast<off_t>(wbuf_.size());
}

void close_all_files() {
    while (open_files) open_files->close();
}

// ---- whole files --------------------------------------------------------------------------

bool file_exists(const std::string& path) {
    // stat follows symbolic links, so a link whose target is gone does not exist here, while a
    // directory does.
    struct stat st;
    return os.stat(path.c_str(), &st) == 0;
}

int remove_file(const std::string& path) { return os.unlink(path.c_str()) == 0 ? 0 : 1; }

// An existing target is never replaced; errno is then EEXIST. With name_match::any_case a name
// that differs from the target only in case also counts as existing.
int rename_file(const std::string& from, const std::string& to, name_match m) {
    if (m == name_match::any_case && !find_name_ci(dir_part(to), name_part(to)).empty()) {
        errno = EEXIST;
        return 1;
    }
    if (os.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These three say that the kernel or the file system does not offer RENAME_NOREPLACE. Another
    // error, such as EEXIST, is the real answer and must not lead to a second try.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return 1;
    // link(2) never replaces either.
    if (os.link(from.c_str(), to.c_str()) != 0) return 1;
    // Between link and unlink the file has both names. If the old one cannot be removed, the new
    // one is taken back, with errno kept from the first failure.
    if (os.unlink(from.c_str()) != 0) {
        int e = errno;
        os.unlink(to.c_str());
        errno = e;
        return 1;
    }
    return 0;
}

// Unlike rename_file this replaces an existing target, in one step: others see either the old file
// or the new one. Both paths must lie on the same file system.
int replace_file(const std::string& from, const std::string& to) {
    return os.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? 0 : 1;
}

dir_handle::dir_handle(const std::string& dir) : dir_(dir) {
    // A failure is not reported here; fd_ stays negative, and open then goes by the full path.
    fd_ = os.open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

dir_handle::~dir_handle() {
    if (fd_ >= 0) os.close(fd_);
}

int dir_handle::open(const std::string& name, int flags) const {
    if (fd_ < 0) return os.open(join_path(dir_, name).c_str(), flags, 0);
    // The name is looked up in the directory held open, so its path is not walked again for each
    // file.
    return os.openat(fd_, name.c_str(), flags, 0);
}

// A file shorter than `n` is still head_read::ok, and `got` tells how much there was. After a
// failed read `got` counts the bytes that came before it.
head_read read_file_head(const dir_handle& dir, const std::string& name, void* buf, size_t n, size_t& got) {
    got = 0;
    int fd = dir.open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return head_read::not_opened;
    head_read result = head_read::ok;
    while (got < n) {
        ssize_t r = os.read(fd, static_cast<char*>(buf) + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // a directory or a FIFO in the file's place, not a failing file
            bool fifo = errno == EAGAIN || errno == EWOULDBLOCK;
            result = fifo || errno == EISDIR ? head_read::not_opened : head_read::not_read;
            // The same errno that File::open gives for a FIFO.
            if (fifo) errno = EINVAL;
            break;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    int e = errno;
    os.close(fd);
    errno = e;
    return result;
}

// Expresses a file's mode and name as DOS-like attributes. The callers pass what stat found, so a
// symbolic link has the attributes of its target, though the hidden one goes by the link's own
// name.
static unsigned attr_of(const std::string& path, const struct stat& st) {
    unsigned a = 0;
    if (S_ISDIR(st.st_mode)) a |= ATTR_DIR;
    else if (!S_ISREG(st.st_mode)) a |= ATTR_SYSTEM;
    std::string n = name_part(path);
    if (!n.empty() && n[0] == '.' && n != "." && n != "..") a |= ATTR_HIDDEN;
    // This looks at the owner's write bit alone, not at whether this process may write the file.
    if (!(st.st_mode & S_IWUSR)) a |= ATTR_READONLY;
    return a;
}

int file_attr(const std::string& path, unsigned& attr) {
    struct stat st;
    if (os.stat(path.c_str(), &st) != 0) return 1;
    attr = attr_of(path, st);
    return 0;
}

bool file_status(const std::string& path, long long& size, time_t& mtime) {
    struct stat st;
    if (os.stat(path.c_str(), &st) != 0) return false;
    size = static_cast<long long>(st.st_size);
    mtime = st.st_mtime;
    return true;
}

// An inode number is unique only within one file system, so the device is compared too. Two hard
// links to a file count as the same, and an empty path stands for the current directory.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    std::string pa = a.empty() ? "." : a, pb = b.empty() ? "." : b;
    if (os.stat(pa.c_str(), &sa) != 0 || os.stat(pb.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int get_file_time(File& f, file_time& t) {
    struct stat st;
    if (!f.is_open() || os.fstat(f.fd(), &st) != 0) return 1;
    t.mtime = st.st_mtim;
    t.atime = st.st_atim;
    return 0;
}

int set_file_time(File& f, const file_time& t) {
    // The buffer is written first, because a write after futimens would set the modification time
    // anew.
    if (!f.is_open() || !f.flush()) return 1;
    struct timespec ts[2] = {t.atime, t.mtime};
    return os.futimens(f.fd(), ts) == 0 ? 0 : 1;
}

// ---- scans ------------------------------------------------------------------------------------

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string> oldest_first(const std::string& dir, std::vector<std::string> names) {
    struct entry {
        struct timespec mtime;
        std::string name;
    };
    std::vector<entry> entries;
    entries.reserve(names.size());
    for (auto& n : names) {
        struct stat st {};
        // A file that is gone gets time 0 and so comes before those with a later time. Each time
        // is taken once, before the sort, so that a file changing meanwhile cannot upset the
        // comparisons.
        if (os.stat(join_path(dir, n).c_str(), &st) != 0) st.st_mtim = {};
        entries.push_back({st.st_mtim, std::move(n)});
    }
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec < b.mtime.tv_nsec;
        // Equal times are settled by name, which makes the order the same on every run.
        return a.name < b.name;
    });
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.name));
    return out;
}

// A '*' takes nothing at first; when the match fails later, it takes one character more and the
// rest is tried again. For "*.ZIP" and "A.B.zip" the try at ".B" fails at the 'B', the '*' grows
// to "A.B", and ".zip" then matches. Only the last '*' has to be remembered.
bool wild_match(std::string_view p, std::string_view s) {
    size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        // A '*' of the pattern is a wildcard even where the name holds a '*'.
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (pi < p.size() && (p[pi] == '?' || lower(p[pi]) == lower(s[si]))) {
            ++pi;
            ++si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The name is used up here, so whatever the pattern still holds besides '*' has no
    // counterpart.
    return pi == p.size();
}

// Adds to `names` without clearing it, and includes directories and hidden files; sorting those
// out is left to the caller.
bool list_names(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = os.opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (struct dirent* e = os.readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(n);
    }
    os.closedir(d);
    return true;
}

int find_next(dir_scan& s, find_result& r) {
    while (s.active && s.next < s.names.size()) {
        const std::string& n = s.names[s.next++];
        if (!wild_match(s.mask, n)) continue;
        std::string full = s.dir + n;
        struct stat st;
        if (os.stat(full.c_str(), &st) != 0) continue;   // gone meanwhile
        unsigned a = attr_of(full, st);
        // The mask permits and does not select: with 0 only ordinary files come through, and
        // ATTR_DIR adds directories to them. A read-only file is never left out for being so.
        if ((a & (ATTR_DIR | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME)) & ~s.attr_mask) continue;
        r.attr = a;
        r.size = static_cast<long long>(st.st_size);
        r.name = n;
        return 0;
    }
    // The scan closes itself at its end, so a further call returns -1 again.
    find_close(s);
    return -1;
}

int find_first(const std::string& pattern, unsigned attr_mask, find_result& r, dir_scan& s) {
    find_close(s);
    std::vector<std::string> names;
    // All names are read before the first is handed out, so files that the caller creates or
    // renames meanwhile do not disturb the scan. If the directory cannot be read, `s` is left
    // closed.
    if (!list_names(dir_part(pattern), names)) return -1;
    return find_first(pattern, std::move(names), attr_mask, r, s);
}

// Scans names the caller has already listed. They must be those of the pattern's directory, as
// that is put before each one; wildcards work in the last part of the pattern only.
int find_first(const std::string& pattern, std::vector<std::string> names, unsigned attr_mask, find_result& r,
               dir_scan& s) {
    find_close(s);
    s.dir = dir_part(pattern);
    s.mask = name_part(pattern);
    s.attr_mask = attr_mask;
    s.names = std::move(names);
    s.active = true;
    return find_next(s, r);
}

bool list_files(const std::string& pattern, std::vector<std::string>& names) {
    names.clear();
    std::string dir = dir_part(pattern), mask = name_part(pattern);
    DIR* d = os.opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (struct dirent* e = os.readdir(d)) {
        std::string n = e->d_name;
        if (n[0] == '.' || !wild_match(mask, n)) continue;   // hidden, or "." and ".."
        // The type that readdir gives spares a stat for each ordinary file.
        if (e->d_type == DT_REG) {
            names.push_back(n);
            continue;
        }
        // A symbolic link counts when its target is a regular file, and some file systems leave
        // the type unknown; both need the stat below.
        if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;   // a directory or a device
        struct stat st;
        if (os.stat((dir + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(n);
    }
    os.closedir(d);
    return true;
}

void find_close(dir_scan& s) {
    s.active = false;
    s.names.clear();
    // clear alone would keep the memory of a large directory's list.
    s.names.shrink_to_fit();
    s.next = 0;
}

// ---- names ------------------------------------------------------------------------------------

std::string join_path(const std::string& dir, const std::string& name) { return dir + name; }

// The slash stays with the directory, because join_path puts none in: "in/a.zip" gives "in/" here
// and "a.zip" from name_part. A bare name gives an empty string, which the directory functions
// here open as ".".
std::string dir_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the letters A to Z are folded, whatever the locale; other bytes must be equal.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string to_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string to_lower(std::string s) {
    for (char& c : s) c = lower(c);
    return s;
}

std::string find_name_ci(const std::string& dir, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    struct stat st;
    // The exact name is tried first: it spares listing the directory, and it wins where several
    // names differ only in case. Otherwise the first match in the order of the listing is taken.
    if (os.stat(join_path(dir, name).c_str(), &st) == 0) return name;
    std::vector<std::string> names;
    if (!list_names(dir, names)) return {};
    for (const auto& n : names)
        if (iequals(n, name)) return n;
    return {};
}

// Case is ignored in the last part only; the directory must be spelled as it is. The result is
// empty when nothing matches.
std::string find_path_ci(const std::string& path) {
    std::string dir = dir_part(path);
    std::string n = find_name_ci(dir, name_part(path));
    return n.empty() ? std::string() : join_path(dir, n);
}
