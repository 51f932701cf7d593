// New-file announcements: which areas an ANNOUNCE line takes, the message
// text (sizes, wrapping, the 12 KiB continuation), and whole runs: the
// packet byte for byte, what is announced and what is not, and runs killed
// at every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>

#include "announcements.h"
#include "kill_points.h"
#include "moxtp.h"
#include "ovadop.h"
#include "node_tree.h"
#include "records.h"

namespace {

announce_entry entry(const std::string& area, const std::string& file, long long size,
                     std::vector<std::string> desc = {"A file"}) {
    announce_entry e;
    e.echo = "NEWFILES";
    e.area = area;
    e.file = file;
    e.size = size;
    e.origin = "1:234/1";
    e.desc = std::move(desc);
    return e;
}

// The lines of a text whose lines end in CR.
std::vector<std::string> cr_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0, cr;
    while ((cr = text.find('\r', pos)) != std::string::npos) {
        out.push_back(text.substr(pos, cr - pos));
        pos = cr + 1;
    }
    if (pos < text.size()) out.push_back(text.substr(pos));
    return out;
}

struct Texts : ::testing::Test {
    void SetUp() override {
        reset_globals();
        cfg.our_zone = 1;
        cfg.net = 234;
        cfg.node = 5;
        cfg.ann_origin = " * Origin: Lazy Sysop (1:234/5)";
    }
    void TearDown() override { reset_globals(); }
};

}  // namespace

TEST_F(Texts, ShortSizes) {
    struct {
        long long bytes;
        const char* want;
    } cases[] = {
        {0, "0B"},         {512, "512B"},           {1023, "1023B"},          {1024, "1.0K"},
        {1228, "1.2K"},    {1229, "1.2K"},          {1280, "1.3K"},           {10189, "10.0K"},
        {1048063, "1023.5K"}, {1048524, "1023.9K"}, {1048525, "1.0M"}, {1048575, "1.0M"},        {3565158, "3.4M"},
        {1073741824, "1.0G"}, {1181116006, "1.1G"}, {1099511627776LL, "1.0T"},
    };
    for (const auto& c : cases) EXPECT_EQ(short_size(c.bytes), c.want) << c.bytes;
}

