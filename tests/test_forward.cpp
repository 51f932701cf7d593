// Forwarding: seen-by and path lists, who receives the file, the outbound
// control files and FLO lines, and the failures on the way.
#include <gtest/gtest.h>

#include <algorithm>

#include "node_tree.h"

namespace {

// The whole program is run over a small directory tree, and the files it leaves are compared with
// exact text. A test sets areas or extra configuration, puts a file and its control file into the
// inbound directory, calls run(), and then reads the outbound control files in hold, the FLO or
// CLO lists in out and the messages. The clock is fixed because both the generated file names and
// the new path line are made from it. run() installs that clock before each run, and the real
// calls are restored at the end of the test.
struct Forward : ::testing::Test {
    node_tree t;
    void SetUp() override {
        fixed_time = 1709618829;   // Tue Mar 05 06:07:09 2024 GMT, 01:07:09 EST
        os.time = fixed_clock;
    }
    void TearDown() override { os = real_os; }
    run_result run(const std::vector<std::string>& args = {}) {
        os.time = fixed_clock;
        return t.run(args);
    }
    // Only names ending in .tic or .FLE are returned, so a .TOK or .BAD file in the same directory
    // does not count as sent. The length is tested first because size() - 4 would wrap around for
    // a shorter name and make substr throw.
    std::vector<std::string> tics() const {
        std::vector<std::string> v;
        for (auto& f : t.files("hold"))
            if (f.size() > 4 && (f.substr(f.size() - 4) == ".tic" || f.substr(f.size() - 4) == ".FLE")) v.push_back(f);
        return v;
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
// The line this system, 1:234/5, adds behind the path lines it received. It is in GMT, although
// the file names use local time: 06:07:09 here, 10709 for 01:07:09 there.
const char* PATH_NOW = "Path 1:234/5 1709618829 Tue Mar 05 06:07:09 2024 GMT";
}  // namespace

TEST_F(Forward, OutboundTicsAndFloLinesByteForByte) {
    t.tic("in1.tic", "good.zip", "content", {"X-Extra carried along"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    std::string crc = t.received("tmp.bin", "content");
    remove_file(t.p("in/tmp.bin"));
    auto body = [&](const std::string& pw) {
        return "Area FILES\r\nOrigin 1:234/1\r\nFrom 1:234/5\r\nFile GOOD.ZIP\r\nDesc A test file\r\nCRC " + crc +
               "\r\nCreated by MOXT v2.10 File Echo Processor\r\nX-Extra carried along\r\n"
               "Path 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT\r\n" + PATH_NOW +
               "\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/3\r\nSeenby 1:234/2\r\nPw " + pw + "\r\n";
    };
    // The sender's seen-by line removed the first system of the list, and the
    // last one took its place: 1:234/3 comes first.
    EXPECT_EQ(tics(), (std::vector<std::string>{"MX190709.tic", "MX290709.tic"}));
    EXPECT_EQ(read_file(t.p("hold/MX190709.tic")), body("pw3"));
    EXPECT_EQ(read_file(t.p("hold/MX290709.tic")), body("pw2"));
    EXPECT_EQ(read_file(t.p("out/00EA0003.CLO")), t.p("a1/GOOD.ZIP") + "\r\n#" + t.p("hold/MX190709.tic") + "\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p("a1/GOOD.ZIP") + "\r\n#" + t.p("hold/MX290709.tic") + "\r\n");
    auto lines = texts(r);
    std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"  Sending GOOD.ZIP to 1:234/3 Crash ", "  Sending GOOD.ZIP to 1:234/2 ",
                                              "  Deleting " + t.p("in/in1.tic")}));
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});
    EXPECT_EQ(t.files("tmp"), std::vector<std::string>{});
}

