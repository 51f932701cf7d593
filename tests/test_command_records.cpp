// Command records: what the run notes for a file's arrival, and how the
// records in HOLD are run, each command once, and again only when a run
// died before it was noted as ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_records.h"
#include "exec_statements.h"
#include "helpers.h"
#include "records.h"
#include "run_state.h"
#include "work_record.h"

namespace {

struct CommandRecords : ::testing::Test {
    temp_dir d;
    std::string marks;   // what the commands were run with, a line each
    std::string mark;    // the command that writes there
    void SetUp() override {
        reset_globals();
        make_dir(d / "hold");
        make_dir(d / "a1");
        cfg.hold_dir = d / "hold/";
        area_rec a;
        a.name = "NODEDIFF";
        a.dir = d / "a1/";
        area_table.push_back(a);
        marks = d / "marks";
        mark = d / "mark.sh";
        write_file(mark, "#!/bin/sh\necho \"$*\" >>" + marks + "\n");
        ::chmod(mark.c_str(), 0755);
        fixed_time = 1709618829;   // 01:07:09 EST
        os.time = fixed_clock;
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
    void exec(const std::string& rest) {
        std::string line = "EXEC " + rest;
        ASSERT_TRUE(exec_statement_line(line, 4)) << line;
    }
    std::vector<std::string> records() const {
        std::vector<std::string> v;
        for (auto& n : list_dir(d / "hold"))
            if (n.size() > 4 && n.substr(n.size() - 4) == ".CMD") v.push_back(n);
        return v;
    }
    std::vector<std::string> marked() const {
        std::vector<std::string> v;
        std::string text = read_file(marks);
        for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) v.push_back(text.substr(b, e - b));
        return v;
    }
    // A record as an earlier run left it.
    std::string left_record(const std::string& name, long long made, const std::string& file,
                            const std::vector<std::string>& args, const std::string& progress = "") {
        command_record r;
        r.made_sec = made;
        r.file = file;
        for (const auto& a : args) r.commands.push_back({mark, a});
        std::string text = "Commands 1\r\n";
        for (const auto& l : command_record_lines(r)) text += l + "\r\n";
        text += "End\r\n" + progress;
        write_file(d / ("hold/" + name), text);
        return d / ("hold/" + name);
    }
    std::string run_all(run_state& run) {
        return capture_log([&] {
            std::vector<std::string> left = left_command_records(run);
            run_commands(run, left);
        });
    }
};

// The file at `path` has arrived in the area, sent by `from` (none for
// ovadop's), its arrival named `id` (or none).
void note(run_state& run, const std::string& path, const std::string& from = "1:234/1", const std::string& id = "") {
    ctl_state ctl;
    ctl.tic.from = from;
    ctl.tic.origin = "1:234/9";
    ctl.work_id = id;
    note_commands(run, ctl, 0, path);
}

}  // namespace

// Every word goes into its line and comes back as it was, whatever it holds.
TEST_F(CommandRecords, LinesOfARecordAndBack) {
    command_record r;
    r.made_sec = 1709618829;
    r.made_nsec = 123456789;
    r.arrival = "MX110709.FWD";
    r.file = "/srv/a1/ODD%20\r\nNAME ";
    r.commands = {{"/bin/a", "x\ry\nz", "100%", "", " blank at the end ", "\x7f\x01", "caf\xc3\xa9"}, {"/bin/b"}};
    auto lines = command_record_lines(r);
    EXPECT_EQ(lines, (std::vector<std::string>{"Made 1709618829 123456789", "Arrival MX110709.FWD",
                                               "File /srv/a1/ODD%2520%0D%0ANAME ", "Command", "Word /bin/a",
                                               "Word x%0Dy%0Az", "Word 100%25", "Word ",
                                               "Word  blank at the end ", "Word %7F%01", "Word caf\xc3\xa9",
                                               "Command", "Word /bin/b"}));
    command_record back;
    ASSERT_TRUE(parse_command_record(lines, {"Ended 2"}, back));
    EXPECT_EQ(back.made_sec, r.made_sec);
    EXPECT_EQ(back.made_nsec, r.made_nsec);
    EXPECT_EQ(back.arrival, r.arrival);
    EXPECT_EQ(back.file, r.file);
    EXPECT_EQ(back.commands, r.commands);
    EXPECT_EQ(back.ended, (std::vector<bool>{false, true}));
}