TEST_F(Texts, WrappingAtSeventyNineColumns) {
    const std::string w70(70, 'w');
    struct {
        const char* name;
        std::string text;
        size_t first, indent;
        std::vector<std::string> want;
    } cases[] = {
        {"fits", "short text", 4, 4, {"    short text"}},
        {"exactly 79", std::string(75, 'a'), 4, 4, {"    " + std::string(75, 'a')}},
        {"broken at the last blank that fits, blanks around it dropped", w70 + " one   two three", 2, 4,
         {"  " + w70 + " one", "    two three"}},
        {"a word longer than a line is cut", std::string(100, 'x'), 4, 4,
         {"    " + std::string(75, 'x'), "    " + std::string(25, 'x')}},
        {"leading blanks of the first line stay", "   indented", 4, 4, {"       indented"}},
        {"never inside a UTF-8 character", std::string(74, 'u') + "\xC3\xA9\xC3\xA9", 4, 4,
         {"    " + std::string(74, 'u'), "    \xC3\xA9\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = wrap_text(c.text, c.first, c.indent);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\r');
        EXPECT_EQ(cr_lines(out), c.want);
        for (const auto& l : cr_lines(out)) EXPECT_LE(l.size(), 79u) << l;
    }
}

TEST_F(Texts, AFileBlock) {
    EXPECT_EQ(file_block(entry("FILES", "NODEDIFF.A12", 4321, {"Nodelist difference", "for week 12"})),
              "  NODEDIFF.A12  4321 bytes (4.2K), origin 1:234/1\r"
              "    Nodelist difference\r    for week 12\r\r");
    announce_entry e = entry("FILES", "X.ZIP", -1, {});
    e.origin.clear();
    EXPECT_EQ(file_block(e), "  X.ZIP  size unknown\r\r");
}

TEST_F(Texts, AreasTakenByTheirPatterns) {
    for (const char* tag : {"NODEDIFF", "NETDIFF", "FIDONEWS", "LOCAL", "SNAPSHOT"}) {
        area_rec a;
        a.name = tag;
        area_table.push_back(a);
    }
    area_table[2].options |= AREA_PASSTHRU;   // FIDONEWS
    area_table[4].options |= AREA_PASSTHRU;   // SNAPSHOT
    cfg.announce = {{"NEWFILES", {"node*", "NET?IFF"}},
                    {"LOCAL.FILES", {"*", "SNAPSHOT"}},
                    {"NEWS", {"FIDO*", "fidonews"}}};
    struct {
        int area;
        std::vector<std::string> want;
    } cases[] = {
        {0, {"NEWFILES", "LOCAL.FILES"}},
        {1, {"NEWFILES", "LOCAL.FILES"}},
        {2, {"NEWS"}},          // PassThru: "FIDO*" and "*" do not take it, its tag (in any case) does
        {3, {"LOCAL.FILES"}},
        {4, {"LOCAL.FILES"}},   // PassThru, its tag stands in the line
        {5, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(announcing_tags(c.area), c.want) << c.area;
}

// Past 12 KiB a message goes on in another, which names its area again; no
// text passes 12 KiB and no file is split.
TEST_F(Texts, LongListsAreContinued) {
    struct message {
        std::string body;
        int part;
    };
    std::vector<message> out;
    announcement_builder b("NEWFILES", [&](const std::string& body, int part) { out.push_back({body, part}); });
    std::vector<std::string> desc(6, std::string(70, 'd'));   // each file's block is 512 bytes or so
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        std::string name = "FILE" + std::to_string(i) + ".ZIP";
        files.push_back(name);
        b.add(entry(i < 30 ? "FIRST" : "SECOND", name, 1000 + i, desc));
    }
    b.finish();
    EXPECT_EQ(b.files(), 40);
    ASSERT_EQ(out.size(), 2u);
    std::string all;
    for (size_t m = 0; m < out.size(); ++m) {
        EXPECT_EQ(out[m].part, static_cast<int>(m));
        std::string text = announcement_text("NEWFILES", 0x65e6b68d, out[m].body);
        EXPECT_LE(text.size(), 12u * 1024);
        all += out[m].body;
    }
    // the first message is full: one more file would have passed 12 KiB
    EXPECT_GT(announcement_text("NEWFILES", 0, out[0].body).size() + file_block(entry("FIRST", "FILE0.ZIP", 1000, desc)).size(),
              12u * 1024);
    // every file once, in order, whole
    size_t pos = 0;
    for (int i = 0; i < 40; ++i) {
        std::string block = file_block(entry(i < 30 ? "FIRST" : "SECOND", files[static_cast<size_t>(i)], 1000 + i, desc));
        size_t at = all.find(block, pos);
        ASSERT_NE(at, std::string::npos) << files[static_cast<size_t>(i)];
        pos = at + block.size();
    }
    EXPECT_EQ(out[0].body.substr(0, 18), "File area FIRST\r\r ");
    EXPECT_EQ(out[1].body.substr(0, 18), "File area FIRST\r\r ");   // named again
    EXPECT_NE(out[1].body.find("\rFile area SECOND\r\r"), std::string::npos);
}

// ---- whole runs ------------------------------------------------------------------------------

namespace {

const int32_t NOW = 1709618829;   // Tue Mar 05 2024 01:07:09 EST

// One packed message of a packet.
struct packed {
    std::string to, from, subject, text;
};
std::vector<packed> messages_of(const std::string& pkt) {
    std::vector<packed> out;
    size_t pos = 58;
    auto zstr = [&](std::string& s) {
        size_t end = pkt.find('\0', pos);
        if (end == std::string::npos) return false;
        s = pkt.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    while (pos + 2 <= pkt.size() && !(pkt[pos] == 0 && pkt[pos + 1] == 0)) {
        packed m;
        pos += 34;
        if (!zstr(m.to) || !zstr(m.from) || !zstr(m.subject) || !zstr(m.text)) {
            ADD_FAILURE() << "message not terminated";
            return out;
        }
        out.push_back(m);
    }
    EXPECT_EQ(pos + 2, pkt.size()) << "packet not ended";
    return out;
}

std::vector<std::string> packets(const node_tree& n) {
    std::vector<std::string> v;
    for (const auto& f : n.files("in"))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".pkt") v.push_back(f);
    return v;
}
// The announcement messages of every packet in IN.
std::vector<packed> announcements(const node_tree& n) {
    std::vector<packed> v;
    for (const auto& p : packets(n))
        for (auto& m : messages_of(read_file(n.p("in/" + p))))
            if (m.text.compare(0, 14, "AREA:NEWFILES\r") == 0) v.push_back(m);
    return v;
}
// How often each file is announced, over every packet in IN.
std::map<std::string, int> announced(const node_tree& n) {
    std::map<std::string, int> count;
    for (const auto& m : announcements(n))
        for (const auto& l : cr_lines(m.text))
            if (l.size() > 2 && l[0] == ' ' && l[1] == ' ' && l[2] != ' ') ++count[l.substr(2, l.find(' ', 2) - 2)];
    return count;
}
void set_mtime(const std::string& path, int32_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

struct Announce : ::testing::Test {
    node_tree t;
    void SetUp() override {
        fixed_time = NOW;
        os.time = fixed_clock;
        t.extra = "ANNOUNCE NEWFILES FILES TWO\n";
        t.areas += "AREA " + t.p("a2") + " TWO\n1:234/1 pw1 *\n1:234/2 pw2\n";
    }
    void TearDown() override { os = real_os; }
    run_result run() {
        os.time = fixed_clock;
        return t.run();
    }
    std::vector<std::string> packets() const { return ::packets(t); }
    std::vector<packed> announcements() const { return ::announcements(t); }
    std::map<std::string, int> announced() const { return ::announced(t); }
};

}  // namespace

// Two files in two areas: one message, its areas in the order the files
// came, the packet byte for byte.
TEST_F(Announce, OneMessageForTwoAreasPacketBytes) {
    t.tic("a.tic", "one.zip", "content one", {"Ldesc The first file, described", "Ldesc  on two lines"});
    t.tic("b.tic", "TWO.ZIP", std::string(3000, 'x'), {}, "TWO");
    set_mtime(t.p("in/a.tic"), NOW - 2);   // taken in the order they were made
    set_mtime(t.p("in/b.tic"), NOW - 1);
    run_result r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "* Announcing 2 new files in NEWFILES")) << r.out;
    ASSERT_EQ(packets(), std::vector<std::string>{"65e6b68d.pkt"});
    EXPECT_FALSE(exists(t.p("hold/ANNOUNCE.SPL")));
    EXPECT_EQ(read_file(t.p("hold/MSGID.SEQ")), "65e6b68d\r\n");

    auto hex = [](std::initializer_list<int> bytes) {
        std::string s;
        for (int b : bytes) s.push_back(static_cast<char>(b));
        return s;
    };
    const std::string header =
        hex({0x05, 0, 0x05, 0, 0x7C, 0, 0x03, 0, 0x05, 0, 0x01, 0, 0x07, 0, 0x09, 0,   // 05 Mar 124 01:07:09
             0, 0, 0x02, 0, 0xEA, 0, 0xEA, 0, 0xFE, 0}) +
        std::string(8, '\0') + hex({0x01, 0, 0x01, 0}) + std::string(20, '\0');
    const std::string message =
        hex({0x02, 0, 0x05, 0, 0x05, 0, 0xEA, 0, 0xEA, 0, 0, 0, 0, 0}) + "05 Mar 24  01:07:09" + '\0' +
        std::string("All\0MOXT v2.10\0New files\0", 25) +
        "AREA:NEWFILES\r"
        "\x01MSGID: 1:234/5 65e6b68d\r"
        "\x01PID: MOXT 2.10\r"
        "\x01TID: MOXT 2.10\r"
        "File area FILES\r"
        "\r"
        "  ONE.ZIP  11 bytes (11B), origin 1:234/1\r"
        "    The first file, described\r"
        "     on two lines\r"
        "\r"
        "File area TWO\r"
        "\r"
        "  TWO.ZIP  3000 bytes (2.9K), origin 1:234/1\r"
        "    A test file\r"
        "\r"
        "--- MOXT v2.10\r"
        " * Origin: Lazy Sysop (1:234/5)\r" +
        '\0';
    EXPECT_EQ(read_file(t.p("in/65e6b68d.pkt")), header + message + std::string(2, '\0'));
}

TEST_F(Announce, NoMessageWhenNothingArrived) {
    run_result r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(packets(), std::vector<std::string>{});
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});

    // a file refused and a duplicate are not announced either
    t.extra += "STOPDUP " + t.p("dup") + "\n";
    t.tic("dup1.tic", "DUP.ZIP", "same");
    ASSERT_EQ(run().code, 0);
    ASSERT_EQ(packets(), std::vector<std::string>{"65e6b68d.pkt"});
    remove_file(t.p("in/65e6b68d.pkt"));   // the tosser took it
    t.tic("dup2.tic", "DUP.ZIP", "same");
    t.tic("bad.tic", "BAD.ZIP", "content", {}, "NOSUCH");
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // (the duplicate's file set aside with it, as its own)
    EXPECT_EQ(t.files("in"),
              (std::vector<std::string>{"BAD.ZIP", "DUP.ZIP.BAD", "bad.BAD", "bad.why", "dup2.BAD", "dup2.why"}));
    EXPECT_FALSE(exists(t.p("hold/ANNOUNCE.SPL")));
    EXPECT_EQ(read_file(t.p("hold/MSGID.SEQ")), "65e6b68d\r\n");   // no message took a serial since
}

