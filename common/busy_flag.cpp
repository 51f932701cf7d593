#include "busy_flag.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "dates.h"
#include "fileio.h"
#include "files.h"
#include "log.h"
#include "records.h"

// One flag held, in a list that the signal handler can walk at any moment:
// a node is linked in (one store) once its flag exists and linked out (one
// store) before its flag is removed, so the handler never removes a flag
// that another program made after ours was gone.
struct busy_flags::held {
    held(std::string p, long long t) : path(std::move(p)), c_path(path.c_str()), taken(t) {}
    std::string path;
    const char* c_path;
    long long taken;   // when it was taken (monotonic clock, nanoseconds)
    std::atomic<held*> next{nullptr};
};

namespace {

// Every flag the program holds, whichever holder took it, and the temporary
// of the flag being written. The one piece of a run's state that lives
// process-wide: the signal handler can reach nothing else.
std::atomic<busy_flags::held*> held_list{nullptr};
std::atomic<const char*> temp_in_hand{nullptr};

void link_in(busy_flags::held* h) {
    h->next.store(held_list.load());
    held_list.store(h);
}

void link_out(busy_flags::held* h) {
    std::atomic<busy_flags::held*>* at = &held_list;
    while (at->load() && at->load() != h) at = &at->load()->next;
    if (at->load() == h) at->store(h->next.load());
}

// A signal that ends the program removes the flags it holds first. The
// handler calls unlink(2) itself: only async-signal-safe calls may be made
// there, and the file layer's table may hold a test's stand-in.
extern "C" void remove_flags_and_end(int sig) {
    for (busy_flags::held* h = held_list.load(); h; h = h->next.load()) ::unlink(h->c_path);
    if (const char* t = temp_in_hand.load()) ::unlink(t);
    ::raise(sig);   // SA_RESETHAND has put the default action back
}

// Installed once, at the first flag, for each of the signals whose action
// is still the default one (a signal the caller ignores stays ignored).
void catch_ending_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = remove_flags_and_end;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(sig, &sa, nullptr);
    }
}

