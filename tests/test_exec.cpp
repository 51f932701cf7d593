// EXEC through the real programs: a command for each file put into its area
// for good (tossed, released from QDIR, announced by ovadop), none for a
// file that does not stay, run at the end of the run without a shell; the
// toss and the exit code untouched by what the command does; and nothing
// lost to a kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"
#include "kill_points.h"
#include "leaping_clock.h"
#include "moxtp.h"
#include "node_tree.h"
#include "ovadop.h"

namespace {

struct Exec : ::testing::Test {
    node_tree t;
    std::string marks;   // a line for each run of mark.sh: its arguments
    std::string mark;
    void SetUp() override {
        marks = t.p("marks");
        mark = script("mark.sh", "echo \"$*\" >>" + marks + "\n");
    }
    void TearDown() override { os = real_os; }
    // An executable shell script in the tree.
    std::string script(const std::string& name, const std::string& body) const {
        std::string path = t.p(name);
        write_file(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::vector<std::string> marked() const {
        std::vector<std::string> v;
        std::string text = read_file(marks);
        for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) v.push_back(text.substr(b, e - b));
        return v;
    }
    std::vector<std::string> records() const {
        std::vector<std::string> v;
        for (auto& n : t.files("hold"))
            if (n.size() > 4 && n.substr(n.size() - 4) == ".CMD") v.push_back(n);
        return v;
    }
    // The log lines from the first that begins with `from`.
    static std::vector<std::string> from_line(const run_result& r, const std::string& from) {
        auto lines = texts(r);
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.compare(0, from.size(), from) == 0; });
        return std::vector<std::string>(it, lines.end());
    }
};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

// A file name made to break out of a shell reaches the command as one
// argument, and so does every macro with it.
TEST_F(Exec, ANameMadeForAShellIsOneArgument) {
    std::string args = script("args.sh", "for a; do printf '[%s]\\n' \"$a\"; done\n");
    t.extra = "LONGNAMES\nEXEC FIL?S * " + args + " %F %N %A %D %O %% <%N>\n";
    std::string name = "x;y$(touch${IFS}PWNED)`touch${IFS}PWNED2`|&'q\"z.zip";
    t.tic("odd.tic", name, "odd");
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    std::string tossed = "X;Y$(TOUCH${IFS}PWNED)`TOUCH${IFS}PWNED2`|&'Q\"Z.ZIP";
    ASSERT_TRUE(exists(t.p("a1/" + tossed)));
    EXPECT_EQ(from_line(r, "   exec:"), (std::vector<std::string>{
                                            "   exec: [" + t.p("a1/" + tossed) + "]",
                                            "   exec: [" + tossed + "]",
                                            "   exec: [FILES]",
                                            "   exec: [" + t.p("a1/") + "]",
                                            "   exec: [1:234/1]",
                                            "   exec: [%]",
                                            "   exec: [<" + tossed + ">]",
                                            "# Executed " + args + " for " + t.p("a1/" + tossed) + ": exit 0",
                                        }));
    for (const char* n : {"PWNED", "PWNED2", "pwned", "pwned2"}) EXPECT_FALSE(exists(t.p(n))) << n;
    EXPECT_TRUE(records().empty());
}

// A command that fails, and one that does not end in time, change nothing
// of the toss, the forwarding or the exit code; the commands run in the
// order the files were put in place and the statements stand.
TEST_F(Exec, FailingAndHangingCommandsLeaveTheTossAlone) {
    std::string fail = script("fail.sh", "echo failing; exit 1\n");
    std::string hang = script("hang.sh", "echo ready; exec sleep 1000\n");
    t.extra = "EXECTIMEOUT 5\nEXEC FILES *.ZIP " + mark + " first %N\nEXEC * A.* " + fail + "\nEXEC FILES A.ZIP " +
              hang + "\nEXEC FILES * " + mark + " last %N\n";
    t.tic("a.tic", "A.ZIP", "a");
    t.tic("b.tic", "B.ZIP", "b");
    leaping_clock clock;
    auto r = t.run();
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* f : {"a1/A.ZIP", "a1/B.ZIP"}) EXPECT_TRUE(exists(t.p(f))) << f;
    EXPECT_TRUE(t.files("in").empty());
    EXPECT_EQ(t.files("out"), (std::vector<std::string>{"00EA0002.FLO", "00EA0003.CLO"}));
    EXPECT_NE(read_file(t.p("out/00EA0002.FLO")).find(t.p("a1/A.ZIP")), std::string::npos);
    EXPECT_NE(read_file(t.p("out/00EA0002.FLO")).find(t.p("a1/B.ZIP")), std::string::npos);
    // which file came first is the inbound pass's order
    auto lines = texts(r);
    bool a_first = std::find(lines.begin(), lines.end(), "  Moving " + t.p("in/A.ZIP") + " to " + t.p("a1/A.ZIP")) <
                   std::find(lines.begin(), lines.end(), "  Moving " + t.p("in/B.ZIP") + " to " + t.p("a1/B.ZIP"));
    std::vector<std::string> a_marks = {"first A.ZIP", "last A.ZIP"}, b_marks = {"first B.ZIP", "last B.ZIP"};
    std::vector<std::string> want = a_first ? a_marks : b_marks;
    for (const auto& m : a_first ? b_marks : a_marks) want.push_back(m);
    EXPECT_EQ(marked(), want);
    EXPECT_TRUE(has(lines, "   exec: failing"));
    EXPECT_TRUE(has(lines, "# Executed " + fail + " for " + t.p("a1/A.ZIP") + ": exit 1"));
    EXPECT_TRUE(has(lines, "! " + hang + " for " + t.p("a1/A.ZIP") + " did not end within 5 s, killed"));
    EXPECT_TRUE(records().empty());
}

