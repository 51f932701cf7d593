// Receiving: validation of control files and tossing files into areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "node_tree.h"
#include "records.h"

namespace {
// The tests replace entries of os, directly or through fault_injector. TearDown puts the real
// calls back even when an ASSERT has ended the test early, so one test's faults can't reach the
// next.
struct Receive : ::testing::Test {
    node_tree t;
    void TearDown() override { os = real_os; }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The error lines of a run.
std::vector<std::string> errors(const run_result& r) {
    std::vector<std::string> e;
    for (const auto& l : texts(r))
        if (!l.empty() && l[0] == '!') e.push_back(l);
    return e;
}
}  // namespace

TEST_F(Receive, AcceptedFileLandsInItsAreaInCapitalsAndIsRecorded) {
    // STOPDUP names the directory where the area's FILES.DUP is expected below, and LOGCRC
    // accounts for the CRC32 line in the log.
    t.extra = "STOPDUP " + t.p("dup") + "\nLOGCRC\n";
    t.tic("ab000001.tic", "readme.txt", "hello\r\n", {"Replaces OLD.TXT"});
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("a1/README.TXT")), "hello\r\n");
    EXPECT_FALSE(exists(t.p("in/readme.txt")));
    EXPECT_FALSE(exists(t.p("in/ab000001.tic")));
    // The duplicate record keeps the name as the control file spelled it, in small letters,
    // although the stored file is README.TXT.
    EXPECT_EQ(read_file(t.p("dup/FILES.DUP")), "readme.txt\r\n");
    auto lines = texts(r);
    // The order is part of the check: the replaced file is dealt with first, then the new one is
    // moved, then its details are logged. OLD.TXT was not in the area, which gives a note and not
    // a refusal.
    std::vector<std::string> want = {
        "* " + t.p("a1/OLD.TXT") + " doesn't exist",
        "  Moving " + t.p("in/readme.txt") + " to " + t.p("a1/README.TXT"),
        "  AREA: FILES",
        "  CRC32 = 46CE8AAC *",
        "  A test file",
        "* Replaces: OLD.TXT",
        "  Originated by 1:234/1",
    };
    // Guards the iterator arithmetic below, which would run past the end of a shorter log. Just
    // the head of the log is compared, so further lines may follow.
    ASSERT_GE(lines.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(want.size())), want);
    // The name is padded so that the description starts at column 15: README.TXT has 10 characters
    // and gets 4 spaces. WAIT.ZIP in the release tests has 8 and gets 6.
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), "README.TXT    A test file\r\n");
}

