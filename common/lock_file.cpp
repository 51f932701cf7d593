#include "lock_file.h"

#include <cerrno>
#include <ctime>
#include <sys/file.h>

#include "fileio.h"
#include "log.h"
#include "records.h"

namespace {

constexpr long POLL_NANOSECONDS = 250 * 1000 * 1000;

// 0 locked, 1 held by another run, -1 the lock cannot be taken at all.
int try_lock(File& lock_file) {
    if (os.flock(lock_file.fd(), LOCK_EX | LOCK_NB) == 0) return 0;
    return (errno == EWOULDBLOCK || errno == EINTR) ? 1 : -1;
}

long long seconds_now() {
    struct timespec ts {};
    os.clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec);
}

}  // namespace

void take_run_lock(run_lock& lock) {
    std::string path = join_path(cfg.hold_dir, LOCK_FILE_NAME);
    if (!lock.file.open(path, "a")) fatal(fmt("!Can't create lock file %s", path.c_str()), 5);
    int r = try_lock(lock.file);
    if (r == 1) {
        log_msg(fmt("*Waiting for the run that holds %s", path.c_str()));
        log_flush();   // seen while the run waits
        long long start = seconds_now();
        while (r == 1) {
            if (seconds_now() - start >= LOCK_WAIT_SECONDS)
                fatal(fmt("!Another run holds %s", path.c_str()), EXIT_LOCKED);
            struct timespec pause {0, POLL_NANOSECONDS};
            os.nanosleep(&pause, nullptr);
            r = try_lock(lock.file);
        }
    }
    if (r < 0) fatal(fmt("!Can't lock %s", path.c_str()), 5);
}

void release_run_lock(run_lock& lock) { lock.file.close(); }