// A file of an area with a secondary area lies in the secondary's
// directory: the statements of either area match it, %A is its own area.
TEST_F(Exec, AFileInASecondaryArea) {
    t.extra = "EXEC NETDIFF * " + mark + " net %A %D\nEXEC NODEDIFF * " + mark + " node %A %D\n";
    t.areas = "AREA " + t.p("a1") + " NETDIFF NODEDIFF\n1:234/1 pw1 *\n1:234/2 pw2\nAREA " + t.p("a2") +
              " NODEDIFF\n1:234/1 pw1 *\n1:234/3 pw3\n";
    t.tic("n.tic", "NET.ZIP", "n", {}, "NETDIFF");
    t.tic("o.tic", "NODE.ZIP", "o", {}, "NODEDIFF");
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto m = marked();
    std::sort(m.begin(), m.end());
    EXPECT_EQ(m, (std::vector<std::string>{"net NETDIFF " + t.p("a2/"), "node NETDIFF " + t.p("a2/"),
                                           "node NODEDIFF " + t.p("a2/")}));
}

// A held file's commands run when it is released, not when it is held.
TEST_F(Exec, AReleasedFileGetsItsCommandsThen) {
    t.extra = "EXEC FILES * " + mark + " %F\n";
    fixed_time = 1709618829;
    os.time = fixed_clock;
    t.tic("h.tic", "WAIT.ZIP", "w", {"Release 1709618900"});
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("qdir/WAIT.ZIP")));
    EXPECT_TRUE(marked().empty());
    EXPECT_TRUE(records().empty());
    fixed_time = 1709618901;
    r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("a1/WAIT.ZIP")));
    EXPECT_EQ(marked(), std::vector<std::string>{t.p("a1/WAIT.ZIP")});
    EXPECT_TRUE(records().empty());
}

// ovadop runs the commands of the file it announces at once, with this
// system as the sender, and none for a file it holds.
TEST_F(Exec, AnAnnouncedFileGetsItsCommands) {
    t.extra = "EXEC FILES * " + mark + " %F %O\n";
    t.write_cfg();
    write_file(t.p("a1/readme.txt"), "read me\n");
    auto r = run_main_inproc(ovadop_main, "ovadop", {"/C" + t.cfg_path(), "/ON", "/AFILES", "/Freadme.txt", "/DA file"},
                             t.d.path);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(marked(), std::vector<std::string>{t.p("a1/readme.txt") + " 1:234/5"});
    EXPECT_TRUE(has(texts(r), "# Executed " + mark + " for " + t.p("a1/readme.txt") + ": exit 0"));
    EXPECT_TRUE(records().empty());

    write_file(t.p("qdir/LATER.TXT"), "later\n");
    r = run_main_inproc(ovadop_main, "ovadop",
                        {"/C" + t.cfg_path(), "/ON", "/AFILES", "/FLATER.TXT", "/R2", "/DA held file"}, t.d.path);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(marked().size(), 1u);
    EXPECT_TRUE(records().empty());
}

