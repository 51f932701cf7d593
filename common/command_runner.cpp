#include "command_runner.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileio.h"
#include "log.h"

extern char** environ;

namespace {

constexpr size_t LINE_KEPT = 4096;        // of one output line: the rest of a longer one is dropped
constexpr size_t READ_TURN = 64 * 1024;   // read at most this between two looks at the clock
constexpr size_t DRAIN_MAX = 1024 * 1024; // read once the command has ended (what it left in the pipe)
constexpr int SLICE_MS = 100;             // the wait between two looks for its end, where it cannot be watched

long long now_ms() {
    struct timespec ts {};
    os.clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The command's output, logged a line at a time as it comes.
class output_log {
public:
    void take(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                end_line();
                continue;
            }
            if (line_.size() < LINE_KEPT) line_ += data[i];
            open_ = true;
        }
    }
    // The last line, when it had no line end; the count of lines dropped.
    size_t finish() {
        if (open_) end_line();
        return dropped_;
    }

private:
    void end_line() {
        open_ = false;
        if (logged_ >= EXEC_OUTPUT_LINES) {
            ++dropped_;
        } else {
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            // A control character never reaches the log: no line of the
            // command's can pass for one of ours.
            for (char& c : line_)
                if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) c = '?';
            log_msg("  exec: " + line_);
            ++logged_;
        }
        line_.clear();
    }
    std::string line_;
    bool open_ = false;   // a line has begun
    size_t logged_ = 0;
    size_t dropped_ = 0;
};

void close_fds(unsigned first, unsigned last, long max_fd) {
    if (first > last) return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
    for (unsigned long fd = first; fd <= last && fd < static_cast<unsigned long>(max_fd); ++fd) ::close(static_cast<int>(fd));
}

// The child, between fork and execve: only calls that are safe there. Its
// error pipe is closed by a successful execve; a failure writes errno into it.
[[noreturn]] void start_program(char* const* argv, int null_fd, int out_w, int err_w, long max_fd) {
    ::setpgid(0, 0);
    // The signals the run catches end the child as they would any program.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL))
            ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Each end above 2 first, whatever its number, then into place.
    int err = ::fcntl(err_w, F_DUPFD_CLOEXEC, 3);
    int in = ::fcntl(null_fd, F_DUPFD, 3);
    int out = ::fcntl(out_w, F_DUPFD, 3);
    int e = 0;
    if (err < 0 || in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) e = errno;
    if (e == 0) {
        // Nothing of the run's (nor of what started it) reaches the program.
        close_fds(3, static_cast<unsigned>(err) - 1, max_fd);
        close_fds(static_cast<unsigned>(err) + 1, ~0U, max_fd);
        os.execve(argv[0], argv, environ);
        e = errno;
    }
    if (err >= 0) {
        ssize_t n = ::write(err, &e, sizeof e);
        (void)n;
    }
    ::_exit(127);
}

}  // namespace