// A PassThru area is announced only by its very tag; the configured sender,
// addressee, subject and origin are used; without Ldesc the Desc line is the
// description.
TEST_F(Announce, PassThruByItsTagAndTheConfiguredNames) {
    t.areas += "AREA " + t.p("a3") + " PASS\nLocal PassThru\n1:234/1 pw1 *\n1:234/2 pw2\n";
    t.extra = "ANNOUNCE NEWFILES *\nANNFROM File Robot\nANNTO BBS users\nANNSUBJ Arrived today\n"
              "ANNORIGIN The Example BBS\n";
    t.tic("p.tic", "PASS1.ZIP", "passed on", {}, "PASS");
    ASSERT_EQ(run().code, 0);
    EXPECT_EQ(packets(), std::vector<std::string>{});

    t.extra += "ANNOUNCE NEWFILES pass\n";
    t.tic("q.tic", "PASS2.ZIP", "passed on", {}, "PASS");
    t.tic("r.tic", "PLAIN.ZIP", "stays", {});
    run_result r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto msgs = announcements();
    ASSERT_EQ(msgs.size(), 1u) << r.out;
    EXPECT_EQ(msgs[0].from, "File Robot");
    EXPECT_EQ(msgs[0].to, "BBS users");
    EXPECT_EQ(msgs[0].subject, "Arrived today");
    EXPECT_EQ((std::map<std::string, int>{{"PASS2.ZIP", 1}, {"PLAIN.ZIP", 1}}), announced());
    EXPECT_NE(msgs[0].text.find("  PLAIN.ZIP  5 bytes (5B), origin 1:234/1\r    A test file\r"), std::string::npos);
    EXPECT_NE(msgs[0].text.find("\r * Origin: The Example BBS (1:234/5)\r"), std::string::npos);
}

