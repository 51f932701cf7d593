// Refused control files: the reason kept beside each one set aside in IN
// (<name>.why), and /OR, which gives them their names back so that the run
// takes them again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "moxtp.h"
#include "node_tree.h"

namespace {

struct Refused : ::testing::Test {
    node_tree t;
    void SetUp() override {
        fixed_time = 1709618829;
        t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2 *\n";
    }
    void TearDown() override { os = real_os; }
    run_result run(const std::vector<std::string>& args = {}) {
        os.time = fixed_clock;
        return t.run(args);
    }
    // The log line of a run that holds `text`, as the log wrote it.
    static std::string logged(const run_result& r, const std::string& text) {
        size_t at = r.out.find(text);
        if (at == std::string::npos) return "(not logged: " + text + ")";
        size_t b = r.out.rfind('\n', at);
        b = b == std::string::npos ? 0 : b + 1;
        return r.out.substr(b, r.out.find('\n', at) - b);
    }
    // A TIC from 1:234/<node> with its password.
    void from(const std::string& ctl, const std::string& file, int node, const std::string& pw,
              const std::string& area = "FILES") {
        std::string crc = t.received(file, "content of " + file);
        std::string a = "1:234/" + std::to_string(node);
        t.control(ctl, {"Area " + area, "File " + file, "Desc A file", "Origin " + a, "From " + a, "CRC " + crc,
                        "Path " + a + " 1709600000 Tue Mar 05 01:53:20 2024 GMT", "Seenby " + a, "Pw " + pw});
    }
};

}  // namespace

TEST_F(Refused, EachControlFileSetAsideKeepsTheLineOfItsRefusal) {
    t.extra = "STOPDUP " + t.p("dup") + "\n";
    ASSERT_EQ((from("seen.tic", "SEEN.ZIP", 1, "pw1"), run().code), 0);   // in the DUP file now
    from("unknown.tic", "U.ZIP", 1, "pw1", "NOSUCH");
    from("pw.tic", "P.ZIP", 1, "wrong");
    from("listed.tic", "L.ZIP", 3, "pw3");
    from("dup.tic", "SEEN.ZIP", 1, "pw1");
    t.control("nofile.tic", {"Area FILES", "File GONE.ZIP", "Origin 1:234/1", "From 1:234/1", "Pw pw1"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    struct row {
        const char* why;
        std::string text;   // the refusal's '!' line
    } rows[] = {
        {"unknown.why", "Unknown area \"NOSUCH\" in " + t.p("in/unknown.tic")},
        {"pw.why", "Password Error in " + t.p("in/pw.tic")},
        // the '!' line, not the "#Voiding" line after it
        {"listed.why", "Can't accept L.ZIP from 1:234/3 in area FILES"},
        {"dup.why", "SEEN.ZIP has been seen before in area FILES"},
        {"nofile.why", "File " + t.p("in/GONE.ZIP") + " not in inbound area"},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.why);
        EXPECT_EQ(read_file(t.p(std::string("in/") + w.why)), logged(r, w.text) + "\r\n");
        EXPECT_EQ(logged(r, w.text)[0], '!');
    }
}

TEST_F(Refused, TheCompanionIsWrittenNeverThroughALink) {
    temp_dir outside;
    write_file(outside / "target", "not ours");
    ASSERT_EQ(symlink((outside / "target").c_str(), t.p("in/pw.why").c_str()), 0);
    from("pw.tic", "P.ZIP", 1, "wrong");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(outside / "target"), "not ours");
    struct stat st;
    ASSERT_EQ(lstat(t.p("in/pw.why").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(t.p("in/pw.why")), logged(r, "Password Error in") + "\r\n");
}

TEST_F(Refused, ACompanionThatCannotBeWrittenIsReportedTheFileStillSetAside) {
    from("pw.tic", "P.ZIP", 1, "wrong");
    fault_injector f({{op::write, ENOSPC, "pw.why", 0}});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(texts(r), (std::vector<std::string>{"! Password Error in " + t.p("in/pw.tic"),
                                                  "! Can't write " + t.p("in/pw.why") + " (No space left on device)"}));
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"P.ZIP", "pw.BAD"}));
}