TEST_F(Receive, EachRefusalIsLoggedAndSetAside) {
    make_dir(t.p("in/ISDIR.ZIP"));
    // Nothing writes to this fifo, so a plain blocking open for reading would hang the run. The
    // expected result is a refusal, the same as for the directory above.
    ASSERT_EQ(mkfifo(t.p("in/FIFO.ZIP").c_str(), 0600), 0);
    write_file(t.p("decoy.txt"), "outside");
    t.extra = "CRC\n";
    std::string good_crc = t.received("GOOD.ZIP", "data");
    struct rcase {
        std::string name;
        std::vector<std::string> lines;
        std::vector<std::string> msgs;   // "%s" stands for the control file's path
    };
    // The cases also pin the order of the checks. An empty control file fails on its area before
    // its missing file name matters, and 1:999/9 is refused although its password is a real one.
    // 1:234/1.7, a point of the listed 1:234/1, gets as far as the password check and fails there.
    std::vector<rcase> cases = {
        {"empty", {}, {"! Unknown area \"\" in %s"}},
        {"area alone", {"Area", "File GOOD.ZIP"}, {"! Error in received TIC %s"}},
        {"unknown area", {"Area NOSUCH", "File GOOD.ZIP"}, {"! Unknown area \"NOSUCH\" in %s"}},
        {"no file line", {"Area files"}, {"! Invalid file name \"\" in %s"}},
        {"path in file", {"Area FILES", "File ../decoy.txt"}, {"! Invalid file name \"../decoy.txt\" in %s"}},
        {"dot dot", {"Area FILES", "File .."}, {"! Invalid file name \"..\" in %s"}},
        {"missing file", {"Area FILES", "File NONE.ZIP"}, {"! File " + t.p("in/NONE.ZIP") + " not in inbound area"}},
        {"directory", {"Area FILES", "File ISDIR.ZIP"},
         {"! Can't open " + t.p("in/ISDIR.ZIP") + " to get CRC32", "! Error generating CRC for " + t.p("in/ISDIR.ZIP")}},
        {"fifo", {"Area FILES", "File FIFO.ZIP"},
         {"! Can't open " + t.p("in/FIFO.ZIP") + " to get CRC32", "! Error generating CRC for " + t.p("in/FIFO.ZIP")}},
        {"crc error", {"Area FILES", "File GOOD.ZIP", "CRC 1234"}, {"! CRC Error in " + t.p("in/GOOD.ZIP")}},
        {"bad from", {"Area FILES", "File GOOD.ZIP", "From nowhere"}, {"! Invalid FROM address format in %s"}},
        {"unlisted", {"Area FILES", "File GOOD.ZIP", "From 1:999/9", "Pw pw1"},
         {"! Can't accept GOOD.ZIP from 1:999/9 in area FILES", "# Voiding %s"}},
        {"no asterisk", {"Area FILES", "File GOOD.ZIP", "From 1:234/2", "Pw pw2"},
         {"! Can't accept GOOD.ZIP from 1:234/2 in area FILES", "# Voiding %s"}},
        {"password", {"Area FILES", "File GOOD.ZIP", "From 1:234/1.7", "Pw wrong"}, {"! Password Error in %s"}},
        {"no password", {"Area FILES", "File GOOD.ZIP", "From 1:234/1"}, {"! Password Error in %s"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new name for each case, case0.tic, case1.tic and so on, keeps the BAD files of earlier
        // cases from standing in the way or satisfying a later check.
        std::string ctl = "case" + std::to_string(n++) + ".tic";
        t.control(ctl, c.lines);
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << c.name << r.out;
        std::string path = t.p("in/" + ctl);
        std::vector<std::string> want;
        for (auto m : c.msgs) {
            // Replaces the first "%s" by hand. Messages that name the received file carry no mark
            // and pass through unchanged.
            size_t at = m.find("%s");
            if (at != std::string::npos) m.replace(at, 2, path);
            want.push_back(m);
        }
        auto lines = texts(r);
        // Compares the entire log, so a refused file must leave no other line, such as one about
        // moving or sending.
        EXPECT_EQ(lines, want) << c.name;
        EXPECT_FALSE(exists(path)) << c.name;
        EXPECT_TRUE(exists(path.substr(0, path.size() - 3) + "BAD")) << c.name;
        // GOOD.ZIP was put into IN once, before the loop, and later cases need it too. A refusal
        // that moved or deleted it would make them fail for the wrong reason.
        EXPECT_TRUE(exists(t.p("in/GOOD.ZIP"))) << c.name;
    }
    // Seen from IN, "../decoy.txt" is this very file. Its unchanged text and the empty area show
    // that the name was refused before anything was opened or moved.
    EXPECT_EQ(read_file(t.p("decoy.txt")), "outside");
    EXPECT_TRUE(t.files("a1").empty());
}

TEST_F(Receive, SymbolicLinksInInAreRefusedLikeUnopenableFiles) {
    // A link in IN to a file outside the node: neither a received file nor a
    // control file is ever read through it, tossed, listed or attached.
    temp_dir outside;
    write_file(outside / "secret.zip", "private data");
    std::string secret_crc = t.received("tmp.bin", "private data");
    remove_file(t.p("in/tmp.bin"));
    write_file(outside / "ctl.tic", "Area FILES\r\nFile GOOD.ZIP\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\nPw pw1\r\n");
    struct stat before;
    ASSERT_EQ(stat((outside / "secret.zip").c_str(), &before), 0);
    struct lcase {
        std::string name;
        std::string link, target;   // the link made in IN, and where it points
        std::vector<std::string> msgs;
    } cases[] = {
        {"received file", "LINK.ZIP", outside / "secret.zip",
         {"! Can't open " + t.p("in/LINK.ZIP") + " to get CRC32", "! Error generating CRC for " + t.p("in/LINK.ZIP")}},
        {"control file", "case.tic", outside / "ctl.tic", {"! Unable to open " + t.p("in/case.tic") + " to test validity"}},
    };
    t.received("GOOD.ZIP", "good");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(symlink(c.target.c_str(), t.p("in/" + c.link).c_str()), 0);
        if (c.link != "case.tic")
            t.control("case.tic", {"Area FILES", "File " + c.link, "Origin 1:234/1", "From 1:234/1", "CRC " + secret_crc,
                                   "Pw pw1"});
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(texts(r), c.msgs);
        // the control file is set aside as any refused one; a link stays a link
        struct stat st;
        ASSERT_EQ(lstat(t.p("in/case.BAD").c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link == "case.tic");
        EXPECT_TRUE(t.files("a1").empty());
        EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});
        EXPECT_TRUE(t.files("out").empty());
        remove_file(t.p("in/case.BAD"));
        remove_file(t.p("in/case.why"));
        remove_file(t.p("in/" + c.link));
    }
    EXPECT_EQ(list_dir(outside.path), (std::vector<std::string>{"ctl.tic", "secret.zip"}));
    EXPECT_EQ(read_file(outside / "secret.zip"), "private data");
    struct stat after;
    ASSERT_EQ(stat((outside / "secret.zip").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(t.files("in"), std::vector<std::string>{"GOOD.ZIP"});
}

// With FSC87 a received TIC whose Size line differs from the file's size is
// refused, whether or not CRC is checked; without FSC87 the line is only
// carried on.
TEST_F(Receive, Fsc87SizeLineChecksTheReceivedFile) {
    temp_dir outside;
    write_file(outside / "four.zip", "four");
    struct scase {
        std::string name;
        std::string extra;                // global statements
        std::string file;                 // the File line; "data" is in IN as GOOD.ZIP
        std::vector<std::string> more;    // lines added to the usual TIC
        std::vector<std::string> msgs;    // "%s": the control file's path; empty: tossed
    };
    const std::string good = t.p("in/GOOD.ZIP");
    const std::vector<scase> cases = {
        {"the right size", "FSC87\n", "GOOD.ZIP", {"Size 4"}, {}},
        {"one byte more than the file", "FSC87\n", "GOOD.ZIP", {"Size 5"},
         {"! Size of " + good + " is 4, its control file says 5"}},
        {"smaller, CRC checked and right", "FSC87\nCRC\n", "GOOD.ZIP", {"Size 3"},
         {"! Size of " + good + " is 4, its control file says 3"}},
        {"an empty file said", "FSC87\n", "GOOD.ZIP", {"Size 0"},
         {"! Size of " + good + " is 4, its control file says 0"}},
        {"the first Size line counts", "FSC87\n", "GOOD.ZIP", {"Size 40", "Size 4"},
         {"! Size of " + good + " is 4, its control file says 40"}},
        {"a bad value is ignored", "FSC87\n", "GOOD.ZIP", {"Size 4k"}, {"* Ignoring bad Size line in %s"}},
        {"without FSC87 nothing is checked", "", "GOOD.ZIP", {"Size 5"}, {}},
        // what is no regular file is refused as before, never measured
        {"a link to a file", "FSC87\n", "LINK.ZIP", {"Size 5"},
         {"! Can't open " + t.p("in/LINK.ZIP") + " to get CRC32", "! Error generating CRC for " + t.p("in/LINK.ZIP")}},
        {"a directory", "FSC87\n", "ISDIR.ZIP", {"Size 5"},
         {"! Can't open " + t.p("in/ISDIR.ZIP") + " to get CRC32", "! Error generating CRC for " + t.p("in/ISDIR.ZIP")}},
    };
    ASSERT_EQ(symlink((outside / "four.zip").c_str(), t.p("in/LINK.ZIP").c_str()), 0);
    make_dir(t.p("in/ISDIR.ZIP"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.extra = c.extra;
        std::string ctl = "case" + std::to_string(n++) + ".tic";
        std::string path = t.p("in/" + ctl);
        t.tic(ctl, "GOOD.ZIP", "data", c.more);
        if (c.file != "GOOD.ZIP") {
            std::string text = read_file(path);
            text.replace(text.find("File GOOD.ZIP"), 13, "File " + c.file);
            write_file(path, text);
        }
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << r.out;
        std::vector<std::string> want;
        for (auto m : c.msgs) {
            size_t at = m.find("%s");
            if (at != std::string::npos) m.replace(at, 2, path);
            want.push_back(m);
        }
        bool tossed = c.msgs.empty() || c.msgs[0][0] == '*';
        if (tossed) {
            auto lines = texts(r);
            lines.resize(std::min(lines.size(), want.size()));
            EXPECT_EQ(lines, want);
            EXPECT_EQ(read_file(t.p("a1/GOOD.ZIP")), "data");
            EXPECT_FALSE(exists(path));
            // the received Size line is carried without FSC87, replaced with it
            std::string sent;
            for (const auto& f : t.files("hold"))
                if (f.size() > 4 && f.substr(f.size() - 4) == ".tic") sent = read_file(t.p("hold/" + f));
            if (c.extra.empty()) EXPECT_NE(sent.find("\r\nSize 5\r\n"), std::string::npos) << sent;
            else EXPECT_NE(sent.find("\r\nFile GOOD.ZIP\r\nSize 4\r\nDesc"), std::string::npos) << sent;
            EXPECT_EQ(sent.find("Size 4k"), std::string::npos) << sent;
            for (const auto& d : {"a1", "hold", "out"})
                for (const auto& f : t.files(d))
                    if (f != "MOXT.LCK") remove_file(t.p(std::string(d) + "/" + f));
        } else {
            EXPECT_EQ(texts(r), want);
            EXPECT_FALSE(exists(path));
            EXPECT_TRUE(exists(path.substr(0, path.size() - 3) + "BAD"));
            EXPECT_EQ(read_file(good), "data");
            EXPECT_TRUE(t.files("a1").empty());
            EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});
        }
    }
}

TEST_F(Receive, ReadableOddControlFilesNeverCrash) {
    struct ocase {
        std::string name;
        // Holds raw bytes. The binary case gives its length explicitly because its first byte is
        // zero, and a string built from the bare literal would be empty.
        std::string bytes;
    } cases[] = {
        {"binary", std::string("\x00\x01\xff\xfe Area FILES\x00\n", 16)},
        {"endless line", std::string(100000, 'A')},
        {"colon keywords", "AREA: FILES\r\nFILE: GOOD.ZIP\r\nDESC: x\r\nFrom: 1:234/1\r\nPW: pw1\r\n"},
        {"long tokens", "Area " + std::string(300, 'F') + "\nFile " + std::string(300, 'G') + "\n"},
        {"bad numbers", "Area FILES\nFile GOOD.ZIP\nCRC xyz\nRelease soon\nFrom 1:234/1\nPw pw1\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Written again in each round, since the round before may have tossed it and left IN
        // without it.
        t.received("GOOD.ZIP", "data");
        std::string ctl = "odd" + std::to_string(n++) + ".tic";
        write_file(t.p("in/" + ctl), c.bytes);
        auto r = t.run();
        EXPECT_EQ(r.code, 0) << c.name << r.out;
        // Holds for both outcomes: the control file is used up when its file is tossed, or set
        // aside under another name when it is refused.
        EXPECT_FALSE(exists(t.p("in/" + ctl))) << c.name;
        bool tossed = exists(t.p("a1/GOOD.ZIP"));
        // Which way an odd control file goes is left open. What counts is that the received file
        // ends up in the area or stays in IN and is not lost.
        EXPECT_TRUE(tossed || exists(t.p("in/GOOD.ZIP"))) << c.name;
        // Without this, a copy left in the area would make the next round look tossed even if its
        // own file had vanished.
        if (tossed) remove_file(t.p("a1/GOOD.ZIP"));
    }
}

TEST_F(Receive, ControlFileLargerThanOneMebibyteIsRefusedUnread) {
    // A valid TIC and a valid FLE, padded with blank lines (which the copy
    // pass drops) to the size given; and a sparse file of 4 GiB.
    t.extra = "FLEA\n";
    const std::string tic_text = "Area FILES\r\nFile GOOD.ZIP\r\nDesc A test file\r\nOrigin 1:234/1\r\n"
                                 "From 1:234/1\r\nPw pw1\r\n";
    const std::string fle_text = "Area: FILES\r\nGOOD.ZIP\r\nA test file\r\nOrigin: 234/1\r\nFrom: 234/1 pw1\r\n";
    auto padded = [](std::string text, size_t size) {
        while (text.size() + 2 <= size) text += "\r\n";
        if (text.size() < size) text += "\n";
        return text;
    };
    struct scase {
        std::string name;   // the control file in IN
        std::string text;
        long long sparse;   // > 0: the file is this long, all of it a hole
        bool refused;
    } cases[] = {
        {"full.tic", padded(tic_text, CTL_FILE_MAX), 0, false},
        {"over.tic", padded(tic_text, CTL_FILE_MAX + 1), 0, true},
        {"full.fle", padded(fle_text, CTL_FILE_MAX), 0, false},
        {"over.fle", padded(fle_text, CTL_FILE_MAX + 1), 0, true},
        {"hole.tic", tic_text, 4LL << 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.received("GOOD.ZIP", "data");
        const std::string path = t.p("in/" + c.name);
        write_file(path, c.text);
        if (c.sparse > 0) {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.sparse)), 0);
        }
        const auto area_before = t.files("a1"), hold_before = t.files("hold"), out_before = t.files("out");
        run_result r;
        int reads = 0;
        if (c.refused) {
            // a refused control file is never read: any read of it would fail
            fault_injector fi({{op::read, EIO, c.name, 0}});
            r = t.run();
            reads = fi.hits();
        } else {
            r = t.run();
        }
        ASSERT_EQ(r.code, 0) << r.out;
        const std::string bad = path.substr(0, path.size() - 3) + "BAD";
        if (c.refused) {
            EXPECT_EQ(errors(r), std::vector<std::string>{"! " + path + " is too large for a control file"});
            EXPECT_EQ(reads, 0);
            EXPECT_FALSE(exists(path));
            EXPECT_TRUE(exists(bad));
            EXPECT_EQ(read_file(t.p("in/GOOD.ZIP")), "data");
            EXPECT_EQ(t.files("a1"), area_before);
            EXPECT_EQ(t.files("hold"), hold_before);
            EXPECT_EQ(t.files("out"), out_before);
            remove_file(bad);
            remove_file(t.p("in/GOOD.ZIP"));
        } else {
            EXPECT_FALSE(exists(path));
            EXPECT_FALSE(exists(bad));
            EXPECT_EQ(read_file(t.p("a1/GOOD.ZIP")), "data");
            EXPECT_TRUE(errors(r).empty()) << r.out;
            remove_file(t.p("a1/GOOD.ZIP"));
        }
    }
}