TEST_F(CommandRecords, WhatIsNoCommandRecord) {
    const std::vector<std::string> good = {"Made 1 2", "File /a/F", "Command", "Word /bin/x", "Word %25F"};
    command_record r;
    ASSERT_TRUE(parse_command_record(good, {"Ended 1", "Ended 1"}, r));
    struct {
        std::vector<std::string> intent;
        std::vector<std::string> progress;
    } bad[] = {
        {{"File /a/F", "Command", "Word /bin/x"}, {}},                                  // no Made
        {{"Made 1 2", "Command", "Word /bin/x"}, {}},                                   // no File
        {{"Made 1 2", "File /a/F"}, {}},                                                // no command
        {{"Made 1 2", "File /a/F", "Word /bin/x"}, {}},                                 // a word of none
        {{"Made 1 2", "File /a/F", "Command"}, {}},                                     // a command of no word
        {{"Made 1 2", "File /a/F", "Command", "Word bin/x"}, {}},                       // relative
        {{"Made 1 2", "File /a/F", "Command", "Word /bin/x", "Word %G0"}, {}},          // a bad escape
        {{"Made 1 2", "File /a/F", "Command", "Word /bin/x", "Word %4"}, {}},
        {{"Made 1 2", "File /a/F", "Command", "Word /bin/x", "Run /bin/y"}, {}},        // unknown line
        {{"Made 1", "File /a/F", "Command", "Word /bin/x"}, {}},
        {{"Made 1 1000000000", "File /a/F", "Command", "Word /bin/x"}, {}},
        {{"Made 1 2", "File /a/F", "File /a/G", "Command", "Word /bin/x"}, {}},
        {good, {"Ended 0"}},
        {good, {"Ended 2"}},
        {good, {"Ended x"}},
        {good, {"Started 1"}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.intent.size() > 1 ? b.intent[1] : "");
        EXPECT_FALSE(parse_command_record(b.intent, b.progress, r));
    }
}

// One record for a file, with the commands its area and name call for, the
// macros replaced; none for a PassThru area, none where nothing matches.
TEST_F(CommandRecords, AnArrivalIsNotedInOneRecord) {
    exec("NODE* NODEDIFF.* " + mark + " first %N %O");
    exec("* *.A?? " + mark + " second %A");
    exec("OTHER * " + mark + " never");
    run_state run;
    note(run, d / "a1/NODEDIFF.A24");
    ASSERT_EQ(records(), std::vector<std::string>{"MX100709.CMD"});
    work_record_text text;
    ASSERT_EQ(read_work_record(d / "hold/MX100709.CMD", text), record_read::whole);
    EXPECT_EQ(text.kind, work_kind::commands);
    ASSERT_EQ(text.intent.size(), 11u);
    EXPECT_EQ(text.intent[0].substr(0, 5), "Made ");
    EXPECT_EQ(std::vector<std::string>(text.intent.begin() + 1, text.intent.end()),
              (std::vector<std::string>{"File " + d / "a1/NODEDIFF.A24", "Command", "Word " + mark, "Word first",
                                        "Word NODEDIFF.A24", "Word 1:234/1", "Command", "Word " + mark,
                                        "Word second", "Word NODEDIFF"}));
    EXPECT_EQ(text.progress, std::vector<std::string>{});
    // ovadop's file has no From line: the sender is its origin, this system
    note(run, d / "a1/NODEDIFF.A25", "");
    EXPECT_EQ(records().size(), 2u);
    ASSERT_EQ(run.commands.noted.size(), 2u);
    EXPECT_EQ(run.commands.noted[0].record, d / "hold/MX100709.CMD");

    auto log = run_all(run);
    EXPECT_EQ(marked(), (std::vector<std::string>{"first NODEDIFF.A24 1:234/1", "second NODEDIFF",
                                                  "first NODEDIFF.A25 1:234/9", "second NODEDIFF"}));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{
                                  "# Executed " + mark + " for " + d / "a1/NODEDIFF.A24" + ": exit 0",
                                  "# Executed " + mark + " for " + d / "a1/NODEDIFF.A24" + ": exit 0",
                                  "# Executed " + mark + " for " + d / "a1/NODEDIFF.A25" + ": exit 0",
                                  "# Executed " + mark + " for " + d / "a1/NODEDIFF.A25" + ": exit 0",
                              }));

    run_state later;
    area_table[0].options = AREA_PASSTHRU;
    note(later, d / "a1/NODEDIFF.A26");
    area_table[0].options = 0;
    note(later, d / "a1/README.TXT");
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(later.commands.noted.empty());
}

