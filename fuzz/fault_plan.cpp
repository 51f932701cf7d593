/*
 * Puts a counting wrapper in front of file calls so that a chosen one fails with a chosen errno.
 * set_fault_plan() turns text lines into one slot per call kind, and each wrapper asks fails()
 * before passing the call on to real_os. Plan and counters are globals shared by every table that
 * fuzz_os() hands out, so a new plan also acts on tables already in use.
 */
#include "fault_plan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "scratch_node.h"

namespace {

// The order must match call_names, since the plan reader uses a name's index there as the enum
// value.
enum call { c_open, c_close, c_read, c_write, c_lseek, c_rename, c_link, c_unlink, c_stat, c_fstat, c_opendir, c_fsync, c_count };
const char* const call_names[c_count] = {"open",   "close", "read", "write", "lseek", "rename",
                                         "link",   "unlink", "stat", "fstat", "opendir", "fsync"};

struct planned {
    long nth = 0;   // 0: none
    int err = EIO;
};
planned plan[c_count];
long calls[c_count];
bool any_fault = false;

// True when this call is the one that fails (errno is then set).
bool fails(call c) {
    if (!any_fault || plan[c].nth == 0) return false;
    // Equality makes the fault strike once: with "write 2 28" the first write passes, the second
    // fails with errno 28, and the third passes as the count is then 3.
    if (++calls[c] != plan[c].nth) return false;
    errno = plan[c].err;
    return true;
}

int f_open(const char* p, int fl, mode_t m) { return fails(c_open) ? -1 : real_os.open(p, fl, m); }
// Shares its count with f_open, so "open 2" may strike either call.
int f_openat(int dir, const char* name, int fl, mode_t m) {
    return fails(c_open) ? -1 : real_os.openat(dir, name, fl, m);
}
int f_close(int fd) {
    if (fails(c_close)) {
        // The real close may change errno, so the planned one is kept across it.
        int e = errno;
        real_os.close(fd);
        errno = e;
        return -1;
    }
    return real_os.close(fd);
}
ssize_t f_read(int fd, void* b, size_t n) { return fails(c_read) ? -1 : real_os.read(fd, b, n); }
ssize_t f_write(int fd, const void* b, size_t n) { return fails(c_write) ? -1 : real_os.write(fd, b, n); }
off_t f_lseek(int fd, off_t o, int w) { return fails(c_lseek) ? -1 : real_os.lseek(fd, o, w); }
int f_renameat2(int fd_a, const char* a, int fd_b, const char* b, unsigned flags) {
    return fails(c_rename) ? -1 : real_os.renameat2(fd_a, a, fd_b, b, flags);
}
int f_link(const char* a, const char* b) { return fails(c_link) ? -1 : real_os.link(a, b); }
int f_unlink(const char* p) { return fails(c_unlink) ? -1 : real_os.unlink(p); }
int f_stat(const char* p, struct stat* st) { return fails(c_stat) ? -1 : real_os.stat(p, st); }
int f_fstat(int fd, struct stat* st) { return fails(c_fstat) ? -1 : real_os.fstat(fd, st); }
DIR* f_opendir(const char* p) { return fails(c_opendir) ? nullptr : real_os.opendir(p); }
int f_fsync(int fd) { return fails(c_fsync) ? -1 : real_os.fsync(fd); }

time_t fixed_clock(time_t* t) {
    if (t) *t = fuzz_now;
    return fuzz_now;
}

}  // namespace

void clear_fault_plan() {
    for (auto& p : plan) p = planned{};
    // Counts left from an earlier run would make the next plan strike too early or not at all.
    for (auto& c : calls) c = 0;
    any_fault = false;
}

void set_fault_plan(const std::vector<std::string>& lines) {
    clear_fault_plan();
    for (const auto& l : lines) {
        char name[16] = {};
        long nth = 0;
        int err = EIO;
        // The width 15 leaves room for the terminating NUL in name; without a third field err
        // stays EIO.
        if (std::sscanf(l.c_str(), "%15s %ld %d", name, &nth, &err) < 2 || nth <= 0) continue;
        for (int c = 0; c < c_count; ++c) {
            if (std::strcmp(name, call_names[c]) != 0) continue;
            // A later line for the same call replaces the earlier one; an errno outside 1 to 199
            // becomes EIO, so "read 3 500" fails the third read with EIO.
            plan[c] = planned{nth, err > 0 && err < 200 ? err : EIO};
            any_fault = true;
        }
    }
}

os_ops fuzz_os() {
    // Starting from a copy leaves real_os unchanged for the wrappers to call, and keeps the real
    // version of whatever is not replaced below.
    os_ops o = real_os;
    o.time = fixed_clock;
    o.open = f_open;
    o.openat = f_openat;
    o.close = f_close;
    o.read = f_read;
    o.write = f_write;
    o.lseek = f_lseek;
    o.renameat2 = f_renameat2;
    o.link = f_link;
    o.unlink = f_unlink;
    o.stat = f_stat;
    o.fstat = f_fstat;
    o.opendir = f_opendir;
    o.fsync = f_fsync;
    return o;
}