// No command for a duplicate, a refused file, a PassThru area's file, nor
// in check-only mode.
TEST_F(Exec, NoneForAFileThatDoesNotStay) {
    t.extra = "STOPDUP " + t.p("dup") + "\nEXEC * * " + mark + " %N\n";
    t.areas += "AREA " + t.p("a2") + " PASS\nLocal PassThru\n1:234/1 pw1 *\n1:234/2 pw2\n";
    t.tic("a.tic", "A.ZIP", "a");
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(marked(), std::vector<std::string>{"A.ZIP"});

    t.tic("dup.tic", "A.ZIP", "a");   // seen before
    t.tic("pw.tic", "PW.ZIP", "p");   // a wrong password
    std::string pw = read_file(t.p("in/pw.tic"));
    pw.replace(pw.find("Pw pw1"), 6, "Pw bad");
    write_file(t.p("in/pw.tic"), pw);
    t.tic("pass.tic", "PASS.ZIP", "p", {}, "PASS");
    t.tic("check.tic", "CHECK.ZIP", "c");
    r = t.run({"/OC"});   // check only: the good one stays in IN
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("in/check.tic")));
    remove_file(t.p("in/check.tic"));
    remove_file(t.p("in/CHECK.ZIP"));
    t.tic("pass.tic", "PASS.ZIP", "p", {}, "PASS");
    r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("a2/PASS.ZIP")));   // until it has been sent
    EXPECT_EQ(marked(), std::vector<std::string>{"A.ZIP"});
    EXPECT_TRUE(records().empty());
}

// Output far beyond a pipe's room: a hundred lines logged, the rest read
// and dropped, and the next command runs.
TEST_F(Exec, ACommandThatWritesMuch) {
    std::string much = script("much.sh", "seq 1 100000; exit 0\n");
    t.extra = "EXEC * * " + much + "\nEXEC * * " + mark + " after\n";
    t.tic("a.tic", "A.ZIP", "a");
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = from_line(r, "   exec:");
    ASSERT_EQ(lines.size(), 103u) << r.out;
    EXPECT_EQ(lines[0], "   exec: 1");
    EXPECT_EQ(lines[99], "   exec: 100");
    EXPECT_EQ(lines[100], "# " + much + " for " + t.p("a1/A.ZIP") + ": 99900 more lines of output not logged");
    EXPECT_EQ(lines[101], "# Executed " + much + " for " + t.p("a1/A.ZIP") + ": exit 0");
    EXPECT_EQ(marked(), std::vector<std::string>{"after"});
}

// A command may itself run moxtp: the lock is free by then, and the inner
// run passes by the record its caller is running.
TEST_F(Exec, ACommandMayRunTheProcessorItself) {
    std::string inner = script("inner.sh", std::string(MOXTP_EXE) + " /C" + t.cfg_path() + " >" + t.p("inner.log") +
                                               "; echo \"inner exit $?\"\n");
    t.extra = "EXECTIMEOUT 120\nEXEC * * " + inner + "\nEXEC * * " + mark + " %N\n";
    t.tic("a.tic", "A.ZIP", "a");
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "   exec: inner exit 0")) << r.out;
    std::string inner_log = read_file(t.p("inner.log"));
    EXPECT_NE(inner_log.find("Passing by " + t.p("hold/")), std::string::npos) << inner_log;
    EXPECT_EQ(inner_log.find("Waiting"), std::string::npos) << inner_log;
    EXPECT_EQ(marked(), std::vector<std::string>{"A.ZIP"});
    EXPECT_TRUE(records().empty());
}