// With FSC87 each TIC names its receiver in a To line after From and gives
// the file's size in a Size line after File; the received Size and To lines
// are not carried. The FLE form stays as it is.
TEST_F(Forward, Fsc87TicsByteForByte) {
    t.extra = "FSC87\n";
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2\n1:234/3 pw3 C\n1:234/4 pw4 F\n";
    t.tic("in1.tic", "good.zip", "content", {"Size 7", "X-Extra carried along", "To 1:234/5", "To 1:234/99"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    std::string crc = t.received("tmp.bin", "content");
    remove_file(t.p("in/tmp.bin"));
    auto tic = [&](const std::string& to, const std::string& pw) {
        return "Area FILES\r\n"
               "Origin 1:234/1\r\n"
               "From 1:234/5\r\n"
               "To " + to + "\r\n"
               "File GOOD.ZIP\r\n"
               "Size 7\r\n"
               "Desc A test file\r\n"
               "CRC " + crc + "\r\n"
               "Created by MOXT v2.10 File Echo Processor\r\n"
               "X-Extra carried along\r\n"
               "Path 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT\r\n" +
               PATH_NOW + "\r\n"
               "Seenby 1:234/1\r\n"
               "Seenby 1:234/5\r\n"
               "Seenby 1:234/4\r\n"
               "Seenby 1:234/2\r\n"
               "Seenby 1:234/3\r\n"
               "Pw " + pw + "\r\n";
    };
    // the sender's seen-by line removed the first system, the last took its place
    EXPECT_EQ(tics(), (std::vector<std::string>{"FL190709.FLE", "MX290709.tic", "MX390709.tic"}));
    EXPECT_EQ(read_file(t.p("hold/MX290709.tic")), tic("1:234/2", "pw2"));
    EXPECT_EQ(read_file(t.p("hold/MX390709.tic")), tic("1:234/3", "pw3"));
    EXPECT_EQ(read_file(t.p("hold/FL190709.FLE")),
              "Area: FILES\r\nGOOD.ZIP\r\nA test file\r\nOrigin: 234/1\r\nFrom: 234/5 pw4\r\n"
              "Created by MOXT v2.10 File Echo Processor\r\n"
              "Seenby 234/1\r\nSeenby 234/5\r\nSeenby 234/4\r\nSeenby 234/2\r\nSeenby 234/3\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p("a1/GOOD.ZIP") + "\r\n#" + t.p("hold/MX290709.tic") + "\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0003.CLO")), t.p("a1/GOOD.ZIP") + "\r\n#" + t.p("hold/MX390709.tic") + "\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0004.FLO")), t.p("a1/GOOD.ZIP") + "\r\n#" + t.p("hold/FL190709.FLE") + "\r\n");
    for (const auto& l : texts(r)) EXPECT_NE(l[0], '!') << l;
}

// With FSC87 no TIC goes out without its Size line: when the file's size
// cannot be had (where it lies, before it is moved), no control file is
// written, nothing is attached, nothing is moved, and the received control
// file stays in IN for the next run.
TEST_F(Forward, Fsc87NoTicWithoutTheFilesSize) {
    t.extra = "FSC87\n";
    t.tic("s.tic", "SIZE.ZIP", "sized");
    run_result r;
    {
        fault_injector fi({{op::stat, EIO, "in/SIZE.ZIP", 1, "TIC.$$$"}});
        r = run();
        EXPECT_EQ(fi.hits(), 1);
    }
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(contains(texts(r), "! Can't get the size of " + t.p("in/SIZE.ZIP"))) << r.out;
    EXPECT_TRUE(tics().empty());
    EXPECT_TRUE(t.files("out").empty());
    EXPECT_TRUE(exists(t.p("in/s.tic")));
    EXPECT_EQ(read_file(t.p("in/SIZE.ZIP")), "sized");
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("a1/SIZE.ZIP")), "sized");
    EXPECT_EQ(tics().size(), 2u);
}

TEST_F(Forward, WhoReceivesTheFile) {
    t.extra = "AKA 1:234/50\nAKA 2:280/7\n";
    // The tag TWO after ONE joins the second area's systems to the first list, which is how
    // 1:234/8 comes to receive a file sent to ONE.
    t.areas = "AREA " + t.p("a1") + " ONE TWO\n1:234/1 pw1 *\n1:234/2 pw2\n1:234/5 own\n1:234/4 pw4 PF\n"
              "AREA " + t.p("a2") + " TWO\n1:234/4 pw4\n1:234/8 pw8\n3:1/1 pw9\n";
    // the sender did not name itself: it gets the file back; 1:234/2 has seen it;
    // this system's own entry is dropped; 1:234/4 is in both lists and gets it once
    t.control("w.tic", {"Area ONE", "File W.ZIP", "From 1:234/1", "Origin 1:234/1", "Pw pw1", "Seenby 1:234/2",
                        "Seenby 1:234/50"});
    t.received("W.ZIP", "w");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = texts(r);
    std::vector<std::string> sent;
    for (auto& l : lines)
        if (l.rfind("  Sending", 0) == 0) sent.push_back(l);
    EXPECT_EQ(sent, (std::vector<std::string>{"  Sending W.ZIP to 1:234/1 ", "  Sending W.ZIP to 1:234/4 Flea ",
                                              "  Sending W.ZIP to 1:234/8 "}));
    // 3:1/1 gets no file because its zone is not configured, yet the seen-by lines below still
    // name it.
    EXPECT_TRUE(contains(lines, "! Invalid ZONE 3 in CFG file"));
    // every control file names all receivers; own addresses once each
    std::string tic_text;
    // Each MX file overwrites the text of the one before, so the last one is checked, which is why
    // the password below is pw8. The search that follows skips the header lines and starts at the
    // first seen-by line.
    for (auto& f : tics())
        if (f.substr(0, 2) == "MX") tic_text = read_file(t.p("hold/" + f));
    size_t seen_at = tic_text.find("Seenby 1:234/2\r\n");
    ASSERT_NE(seen_at, std::string::npos) << tic_text;
    EXPECT_EQ(tic_text.substr(seen_at),
              "Seenby 1:234/2\r\nSeenby 1:234/50\r\nSeenby 1:234/5\r\nSeenby 2:280/7\r\nSeenby 1:234/1\r\n"
              "Seenby 1:234/4\r\nSeenby 3:1/1\r\nSeenby 1:234/8\r\nPw pw8\r\n");
    // the FLE form for the F system, with net/node only
    std::string fle;
    for (auto& f : tics())
        if (f.substr(0, 2) == "FL") fle = read_file(t.p("hold/" + f));
    // This form has no File, Desc, CRC, Path or Pw lines. The password stands behind the From
    // address, and dropping the zones turns 2:280/7 into 280/7.
    EXPECT_EQ(fle, "Area: ONE\r\nW.ZIP\r\n\r\nOrigin: 234/1\r\nFrom: 234/5 pw4\r\n"
                   "Created by MOXT v2.10 File Echo Processor\r\n"
                   "Seenby 234/2\r\nSeenby 234/50\r\nSeenby 234/5\r\nSeenby 280/7\r\nSeenby 234/1\r\n"
                   "Seenby 234/4\r\nSeenby 1/1\r\nSeenby 234/8\r\n");
}

TEST_F(Forward, NobodyLeftToSend) {
    // The systems are worked out before the file is moved: who gets it is in
    // the forwarding record before anything changes.
    t.tic("all.tic", "ALL.ZIP", "a", {"Seenby 1:234/2", "Seenby 1:234/3"});
    auto r = run();
    auto lines = texts(r);
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"  Originated by 1:234/1", "  No files to send at this time",
                                              "  Deleting " + t.p("in/all.tic")}));
    EXPECT_LT(at("  All listed systems have seen ALL.ZIP in area FILES"),
              at("  Moving " + t.p("in/ALL.ZIP") + " to " + t.p("a1/ALL.ZIP")));
    EXPECT_TRUE(exists(t.p("a1/ALL.ZIP")));
    EXPECT_TRUE(tics().empty());

    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *&\n";
    t.tic("none.tic", "NONE.ZIP", "n");
    r = run();
    lines = texts(r);
    tail.assign(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"  Originated by 1:234/1", "  No files to send at this time",
                                              "  Deleting " + t.p("in/none.tic")}));
    EXPECT_LT(at("  No systems to send to in area FILES"),
              at("  Moving " + t.p("in/NONE.ZIP") + " to " + t.p("a1/NONE.ZIP")));
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});   // no record left
}

