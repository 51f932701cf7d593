// The lock file: one run at a time.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "busy_flag.h"
#include "lock_file.h"
#include "log.h"
#include "node_tree.h"
#include "ovadop.h"
#include "run_state.h"

namespace {

// A clock and a sleep that only pretend, and a lock held by "another run"
// (another open of the lock file), given up after `release_after` sleeps.
long long fake_ns = 0;
int sleeps = 0, release_after = -1, held_fd = -1;
long consumed_input = -1;   // how much of the console input was read when the run locked

int fake_clock(clockid_t, struct timespec* ts) {
    ts->tv_sec = static_cast<time_t>(fake_ns / 1000000000);
    ts->tv_nsec = static_cast<long>(fake_ns % 1000000000);
    return 0;
}
int fake_sleep(const struct timespec* req, struct timespec*) {
    fake_ns += static_cast<long long>(req->tv_sec) * 1000000000 + req->tv_nsec;
    if (++sleeps == release_after) ::flock(held_fd, LOCK_UN);
    return 0;
}
int watching_flock(int fd, int op) {
    if (consumed_input < 0) consumed_input = std::ftell(console_in);
    return real_os.flock(fd, op);
}
int failing_flock(int, int) {
    errno = ENOLCK;
    return -1;
}

struct LockFile : ::testing::Test {
    node_tree t;
    std::string lock_path;
    void SetUp() override {
        lock_path = t.p("hold/MOXT.LCK");
        fake_ns = 0;
        sleeps = 0;
        release_after = -1;
        consumed_input = -1;
    }
    void TearDown() override {
        os = real_os;
        if (held_fd >= 0) ::close(held_fd);
        held_fd = -1;
    }
    // Another run holds the lock.
    void hold_lock(const std::string& path) {
        held_fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(held_fd, 0);
        ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
    }
    void pretend_time() {
        os.clock_gettime = fake_clock;
        os.nanosleep = fake_sleep;
    }
};

std::vector<std::string> without_bell(std::vector<std::string> lines) {
    lines.erase(std::remove(lines.begin(), lines.end(), "\a"), lines.end());
    return lines;
}

}  // namespace

TEST_F(LockFile, ASecondRunWaitsThenGivesUp) {
    struct wcase {
        std::string name;
        int release_after;   // sleeps until the other run ends; -1 never
        int code;
    } cases[] = {
        {"the other run ends meanwhile", 3, 0},
        {"the other run goes on for ten minutes", -1, EXIT_LOCKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_tree n;
        std::string lock = n.p("hold/MOXT.LCK");
        n.tic("a.tic", "A.ZIP", "a");
        hold_lock(lock);
        pretend_time();
        release_after = c.release_after;
        sleeps = 0;
        fake_ns = 0;
        auto r = n.run();
        os = real_os;
        EXPECT_EQ(r.code, c.code) << r.out;
        auto lines = without_bell(texts(r));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "* Waiting for the run that holds " + lock);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
        if (c.code == 0) {
            EXPECT_EQ(sleeps, 3);
            EXPECT_TRUE(exists(n.p("a1/A.ZIP")));
        } else {
            // ten minutes of waiting, and then not a file touched
            EXPECT_GE(fake_ns, LOCK_WAIT_SECONDS * 1000000000LL);
            EXPECT_LT(fake_ns, (LOCK_WAIT_SECONDS + 1) * 1000000000LL);
            EXPECT_EQ(lines, (std::vector<std::string>{"* Waiting for the run that holds " + lock,
                                                       "! Another run holds " + lock}));
            EXPECT_EQ(n.files("in"), (std::vector<std::string>{"A.ZIP", "a.tic"}));
            EXPECT_EQ(n.files("hold"), std::vector<std::string>{"MOXT.LCK"});
            EXPECT_TRUE(n.files("a1").empty());
        }
        ::close(held_fd);
        held_fd = -1;
        // a free lock: no waiting, no message; the lock file stays
        n.tic("b.tic", "B.ZIP", "b");
        r = n.run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_FALSE(has_line(r.out, "* Waiting for the run that holds " + lock));
        EXPECT_TRUE(exists(n.p("a1/B.ZIP")));
        EXPECT_TRUE(exists(lock));
    }
}

TEST_F(LockFile, ALockThatCannotBeHadEndsTheRun) {
    struct fcase {
        std::string name;
        bool no_file;   // else flock itself fails
        std::string msg;
    } cases[] = {
        {"the lock file cannot be made", true, "! Can't create lock file " + lock_path + " (Permission denied)"},
        {"the lock cannot be taken", false, "! Can't lock " + lock_path + " (No locks available)"},
    };
    t.tic("a.tic", "A.ZIP", "a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r;
        if (c.no_file) {
            fault_injector fi({{op::open, EACCES, "MOXT.LCK"}});
            r = t.run();
        } else {
            os.flock = failing_flock;
            r = t.run();
            os = real_os;
        }
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(without_bell(texts(r)), std::vector<std::string>{c.msg});
        EXPECT_EQ(t.files("in"), (std::vector<std::string>{"A.ZIP", "a.tic"}));
    }
}

