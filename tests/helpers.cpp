/*
 * Gives the tests scratch directories, ways to run a program or a main function with its streams
 * kept in files, and a file layer whose calls can be made to fail. A run writes its input to a
 * scratch directory, waits for the program to end, then reads the output files into the result. A
 * fault injector puts its own functions into the os table; where a call can fail, the fault plan
 * is asked first, and real_os does the work when no fault claims it. The plan and its bookkeeping
 * are shared by the whole process, so two injectors must not overlap.
 */
#include "helpers.h"

#include "config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log.h"
#include "moxtp.h"

namespace fs = std::filesystem;

temp_dir::temp_dir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/moxt_test_XXXXXX";
    char* p = mkdtemp(tmpl);
    if (!p) throw std::runtime_error("mkdtemp");
    path = std::string(p) + "/";
}

temp_dir::~temp_dir() {
    // With an error code, a failed removal is reported there instead of being thrown out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary);
    f << content;
}

// A file that cannot be opened gives an empty string, the same as an empty file; use exists() to
// tell them apart.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

with_umask::with_umask(mode_t m) : old(::umask(m)) {}
with_umask::~with_umask() { ::umask(old); }

void make_dir(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    // The error code makes a directory that cannot be opened give an empty list instead of an
    // exception.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

running_program start_program(const std::string& exe, const std::vector<std::string>& args,
                              const std::string& cwd, const std::string& input,
                              const std::vector<std::string>& env) {
    // The scratch directory is shared with the returned value, so the output files last until
    // finish_program has read them.
    running_program p;
    p.io = std::make_shared<temp_dir>();
    std::string in_path = *p.io / "stdin", out_path = *p.io / "stdout", err_path = *p.io / "stderr";
    write_file(in_path, input);
    pid_t pid = fork();
    if (pid == 0) {
        int in = ::open(in_path.c_str(), O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // _exit leaves without running the test binary's exit handlers or flushing the stdio
        // buffers copied by the fork.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        // These defaults come before the caller's entries, so a test can still set any of these
        // variables itself.
        setenv("TZ", "EST5EDT", 1);
        unsetenv("TIC");
        unsetenv("TEMP");
        unsetenv("SEADOG");
        for (const auto& e : env) {
            // An entry without '=' removes the variable. The first '=' splits the others: "A=b=c"
            // sets A to "b=c".
            size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv failed; the test then sees exit code 127.
        _exit(127);
    }
    p.pid = pid;
    return p;
}

run_result finish_program(running_program& p) {
    int status = 0;
    waitpid(p.pid, &status, 0);
    run_result r;
    // A program ended by a signal gives 128 plus its number, as a shell does: SIGKILL (9) becomes
    // 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(*p.io / "stdout");
    r.err = read_file(*p.io / "stderr");
    return r;
}

run_result run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& input,
                       const std::vector<std::string>& env) {
    running_program p = start_program(exe, args, cwd, input, env);
    return finish_program(p);
}

run_result run_main_inproc(int (*main_fn)(int, char**), const std::string& name,
                           const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input) {
    temp_dir io;
    write_file(io / "in", input);
    std::FILE* in = std::fopen((io / "in").c_str(), "r");
    std::FILE* out = std::fopen((io / "out").c_str(), "w+");
    std::FILE* err = std::fopen((io / "err").c_str(), "w+");
    char old_cwd[4096];
    // An empty string marks that there is no directory to go back to.
    if (!getcwd(old_cwd, sizeof old_cwd)) old_cwd[0] = 0;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) ADD_FAILURE() << "chdir " << cwd;
    std::vector<std::string> store;
    store.push_back(name);
    for (const auto& a : args) store.push_back(a);
    // Pointers are taken only once store is complete: a later push_back could move the strings and
    // leave argv dangling.
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    log_out = out;
    console_out = err;
    console_in = in;
    run_result r;
    r.code = main_fn(static_cast<int>(store.size()), argv.data());
    // The globals go back to the standard streams before the files are closed, so that later
    // logging cannot reach a closed FILE.
    log_out = stdout;
    console_out = stderr;
    console_in = stdin;
    std::fclose(in);
    // Closing flushes what is still buffered, so it must come before the files are read below.
    std::fclose(out);
    std::fclose(err);
    if (old_cwd[0] && chdir(old_cwd) != 0) ADD_FAILURE() << "chdir back";
    r.out = read_file(io / "out");
    r.err = read_file(io / "err");
    return r;
}

run_result run_moxtp_inproc(const std::vector<std::string>& args, const std::string& cwd) {
    return run_main_inproc(moxtp_main, "moxtp", args, cwd);
}

// The class character is column 0, "MOXT " starts at column 18 and the text at column 23. A line
// that does not fit is kept whole.
std::vector<std::string> log_texts(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // default style: "C dd Mon hh:mm:ss MOXT text"
        if (line.size() >= 23 && line.compare(18, 5, "MOXT ") == 0)
            lines.push_back(line.substr(0, 1) + " " + line.substr(23));
        else
            lines.push_back(line);
    }
    return lines;
}