TEST_F(Forward, BadSeenbyLinesAreReportedAndCarried) {
    t.tic("bad.tic", "BAD.ZIP", "b", {"Seenby nowhere"});
    auto r = run();
    auto lines = texts(r);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "! Invalid Seenby line in " + t.p("in/bad.tic")), 2);
    // The line holds no address that could be matched against a receiver, but it goes out
    // unchanged.
    std::string any = read_file(t.p("hold/" + tics().at(0)));
    EXPECT_NE(any.find("Seenby nowhere\r\n"), std::string::npos);
}

TEST_F(Forward, TenThousandSeenbyAndPathLines) {
    std::vector<std::string> more;
    for (int i = 1; i <= 10000; ++i) {
        // Nets stay between 1000 and 9999, and the node number makes each address different, so no
        // line can be dropped as a duplicate.
        more.push_back("Seenby 1:" + std::to_string(1000 + i % 9000) + "/" + std::to_string(i));
        more.push_back("Path 1:1/" + std::to_string(i) + " 1700000000 Tue Nov 14 22:13:20 2023 GMT");
    }
    t.tic("big.tic", "BIG.ZIP", "b", more);
    auto r = run();
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(tics().size(), 2u);
    std::string text = read_file(t.p("hold/" + tics()[0]));
    // Seven header lines up to Created; the 10000 path lines plus the usual one; this system's own
    // path line; the 10000 seen-by lines plus the usual one; three more for this system and the
    // two receivers; and the password. That makes 20014.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7 + 10001 + 1 + 10001 + 3 + 1);
}

