// Attaches kept for busy systems: kept under HOLD/BUSY/<zone>/, moved into
// the real flow files once the system is free (once, wherever a run was
// stopped), counted by make_name and the passthrough pass, and rewritten by
// the release pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "busy_flag.h"
#include "kept_attaches.h"
#include "kill_points.h"
#include "log.h"
#include "node_tree.h"
#include "outbound.h"
#include "records.h"
#include "run_state.h"

namespace {

struct Kept : ::testing::Test {
    node_tree t;
    void SetUp() override { fixed_time = 1709618829; }   // 01:07:09 EST: control files MXd10709.tic
    void TearDown() override { os = real_os; }
    run_result run() {
        os.time = fixed_clock;
        return t.run();
    }
    // Begins again in an empty node tree.
    void fresh() {
        for (const auto& f : list_dir(t.d.path)) std::filesystem::remove_all(t.p(f));
        for (auto dir : {"in", "hold", "qdir", "out", "out.002", "a1", "a2", "a3", "dup", "repl", "tmp"})
            make_dir(t.p(dir));
    }
    // The busy flags in an outbound, in any spelling.
    std::vector<std::string> flags(const std::string& dir) const {
        std::vector<std::string> v;
        for (const auto& f : t.files(dir))
            if (f.size() > 4 && iequals(f.substr(f.size() - 4), ".bsy")) v.push_back(f);
        return v;
    }
    // The two lines of an attach: the file in the area, "#" and its control file.
    std::string pair(const std::string& file, const std::string& ctl) const {
        return t.p("a1/" + file) + "\r\n#" + t.p("hold/" + ctl) + "\r\n";
    }
    // A pre-release record for a file waiting in QDIR.
    void record(const std::string& name) {
        write_file(t.p("qdir/WAIT.ZIP"), "waiting");
        write_file(t.p("hold/" + name), "Release 1000 1\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\n"
                                        "File WAIT.ZIP\r\nDesc Waited\r\nCRC 1\r\nSeenby 1:234/1\r\nSeenby 1:234/2\r\nSeenby 1:234/5\r\n");
    }
};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Log lines that follow each other.
bool in_order(const std::vector<std::string>& log, const std::vector<std::string>& lines) {
    auto it = std::search(log.begin(), log.end(), lines.begin(), lines.end());
    return it != log.end();
}

}  // namespace

TEST_F(Kept, ABusySystemsAttachesAreKeptInOrderUntilItIsFree) {
    for (std::string flag : {"00ea0002.bsy", "00EA0002.BSY"}) {
        SCOPED_TRACE(flag);
        fresh();
        write_file(t.p("out/" + flag), "4242\n");

        t.tic("one.tic", "ONE.ZIP", "one");
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(in_order(texts(r), {"* 1:234/2 is busy, attach kept for later", "  Kept ONE.ZIP for 1:234/2 "}))
            << r.out;
        EXPECT_EQ(flags("out"), std::vector<std::string>{flag});
        EXPECT_FALSE(exists(t.p("out/00EA0002.FLO")));
        EXPECT_EQ(read_file(t.p("out/" + flag)), "4242\n");   // binkd's flag untouched
        EXPECT_EQ(read_file(t.p("out/00EA0003.CLO")), pair("ONE.ZIP", "MX190709.tic"));
        EXPECT_EQ(t.files("hold/BUSY"), std::vector<std::string>{"1"});
        EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0002.FLO")), pair("ONE.ZIP", "MX290709.tic"));
        EXPECT_TRUE(exists(t.p("hold/MX290709.tic")));   // no orphan

        // still busy at the next run: the kept file grows, in order
        t.tic("two.tic", "TWO.ZIP", "two");
        r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(has(texts(r), "* 1:234/2 is still busy, attaches stay kept")) << r.out;
        EXPECT_TRUE(has(texts(r), "* 1:234/2 is busy, attach kept for later")) << r.out;
        EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0002.FLO")),
                  pair("ONE.ZIP", "MX290709.tic") + pair("TWO.ZIP", "MX490709.tic"));
        EXPECT_EQ(flags("out"), std::vector<std::string>{flag});

        // the session is over: the next run moves every kept line in
        remove_file(t.p("out/" + flag));
        r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(texts(r).at(0), "* Attaches kept for 1:234/2 moved into " + t.p("out/00EA0002.FLO")) << r.out;
        EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), pair("ONE.ZIP", "MX290709.tic") + pair("TWO.ZIP", "MX490709.tic"));
        EXPECT_EQ(t.files("hold/BUSY/1"), std::vector<std::string>{});
        EXPECT_EQ(flags("out"), std::vector<std::string>{});
    }
}

