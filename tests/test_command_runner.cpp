// One command run for a file: its words reach the program whole, its output
// is logged, its end is told, its time is bounded, and nothing of the run's
// reaches it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_runner.h"
#include "helpers.h"
#include "leaping_clock.h"
#include "log.h"
#include "records.h"

namespace {

const std::string FILE_NAME = "/f/FILE.ZIP";

struct ran {
    command_run result = command_run::not_started;
    std::vector<std::string> log;
};

ran run(const std::vector<std::string>& words, int timeout = 600) {
    ran r;
    std::string log = capture_log([&] { r.result = run_command(words, FILE_NAME, timeout); });
    r.log = log_texts(log);
    return r;
}

std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

int open_descriptors() { return static_cast<int>(list_dir("/proc/self/fd").size()); }

bool process_gone(pid_t pid) {
    // (a zombie that nobody has taken yet is gone too)
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

struct CommandRunner : ::testing::Test {
    int fds_before = 0;
    void SetUp() override { fds_before = open_descriptors(); }
    void TearDown() override {
        os = real_os;
        EXPECT_EQ(open_descriptors(), fds_before);   // every pipe and /dev/null closed again
    }
};

}  // namespace

TEST_F(CommandRunner, OutputLinesAndHowItEnded) {
    setenv("MOXT_TEST_VALUE", "seen value", 1);
    struct {
        std::vector<std::string> words;
        std::vector<std::string> log;
    } cases[] = {
        // its lines, CR LF or LF, a blank one, the last without a line end
        {sh("printf 'one\\r\\ntwo\\n\\nthree'; exit 3"),
         {"   exec: one", "   exec: two", "   exec: ", "   exec: three", "# Executed /bin/sh for /f/FILE.ZIP: exit 3"}},
        // errors go the same way; control characters never reach the log
        {sh("echo out; echo err >&2; printf 'a\\033[2Jb\\tc\\177\\n'"),
         {"   exec: out", "   exec: err", "   exec: a?[2Jb\tc?", "# Executed /bin/sh for /f/FILE.ZIP: exit 0"}},
        // the words as they stand, an empty one too, no shell between
        {{"/usr/bin/printf", "<%s>\\n", "a b", "$(id)", "`id`;|&", "'\"", ""},
         {"   exec: <a b>", "   exec: <$(id)>", "   exec: <`id`;|&>", "   exec: <'\">", "   exec: <>",
          "# Executed /usr/bin/printf for /f/FILE.ZIP: exit 0"}},
        // standard input is /dev/null; the environment is the run's
        {sh("cat; readlink /proc/self/fd/0; echo \"$MOXT_TEST_VALUE\""),
         {"   exec: /dev/null", "   exec: seen value", "# Executed /bin/sh for /f/FILE.ZIP: exit 0"}},
        {sh("kill -USR1 $$"), {"! /bin/sh for /f/FILE.ZIP ended by signal 10"}},
        {{"/bin/true"}, {"# Executed /bin/true for /f/FILE.ZIP: exit 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.back());
        ran r = run(c.words);
        EXPECT_EQ(r.result, command_run::ended);
        EXPECT_EQ(r.log, c.log);
    }
    unsetenv("MOXT_TEST_VALUE");
}

// Only its standard input, output and errors: not the run's files, nor what
// the run was given by whoever started it.
TEST_F(CommandRunner, NoDescriptorOfTheRunReachesIt) {
    temp_dir d;
    write_file(d / "open", "x");
    int inherited = ::open((d / "open").c_str(), O_RDONLY);   // no O_CLOEXEC
    ASSERT_GE(inherited, 3);
    File ours;
    ASSERT_TRUE(ours.open(d / "open", "r"));
    ran r = run({"/bin/ls", "/proc/self/fd"});
    ::close(inherited);
    ours.close();
    // 3 is ls's own listing of the directory
    EXPECT_EQ(r.log, (std::vector<std::string>{"   exec: 0", "   exec: 1", "   exec: 2", "   exec: 3",
                                               "# Executed /bin/ls for /f/FILE.ZIP: exit 0"}));
}

TEST_F(CommandRunner, AtMostAHundredLinesAreLoggedAndTheRestIsReadAndDropped) {
    ran r = run({"/usr/bin/seq", "1", "250"});
    ASSERT_EQ(r.log.size(), 102u);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(r.log[i], "   exec: " + std::to_string(i + 1));
    EXPECT_EQ(r.log[100], "# /usr/bin/seq for /f/FILE.ZIP: 150 more lines of output not logged");
    EXPECT_EQ(r.log[101], "# Executed /usr/bin/seq for /f/FILE.ZIP: exit 0");
    // far more than a pipe holds, and one line of megabytes: each is read to
    // its end, and the line is cut to what a log line holds
    r = run(sh("yes | head -n 200000; head -c 3000000 /dev/zero | tr '\\0' x; echo; exit 4"));
    ASSERT_EQ(r.log.size(), 102u);
    EXPECT_EQ(r.log[0], "   exec: y");
    EXPECT_EQ(r.log[100], "# /bin/sh for /f/FILE.ZIP: 199901 more lines of output not logged");
    EXPECT_EQ(r.log[101], "# Executed /bin/sh for /f/FILE.ZIP: exit 4");
    r = run(sh("head -c 3000000 /dev/zero | tr '\\0' x"));
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0].substr(0, 12), "   exec: xxx");
    EXPECT_LT(r.log[0].size(), 4096u);
}

TEST_F(CommandRunner, AProgramThatCannotBeStarted) {
    temp_dir d;
    write_file(d / "plain", "#!/bin/sh\n");
    ::chmod((d / "plain").c_str(), 0644);
    struct {
        std::string program;
        std::string why;
    } cases[] = {
        {d / "missing", "No such file or directory"},
        {d / "plain", "Permission denied"},
        {d.path, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ran r = run({c.program, "x"});
        EXPECT_EQ(r.result, command_run::ended);   // tried: never again
        EXPECT_EQ(r.log, std::vector<std::string>{"! Cannot run " + c.program + ": " + c.why});
    }
}

// A failure of the file layer before the program starts: no pipe, no
// process (to be tried again later), or the program refused by execve.
TEST_F(CommandRunner, FailuresBeforeTheProgramStarts) {
    struct {
        const char* what;
        void (*make_fail)();
        command_run result;
        std::string why;
    } cases[] = {
        {"pipe2", [] { os.pipe2 = [](int*, int) { errno = EMFILE; return -1; }; }, command_run::not_started,
         "Too many open files"},
        {"second pipe2",
         [] {
             os.pipe2 = [](int* fds, int flags) {
                 static int calls = 0;
                 if (++calls % 2 == 0) {
                     errno = ENFILE;
                     return -1;
                 }
                 return real_os.pipe2(fds, flags);
             };
         },
         command_run::not_started, "Too many open files in system"},
        {"/dev/null",
         [] {
             os.open = [](const char* p, int f, mode_t m) {
                 if (std::string(p) == "/dev/null") {
                     errno = ENOENT;
                     return -1;
                 }
                 return real_os.open(p, f, m);
             };
         },
         command_run::not_started, "No such file or directory"},
        {"fork", [] { os.fork = [] { errno = EAGAIN; return static_cast<pid_t>(-1); }; }, command_run::not_started,
         "Resource temporarily unavailable"},
        {"execve",
         [] {
             os.execve = [](const char*, char* const*, char* const*) {
                 errno = ENOEXEC;
                 return -1;
             };
         },
         command_run::ended, "Exec format error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make_fail();
        ran r = run({"/bin/echo", "never"});
        os = real_os;
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.log, std::vector<std::string>{"! Cannot run /bin/echo: " + c.why});
        EXPECT_EQ(open_descriptors(), fds_before);
    }
}

// SIGTERM once its time is up, to it and to what it started; SIGKILL after
// the grace for one that ignores SIGTERM. The same where its end cannot be
// watched through a pidfd.
TEST_F(CommandRunner, ACommandThatDoesNotEndInTimeIsKilled) {
    for (bool pidfd : {true, false}) {
        SCOPED_TRACE(pidfd ? "pidfd" : "no pidfd");
        {
            leaping_clock clock;
            if (!pidfd) os.pidfd_open = [](pid_t, unsigned) { errno = ENOSYS; return -1; };
            ran r = run(sh("echo ready; exec sleep 1000"), 7);
            EXPECT_EQ(r.result, command_run::ended);
            EXPECT_EQ(r.log, (std::vector<std::string>{"   exec: ready",
                                                       "! /bin/sh for /f/FILE.ZIP did not end within 7 s, killed"}));
            EXPECT_EQ(clock.signals, std::vector<int>{SIGTERM});
        }
        {
            leaping_clock clock(true);
            if (!pidfd) os.pidfd_open = [](pid_t, unsigned) { errno = ENOSYS; return -1; };
            ran r = run(sh("trap '' TERM; echo ready; exec sleep 1000"), 7);
            EXPECT_EQ(r.log, (std::vector<std::string>{"   exec: ready",
                                                       "! /bin/sh for /f/FILE.ZIP did not end within 7 s, killed"}));
            EXPECT_EQ(clock.signals, (std::vector<int>{SIGTERM, SIGKILL}));
        }
        {
            // what it started in the background ends with it
            leaping_clock clock;
            if (!pidfd) os.pidfd_open = [](pid_t, unsigned) { errno = ENOSYS; return -1; };
            ran r = run(sh("sleep 1000 & echo $!; echo ready; wait"), 7);
            ASSERT_EQ(r.log.size(), 3u);
            pid_t child = std::atoi(r.log[0].substr(9).c_str());
            ASSERT_GT(child, 0);
            EXPECT_EQ(r.log[2], "! /bin/sh for /f/FILE.ZIP did not end within 7 s, killed");
            for (int i = 0; i < 1000 && !process_gone(child); ++i) ::usleep(1000);
            EXPECT_TRUE(process_gone(child));
        }
        // one that ends in time is left alone
        leaping_clock clock;
        if (!pidfd) os.pidfd_open = [](pid_t, unsigned) { errno = ENOSYS; return -1; };
        ran r = run(sh("exit 2"), 7);
        EXPECT_EQ(r.log, std::vector<std::string>{"# Executed /bin/sh for /f/FILE.ZIP: exit 2"});
        EXPECT_TRUE(clock.signals.empty());
    }
}

// Its end is its program's end: a child it leaves running with the pipe
// open is not waited for.
TEST_F(CommandRunner, AChildLeftRunningIsNotWaitedFor) {
    for (bool pidfd : {true, false}) {
        SCOPED_TRACE(pidfd ? "pidfd" : "no pidfd");
        if (!pidfd) os.pidfd_open = [](pid_t, unsigned) { errno = ENOSYS; return -1; };
        ran r = run(sh("sleep 1000 & echo $!; exit 5"));
        os = real_os;
        ASSERT_EQ(r.log.size(), 2u);
        pid_t child = std::atoi(r.log[0].substr(9).c_str());
        ASSERT_GT(child, 0);
        EXPECT_EQ(r.log[1], "# Executed /bin/sh for /f/FILE.ZIP: exit 5");
        EXPECT_FALSE(process_gone(child));
        ::kill(child, SIGKILL);
    }
}

TEST_F(CommandRunner, ItsExitIsTakenEvenWhereTheRunWasToldToIgnoreChildren) {
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    ran r = run(sh("exit 9"));
    ::sigaction(SIGCHLD, &before, nullptr);
    EXPECT_EQ(r.log, std::vector<std::string>{"# Executed /bin/sh for /f/FILE.ZIP: exit 9"});
}

TEST_F(CommandRunner, ACommandThatCannotBeWatchedIsKilled) {
    os.poll = [](struct pollfd*, nfds_t, int) {
        errno = ENOMEM;
        return -1;
    };
    ran r = run({"/bin/sleep", "1000"});
    EXPECT_EQ(r.result, command_run::ended);
    EXPECT_EQ(r.log, std::vector<std::string>{"! /bin/sleep for /f/FILE.ZIP could not be watched (Cannot allocate "
                                              "memory), killed"});
}