// A held file is announced when the release pass puts it into its area,
// with the Ldesc lines its record carried.
TEST_F(Announce, AReleasedFileIsAnnouncedThen) {
    t.tic("h.tic", "HELD.ZIP", "held back", {"Release 1709700000", "Ldesc Held for a day"});
    ASSERT_EQ(run().code, 0);
    EXPECT_EQ(packets(), std::vector<std::string>{});
    fixed_time = 1709700001;
    run_result r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(announced(), (std::map<std::string, int>{{"HELD.ZIP", 1}})) << r.out;
    EXPECT_NE(announcements()[0].text.find("  HELD.ZIP  9 bytes (9B), origin 1:234/1\r    Held for a day\r"),
              std::string::npos);
}

// The spool a killed run left is posted at the start of the next run, in a
// packet of its own, and a packet it left half written is removed.
TEST_F(Announce, ASpoolLeftBehindIsPostedFirst) {
    write_file(t.p("hold/ANNOUNCE.SPL"),
               "Announcements 1\r\nEnd\r\n"
               "Entry NEWFILES\tFILES\tOLD.ZIP\t2048\t1:234/1\t\tLeft behind\r\n"
               "Packet " + t.p("in/65e6b600.$$$") + "\r\n"
               "Packet " + t.p("hold/MX110709.tic") + "\r\n"   // never one of ours to remove
               "Entry NEWFILES\tFILES\tTORN.ZIP\t1\t1:234/1\t\tcut sh");
    write_file(t.p("in/65e6b600.$$$"), "half a packet");
    write_file(t.p("hold/MX110709.tic"), "Area FILES\r\n");
    t.tic("a.tic", "NEW.ZIP", "arrives now");
    run_result r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "# Removing " + t.p("in/65e6b600.$$$") + ", a packet left unfinished")) << r.out;
    EXPECT_TRUE(exists(t.p("hold/MX110709.tic")));
    EXPECT_FALSE(exists(t.p("hold/ANNOUNCE.SPL")));
    auto lines = texts(r);
    auto first = std::find(lines.begin(), lines.end(), "* Announcing 1 new file in NEWFILES");
    ASSERT_NE(first, lines.end()) << r.out;
    EXPECT_LT(first - lines.begin(), std::find(lines.begin(), lines.end(), "  AREA: FILES") - lines.begin());
    EXPECT_EQ(packets(), (std::vector<std::string>{"65e6b68d.pkt", "65e6b68e.pkt"}));
    EXPECT_EQ(announced(), (std::map<std::string, int>{{"NEW.ZIP", 1}, {"OLD.ZIP", 1}}));
    EXPECT_NE(read_file(t.p("in/65e6b68d.pkt")).find("  OLD.ZIP  2048 bytes (2.0K), origin 1:234/1\r    Left behind\r"),
              std::string::npos);
}