TEST_F(Kept, KeptLinesGoToTheEndOfTheRealFlowFileOfTheirZone) {
    make_dir(t.p("hold/BUSY/1"));
    make_dir(t.p("hold/BUSY/2"));
    make_dir(t.p("hold/BUSY/3"));
    const std::string kept1 = "/f/ONE.ZIP\r\n#/h/MX100000.tic\r\n";
    write_file(t.p("hold/BUSY/1/00EA0002.FLO"), kept1 + "\r\n");   // an empty line is dropped
    write_file(t.p("out/00ea0002.flo"), "/old/OLD.ZIP\r\n");   // the real one, in small letters
    write_file(t.p("hold/BUSY/2/01180001.HLO"), "/f/TWO.ZIP\n");
    write_file(t.p("hold/BUSY/3/00EA0002.FLO"), "/f/THREE.ZIP\r\n");   // zone 3 has no ZONE statement
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto log = texts(r);
    EXPECT_TRUE(has(log, "* Attaches kept for 1:234/2 moved into " + t.p("out/00ea0002.flo"))) << r.out;
    EXPECT_TRUE(has(log, "* Attaches kept for 2:280/1 moved into " + t.p("out.002/01180001.HLO"))) << r.out;
    EXPECT_TRUE(has(log, "! No ZONE 3 for the attaches kept in " + t.p("hold/BUSY/3/"))) << r.out;
    EXPECT_EQ(t.files("out"), std::vector<std::string>{"00ea0002.flo"});
    EXPECT_EQ(read_file(t.p("out/00ea0002.flo")), "/old/OLD.ZIP\r\n" + kept1);
    EXPECT_EQ(read_file(t.p("out.002/01180001.HLO")), "/f/TWO.ZIP\r\n");
    EXPECT_EQ(read_file(t.p("hold/BUSY/3/00EA0002.FLO")), "/f/THREE.ZIP\r\n");
    EXPECT_EQ(t.files("hold/BUSY/1"), std::vector<std::string>{});
}

TEST_F(Kept, AnAttachToAFreeSystemMovesItsKeptLinesInFirst) {
    // The system was busy when the run began and is free again at its next
    // attach (ovadop, too, moves kept lines in this way).
    reset_globals();
    cfg.hold_dir = t.p("hold/");
    zone_table = {{1, t.p("out/")}};
    ctl_state ctl;
    ctl.file_dir = t.p("a1/");
    ctl.tic.file = "NEW.ZIP";
    make_dir(t.p("hold/BUSY/1"));
    const std::string kept = pair("OLD.ZIP", "MX100000.tic");
    write_file(t.p("hold/BUSY/1/00EA0002.FLO"), kept);
    node_rec n;
    n.zone = 1;
    n.net = 234;
    n.node = 2;
    node_list list = {n};
    int result = -1;
    run_state this_run;
    std::string log =
        capture_log([&] { result = attach_by_flo(this_run, ctl, list, 0, t.p("out/"), t.p("hold/MX200000.tic")); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"* Attaches kept for 1:234/2 moved into " +
                                                            t.p("out/00EA0002.FLO"),
                                                        "  Sending NEW.ZIP to 1:234/2 "}));
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), kept + pair("NEW.ZIP", "MX200000.tic"));
    EXPECT_EQ(flags("out"), std::vector<std::string>{"00ea0002.bsy"});   // held on for the next attaches
    this_run.release_flags();
    EXPECT_EQ(t.files("out"), std::vector<std::string>{"00EA0002.FLO"});
    EXPECT_EQ(t.files("hold/BUSY/1"), std::vector<std::string>{});
    reset_globals();
}

