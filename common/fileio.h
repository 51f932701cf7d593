// The one small file layer. Every file operation of both programs goes
// through the table `os`, so that a test can replace a single call with one
// that fails (ENOSPC on a write or close, EACCES on an open, EXDEV on a
// rename, EIO on a read) and check what the programs do about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <dirent.h>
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
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*stat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*futimens)(int fd, const struct timespec times[2]);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    time_t (*time)(time_t* t);
};

// The table in use; starts as the real POSIX calls.
extern os_ops os;
// The real POSIX calls, for putting the table back.
extern const os_ops real_os;

// Result of a line read.
enum class rd { ok, eof, error };

// A buffered file. Lines are read with the rule of C's fgets: at most
// `max_chars` characters, or up to and including the line feed. Every open
// File is known to close_all_files(), which the fatal path calls.
class File {
public:
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Modes: "r" read; "w" create or empty, write; "a" create, append;
    // "r+" read and write; "w+" create or empty, read and write;
    // "a+" create, read and append. Returns false (errno set) on failure.
    bool open(const std::string& path, const char* mode);
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Flushes and closes; 0 on success, -1 when the flush or close failed.
    int close();
    // Writes what is buffered; false when the write failed.
    bool flush();

    bool write(const void* data, size_t n);
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    // The one CR LF writer: the text followed by carriage return, line feed.
    bool put_line(std::string_view s);

    // Reads one line (fgets rule). Text after a NUL byte is dropped, as a C
    // string would end there.
    rd read_line(std::string& out, size_t max_chars);
    // True when the last line read ended in its line feed, also when a NUL
    // byte in the line dropped the line feed from the text.
    bool line_ended() const { return line_ended_; }
    // Reads up to n bytes; returns the count (0 at the end) or -1.
    long read(void* buf, size_t n);

    bool seek(off_t off, int whence = SEEK_SET);
    bool rewind() { return seek(0, SEEK_SET); }
    off_t tell();
    bool failed() const { return error_; }
    int fd() const { return fd_; }

private:
    bool fill();
    bool drop_read_buffer();
    bool write_all(const char* data, size_t len);

    int fd_ = -1;
    bool append_ = false;
    bool error_ = false;
    bool line_ended_ = false;
    std::string path_;
    std::vector<char> rbuf_;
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
int rename_file(const std::string& from, const std::string& to);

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
int find_next(dir_scan& s, find_result& r);
void find_close(dir_scan& s);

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
