// The one small file layer. Every file operation of both programs goes
// through the table `os`, so that a test can replace a single call with one
// that fails (ENOSPC on a write or close, EACCES on an open, EXDEV on a
// rename, EIO on a read, a lock held by another run) and check what the
// programs do about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <dirent.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

struct os_ops {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    off_t (*lseek)(int fd, off_t off, int whence);
    // flags 0 replaces an existing target; RENAME_NOREPLACE refuses it
    int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*stat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*futimens)(int fd, const struct timespec times[2]);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    time_t (*time)(time_t* t);
    int (*flock)(int fd, int operation);
    // the clock and the sleep of a wait for another run
    int (*clock_gettime)(clockid_t clock, struct timespec* ts);
    int (*nanosleep)(const struct timespec* req, struct timespec* rem);
    // Mapping a file into memory, and advice on how it will be read.
    void* (*mmap)(void* addr, size_t n, int prot, int flags, int fd, off_t off);
    int (*munmap)(void* addr, size_t n);
    int (*madvise)(void* addr, size_t n, int advice);
    int (*posix_fadvise)(int fd, off_t off, off_t n, int advice);   // 0 or an error number
    int (*mkdir)(const char* path, mode_t mode);
    // Watching a directory for names that come and go (the busy flags).
    int (*inotify_init1)(int flags);
    int (*inotify_add_watch)(int fd, const char* path, uint32_t mask);
    int (*ftruncate)(int fd, off_t length);
    // Opening a file by its name within an open directory (dir_handle).
    int (*openat)(int dir_fd, const char* name, int flags, mode_t mode);
    // Whether this user may read or write a path (the setup check).
    int (*faccessat)(int dir_fd, const char* path, int mode, int flags);
    // Putting a file's data on the disk, and its mode and owner (the
    // rewrite of the configuration file).
    int (*fsync)(int fd);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    // The entry itself, a symbolic link not followed.
    int (*lstat)(const char* path, struct stat* st);
    // Starting a command and watching it to its end (EXEC): a child process
    // and the program it runs, the pipe that carries its output, the wait
    // for output or for its end, the signals that end it, and its exit.
    pid_t (*fork)();
    int (*execve)(const char* path, char* const argv[], char* const envp[]);
    int (*pipe2)(int fds[2], int flags);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
    int (*pidfd_open)(pid_t pid, unsigned flags);   // -1 (ENOSYS) where the kernel has none
    int (*kill)(pid_t pid, int sig);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    // The user the program runs as (whether it may make files for others).
    uid_t (*geteuid)();
};

// The table in use; starts as the real POSIX calls.
extern os_ops os;
// The real POSIX calls, for putting the table back.
extern const os_ops real_os;

// Result of a line read.
enum class rd { ok, eof, error };

// Whether opening a path follows a symbolic link at its end.
enum class links { follow, refuse };

// Whether a mode that creates ("w", "a") makes a file that is not there.
enum class if_missing { create, fail };

// Who may read a file that an open creates: everyone, or only its owner and
// group, for files that hold passwords (control files, pre-release records,
// the backup of TIC.CFG), or only its owner (a new TIC.CFG until it has the
// old one's mode). The umask can only make each stricter.
enum class readers { everyone, owner_and_group, owner };
constexpr mode_t EVERYONE_FILE_MODE = 0666;
constexpr mode_t PRIVATE_FILE_MODE = 0640;
constexpr mode_t OWNER_FILE_MODE = 0600;

// The longest line that read_whole_line keeps; the rest of a longer line is
// read and dropped, so that a file of one endless line cannot take all memory.
constexpr size_t WHOLE_LINE_MAX = 64 * 1024;