TEST_F(Kept, AFlagThatCannotBeMadeKeepsTheAttach) {
    {
        // our flag is written into a temporary beside it first
        fault_injector fi({{op::open, EACCES, FLAG_TEMP_PREFIX, 0}});
        t.tic("one.tic", "ONE.ZIP", "one");
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        auto log = texts(r);
        EXPECT_TRUE(has(log, "! Can't create busy flag " + t.p("out/00ea0002.bsy") +
                                 " (Permission denied), attach kept for later"))
            << r.out;
        EXPECT_TRUE(has(log, "! Can't create busy flag " + t.p("out/00ea0003.bsy") +
                                 " (Permission denied), attach kept for later"))
            << r.out;
    }
    EXPECT_EQ(t.files("out"), std::vector<std::string>{});
    EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0002.FLO")), pair("ONE.ZIP", "MX290709.tic"));
    EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0003.CLO")), pair("ONE.ZIP", "MX190709.tic"));
    // and at the next run the flag can be made
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), pair("ONE.ZIP", "MX290709.tic"));
    EXPECT_EQ(read_file(t.p("out/00EA0003.CLO")), pair("ONE.ZIP", "MX190709.tic"));
    EXPECT_EQ(flags("out"), std::vector<std::string>{});
}

TEST_F(Kept, AFatalErrorLeavesNoFlagBehind) {
    struct fatal_case {
        const char* name;
        std::function<void()> setup;
        fault f;
        std::string cause;
        std::string last;   // a forwarding that the disk stopped is left for the next run
    };
    const std::string full = "! Can't close " + t.p("out/00EA0002.FLO") + " ... Disk full?";
    const std::vector<fatal_case> cases = {
        {"an attach", [&] { t.tic("one.tic", "ONE.ZIP", "one"); }, {op::close, ENOSPC, "out/00EA0002.FLO"}, full,
         "! No room to finish the forwarding of " + t.p("in/one.tic") + ", the next run finishes it"},
        {"moving kept lines in",
         [&] {
             make_dir(t.p("hold/BUSY/1"));
             write_file(t.p("hold/BUSY/1/00EA0002.FLO"), "/f/ONE.ZIP\r\n");
         },
         {op::close, ENOSPC, "out/00EA0002.FLO"}, full, full},
        {"a release",
         [&] {
             record("MX100000.TOK");
             write_file(t.p("out/00EA0002.FLO"), t.p("qdir/WAIT.ZIP") + "\r\n");
         },
         {op::close, ENOSPC, "TEMPFLO.$$$"}, "! Aborting because of possible full disk",
         "! No room to finish the forwarding of " + t.p("hold/MX100000.TOK") + ", the next run finishes it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.setup();
        {
            fault_injector fi({c.f});
            auto r = run();
            EXPECT_EQ(r.code, 2) << r.out;
            EXPECT_TRUE(has(texts(r), c.cause)) << r.out;
            EXPECT_EQ(last_msg(r), c.last) << r.out;
            EXPECT_EQ(flags("out"), std::vector<std::string>{});
        }
        // a run with room finishes what was left
        auto r = run();
        EXPECT_EQ(r.code, 0) << r.out;
        for (const auto& f : t.files("hold")) EXPECT_EQ(f.find(".FWD"), std::string::npos) << f;
    }
    // the kept lines stay kept until they are safely in place, under the
    // merging name that notes the flow file's size before them; the next
    // run moves them in once
    fresh();
    cases[1].setup();
    {
        fault_injector fi({cases[1].f});
        run();
    }
    EXPECT_EQ(t.files("hold/BUSY/1"), std::vector<std::string>{"00EA0002.FLO.0"});
    EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0002.FLO.0")), "/f/ONE.ZIP\r\n");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), "/f/ONE.ZIP\r\n");
    EXPECT_EQ(t.files("hold/BUSY/1"), std::vector<std::string>{});
}

TEST_F(Kept, TheReleaseWaitsWhileASystemThatItRewritesIsBusy) {
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2 P\n1:234/3 pw3\n";
    record("MX100000.TOK");
    const std::string flo = t.p("qdir/WAIT.ZIP") + "\r\n#" + t.p("hold/MX999999.tic") + "\r\n";
    write_file(t.p("out/00EA0002.FLO"), flo);
    write_file(t.p("out/00ea0002.bsy"), "4242\n");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "* Release of WAIT.ZIP postponed: " + t.p("out/00EA0002.FLO") + " is busy")) << r.out;
    EXPECT_FALSE(has(texts(r), "* Releasing WAIT.ZIP")) << r.out;
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), flo);
    EXPECT_TRUE(exists(t.p("hold/MX100000.TOK")));
    EXPECT_TRUE(exists(t.p("qdir/WAIT.ZIP")));
    EXPECT_EQ(t.files("a1"), std::vector<std::string>{});
    EXPECT_EQ(t.files("tmp"), std::vector<std::string>{});
    EXPECT_EQ(flags("out"), std::vector<std::string>{"00ea0002.bsy"});

    // lines kept for the busy system name the held path: they are ours, the
    // release rewrites them without a flag and goes on; so are lines kept
    // for a zone that has no ZONE statement (they never move in); a busy
    // system that the release does not rewrite does not stop it, its new
    // attach is kept
    remove_file(t.p("out/00EA0002.FLO"));
    make_dir(t.p("hold/BUSY/1"));
    make_dir(t.p("hold/BUSY/3"));
    write_file(t.p("hold/BUSY/1/00EA0002.FLO"), flo);
    write_file(t.p("hold/BUSY/3/00EA0002.FLO"), t.p("qdir/WAIT.ZIP") + "\r\n");
    write_file(t.p("out/00ea0003.bsy"), "4343\n");
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto log = texts(r);
    EXPECT_TRUE(has(log, "* Releasing WAIT.ZIP")) << r.out;
    EXPECT_TRUE(in_order(log, {"* 1:234/3 is busy, attach kept for later", "  Kept WAIT.ZIP for 1:234/3 "})) << r.out;
    const std::string released = t.p("a1/WAIT.ZIP") + "\r\n#" + t.p("hold/MX999999.tic") + "\r\n";
    EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0002.FLO")), released);
    EXPECT_EQ(read_file(t.p("hold/BUSY/3/00EA0002.FLO")), t.p("a1/WAIT.ZIP") + "\r\n");
    EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0003.FLO")), pair("WAIT.ZIP", "MX190709.tic"));
    EXPECT_FALSE(exists(t.p("hold/MX100000.TOK")));
    EXPECT_FALSE(exists(t.p("qdir/WAIT.ZIP")));
    EXPECT_TRUE(exists(t.p("a1/WAIT.ZIP")));
    EXPECT_EQ(t.files("tmp"), std::vector<std::string>{});
    EXPECT_EQ(flags("out"), (std::vector<std::string>{"00ea0002.bsy", "00ea0003.bsy"}));

    // free again: the rewritten kept lines move in
    remove_file(t.p("out/00ea0002.bsy"));
    remove_file(t.p("out/00ea0003.bsy"));
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), released);
    EXPECT_EQ(read_file(t.p("out/00EA0003.FLO")), pair("WAIT.ZIP", "MX190709.tic"));
    EXPECT_EQ(flags("out"), std::vector<std::string>{});
}

