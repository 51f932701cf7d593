// Fido-mode attaches: stored netmail messages in MAIL, and reading them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "dates.h"
#include "helpers.h"
#include "log.h"
#include "netmail.h"
#include "outbound.h"
#include "records.h"

namespace {

// "4D 4F ..." to bytes.
std::string hex(const std::string& text) {
    // Splitting on white space is why the rows below begin with a space: adjacent literals are
    // joined, and without it the last byte of one row and the first of the next would be read as a
    // single number.
    std::istringstream in(text);
    std::string out, byte;
    while (in >> byte) out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
    return out;
}

// Builds one addressee. Marks and fle left at 0 give a plain node, whose log line carries no flag
// words; fle 1 puts "Flea" there.
node_rec node(int16_t zone, int16_t net, int16_t nd, uint16_t marks = 0, int16_t fle = 0) {
    node_rec n;
    n.zone = zone;
    n.net = net;
    n.node = nd;
    n.marks = marks;
    n.fle = fle;
    return n;
}

// Each test gets an empty MAIL, a numbering that has listed nothing yet and a ctl with the file
// name set. Tests fill in ctl.file_dir themselves, then call attach_by_netmail with an index into
// a node_list and check the message bytes, the log and next_msg_number.
struct Netmail : ::testing::Test {
    temp_dir mail;
    mail_numbering numbering;
    ctl_state ctl;   // the file being attached
    void SetUp() override {
        reset_globals();
        // The zone must be set before init_tz, and the expected dates rest on it: 1709618829 is
        // 06:07:09 UTC, which the messages show as 01:07:09.
        setenv("TZ", "EST5EDT", 1);
        init_tz();
        cfg.fido = true;
        cfg.mail_dir = mail.path;
        cfg.our_zone = 1;
        cfg.net = 234;
        cfg.node = 5;
        fixed_time = 1709618829;   // Tue 05 Mar 2024 01:07:09 EST
        os.time = fixed_clock;
        // Twelve characters long; the length sums in OneOrTwoMessages and
        // SubjectTooLongIsNeverWritten count on that.
        ctl.tic.file = "NODEDIFF.A12";
    }
    // Puts back the clock and whatever else a test replaced in os, such as opendir. cfg is left as
    // it is, since the next SetUp resets it first.
    void TearDown() override { os = real_os; }

    // "name=subject" of every message in a directory.
    static std::vector<std::string> subjects(const std::string& dir) {
        std::vector<std::string> out;
        for (const auto& name : list_dir(dir)) {
            File f;
            msg_header h;
            // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot
            // be used in a function that returns a vector.
            EXPECT_TRUE(f.open(dir + name, "rb"));
            EXPECT_EQ(read_msg_header(f, h), 0);
            out.push_back(name + "=" + msg_subject(h));
        }
        return out;
    }
};

}  // namespace