TEST_F(Receive, ForceAndCheckOnlyModes) {
    t.tic("f.tic", "FORCE.ZIP", "f", {}, "FILES");
    // Overwrites the control file that t.tic has just made and keeps FORCE.ZIP. The bad From
    // address and the wrong password would each be refused in a normal run; /OF lets the file
    // through.
    t.control("f.tic", {"Area FILES", "File FORCE.ZIP", "From garbage", "Pw wrong"});
    auto r = t.run({"/OF"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(exists(t.p("a1/FORCE.ZIP"))) << r.out;

    t.extra = "STOPDUP " + t.p("dup") + "\n";
    t.tic("c.tic", "CHECK.ZIP", "c");
    // Check-only mode judges the control file without acting on it. A good one therefore leaves IN
    // as it was and the log empty, and the same CHECK.ZIP serves the wrong CRC below.
    r = t.run({"/OC"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(exists(t.p("in/c.tic")));
    EXPECT_TRUE(exists(t.p("in/CHECK.ZIP")));
    EXPECT_EQ(read_file(t.p("dup/FILES.DUP")), "");   // made, but nothing recorded
    EXPECT_EQ(texts(r), std::vector<std::string>{});
    // a wrong CRC is refused in check-only mode, which checks CRCs
    t.control("c.tic", {"Area FILES", "File CHECK.ZIP", "CRC 1", "From 1:234/1", "Pw pw1"});
    r = t.run({"/OC"});
    EXPECT_TRUE(contains(texts(r), "! CRC Error in " + t.p("in/CHECK.ZIP"))) << r.out;
}

TEST_F(Receive, SecondaryAreasAndDuplicates) {
    t.extra = "STOPDUP " + t.p("dup") + "\n";
    t.areas = "AREA " + t.p("a1") + " ONE TWO\n1:234/1 pw1 *\n1:234/2 pw2\nAREA " + t.p("a2") +
              " TWO\n1:234/3 pw3\n";
    // no duplicates: stored and listed in the secondary area, sent to both areas' systems
    t.tic("s1.tic", "BOTH.ZIP", "b", {}, "ONE");
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("a2/BOTH.ZIP")));
    EXPECT_TRUE(exists(t.p("a2/FILES.BBS")));
    EXPECT_FALSE(exists(t.p("a1/FILES.BBS")));
    EXPECT_TRUE(contains(texts(r), "  AREA: ONE"));
    EXPECT_TRUE(contains(texts(r), "  Sending BOTH.ZIP to 1:234/2 "));
    EXPECT_TRUE(contains(texts(r), "  Sending BOTH.ZIP to 1:234/3 "));
    // a duplicate in the secondary area only: stored, listed and sent in the primary area
    write_file(t.p("dup/TWO.DUP"), read_file(t.p("dup/TWO.DUP")) + "PRIM.ZIP\r\n");
    t.tic("s2.tic", "PRIM.ZIP", "p", {}, "ONE");
    r = t.run();
    EXPECT_TRUE(exists(t.p("a1/PRIM.ZIP")));
    EXPECT_TRUE(contains(texts(r), "! PRIM.ZIP has been seen before in area TWO"));
    EXPECT_TRUE(contains(texts(r), "  Sending PRIM.ZIP to 1:234/2 "));
    EXPECT_FALSE(contains(texts(r), "  Sending PRIM.ZIP to 1:234/3 "));
    // a duplicate in both: set aside, and its file with it (its own, as a
    // duplicate by name), so that it never passes for a later file's
    t.tic("s3.tic", "BOTH.ZIP", "b", {}, "ONE");
    r = t.run();
    EXPECT_TRUE(exists(t.p("in/s3.BAD")));
    EXPECT_FALSE(exists(t.p("in/BOTH.ZIP")));
    EXPECT_EQ(read_file(t.p("in/BOTH.ZIP.BAD")), "b");
    EXPECT_EQ(texts(r), (std::vector<std::string>{"! BOTH.ZIP has been seen before in area ONE",
                                                  "! BOTH.ZIP has been seen before in area TWO",
                                                  "* " + t.p("in/BOTH.ZIP") + " set aside as " +
                                                      t.p("in/BOTH.ZIP.BAD")}));
}

TEST_F(Receive, HeldFileGoesToQdirWithReleaseLines) {
    // No clock is set in this test, so the two release times lie far apart: 2000000000 is in May
    // 2033 and 1000000000 in September 2001.
    t.tic("h.tic", "held.zip", "h", {"Release 2000000000"});
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("qdir/HELD.ZIP")));
    // A held file is not listed on arrival. The listing is written at its release, as the release
    // tests show.
    EXPECT_FALSE(exists(t.p("a1/FILES.BBS")));
    auto lines = texts(r);
    EXPECT_TRUE(contains(lines, "* To be released GMT Wed May 18 03:33:20 2033"));
    // Local time here is four hours behind GMT, as on the US east coast in summer: 03:33:20 on May
    // 18 becomes 23:33:20 on May 17.
    EXPECT_TRUE(contains(lines, "* or in local time: Tue May 17 23:33:20 2033"));
    // the same name again while the first waits: set aside, file stays in IN
    t.tic("h2.tic", "HELD.ZIP", "h", {"Release 2000000000"});
    r = t.run();
    EXPECT_TRUE(contains(texts(r), "! HELD.ZIP Already exists in the QDIR area"));
    EXPECT_TRUE(exists(t.p("in/h2.BAD")));
    EXPECT_TRUE(exists(t.p("in/HELD.ZIP")));
    // a release time in the past tosses at once
    t.tic("p.tic", "PAST.ZIP", "p", {"Release 1000000000"});
    r = t.run();
    EXPECT_TRUE(exists(t.p("a1/PAST.ZIP")));
}

