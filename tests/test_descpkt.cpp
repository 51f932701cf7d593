// Description message packets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "dates.h"
#include "descpkt.h"
#include "helpers.h"
#include "log.h"
#include "records.h"

namespace {

// Reads whitespace-separated hex numbers, one byte each, and throws through std::stoi on a word
// that is not hex. Literals joined by the compiler need a blank at the seam: "09 00" followed by
// "00 00" would read as 09, 0000, 00 and lose a byte.
std::string hex(const std::string& text) {
    std::istringstream in(text);
    std::string out, byte;
    while (in >> byte) out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
    return out;
}

// One packed message as a reader of the packet sees it.
struct packed {
    // 14 bytes of binary fields, then the date as 19 characters and a NUL; the tests take the date
    // from offset 14.
    std::string header;   // the 34 bytes
    std::string to, from, subject, text;
};

// Splits a packet into its messages; fails the test on a malformed packet.
std::vector<packed> messages_of(const std::string& pkt) {
    std::vector<packed> out;
    // The smallest packet is the 58-byte packet header plus the two zero bytes of the end marker.
    if (pkt.size() < 60) {
        ADD_FAILURE() << "packet too short";
        return out;
    }
    size_t pos = 58;
    // Reads one NUL-terminated field and moves pos past its NUL. Without a NUL it returns false
    // and leaves pos where it was.
    auto zstr = [&](std::string& s) {
        size_t end = pkt.find('\0', pos);
        if (end == std::string::npos) return false;
        s = pkt.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    for (;;) {
        if (pos + 2 > pkt.size()) {
            ADD_FAILURE() << "packet not terminated";
            return out;
        }
        // A message starts with 02 00, so two zero bytes here can only be the end marker.
        if (pkt[pos] == 0 && pkt[pos + 1] == 0) break;
        packed m;
        m.header = pkt.substr(pos, 34);
        // In a truncated header this may step past the end of the packet; find() then returns
        // npos, so the first zstr fails and the message is reported as not terminated.
        pos += 34;
        if (!zstr(m.to) || !zstr(m.from) || !zstr(m.subject) || !zstr(m.text)) {
            ADD_FAILURE() << "message not terminated";
            return out;
        }
        out.push_back(m);
    }
    EXPECT_EQ(pos + 2, pkt.size()) << "bytes after the end marker";
    return out;
}

const std::string ORIGIN = " * Origin: Lazy Sysop (1:234/5)";

// Gives each test an empty directory, a fixed clock and one area whose pattern takes *.TXT.
// Globals are reset before they are filled, and TearDown puts back both the system call table and
// the globals, so nothing leaks into the next test.
struct Descpkt : ::testing::Test {
    temp_dir in;
    desc_packet pkt;   // the run's
    tic_rec tic;       // the file being distributed
    void SetUp() override {
        reset_globals();
        // TZ has to be set before init_tz. The dates expected below are local time, five hours
        // behind UTC on this day.
        setenv("TZ", "EST5EDT", 1);
        init_tz();
        cfg.in_dir = in.path;
        cfg.our_zone = 1;
        cfg.net = 234;
        cfg.node = 5;
        cfg.origin = ORIGIN;
        // Packet names are this number in hex: 1709618829 is 65e6b68d, hence 65e6b68d.$$$ while
        // writing and 65e6b68d.pkt once closed.
        fixed_time = 1709618829;   // Tue 05 Mar 2024 01:07:09 EST
        os.time = fixed_clock;
        area_rec a;
        a.name = "FILES";
        a.dir = in.path;
        a.bigdesc_pattern = "*.TXT";
        // One message is made per entry. "ECHO1" gives an echo message with an AREA line and a
        // tail of tear line and origin; "*" gives a netmail message with the bare text.
        a.bigdesc_areas = {"ECHO1", "*"};
        area_table.push_back(a);
        tic.file = "README.TXT";
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
    // Finds a finished packet only: until close_desc_packet has renamed it the name ends in .$$$.
    // If there is none, the test fails and the empty result makes messages_of report a failure
    // too.
    std::string packet() {
        auto names = list_dir(in.path);
        for (const auto& n : names)
            if (n.size() > 4 && n.substr(n.size() - 4) == ".pkt") return read_file(in / n);
        ADD_FAILURE() << "no packet";
        return {};
    }
};

}  // namespace

TEST_F(Descpkt, PacketBytes) {
    cfg.pktseenby = true;
    // CR LF line ends keep their CR, a lone LF vanishes, so do control and 8-bit bytes
    write_file(in / "README.TXT", std::string("Line one\r\nLine\ttwo\n\x80\x01" "caf\xE9\x7F\r\n"));
    std::string log = capture_log([&] {
        post_descriptions(pkt, tic, 0, in / "README.TXT");
        // The packet's name and header must keep the time of its creation, so closing a minute
        // later may not show in either. The second message's higher minute comes from its position
        // in the packet, as both were written before this line.
        fixed_time += 60;   // the clock moves on before the end of the run
        close_desc_packet(pkt);
    });
    EXPECT_EQ(list_dir(in.path), (std::vector<std::string>{"65e6b68d.pkt", "README.TXT"}));
    // Tab and 0x7F are kept, while 0x80, 0x01 and 0xE9 are dropped. With the lone LF gone as well,
    // "two" and "caf" run together.
    const std::string text = "Line one\rLine\ttwocaf\x7F\r";
    // Numbers are 16 bits, low byte first: net 234 is EA 00. The length 26 (4 + 11 + 11) must be
    // given for the strings with embedded NULs, or construction would stop after "All". The
    // SEEN-BY line belongs to the echo message only.
    const std::string want =
        hex("05 00 05 00 7C 00 03 00 05 00 01 00 07 00 09 00"    // nodes, 124, 3, 5, 01:07:09
            " 00 00 02 00 EA 00 EA 00 FE 00 00 00 00 00 00 00"   // baud, type 2, nets, product
            " 00 00 01 00 01 00 00 00 00 00 00 00 00 00 00 00"   // zones 1, fill
            " 00 00 00 00 00 00 00 00 00 00") +
        hex("02 00 05 00 05 00 EA 00 EA 00 00 00 00 00"          // first message
            " 30 35 20 4D 61 72 20 32 34 20 20 30 31 3A 30 37 3A 30 39 00") +   // "05 Mar 24  01:07:09"
        std::string("All\0MOXT v2.10\0README.TXT\0", 26) + "AREA:ECHO1\r" + text +
        "\r\r--- MOXT v2.10\r" + ORIGIN + "\r" + "SEEN-BY: 234/5\r" + '\0' +
        hex("02 00 05 00 05 00 EA 00 EA 00 00 00 00 00"          // second: minute one higher
            " 30 35 20 4D 61 72 20 32 34 20 20 30 31 3A 30 38 3A 30 39 00") +
        std::string("All\0MOXT v2.10\0README.TXT\0", 26) + text + '\0' + std::string(2, '\0');
    EXPECT_EQ(read_file(in / "65e6b68d.pkt"), want);
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"* Generating description message in ECHO1",
                                                        "* Generating description message in NetMail"}));
}