// Header rows of 16 bytes; the fields are named where they begin.
TEST_F(Netmail, OwnZoneMessageBytes) {
    ctl.file_dir = "/f/";
    node_list list{node(1, 250, 16, NODE_CRASH)};
    // MAIL is empty here, so the name 3.msg shows that the attach takes its number from numbering
    // when one is set.
    numbering.next_msg_number = 3;
    std::string log =
        capture_log([&] { EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, "/h/MX110709.tic", false), 0); });
    // The words are stored low byte first. From 0xA6 the addressee's node (16) comes before our
    // own (5), but after the cost our own net (234, EA 00) comes before the addressee's (250, FA
    // 00). The attribute at 186 is 0x0191 plus 0x0002 for Crash. The header is 190 bytes, and the
    // text begins right after it.
    const std::string want = hex(
        "4D 4F 58 54 20 76 32 2E 31 30 00 00 00 00 00 00"   // 0x00 from "MOXT v2.10"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 53 79 73 6F 70 00 00 00 00 00 00 00"  // 0x24 to "Sysop"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 2F 66 2F 4E 4F 44 45 44"  // 0x48 subject
        " 49 46 46 2E 41 31 32 20 2F 68 2F 4D 58 31 31 30"
        " 37 30 39 2E 74 69 63 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 30 35 20 4D 61 72 20 32 34 20 30 31 3A 30 37 3A"  // 0x90 "05 Mar 24 01:07:09"
        " 30 39 00 FF 00 00 10 00 05 00 00 00 EA 00 FA 00"  // 0xA3 FF, nodes, cost, nets
        " 65 58 E4 08 00 00 00 00 00 00 93 01 00 00"        // DOS date/time, attr 0x0193
        " 00");                                             // text: the zero byte
    EXPECT_EQ(read_file(mail / "3.msg"), want);
    EXPECT_EQ(numbering.next_msg_number, 4);
    // A space follows the address and each flag word, so the line ends in one even for a node
    // without flags.
    EXPECT_TRUE(has_line(log, "  Sending NODEDIFF.A12 to 1:250/16 Crash "));

    // ForceINTL puts the INTL line into an own-zone message as well
    cfg.force_intl = true;
    capture_log([&] { EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, "/h/MX110709.tic", false), 0); });
    // The first 190 bytes are the unchanged header. The zero byte is added as a char, since a
    // literal "\0" would count as an empty string and append nothing.
    EXPECT_EQ(read_file(mail / "4.msg"), want.substr(0, 190) + "\x01INTL 1:250/16 1:234/5\r\n" + '\0');
}

TEST_F(Netmail, OtherZoneMessageCarriesIntlLine) {
    ctl.file_dir = "/q/";
    // The second node is the one addressed, through index 1. Its zone 2 differs from our zone 1,
    // which is enough for the INTL line without force_intl. Hold adds 0x0200 to the attribute,
    // giving 0x0391.
    node_list list{node(1, 250, 16), node(2, 280, 1, NODE_HOLD, 1)};
    numbering.next_msg_number = 1;
    std::string log =
        capture_log([&] { EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 1, "/h/FL210709.FLE", false), 0); });
    const std::string want = hex(
        "4D 4F 58 54 20 76 32 2E 31 30 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 53 79 73 6F 70 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 2F 71 2F 4E 4F 44 45 44"  // "/q/NODEDIFF.A12 /h/FL210709.FLE"
        " 49 46 46 2E 41 31 32 20 2F 68 2F 46 4C 32 31 30"
        " 37 30 39 2E 46 4C 45 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        " 30 35 20 4D 61 72 20 32 34 20 30 31 3A 30 37 3A"
        " 30 39 00 FF 00 00 01 00 05 00 00 00 EA 00 18 01"  // to node 1 of net 280
        " 65 58 E4 08 00 00 00 00 00 00 91 03 00 00"        // attr 0x0391
        " 01 49 4E 54 4C 20 32 3A 32 38 30 2F 31 20 31 3A"  // ^AINTL 2:280/1 1:234/5
        " 32 33 34 2F 35 0D 0A 00");
    EXPECT_EQ(read_file(mail / "1.msg"), want);
    EXPECT_TRUE(has_line(log, "  Sending NODEDIFF.A12 to 2:280/1 Flea Hold "));
    std::string plain =
        capture_log([&] { EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, "/h/X.tic", false), 0); });
    EXPECT_TRUE(has_line(plain, "  Sending NODEDIFF.A12 to 1:250/16 "));
    // 190 bytes of header and the zero byte: an own-zone message has no INTL line, even right
    // after one that had it.
    EXPECT_EQ(read_file(mail / "2.msg").size(), 191u);
}