TEST_F(Forward, HeldFileServesOnlyPrereleaseSystemsNow) {
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2 P\n1:234/3 pw3\n1:234/4 pw4 P\n1:234/6 pw6\n";
    t.tic("h.tic", "HELD.ZIP", "h", {"Release 1709700000"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("qdir/HELD.ZIP")));
    auto lines = texts(r);
    std::vector<std::string> sent;
    for (auto& l : lines)
        if (l.rfind("  Sending", 0) == 0) sent.push_back(l);
    EXPECT_EQ(sent, (std::vector<std::string>{"  Sending HELD.ZIP to 1:234/4 ", "  Sending HELD.ZIP to 1:234/2 "}));
    std::vector<std::string> names = tics();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(read_file(t.p("hold/" + names[0])).substr(0, 30), "Release 1709700000\r\nArea FILES");
    EXPECT_EQ(read_file(t.p("out/00EA0004.FLO")), t.p("qdir/HELD.ZIP") + "\r\n#" + t.p("hold/" + names[0]) + "\r\n");
    std::string crc = t.received("tmp.bin", "h");
    std::string tok = read_file(t.p("hold/MX190709.TOK"));
    EXPECT_EQ(tok, "Release 1709700000 1\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\n"
                   "File HELD.ZIP\r\nDesc A test file\r\nCRC " + crc +
                   "\r\nCreated by MOXT v2.10 File Echo Processor\r\n"
                   "Path 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT\r\n" + PATH_NOW +
                   "\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/4\r\nSeenby 1:234/2\r\n");
}