TEST_F(Kept, AKeptPassthroughFileIsNotDeleted) {
    t.areas = "AREA " + t.p("a1") + " FILES\nLocal PassThru\n1:234/1 pw1 *\n1:234/2 pw2\n";
    write_file(t.p("out/00ea0002.bsy"), "4242\n");
    t.tic("p.tic", "PASS.ZIP", "p");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "  Testing passthru file(s)")) << r.out;
    EXPECT_TRUE(exists(t.p("a1/PASS.ZIP")));   // only a kept line names it
    r = run();
    EXPECT_TRUE(exists(t.p("a1/PASS.ZIP")));
    remove_file(t.p("out/00ea0002.bsy"));
    r = run();
    EXPECT_TRUE(exists(t.p("a1/PASS.ZIP")));   // named by the real flow file now
    remove_file(t.p("out/00EA0002.FLO"));        // sent
    r = run();
    EXPECT_TRUE(has(texts(r), "# Deleting Passthru: " + to_upper(t.p("a1/PASS.ZIP")))) << r.out;
    EXPECT_FALSE(exists(t.p("a1/PASS.ZIP")));
}

TEST_F(Kept, NamesThatKeptLinesNameAreNotGivenOutAgain) {
    // The control files the kept lines name are gone (removed by hand); a
    // new control file in the same second must not take their names, also
    // not those kept for a zone that is no longer configured.
    write_file(t.p("out/00ea0002.bsy"), "4242\n");
    make_dir(t.p("hold/BUSY/1"));
    make_dir(t.p("hold/BUSY/7"));
    write_file(t.p("hold/BUSY/1/00EA0002.FLO"), pair("OLD.ZIP", "MX190709.tic"));
    write_file(t.p("hold/BUSY/7/00EA0002.FLO"), pair("OLD.ZIP", "MX290709.tic"));
    t.tic("one.tic", "ONE.ZIP", "one");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"BUSY", "MOXT.LCK", "MX390709.tic", "MX490709.tic"}));
    EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0002.FLO")),
              pair("OLD.ZIP", "MX190709.tic") + pair("ONE.ZIP", "MX490709.tic"));
    EXPECT_EQ(read_file(t.p("out/00EA0003.CLO")), pair("ONE.ZIP", "MX390709.tic"));
}