TEST_F(Netmail, NextNumberFromTheMailDirectory) {
    // The result is one more than the highest leading number among names ending in .msg, in any
    // case. "00041x.Msg" counts as 41 and so gives 42, while "20.MSG.bak" and "9.txt" do not
    // count. 32767 is the largest int16_t, so with it present the answer is 0, meaning none.
    struct {
        std::vector<std::string> names;
        int16_t want;
    } cases[] = {
        {{}, 1},
        {{"7.MSG", "12.msg", "README.MSG"}, 13},
        {{"README.MSG"}, 1},
        {{"3.msg", "9.txt", "20.MSG.bak"}, 4},
        {{"00041x.Msg", "8.msg"}, 42},
        {{"5.msg", "32768.msg", "99999999999999999999.msg"}, 6},   // too large: not a number of ours
        {{"32766.msg"}, 32767},
        {{"32767.msg"}, 0},   // no number left
    };
    for (const auto& c : cases) {
        temp_dir d;
        // The cases share one numbering; it lists again because mail_dir changes with each of
        // them.
        cfg.mail_dir = d.path;
        for (const auto& n : c.names) write_file(d / n, "");
        make_dir(d / "50.msg");   // a directory is no message
        EXPECT_EQ(find_next_msg_number(numbering), c.want) << ::testing::PrintToString(c.names);
    }
    // A MAIL that cannot be listed counts as an empty one here, so numbering starts at 1.
    cfg.mail_dir = mail / "missing/";
    EXPECT_EQ(find_next_msg_number(numbering), 1);

    // the last number is used, then the attach fails for want of a number
    cfg.mail_dir = mail.path;
    ctl.file_dir = "/f/";
    node_list list{node(1, 250, 16)};
    numbering.next_msg_number = 32767;
    // Both attaches use the same numbering. The first takes 32767.msg; the second must return 1
    // and write nothing, not wrap round to another number.
    std::string log = capture_log([&] {
        EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, "/h/A.tic", false), 0);
        EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, "/h/B.tic", false), 1);
    });
    EXPECT_EQ(list_dir(mail.path), std::vector<std::string>{"32767.msg"});
    EXPECT_TRUE(has_line(log, "! No netmail message number left in " + mail.path));
    EXPECT_TRUE(has_line(log, "! NODEDIFF.A12 not sent to 1:250/16"));
}

TEST_F(Netmail, OneOrTwoMessages) {
    // file_dir 20 + file 12 + ctl + 2: a control-file path of 38 gives L = 72
    const std::string dir = "/fidonet/files/abcd/";
    // One subject holds both paths when they fit its 72 bytes with the space and the closing zero:
    // 20 + 12 + 1 + 38 + 1 = 72. The path of 39 makes 73, so the file and its control file go in
    // two messages.
    const std::string ctl38 = "/fidonet/outbound/hold/xy/MX110709.tic";
    const std::string ctl39 = "/fidonet/outbound/hold/xyz/MX110709.tic";
    ASSERT_EQ(dir.size() + ctl.tic.file.size() + ctl38.size() + 2, 72u);
    // Asking for separate messages gives two even where one would do. NODE_NOTIC drops the control
    // file, so a single message is enough even with the long path; in the joint form the space
    // after the file name stays, in the separate form there is none.
    struct {
        std::string ctl;
        bool separate;
        uint16_t marks;
        std::vector<std::string> want;
    } cases[] = {
        {ctl38, false, 0, {"1.msg=" + dir + "NODEDIFF.A12 " + ctl38}},
        {ctl39, false, 0, {"1.msg=" + dir + "NODEDIFF.A12", "2.msg=" + ctl39}},
        {ctl39, false, NODE_NOTIC, {"1.msg=" + dir + "NODEDIFF.A12 "}},
        {"/h/A.tic", true, 0, {"1.msg=" + dir + "NODEDIFF.A12", "2.msg=/h/A.tic"}},
        {"/h/A.tic", true, NODE_NOTIC, {"1.msg=" + dir + "NODEDIFF.A12"}},
        {"/h/A.tic", false, NODE_NOTIC, {"1.msg=" + dir + "NODEDIFF.A12 "}},
    };
    for (const auto& c : cases) {
        temp_dir d;
        cfg.mail_dir = d.path;
        ctl.file_dir = dir;
        numbering.next_msg_number = 1;
        node_list list{node(1, 250, 16, c.marks)};
        std::string log =
            capture_log([&] { EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, c.ctl, c.separate), 0); });
        EXPECT_EQ(subjects(d.path), c.want) << c.ctl << " separate " << c.separate;
        // The number moves on by the messages written, to 2 or 3, while the log has one line per
        // attach, not per message.
        EXPECT_EQ(numbering.next_msg_number, static_cast<int16_t>(1 + c.want.size()));
        EXPECT_EQ(log_texts(log), std::vector<std::string>{"  Sending NODEDIFF.A12 to 1:250/16 "});
    }
}

