#include "lock_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sys/file.h>

#include "fileio.h"
#include "log.h"
#include "records.h"
#include "run_state.h"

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

// A user's name, or its number when it has none.
std::string user_name(uid_t uid) {
    if (const struct passwd* pw = ::getpwuid(uid); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    return std::to_string(static_cast<unsigned long>(uid));
}

}  // namespace

void refuse_root_run() {
    if (os.geteuid() != 0 || cfg.hold_dir.empty()) return;
    std::string hold = cfg.hold_dir;
    if (hold.size() > 1 && hold.back() == '/') hold.pop_back();
    struct stat st;
    if (os.stat(hold.c_str(), &st) != 0 || st.st_uid == 0) return;
    fatal(fmt("!Running as root, but %s belongs to %s: run as that user", hold.c_str(), user_name(st.st_uid).c_str()),
          5);
}

void take_run_lock(run_state& run) {
    refuse_root_run();
    run_lock& lock = run.lock;
    std::string path = join_path(cfg.hold_dir, LOCK_FILE_NAME);
    // flock needs the file open, not open for writing: a lock file that is
    // there is only read, so one that another user made stops no run.
    if (!lock.file.open(path, "r") && (errno != ENOENT || !lock.file.open(path, "a")))
        fatal(fmt("!Can't create lock file %s (%s)", path.c_str(), std::strerror(errno)), 5);
    int r = try_lock(lock.file);
    if (r == 1) {
        run.release_flags();   // nothing is held while the run waits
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
    if (r < 0) fatal(fmt("!Can't lock %s (%s)", path.c_str(), std::strerror(errno)), 5);
    // The run is the only one now: flags that a killed run of ours left go.
    std::vector<std::string> outbounds;
    for (const auto& z : zone_table) outbounds.push_back(z.outbound);
    remove_stale_flags(run.watch, outbounds);
}

void release_run_lock(run_lock& lock) { lock.file.close(); }