// A spool that is no spool is set aside, and one cut short before its first
// entry removed; the run's own entries go out all the same.
TEST_F(Announce, ASpoolThatHoldsNoEntryIsSetAsideOrRemoved) {
    struct {
        const char* name;
        std::string text;
        bool set_aside;
    } cases[] = {
        {"garbage", "\x7f" "ELF\x02\x01\r\n", true},
        {"another kind of record", "Forwarding 1\r\nEnd\r\nDone\r\n", true},
        {"another kind, cut short", "Commands 1\r\nRun x\r\n", true},
        {"made, its End line not written", "Announcements 1\r\n", false},
        {"made, no entry yet", "Announcements 1\r\nEnd\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_tree n;
        n.extra = t.extra;
        write_file(n.p("hold/ANNOUNCE.SPL"), c.text);
        n.tic("a.tic", "NEW.ZIP", "arrives now");
        run_result r = n.run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(exists(n.p("hold/ANNOUNCE.BAD")), c.set_aside) << r.out;
        if (c.set_aside) {
            EXPECT_EQ(read_file(n.p("hold/ANNOUNCE.BAD")), c.text);
            EXPECT_TRUE(has_line(r.out, "! " + n.p("hold/ANNOUNCE.SPL") + " is no announcement spool")) << r.out;
        }
        EXPECT_FALSE(exists(n.p("hold/ANNOUNCE.SPL")));
        EXPECT_EQ(::announced(n), (std::map<std::string, int>{{"NEW.ZIP", 1}}));
    }
}

// A packet that does not get its final name keeps the spool: the next run
// removes the packet and posts the entries, once.
TEST_F(Announce, APacketNotRenamedLeavesTheSpoolForTheNextRun) {
    t.tic("a.tic", "ONE.ZIP", "content one");
    run_result r;
    {
        fault_injector fi({{op::rename, EACCES, "in/65e6b68d.$$$"}});
        os.time = fixed_clock;
        r = t.run();
    }
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "! Unable to rename " + t.p("in/65e6b68d.$$$") + " to " + t.p("in/65e6b68d.pkt")))
        << r.out;
    EXPECT_TRUE(exists(t.p("hold/ANNOUNCE.SPL")));
    EXPECT_EQ(t.files("in"), std::vector<std::string>{"65e6b68d.$$$"});
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(exists(t.p("hold/ANNOUNCE.SPL")));
    EXPECT_EQ(t.files("in"), std::vector<std::string>{"65e6b68d.pkt"});
    EXPECT_EQ(announced(), (std::map<std::string, int>{{"ONE.ZIP", 1}}));
}