// With separate messages the file goes into 5.msg and the control file into 6.msg; the rename to
// the second name is made to fail.
TEST_F(Netmail, SecondMessageFailsAndFirstStays) {
    ctl.file_dir = "/q/";
    node_list list{node(1, 250, 16)};
    numbering.next_msg_number = 5;
    std::string log = capture_log([&] {
        // the message is made whole, then named: the naming fails
        fault_injector fi({{op::rename, EACCES, mail / "6.msg"}});
        EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, "/h/MX110709.tic", true), 1);
    });
    EXPECT_EQ(list_dir(mail.path), std::vector<std::string>{"5.msg"});
    // 5 is used up, but the number whose rename failed is not, so the next message would be 6.msg.
    EXPECT_EQ(numbering.next_msg_number, 6);
    // A failed rename is logged with the same words as a failed open, naming the final path and
    // not the temporary one.
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"! Can't open " + (mail / "6.msg"),
                                                        "! NODEDIFF.A12 not sent to 1:250/16"}));
}

TEST_F(Netmail, SubjectTooLongIsNeverWritten) {
    const std::string long_dir = "/" + std::string(57, 'd') + "/";   // 59 + 12 = 71: fits
    // A subject holds 71 characters and its closing zero. The second directory makes 61 + 12 = 73.
    // In the third case the file's own subject fits and the control path, 72 characters, does not.
    struct {
        std::string dir;
        std::string ctl;
        std::string too_long;   // "" when the attach succeeds
    } cases[] = {
        {long_dir, "/h/A.tic", ""},
        {long_dir + "x/", "/h/A.tic", long_dir + "x/NODEDIFF.A12"},
        {"/q/", "/" + std::string(71, 'h'), "/" + std::string(71, 'h')},
    };
    for (const auto& c : cases) {
        temp_dir d;
        cfg.mail_dir = d.path;
        ctl.file_dir = c.dir;
        numbering.next_msg_number = 1;
        node_list list{node(1, 250, 16)};
        // Starts at a value that is neither success nor failure, so the check cannot pass unless
        // the attach ran.
        int rc = -1;
        std::string log = capture_log([&] { rc = attach_by_netmail(numbering, ctl, list, 0, c.ctl, true); });
        if (c.too_long.empty()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(list_dir(d.path).size(), 2u);
            continue;
        }
        EXPECT_EQ(rc, 1);
        // Holds for the third case too: both subjects are checked before the first message is
        // written, so a control path that is too long does not leave the file's message behind
        // alone.
        EXPECT_TRUE(list_dir(d.path).empty());
        EXPECT_EQ(numbering.next_msg_number, 1);
        EXPECT_EQ(log_texts(log),
                  (std::vector<std::string>{"! Attach path too long for netmail subject: " + c.too_long,
                                            "! NODEDIFF.A12 not sent to 1:250/16"}));
    }
}

