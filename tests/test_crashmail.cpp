// Peer checks with CrashMail II, the Debian tosser: it imports the
// description packet and exports the Fido-mode attach messages, and two
// crashmails carry a FileFix request and its reply between two nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "crc32.h"
#include "dates.h"
#include "descpkt.h"
#include "helpers.h"
#include "log.h"
#include "moxtp.h"
#include "netmail.h"
#include "records.h"

namespace {

// The crashmail program, or "" when it is not installed.
std::string crashmail_exe() {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/bin:/usr/local/bin:/usr/sbin";
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string exe = dir + "/crashmail";
        if (::access(exe.c_str(), X_OK) == 0) return exe;
    }
    return {};
}

// The settings shared by both checks: our address 1:234/5, known to
// crashmail as a node of its own so that its packets pass the security
// checks, a *.msg netmail area, a bad-mail area and the two echo areas.
std::string crashmail_prefs(const temp_dir& root, const std::string& extra) {
    return "SYSOP \"Sysop\"\n"
           "LOGFILE \"" + (root / "crashmail.log") + "\"\n"
           "LOGLEVEL 3\n"
           "DUPEFILE \"" + (root / "dupes") + "\" 200\n"
           "DUPEMODE BAD\n"
           "INBOUND \"" + (root / "in") + "\"\n"
           "OUTBOUND \"" + (root / "out") + "\"\n"
           "TEMPDIR \"" + (root / "tmp") + "\"\n"
           "CREATEPKTDIR \"" + (root / "tmp") + "\"\n"
           "PACKETDIR \"" + (root / "out") + "\"\n"
           "STATSFILE \"" + (root / "stats") + "\"\n"
           "AKA 1:234/5.0\n"
           "NODE 1:234/5.0 \"\" \"\"\n"
           "NETMAIL \"NETMAIL\" 1:234/5.0 MSG \"" + (root / "netmail") + "\"\n"
           "AREA \"BAD\" 1:234/5.0 MSG \"" + (root / "bad") + "\"\n"
           "AREA \"NEWFILES\" 1:234/5.0 MSG \"" + (root / "newfiles") + "\"\n"
           "EXPORT 1:234/5.0\n"
           "AREA \"LOCAL.ANNOUNCE\" 1:234/5.0 MSG \"" + (root / "announce") + "\"\n"
           "EXPORT 1:234/5.0\n" +
           extra;
}

struct stored {
    msg_header h;
    std::string text;   // without kludge and SEEN-BY lines and trailing CRs
};

// The messages of a *.msg directory, by name.
std::map<std::string, stored> read_area(const std::string& dir) {
    std::map<std::string, stored> out;
    for (const auto& name : list_dir(dir)) {
        std::string bytes = read_file(dir + "/" + name);
        stored s;
        s.h = parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        std::string text = bytes.size() > 190 ? bytes.substr(190) : std::string();
        text = text.substr(0, text.find('\0'));
        std::istringstream lines(text);
        std::string line, kept;
        while (std::getline(lines, line, '\r'))
            if (line.empty() || (line[0] != '\x01' && line.compare(0, 8, "SEEN-BY:") != 0)) kept += line + "\r";
        while (!kept.empty() && kept.back() == '\r') kept.pop_back();
        s.text = kept;
        out[name] = s;
    }
    return out;
}

std::string text_of(const std::array<char, 36>& f) { return std::string(f.data(), strnlen(f.data(), f.size())); }

struct Crashmail : ::testing::Test {
    temp_dir root;
    std::string exe;
    void SetUp() override {
        exe = crashmail_exe();
        if (exe.empty()) GTEST_SKIP() << "crashmail is not installed (Debian package crashmail); peer check skipped";
        reset_globals();
        setenv("TZ", "EST5EDT", 1);
        init_tz();
        for (const char* d : {"in", "out", "tmp", "netmail", "bad", "newfiles", "announce", "files", "hold"})
            make_dir(root / d);
        cfg.our_zone = 1;
        cfg.net = 234;
        cfg.node = 5;
        cfg.in_dir = root / "in/";
        cfg.mail_dir = root / "netmail/";
        cfg.hold_dir = root / "hold/";
        cfg.origin = " * Origin: Lazy Sysop (1:234/5)";
        fixed_time = 1709618829;   // Tue 05 Mar 2024 01:07:09 EST
        os.time = fixed_clock;
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
    run_result run(const std::string& extra, const std::string& command) {
        write_file(root / "crashmail.prefs", crashmail_prefs(root, extra));
        return run_program(exe, {"SETTINGS", root / "crashmail.prefs", command}, root.path);
    }
};

}  // namespace