// ovadop writes its file's entry and posts it at the end of its run.
TEST_F(Announce, TheAnnouncerPostsItsFile) {
    t.write_cfg();
    write_file(t.p("a1/LOCAL.ZIP"), "a local file");
    run_result r = run_main_inproc(ovadop_main, "ovadop",
                                   {"/C" + t.cfg_path(), "/AFILES", "/F" + t.p("a1/LOCAL.ZIP"), "/ON",
                                    "/DOur own file"},
                                   t.d.path);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(announced(), (std::map<std::string, int>{{"LOCAL.ZIP", 1}})) << r.out;
    EXPECT_NE(announcements()[0].text.find("  LOCAL.ZIP  12 bytes (12B), origin 1:234/5\r    Our own file\r"),
              std::string::npos);
    EXPECT_FALSE(exists(t.p("hold/ANNOUNCE.SPL")));
}

// ovadop killed before its packet has its final name: the next run (of
// either program) removes the packet and announces the file, once.
TEST_F(Announce, AKilledAnnouncersFileGoesOutWithTheNextRun) {
    t.write_cfg();
    write_file(t.p("a1/LOCAL.ZIP"), "a local file");
    killed_run k = run_killed_at({change::rename, "in/65e6b68d.$$$", 1, false}, [&] {
        return run_main_inproc(ovadop_main, "ovadop",
                               {"/C" + t.cfg_path(), "/AFILES", "/F" + t.p("a1/LOCAL.ZIP"), "/ON", "/DOur own file"},
                               t.d.path)
            .code;
    });
    ASSERT_TRUE(k.killed) << k.log;
    EXPECT_TRUE(exists(t.p("hold/ANNOUNCE.SPL")));
    run_result r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(t.files("in"), std::vector<std::string>{"65e6b68d.pkt"});
    EXPECT_EQ(announced(), (std::map<std::string, int>{{"LOCAL.ZIP", 1}})) << r.out;
}