TEST_F(Netmail, NoRoomLeavesNoMessage) {
    ctl.file_dir = "/q/";
    node_list list{node(1, 250, 16)};
    // A full disk and a used-up quota both have to come back as ATTACH_NO_ROOM, not as the plain
    // failure 1, whether they show on open, on write or not until close.
    for (auto f : {fault{op::close, ENOSPC, "MOXTMSG.$$$"}, fault{op::write, EDQUOT, "MOXTMSG.$$$"},
                   fault{op::open, ENOSPC, "MOXTMSG.$$$"}}) {
        numbering.next_msg_number = 1;
        int rc = -1;
        std::string log = capture_log([&] {
            fault_injector fi({f});
            rc = attach_by_netmail(numbering, ctl, list, 0, "/h/A.tic", false);
        });
        EXPECT_EQ(rc, ATTACH_NO_ROOM) << log;
        EXPECT_TRUE(list_dir(mail.path).empty()) << log;   // neither a message nor its part
        // The number is not used up, so a later attach would still make 1.msg.
        EXPECT_EQ(numbering.next_msg_number, 1);
        EXPECT_TRUE(has_line(log, "! NODEDIFF.A12 not sent to 1:250/16")) << log;
    }
    // a message left under its temporary name by a killed run is no message: it goes
    write_file(mail / "MOXTMSG.$$$", "part of a message");
    // Nobody has asked this numbering for a number, and the attach still arrives at 1.msg.
    mail_numbering fresh;
    capture_log([&] { EXPECT_EQ(attach_by_netmail(fresh, ctl, list, 0, "/h/A.tic", false), 0); });
    EXPECT_EQ(list_dir(mail.path), std::vector<std::string>{"1.msg"});
    EXPECT_EQ(read_file(mail / "1.msg").size(), 191u);
}

TEST_F(Netmail, ReaderOnShortGarbageAndFullSubjects) {
    std::string full(190, '\0');
    full.replace(0, 4, "moxt");
    // No closing zero fits, so msg_subject has to stop at the end of the field and must not run on
    // into the date.
    full.replace(72, 72, std::string(72, 'S'));   // subject fills its field
    // The attribute is stored low byte first at 186 and 187, here 0x019B. Bits beyond 0x0191 must
    // not stop the message from being ours.
    full[186] = static_cast<char>(0x9B);          // own bits, Sent, Crash
    full[187] = 0x01;
    // A short file reads as if padded with zeros. Cut at 100 bytes, the subject keeps 100 - 72 =
    // 28 characters, and the attribute at 186 is missing, hence zero, so the message is not ours
    // in spite of its from name.
    struct {
        std::string bytes;
        bool own;
        std::string subject;
    } cases[] = {
        {"", false, ""},
        {"MOXT v2.10", false, ""},                         // short: attribute zero
        {full, true, std::string(72, 'S')},
        {full.substr(0, 100), false, std::string(28, 'S')},
        {full + "text after the header", true, std::string(72, 'S')},
        {std::string(190, '\xFF'), false, std::string(72, '\xFF')},   // from "\xFF..." is no MOXT
    };
    for (const auto& c : cases) {
        write_file(mail / "x.msg", c.bytes);
        File f;
        ASSERT_TRUE(f.open(mail / "x.msg", "rb"));
        msg_header h;
        h.attr = 0xFFFF;   // must be cleared by the reader
        EXPECT_EQ(read_msg_header(f, h), 0);
        EXPECT_EQ(is_own_attach(h), c.own) << c.bytes.size();
        EXPECT_EQ(msg_subject(h), c.subject);
    }

    // the from-name rule and the attribute bits
    struct {
        std::string from;
        uint16_t attr;
        bool own;
    } owners[] = {
        {"MOXT v2.10", 0x0191, true}, {"  moxt", 0x0391, true},   {"Moxt", 0x0193, true},
        {"MOXTY", 0x0191, false},     {"MOXT!x", 0x0191, false},  {"MO XT", 0x0191, false},
        {"Ovado", 0x0191, false},     {"MOXT", 0x0190, false},    {"MOXT", 0x0181, false},
        {"MOXT", 0x0111, false},      {"MOXT", 0x0091, false},    {"", 0x0191, false},
    };
    for (const auto& o : owners) {
        std::string b(190, '\0');
        b.replace(0, o.from.size(), o.from);
        b[186] = static_cast<char>(o.attr & 0xFF);
        b[187] = static_cast<char>(o.attr >> 8);
        msg_header h = parse_msg_header(reinterpret_cast<const unsigned char*>(b.data()), b.size());
        EXPECT_EQ(is_own_attach(h), o.own) << o.from << " " << o.attr;
    }

    // a read error is a failure, a short file is not
    write_file(mail / "y.msg", full);
    {
        // The file has its full 190 bytes, so a nonzero result can come from the read error alone.
        fault_injector fi({{op::read, EIO, "y.msg"}});
        File f;
        ASSERT_TRUE(f.open(mail / "y.msg", "rb"));
        msg_header h;
        EXPECT_NE(read_msg_header(f, h), 0);
    }
}