TEST_F(Receive, ReplacedFiles) {
    struct pcase {
        // extra goes into the general settings, while local is put between the AREA line and its
        // systems and so applies to that area alone.
        std::string name, extra, local;
        bool old_stays;      // the replaced file is still in the area afterwards
        bool in_repl;        // it was moved into the REPLACE directory
        std::string msg;
    } cases[] = {
        {"no option", "", "", true, false, ""},
        {"option deletes", "", "Local Replace\n", false, false, "* " + t.p("a1/old.zip") + " DELETED"},
        {"global replace dir", "REPLACE " + t.p("repl") + "\n", "", false, true,
         "  Moving " + t.p("a1/old.zip") + " to " + t.p("repl/OLD.ZIP")},
    };
    for (const auto& c : cases) {
        // Both directories are emptied first. A NEW.ZIP or OLD.ZIP from the previous case would
        // otherwise decide this one.
        for (auto& f : t.files("a1")) remove_file(t.p("a1/" + f));
        for (auto& f : t.files("repl")) remove_file(t.p("repl/" + f));
        // The name on disk is in small letters and the Replaces line in capitals, so the match
        // must ignore case. The log shows the name found on disk, and the copy in REPLACE gets
        // capitals.
        write_file(t.p("a1/old.zip"), "old");
        t.extra = c.extra;
        t.areas = "AREA " + t.p("a1") + " FILES\n" + c.local + "1:234/1 pw1 *\n";
        t.tic("r.tic", "NEW.ZIP", "new", {"Replaces OLD.ZIP"});
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(exists(t.p("a1/old.zip")), c.old_stays) << c.name;
        EXPECT_EQ(exists(t.p("repl/OLD.ZIP")), c.in_repl) << c.name;
        EXPECT_TRUE(exists(t.p("a1/NEW.ZIP"))) << c.name;
        if (!c.msg.empty()) {
            auto lines = texts(r);
            auto it = std::find(lines.begin(), lines.end(), c.msg);
            auto mv = std::find(lines.begin(), lines.end(), "  Moving " + t.p("in/NEW.ZIP") + " to " + t.p("a1/NEW.ZIP"));
            // The old file must be out of the way before the new one arrives, so its line has to
            // come before the move.
            EXPECT_TRUE(it != lines.end() && it < mv) << c.name << "\n" << r.out;
        }
    }
    // REPLACE directory that already holds the name: both files stay
    write_file(t.p("a1/OLD.ZIP"), "old");
    // Different contents let the checks below tell the two files apart and show that neither
    // overwrote the other.
    write_file(t.p("repl/OLD.ZIP"), "older");
    t.extra = "REPLACE " + t.p("repl") + "\n";
    t.tic("r2.tic", "NEW2.ZIP", "n", {"Replaces OLD.ZIP"});
    auto r = t.run();
    auto lines = texts(r);
    EXPECT_TRUE(contains(lines, "* " + t.p("repl/OLD.ZIP") + " already exists"));
    EXPECT_TRUE(contains(lines, "* File not moved"));
    EXPECT_EQ(read_file(t.p("a1/OLD.ZIP")), "old");
    EXPECT_EQ(read_file(t.p("repl/OLD.ZIP")), "older");
}