TEST_F(LockFile, TheAnnouncerLocksOnceItsDialogueIsOver) {
    write_file(t.p("a1/readme.txt"), "news");
    t.extra = "STOPDUP " + t.p("dup") + "\n";
    t.write_cfg();
    hold_lock(lock_path);
    pretend_time();
    os.flock = watching_flock;
    const std::string answers = "\n\nFresh news\n";   // release, replaced file, description
    auto r = run_main_inproc(ovadop_main, "ovadop", {"/C" + t.cfg_path(), "/Afiles", "/Freadme.txt"}, t.d.path,
                             answers);
    EXPECT_EQ(r.code, EXIT_LOCKED) << r.out;
    EXPECT_EQ(consumed_input, static_cast<long>(answers.size()));   // every answer was in
    EXPECT_TRUE(has_line(r.out, "* Waiting for the run that holds " + lock_path)) << r.out;
    EXPECT_TRUE(has_line(r.out, "! Another run holds " + lock_path)) << r.out;
    // nothing written, moved or removed
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});
    EXPECT_TRUE(t.files("out").empty());
    // (the duplicate test of the dialogue only reads: it may have made an empty DUP file)
    for (const auto& f : t.files("dup")) EXPECT_EQ(read_file(t.p("dup/" + f)), "") << f;
    EXPECT_TRUE(t.files("tmp").empty());
    EXPECT_EQ(t.files("a1"), std::vector<std::string>{"readme.txt"});
}

namespace {
// The lines of a text file with CR LF ends.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t b = 0, e; (e = text.find("\r\n", b)) != std::string::npos; b = e + 2) lines.push_back(text.substr(b, e - b));
    return lines;
}
}  // namespace

TEST_F(LockFile, TwoRunsStartedTogetherKeepEveryFileInOnePlace) {
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2\n1:234/3 pw3 C\n1:234/4 pw4 H\n1:234/6 pw6 F\n";
    const std::map<std::string, std::string> password = {
        {"00EA0002.FLO", "pw2"}, {"00EA0003.CLO", "pw3"}, {"00EA0004.HLO", "pw4"}, {"00EA0006.FLO", "pw6"}};
    const int files = 200;
    for (int i = 0; i < files; ++i) {
        std::string n = fmt("%03d", i);
        t.tic("c" + n + ".tic", "F" + n + ".ZIP", "file " + n);
    }
    t.write_cfg();
    auto first = start_program(MOXTP_EXE, {"/C" + t.cfg_path()}, t.d.path);
    auto second = start_program(MOXTP_EXE, {"/C" + t.cfg_path()}, t.d.path);
    auto r1 = finish_program(first), r2 = finish_program(second);
    ASSERT_EQ(r1.code, 0) << r1.out;
    ASSERT_EQ(r2.code, 0) << r2.out;

    // every received file lies in the area, and nowhere else
    EXPECT_TRUE(t.files("in").empty());
    EXPECT_EQ(t.files("a1").size(), static_cast<size_t>(files) + 1);   // and FILES.BBS
    for (int i = 0; i < files; ++i) EXPECT_EQ(read_file(t.p(fmt("a1/F%03d.ZIP", i))), fmt("file %03d", i));

    // every FLO line names an existing file and that file's own control file,
    // made for this system alone, with this system's password
    EXPECT_EQ(t.files("out"), (std::vector<std::string>{"00EA0002.FLO", "00EA0003.CLO", "00EA0004.HLO", "00EA0006.FLO"}));
    std::map<std::string, int> named;   // control file: FLO lines naming it
    for (const auto& [flo, pw] : password) {
        SCOPED_TRACE(flo);
        auto lines = crlf_lines(read_file(t.p("out/" + flo)));
        ASSERT_EQ(lines.size(), 2u * files);
        std::map<std::string, int> sent;
        for (size_t i = 0; i + 1 < lines.size(); i += 2) {
            const std::string& file = lines[i];
            ASSERT_EQ(lines[i + 1].substr(0, 1), "#");
            std::string ctl = lines[i + 1].substr(1);
            EXPECT_TRUE(exists(file)) << file;
            ++sent[name_part(file)];
            ++named[ctl];
            auto ctl_lines = crlf_lines(read_file(ctl));
            ASSERT_FALSE(ctl_lines.empty()) << ctl;
            if (flo == "00EA0006.FLO") {   // the FLE form: name on line 2, password on line 5
                ASSERT_GE(ctl_lines.size(), 5u) << ctl;
                EXPECT_EQ(ctl_lines[1], name_part(file)) << ctl;
                EXPECT_EQ(ctl_lines[4], "From: 234/5 " + pw) << ctl;
            } else {
                EXPECT_NE(std::find(ctl_lines.begin(), ctl_lines.end(), "File " + name_part(file)), ctl_lines.end())
                    << ctl;
                EXPECT_EQ(ctl_lines.back(), "Pw " + pw) << ctl;
            }
        }
        EXPECT_EQ(sent.size(), static_cast<size_t>(files));   // each file once
    }
    for (const auto& [ctl, n] : named) EXPECT_EQ(n, 1) << ctl;
    EXPECT_EQ(t.files("hold").size(), 4u * files + 1);   // the control files and the lock file
}