// An arrival with an id is noted once, also by a later run that handles it
// again after a kill.
TEST_F(CommandRecords, AnArrivalWithAnIdIsNotedOnce) {
    exec("* * " + mark + " %N");
    {
        run_state run;
        note(run, d / "a1/A.ZIP", "1:234/1", "MX110709.FWD");
        note(run, d / "a1/A.ZIP", "1:234/1", "MX110709.FWD");
        note(run, d / "a1/B.ZIP", "1:234/1", "MX210709.FWD");
        EXPECT_EQ(records().size(), 2u);
        EXPECT_EQ(run.commands.noted.size(), 2u);
    }
    run_state next;   // the first run was killed before its commands
    note(next, d / "a1/A.ZIP", "1:234/1", "MX110709.FWD");
    note(next, d / "a1/C.ZIP", "1:234/1", "MX310709.FWD");
    EXPECT_EQ(records().size(), 3u);
    EXPECT_EQ(next.commands.noted.size(), 1u);
    run_all(next);
    EXPECT_EQ(marked(), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP"}));
    EXPECT_TRUE(records().empty());
}

// A record that cannot be written: the commands still run at the end of
// this run, and nothing half-written stays in HOLD.
TEST_F(CommandRecords, ARecordThatCannotBeWrittenLeavesTheCommandsToThisRun) {
    exec("* * " + mark + " %N");
    run_state run;
    std::string log;
    {
        fault_injector f({{op::write, ENOSPC, ".CMD", 0}});
        log = capture_log([&] { note(run, d / "a1/A.ZIP"); });
    }
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Can't record the commands for " + d / "a1/A.ZIP" +
                                                       " (No space left on device): they run at the end of this "
                                                       "run only"});
    EXPECT_TRUE(records().empty());
    run_all(run);
    EXPECT_EQ(marked(), std::vector<std::string>{"A.ZIP"});
}

// The records that earlier runs left run first, in the order they were made
// (not the order of their last change), then the run's own; each command
// that has ended is not run again.
TEST_F(CommandRecords, LeftRecordsRunFirstInTheOrderTheyWereMade) {
    exec("* * " + mark + " own %N");
    std::string second = left_record("MX100000.CMD", 200, "/a/SECOND", {"second-1", "second-2"});
    std::string first = left_record("MX900000.CMD", 100, "/a/FIRST", {"first-1", "first-2", "first-3"}, "Ended 2\r\n");
    // progress noted last in the first: it is the newer file now
    struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ::utimensat(AT_FDCWD, first.c_str(), times, 0);
    run_state run;
    note(run, d / "a1/OWN.ZIP");
    auto log = run_all(run);
    EXPECT_EQ(marked(), (std::vector<std::string>{"first-1", "first-3", "second-1", "second-2", "own OWN.ZIP"}));
    auto lines = log_texts(log);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "* Running the commands left by an earlier run for /a/FIRST");
    EXPECT_EQ(lines[1], "# Executed " + mark + " for /a/FIRST: exit 0");
    EXPECT_EQ(lines[3], "* Running the commands left by an earlier run for /a/SECOND");
    EXPECT_EQ(lines[6], "# Executed " + mark + " for " + d / "a1/OWN.ZIP" + ": exit 0");
    EXPECT_TRUE(records().empty());
}

// A record that another run holds is passed by and stays; a record whose
// commands have all ended goes; a record that is none is set aside; one cut
// short as it was written is dropped.
TEST_F(CommandRecords, RecordsHeldDoneBadAndCutShort) {
    std::string held = left_record("MX100001.CMD", 1, "/a/HELD", {"held"});
    std::string done = left_record("MX100002.CMD", 2, "/a/DONE", {"done"}, "Ended 1\r\n");
    write_file(d / "hold/MX100003.CMD", "Commands 1\r\nFile /a/BAD\r\nRun it\r\nEnd\r\n");
    write_file(d / "hold/MX100004.CMD", "Commands 1\r\nMade 4 0\r\nFile /a/CUT\r\nComm");
    int other_run = ::open(held.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(other_run, LOCK_EX), 0);
    run_state run;
    auto log = run_all(run);
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"! Renameing " + d / "hold/MX100003.CMD" + " to BAD",
                                                        "# Passing by " + held + ": another run holds it"}));
    EXPECT_EQ(list_dir(d / "hold"), (std::vector<std::string>{"MX100001.CMD", "MX100003.BAD"}));
    EXPECT_TRUE(marked().empty());
    ::close(other_run);
    run_state next;
    run_all(next);
    EXPECT_EQ(marked(), std::vector<std::string>{"held"});
    EXPECT_EQ(list_dir(d / "hold"), std::vector<std::string>{"MX100003.BAD"});
}