TEST_F(Crashmail, TossesTheDescriptionPacketIntoItsAreas) {
    area_rec a;
    a.name = "NODEDIFF";
    a.dir = root / "files/";
    a.bigdesc_pattern = "*.TXT";
    a.bigdesc_areas = {"NEWFILES", "LOCAL.ANNOUNCE", "*"};
    area_table.push_back(a);
    cfg.pktseenby = true;
    tic_rec tic;
    tic.file = "README.TXT";
    write_file(root / "in/README.TXT", "New nodelist\r\nfor zone 1\r\n");
    desc_packet pkt;
    capture_log([&] {
        post_descriptions(pkt, tic, 0, root / "in/README.TXT");
        close_desc_packet(pkt);
    });
    ASSERT_TRUE(exists(root / "in/65e6b68d.pkt"));

    run_result r = run("", "TOSS");
    std::string log = read_file(root / "crashmail.log");
    ASSERT_EQ(r.code, 0) << r.out << log;
    EXPECT_FALSE(exists(root / "in/65e6b68d.pkt")) << log;
    EXPECT_TRUE(list_dir(root / "bad").empty()) << log;
    EXPECT_TRUE(list_dir(root / "out").empty()) << log;   // nothing goes back to us

    // the file's last line end stays, then the empty line and the tear line
    const std::string echo_text = "New nodelist\rfor zone 1\r\r\r--- MOXT v2.10\r * Origin: Lazy Sysop (1:234/5)";
    struct {
        const char* dir;
        std::string text;
        const char* date;   // one minute more for each message of the run
    } areas[] = {{"newfiles", echo_text, "05 Mar 24  01:07:09"},
                 {"announce", echo_text, "05 Mar 24  01:08:09"},
                 {"netmail", "New nodelist\rfor zone 1", "05 Mar 24  01:09:09"}};
    for (const auto& area : areas) {
        auto msgs = read_area(root / area.dir);
        ASSERT_EQ(msgs.size(), 1u) << area.dir << "\n" << log;
        const stored& m = msgs.begin()->second;
        EXPECT_EQ(text_of(m.h.from), "MOXT v2.10") << area.dir;
        EXPECT_EQ(text_of(m.h.to), "All") << area.dir;
        EXPECT_EQ(msg_subject(m.h), "README.TXT") << area.dir;
        EXPECT_EQ(std::string(m.h.date.data(), 19), area.date) << area.dir;
        EXPECT_EQ(m.text, area.text) << area.dir;
    }
}

namespace {

// A node tree for moxtp inside crashmail's: IN is crashmail's INBOUND, the
// file areas FILES and TWO, both announced in NEWFILES, FILES in FILES.NEWS
// too.
void announcing_node(const temp_dir& root) {
    for (const char* d : {"zone1", "qdir", "a1", "a2"}) make_dir(root / d);
    write_file(root / "TIC.CFG",
               "ANNOUNCE NEWFILES FILES TWO\nANNOUNCE FILES.NEWS FILES\nPKTSEENBY\n"
               "IN " + root / "in" + "\nNET 234\nNODE 5\nHOLD " + root / "hold" + "\nQDIR " + root / "qdir" +
               "\nTEMP " + root / "tmp" + "\nZONE 1 " + root / "zone1" + "\n"
               "AREA " + root / "a1" + " FILES\n1:234/1 pw1 *\n1:234/2 pw2\n"
               "AREA " + root / "a2" + " TWO\n1:234/1 pw1 *\n");
}

// A received file and its TIC from 1:234/1.
void received(const temp_dir& root, const std::string& tic, const std::string& area, const std::string& file,
              const std::string& content, const std::vector<std::string>& ldesc) {
    write_file(root / ("in/" + file), content);
    std::string text = "Area " + area + "\r\nFile " + file + "\r\nDesc One line\r\n";
    for (const auto& l : ldesc) text += "Ldesc " + l + "\r\n";
    text += "Origin 1:234/1\r\nFrom 1:234/1\r\nCRC " + fmt("%X", crc32_of(content.data(), content.size())) +
            "\r\nPw pw1\r\n";
    write_file(root / ("in/" + tic), text);
}

}  // namespace