TEST_F(Receive, MoveFallsBackToCopyAndKeepsTheSourceWhenTheCopyFails) {
    t.tic("m.tic", "MOVE.ZIP", std::string(200000, 'm'));
    {
        fault_injector fi({{op::rename, EXDEV, "MOVE.ZIP"}});
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << r.out;
    }
    EXPECT_EQ(read_file(t.p("a1/MOVE.ZIP")), std::string(200000, 'm'));
    EXPECT_FALSE(exists(t.p("in/MOVE.ZIP")));

    // a copy that the disk has no room for: the run stops, and the next one
    // moves the file
    t.tic("m2.tic", "PART.ZIP", std::string(3 << 20, 'p'));
    {
        fault_injector fi({{op::rename, EXDEV, "PART.ZIP"}, {op::write, ENOSPC, "a1/PART.ZIP", 2}});
        auto r = t.run();
        ASSERT_EQ(r.code, 2) << r.out;
        EXPECT_TRUE(contains(texts(r), "! Can't move " + t.p("in/PART.ZIP") + " to " + t.p("a1/PART.ZIP")));
        EXPECT_EQ(last_msg(r), "! No room to finish the forwarding of " + t.p("in/m2.tic") + ", the next run finishes it");
    }
    EXPECT_EQ(read_file(t.p("in/PART.ZIP")), std::string(3 << 20, 'p'));
    EXPECT_FALSE(exists(t.p("a1/PART.ZIP")));
    EXPECT_TRUE(exists(t.p("in/m2.tic")));
    {
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << r.out;
    }
    EXPECT_EQ(read_file(t.p("a1/PART.ZIP")), std::string(3 << 20, 'p'));
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});

    // a copy that fails for another reason: the control file is set aside
    t.tic("m3.tic", "LOCK.ZIP", "l");
    {
        fault_injector fi({{op::rename, EXDEV, "LOCK.ZIP"}, {op::open, EACCES, "a1/LOCK.ZIP"}});
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(contains(texts(r), "! Can't move " + t.p("in/LOCK.ZIP") + " to " + t.p("a1/LOCK.ZIP")));
    }
    EXPECT_TRUE(exists(t.p("in/LOCK.ZIP")));
    EXPECT_FALSE(exists(t.p("a1/LOCK.ZIP")));
    EXPECT_TRUE(exists(t.p("in/m3.BAD")));
    for (const auto& f : t.files("hold")) EXPECT_EQ(f.find(".FWD"), std::string::npos) << f;
}

