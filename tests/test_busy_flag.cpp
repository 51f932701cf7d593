// Busy flags: made exclusively in small letters with our process id, busy
// in any spelling, and removed on every way out of a change.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "busy_flag.h"
#include "helpers.h"
#include "log.h"
#include "records.h"

namespace {

struct BusyFlag : ::testing::Test {
    temp_dir d;
    spelling_watch watch;
    std::string out;
    void SetUp() override {
        reset_globals();
        out = d / "out/";
        make_dir(out);
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
    std::string pid_line() const { return std::to_string(::getpid()) + "\n"; }
};

int no_inotify(int) {
    errno = EMFILE;
    return -1;
}

}  // namespace

TEST_F(BusyFlag, TakenInSmallLettersHoldingOurProcessId) {
    struct {
        const char* flow;
        const char* flag;
    } cases[] = {{"00EA0006.FLO", "00ea0006.bsy"}, {"FFFF0000.HLO", "ffff0000.bsy"}, {"00fa0010.clo", "00fa0010.bsy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(busy_flag_path(out, c.flow), out + c.flag);
        busy_flags mine(watch);
        ASSERT_EQ(mine.take(out, c.flow), flag_result::taken) << c.flow;
        EXPECT_EQ(read_file(out + c.flag), pid_line());   // binkd's form: the id and a line feed
        EXPECT_EQ(mine.take(out, c.flow), flag_result::taken);   // already ours
        {
            busy_flags other(watch);
            EXPECT_EQ(other.take(out, c.flow), flag_result::busy);
        }
        EXPECT_TRUE(exists(out + c.flag));   // a holder that got nothing removes nothing
        mine.release();
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
        busy_flags again(watch);
        EXPECT_EQ(again.take(out, c.flow), flag_result::taken);
    }
    EXPECT_EQ(list_dir(out), std::vector<std::string>{});   // holders that go remove theirs
}

TEST_F(BusyFlag, AFlagInAnySpellingMeansBusy) {
    for (bool inotify : {true, false}) {
        for (const char* spelling : {"00ea0006.bsy", "00EA0006.BSY", "00Ea0006.bsy", "00ea0006.BSY"}) {
            reset_globals();
            spelling_watch watch;   // a fresh run's
            if (!inotify) os.inotify_init1 = no_inotify;
            write_file(out + spelling, "4242\n");
            busy_flags f(watch);
            EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::busy) << spelling << " inotify " << inotify;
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
        busy_flags f(watch);
        ASSERT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken);
        f.release();
        write_file(out + "00EA0006.BSY", "1\n");
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::busy) << inotify;
        remove_file(out + "00EA0006.BSY");
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken) << inotify;
        f.release();
        write_file(d / "flag.tmp", "2\n");
        ASSERT_EQ(::rename((d / "flag.tmp").c_str(), (out + "00ea0006.BSY").c_str()), 0);
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::busy) << inotify;
        ASSERT_EQ(::rename((out + "00ea0006.BSY").c_str(), (d / "flag.tmp").c_str()), 0);
        EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::taken) << inotify;
        f.release();
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
        os = real_os;
    }
}

TEST_F(BusyFlag, AFlagThatCannotBeMadeIsAFailureNotBusy) {
    fault_injector fi({{op::open, EACCES, ".bsy", 0}});
    busy_flags f(watch);
    EXPECT_EQ(f.take(out, "00EA0006.FLO"), flag_result::failed);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(list_dir(out), std::vector<std::string>{});
}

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

TEST_F(BusyFlag, ASignalThatEndsTheProgramRemovesItsFlags) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        write_file(out + "00ea0009.bsy", "binkd's\n");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit no_core = {0, 0};   // SIGQUIT would leave a core file
            ::setrlimit(RLIMIT_CORE, &no_core);
            busy_flags f(watch);
            bool ok = f.take(out, "00EA0006.FLO") == flag_result::taken &&
                      f.take(out, "00EA0007.HLO") == flag_result::taken;
            if (ok) ::raise(sig);
            ::_exit(ok ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(::waitpid(child, &st, 0), child);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "status " << st;
        // only the flags the program held are gone
        EXPECT_EQ(list_dir(out), std::vector<std::string>{"00ea0009.bsy"}) << sig;
        remove_file(out + "00ea0009.bsy");
    }
}