TEST_F(Refused, ARecordSetAsideInHoldHasNoCompanion) {
    write_file(t.p("hold/MX000001.TOK"), "no record\r\n");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "! Error processing " + t.p("hold/MX000001.TOK"))) << r.out;
    EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MOXT.LCK", "MX000001.BAD"}));
}

TEST_F(Refused, TryAgainTossesWhatIsFixedAndSetsAsideWhatIsNot) {
    from("one.tic", "ONE.ZIP", 1, "old1");
    from("two.tic", "TWO.ZIP", 2, "wrong");
    ASSERT_EQ(run().code, 0);
    EXPECT_EQ(t.files("in"),
              (std::vector<std::string>{"ONE.ZIP", "TWO.ZIP", "one.BAD", "one.why", "two.BAD", "two.why"}));
    // without /OR they stay as they are
    auto r = run();
    EXPECT_EQ(texts(r), std::vector<std::string>{"  No inbound TIC's to process"});

    // the sysop gives 1:234/1 the password its hub uses now
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 old1 *\n1:234/2 pw2 *\n";
    r = run({"/OR"});
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = texts(r);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"* Trying " + t.p("in/one.BAD") + " again as " + t.p("in/one.tic"),
                                        "* Trying " + t.p("in/two.BAD") + " again as " + t.p("in/two.tic")}));
    EXPECT_EQ(read_file(t.p("a1/ONE.ZIP")), "content of ONE.ZIP");
    EXPECT_TRUE(has_line(r.out, "! Password Error in " + t.p("in/two.tic"))) << r.out;
    // what is still refused is set aside again, with its reason
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"TWO.ZIP", "two.BAD", "two.why"}));
    EXPECT_EQ(read_file(t.p("in/two.why")), logged(r, "Password Error in " + t.p("in/two.tic")) + "\r\n");
}

TEST_F(Refused, ANameTakenMeanwhileGivesTheNextFreeOne) {
    from("mx000001.tic", "ONE.ZIP", 1, "wrong");
    from("MX000002.TIC", "TWO.ZIP", 1, "wrong");
    ASSERT_EQ(run().code, 0);
    ASSERT_TRUE(exists(t.p("in/mx000001.BAD")));
    // control files of those names came in since, in other cases
    write_file(t.p("in/MX000001.TIC"), "not yet whole");
    write_file(t.p("in/mx000002.tic"), "not yet whole");
    write_file(t.p("in/MX000002-1.TIC"), "not yet whole");
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 wrong *\n";
    auto r = run({"/OR"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "* Trying " + t.p("in/mx000001.BAD") + " again as " + t.p("in/mx000001-1.tic")))
        << r.out;
    EXPECT_TRUE(has_line(r.out, "* Trying " + t.p("in/MX000002.BAD") + " again as " + t.p("in/MX000002-2.TIC")))
        << r.out;
    EXPECT_TRUE(exists(t.p("a1/ONE.ZIP")));
    EXPECT_TRUE(exists(t.p("a1/TWO.ZIP")));
}

