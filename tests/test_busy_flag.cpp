// Busy flags: made whole in small letters with our process id, program and
// host, busy in any spelling, stale when their process is gone, held across
// changes about a second at a time, and removed on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "busy_flag.h"
#include "helpers.h"
#include "kill_points.h"
#include "log.h"
#include "records.h"

namespace {

// Fixture for the tests below. Each gets an empty outbound in its own temporary directory and a
// spelling_watch that several busy_flags objects may share. Tests replace entries of the global
// table os to fake failures or a clock.
struct BusyFlag : ::testing::Test {
    temp_dir d;
    spelling_watch watch;
    std::string out;
    void SetUp() override {
        reset_globals();
        // The path ends in a slash because the tests make file names by plain joining, as in out +
        // c.flag.
        out = d / "out/";
        make_dir(out);
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT skips its own restoring, so the real calls are put
        // back here for the next one.
        os = real_os;
        reset_globals();
    }
    // The whole text that a flag of this process must hold: with id 1234 on host mail it is
    // "1234\nmoxtp mail\n". The buffer starts zeroed and its last byte is kept out of
    // gethostname's reach, so a cut name still ends in a null.
    std::string our_text() const {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        return std::to_string(::getpid()) + "\nmoxtp " + host + "\n";
    }
};

// Stands in for inotify_init1 and fails as when the process has no descriptors left. Tests run
// their steps a second time with it, to show that the results do not depend on inotify.
int no_inotify(int) {
    errno = EMFILE;
    return -1;
}

}  // namespace

// Follows one flag through its life for three flow names. The name's letters are made small and
// the extension replaced, whatever it was, so .FLO, .HLO and .clo all lead to .bsy.
TEST_F(BusyFlag, TakenInSmallLettersHoldingOurProcessId) {
    struct {
        const char* flow;
        const char* flag;
    } cases[] = {{"00EA0006.FLO", "00ea0006.bsy"}, {"FFFF0000.HLO", "ffff0000.bsy"}, {"00fa0010.clo", "00fa0010.bsy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(busy_flag_path(out, c.flow), out + c.flag);
        busy_flags mine(watch);
        ASSERT_EQ(mine.take(out, c.flow), flag_result::taken) << c.flow;
        // the id and a line feed as binkd has it, then the program and host
        EXPECT_EQ(read_file(out + c.flag), our_text());
        // The file exists by now, yet the same object must answer taken, not busy: an object knows
        // what it holds before it judges the file.
        EXPECT_EQ(mine.take(out, c.flow), flag_result::taken);   // already ours
        {
            // A second holder in the same process finds our own id in the flag and must still get
            // busy. The inner block makes its destructor run before the check that the flag is
            // still there.
            busy_flags other(watch);
            EXPECT_EQ(other.take(out, c.flow), flag_result::busy);
        }
        EXPECT_TRUE(exists(out + c.flag));   // a holder that got nothing removes nothing
        mine.release();
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
        // Left holding on purpose: its destructor at the end of the round has to remove the flag,
        // which the listing after the loop checks.
        busy_flags again(watch);
        EXPECT_EQ(again.take(out, c.flow), flag_result::taken);
    }
    EXPECT_EQ(list_dir(out), std::vector<std::string>{});   // holders that go remove theirs
}

// Runs four spellings, each with and without inotify. The planted text is a bare number in a new
// file, so it counts as busy even if no process 4242 exists; the table of the stale test has the
// same case.
TEST_F(BusyFlag, AFlagInAnySpellingMeansBusy) {
    for (bool inotify : {true, false}) {
        for (const char* spelling : {"00ea0006.bsy", "00EA0006.BSY", "00Ea0006.bsy", "00ea0006.BSY"}) {
            reset_globals();
            spelling_watch watch;   // a fresh run's
            if (!inotify) os.inotify_init1 = no_inotify;
            write_file(out + spelling, "4242\n");
            busy_flags f(watch);
            EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::busy) << spelling << " inotify " << inotify;
            // A busy answer for one system must not spoil the object for the next, so the same f
            // is used again.
            EXPECT_EQ(f.take(out, "00EA0007.FLO"), flag_result::taken);   // another system is free
            f.release();
            // the other program's flag is left as it was, and nothing of ours
            EXPECT_EQ(list_dir(out), std::vector<std::string>{spelling});
            EXPECT_EQ(read_file(out + spelling), "4242\n");
            remove_file(out + spelling);
            os = real_os;
        }
    }
}