// Our packet of announcements, tossed: one message in NEWFILES for the
// files of both areas, one in FILES.NEWS, each stored with its MSGID, PID
// and TID lines; FILES.NEWS goes on to the link that takes it.
TEST_F(Crashmail, TossesTheAnnouncementsIntoTheirEchoAreas) {
    announcing_node(root);
    received(root, "a.tic", "FILES", "NODEDIFF.A12", std::string(4321, 'n'),
             {"Nodelist difference for week 12, with every change to the nodes of zone 1 and the nets",
              "  of region 10"});
    received(root, "b.tic", "TWO", "README.TXT", "read me", {});
    run_result ours = run_moxtp_inproc({"/C" + root / "TIC.CFG"}, root.path);
    ASSERT_EQ(ours.code, 0) << ours.out;
    ASSERT_TRUE(exists(root / "in/65e6b68d.pkt")) << ours.out;

    make_dir(root / "filesnews");
    run_result r = run("NODE 1:234/20.0 \"\" \"\"\n"
                       "AREA \"FILES.NEWS\" 1:234/5.0 MSG \"" + root / "filesnews" + "\"\n"
                       "EXPORT 1:234/5.0 1:234/20.0\n", "TOSS");
    std::string log = read_file(root / "crashmail.log");
    ASSERT_EQ(r.code, 0) << r.out << log;
    EXPECT_FALSE(exists(root / "in/65e6b68d.pkt")) << log;
    EXPECT_TRUE(list_dir(root / "bad").empty()) << log;

    // the messages in the order of their echo tags: FILES.NEWS first
    auto linked = read_area(root / "filesnews");
    ASSERT_EQ(linked.size(), 1u) << log;
    EXPECT_EQ(linked.begin()->second.text.substr(0, 67),
              "File area FILES\r\r  NODEDIFF.A12  4321 bytes (4.2K), origin 1:234/1\r");
    EXPECT_NE(read_file(root / "filesnews/" + linked.begin()->first).find("\x01MSGID: 1:234/5 65e6b68d\r"),
              std::string::npos);
    std::string sent;
    for (const auto& f : list_dir(root / "out")) sent += read_file(root / "out/" + f);
    EXPECT_NE(sent.find("AREA:FILES.NEWS\r"), std::string::npos) << log;
    EXPECT_NE(sent.find("  NODEDIFF.A12  4321 bytes (4.2K), origin 1:234/1\r"), std::string::npos) << log;
    EXPECT_EQ(sent.find("AREA:NEWFILES"), std::string::npos) << log;   // no link takes NEWFILES

    auto news = read_area(root / "newfiles");
    ASSERT_EQ(news.size(), 1u) << log;
    const stored& m = news.begin()->second;
    EXPECT_EQ(text_of(m.h.from), "MOXT v2.10");
    EXPECT_EQ(text_of(m.h.to), "All");
    EXPECT_EQ(msg_subject(m.h), "New files");
    EXPECT_EQ(std::string(m.h.date.data(), 19), "05 Mar 24  01:08:09");   // the run's second message
    EXPECT_EQ(m.text, "File area FILES\r"
                      "\r"
                      "  NODEDIFF.A12  4321 bytes (4.2K), origin 1:234/1\r"
                      "    Nodelist difference for week 12, with every change to the nodes of zone 1\r"
                      "    and the nets\r"
                      "      of region 10\r"
                      "\r"
                      "File area TWO\r"
                      "\r"
                      "  README.TXT  7 bytes (7B), origin 1:234/1\r"
                      "    One line\r"
                      "\r"
                      "--- MOXT v2.10\r"
                      " * Origin: Lazy Sysop (1:234/5)");
    std::string raw = read_file(root / "newfiles/" + news.begin()->first);
    for (const char* kludge : {"\x01MSGID: 1:234/5 65e6b68e\r", "\x01PID: MOXT 2.10\r", "\x01TID: MOXT 2.10\r"})
        EXPECT_NE(raw.find(kludge), std::string::npos) << kludge;
}