TEST_F(Netmail, SubjectRewrittenInPlace) {
    ctl.file_dir = "/q/";
    // An addressee in another zone, so that an INTL line follows the header and the rewrite can be
    // seen to leave the text alone.
    node_list list{node(2, 280, 1)};
    capture_log([&] { attach_by_netmail(numbering, ctl, list, 0, "/h/MX110709.tic", true); });
    const std::string before = read_file(mail / "1.msg");

    File f;
    // Opened for update: "wb" would empty the file, and the text after the header would be lost.
    ASSERT_TRUE(f.open(mail / "1.msg", "r+b"));
    msg_header h;
    ASSERT_EQ(read_msg_header(f, h), 0);
    ASSERT_TRUE(is_own_attach(h));
    EXPECT_EQ(msg_subject(h), "/q/NODEDIFF.A12");
    EXPECT_EQ(msg_subject_word(h), "/q/NODEDIFF.A12");
    // 72 characters would fill the field without a closing zero. The refusal must leave the old
    // subject in place, as the next check shows.
    EXPECT_EQ(set_msg_subject(h, std::string(72, 'x')), 1);   // no room for the terminator
    EXPECT_EQ(msg_subject(h), "/q/NODEDIFF.A12");
    ASSERT_EQ(set_msg_subject(h, "/files/NODEDIFF.A12"), 0);
    // The header has just been read, so the write has to go back to the start of the file;
    // otherwise it would land on the text.
    ASSERT_EQ(write_msg_header(f, h), 0);
    ASSERT_EQ(f.close(), 0);

    std::string after = read_file(mail / "1.msg");
    std::string subject = "/files/NODEDIFF.A12";
    subject.resize(72, '\0');
    // The subject lies in bytes 72 to 143. Its unused end must be zeros, and what stands before
    // and after it, text included, must be unchanged.
    EXPECT_EQ(after, before.substr(0, 72) + subject + before.substr(144));

    msg_header two;
    ASSERT_EQ(set_msg_subject(two, "/q/A.ZIP /h/MX1.tic"), 0);
    // The word ends at the first space, which in a joint subject leaves the file's path without
    // that of the control file.
    EXPECT_EQ(msg_subject_word(two), "/q/A.ZIP");
}