TEST_F(Forward, DiskFullAndUnwritableTemp) {
    // a temporary that cannot be flushed ends the run before anything is
    // put into place: the control file and its file stay in IN
    t.tic("f.tic", "FULL.ZIP", "f");
    {
        fault_injector fi({{op::write, ENOSPC, "TIC.$$$"}});
        auto r = run();
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(last_msg(r), "! Error in temp file ... Out of diskspace?");
    }
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"FULL.ZIP", "f.tic"}));
    EXPECT_EQ(t.files("a1"), std::vector<std::string>{});
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});
    auto r = run();   // the next run, with room, does it all
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("a1/FULL.ZIP")));
    EXPECT_EQ(tics().size(), 2u);
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});
    for (auto& f : tics()) remove_file(t.p("hold/" + f));
    for (auto& f : t.files("out")) remove_file(t.p("out/" + f));

    // a TEMP directory that refuses new files: the control file and its
    // file stay for the next run
    t.tic("g.tic", "TEMP.ZIP", "g");
    {
        fault_injector fi({{op::open, EACCES, "PATH.$$$"}});
        r = run();
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(contains(texts(r), "! Unable to open Temp file " + t.p("tmp/PATH.$$$")));
    }
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"TEMP.ZIP", "g.tic"}));
    EXPECT_FALSE(exists(t.p("a1/TEMP.ZIP")));
    EXPECT_TRUE(tics().empty());
    remove_file(t.p("in/g.tic"));
    remove_file(t.p("in/TEMP.ZIP"));

    // a control file that cannot be closed goes, the other system is
    // served, and the run ends; the next run serves the first system
    t.tic("c.tic", "CLOSE.ZIP", "c");
    {
        fault_injector fi({{op::close, ENOSPC, "hold/MX"}});
        r = run();
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(contains(texts(r), "! Error in outbound TIC or FLE file ... Out of diskspace?"));
        EXPECT_EQ(last_msg(r), "! No room to finish the forwarding of " + t.p("in/c.tic") + ", the next run finishes it");
    }
    // 1:234/3 came first (it took the place of the sender) and was left
    EXPECT_EQ(tics(), std::vector<std::string>{"MX290709.tic"});
    EXPECT_FALSE(exists(t.p("out/00EA0003.CLO")));
    EXPECT_TRUE(exists(t.p("in/c.tic")));
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(contains(texts(r), "* Finishing the forwarding of " + t.p("in/c.tic") +
                                       " to 1 system(s) left by an earlier run"));
    EXPECT_EQ(tics(), (std::vector<std::string>{"MX190709.tic", "MX290709.tic"}));
    EXPECT_EQ(read_file(t.p("out/00EA0003.CLO")), t.p("a1/CLOSE.ZIP") + "\r\n#" + t.p("hold/MX190709.tic") + "\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p("a1/CLOSE.ZIP") + "\r\n#" + t.p("hold/MX290709.tic") + "\r\n");
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});
    EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MOXT.LCK", "MX190709.tic", "MX290709.tic"}));
}