// A buffered file. Lines are read with the rule of C's fgets: at most
// `max_chars` characters, or up to and including the line feed; or whole.
// Every open File is known to close_all_files(), which the fatal path calls.
class File {
public:
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Modes: "r" read; "w" create or empty, write; "a" create, append;
    // "r+" read and write; "w+" create or empty, read and write;
    // "a+" create, read and append; an "x" with "w" ("wx", "w+x") creates
    // only a file that does not exist yet (EEXIST otherwise); with
    // if_missing::fail, "w" and "a" open only a file that exists (ENOENT
    // otherwise). Only regular files are opened; with links::refuse a
    // symbolic link is refused too. A file the open creates gets the mode
    // that `r` names (less the umask); a file that exists keeps its own.
    // Returns false (errno set) on failure.
    bool open(const std::string& path, const char* mode, links l = links::follow,
              if_missing m = if_missing::create, readers r = readers::everyone);
    // The same for a file that holds passwords: created readable by its
    // owner and group only.
    bool open_private(const std::string& path, const char* mode) {
        return open(path, mode, links::follow, if_missing::create, readers::owner_and_group);
    }
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Flushes and closes; 0 on success, -1 when the flush or close failed.
    int close();
    // Writes what is buffered; false when the write failed.
    bool flush();
    // Writes what is buffered and puts the file's data on the disk (fsync):
    // false when either failed.
    bool sync();

    bool write(const void* data, size_t n);
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    // The one CR LF writer: the text followed by carriage return, line feed.
    bool put_line(std::string_view s);

    // Reads one line (fgets rule). Text after a NUL byte is dropped, as a C
    // string would end there.
    rd read_line(std::string& out, size_t max_chars);
    // Reads one whole line however long, with its line feed if it has one:
    // the reader of files that come from outside, whose long lines must not
    // fall apart into lines of their own. Past WHOLE_LINE_MAX characters the
    // rest of the line is dropped. A NUL ends the text as above.
    rd read_whole_line(std::string& out);
    // Reads up to n bytes; returns the count (0 at the end) or -1.
    long read(void* buf, size_t n);

    // Empties the open file and goes back to its start, for use as a new
    // file: false when it cannot be emptied.
    bool make_empty();
    bool seek(off_t off, int whence = SEEK_SET);
    bool rewind() { return seek(0, SEEK_SET); }
    off_t tell();
    bool failed() const { return error_; }
    int fd() const { return fd_; }

private:
    bool fill();
    rd read_raw(std::string& out, size_t max_chars);
    bool drop_read_buffer();
    bool write_all(const char* data, size_t len);

    int fd_ = -1;
    bool append_ = false;
    bool error_ = false;
    std::string path_;
    std::unique_ptr<char[]> rbuf_;
    size_t rpos_ = 0, rlen_ = 0;
    std::string wbuf_;
    File* prev_ = nullptr;
    File* next_ = nullptr;
    friend void close_all_files();
};

// Closes every File still open (flushing what is buffered).
void close_all_files();

// ---- whole-file operations --------------------------------------------------------
bool file_exists(const std::string& path);            // any kind of entry
int remove_file(const std::string& path);              // 0 on success
// How a rename judges that the new name is taken.
enum class name_match {
    any_case,   // a file of the new name in any case of its letters
    exact,      // only a file of exactly the new name
};
// The one rename, which never replaces: 0 when moved; 1 when it failed,
// with errno EEXIST when a file of the new name lies there already. Where
// the file system cannot rename without replacing, the file gets the new
// name as a second link and then loses the old one.
int rename_file(const std::string& from, const std::string& to, name_match m = name_match::any_case);
// Puts a new text in place of a file in one step, replacing it: only for
// rewriting a file that must never be missing (a FLO file, the
// configuration file).
int replace_file(const std::string& from, const std::string& to);

// A directory held open while many of its files are read by name: each is
// opened relative to it, without walking the directory's path again. When
// the directory cannot be opened, its files are opened by their full paths.
class dir_handle {
public:
    explicit dir_handle(const std::string& dir);   // a prefix ending in '/', or ""
    ~dir_handle();
    dir_handle(const dir_handle&) = delete;
    dir_handle& operator=(const dir_handle&) = delete;
    const std::string& path() const { return dir_; }
    // Opens a file of the directory with the flags of open(2).
    int open(const std::string& name, int flags) const;

private:
    std::string dir_;
    int fd_ = -1;
};