long long monotonic_ns() {
    struct timespec ts {};
    os.clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

const char* program_name() { return announcer_mode ? "ovadop" : "moxtp"; }

std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

const std::string& flag_text(spelling_watch& watch) {
    if (watch.flag_text.empty()) watch.flag_text = our_flag_text();
    return watch.flag_text;
}

// ---- stale flags -------------------------------------------------------------------------

// True when a process of that id runs (or may run: one of another user is
// not ours to signal, but it runs).
bool process_runs(long pid) {
    if (pid <= 0 || pid > INT_MAX) return false;
    if (pid == ::getpid()) return false;   // judged by what this program holds
    return os.kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// True when this program holds the flag at `path`.
bool held_here(const std::string& path) {
    for (busy_flags::held* h = held_list.load(); h; h = h->next.load())
        if (h->path == path) return true;
    return false;
}

// The process id of a flag's first line (blanks around it allowed), or 0.
long flag_pid(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return 0;
    long v = 0;
    size_t start = i;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        v = v * 10 + (line[i] - '0');
        if (v > INT_MAX) return 0;
    }
    if (i == start || line.find_first_not_of(" \t\r", i) != std::string::npos) return 0;
    return v;
}

// Whether a flag's second line names one of our programs on this host.
bool ours(const std::string& line) {
    std::string host = host_name();
    for (const char* prog : {"moxtp", "ovadop"})
        if (line == std::string(prog) + " " + host) return true;
    return false;
}

// Removes the flag at `path` when it is stale (logged): true when it is
// gone, removed or gone by itself, false when it stands. With `ours_only`
// only a flag of ours counts as stale.
bool remove_if_stale(const std::string& path, bool ours_only = false) {
    int fd = os.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    char buf[512];
    ssize_t n = -1;
    if (os.fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = os.read(fd, buf, sizeof buf);
    os.close(fd);
    if (n < 0) return false;
    std::string text(buf, static_cast<size_t>(n));
    size_t nl = text.find('\n');
    std::string first = text.substr(0, nl), second;
    if (nl != std::string::npos) {
        size_t end = text.find('\n', nl + 1);
        second = text.substr(nl + 1, end == std::string::npos ? std::string::npos : end - nl - 1);
        if (!second.empty() && second.back() == '\r') second.pop_back();
    }
    // A flag of our own id that this program does not hold was left by a
    // run before us that had our id.
    long pid = flag_pid(first);
    if (process_runs(pid) || (pid == ::getpid() && held_here(path))) return false;
    if (!ours(second) &&
        (ours_only || static_cast<long long>(now()) - st.st_mtim.tv_sec < FOREIGN_FLAG_STALE_SECONDS))
        return false;
    // Still the flag that was judged?
    struct stat again {};
    if (os.lstat(path.c_str(), &again) != 0) return errno == ENOENT;
    if (again.st_ino != st.st_ino || again.st_dev != st.st_dev || again.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        again.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return false;
    if (remove_file(path) != 0) return errno == ENOENT;
    std::string who = trim_right(first);
    if (who.size() > 20) who.resize(20);
    log_msg(fmt("*Removing stale busy flag %s (process %s is gone)", path.c_str(), who.empty() ? "?" : who.c_str()));
    return true;
}

// ---- writing our flag --------------------------------------------------------------------

enum class placed { made, exists, failed };

// Writes our flag's text into the temporary and links it to the flag's
// name; the temporary goes again either way.
placed place_flag(spelling_watch& watch, const std::string& outbound, const std::string& path) {
    std::string temp = join_path(outbound, FLAG_TEMP_PREFIX + std::to_string(::getpid()) + FLAG_TEMP_EXT);
    const std::string& text = flag_text(watch);
    temp_in_hand.store(temp.c_str());
    struct done_with_temp {
        ~done_with_temp() { temp_in_hand.store(nullptr); }
    } clear_temp;
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = os.open(temp.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST) {   // left by a run before us that had our id
        os.unlink(temp.c_str());
        fd = os.open(temp.c_str(), flags, 0644);
    }
    if (fd < 0) return placed::failed;
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        ssize_t w = os.write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (os.close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        os.unlink(temp.c_str());
        errno = err;
        return placed::failed;
    }
    bool linked = os.link(temp.c_str(), path.c_str()) == 0;
    err = linked ? 0 : errno;
    bool temp_gone = false;
    if (!linked && (err == EPERM || err == EOPNOTSUPP || err == ENOSYS)) {
        // a file system without hard links: the rename that never replaces
        linked = os.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
        err = linked ? 0 : errno;
        temp_gone = linked;
    }
    if (!temp_gone) os.unlink(temp.c_str());
    if (linked) return placed::made;
    errno = err;
    return err == EEXIST ? placed::exists : placed::failed;
}

// The temporary of a flag, its process id; 0 for any other name.
long temp_pid(const std::string& name) {
    size_t pre = std::strlen(FLAG_TEMP_PREFIX), ext = std::strlen(FLAG_TEMP_EXT);
    if (name.size() <= pre + ext || name.compare(0, pre, FLAG_TEMP_PREFIX) != 0 ||
        name.compare(name.size() - ext, ext, FLAG_TEMP_EXT) != 0)
        return 0;
    return flag_pid(name.substr(pre, name.size() - pre - ext));
}

// A temporary left by a killed run, among the names of an outbound: removed.
void sweep(const std::string& outbound, const std::string& name) {
    long pid = temp_pid(name);
    if (pid == 0 || process_runs(pid)) return;   // not one, or another run's being written now
    remove_file(join_path(outbound, name));
}

// ---- flags in other spellings ------------------------------------------------------------
//
// binkd writes its flags in small letters, and that spelling is caught by
// the exclusive create itself. A flag in another spelling is seen through
// the run's spelling_watch. Names that go are not reported (every flag the
// run removes would be): a flag in another spelling known to be there is
// looked up again when its system's flag is taken. Where no watch can be
// had, the outbound is listed for every flag.

using outbound_state = spelling_watch::outbound_state;

bool flag_name(const std::string& name) {
    return name.size() > 4 && iequals(std::string_view(name).substr(name.size() - 4), ".bsy");
}

// A name that is there (listed, or reported as it came).
void note(outbound_state& s, const std::string& name) {
    if (!flag_name(name)) return;
    std::string key = to_lower(name);
    if (key == name) return;
    s.odd[key].insert(name);
}

// The first listing of an outbound in a run also clears it of the
// temporaries that killed runs left.
void sweep_once(spelling_watch& watch, const std::string& outbound, const std::vector<std::string>& names) {
    if (!watch.swept.insert(outbound).second) return;
    for (const auto& n : names) sweep(outbound, n);
}

void list_outbound(spelling_watch& watch, const std::string& outbound, outbound_state& s) {
    s.odd.clear();
    std::vector<std::string> names;
    list_names(outbound, names);
    for (const auto& n : names) note(s, n);
    sweep_once(watch, outbound, names);
    s.listed = true;
}

void forget_watch(spelling_watch& watch, int wd) {
    watch.by_watch.erase(wd);
    for (auto it = watch.wd_of.begin(); it != watch.wd_of.end();)
        it = it->second == wd ? watch.wd_of.erase(it) : std::next(it);
}

// Takes in every change the kernel has reported since the last time.
void drain(spelling_watch& watch) {
    constexpr size_t EVENT_MAX = sizeof(struct inotify_event) + NAME_MAX + 1;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = os.read(watch.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;   // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                for (auto& w : watch.by_watch) w.second.listed = false;
                continue;
            }
            auto it = watch.by_watch.find(e->wd);
            if (it == watch.by_watch.end()) continue;
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                forget_watch(watch, e->wd);
                continue;
            }
            if (e->len == 0) continue;
            note(it->second, std::string(e->name));
        }
        // Room for one more event left over: the queue was empty.
        if (sizeof buf - static_cast<size_t>(n) >= EVENT_MAX) return;
    }
}