// A record as a kill can leave it, cut at every length: either its commands
// had not begun (dropped, the arrival is noted again when the file is
// handled again), or the commands not noted as ended run, once more at most.
TEST_F(CommandRecords, ARecordCutAtEveryLength) {
    command_record r;
    r.made_sec = 7;
    r.file = "/a/F";
    r.commands = {{mark, "one"}, {mark, "two"}};
    std::string whole = "Commands 1\r\n";
    for (const auto& l : command_record_lines(r)) whole += l + "\r\n";
    whole += "End\r\n";
    size_t end_of_intent = whole.size();
    whole += "Ended 1\r\nEnded 2\r\n";
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        remove_file(marks);
        write_file(d / "hold/MX100000.CMD", whole.substr(0, cut));
        run_state run;
        auto log = run_all(run);
        EXPECT_TRUE(records().empty());
        EXPECT_EQ(log.find("BAD"), std::string::npos);
        std::vector<std::string> want;
        if (cut >= end_of_intent) {
            if (cut < end_of_intent + 9) want = {"one", "two"};
            else if (cut < whole.size()) want = {"two"};
        }
        EXPECT_EQ(marked(), want);
    }
}

// No process for a command: it and every command after it stay for the
// next run.
TEST_F(CommandRecords, ACommandWithoutAProcessStaysForTheNextRun) {
    left_record("MX100001.CMD", 1, "/a/ONE", {"one-1", "one-2"}, "Ended 1\r\n");
    left_record("MX100002.CMD", 2, "/a/TWO", {"two"});
    run_state run;
    std::string log;
    {
        os.fork = [] {
            errno = EAGAIN;
            return static_cast<pid_t>(-1);
        };
        log = run_all(run);
        os = real_os;
    }
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"* Running the commands left by an earlier run for /a/ONE",
                                                        "! Cannot run " + mark + ": Resource temporarily unavailable",
                                                        "# The commands not run yet are left for the next run"}));
    EXPECT_EQ(records().size(), 2u);
    run_state next;
    run_all(next);
    EXPECT_EQ(marked(), (std::vector<std::string>{"one-2", "two"}));
    EXPECT_TRUE(records().empty());
}

// A fault at any call of the file layer while the commands run (a record
// that cannot be opened, read, noted or removed; no /dev/null): the run goes
// on, and whatever it leaves, a clean run after it finishes: every command
// has run, once, or twice where its end could not be noted.
TEST_F(CommandRecords, AFaultAnywhereInTheCommandsLeavesThemToTheNextRun) {
    exec("* * " + mark + " own");
    struct {
        op which;
        int err;
    } ops[] = {{op::open, EACCES}, {op::read, EIO}, {op::write, ENOSPC}, {op::unlink, EBUSY}, {op::stat, EIO},
               {op::close, EIO}};
    for (const auto& o : ops) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::to_string(static_cast<int>(o.which)) + " #" + std::to_string(nth));
            remove_file(marks);
            for (auto& n : list_dir(d / "hold")) remove_file(d / ("hold/" + n));
            left_record("MX100001.CMD", 1, "/a/LEFT", {"left-1", "left-2"});
            run_state run;
            note(run, d / "a1/OWN.ZIP");
            int hits = 0;
            {
                fault_injector f({{o.which, o.err, "", nth}});
                run_all(run);
                hits = f.hits();
            }
            run_state next;
            run_all(next);
            EXPECT_TRUE(records().empty());
            EXPECT_FALSE(exists(d / "hold/MX100001.BAD"));
            auto m = marked();
            for (const char* c : {"left-1", "left-2", "own"}) {
                auto n = std::count(m.begin(), m.end(), c);
                EXPECT_TRUE(n == 1 || n == 2) << c << " ran " << n << " times";
            }
            if (hits == 0) break;
        }
    }
}

// A record goes while its lock is held: a run that opens it meanwhile finds
// it locked, never a record whose commands have all been run.
TEST_F(CommandRecords, ARecordIsRemovedUnderItsLock) {
    static bool locked_while_removed = false;
    locked_while_removed = false;
    std::string path = left_record("MX100001.CMD", 1, "/a/F", {"one"});
    os.unlink = [](const char* p) {
        int fd = ::open(p, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            locked_while_removed = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
        }
        return real_os.unlink(p);
    };
    run_state run;
    run_all(run);
    os = real_os;
    EXPECT_EQ(marked(), std::vector<std::string>{"one"});
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(locked_while_removed);
}
