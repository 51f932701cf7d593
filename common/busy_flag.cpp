#include "busy_flag.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "fileio.h"
#include "records.h"

// One flag held, in a list that the signal handler can walk at any moment:
// a node is linked in (one store) once its flag exists and linked out (one
// store) before its flag is removed, so the handler never removes a flag
// that another program made after ours was gone.
struct busy_flags::held {
    explicit held(std::string p) : path(std::move(p)), c_path(path.c_str()) {}
    std::string path;
    const char* c_path;
    std::atomic<held*> next{nullptr};
};

namespace {

// Every flag the program holds, whichever holder took it. The one piece of a
// run's state that lives process-wide: the signal handler can reach nothing
// else.
std::atomic<busy_flags::held*> held_list{nullptr};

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

// ---- flags in other spellings ------------------------------------------------------------
//
// binkd writes its flags in small letters, and that spelling is caught by
// the exclusive create itself. A flag in another spelling is seen through
// the run's spelling_watch. Names that go are not reported (every flag the
// run removes would be): a flag in another spelling known to be there is
// looked up again when its system's flag is taken. Where no watch can be
// had, the outbound is listed for every flag.

using outbound_state = spelling_watch::outbound_state;

// The text of our flags: the process id and a line feed, made once a run.
const std::string& pid_text(spelling_watch& watch) {
    if (watch.pid_text.empty()) watch.pid_text = std::to_string(::getpid()) + "\n";
    return watch.pid_text;
}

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

void list_outbound(const std::string& outbound, outbound_state& s) {
    s.odd.clear();
    std::vector<std::string> names;
    list_names(outbound, names);
    for (const auto& n : names) note(s, n);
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

// True when the flag `name` (small letters) exists in another spelling.
bool other_spelling(spelling_watch& watch, const std::string& outbound, const std::string& name) {
    if (watched(watch, outbound)) {
        drain(watch);
        outbound_state* s = watched(watch, outbound);   // a reported removal forgot the old watch
        if (s) {
            if (!s->listed) list_outbound(outbound, *s);
            auto it = s->odd.find(name);
            if (it == s->odd.end()) return false;
            // still there?
            for (auto n = it->second.begin(); n != it->second.end();) {
                struct stat st;
                if (os.stat(join_path(outbound, *n).c_str(), &st) != 0 && errno == ENOENT) n = it->second.erase(n);
                else ++n;
            }
            if (!it->second.empty()) return true;
            s->odd.erase(it);
            return false;
        }
    }
    std::vector<std::string> names;
    list_names(outbound, names);
    for (const auto& n : names)
        if (n != name && iequals(n, name)) return true;
    return false;
}

}  // namespace

std::string busy_flag_path(const std::string& outbound, const std::string& flow_name) {
    size_t dot = flow_name.rfind('.');
    return join_path(outbound, to_lower(flow_name.substr(0, dot)) + ".bsy");
}

spelling_watch::~spelling_watch() {
    if (fd >= 0) os.close(fd);
}

busy_flags::busy_flags(spelling_watch& watch) : watch_(watch) {}
busy_flags::~busy_flags() { release(); }

flag_result busy_flags::take(const std::string& outbound, const std::string& flow_name) {
    std::string path = busy_flag_path(outbound, flow_name);
    for (const auto& h : held_)
        if (h->path == path) return flag_result::taken;
    catch_ending_signals();
    int fd = os.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno == EEXIST ? flag_result::busy : flag_result::failed;
    auto h = std::make_unique<held>(path);
    link_in(h.get());
    // The name is what counts; a flag whose text could not be written is
    // ours all the same.
    const std::string& text = pid_text(watch_);
    if (os.write(fd, text.data(), text.size()) < 0) { /* the flag stands without its text */ }
    os.close(fd);
    if (other_spelling(watch_, outbound, name_part(path))) {
        link_out(h.get());
        remove_file(path);
        return flag_result::busy;
    }
    held_.push_back(std::move(h));
    return flag_result::taken;
}

void busy_flags::release() {
    for (auto& h : held_) {
        link_out(h.get());
        remove_file(h->path);
    }
    held_.clear();
}