// The state of an outbound, watched from now on; nullptr when it cannot be.
outbound_state* watched(spelling_watch& watch, const std::string& outbound) {
    if (watch.fd == -2) {
        watch.fd = os.inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch.fd < 0) watch.fd = -1;
    }
    if (watch.fd < 0) return nullptr;
    auto it = watch.wd_of.find(outbound);
    if (it != watch.wd_of.end()) return &watch.by_watch[it->second];
    int wd = os.inotify_add_watch(watch.fd, outbound.empty() ? "." : outbound.c_str(),
                                  IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return nullptr;
    watch.wd_of[outbound] = wd;
    return &watch.by_watch[wd];
}

// The names of the flag `name` (small letters) in other spellings that
// exist in the outbound.
std::vector<std::string> other_spellings(spelling_watch& watch, const std::string& outbound, const std::string& name) {
    std::vector<std::string> found;
    if (watched(watch, outbound)) {
        drain(watch);
        outbound_state* s = watched(watch, outbound);   // a reported removal forgot the old watch
        if (s) {
            if (!s->listed) list_outbound(watch, outbound, *s);
            auto it = s->odd.find(name);
            if (it == s->odd.end()) return found;
            // still there?
            for (auto n = it->second.begin(); n != it->second.end();) {
                struct stat st;
                if (os.stat(join_path(outbound, *n).c_str(), &st) != 0 && errno == ENOENT) {
                    n = it->second.erase(n);
                } else {
                    found.push_back(*n);
                    ++n;
                }
            }
            if (it->second.empty()) s->odd.erase(it);
            return found;
        }
    }
    std::vector<std::string> names;
    list_names(outbound, names);
    sweep_once(watch, outbound, names);
    for (const auto& n : names)
        if (n != name && iequals(n, name)) found.push_back(n);
    return found;
}

}  // namespace

std::string busy_flag_path(const std::string& outbound, const std::string& flow_name) {
    size_t dot = flow_name.rfind('.');
    return join_path(outbound, to_lower(flow_name.substr(0, dot)) + ".bsy");
}

std::string our_flag_text() { return std::to_string(::getpid()) + "\n" + program_name() + " " + host_name() + "\n"; }

spelling_watch::~spelling_watch() {
    if (fd >= 0) os.close(fd);
}

busy_flags::busy_flags(spelling_watch& watch) : watch_(watch) {}
busy_flags::~busy_flags() { release(); }

void busy_flags::begin_change() {
    if (held_.empty()) return;
    long long t = monotonic_ns();
    size_t n = 0;
    while (n < held_.size() && t - held_[n]->taken >= FLAG_HOLD_NANOSECONDS) ++n;
    remove_front(n);
}

flag_result busy_flags::take(const std::string& outbound, const std::string& flow_name) {
    std::string path = busy_flag_path(outbound, flow_name);
    for (const auto& h : held_)
        if (h->path == path) return flag_result::taken;
    catch_ending_signals();
    for (int attempt = 0;; ++attempt) {
        // A flag that is there already (binkd's, in session) is judged
        // without writing a temporary first.
        struct stat st;
        placed p = os.lstat(path.c_str(), &st) == 0 ? placed::exists : place_flag(watch_, outbound, path);
        if (p == placed::failed) return flag_result::failed;
        if (p == placed::exists) {
            if (attempt == 0 && remove_if_stale(path)) continue;
            return flag_result::busy;
        }
        auto h = std::make_unique<held>(path, monotonic_ns());
        link_in(h.get());
        bool busy = false;
        for (const auto& other : other_spellings(watch_, outbound, name_part(path)))
            if (!remove_if_stale(join_path(outbound, other))) busy = true;
        if (busy) {
            link_out(h.get());
            remove_file(path);
            return flag_result::busy;
        }
        held_.push_back(std::move(h));
        return flag_result::taken;
    }
}

void busy_flags::remove_front(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        link_out(held_[i].get());
        remove_file(held_[i]->path);
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
}

void busy_flags::release() { remove_front(held_.size()); }

void remove_stale_flags(spelling_watch& watch, const std::vector<std::string>& outbounds) {
    std::unordered_set<std::string> done;   // an outbound of two zones is looked at once
    for (const auto& outbound : outbounds) {
        if (!done.insert(outbound).second) continue;
        std::vector<std::string> names;
        if (!list_names(outbound, names)) continue;
        sweep_once(watch, outbound, names);
        for (const auto& n : names)
            if (flag_name(n)) remove_if_stale(join_path(outbound, n), true);
    }
}