// A number that another program has taken since MAIL was listed moves the
// message on to the next free one; what lies there is left as it is.
TEST_F(Netmail, NumbersTakenMeanwhileAreSkipped) {
    ctl.file_dir = "/q/";
    node_list list{node(1, 250, 16)};
    write_file(mail / "3.msg", "ours");
    // The number is fetched while 3.msg is the one message there; the names made below come after
    // the listing, so the numbering does not know them.
    numbering.next_msg_number = find_next_msg_number(numbering);
    ASSERT_EQ(numbering.next_msg_number, 4);
    write_file(mail / "4.msg", "theirs");
    make_dir(mail / "5.msg");
    // The link points to nothing, so a check that follows links would call 6.msg free. The name is
    // taken all the same and must be passed over.
    ASSERT_EQ(symlink("nowhere", (mail / "6.msg").c_str()), 0);
    std::string log = capture_log([&] { EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, "/h/A.tic", true), 0); });
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"  Sending NODEDIFF.A12 to 1:250/16 "});
    EXPECT_EQ(list_dir(mail.path),
              (std::vector<std::string>{"3.msg", "4.msg", "5.msg", "6.msg", "7.msg", "8.msg"}));
    EXPECT_EQ(read_file(mail / "4.msg"), "theirs");
    // The length is given so that the closing zero is compared too: 15 characters and the zero.
    EXPECT_EQ(read_file(mail / "7.msg").substr(MSG_OFF_SUBJECT, 16), std::string("/q/NODEDIFF.A12\0", 16));
    EXPECT_EQ(read_file(mail / "8.msg").substr(MSG_OFF_SUBJECT, 9), std::string("/h/A.tic\0", 9));
    EXPECT_EQ(numbering.next_msg_number, 9);
    EXPECT_EQ(find_next_msg_number(numbering), 9);

    // the last number taken meanwhile: none is left, nothing is written
    temp_dir full;
    cfg.mail_dir = full.path;
    write_file(full / "32766.msg", "");
    // This gives 32767, the last number there is. Once that name is taken there is nothing to move
    // on to, and the attach must fail without touching the file.
    numbering.next_msg_number = find_next_msg_number(numbering);
    write_file(full / "32767.msg", "theirs");
    log = capture_log([&] { EXPECT_EQ(attach_by_netmail(numbering, ctl, list, 0, "/h/A.tic", false), 1); });
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"! No netmail message number left in " + full.path,
                                                        "! NODEDIFF.A12 not sent to 1:250/16"}));
    EXPECT_EQ(read_file(full / "32767.msg"), "theirs");
    EXPECT_EQ(find_next_msg_number(numbering), 0);
}

namespace {
int mail_listings = 0;
// Counts openings of MAIL itself and hands each call on to the real function. The path is compared
// as text with cfg.mail_dir, so the count follows whichever MAIL is set at the time.
DIR* counting_opendir(const char* path) {
    if (cfg.mail_dir == path) ++mail_listings;
    return real_os.opendir(path);
}
// The number a listing of MAIL gives now.
int16_t listed_next(const std::string& dir) {
    // Takes the leading number of any name, with no look at the extension or the range, so it
    // suits a directory that holds numbered messages and little else. An empty one gives 1.
    int highest = 0;
    for (const auto& name : list_dir(dir)) highest = std::max(highest, std::atoi(name.c_str()));
    return static_cast<int16_t>(highest + 1);
}
}  // namespace

// MAIL is listed once in a run; the numbers given afterwards are the ones a
// listing before every attach would give.
TEST_F(Netmail, MailIsListedOnceARun) {
    ctl.file_dir = "/q/";
    node_list list{node(1, 250, 16), node(2, 280, 1)};
    // The numbers 3, 6 and so on up to 120, so the first one given is 121.
    for (int i = 1; i <= 40; ++i) write_file(mail / (std::to_string(i * 3) + ".MSG"), "");
    mail_listings = 0;
    os.opendir = counting_opendir;
    capture_log([&] {
        for (int file = 0; file < 6; ++file) {
            numbering.next_msg_number = find_next_msg_number(numbering);
            EXPECT_EQ(numbering.next_msg_number, listed_next(mail.path)) << file;
            // Takes the number just handed out, 127 in this round, so the attach must step over it
            // and the numbering must still agree with a listing in the next round.
            if (file == 2) write_file(mail / (std::to_string(numbering.next_msg_number) + ".msg"), "theirs");
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ(attach_by_netmail(numbering, ctl, list, i, "/h/A.tic", file % 2 == 0), 0);
        }
    });
    // listed_next reads the directory in each round as well; the count of 1 depends on list_dir
    // not being counted by os.opendir.
    EXPECT_EQ(mail_listings, 1);
    EXPECT_EQ(find_next_msg_number(numbering), listed_next(mail.path));
    // The 40 from the start, the foreign one, two messages for each of two nodes in the three even
    // rounds and one each in the three odd ones: 59.
    EXPECT_EQ(list_dir(mail.path).size(), 40u + 1 + 3 * 4 + 3 * 2);

    // another MAIL, or the next run, is listed anew
    temp_dir other;
    cfg.mail_dir = other.path;
    EXPECT_EQ(find_next_msg_number(numbering), 1);
    cfg.mail_dir = mail.path;
    // Set back after the other directory was listed, so the 2 at the end stands for the return to
    // the first MAIL and for the new run.
    mail_listings = 0;
    EXPECT_EQ(find_next_msg_number(numbering), listed_next(mail.path));
    reset_globals();
    // The numbering belongs to the fixture, so reset_globals does not reach it. Without a new one,
    // the old listing would still hold and 30000.msg would go unseen.
    numbering = mail_numbering{};
    cfg.mail_dir = mail.path;
    write_file(mail / "30000.msg", "");
    EXPECT_EQ(find_next_msg_number(numbering), 30001);
    EXPECT_EQ(mail_listings, 2);
}