bool has_line(const std::string& log, const std::string& text) {
    // The whole line must be equal, class character and blank included; a part of the text does
    // not match.
    auto lines = log_texts(log);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// ---- fault injection ------------------------------------------------------------------

namespace {
std::vector<fault> plan;
std::map<int, int> counts;          // per fault index: matching calls so far
std::map<int, bool> armed;          // per fault index with after_open: its file was opened
int total_hits = 0;
std::map<int, std::string> fd_path;
std::map<const char*, std::pair<size_t, std::string>> mapped;   // start: length, path

// A call counts for a fault only after passing its kind, arming and path tests. With nth = 2 the
// first matching call gives n = 1 and goes on, the second fails, and the third goes on again. The
// first fault that fires ends the search, so faults later in the plan do not count that call.
bool should_fail(op which, const std::string& path) {
    for (size_t i = 0; i < plan.size(); ++i) {
        const fault& f = plan[i];
        if (f.which != which) continue;
        if (!f.after_open.empty() && !armed[static_cast<int>(i)]) continue;
        if (!f.path_part.empty() && path.find(f.path_part) == std::string::npos) continue;
        int n = ++counts[static_cast<int>(i)];
        if (f.nth == 0 || n == f.nth) {
            errno = f.err;
            ++total_hits;
            return true;
        }
    }
    return false;
}

// An open of `path` arms the faults that wait for it.
void note_open(const std::string& path) {
    // The callers come here after should_fail, so an open never arms a fault against itself.
    // Arming happens before the real open, and so also when that one fails.
    for (size_t i = 0; i < plan.size(); ++i)
        if (!plan[i].after_open.empty() && path.find(plan[i].after_open) != std::string::npos)
            armed[static_cast<int>(i)] = true;
}

// A descriptor not opened through this layer has an empty path, which only faults without a
// path_part match.
std::string path_of(int fd) {
    auto it = fd_path.find(fd);
    return it == fd_path.end() ? std::string() : it->second;
}

int f_open(const char* p, int flags, mode_t m) {
    if (should_fail(op::open, p)) return -1;
    note_open(p);
    int fd = real_os.open(p, flags, m);
    if (fd >= 0) fd_path[fd] = p;
    return fd;
}
// A file opened within an open directory is known by the directory's path
// and its name.
int f_openat(int dir, const char* name, int flags, mode_t m) {
    std::string p = path_of(dir);
    if (!p.empty() && p.back() != '/') p += '/';
    // The current directory or an absolute name leaves the name as it is. Otherwise directory
    // "/t/q" and name "a" give "/t/q/a", with no second slash when the directory already ends in
    // one.
    p = dir == AT_FDCWD || name[0] == '/' ? std::string(name) : p + name;
    if (should_fail(op::open, p)) return -1;
    note_open(p);
    int fd = real_os.openat(dir, name, flags, m);
    if (fd >= 0) fd_path[fd] = p;
    return fd;
}
int f_close(int fd) {
    // The path is fetched before the entry is erased; the number may soon be given to another
    // file.
    std::string p = path_of(fd);
    fd_path.erase(fd);
    if (should_fail(op::close, p)) {
        // The descriptor is really closed although failure is reported, so an injected fault leaks
        // none. That close may change errno, which is why it is set again from the plan.
        real_os.close(fd);
        errno = ENOSPC;
        for (auto& f : plan)
            if (f.which == op::close && (f.path_part.empty() || p.find(f.path_part) != std::string::npos))
                errno = f.err;
        return -1;
    }
    return real_os.close(fd);
}
ssize_t f_read(int fd, void* b, size_t n) {
    if (should_fail(op::read, path_of(fd))) return -1;
    return real_os.read(fd, b, n);
}
ssize_t f_write(int fd, const void* b, size_t n) {
    if (should_fail(op::write, path_of(fd))) return -1;
    return real_os.write(fd, b, n);
}
off_t f_lseek(int fd, off_t o, int w) {
    if (should_fail(op::lseek, path_of(fd))) return -1;
    return real_os.lseek(fd, o, w);
}
int f_renameat2(int fa, const char* a, int fb, const char* b, unsigned flags) {
    // Both names are searched as one text, so a path_part can match either of them, or a pair
    // joined by the newline.
    if (should_fail(op::rename, std::string(a) + "\n" + b)) return -1;
    return real_os.renameat2(fa, a, fb, b, flags);
}
int f_link(const char* a, const char* b) {
    if (should_fail(op::link, std::string(a) + "\n" + b)) return -1;
    return real_os.link(a, b);
}
int f_unlink(const char* p) {
    if (should_fail(op::unlink, p)) return -1;
    return real_os.unlink(p);
}
int f_stat(const char* p, struct stat* st) {
    if (should_fail(op::stat, p)) return -1;
    return real_os.stat(p, st);
}
std::string path_at(const void* addr) {
    const char* a = static_cast<const char*>(addr);
    // upper_bound finds the first mapping that starts beyond the address, so the one before it is
    // the only candidate. With a start of 0x1000 and a length of 0x200, 0x11ff is inside and
    // 0x1200 is not.
    auto it = mapped.upper_bound(a);
    if (it == mapped.begin()) return {};
    --it;
    return a < it->first + it->second.first ? it->second.second : std::string();
}
void* f_mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    std::string p = path_of(fd);
    if (should_fail(op::mmap, p)) return MAP_FAILED;
    void* m = real_os.mmap(a, n, prot, flags, fd, off);
    // The path is kept by address, because the descriptor may be closed while the mapping lives
    // on.
    if (m != MAP_FAILED) mapped[static_cast<const char*>(m)] = {n, p};
    return m;
}
int f_munmap(void* a, size_t n) {
    mapped.erase(static_cast<const char*>(a));
    return real_os.munmap(a, n);
}
int f_madvise(void* a, size_t n, int advice) {
    if (should_fail(op::madvise, path_at(a))) return -1;
    return real_os.madvise(a, n, advice);
}
int f_fsync(int fd) {
    if (should_fail(op::fsync, path_of(fd))) return -1;
    return real_os.fsync(fd);
}
int f_fchmod(int fd, mode_t m) {
    if (should_fail(op::fchmod, path_of(fd))) return -1;
    return real_os.fchmod(fd, m);
}
int f_fchown(int fd, uid_t u, gid_t g) {
    if (should_fail(op::fchown, path_of(fd))) return -1;
    return real_os.fchown(fd, u, g);
}
}  // namespace

