/*
 * Runs a body in a forked child whose file-changing calls are counted, and kills the child at the
 * chosen one. The replacement functions pass each such call through step, which asks matches
 * whether to die before or after the real call. The parent learns the outcome from the wait status
 * and from files in a scratch directory. A counting run takes the same path but never kills, so
 * its total fits the numbering of the killing runs.
 */
#include "kill_points.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "fileio.h"
#include "helpers.h"
#include "log.h"

namespace {

// The child's plan; only the child ever sets it.
kill_point plan;
int seen = 0;
bool counting = false;
std::map<int, std::string> fd_path;

// True when this call is the one to kill at (before or after it).
bool matches(change c, const std::string& path) {
    if (plan.at != change::any && plan.at != c) return false;
    if (!plan.path_part.empty() && path.find(plan.path_part) == std::string::npos) return false;
    // Counted in both modes. An nth beyond the last matching call is never reached, and the body
    // then ends by itself.
    ++seen;
    return !counting && seen == plan.nth;
}

[[noreturn]] void die() {
    // SIGKILL would discard buffered output, and the parent still wants the log up to this point.
    std::fflush(nullptr);
    ::raise(SIGKILL);
    _exit(137);
}

// matches is asked once per call, since asking advances the count.
template <class F>
auto step(change c, const std::string& path, F call) {
    bool hit = matches(c, path);
    if (hit && !plan.after) die();
    auto r = call();
    if (hit) die();
    return r;
}

int k_open(const char* p, int flags, mode_t m) {
    auto call = [&] { return real_os.open(p, flags, m); };
    // Only an open with O_CREAT is a step, even if the file already exists.
    int fd = (flags & O_CREAT) ? step(change::create, p, call) : call();
    if (fd >= 0) fd_path[fd] = p;
    return fd;
}
int k_openat(int dir, const char* name, int flags, mode_t m) {
    // Only the name is matched here, without the directory's path.
    std::string p = name;
    auto call = [&] { return real_os.openat(dir, name, flags, m); };
    int fd = (flags & O_CREAT) ? step(change::create, p, call) : call();
    if (fd >= 0) fd_path[fd] = p;
    return fd;
}
int k_close(int fd) {
    fd_path.erase(fd);
    return real_os.close(fd);
}
ssize_t k_write(int fd, const void* b, size_t n) {
    auto it = fd_path.find(fd);
    // A write to an unknown descriptor has an empty path: it counts only when the kill point names
    // no path.
    std::string p = it == fd_path.end() ? std::string() : it->second;
    if (fd <= 2) return real_os.write(fd, b, n);   // the log and the console are not steps
    return step(change::write, p, [&] { return real_os.write(fd, b, n); });
}
int k_renameat2(int fa, const char* a, int fb, const char* b, unsigned flags) {
    return step(change::rename, std::string(a) + "\n" + b, [&] { return real_os.renameat2(fa, a, fb, b, flags); });
}
int k_link(const char* a, const char* b) {
    return step(change::rename, std::string(a) + "\n" + b, [&] { return real_os.link(a, b); });
}
int k_unlink(const char* p) {
    return step(change::unlink, p, [&] { return real_os.unlink(p); });
}
int k_ftruncate(int fd, off_t len) {
    auto it = fd_path.find(fd);
    std::string p = it == fd_path.end() ? std::string() : it->second;
    return step(change::truncate, p, [&] { return real_os.ftruncate(fd, len); });
}

struct outcome {
    bool killed;
    int code;
    int changes;
    std::string log;
};

outcome run_child(const kill_point& k, bool count, const std::function<int()>& body, const std::string& cwd) {
    temp_dir io;
    std::string log_path = io / "log", count_path = io / "count";
    // Unflushed output would be copied by the fork and written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        plan = k;
        counting = count;
        seen = 0;
        std::FILE* out = std::fopen(log_path.c_str(), "w");
        log_out = out;
        console_out = out;
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // Set in the child's memory only; the parent's table stays as it is.
        os.open = k_open;
        os.openat = k_openat;
        os.close = k_close;
        os.write = k_write;
        os.renameat2 = k_renameat2;
        os.link = k_link;
        os.unlink = k_unlink;
        os.ftruncate = k_ftruncate;
        int code = body();
        os = real_os;
        std::fflush(nullptr);
        if (count) {
            std::FILE* c = std::fopen(count_path.c_str(), "w");
            std::fprintf(c, "%d\n", seen);
            std::fclose(c);
        }
        // An exit status holds eight bits, so -1 arrives as 255. _exit also skips the destructor
        // of io, which would delete the files the parent is about to read.
        _exit(code & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome o{};
    // Death by another signal is not a kill: killed stays false and code is -1.
    o.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.log = read_file(log_path);
    // A child that ended before writing its count gives 0.
    if (count) o.changes = std::atoi(read_file(count_path).c_str());
    return o;
}

}  // namespace

killed_run run_killed_at(const kill_point& k, const std::function<int()>& body, const std::string& cwd) {
    outcome o = run_child(k, false, body, cwd);
    return {o.killed, o.code, o.log};
}

// Only the kind and path of k matter here; nth and after have no effect.
int count_changes(const kill_point& k, const std::function<int()>& body, const std::string& cwd) {
    return run_child(k, true, body, cwd).changes;
}