TEST_F(BusyFlag, FlagsThatComeAndGoDuringARunAreSeen) {
    // The outbound is listed once; what comes and goes later is seen all the
    // same, whether the file is made, renamed into place or removed.
    for (bool inotify : {true, false}) {
        reset_globals();
        spelling_watch watch;   // a fresh run's
        if (!inotify) os.inotify_init1 = no_inotify;
        // One object and one watch serve the whole sequence. A listing remembered from the first
        // take would give wrong answers below unless it is kept up to date.
        busy_flags f(watch);
        ASSERT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken);
        // Without this release the next take would answer "already ours" and would not show
        // whether the new file was noticed.
        f.release();
        write_file(out + "00EA0006.BSY", "1\n");
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::busy) << inotify;
        remove_file(out + "00EA0006.BSY");
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken) << inotify;
        f.release();
        // Made outside the outbound and then moved in, so that the flag appears there through a
        // rename alone. Both places lie under the same temporary directory, which keeps the rename
        // within one file system.
        write_file(d / "flag.tmp", "2\n");
        ASSERT_EQ(::rename((d / "flag.tmp").c_str(), (out + "00ea0006.BSY").c_str()), 0);
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::busy) << inotify;
        // The flag leaves by a rename too, which a watch for deletions alone would miss.
        ASSERT_EQ(::rename((out + "00ea0006.BSY").c_str(), (d / "flag.tmp").c_str()), 0);
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken) << inotify;
        f.release();
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
        os = real_os;
    }
}

// Separates failed from busy: when no flag could be made, a caller must not be told that another
// program is at work.
TEST_F(BusyFlag, AFlagThatCannotBeMadeIsAFailureNotBusy) {
    fault_injector fi({{op::open, EACCES, FLAG_TEMP_PREFIX, 0}});
    busy_flags f(watch);
    EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::failed);
    // errno has to come through take's own cleaning up unchanged, as the caller needs it for its
    // message. No other call may stand between the take and this check.
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}

// fatal leaves by throwing fatal_exit. Unwinding destroys f before the handler runs, and that
// destructor removes both flags. The code starts at -1, so a fatal that did not throw would show.
TEST_F(BusyFlag, AFatalErrorRemovesTheFlagsOnItsWayToMain) {
    int code = -1;
    capture_log([&] {
        try {
            busy_flags f(watch);
            ASSERT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken);
            ASSERT_EQ(f.take(out, "00EA0007.HLO"), flag_result::taken);
            fatal("!Can't close x ... Disk full?", 2);
        } catch (const fatal_exit& e) {
            code = e.code;
        }
    });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}

// Destructors do not run when a signal ends a process, so the flags must go by another way. Each
// signal gets its own child, because the child has to die of it.
TEST_F(BusyFlag, ASignalThatEndsTheProgramRemovesItsFlags) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        // A flag of another program for a third system, which must survive the child's end.
        write_file(out + "00ea0009.bsy", "binkd's\n");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit no_core = {0, 0};   // SIGQUIT would leave a core file
            ::setrlimit(RLIMIT_CORE, &no_core);
            busy_flags f(watch);
            bool ok = f.take(out, "00EA0006.FLO") == flag_result::taken &&
                      f.take(out, "00EA0007.HLO") == flag_result::taken;
            // If the signal did not end the child, the next line would leave with 0, and the
            // parent would see an exit where it wants a death by signal.
            if (ok) ::raise(sig);
            ::_exit(ok ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(child, &st, 0), child);
        // Removing the flags must not hide the cause of death: the parent has to see the signal
        // itself, not an ordinary exit status.
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "status " << st;
        // only the flags the program held are gone
        EXPECT_EQ(list_dir(out), std::vector<std::string>{"00ea0009.bsy"}) << sig;
        remove_file(out + "00ea0009.bsy");
    }
}

