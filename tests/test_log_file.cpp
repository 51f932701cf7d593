// LOGFILE: the programs append their log to a file of their own, so that the
// mailer's exec line needs no shell redirection (and no shell of the wrong
// user creates the log).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "moxtp.h"
#include "node_tree.h"

namespace {

// The writes made to one path through the file layer.
struct write_recorder {
    static inline std::string path;
    static inline std::map<int, bool> fds;
    static inline std::vector<std::string> writes;
    explicit write_recorder(const std::string& p) {
        path = p;
        fds.clear();
        writes.clear();
        os.open = [](const char* name, int flags, mode_t m) {
            int fd = real_os.open(name, flags, m);
            if (fd >= 0) fds[fd] = path == name;
            return fd;
        };
        os.write = [](int fd, const void* b, size_t n) {
            if (fds[fd]) writes.emplace_back(static_cast<const char*>(b), n);
            return real_os.write(fd, b, n);
        };
    }
    ~write_recorder() { os = real_os; }
};

int count_lines_with(const std::string& text, const std::string& part) {
    int n = 0;
    for (const auto& l : log_texts(text)) n += l.find(part) != std::string::npos;
    return n;
}

struct LogFile : ::testing::Test {
    node_tree t;
    std::string log_path() const { return t.p("log/moxt.log"); }
    void SetUp() override {
        make_dir(t.p("log"));
        t.extra = "LOGFILE " + log_path() + "\n";
    }
    void TearDown() override { os = real_os; }
    // The real program, as binkd's exec starts it: no redirection of its own.
    run_result run_moxtp() {
        t.write_cfg();
        return run_program(MOXTP_EXE, {"/C" + t.cfg_path()}, t.d.path);
    }
};

}  // namespace

// The log file is made by the run (mode 0640 less the umask), every later run
// appends to it, and nothing goes to standard output or standard error: the
// banner is not written when the console is no terminal.
TEST_F(LogFile, RunsAppendToTheirOwnFileAndWriteNothingElse) {
    with_umask u(022);
    t.tic("a.tic", "A.ZIP", "a");
    auto first = run_moxtp();
    ASSERT_EQ(first.code, 0) << read_file(log_path());
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(mode_of(log_path()), 0640u);
    std::string after_first = read_file(log_path());
    EXPECT_TRUE(has_line(after_first, "  Deleting " + t.p("in/a.tic"))) << after_first;

    t.tic("b.tic", "B.ZIP", "b");
    auto second = run_moxtp();
    ASSERT_EQ(second.code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    std::string both = read_file(log_path());
    ASSERT_TRUE(both.starts_with(after_first)) << both;
    std::string added = both.substr(after_first.size());
    EXPECT_TRUE(has_line(added, "  Deleting " + t.p("in/b.tic"))) << added;
    EXPECT_FALSE(has_line(added, "  Deleting " + t.p("in/a.tic"))) << added;
    EXPECT_EQ(mode_of(log_path()), 0640u);   // an append keeps the file as it is

    // The announcer writes there too.
    auto a = run_program(OVADOP_EXE, {"/C" + t.cfg_path(), "/ON", "/AFILES", "/FA.ZIP"}, t.d.path);
    EXPECT_EQ(a.code, 0) << read_file(log_path());
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err.find("Ovado v2.10"), std::string::npos) << a.err;
    EXPECT_TRUE(read_file(log_path()).starts_with(both));
    EXPECT_GT(read_file(log_path()).size(), both.size());
}

// What comes before LOGFILE goes to standard output; a fatal error after it
// goes into the file, as its last line.
TEST_F(LogFile, LinesBeforeTheStatementGoToStandardOutput) {
    t.extra = "TEMP " + t.p("nowhere") + "\nLOGFILE " + log_path() + "\nNET 12a\n";
    auto r = run_moxtp();
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(log_texts(r.out), (std::vector<std::string>{"! TEMP directory " + t.p("nowhere") + "/ is invalid"}));
    EXPECT_EQ(log_texts(read_file(log_path())), (std::vector<std::string>{"! Invalid NET Specification", "\a"}));
    EXPECT_EQ(r.err, "");
}

// A log file that cannot be opened ends the run before anything is done,
// saying why on standard output, where the log would have gone.
TEST_F(LogFile, ALogFileThatCannotBeOpenedEndsTheRun) {
    t.extra = "LOGFILE " + t.p("nowhere/moxt.log") + "\n";
    t.tic("a.tic", "A.ZIP", "a");
    auto r = run_moxtp();
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(log_texts(r.out),
              (std::vector<std::string>{"! LOGFILE " + t.p("nowhere/moxt.log") + ": No such file or directory", "\a"}));
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"A.ZIP", "a.tic"}));
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{});
}

// The first LOGFILE counts: it took effect when it was read.
TEST_F(LogFile, TheFirstStatementCounts) {
    t.extra = "LOGFILE " + log_path() + "\nLOGFILE " + t.p("log/other.log") + "\n";
    auto r = run_moxtp();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has_line(read_file(log_path()), "  No inbound TIC's to process"));
    EXPECT_FALSE(exists(t.p("log/other.log")));
}

// The lines of one control file's handling go out in one write, also when
// they are many (every Seenby line logged): a second run appending at the
// same time never splits them.
TEST_F(LogFile, EachControlFilesLinesAreOneWrite) {
    t.extra += "LOGSEEN\n";
    std::vector<std::string> seen;
    for (int i = 1; i <= 3000; ++i) seen.push_back("Seenby 1:" + std::to_string(1000 + i) + "/" + std::to_string(i));
    t.tic("a.tic", "A.ZIP", "a", seen);
    t.tic("b.tic", "B.ZIP", "b", seen);
    fixed_time = 1709618829;
    os.time = fixed_clock;
    write_recorder rec(log_path());
    os.time = fixed_clock;
    auto r = t.run();
    os = real_os;
    ASSERT_EQ(r.code, 0) << read_file(log_path());
    EXPECT_EQ(r.out, "");
    std::string all;
    for (const auto& w : write_recorder::writes) all += w;
    EXPECT_EQ(all, read_file(log_path()));
    // Each control file's lines, from its first Seenby line to the deletion of
    // the control file, lie in one write.
    for (const char* ctl : {"a.tic", "b.tic"}) {
        std::string last = "Deleting " + t.p(std::string("in/") + ctl);
        int holding = 0;
        for (const auto& w : write_recorder::writes) {
            if (w.find(last) == std::string::npos) continue;
            ++holding;
            EXPECT_GE(count_lines_with(w, " Seenby 1:"), 3000) << ctl;   // every Seenby line of it
        }
        EXPECT_EQ(holding, 1) << ctl;
    }
    for (const auto& w : write_recorder::writes) EXPECT_EQ(w.back(), '\n');   // whole lines only
    EXPECT_LE(write_recorder::writes.size(), 3u);   // the two control files, and the end of the run
}

// At a terminal the sysop still sees the banner, with LOGFILE too.
TEST_F(LogFile, TheBannerShowsOnATerminal) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::FILE* terminal = ::fdopen(slave, "w");
    t.write_cfg();
    std::vector<std::string> store = {"moxtp", "/C" + t.cfg_path()};
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    console_out = terminal;
    int code = moxtp_main(static_cast<int>(store.size()), argv.data());
    console_out = stderr;
    std::fclose(terminal);
    EXPECT_EQ(code, 0);
    std::string shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    ::close(master);
    EXPECT_NE(shown.find("MOXT v2.10 File Echo Processor"), std::string::npos) << shown;
    EXPECT_TRUE(has_line(read_file(log_path()), "  No inbound TIC's to process"));
}