command_run run_command(const std::vector<std::string>& words, const std::string& file, int timeout) {
    const char* program = words[0].c_str();
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    auto cannot_run = [&](int e) { log_msg(fmt("!Cannot run %s: %s", program, std::strerror(e))); };

    // Its exit is ours to take: a SIGCHLD ignored by whoever started the run
    // would have the system take it away.
    struct sigaction chld {};
    if (::sigaction(SIGCHLD, nullptr, &chld) == 0 && !(chld.sa_flags & SA_SIGINFO) && chld.sa_handler == SIG_IGN) {
        chld.sa_handler = SIG_DFL;
        ::sigaction(SIGCHLD, &chld, nullptr);
    }
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    int null_fd = os.open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
    auto close_all = [&] {
        for (int fd : {null_fd, out[0], out[1], err[0], err[1]})
            if (fd >= 0) os.close(fd);
    };
    if (null_fd < 0 || os.pipe2(out, O_CLOEXEC) != 0 || os.pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        close_all();
        cannot_run(e);
        return command_run::not_started;
    }
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
    log_flush();   // the run's lines before the command's
    pid_t pid = os.fork();
    if (pid == 0) start_program(argv.data(), null_fd, out[1], err[1], max_fd);
    if (pid < 0) {
        int e = errno;
        close_all();
        cannot_run(e);
        return command_run::not_started;
    }
    ::setpgid(pid, pid);   // (the child does so too: whichever comes first)
    for (int* fd : {&null_fd, &out[1], &err[1]}) {
        os.close(*fd);
        *fd = -1;
    }
    int exec_error = 0;
    ssize_t n;
    do n = os.read(err[0], &exec_error, sizeof exec_error);
    while (n < 0 && errno == EINTR);
    os.close(err[0]);
    err[0] = -1;
    int status = 0;
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        while (os.waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_all();
        cannot_run(exec_error);
        return command_run::ended;
    }

    // Its output is read as it comes, until it ends or its time is up.
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    int pidfd = os.pidfd_open(pid, 0);   // readable once it has ended; else it is looked for in slices
    output_log output;
    char buf[4096];
    // Reads what the pipe holds, up to `limit` bytes: false at its end.
    auto read_output = [&](size_t limit) {
        for (size_t got = 0; got < limit;) {
            ssize_t r = os.read(out[0], buf, sizeof buf);
            if (r > 0) {
                output.take(buf, static_cast<size_t>(r));
                got += static_cast<size_t>(r);
            } else if (r < 0 && errno == EINTR) {
                continue;
            } else {
                return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }
        }
        return true;
    };
    auto signal_group = [&](int sig) {
        if (os.kill(-pid, sig) != 0) os.kill(pid, sig);
    };
    long long deadline = now_ms() + static_cast<long long>(timeout) * 1000;
    bool reading = true, ended = false, timed_out = false, killed = false, watch_failed = false;
    int watch_error = 0;
    while (!ended) {
        long long t = now_ms();
        if (!timed_out && t >= deadline) {
            timed_out = true;
            signal_group(SIGTERM);
            deadline = t + EXEC_KILL_GRACE * 1000LL;
        } else if (timed_out && !killed && t >= deadline) {
            killed = true;
            signal_group(SIGKILL);
        }
        long long wait = killed ? SLICE_MS : std::max(0LL, deadline - t);
        if (pidfd < 0) wait = std::min(wait, static_cast<long long>(SLICE_MS));
        struct pollfd fds[2];
        nfds_t count = 0;
        if (reading) fds[count++] = {out[0], POLLIN, 0};
        if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
        int r = os.poll(count ? fds : nullptr, count, static_cast<int>(std::min(wait, static_cast<long long>(INT_MAX))));
        if (r < 0 && errno != EINTR) {
            // It can no longer be watched: it is ended at once.
            watch_failed = true;
            watch_error = errno;
            signal_group(SIGKILL);
            while (os.waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        if (reading && r > 0 && fds[0].revents != 0 && !read_output(READ_TURN)) {
            // its end, or a pipe that cannot be read: closed, so that the
            // command never waits for room in it
            reading = false;
            os.close(out[0]);
            out[0] = -1;
        }
        pid_t w = os.waitpid(pid, &status, WNOHANG);
        if (w == pid) ended = true;
        else if (w < 0 && errno != EINTR) {
            ended = true;   // (its exit was taken from us)
            status = 0xff00;
        }
    }
    // What it wrote just before its end (children it left may hold the pipe
    // open: only what is there is read).
    if (reading) read_output(DRAIN_MAX);
    if (pidfd >= 0) os.close(pidfd);
    close_all();
    size_t dropped = output.finish();
    if (dropped > 0) log_msg(fmt("#%s for %s: %zu more lines of output not logged", program, file.c_str(), dropped));
    if (watch_failed)
        log_msg(fmt("!%s for %s could not be watched (%s), killed", program, file.c_str(), std::strerror(watch_error)));
    else if (timed_out)
        log_msg(fmt("!%s for %s did not end within %d s, killed", program, file.c_str(), timeout));
    else if (WIFSIGNALED(status))
        log_msg(fmt("!%s for %s ended by signal %d", program, file.c_str(), WTERMSIG(status)));
    else
        log_msg(fmt("#Executed %s for %s: exit %d", program, file.c_str(), WEXITSTATUS(status)));
    log_flush();
    return command_run::ended;
}