TEST_F(Receive, AnOlderFileOfTheSameNameIsOverwritten) {
    // The rename refuses to replace it; the copy then overwrites it, keeping
    // the received file's time. A name that differs only in case is left.
    struct ocase {
        // after lists the whole area directory in byte order, with capitals before small letters.
        // In the second case NEWS.TXT and news.txt stand side by side, which needs a file system
        // that tells case apart.
        std::string older;
        std::vector<std::string> after;
    } cases[] = {
        {"NEWS.TXT", {"FILES.BBS", "NEWS.TXT"}},
        {"news.txt", {"FILES.BBS", "NEWS.TXT", "news.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.older);
        for (auto& f : t.files("a1")) remove_file(t.p("a1/" + f));
        write_file(t.p("a1/" + c.older), "older news");
        t.tic("news.tic", "NEWS.TXT", "fresh news");
        // An old time for the received file, in November 2004. If the copy failed to carry it
        // over, the target would show the time of the run instead.
        struct timespec ts[2] = {{1100000000, 0}, {1100000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, t.p("in/NEWS.TXT").c_str(), ts, 0), 0);
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(t.files("a1"), c.after);
        EXPECT_EQ(read_file(t.p("a1/NEWS.TXT")), "fresh news");
        struct stat st;
        ASSERT_EQ(stat(t.p("a1/NEWS.TXT").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1100000000);
        EXPECT_TRUE(t.files("in").empty());
    }
}

namespace {
// The source vanishes while the move renames it across file systems.
std::string vanishing_source;
// Takes the place of os.renameat2, a plain function pointer that can't carry data, so the path to
// act on sits in vanishing_source. Other renames, such as setting the control file aside as BAD,
// go to the real call.
int rename_across_devices(int fa, const char* a, int fb, const char* b, unsigned flags) {
    if (a != vanishing_source) return real_os.renameat2(fa, a, fb, b, flags);
    real_os.unlink(a);
    // Set after the unlink, which could change errno itself. The caller must see EXDEV to go on to
    // its copy, where it finds the source gone.
    errno = EXDEV;
    return -1;
}
}  // namespace

TEST_F(Receive, FailedMoveKeepsTheFileThatWasThere) {
    // The area's older NEWS.TXT is read-only. The new one must cross file
    // systems, and its copy over the older one fails.
    struct mcase {
        std::string name;
        bool source_vanishes;   // else the older file cannot be opened for writing
        std::string why;        // the copy's own message
    } cases[] = {
        {"target cannot be opened", false, "! Can't open " + t.p("a1/NEWS.TXT") + " for write"},
        {"source vanished", true, "! Can't open " + t.p("in/NEWS.TXT") + " to copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(t.p("a1/NEWS.TXT"), "older news");
        ASSERT_EQ(chmod(t.p("a1/NEWS.TXT").c_str(), 0444), 0);
        t.tic("news.tic", "NEWS.TXT", "fresh news");
        // Declared outside the block so that the result can be checked once the faults are lifted.
        run_result r;
        {
            // as root the mode alone does not stop the open: the file layer says EACCES
            fault_injector fi({{op::rename, EXDEV, "NEWS.TXT"}, {op::open, EACCES, "a1/NEWS.TXT", 0}});
            // Must come after fi is built, because it replaces two of the calls the injector put
            // in. With the real open back, the copy fails on the missing source and not on the
            // target.
            if (c.source_vanishes) {
                vanishing_source = t.p("in/NEWS.TXT");
                os.renameat2 = rename_across_devices;
                os.open = real_os.open;
            }
            r = t.run();
        }
        ASSERT_EQ(r.code, 0) << r.out;
        // The older file survives in both cases, so the copy must not empty its target before it
        // has the source open.
        EXPECT_EQ(read_file(t.p("a1/NEWS.TXT")), "older news");
        auto lines = texts(r);
        EXPECT_TRUE(contains(lines, c.why)) << r.out;
        EXPECT_TRUE(contains(lines, "! Can't move " + t.p("in/NEWS.TXT") + " to " + t.p("a1/NEWS.TXT"))) << r.out;
        EXPECT_TRUE(exists(t.p("in/news.BAD")));
        // A source that still exists is kept for another try.
        EXPECT_EQ(exists(t.p("in/NEWS.TXT")), !c.source_vanishes);
        remove_file(t.p("in/news.BAD"));
        remove_file(t.p("in/NEWS.TXT"));
    }
}

TEST_F(Receive, AreaDirectoryEqualToInEndsTheRun) {
    // The added "/." spells the same directory differently, so comparing the two paths as text
    // would not find them equal.
    t.areas = "AREA " + t.p("in") + "/. FILES\n1:234/1 pw1 *\n";
    t.tic("x.tic", "X.ZIP", "x");
    auto r = t.run();
    EXPECT_EQ(r.code, 4);
    // The message may end with a bell character; either form is accepted.
    EXPECT_TRUE(contains(texts(r), "! AREA directory must NOT be same as IN directory\a") ||
                contains(texts(r), "! AREA directory must NOT be same as IN directory"))
        << r.out;
    EXPECT_TRUE(exists(t.p("in/X.ZIP")));
}

TEST_F(Receive, MatchingFilesArePostedIntoOnePacketInIn) {
    // readme.txt has to match *.TXT although the case differs.
    t.areas = "AREA " + t.p("a1") + " FILES\nLocal BigDesc *.TXT LOCAL.NEWS *\n1:234/1 pw1 *\n";
    t.tic("d1.tic", "readme.txt", "Read me\r\n");
    t.tic("d2.tic", "other.zip", "zip");
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = texts(r);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "* Generating description message in LOCAL.NEWS"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "* Generating description message in NetMail"), 1);
    auto in = t.files("in");
    // Both messages share a single packet, and the tossed files and their control files are gone.
    // The size is asserted first because in[0] is read next.
    ASSERT_EQ(in.size(), 1u) << r.out;
    EXPECT_EQ(in[0].substr(in[0].size() - 4), ".pkt");
    std::string pkt = read_file(t.p("in/" + in[0]));
    // Lines in a message end with a carriage return alone, so "Read me\r\n" from the file appears
    // as "Read me\r".
    EXPECT_NE(pkt.find("AREA:LOCAL.NEWS\rRead me\r"), std::string::npos);
    // A packet ends with two zero bytes. The string is built with a count because the literal
    // "\0\0" would make an empty one, which could not match two characters.
    EXPECT_EQ(pkt.substr(pkt.size() - 2), std::string(2, '\0'));
}

// Control files go in the order they were made (last-write time, then
// name), TIC and FLE together, whatever order the directory lists them
// in: a chain of files that replace one another ends with the last one.
TEST_F(Receive, ControlFilesAreTakenInTheOrderTheyWereMade) {
    t.extra = "FLEA\n";
    t.areas = "AREA " + t.p("a1") + " FILES\nLocal Replace\n1:234/1 pw1 *\n1:234/2 pw2\n";
    struct link {
        const char* ctl;
        const char* file;
        const char* replaces;
        long when;   // its last-write time
    } chain[] = {
        {"zz.tic", "NODEDIFF.A22", nullptr, 1000},
        {"aa.fle", "NODEDIFF.A24", nullptr, 2000},   // an FLE names no replaced file
        {"mm.tic", "NODEDIFF.A26", "NODEDIFF.A24", 3000},
        {"bb.tic", "NODEDIFF.A29", "NODEDIFF.A26", 4000},
    };
    for (const auto& c : chain) {
        std::vector<std::string> more;
        if (c.replaces) more.push_back(std::string("Replaces ") + c.replaces);
        if (std::string(c.ctl).find(".fle") != std::string::npos) {
            t.received(c.file, c.file);
            t.control(c.ctl, {"Area: FILES", c.file, "An FLE", "Origin: 234/1", "From: 234/1 pw1"});
        } else {
            t.tic(c.ctl, c.file, c.file, more);
        }
        struct timespec times[2] = {{c.when, 0}, {c.when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, t.p(std::string("in/") + c.ctl).c_str(), times, 0), 0);
    }
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> moved;
    for (const auto& l : texts(r))
        if (l.rfind("  Moving ", 0) == 0) moved.push_back(l.substr(9 + t.p("in/").size(), 12));
    EXPECT_EQ(moved, (std::vector<std::string>{"NODEDIFF.A22", "NODEDIFF.A24", "NODEDIFF.A26", "NODEDIFF.A29"}));
    // (the replaced ones wait while a flow file still names them; their
    // list entries go at once)
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), "NODEDIFF.A22  A test file\r\nNODEDIFF.A29  A test file\r\n");
    // the downlink gets them in that order
    std::string flo = read_file(t.p("out/00EA0002.FLO"));
    size_t a = flo.find("A22"), b = flo.find("A24"), c = flo.find("A26"), d = flo.find("A29");
    EXPECT_TRUE(a < b && b < c && c < d) << flo;

    // the same time to the nanosecond: by name (byte order)
    for (const char* n : {"b.tic", "B.tic", "a.tic"}) {
        t.tic(n, std::string("F") + n[0] + (n[0] == 'B' ? "2" : "1") + ".ZIP", n);
        struct timespec times[2] = {{5000, 7}, {5000, 7}};
        ASSERT_EQ(utimensat(AT_FDCWD, t.p(std::string("in/") + n).c_str(), times, 0), 0);
    }
    r = t.run();
    moved.clear();
    for (const auto& l : texts(r))
        if (l.rfind("  Moving ", 0) == 0) moved.push_back(l.substr(9 + t.p("in/").size(), 7));
    EXPECT_EQ(moved, (std::vector<std::string>{"FB2.ZIP", "Fa1.ZIP", "Fb1.ZIP"}));
}