TEST_F(Kept, AMoveKilledAtAnyStepPutsEachKeptLineInOnce) {
    const std::string before = "/old/OLD.ZIP\r\n#/old/MX100000.tic\r\n";
    const std::string kept = pair("ONE.ZIP", "MX100001.tic") + pair("TWO.ZIP", "MX100002.tic");
    auto setup = [&] {
        fresh();
        make_dir(t.p("hold/BUSY/1"));
        write_file(t.p("hold/BUSY/1/00EA0002.FLO"), kept);
        write_file(t.p("out/00EA0002.FLO"), before);
        t.write_cfg();
    };
    auto body = [&] { return run_moxtp_inproc({"/C" + t.cfg_path()}, t.d.path).code; };
    setup();
    kill_point k;
    const int steps = count_changes(k, body);
    ASSERT_GE(steps, 6);   // the flag, the merging name, the append, the kept file's removal
    for (k.nth = 1; k.nth <= steps; ++k.nth) {
        for (bool after : {false, true}) {
            SCOPED_TRACE("killed at change " + std::to_string(k.nth) + (after ? ", after it" : ", before it"));
            setup();
            k.after = after;
            killed_run killed = run_killed_at(k, body);
            ASSERT_TRUE(killed.killed) << killed.log;
            auto r = run();   // the next run, not stopped
            ASSERT_EQ(r.code, 0) << killed.log << r.out;
            EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), before + kept) << killed.log << r.out;
            EXPECT_EQ(t.files("hold/BUSY/1"), std::vector<std::string>{});
            EXPECT_EQ(t.files("out"), std::vector<std::string>{"00EA0002.FLO"});   // no flag, no temporary
        }
    }
}

