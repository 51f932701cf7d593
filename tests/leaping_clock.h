// A clock for the timeout of commands, in tests that must not wait for it.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "fileio.h"

// Time that passes at once: once a command has said "ready", a wait in
// which nothing happens takes no time but moves the clock on by all of it,
// up to the first SIGTERM (for a command that ignores it, `ignores_term`,
// from then on too); after it, time is real again for every command. And
// the signals sent.
struct leaping_clock {
    static inline bool leaping = false;
    static inline bool ignores_term = false;
    static inline long long offset_ms = 0;
    static inline std::vector<int> signals;
    explicit leaping_clock(bool term_ignored = false) {
        leaping = false;
        ignores_term = term_ignored;
        offset_ms = 0;
        signals.clear();
        os.clock_gettime = [](clockid_t c, struct timespec* ts) {
            int r = real_os.clock_gettime(c, ts);
            if (c == CLOCK_MONOTONIC) {
                long long ns = ts->tv_nsec + (offset_ms % 1000) * 1000000;
                ts->tv_sec += offset_ms / 1000 + ns / 1000000000;
                ts->tv_nsec = ns % 1000000000;
            }
            return r;
        };
        os.poll = [](struct pollfd* fds, nfds_t n, int timeout) {
            bool term_sent = !signals.empty();
            if (!leaping || (term_sent && !ignores_term)) return real_os.poll(fds, n, timeout);
            int r = real_os.poll(fds, n, 0);
            if (r == 0) offset_ms += timeout;
            return r;
        };
        os.read = [](int fd, void* buf, size_t n) {
            ssize_t r = real_os.read(fd, buf, n);
            if (r > 0 && std::string(static_cast<char*>(buf), static_cast<size_t>(r)).find("ready") != std::string::npos)
                leaping = true;
            return r;
        };
        os.kill = [](pid_t pid, int sig) {
            signals.push_back(sig);
            return real_os.kill(pid, sig);
        };
    }
    ~leaping_clock() { os = real_os; }
};