// Any stored message (a FileFix reply) is created the same way: exclusively,
// past the numbers taken meanwhile, whole or not at all.
TEST_F(Netmail, AStoredMessageIsWrittenWholeOrNotAtAll) {
    msg_header h;
    set_msg_names(h, "FileFix", "Sysop B");
    set_msg_subject(h, "FileFix reply");
    set_msg_date(h, now());
    h.attr = MSG_PRIVATE | MSG_LOCAL | MSG_KILL_SENT;
    EXPECT_EQ(msg_from_name(h), "FileFix");
    EXPECT_EQ(msg_to_name(h), "Sysop B");
    // the same date fields as an attach of the same moment
    EXPECT_EQ(std::string(h.date.data(), 20), std::string("05 Mar 24 01:07:09\0\xff", 20));
    // DOS form: years since 1980, month and day in one word, and in the other hour, minute and
    // seconds halved, so 9 becomes 4. These are the 0x5865 and 0x08E4 of the attach messages
    // above.
    EXPECT_EQ(h.written_date, ((2024 - 1980) << 9) | (3 << 5) | 5);
    EXPECT_EQ(h.written_time, (1 << 11) | (7 << 5) | 4);

    write_file(mail / "3.msg", "theirs");
    // Passed in as the first number to try and left at the one after the number used: 3 is taken,
    // the message becomes 4.msg, and 5 remains.
    int16_t number = 3;
    std::string path;
    ASSERT_EQ(write_stored_msg(numbering, h, "line one\rline two\r", number, path), 0);
    EXPECT_EQ(path, mail / "4.msg");
    EXPECT_EQ(number, 5);
    auto bytes = serialize_msg_header(h);
    // The text goes in as given, its bare carriage returns kept, with one zero byte after it.
    EXPECT_EQ(read_file(path), std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) +
                                   "line one\rline two\r" + std::string(1, '\0'));
    EXPECT_EQ(read_file(mail / "3.msg"), "theirs");
    EXPECT_EQ(find_next_msg_number(numbering), 5);

    // a full disk: nothing is left behind
    std::string log;
    {
        // The write fails on 5.msg itself, not on a temporary name as with an attach, so the part
        // already made has to be removed. The result is 1 here, not ATTACH_NO_ROOM.
        fault_injector fi({{op::write, ENOSPC, "5.msg"}});
        log = capture_log([&] { EXPECT_EQ(write_stored_msg(numbering, h, "text", number, path), 1); });
    }
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Can't write " + (mail / "5.msg")});
    EXPECT_FALSE(exists(mail / "5.msg"));
    // a name that cannot be made
    {
        // The failed write used up 5, so this call goes for 6.msg. A refusal to open is not the
        // same as a taken number: the call gives up and does not go on to 7.
        fault_injector fi({{op::open, EACCES, "6.msg"}});
        log = capture_log([&] { EXPECT_EQ(write_stored_msg(numbering, h, "text", number, path), 1); });
    }
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Can't open " + (mail / "6.msg")});
    EXPECT_EQ(list_dir(mail.path), (std::vector<std::string>{"3.msg", "4.msg"}));
}