TEST_F(Kept, AStoppedMoveIsCompletedOrCutBack) {
    const std::string before = "/old/OLD.ZIP\r\n";
    const std::string kept = pair("ONE.ZIP", "MX100001.tic") + pair("TWO.ZIP", "MX100002.tic");
    const std::string merging = "hold/BUSY/1/00EA0002.FLO." + std::to_string(before.size());
    struct mcase {
        const char* name;
        std::string flo;     // the real flow file as the stopped run left it
        std::string kept;    // the kept file under its merging name
        std::string want;
        bool changed;        // the flow file was changed by another program since
    } cases[] = {
        {"nothing appended yet", before, kept, before + kept, false},
        {"a line cut short", before + kept.substr(0, 17), kept, before + kept, false},
        {"all but the line end", before + kept.substr(0, kept.size() - 1), kept, before + kept, false},
        {"all of it", before + kept, kept, before + kept, false},
        // an append to the kept file that a kill cut short is dropped
        {"the kept file's last line cut short", before, kept + "/f/THR", before + kept, false},
        {"the flow file sent and gone", "", kept, kept, true},
        {"the flow file rewritten by the mailer", "~old/OLD.ZIP\r\n~" + kept.substr(1), kept,
         "~old/OLD.ZIP\r\n~" + kept.substr(1) + kept, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        make_dir(t.p("hold/BUSY/1"));
        write_file(t.p(merging), c.kept);
        if (!c.flo.empty()) write_file(t.p("out/00EA0002.FLO"), c.flo);
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), c.want);
        EXPECT_EQ(has(texts(r), "! " + t.p("out/00EA0002.FLO") +
                                    " changed while the attaches kept for 1:234/2 were moved in, they may go twice"),
                  c.changed)
            << r.out;
        EXPECT_TRUE(has(texts(r), "* Attaches kept for 1:234/2 moved into " + t.p("out/00EA0002.FLO"))) << r.out;
        EXPECT_EQ(t.files("hold/BUSY/1"), std::vector<std::string>{});
    }
    // A flow file whose last line has no line end (another writer's): the
    // kept lines begin on a line of their own.
    fresh();
    make_dir(t.p("hold/BUSY/1"));
    write_file(t.p("hold/BUSY/1/00EA0002.FLO"), kept);
    write_file(t.p("out/00EA0002.FLO"), "/old/OLD.ZIP");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), "/old/OLD.ZIP\r\n" + kept);
}

TEST_F(Kept, AMergingFileGoesBeforeLinesKeptSinceAndCountsForNames) {
    // The run that was stopped while moving lines in left them under the
    // merging name; the system was busy again at the next run, which kept
    // a new attach: both move in, in order, once the system is free, and
    // the merging file's control files keep their names meanwhile.
    const std::string before = "/old/OLD.ZIP\r\n";
    make_dir(t.p("hold/BUSY/1"));
    write_file(t.p("hold/BUSY/1/00EA0002.FLO." + std::to_string(before.size())), pair("ONE.ZIP", "MX190709.tic"));
    write_file(t.p("out/00EA0002.FLO"), before);
    write_file(t.p("out/00ea0002.bsy"), "4242\n");
    t.tic("two.tic", "TWO.ZIP", "two");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "* 1:234/2 is still busy, attaches stay kept")) << r.out;
    // MX190709.tic is named by the merging file: not given out again
    EXPECT_FALSE(exists(t.p("hold/MX190709.tic")));
    EXPECT_EQ(read_file(t.p("hold/BUSY/1/00EA0002.FLO")), pair("TWO.ZIP", "MX390709.tic"));
    remove_file(t.p("out/00ea0002.bsy"));
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")),
              before + pair("ONE.ZIP", "MX190709.tic") + pair("TWO.ZIP", "MX390709.tic"));
    EXPECT_EQ(t.files("hold/BUSY/1"), std::vector<std::string>{});
}

TEST_F(Kept, FlagsThatKilledRunsLeftAreGoneAfterTheNextRun) {
    // Nothing is sent to these systems, yet the mailer may call them again:
    // the next run removes our stale flags (and a temporary of one), and
    // leaves another program's flag, new or old, to its owner.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string ours = std::to_string(gone) + "\nmoxtp " + host + "\n";
    write_file(t.p("out/00ea0002.bsy"), ours);
    write_file(t.p("out.002/01180001.bsy"), std::to_string(gone) + "\novadop " + host + "\n");
    write_file(t.p("out/00ea0003.bsy"), std::to_string(gone) + "\n");   // another program's
    write_file(t.p("out/MXBSY" + std::to_string(gone) + ".$$$"), ours);
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "* Removing stale busy flag " + t.p("out/00ea0002.bsy") + " (process " +
                                  std::to_string(gone) + " is gone)"))
        << r.out;
    EXPECT_TRUE(has(texts(r), "* Removing stale busy flag " + t.p("out.002/01180001.bsy") + " (process " +
                                  std::to_string(gone) + " is gone)"))
        << r.out;
    EXPECT_EQ(t.files("out"), std::vector<std::string>{"00ea0003.bsy"});
    EXPECT_EQ(t.files("out.002"), std::vector<std::string>{});
}