// A list past 12 KiB: crashmail stores two messages, the second's subject
// ending in "(continued)", every file in one of them.
TEST_F(Crashmail, TossesAContinuedAnnouncement) {
    announcing_node(root);
    const std::vector<std::string> ldesc(6, std::string(60, 'd') + " and more");
    for (int i = 0; i < 30; ++i)
        received(root, "f" + std::to_string(i) + ".tic", "TWO", "FILE" + std::to_string(i) + ".ZIP",
                 "content " + std::to_string(i), ldesc);
    run_result ours = run_moxtp_inproc({"/C" + root / "TIC.CFG"}, root.path);
    ASSERT_EQ(ours.code, 0) << ours.out;
    run_result r = run("", "TOSS");
    std::string log = read_file(root / "crashmail.log");
    ASSERT_EQ(r.code, 0) << r.out << log;

    auto news = read_area(root / "newfiles");
    ASSERT_EQ(news.size(), 2u) << log;
    std::vector<std::string> subjects;
    std::string all;
    for (const auto& [name, m] : news) {
        subjects.push_back(msg_subject(m.h));
        EXPECT_EQ(m.text.substr(0, 15), "File area TWO\r\r") << name;
        EXPECT_LE(read_file(root / "newfiles/" + name).size(), 190u + 12 * 1024 + 200);   // crashmail adds its PATH
        all += m.text;
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"New files", "New files (continued)"}));
    for (int i = 0; i < 30; ++i) {
        std::string line = "\r  FILE" + std::to_string(i) + ".ZIP  ";
        size_t at = all.find(line);
        EXPECT_NE(at, std::string::npos) << i;
        EXPECT_EQ(all.find(line, at + 1), std::string::npos) << i;
    }
}

TEST_F(Crashmail, ScanExportsTheAttachesToFlowFiles) {
    // crashmail keeps 1.msg of a *.msg area for itself and never exports it
    write_file(root / "netmail/1.msg", std::string(191, '\0'));
    mail_numbering mail;
    mail.next_msg_number = find_next_msg_number(mail);
    ASSERT_EQ(mail.next_msg_number, 2);
    ctl_state ctl;
    ctl.file_dir = root / "files/";
    ctl.tic.file = "NODEDIFF.A12";
    write_file(root / "files/NODEDIFF.A12", "the nodelist difference");

    node_rec crash{1, 250, 16, 0, NODE_CRASH, -1, "pw"};
    node_rec hold{2, 280, 1, 0, NODE_HOLD, -1, "pw"};
    node_rec plain{1, 250, 17, 0, NODE_NOTIC, -1, "pw"};
    node_list list{crash, hold, plain};
    struct {
        int index;
        std::string ctl;
        bool separate;
        std::string flow;   // crashmail's flow file for the system
        std::set<std::string> names;
    } cases[] = {
        {0, "MX110709.tic", false, "out/00fa0010.clo", {"NODEDIFF.A12", "MX110709.tic"}},
        {1, "MX210709.tic", true, "out.002/01180001.hlo", {"NODEDIFF.A12", "MX210709.tic"}},
        {2, "", false, "out/00fa0011.flo", {"NODEDIFF.A12"}},
    };
    std::string ours = capture_log([&] {
        for (const auto& c : cases) {
            std::string ctl_path = c.ctl.empty() ? std::string() : root / ("hold/" + c.ctl);
            if (!ctl_path.empty()) write_file(ctl_path, "Area NODEDIFF\r\n");
            EXPECT_EQ(attach_by_netmail(mail, ctl, list, c.index, ctl_path, c.separate), 0);
        }
    });
    // one or two messages each, as the lengths of the paths ask
    ASSERT_EQ(list_dir(root / "netmail").size(), static_cast<size_t>(mail.next_msg_number - 1)) << ours;
    ASSERT_GE(mail.next_msg_number, 6) << ours;

    run_result r = run("ROUTE \"*:*/*.*\" \"*:*/*.0\" 1:234/5.0\nNODIRECTATTACH\nALLOWKILLSENT\n", "SCAN");
    std::string log = read_file(root / "crashmail.log");
    ASSERT_EQ(r.code, 0) << r.out << log;

    for (const auto& c : cases) {
        std::string flow = read_file(root / c.flow);
        ASSERT_FALSE(flow.empty()) << c.flow << "\n" << log;
        std::istringstream lines(flow);
        std::string line;
        std::set<std::string> names;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && (line[0] == '^' || line[0] == '#' || line[0] == '~')) line.erase(0, 1);
            if (line.empty()) continue;
            names.insert(name_part(line));
            // the line names a file that holds what was attached
            std::string original = name_part(line) == "NODEDIFF.A12" ? root / "files/NODEDIFF.A12"
                                                                     : root / ("hold/" + name_part(line));
            EXPECT_EQ(read_file(line), read_file(original)) << line;
        }
        EXPECT_EQ(names, c.names) << c.flow;
    }
    // every flavour went where it belongs, and nothing else was made
    EXPECT_FALSE(exists(root / "out/00fa0010.flo"));
    EXPECT_FALSE(exists(root / "out/00fa0011.dlo"));
    EXPECT_FALSE(exists(root / "out/01180001.hlo"));   // zone 2 from the INTL line

    // with ALLOWKILLSENT the sent attaches are gone: nothing of ours is left
    EXPECT_EQ(list_dir(root / "netmail"), std::vector<std::string>{"1.msg"}) << log;
}

