// Shared test helpers: temporary node trees, running the programs, reading
// and writing files, and making single file-layer calls fail.
#pragma once

#include <cerrno>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>

#include "fileio.h"

// A temporary directory, removed with everything in it at the end.
struct temp_dir {
    std::string path;   // ends in '/'
    temp_dir();
    ~temp_dir();
    std::string operator/(const std::string& name) const { return path + name; }
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// The permission bits of a path (07777 when it cannot be queried).
mode_t mode_of(const std::string& path);
// Sets the umask for one test and puts the old one back.
struct with_umask {
    mode_t old;
    explicit with_umask(mode_t m);
    ~with_umask();
};
void make_dir(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);   // sorted names

// Runs `body` with the log going to a file; returns what was logged.
template <class F>
std::string capture_log(F body);

// A clock that stands still at `fixed_time`, for os.time.
extern int32_t fixed_time;
time_t fixed_clock(time_t* t);

struct run_result {
    int code = -1;
    std::string out;   // standard output (the log)
    std::string err;   // standard error (the console)
};

// Runs a program with the arguments in `cwd`, TZ=EST5EDT, and the given
// standard input; extra environment entries as "NAME=value".
run_result run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& input = "",
                       const std::vector<std::string>& env = {});

// The same in two steps, for programs that run side by side.
struct running_program {
    int pid = -1;
    std::shared_ptr<temp_dir> io;   // standard input, output and error
};
running_program start_program(const std::string& exe, const std::vector<std::string>& args,
                              const std::string& cwd, const std::string& input = "",
                              const std::vector<std::string>& env = {});
run_result finish_program(running_program& p);

// Runs a program's main function in this process (so the file layer can be
// made to fail), with the given standard input, capturing the log and the
// console.
run_result run_main_inproc(int (*main_fn)(int, char**), const std::string& name,
                           const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input = "");

// Runs moxtp_main in this process (so the file layer can be made to fail),
// capturing the log and the console.
run_result run_moxtp_inproc(const std::vector<std::string>& args, const std::string& cwd);

// The log lines without their date and program id: the class character,
// a blank and the text ("! Can't open X").
std::vector<std::string> log_texts(const std::string& log);
bool has_line(const std::string& log, const std::string& text);

// Makes file-layer calls fail. A fault names the call, the errno, a text that
// the path (or for read/write/close the path the descriptor was opened with;
// for rename and link "from\nto"; for an open within an open directory the
// directory's path and the name) must contain, and which matching call
// fails (1 = the first; 0 = every one). A mapping (mmap, madvise) matches by
// the path of the file it maps. With `after_open`, only the calls made once a
// file whose path contains that text has been opened count.
enum class op { open, close, read, write, rename, link, unlink, stat, lseek, mmap, madvise, fsync, fchmod, fchown };
struct fault {
    op which;
    int err;
    std::string path_part;
    int nth = 1;
    std::string after_open{};
};
struct fault_injector {
    explicit fault_injector(std::vector<fault> faults);
    ~fault_injector();
    int hits() const;
};

#include <cstdio>

#include "log.h"

// Reads `cfg_path` as moxtp's configuration in this process, with `args`
// after its /C switch: the exit code of the fatal error it ended with, or
// 0 when it returned.
int read_config_from(const std::string& cfg_path, const std::vector<std::string>& args = {});

template <class F>
std::string capture_log(F body) {
    temp_dir io;
    std::FILE* out = std::fopen((io / "out").c_str(), "w+");
    log_out = out;
    body();
    log_out = stdout;
    std::fclose(out);
    return read_file(io / "out");
}