// An FLE file gives the origin as net/node, which cannot be made from "somewhere", so the F system
// is left out. The other system still gets its TIC, and the run counts as a success.
TEST_F(Forward, FleSystemsNeedAnOriginAddress) {
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2 F\n1:234/3 pw3\n";
    t.received("O.ZIP", "o");
    t.control("o.tic", {"Area FILES", "File O.ZIP", "Origin somewhere", "From 1:234/1", "Pw pw1", "Seenby 1:234/1"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = texts(r);
    EXPECT_TRUE(contains(lines, "! Invalid Origin somewhere, no FLE for 1:234/2"));
    EXPECT_TRUE(contains(lines, "  Sending O.ZIP to 1:234/3 "));
    EXPECT_EQ(tics().size(), 1u);
    EXPECT_FALSE(exists(t.p("out/00EA0002.FLO")));
}

// A lone carriage return in the description becomes a blank, so "Pw forged" stays part of the Desc
// line. The unknown line with one inside is not passed on at all. Counting at the end proves that
// each carriage return written is followed by a line feed.
TEST_F(Forward, CarriageReturnsInsideValuesNeverForgeLines) {
    t.received("CR.ZIP", "c");
    write_file(t.p("in/cr.tic"), "Area FILES\r\nFile CR.ZIP\r\nDesc one\rPw forged\r\nOrigin 1:234/1\r\n"
                                 "From 1:234/1\r\nPw pw1\r\nSeenby 1:234/1\r\nX-Note a\rPw forged\r\n");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    for (const auto& name : tics()) {
        std::string text = read_file(t.p("hold/" + name));
        EXPECT_NE(text.find("\r\nDesc one Pw forged\r\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("forged\r\nOrigin"), std::string::npos) << text;
        EXPECT_EQ(text.find("X-Note"), std::string::npos) << text;
        size_t cr = 0, crlf = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\r') {
                ++cr;
                if (i + 1 < text.size() && text[i + 1] == '\n') ++crlf;
            }
        EXPECT_EQ(cr, crlf) << text;
    }
}

TEST_F(Forward, LongLinesStayWholeLines) {
    // A Desc line of 319 characters, as htick writes them; an unknown line
    // whose 255th character starts "Replaces OLD.ZIP"; a long seen-by line.
    std::string words;
    for (int i = 1; words.size() < 314; ++i) words += fmt("word%03d ", i);
    const std::string desc = words.substr(0, 314);
    const std::string note = "X-Note " + std::string(247, 'n') + "Replaces OLD.ZIP";
    const std::string seen = "Seenby 1:234/9 " + std::string(280, 's');
    t.areas = "AREA " + t.p("a1") + " FILES\nLocal Replace\n1:234/1 pw1 *\n1:234/2 pw2\n1:234/3 pw3 F\n";
    write_file(t.p("a1/OLD.ZIP"), "older");
    std::string crc = t.received("LONG.ZIP", "long");
    t.control("long.tic", {"Area FILES", "File LONG.ZIP", "Desc " + desc, note, "Origin 1:234/1", "From 1:234/1",
                           "CRC " + crc, "Path 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT", "Seenby 1:234/1", seen,
                           "Pw pw1"});
    ASSERT_EQ(("Desc " + desc).size(), 319u);
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(tics(), (std::vector<std::string>{"FL190709.FLE", "MX290709.tic"}));
    EXPECT_EQ(read_file(t.p("hold/MX290709.tic")),
              "Area FILES\r\nOrigin 1:234/1\r\nFrom 1:234/5\r\nFile LONG.ZIP\r\nDesc " + desc.substr(0, 255) +
                  "\r\nCRC " + crc + "\r\nCreated by MOXT v2.10 File Echo Processor\r\n" + note +
                  "\r\nPath 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT\r\n" + PATH_NOW + "\r\nSeenby 1:234/1\r\n" +
                  seen + "\r\nSeenby 1:234/5\r\nSeenby 1:234/3\r\nSeenby 1:234/2\r\nPw pw2\r\n");
    EXPECT_EQ(read_file(t.p("hold/FL190709.FLE")),
              "Area: FILES\r\nLONG.ZIP\r\n" + desc.substr(0, 255) +
                  "\r\nOrigin: 234/1\r\nFrom: 234/5 pw3\r\nCreated by MOXT v2.10 File Echo Processor\r\n"
                  "Seenby 234/1\r\nSeenby 234/9\r\nSeenby 234/5\r\nSeenby 234/3\r\nSeenby 234/2\r\n");
    // the tail of the unknown line replaced nothing
    EXPECT_EQ(read_file(t.p("a1/OLD.ZIP")), "older");
    for (const auto& l : texts(r)) EXPECT_EQ(l.rfind("! ", 0), std::string::npos) << l;
}

// A fatal error in the middle of a run ends it with what the run had open
// closed where it lies: the description packet keeps its "$$$" name, so the
// tosser never takes a packet that was cut short, and the temporaries stay
// in TEMP as they were written; no busy flag is left.
TEST_F(Forward, AFatalErrorNeverFinishesThePacketAndLeavesTheTemporaries) {
    t.areas = "AREA " + t.p("a1") + " FILES\nLocal BigDesc *.TXT *\n1:234/1 pw1 *\n1:234/2 pw2\n";
    t.tic("d1.tic", "readme.txt", "Read me\r\n");
    fault_injector fi({{op::close, ENOSPC, "out/00EA0002.FLO"}});
    auto r = run();
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(contains(texts(r), "! Can't close " + t.p("out/00EA0002.FLO") + " ... Disk full?"));
    EXPECT_EQ(last_msg(r), "! No room to finish the forwarding of " + t.p("in/d1.tic") + ", the next run finishes it");
    auto in = t.files("in");
    ASSERT_EQ(in.size(), 2u) << r.out;   // the packet and the control file
    EXPECT_EQ(in[0].substr(in[0].size() - 4), ".$$$");
    EXPECT_EQ(in[1], "d1.tic");
    EXPECT_EQ(t.files("tmp"), (std::vector<std::string>{"PATH.$$$", "SEEN.$$$", "TIC.$$$"}));
    EXPECT_EQ(read_file(t.p("tmp/TIC.$$$")).substr(0, 35), "File README.TXT\r\nDesc A test file\r\n");
    EXPECT_EQ(t.files("out"), std::vector<std::string>{"00EA0002.FLO"});
}