namespace {

// The settings of one node of a FileFix round trip: its address, the
// other node as a link, a *.msg netmail area and a route for all netmail.
std::string node_prefs(const std::string& dir, const std::string& aka, const std::string& link) {
    return "SYSOP \"Sysop\"\n"
           "LOGFILE \"" + dir + "crashmail.log\"\n"
           "LOGLEVEL 3\n"
           "DUPEFILE \"" + dir + "dupes\" 200\n"
           "DUPEMODE BAD\n"
           "INBOUND \"" + dir + "in\"\n"
           "OUTBOUND \"" + dir + "out\"\n"
           "TEMPDIR \"" + dir + "tmp\"\n"
           "CREATEPKTDIR \"" + dir + "tmp\"\n"
           "PACKETDIR \"" + dir + "out\"\n"
           "STATSFILE \"" + dir + "stats\"\n"
           "AKA " + aka + ".0\n"
           "NODE " + link + ".0 \"\" \"\"\n"
           "NETMAIL \"NETMAIL\" " + aka + ".0 MSG \"" + dir + "netmail\"\n"
           "AREA \"BAD\" " + aka + ".0 MSG \"" + dir + "bad\"\n"
           "ROUTE \"*:*/*.*\" \"*:*/*.0\" " + aka + ".0\n"
           "NODIRECTATTACH\n"
           "ALLOWKILLSENT\n";
}

}  // namespace