// A refused control file whose file is known to be its own sets it aside
// with itself: a duplicate (with or without CRC), or a refusal after its
// CRC matched. The file of any other refused control file stays, as it may
// belong to a later control file.
TEST_F(Receive, ARefusedControlFilesOwnFileIsSetAside) {
    struct refusal {
        const char* name;
        std::string extra;
        std::string pw;
        bool dup;          // the file was seen before
        bool set_aside;
    } cases[] = {
        {"a duplicate with CRC", "CRC\n", "pw1", true, true},
        {"a duplicate without CRC", "", "pw1", true, true},
        {"a wrong password with CRC", "CRC\n", "wrong", false, true},
        {"a wrong password without CRC", "", "wrong", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_tree n;
        n.extra = "STOPDUP " + n.p("dup") + "\n" + c.extra;
        if (c.dup) write_file(n.p("dup/FILES.DUP"), "dupt.zip\r\n");
        std::string crc = n.received("dupt.zip", "old content");
        n.control("d.tic", {"Area FILES", "File dupt.zip", "Origin 1:234/1", "From 1:234/1", "CRC " + crc,
                            "Pw " + c.pw});
        auto r = n.run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(exists(n.p("in/d.BAD")));
        EXPECT_EQ(exists(n.p("in/dupt.zip")), !c.set_aside);
        EXPECT_EQ(exists(n.p("in/dupt.zip.BAD")), c.set_aside);
        if (c.set_aside) {
            EXPECT_EQ(texts(r).back(), "* " + n.p("in/dupt.zip") + " set aside as " + n.p("in/dupt.zip.BAD")) << r.out;
            // a later file of that name is taken for what it is
            write_file(n.p("dup/FILES.DUP"), "");
            n.tic("e.tic", "dupt.zip", "new content");
            r = n.run();
            ASSERT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(read_file(n.p("a1/DUPT.ZIP")), "new content");
            // and when the name is taken, a number goes before ".BAD"
            n.received("dupt.zip", "third");
            write_file(n.p("dup/FILES.DUP"), "dupt.zip\r\n");
            n.control("f.tic", {"Area FILES", "File dupt.zip", "Origin 1:234/1", "From 1:234/1", "Pw pw1"});
            r = n.run();
            EXPECT_EQ(read_file(n.p("in/dupt.zip.1.BAD")), "third") << r.out;
            EXPECT_EQ(read_file(n.p("in/dupt.zip.BAD")), "old content");
        }
    }
}

// An area directory that is IN or QDIR, or a QDIR that is IN, ends the run
// at its start, before anything is done, whether or not a file comes for
// that area.
TEST_F(Receive, AreaDirectoriesAreCheckedAgainstInAndQdirAtStart) {
    struct dir_case {
        const char* name;
        std::string areas;   // a second area ("@" the node), or another QDIR
        std::string qdir;
        std::string message;
    } cases[] = {
        {"an area in IN", "AREA @in/. OTHER\n1:234/1 pw1 *\n", "", "! AREA directory must NOT be same as IN directory"},
        {"an area in QDIR", "AREA @a1/../qdir OTHER\n1:234/1 pw1 *\n", "", "! AREA directory must NOT be same as QDIR directory"},
        {"QDIR in IN", "", "@in", "! AREA directory must NOT be same as IN directory"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_tree n;
        for (std::string* s : {&c.areas, &c.qdir})
            if (size_t at = s->find('@'); at != std::string::npos) s->replace(at, 1, n.d.path);
        n.areas += c.areas;
        n.tic("x.tic", "X.ZIP", "x");   // for the good area
        n.write_cfg();
        if (!c.qdir.empty()) {
            std::string text = read_file(n.cfg_path());
            size_t at = text.find("QDIR ");
            text.replace(at, text.find('\n', at) - at, "QDIR " + c.qdir);
            write_file(n.cfg_path(), text);
        }
        auto r = run_moxtp_inproc({"/C" + n.cfg_path()}, n.d.path);
        EXPECT_EQ(r.code, 4) << r.out;
        EXPECT_EQ(last_msg(r), c.message) << r.out;
        // nothing done: not even the lock file
        EXPECT_EQ(n.files("in"), (std::vector<std::string>{"X.ZIP", "x.tic"}));
        EXPECT_EQ(n.files("hold"), std::vector<std::string>{});
    }
}