namespace {

// A monotonic clock that moves 40 ms at every look, and what the file layer
// saw of flags and flow files meanwhile.
long long held_clock_ns = 0;
int stepping_clock(clockid_t c, struct timespec* ts) {
    if (c != CLOCK_MONOTONIC) return real_os.clock_gettime(c, ts);
    held_clock_ns += 40 * 1000 * 1000;
    ts->tv_sec = static_cast<time_t>(held_clock_ns / 1000000000LL);
    ts->tv_nsec = static_cast<long>(held_clock_ns % 1000000000LL);
    return 0;
}
std::map<std::string, long long> flag_since;   // flags there now, since when
std::vector<long long> holds;                  // how long each removed flag was held
int flags_made = 0, appends = 0, appends_without_flag = 0;
std::map<int, std::string> flow_fds;

bool is_flag(const std::string& p) { return p.size() > 4 && p.substr(p.size() - 4) == ".bsy"; }
int watching_link(const char* a, const char* b) {
    int r = real_os.link(a, b);
    if (r == 0 && is_flag(b)) {
        flag_since[b] = held_clock_ns;
        ++flags_made;
    }
    return r;
}
int watching_unlink(const char* p) {
    int r = real_os.unlink(p);
    if (r == 0 && flag_since.count(p)) {
        holds.push_back(held_clock_ns - flag_since[p]);
        flag_since.erase(p);
    }
    return r;
}
int watching_open(const char* p, int flags, mode_t m) {
    int fd = real_os.open(p, flags, m);
    std::string s = p;
    if (fd >= 0 && s.size() > 4 && wild_match("*.?LO", name_part(s)) && s.find("/BUSY/") == std::string::npos)
        flow_fds[fd] = s;
    return fd;
}
int watching_close(int fd) {
    flow_fds.erase(fd);
    return real_os.close(fd);
}
ssize_t watching_write(int fd, const void* b, size_t n) {
    auto it = flow_fds.find(fd);
    if (it != flow_fds.end()) {
        ++appends;
        std::string flag = busy_flag_path(dir_part(it->second), name_part(it->second));
        if (!flag_since.count(flag)) ++appends_without_flag;
    }
    return real_os.write(fd, b, n);
}

}  // namespace

TEST_F(Kept, ARunHoldsAFlagAcrossItsAttachesAboutASecondAtATime) {
    for (int i = 0; i < 40; ++i) t.tic(fmt("f%02d.tic", i), fmt("F%02d.ZIP", i), "file");
    held_clock_ns = 0;
    flag_since.clear();
    holds.clear();
    flags_made = appends = appends_without_flag = 0;
    os.clock_gettime = stepping_clock;
    os.link = watching_link;
    os.unlink = watching_unlink;
    os.open = watching_open;
    os.close = watching_close;
    os.write = watching_write;
    auto r = run();
    os = real_os;
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(appends, 80);                // 40 files to two systems
    EXPECT_EQ(appends_without_flag, 0);    // every line under its system's flag
    EXPECT_GE(flags_made, 4);              // given up and taken again as the run goes on
    EXPECT_LE(flags_made, 80 / 4);         // not one per attach
    ASSERT_EQ(holds.size(), static_cast<size_t>(flags_made));
    for (long long h : holds) EXPECT_LE(h, 1500LL * 1000 * 1000) << "held " << h / 1000000 << " ms";
    EXPECT_TRUE(flag_since.empty());
    EXPECT_EQ(flags("out"), std::vector<std::string>{});
}