// Name and pattern are compared without regard to case, base and extension apart, a missing
// extension counting as empty. So "READ*" refuses README.TXT, while "READ*.*" takes README. A "?"
// needs a character to stand for, and an empty base fails even against "*".
TEST_F(Descpkt, PatternMatching) {
    struct {
        const char* pattern;
        const char* name;
        int want;
    } cases[] = {
        {"*.TXT", "readme.txt", 1},    {"*.TXT", "README.TX", 0},   {"READ*", "README.TXT", 0},
        {"READ*.*", "README.TXT", 1},  {"READ*.*", "README", 1},    {"READ*", "README", 1},
        {"*.TXT", "", 0},              {"*.TXT", ".TXT", 0},        {"*", "README", 1},
        {"*.*", "A.B", 1},             {"????????.???", "ABCDEFGH.ZIP", 1},
        {"???.TXT", "AB.TXT", 0},      {"??.TXT", "ABC.TXT", 0},    {"A?C.T?T", "abc.txt", 1},
        {"FILES", "FILES.", 1},        {"FILES.", "FILES", 1},      {"*.", "README", 1},
        {"NODEDIFF.A*", "NODEDIFF.A12", 1}, {"NODEDIFF.A*", "NODEDIFF.Z12", 0},
        {"ABCDEFGHXY.TXT", "ABCDEFGH.TXT", 1},   // bases are cut to 8
        {"ABCDEFGH.T", "ABCDEFGHIJ.TXT", 1},     // the name's first 12: ABCDEFGHIJ.T
        {"*.TXT", "ABCDEFGHIJK.TXT", 0},         // the name's first 12 end at the point
        {"A*B", "AXYZ", 1},                      // "*" takes the rest
    };
    for (const auto& c : cases)
        EXPECT_EQ(desc_pattern_match(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

// With LONGNAMES the whole name is matched: no cut to 12 characters, bases
// not cut to 8.
TEST_F(Descpkt, PatternMatchingOfLongNames) {
    // Each pair is tried in both modes. Without LONGNAMES, release-notes.txt is cut to
    // "release-note", which has no extension left for *.TXT to match.
    struct {
        const char* pattern;
        const char* name;
        int plain, longnames;
    } cases[] = {
        {"*.TXT", "release-notes.txt", 0, 1},
        {"FSXNET-NODELIST*.ZIP", "fsxnet-nodelist-2026-241.zip", 0, 1},
        {"ABCDEFGHXY.TXT", "ABCDEFGH.TXT", 1, 0},
        {"*.ZIP", "averylongname.tar.zip", 0, 0},   // the extension is what follows the first point
        {"README.*", "readme.1st.txt", 1, 1},
    };
    for (const auto& c : cases) {
        for (bool longnames : {false, true}) {
            cfg.longnames = longnames;
            EXPECT_EQ(desc_pattern_match(c.pattern, c.name), longnames ? c.longnames : c.plain)
                << c.pattern << " " << c.name << (longnames ? " LONGNAMES" : "");
        }
    }
}

// A packed message's subject field holds 71 characters: a long file name
// is cut there (it is the packet's format, read by the tosser), and the
// message is written as any other.
TEST_F(Descpkt, ALongNameFillsTheSubjectFieldOnly) {
    // Needed for any message at all: cut to 12 characters the name would be "FSXNET-NODEL",
    // without an extension, and *.TXT would not match.
    cfg.longnames = true;
    // 16 + 80 + 4 = 100 characters, so the subject keeps the first 16 and 55 of the N's.
    const std::string name = "FSXNET-NODELIST-" + std::string(80, 'N') + ".TXT";
    write_file(in / name, "text");
    tic.file = name;
    capture_log([&] {
        post_descriptions(pkt, tic, 0, in / name);
        close_desc_packet(pkt);
    });
    auto msgs = messages_of(packet());
    ASSERT_EQ(msgs.size(), 2u);
    for (const auto& m : msgs) EXPECT_EQ(m.subject, name.substr(0, 71));
    // The text still begins right after the subject's NUL, so the cut did not shift the fields
    // behind it.
    EXPECT_EQ(msgs[0].text.substr(0, 15), "AREA:ECHO1\rtext");
}

TEST_F(Descpkt, NothingWithoutAMatchingPattern) {
    write_file(in / "README.TXT", "x");
    area_rec none;
    none.name = "PLAIN";
    // Becomes area 1, the index passed in the first call below; the fixture's area is 0.
    area_table.push_back(none);
    std::string log = capture_log([&] {
        post_descriptions(pkt, tic, 1, in / "README.TXT");   // no BigDesc
        tic.file = "README.DOC";
        // The pattern is held against tic.file, not the path: the path still ends in .TXT, yet
        // nothing is posted.
        post_descriptions(pkt, tic, 0, in / "README.TXT");   // no match
        // Closing a packet that was never begun must neither create a file nor log a line.
        close_desc_packet(pkt);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(list_dir(in.path), std::vector<std::string>{"README.TXT"});
}

TEST_F(Descpkt, TextBudgetCutsLongFiles) {
    std::string big;
    // Every 100th character is a line feed, which the packet drops, so 19800 of the 20000
    // characters remain, well above the limit.
    for (int i = 0; i < 20000; ++i) big += (i % 100 == 99) ? '\n' : static_cast<char>('a' + i % 26);
    write_file(in / "README.TXT", big);
    capture_log([&] {
        post_descriptions(pkt, tic, 0, in / "README.TXT");
        close_desc_packet(pkt);
    });
    auto msgs = messages_of(packet());
    ASSERT_EQ(msgs.size(), 2u);
    std::string kept;
    for (char c : big)
        if (c != '\n') kept += c;
    const std::string area = "AREA:ECHO1\r";
    const std::string tail = "\r\r--- MOXT v2.10\r" + ORIGIN + "\r";
    // The limit of 10001 characters includes the AREA line but not the tail. Of the file, the echo
    // message therefore holds 10001 - 11 = 9990 characters and the netmail message 10001.
    ASSERT_EQ(msgs[0].text.size(), 10001u + tail.size());
    EXPECT_EQ(msgs[0].text, area + kept.substr(0, 10001 - area.size()) + tail);
    EXPECT_EQ(msgs[1].text, kept.substr(0, 10001));
}

TEST_F(Descpkt, MinuteAdjustment) {
    struct {
        // Sums up to 59 stand as they are; from 60 on they run through 1 to 59 and skip 0. For 30
        // + 100 = 130 that is (130 - 1) % 59 + 1 = 12.
        int minute, n, want;
    } cases[] = {{7, 0, 7}, {7, 3, 10}, {59, 0, 59}, {58, 1, 59}, {59, 1, 1},
                 {58, 3, 2}, {0, 59, 59}, {0, 60, 1}, {30, 100, 12}, {59, 119, 1}, {59, 500, 28}};
    for (const auto& c : cases) EXPECT_EQ(desc_minute(c.minute, c.n), c.want) << c.minute << "+" << c.n;

    // 130 messages in one run, the clock at 01:58:09: the minute stays valid
    fixed_time = 1709618829 + 51 * 60;
    write_file(in / "README.TXT", "x");
    capture_log([&] {
        for (int i = 0; i < 130; ++i) add_desc_message(pkt, tic, in / "README.TXT", "*");
        close_desc_packet(pkt);
    });
    auto msgs = messages_of(packet());
    ASSERT_EQ(msgs.size(), 130u);
    for (int i = 0; i < 130; ++i) {
        std::string date = msgs[static_cast<size_t>(i)].header.substr(14, 20);
        char want[32];
        std::snprintf(want, sizeof want, "05 Mar 24  01:%02d:09", desc_minute(58, i));
        // The NUL that ends the date is part of the 20 bytes compared.
        EXPECT_EQ(date, std::string(want) + '\0') << i;
    }
    // A literal date, since the loop takes its expected minutes from desc_minute itself.
    EXPECT_EQ(msgs[2].header.substr(14, 19), "05 Mar 24  01:01:09");   // 60 becomes 1
}

TEST_F(Descpkt, FailuresKeepThePacketReadable) {
    write_file(in / "README.TXT", "good text");
    std::string log = capture_log([&] {
        {
            // the packet cannot be created: nothing for this tag, a fresh try for the next
            fault_injector fi({{op::open, EACCES, ".$$$"}});
            // The failed open leaves pkt unopened, so the next call starts over and picks a name
            // from the clock as it is then.
            add_desc_message(pkt, tic, in / "README.TXT", "ECHO1");
        }
        os.time = fixed_clock;   // the injector put the whole table back
        // One second later the name becomes 65e6b68e, which tells the second try from the first.
        fixed_time += 1;
        // A missing description file does not cancel the message: it is written with its AREA line
        // and tail but no text between them.
        add_desc_message(pkt, tic, in / "MISSING.TXT", "ECHO1");
        {
            fault_injector fi({{op::read, EIO, "README.TXT"}});
            // The read fails after the message has been started. It must still be closed with its
            // NUL, or the ECHO2 message behind it could not be read.
            add_desc_message(pkt, tic, in / "README.TXT", "*");
        }
        os.time = fixed_clock;
        add_desc_message(pkt, tic, in / "README.TXT", "ECHO2");
        close_desc_packet(pkt);
    });
    EXPECT_EQ(log_texts(log),
              (std::vector<std::string>{"! Can't open " + (in / "65e6b68d.$$$"),
                                        "! Unable to open " + (in / "MISSING.TXT") + " for read",
                                        "* Generating description message in ECHO1",
                                        "* Generating description message in NetMail",
                                        "! Error adding text to PKT",
                                        "* Generating description message in ECHO2"}));
    EXPECT_EQ(list_dir(in.path), (std::vector<std::string>{"65e6b68e.pkt", "README.TXT"}));
    auto msgs = messages_of(read_file(in / "65e6b68e.pkt"));
    // Four calls but three messages, as the first had no packet to go into.
    ASSERT_EQ(msgs.size(), 3u);
    const std::string tail = "\r\r--- MOXT v2.10\r" + ORIGIN + "\r";
    EXPECT_EQ(msgs[0].text, "AREA:ECHO1\r" + tail);
    EXPECT_EQ(msgs[1].text, "");
    EXPECT_EQ(msgs[2].text, "AREA:ECHO2\rgood text" + tail);
    // the first message of the packet has the clock's minute, the one that failed counts not
    EXPECT_EQ(msgs[0].header.substr(14, 19), "05 Mar 24  01:07:10");
}

TEST_F(Descpkt, TakenNamesAndRenameFailure) {
    write_file(in / "README.TXT", "x");
    write_file(in / "65E6B68D.PKT", "earlier run");   // any case counts
    // A name is taken if either its .pkt or its .$$$ exists, so 8d and 8e are both passed over and
    // the packet becomes 65e6b68f.
    write_file(in / "65e6b68e.$$$", "another program's packet");
    // A configured subject replaces the file name in the subject field.
    cfg.subject = "New files";
    std::string log = capture_log([&] {
        fault_injector fi({{op::rename, EXDEV, "65e6b68f.$$$"}});
        add_desc_message(pkt, tic, in / "README.TXT", "*");
        close_desc_packet(pkt);
    });
    EXPECT_TRUE(has_line(log, "! Unable to rename " + (in / "65e6b68f.$$$") + " to " + (in / "65e6b68f.pkt")));
    EXPECT_EQ(read_file(in / "65e6b68e.$$$"), "another program's packet");
    // After a failed rename the packet stays under its temporary name, complete with its end
    // marker, so no message is lost.
    auto msgs = messages_of(read_file(in / "65e6b68f.$$$"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].subject, "New files");
    EXPECT_EQ(msgs[0].to, "All");
    EXPECT_EQ(msgs[0].from, "MOXT v2.10");
}

namespace {
std::string mail_arrives_as;   // the mailer's packet, made at the moment of our rename
// Stands in for the rename call: it creates the mail first, then passes all arguments on
// unchanged, so the real call meets an existing target. The path comes through a global because
// the signature has no room for it.
int rename_as_mail_arrives(int fa, const char* a, int fb, const char* b, unsigned flags) {
    write_file(mail_arrives_as, "received mail");
    return real_os.renameat2(fa, a, fb, b, flags);
}
}  // namespace

TEST_F(Descpkt, MailReceivedUnderTheFinalNameSurvives) {
    // The mailer receives a packet under the name ours is to get while the
    // run still writes its own.
    struct mcase {
        std::string name, mail;
        bool at_rename;   // it arrives right inside the rename, after every check
    } cases[] = {
        {"while the packet is written", "65e6b68d.pkt", false},
        {"in capitals", "65E6B68D.PKT", false},
        {"at the rename itself", "65e6b68d.pkt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock stands still, so each case needs the name 65e6b68d again; a .$$$ left by the
        // case before would push the packet on to another name.
        for (const auto& n : list_dir(in.path)) remove_file(in / n);
        write_file(in / "README.TXT", "x");
        std::string log = capture_log([&] {
            // The packet must be begun before the mail arrives, otherwise its name would be seen
            // as taken and a different one chosen.
            add_desc_message(pkt, tic, in / "README.TXT", "*");
            if (c.at_rename) {
                mail_arrives_as = in / c.mail;
                os.renameat2 = rename_as_mail_arrives;
            } else {
                write_file(in / c.mail, "received mail");
            }
            // Also has to leave pkt ready for a new packet after the failed rename, since the next
            // case uses the same object.
            close_desc_packet(pkt);
            os.renameat2 = real_os.renameat2;
        });
        // In the capitals case a case-sensitive file system would let the rename through, so the
        // refusal has to come from a check of the directory that ignores case.
        EXPECT_EQ(log_texts(log), (std::vector<std::string>{"* Generating description message in NetMail",
                                                            "! Unable to rename " + (in / "65e6b68d.$$$") + " to " +
                                                                (in / "65e6b68d.pkt")}));
        EXPECT_EQ(read_file(in / c.mail), "received mail");
        EXPECT_EQ(messages_of(read_file(in / "65e6b68d.$$$")).size(), 1u);
    }
}