// How a read of the first bytes of a file went.
enum class head_read { ok, not_opened, not_read };
// Reads up to `n` bytes from the start of a file in `dir` that a listing
// showed as a regular file, with one open, the reads and a close: the read
// of one file among thousands (every stored message in MAIL), without the
// look at its kind that File::open takes. `got` is the count, fewer for a
// short file. It never blocks: an entry that has taken the file's place
// meanwhile is not opened (errno set as File::open sets it) when it is a
// directory (EISDIR) or a FIFO with a writer (EINVAL); an empty FIFO reads as
// an empty file. not_opened or not_read (errno set) when opening or reading
// failed.
head_read read_file_head(const dir_handle& dir, const std::string& name, void* buf, size_t n, size_t& got);

// Attribute bits as the programs know them.
constexpr unsigned ATTR_READONLY = 0x01;
constexpr unsigned ATTR_HIDDEN = 0x02;    // name starts with '.'
constexpr unsigned ATTR_SYSTEM = 0x04;    // neither file nor directory
constexpr unsigned ATTR_VOLUME = 0x08;
constexpr unsigned ATTR_DIR = 0x10;

// 0 and the attribute bits, non-zero when the path cannot be queried.
int file_attr(const std::string& path, unsigned& attr);
// Size and last-write time of a path; false when it cannot be queried.
bool file_status(const std::string& path, long long& size, time_t& mtime);
// True when both name the same directory (or file) on disk.
bool same_file(const std::string& a, const std::string& b);

// Time stamps of an open file: last write and last access.
struct file_time {
    struct timespec mtime{};
    struct timespec atime{};
};
int get_file_time(File& f, file_time& t);
int set_file_time(File& f, const file_time& t);

// ---- directory scans -------------------------------------------------------------------
struct find_result {
    unsigned attr = 0;
    long long size = 0;
    std::string name;
};

// The state of one scan. Each scan has its own, so scans nest freely.
struct dir_scan {
    std::string dir;                 // directory prefix of the pattern
    std::string mask;                // name pattern
    std::vector<std::string> names;  // entries as listed when the scan began
    size_t next = 0;
    unsigned attr_mask = 0;
    bool active = false;
};

// Pattern: a path whose last part holds "*" and "?"; letters match without
// regard to case. Attribute mask 0 selects normal files only.
int find_first(const std::string& pattern, unsigned attr_mask, find_result& r, dir_scan& s);
// The same over `names`, the listing of the pattern's directory taken
// before (list_names): several patterns over one listing.
int find_first(const std::string& pattern, std::vector<std::string> names, unsigned attr_mask, find_result& r,
               dir_scan& s);
int find_next(dir_scan& s, find_result& r);
void find_close(dir_scan& s);

// The names of every entry of a directory as it lists them, without a query
// of each entry: false when the directory cannot be listed.
bool list_names(const std::string& dir, std::vector<std::string>& names);
// The names of the normal files matching a pattern, as a scan with attribute
// mask 0 visits them, in the directory's order, without their sizes: the
// listing tells the kind of most entries, and only the others are asked with
// stat. False when the directory cannot be listed.
bool list_files(const std::string& pattern, std::vector<std::string>& names);
// The names of files in `dir` in the order they were made: by last-write
// time, to the nanosecond, then by name (byte order). A name that can no
// longer be queried keeps its place among those of the same time 0.
std::vector<std::string> oldest_first(const std::string& dir, std::vector<std::string> names);

// Wildcard match of a whole name, ignoring ASCII case.
bool wild_match(std::string_view pattern, std::string_view name);

// ---- names -------------------------------------------------------------------------------
// Joins a directory prefix (ending in '/', or empty) and a name.
std::string join_path(const std::string& dir, const std::string& name);
// Directory part of a path (with its trailing '/'), or "" for a bare name.
std::string dir_part(const std::string& path);
// Name part of a path.
std::string name_part(const std::string& path);

// The one case-insensitive lookup of an existing name within a directory:
// the entry with exactly that name if there is one, else the first entry
// whose name equals it ignoring case. Returns the name as it lies on disk,
// or "" when there is none.
std::string find_name_ci(const std::string& dir, const std::string& name);
// The same for a full path: the path with its name as on disk, or "".
std::string find_path_ci(const std::string& path);

bool iequals(std::string_view a, std::string_view b);
std::string to_upper(std::string s);
std::string to_lower(std::string s);