TEST_F(Refused, WhatDoesNotReadAsAControlFileStays) {
    write_file(t.p("in/GARBAGE.BAD"), std::string("\x00\x01\x02 binary", 10));
    write_file(t.p("in/NOTES.BAD"), "Desc only a description\r\n");
    write_file(t.p("in/ARCHIVE.ZIP.BAD"), "PK\x03\x04 a file set aside, no control file names it");
    std::vector<std::string> before = t.files("in");
    auto r = run({"/OR"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(t.files("in"), before);
    EXPECT_EQ(r.out.find("Trying"), std::string::npos) << r.out;
}

TEST_F(Refused, TheFileSetAsideWithItComesBackUnlessItsNameIsTaken) {
    t.extra = "CRC\n";
    // refused with their files set aside: another copy of DUPT.ZIP's name
    // (its CRC differs) lies beside them
    from("a.tic", "DUPT.ZIP", 1, "wrong");
    write_file(t.p("in/a.BAD"), read_file(t.p("in/a.tic")));
    remove_file(t.p("in/a.tic"));
    ASSERT_EQ(rename(t.p("in/DUPT.ZIP").c_str(), t.p("in/DUPT.ZIP.1.BAD").c_str()), 0);
    write_file(t.p("in/DUPT.ZIP.BAD"), "another file of that name");
    from("b.tic", "BEE.ZIP", 1, "wrong");
    write_file(t.p("in/b.BAD"), read_file(t.p("in/b.tic")));
    remove_file(t.p("in/b.tic"));
    ASSERT_EQ(rename(t.p("in/BEE.ZIP").c_str(), t.p("in/BEE.ZIP.BAD").c_str()), 0);
    write_file(t.p("in/BEE.ZIP"), "a newer BEE.ZIP, sent since");

    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 wrong *\n";
    auto r = run({"/OR"});
    ASSERT_EQ(r.code, 0) << r.out;
    // the copy whose CRC the control file gives
    EXPECT_TRUE(has_line(r.out, "* " + t.p("in/DUPT.ZIP.1.BAD") + " back as " + t.p("in/DUPT.ZIP"))) << r.out;
    EXPECT_EQ(read_file(t.p("a1/DUPT.ZIP")), "content of DUPT.ZIP");
    EXPECT_EQ(read_file(t.p("in/DUPT.ZIP.BAD")), "another file of that name");
    // its name is taken: both stay set aside, the newer file untouched
    EXPECT_TRUE(has_line(r.out, "* " + t.p("in/b.BAD") + " stays set aside: " + t.p("in/BEE.ZIP") + " lies in IN"))
        << r.out;
    EXPECT_EQ(read_file(t.p("in/BEE.ZIP")), "a newer BEE.ZIP, sent since");
    EXPECT_EQ(read_file(t.p("in/BEE.ZIP.BAD")), "content of BEE.ZIP");
    EXPECT_TRUE(exists(t.p("in/b.BAD")));
    EXPECT_FALSE(exists(t.p("a1/BEE.ZIP")));
}

// A control file refused once its file is known to be its own (with CRC,
// after the CRC matched) has that file set aside with it; /OR gives both
// their names back.
TEST_F(Refused, AControlFileAndItsOwnFileSetAsideTogetherComeBackTogether) {
    t.extra = "CRC\n";
    from("own.tic", "OWN.ZIP", 1, "old1");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "* " + t.p("in/OWN.ZIP") + " set aside as " + t.p("in/OWN.ZIP.BAD"))) << r.out;
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"OWN.ZIP.BAD", "own.BAD", "own.why"}));
    EXPECT_EQ(read_file(t.p("in/own.why")), logged(r, "Password Error in " + t.p("in/own.tic")) + "\r\n");

    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 old1 *\n";
    r = run({"/OR"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "* " + t.p("in/OWN.ZIP.BAD") + " back as " + t.p("in/OWN.ZIP"))) << r.out;
    EXPECT_EQ(read_file(t.p("a1/OWN.ZIP")), "content of OWN.ZIP");
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});
}

TEST_F(Refused, WithFleaAnFleComesBackAsOne) {
    t.extra = "FLEA\n";
    t.received("F.ZIP", "content");
    write_file(t.p("in/f.BAD"), "Area: FILES\r\nF.ZIP\r\nA file\r\nOrigin: 1:234/1\r\nFrom: 1:234/1 pw1\r\n");
    write_file(t.p("in/f.why"), "! a reason\r\n");
    auto r = run({"/OR"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "* Trying " + t.p("in/f.BAD") + " again as " + t.p("in/f.fle"))) << r.out;
    EXPECT_EQ(read_file(t.p("a1/F.ZIP")), "content");
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});   // its .why gone too
}