// Node B (1:234/20) writes to our FileFix; its crashmail packs the netmail,
// ours tosses it into MAIL; moxtp links B to NODEDIFF and unlinks it from
// NETDIFF, sends B the next NODEDIFF file, and replies; our crashmail exports
// the reply and B's tosses it.
TEST_F(Crashmail, FileFixRequestAndReplyTravelBetweenTwoNodes) {
    const std::string a = root / "a/", b = root / "b/";
    for (const std::string& n : {a, b})
        for (const char* d : {"in", "out", "tmp", "netmail", "bad"}) make_dir(n + d);
    for (const char* d : {"hold", "qdir", "nodediff", "netdiff"}) make_dir(a + d);
    write_file(a + "crashmail.prefs", node_prefs(a, "1:234/5", "1:234/20"));
    write_file(b + "crashmail.prefs", node_prefs(b, "1:234/20", "1:234/5"));
    auto crashmail = [&](const std::string& node, const char* command) {
        run_result r = run_program(exe, {"SETTINGS", node + "crashmail.prefs", command}, node);
        EXPECT_EQ(r.code, 0) << command << " at " << node << "\n" << r.out << read_file(node + "crashmail.log");
    };
    // what the mailers carry: every packet of one outbound into the other's inbound
    auto carry = [&](const std::string& from, const std::string& to, const char* name) {
        int packets = 0;
        for (const auto& f : list_dir(from + "out")) {
            if (f.size() < 4 || f.substr(f.size() - 4) != ".out") continue;
            write_file(to + "in/" + name, read_file(from + "out/" + f));
            ::unlink((from + "out/" + f).c_str());
            ++packets;
        }
        EXPECT_EQ(packets, 1) << from;
    };

    // B's sysop writes the request; crashmail never sends message 1
    for (const std::string& n : {a, b}) write_file(n + "netmail/1.msg", std::string(191, '\0'));
    msg_header h;
    set_msg_names(h, "Sysop B", "FileFix");
    set_msg_subject(h, "fixpw");
    set_msg_date(h, fixed_time);
    h.orig_net = 234;
    h.orig_node = 20;
    h.dest_net = 234;
    h.dest_node = 5;
    h.attr = MSG_PRIVATE | MSG_LOCAL;
    auto bytes = serialize_msg_header(h);
    write_file(b + "netmail/2.msg", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) +
                                        "+NODEDIFF\r-NETDIFF\r%QUERY\r" + std::string(1, '\0'));
    crashmail(b, "SCAN");
    carry(b, a, "0000abcd.pkt");
    crashmail(a, "TOSS");
    auto tossed = read_area(a + "netmail");
    ASSERT_EQ(tossed.size(), 2u) << read_file(a + "crashmail.log");
    EXPECT_EQ(text_of(tossed["2.msg"].h.to), "FileFix");

    // our node: TIC.CFG with B as a FileFix link, and a NODEDIFF file arrived
    const std::string areas = "AREA " + a + "nodediff NODEDIFF\n"
                              "1:234/1 pw1 *\n"
                              "\n"
                              "AREA " + a + "netdiff NETDIFF\n"
                              "1:234/1 pw1 *\n"
                              "1:234/20 secret3\n";
    const std::string head = "; node 1:234/5\n"
                             "IN " + a + "in\nNET 234\nNODE 5\nHOLD " + a + "hold\nQDIR " + a + "qdir\n"
                             "TEMP " + a + "tmp\nMAIL " + a + "netmail\n"
                             "FILEFIX 1:234/20 fixpw secret3 PF NODE* NET*\n"
                             "ZONE 1 " + a + "out\n";
    write_file(a + "TIC.CFG", head + areas);
    std::string content = "the nodelist difference";
    write_file(a + "in/NODEDIFF.A12", content);
    write_file(a + "in/nd.tic", "Area NODEDIFF\r\nFile NODEDIFF.A12\r\nDesc Nodediff\r\nOrigin 1:234/1\r\n"
                                "From 1:234/1\r\nCRC " + fmt("%08X", crc32_of(content.data(), content.size())) +
                                "\r\nPath 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT\r\nSeenby 1:234/1\r\n"
                                "Pw pw1\r\n");
    run_result r = run_program(MOXTP_EXE, {"/C" + a + "TIC.CFG"}, a);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "# FileFix: 1:234/20 linked to NODEDIFF")) << r.out;
    EXPECT_TRUE(has_line(r.out, "# FileFix: 1:234/20 unlinked from NETDIFF")) << r.out;
    EXPECT_EQ(read_file(a + "TIC.CFG"), head +
                                            "AREA " + a + "nodediff NODEDIFF\n"
                                            "1:234/1 pw1 *\n"
                                            "1:234/20 secret3 PF\n"
                                            "\n"
                                            "AREA " + a + "netdiff NETDIFF\n"
                                            "1:234/1 pw1 *\n");
    EXPECT_EQ(read_file(a + "TIC.CFG.bak"), head + areas);
    std::string flo = read_file(a + "out/00EA0014.FLO");
    EXPECT_EQ(flo.substr(0, flo.find("\r\n")), a + "nodediff/NODEDIFF.A12") << r.out;

    // our crashmail exports the reply and kills it; B's tosses it
    crashmail(a, "SCAN");
    EXPECT_EQ(list_dir(a + "netmail"), (std::vector<std::string>{"1.msg", "2.msg"}));
    EXPECT_TRUE(read_area(a + "netmail")["2.msg"].h.attr & MSG_RECEIVED);
    carry(a, b, "0000beef.pkt");
    crashmail(b, "TOSS");
    auto replies = read_area(b + "netmail");
    ASSERT_EQ(replies.size(), 3u) << read_file(b + "crashmail.log");
    const stored& reply = replies["3.msg"];
    EXPECT_EQ(text_of(reply.h.from), "FileFix");
    EXPECT_EQ(text_of(reply.h.to), "Sysop B");
    EXPECT_EQ(msg_subject(reply.h), "FileFix reply");
    EXPECT_EQ((std::vector<int>{reply.h.orig_net, reply.h.orig_node, reply.h.dest_net, reply.h.dest_node}),
              (std::vector<int>{234, 5, 234, 20}));
    EXPECT_EQ(reply.text, "> +NODEDIFF\rNODEDIFF linked\r> -NETDIFF\rNETDIFF unlinked\r> %QUERY\r"
                          "\rAreas you are linked to:\rNODEDIFF\r\r--- MOXT v2.10");
    std::string raw = read_file(b + "netmail/3.msg");
    EXPECT_NE(raw.find("\x01MSGID: 1:234/5 "), std::string::npos);
}