namespace {

// A lock file that this user may read but not write, as one that a run as
// root made is for the mailer's user.
int read_only_lock(const char* p, int flags, mode_t m) {
    if (std::string(p).find("MOXT.LCK") != std::string::npos && (flags & (O_WRONLY | O_RDWR))) {
        errno = EACCES;
        return -1;
    }
    return real_os.open(p, flags, m);
}

uid_t root_user() { return 0; }

// The files under a directory, with the user each belongs to.
void give_tree(const std::string& path, uid_t uid) {
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (!S_ISDIR(st.st_mode)) return;
    for (const auto& n : list_dir(path)) give_tree(path + "/" + n, uid);
}

bool flag_was_there = false;
std::string watched_flag;
int flag_watching_sleep(const struct timespec* req, struct timespec* rem) {
    if (sleeps == 0) flag_was_there = exists(watched_flag);
    return fake_sleep(req, rem);
}

}  // namespace

TEST_F(LockFile, ALockFileThatAnotherUserMadeStopsNoRun) {
    write_file(lock_path, "");
    t.tic("a.tic", "A.ZIP", "a");
    os.open = read_only_lock;
    auto r = t.run();
    os = real_os;
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("a1/A.ZIP")));
    EXPECT_EQ(read_file(lock_path), "");
}

TEST_F(LockFile, ALockFileOfRootsStopsNoRunOfTheMailersUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files for another user";
    const uid_t mailer = 65534;
    t.tic("a.tic", "A.ZIP", "a");
    t.write_cfg();
    give_tree(t.d.path.substr(0, t.d.path.size() - 1), mailer);
    write_file(lock_path, "");   // made by a run as root
    ASSERT_EQ(::chown(lock_path.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(lock_path.c_str(), 0644), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::setgid(mailer) != 0 || ::setuid(mailer) != 0) ::_exit(100);
        ::execl(MOXTP_EXE, "moxtp", ("/C" + t.cfg_path()).c_str(), static_cast<char*>(nullptr));
        ::_exit(101);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_TRUE(exists(t.p("a1/A.ZIP")));
    EXPECT_TRUE(t.files("in").empty());
}

TEST_F(LockFile, AsRootARunRefusesWhenHoldBelongsToAnotherUser) {
    struct rcase {
        const char* name;
        uid_t owner;        // HOLD's, when the test runs as root
        bool logfile;       // with a LOGFILE statement
    } cases[] = {{"a user with a name", 65534, false}, {"a user without one", 54321, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_tree n;
        n.tic("a.tic", "A.ZIP", "a");
        if (c.logfile) n.extra = "LOGFILE " + n.p("moxt.log") + "\n";
        uid_t owner = ::geteuid();
        if (owner == 0) {
            owner = c.owner;
            ASSERT_EQ(::chown(n.p("hold").c_str(), owner, owner), 0);
            ASSERT_EQ(::chown(n.d.path.c_str(), owner, owner), 0);   // where the log would go
        }
        const struct passwd* pw = ::getpwuid(owner);
        std::string who = pw ? pw->pw_name : std::to_string(owner);
        os.geteuid = root_user;
        auto r = n.run();
        os = real_os;
        EXPECT_EQ(r.code, 5) << r.out;
        EXPECT_EQ(without_bell(texts(r)), std::vector<std::string>{"! Running as root, but " + n.p("hold") +
                                                                   " belongs to " + who + ": run as that user"});
        // nothing touched
        EXPECT_EQ(n.files("hold"), std::vector<std::string>{});
        EXPECT_EQ(n.files("in"), (std::vector<std::string>{"A.ZIP", "a.tic"}));
        EXPECT_FALSE(exists(n.p("moxt.log")));
        // the same node run as that user, or as root with HOLD its own, runs
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(n.p("hold").c_str(), 0, 0), 0);
            ASSERT_EQ(::chown(n.d.path.c_str(), 0, 0), 0);
        }
        r = n.run();
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(exists(n.p("a1/A.ZIP")));
    }
}

TEST_F(LockFile, TheRunGivesUpItsFlagsBeforeItWaits) {
    reset_globals();
    cfg.hold_dir = t.p("hold/");
    run_state run;
    capture_log([&] { ASSERT_EQ(run.flags.take(t.p("out/"), "00EA0002.FLO"), flag_result::taken); });
    watched_flag = t.p("out/00ea0002.bsy");
    ASSERT_TRUE(exists(watched_flag));
    hold_lock(lock_path);
    pretend_time();
    os.nanosleep = flag_watching_sleep;
    release_after = 2;
    flag_was_there = true;
    std::string log = capture_log([&] { take_run_lock(run); });
    os = real_os;
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"* Waiting for the run that holds " + lock_path});
    EXPECT_FALSE(flag_was_there);
    EXPECT_EQ(run.flags.held_count(), 0u);
    EXPECT_EQ(t.files("out"), std::vector<std::string>{});
    reset_globals();
}