// A kill after the toss, before the commands: the next run runs them, and
// says so. A kill after a command, before its end was noted: it runs again.
// Wherever the run is killed once the record is written, every command
// runs, once, or twice when the kill fell between its end and its note.
TEST_F(Exec, NothingLostToAKill) {
    t.extra = "EXEC * * " + mark + " one %N\nEXEC * * " + mark + " two %N\n";
    t.write_cfg();
    std::vector<std::string> args = {"moxtp", "/C" + t.cfg_path()};
    auto body = [&] {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return moxtp_main(static_cast<int>(args.size()), argv.data());
    };
    auto fresh = [&] {
        remove_file(marks);
        for (auto& n : t.files("a1")) remove_file(t.p("a1/" + n));
        for (auto& n : t.files("hold")) remove_file(t.p("hold/" + n));
        for (auto& n : t.files("out")) remove_file(t.p("out/" + n));
        t.tic("k.tic", "K.ZIP", "k");
    };

    fresh();
    killed_run k = run_killed_at({change::unlink, "in/k.tic", 1, true}, body, t.d.path);
    ASSERT_TRUE(k.killed) << k.log;
    EXPECT_TRUE(marked().empty());
    EXPECT_EQ(records().size(), 1u);
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    // (the busy flags that the killed run held are removed first)
    std::vector<std::string> lines;
    int stale_flags = 0;
    for (const auto& l : texts(r)) {
        if (l.compare(0, 27, "* Removing stale busy flag ") == 0) ++stale_flags;
        // the forwarding of the file, done but for its record's end
        else if (l != "* Finishing the forwarding of " + t.p("in/k.tic") + " to 0 system(s) left by an earlier run")
            lines.push_back(l);
    }
    EXPECT_EQ(stale_flags, 2) << r.out;
    EXPECT_EQ(lines, (std::vector<std::string>{
                            "  No inbound TIC's to process",
                            "* Running the commands left by an earlier run for " + t.p("a1/K.ZIP"),
                            "# Executed " + mark + " for " + t.p("a1/K.ZIP") + ": exit 0",
                            "# Executed " + mark + " for " + t.p("a1/K.ZIP") + ": exit 0",
                        }));
    EXPECT_EQ(marked(), (std::vector<std::string>{"one K.ZIP", "two K.ZIP"}));
    EXPECT_TRUE(records().empty());

    // the changes of the record: made, written, a note for each command, removed
    fresh();
    int changes = count_changes({change::any, ".CMD"}, body, t.d.path);
    ASSERT_EQ(changes, 5);
    struct {
        int nth;
        bool after;
        std::vector<std::string> marks;   // after the killed run and the next
    } cases[] = {
        {2, true, {"one K.ZIP", "two K.ZIP"}},                           // written: nothing run yet
        {3, false, {"one K.ZIP", "one K.ZIP", "two K.ZIP"}},             // one ended, not noted
        {3, true, {"one K.ZIP", "two K.ZIP"}},
        {4, false, {"one K.ZIP", "two K.ZIP", "two K.ZIP"}},
        {4, true, {"one K.ZIP", "two K.ZIP"}},
        {5, false, {"one K.ZIP", "two K.ZIP"}},                          // all noted, not removed
        {5, true, {"one K.ZIP", "two K.ZIP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nth) + (c.after ? " after" : " before"));
        fresh();
        k = run_killed_at({change::any, ".CMD", c.nth, c.after}, body, t.d.path);
        EXPECT_TRUE(k.killed);
        r = t.run();
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(marked(), c.marks);
        EXPECT_TRUE(records().empty());
        EXPECT_TRUE(exists(t.p("a1/K.ZIP")));
    }
}

// The real program, started as a mailer starts it (with descriptors of its
// own caller open): the command gets its standard input, output and errors,
// nothing more: not the lock, TIC.CFG or the log file.
TEST_F(Exec, TheCommandGetsNoDescriptorOfTheRun) {
    t.extra = "LOGFILE " + t.p("moxt.log") + "\nEXEC * * /bin/ls /proc/self/fd\n";
    t.tic("a.tic", "A.ZIP", "a");
    t.write_cfg();
    auto r = run_program(MOXTP_EXE, {"/C" + t.cfg_path()}, t.d.path);
    ASSERT_EQ(r.code, 0) << r.out;
    run_result logged;
    logged.out = read_file(t.p("moxt.log"));
    EXPECT_EQ(from_line(logged, "   exec:"), (std::vector<std::string>{"   exec: 0", "   exec: 1", "   exec: 2",
                                                                       "   exec: 3",   // ls's own listing
                                                                       "# Executed /bin/ls for " + t.p("a1/A.ZIP") +
                                                                           ": exit 0"}));
}

// Every descriptor the run opens is closed on exec, whatever starts a
// program after it.
TEST_F(Exec, EveryOpenOfARunClosesOnExec) {
    static std::vector<std::string> without;
    without.clear();
    os.open = [](const char* p, int flags, mode_t m) {
        if (!(flags & O_CLOEXEC)) without.push_back(p);
        return real_os.open(p, flags, m);
    };
    os.openat = [](int dir, const char* p, int flags, mode_t m) {
        if (!(flags & O_CLOEXEC)) without.push_back(p);
        return real_os.openat(dir, p, flags, m);
    };
    os.pipe2 = [](int fds[2], int flags) {
        if (!(flags & O_CLOEXEC)) without.push_back("a pipe");
        return real_os.pipe2(fds, flags);
    };
    os.inotify_init1 = [](int flags) {
        if (!(flags & IN_CLOEXEC)) without.push_back("inotify");
        return real_os.inotify_init1(flags);
    };
    t.extra = "LOGFILE " + t.p("moxt.log") + "\nSTOPDUP " + t.p("dup") + "\nEXEC * * " + mark + " %N\n";
    t.tic("a.tic", "A.ZIP", "a");
    fixed_time = 1709618829;
    os.time = fixed_clock;
    t.tic("h.tic", "H.ZIP", "h", {"Release 1709618900"});
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    fixed_time = 1709618901;
    r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(marked(), (std::vector<std::string>{"A.ZIP", "H.ZIP"}));
    EXPECT_EQ(without, std::vector<std::string>{});
}