namespace {

// The id of a process that has ended.
pid_t gone_pid() {
    // The child ends at once and is then waited for. Without the wait it would stay a zombie,
    // whose id still counts as in use.
    pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// A process that runs until the object goes.
struct live_process {
    // The fork happens while the member is initialised, so both processes enter the constructor's
    // body. The child, which sees 0, stays in pause there and does not return into the test.
    pid_t pid = ::fork();
    live_process() {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    // Kills the child and then collects it, so that neither a running process nor a zombie
    // outlives the test.
    ~live_process() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

std::string this_host() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// Sets the access and modification times of a file back by the given seconds from now. It must
// come after the file is written, since writing sets the modification time anew.
void age(const std::string& path, int seconds) {
    struct timespec t[2];
    ::clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= seconds;
    t[1] = t[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

// A monotonic clock that moves only when the test moves it.
long long fake_ns = 0;
// Ignores which clock is asked for and splits the count into seconds and the rest: 1200001000 ns
// gives tv_sec 1 and tv_nsec 200001000.
int fake_clock(clockid_t, struct timespec* ts) {
    ts->tv_sec = static_cast<time_t>(fake_ns / 1000000000LL);
    ts->tv_nsec = static_cast<long>(fake_ns % 1000000000LL);
    return 0;
}

// Every flag made and removed, as the file layer sees it.
std::vector<std::string> flag_events;
// Does the real link first and notes it only if it worked, so the list holds flags that really
// appeared under their final names.
int noting_link(const char* a, const char* b) {
    int r = real_os.link(a, b);
    if (r == 0) flag_events.push_back(std::string("made ") + name_part(b));
    return r;
}
// The temporaries are unlinked through here as well, so only names ending in .bsy are noted. The
// length test comes first because substr with a start below zero would wrap round and throw.
int noting_unlink(const char* p) {
    int r = real_os.unlink(p);
    std::string n = name_part(p);
    if (r == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".bsy") flag_events.push_back("removed " + n);
    return r;
}

}  // namespace

TEST_F(BusyFlag, AStaleFlagIsRemovedAndTheChangeGoesOn) {
    live_process runs;
    const std::string ours = "moxtp " + this_host(), announcer = "ovadop " + this_host();
    // The table holds the rules. A flag of moxtp or ovadop from this host is judged by its process
    // alone: stale at age 0 if that is gone, busy at 7200 s if it runs. Another program's must be
    // both gone and old: 60 s is too new, 3601 s is enough. With no number to check, age alone
    // decides. Our own id in a flag this run did not make means an earlier run.
    struct {
        const char* name;
        std::string text;
        int age_seconds;
        bool stale;
    } cases[] = {
        {"ours, its process gone", std::to_string(gone_pid()) + "\n" + ours + "\n", 0, true},
        {"the announcer's, its process gone", std::to_string(gone_pid()) + "\n" + announcer + "\n", 0, true},
        {"ours, a run before us that had our id", std::to_string(::getpid()) + "\n" + ours + "\n", 0, true},
        {"ours, its process running", std::to_string(runs.pid) + "\n" + ours + "\n", 7200, false},
        {"ours from another host", std::to_string(gone_pid()) + "\nmoxtp elsewhere\n", 0, false},
        {"another program's, its process gone, new", std::to_string(gone_pid()) + "\n", 60, false},
        {"another program's, its process gone, old", std::to_string(gone_pid()) + "\n", 3601, true},
        {"another program's, old, its process running", std::to_string(runs.pid) + "\n", 7200, false},
        {"empty, new", "", 0, false},
        {"empty, old", "", 3700, true},
        {"no number, old", "binkd\n", 3700, true},
    };
    for (const auto& c : cases) {
        for (const char* spelling : {"00ea0006.bsy", "00EA0006.BSY"}) {
            SCOPED_TRACE(std::string(c.name) + " " + spelling);
            // Each case starts as a fresh run with its own watch, so nothing learnt about the
            // previous case's file can decide this one.
            reset_globals();
            spelling_watch fresh_watch;
            write_file(out + spelling, c.text);
            if (c.age_seconds) age(out + spelling, c.age_seconds);
            busy_flags f(fresh_watch);
            // Starts as failed, which no case expects, so a result that was not set cannot pass.
            flag_result r = flag_result::failed;
            std::string log = capture_log([&] { r = f.take(out, "00EA0006.FLO"); });
            if (c.stale) {
                EXPECT_EQ(r, flag_result::taken);
                // The message quotes the first line of the flag as it stands. "binkd\n" gives
                // "(process binkd is gone)"; an empty file has no line feed, so substr takes the
                // empty whole and "?" is shown.
                std::string pid = c.text.substr(0, c.text.find('\n'));
                EXPECT_EQ(log_texts(log), std::vector<std::string>{"* Removing stale busy flag " + out + spelling +
                                                                   " (process " + (pid.empty() ? "?" : pid) +
                                                                   " is gone)"});
                // With the capital spelling this shows two things: the old file is gone, and the
                // new flag has the small-letter name.
                EXPECT_EQ(list_dir(out), std::vector<std::string>{"00ea0006.bsy"});
                EXPECT_EQ(read_file(out + "00ea0006.bsy"), our_text());
            } else {
                EXPECT_EQ(r, flag_result::busy);
                EXPECT_EQ(log, "");
                EXPECT_EQ(list_dir(out), std::vector<std::string>{spelling});
                EXPECT_EQ(read_file(out + spelling), c.text);
            }
            f.release();
            // Clears away the planted flag of a busy case. In a stale case release has already
            // removed the flag by now.
            remove_file(out + spelling);
        }
    }
}

TEST_F(BusyFlag, AFlagIsWrittenWholeOrNotAtAll) {
    // Killed at every step of a take: what is left is no flag, or a whole one
    // that the next run finds stale; a temporary left behind is removed.
    kill_point k;
    // A first run without a kill counts the calls that change files. The lambda returns 0 for
    // success, as a program would.
    int steps = count_changes(k, [&] {
        spelling_watch w;
        busy_flags f(w);
        return f.take(out, "00EA0006.FLO") == flag_result::taken ? 0 : 1;
    });
    ASSERT_GE(steps, 4);   // the temporary made, written, linked, removed
    // Goes one past the count, so that some rounds get through the whole take without the kill
    // point firing. They end at the raise below, which leaves a complete flag behind.
    for (k.nth = 1; k.nth <= steps + 1; ++k.nth) {
        for (bool after : {false, true}) {
            SCOPED_TRACE("kill at step " + std::to_string(k.nth) + (after ? " after" : " before"));
            // Each step is tried twice, with the kill just before it and just after, since what is
            // left on disk differs.
            k.after = after;
            killed_run run = run_killed_at(k, [&] {
                spelling_watch w;
                busy_flags f(w);
                f.take(out, "00EA0006.FLO");
                ::raise(SIGKILL);   // a run killed while it holds the flag
                return 0;
            });
            EXPECT_TRUE(run.killed);
            if (exists(out + "00ea0006.bsy")) {
                // The first line holds the id of the killed child, which is not known here, so the
                // comparison begins at the first line feed.
                std::string text = read_file(out + "00ea0006.bsy");
                EXPECT_EQ(text.substr(text.find('\n')), "\nmoxtp " + this_host() + "\n") << text;
            }
            spelling_watch w;
            busy_flags f(w);
            // The next run must succeed whatever was left. The log is captured because a stale
            // flag found here is reported. The listing after it would also show a temporary that
            // was not cleared.
            capture_log([&] { EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken); });
            EXPECT_EQ(list_dir(out), std::vector<std::string>{"00ea0006.bsy"});
            f.release();
            EXPECT_EQ(list_dir(out), std::vector<std::string>{});
        }
    }
}

TEST_F(BusyFlag, ATemporaryOfARunThatIsGoneIsRemoved) {
    live_process runs;
    // The process id in the name tells whose temporary it is. The first belongs to an ended
    // process and must go; the second belongs to one still running, which may be about to link it.
    const std::string left = FLAG_TEMP_PREFIX + std::to_string(gone_pid()) + FLAG_TEMP_EXT;
    const std::string writing = FLAG_TEMP_PREFIX + std::to_string(runs.pid) + FLAG_TEMP_EXT;
    for (bool inotify : {true, false}) {
        reset_globals();
        spelling_watch fresh_watch;
        if (!inotify) os.inotify_init1 = no_inotify;
        // The text names process 1 although the file name carries the ended id. It must be removed
        // all the same, so the id in the name decides.
        write_file(out + left, "1\n");
        write_file(out + writing, "2\n");
        write_file(out + "MXBSYX.$$$", "not ours\n");
        busy_flags f(fresh_watch);
        ASSERT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken);
        std::vector<std::string> want = {"00ea0006.bsy", "MXBSYX.$$$", writing};
        // The place of the name with the process id depends on its digits, so the expected list is
        // sorted before it is compared.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(list_dir(out), want) << inotify;
        f.release();
        remove_file(out + writing);
        remove_file(out + "MXBSYX.$$$");
        os = real_os;
    }
}

// The three faults strike after the temporary has been opened, so each take has something to clear
// away. Each must give failed, keep the first error in errno and leave the outbound empty.
TEST_F(BusyFlag, AFailedWriteOrLinkLeavesNothing) {
    struct {
        const char* name;
        fault f;
    } cases[] = {
        {"temporary not written", {op::write, ENOSPC, FLAG_TEMP_PREFIX}},
        {"temporary not closed", {op::close, EIO, FLAG_TEMP_PREFIX}},
        {"not linked", {op::link, EACCES, ".bsy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before f, and so destroyed after it: whatever f does on its way out still runs
        // under the injector.
        fault_injector fi({c.f});
        busy_flags f(watch);
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::failed);
        EXPECT_EQ(errno, c.f.err);
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
    }
}

// The clock is set by hand, so the limit of one second can be checked exactly and without waiting.
// Link and unlink are noted to show when flags really come and go, not only what is held at the
// end.
TEST_F(BusyFlag, HeldAcrossChangesAboutASecondAtATime) {
    fake_ns = 1000;
    os.clock_gettime = fake_clock;
    os.link = noting_link;
    os.unlink = noting_unlink;
    flag_events.clear();
    busy_flags f(watch);
    // a change every 300 ms, to two systems each time
    for (int change = 0; change < 9; ++change) {
        // Flags are given up here, not in take. At 0.9 s they are still too young; at 1.2 s they
        // go, and the takes that follow make them again.
        f.begin_change();
        ASSERT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken);
        ASSERT_EQ(f.take(out, "00EA0007.FLO"), flag_result::taken);
        fake_ns += 300 * 1000 * 1000;
    }
    // taken at 0, given up at the change of 1.2 s and taken again, given up
    // at 2.4 s and taken again
    EXPECT_EQ(flag_events, (std::vector<std::string>{"made 00ea0006.bsy", "made 00ea0007.bsy",
                                                      "removed 00ea0006.bsy", "removed 00ea0007.bsy",
                                                      "made 00ea0006.bsy", "made 00ea0007.bsy",
                                                      "removed 00ea0006.bsy", "removed 00ea0007.bsy",
                                                      "made 00ea0006.bsy", "made 00ea0007.bsy"}));
    EXPECT_EQ(f.held_count(), 2u);
    // within one change nothing is given up, however long it takes
    fake_ns += 5LL * 1000 * 1000 * 1000;
    // The clock now stands at about 7.7 s and the first two flags were made at 2.4 s. They stay,
    // because no new change has begun.
    ASSERT_EQ(f.take(out, "00EA0008.FLO"), flag_result::taken);
    EXPECT_EQ(f.held_count(), 3u);
    // a change after a second gives up only what it has held that long
    fake_ns += 999 * 1000 * 1000;
    f.begin_change();
    // Of the three, 00ea0008 has been held for 0.999 s and stays; the other two have been held for
    // about 6.3 s and go.
    EXPECT_EQ(f.held_count(), 1u);
    EXPECT_EQ(list_dir(out), std::vector<std::string>{"00ea0008.bsy"});
    f.release();
    EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}