// Starts with fresh counts and paths, so files opened earlier are unknown by path. Calls not
// replaced here keep their entry in the table.
fault_injector::fault_injector(std::vector<fault> faults) {
    plan = std::move(faults);
    counts.clear();
    armed.clear();
    total_hits = 0;
    fd_path.clear();
    mapped.clear();
    os.open = f_open;
    os.openat = f_openat;
    os.close = f_close;
    os.read = f_read;
    os.write = f_write;
    os.lseek = f_lseek;
    os.renameat2 = f_renameat2;
    os.link = f_link;
    os.unlink = f_unlink;
    os.stat = f_stat;
    os.mmap = f_mmap;
    os.munmap = f_munmap;
    os.madvise = f_madvise;
    os.fsync = f_fsync;
    os.fchmod = f_fchmod;
    os.fchown = f_fchown;
}

fault_injector::~fault_injector() {
    // Restores the whole table, so any other replacement a test made in os, such as a fixed clock,
    // is lost too.
    os = real_os;
    plan.clear();
}

// Counts the failures handed out, not the matching calls that went through.
int fault_injector::hits() const { return total_hits; }

// Every test runs with the same time zone, however the test binary is started.
namespace {
struct fixed_zone {
    fixed_zone() {
        setenv("TZ", "EST5EDT", 1);
        // setenv alone does not change the zone the C library has already loaded.
        tzset();
    }
} zone_for_tests;
}  // namespace

int32_t fixed_time = 0;
time_t fixed_clock(time_t* t) {
    if (t) *t = fixed_time;
    return fixed_time;
}

int read_config_from(const std::string& cfg_path, const std::vector<std::string>& args) {
    std::vector<std::string> store = {"moxtp", "/C" + cfg_path};
    // The caller's arguments follow the /C switch; as above, the pointers are taken only when
    // store is complete.
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    try {
        read_config(static_cast<int>(argv.size()), argv.data());
    } catch (const fatal_exit& e) {
        // Only fatal_exit is turned into a code; other exceptions reach the test.
        return e.code;
    }
    return 0;
}