// A run killed at any change, then a run that completes: every file that
// arrived for good is announced once, twice only when the kill fell between
// the packet's rename and the spool's removal; nothing is left behind.
TEST_F(Announce, KilledAtEveryChangeNoFileUnannounced) {
    auto prepare = [&](node_tree& n) {
        n.extra = t.extra;
        n.areas += "AREA " + n.p("a2") + " TWO\n1:234/1 pw1 *\n1:234/2 pw2\n";
        n.tic("a.tic", "ONE.ZIP", "content one");
        n.tic("b.tic", "TWO.ZIP", "content two", {"Ldesc second file"}, "TWO");
        n.write_cfg();
    };
    auto body = [](const node_tree& n) {
        return [&n] { return run_moxtp_inproc({"/C" + n.cfg_path()}, n.d.path).code; };
    };
    // the changes of a whole run: a sweep ends with a run that completes
    int changes;
    {
        node_tree n;
        prepare(n);
        changes = count_changes({}, body(n));
    }
    ASSERT_GT(changes, 30);
    int windows = 0;
    for (int nth = 1; nth <= changes + 1; ++nth) {
        for (bool after : {false, true}) {
            SCOPED_TRACE(std::to_string(nth) + (after ? " after" : " before"));
            node_tree n;
            prepare(n);
            killed_run k = run_killed_at({change::any, "", nth, after}, body(n));
            ASSERT_EQ(k.killed, nth <= changes) << k.log;
            // the window: the spool still there, its packet renamed
            bool window = exists(n.p("hold/ANNOUNCE.SPL")) && !::announcements(n).empty();
            windows += window;
            run_result r = run_moxtp_inproc({"/C" + n.cfg_path()}, n.d.path);
            ASSERT_EQ(r.code, 0) << r.out;
            EXPECT_FALSE(exists(n.p("hold/ANNOUNCE.SPL")));
            for (const auto& f : n.files("in")) EXPECT_EQ(f.find(".$$$"), std::string::npos) << f;
            std::map<std::string, int> seen = ::announced(n);
            for (const char* name : {"ONE.ZIP", "TWO.ZIP"}) {
                // a file whose control file was set aside never arrived for good
                bool set_aside = exists(n.p(std::string("in/") + (name[1] == 'N' ? "a.BAD" : "b.BAD")));
                if (set_aside) continue;
                if (window) EXPECT_GE(seen[name], 1) << name << k.log;
                else EXPECT_EQ(seen[name], 1) << name << k.log;
                EXPECT_LE(seen[name], 2) << name;
            }
        }
    }
    EXPECT_GE(windows, 1);   // the sweep met the one step that posts twice
}

// The steps around the end of a run, one by one: killed before the packet's
// rename, the next run removes the half-made packet and posts once; between
// the rename and the spool's removal, it posts a second time.
TEST_F(Announce, KilledAroundThePacketsRename) {
    struct {
        const char* name;
        kill_point at;
        std::vector<std::string> after_kill;   // the packets in IN then
        int times;
    } cases[] = {
        // (the spool's first write is its kind and End lines, the second the entry)
        {"before the packet is named in the spool", {change::write, "ANNOUNCE.SPL", 3, false}, {}, 1},
        {"while the packet is written", {change::write, "in/65e6b68d.$$$", 1, false}, {"65e6b68d.$$$"}, 1},
        {"before the rename", {change::rename, "in/65e6b68d.$$$", 1, false}, {"65e6b68d.$$$"}, 1},
        {"after the rename", {change::rename, "in/65e6b68d.$$$", 1, true}, {"65e6b68d.pkt"}, 2},
        {"after the spool's removal", {change::unlink, "ANNOUNCE.SPL", 1, true}, {"65e6b68d.pkt"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node_tree n;
        n.extra = t.extra;
        n.tic("a.tic", "ONE.ZIP", "content one");
        n.write_cfg();
        killed_run k = run_killed_at(c.at, [&n] { return run_moxtp_inproc({"/C" + n.cfg_path()}, n.d.path).code; });
        ASSERT_TRUE(k.killed);
        std::vector<std::string> in;
        for (const auto& f : n.files("in"))
            if (f.find(".pkt") != std::string::npos || f.find(".$$$") != std::string::npos) in.push_back(f);
        EXPECT_EQ(in, c.after_kill);
        run_result r = run_moxtp_inproc({"/C" + n.cfg_path()}, n.d.path);
        ASSERT_EQ(r.code, 0) << r.out;
        std::map<std::string, int> seen = ::announced(n);
        EXPECT_EQ(seen["ONE.ZIP"], c.times) << k.log << r.out;
        EXPECT_FALSE(exists(n.p("hold/ANNOUNCE.SPL")));
        for (const auto& f : n.files("in")) EXPECT_EQ(f.find(".$$$"), std::string::npos) << f;
    }
}
