// FileFix end to end: requests of links in MAIL, answered by the robot,
// TIC.CFG rewritten, the rest of the run on the new links.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "cfg_rewrite.h"
#include "moxtp.h"
#include "netmail.h"
#include "node_tree.h"

namespace {

// Runs the whole program in-process on a small node tree and compares what it leaves behind byte
// for byte. A test puts stored messages into the mail directory, may add a TIC file, calls run(),
// then checks TIC.CFG, its backup, the reply message, the log and the outbound list. The fixture's
// `original` is the baseline for comparing TIC.CFG, so a test that changes the configuration
// pieces writes them out again before it runs. The clock is fixed, which makes dates and MSGID
// serials exact. The last test forks children that kill themselves at successive file-layer calls
// and lets a normal run in the parent finish the work.
constexpr const char* MSGID_NOW = "65e6b68d";   // the clock of every run, 1709618829

// The defaults make a request that is accepted: from the link 1:234/20 to our 1:234/5 with the
// right password. A test names just the fields it changes, and designated initializers must follow
// the declaration order. No field holds a zone or point; those come from INTL, FMPT and TOPT lines
// in the text.
struct request_msg {
    std::string subject = "fixpw";
    std::string text;
    std::string from_name = "Sysop B";
    std::string to_name = "FileFix";
    uint16_t orig_net = 234, orig_node = 20, dest_net = 234, dest_node = 5;
    uint16_t attr = MSG_PRIVATE | MSG_SENT;   // as crashmail tosses it
};

struct FileFix : ::testing::Test {
    node_tree t;
    std::string original;   // TIC.CFG as the test wrote it

    void SetUp() override {
        fixed_time = 1709618829;
        make_dir(t.p("mail"));
        // A FILEFIX statement holds the address, the request password, the password written into
        // new link lines, the flags and the area patterns. 1:234/20 is thus added as "1:234/20
        // secret3 PF" and may join NODE* and NET* areas. With "-" and no patterns, 2:280/1 is
        // added without flags and may join FILES too.
        t.extra = "; FileFix links\n"
                  "MAIL " + t.p("mail") + "\n"
                  "AKA 2:280/50\n"
                  "FILEFIX 1:234/20 fixpw secret3 PF NODE* NET*\n"
                  "FILEFIX 2:280/1 fix2 pw5 -\n";
        // At the start 1:234/20 is linked to NETDIFF but not to NODEDIFF, so one request can test
        // both joining and leaving. FILES comes last in the file, so a link added to it is
        // appended at the very end of TIC.CFG.
        t.areas = "AREA " + t.p("a1") + " NODEDIFF\n"
                  "1:234/1 pw1 *\n"
                  "\n"
                  "AREA " + t.p("a2") + " NETDIFF\n"
                  "1:234/1 pw1 *\n"
                  "1:234/20 secret3\n"
                  "AREA " + t.p("a3") + " FILES\n"
                  "1:234/1 pw1 *\n";
        write_cfg();
    }
    void TearDown() override { os = real_os; }

    // Must be called again after a change to t.extra or t.areas: it puts them on disk and takes
    // the new baseline in the same step.
    void write_cfg() {
        t.write_cfg();
        original = read_file(t.cfg_path());
    }
    std::string cfg_text() const { return read_file(t.cfg_path()); }
    // TIC.CFG as the test wrote it with one piece of text replaced.
    std::string original_with(const std::string& from, const std::string& to) const {
        std::string s = original;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // Text that is not found fails the test through the check above but leaves the string as
        // it is; replace() at npos would throw.
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    }
    // A run on TIC.CFG as it lies (not written again).
    run_result run() {
        os.time = fixed_clock;
        return run_moxtp_inproc({"/C" + t.cfg_path()}, t.d.path);
    }
    void put(const std::string& name, const request_msg& m) const {
        msg_header h;
        set_msg_names(h, m.from_name, m.to_name);
        set_msg_subject(h, m.subject);
        // Earlier than the clock of the run, so a reply that took over the request's date would be
        // noticed.
        set_msg_date(h, 1709600000);
        h.orig_net = m.orig_net;
        h.orig_node = m.orig_node;
        h.dest_net = m.dest_net;
        h.dest_node = m.dest_node;
        h.attr = m.attr;
        auto b = serialize_msg_header(h);
        // The header is written with its explicit length because it may hold zero bytes; a single
        // NUL ends the text.
        write_file(t.p("mail/" + name),
                   std::string(reinterpret_cast<const char*>(b.data()), b.size()) + m.text + std::string(1, '\0'));
    }
    msg_header header(const std::string& name) const {
        std::string bytes = read_file(t.p("mail/" + name));
        return parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    std::string text(const std::string& name) const { return read_file(t.p("mail/" + name)).substr(MSG_HEADER_LEN); }
    // The exact bytes after the header of a reply: MSGID line, body, empty line, tear line,
    // closing NUL. The body has to bring its own final \r. An INTL line, where one is expected,
    // goes in front of this.
    static std::string reply_text(const std::string& body, const std::string& from = "1:234/5",
                                  const std::string& serial = MSGID_NOW) {
        return "\x01MSGID: " + from + " " + serial + "\r" + body + "\r--- MOXT v2.10\r" + std::string(1, '\0');
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST_F(FileFix, ALinkJoinsAndLeavesAndTheRunSendsToIt) {
    // The password is the subject's first word, in either case. Commands end at the "---" line:
    // +FILES below it is neither carried out nor quoted in the reply.
    put("2.msg", {.subject = "FIXPW the rest is ignored", .text = "+NODEDIFF\r-NETDIFF\r%QUERY\r---\r+FILES\r"});
    t.tic("nd.tic", "NODEDIFF.A12", "difference", {}, "NODEDIFF");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;

    // TIC.CFG: one line more, one line less, every other byte kept
    std::string want = original_with("NODEDIFF\n1:234/1 pw1 *\n", "NODEDIFF\n1:234/1 pw1 *\n1:234/20 secret3 PF\n");
    // Removes "1:234/20 secret3" and its line end, 8 + 1 + 7 + 1 = 17 characters. Searching with
    // "\nAREA" behind it finds the NETDIFF line; without that, the search would stop at the line
    // just added to NODEDIFF, which starts the same way but goes on with " PF".
    want.erase(want.find("1:234/20 secret3\nAREA"), 17);
    EXPECT_EQ(cfg_text(), want);
    EXPECT_EQ(read_file(cfg_backup_path(t.cfg_path())), original);

    // the reply, message 3: from the robot at the address the request went to
    ASSERT_EQ(t.files("mail"), (std::vector<std::string>{"2.msg", "3.msg"}));
    msg_header h = header("3.msg");
    EXPECT_EQ(msg_from_name(h), "FileFix");
    EXPECT_EQ(msg_to_name(h), "Sysop B");
    EXPECT_EQ(msg_subject(h), "FileFix reply");
    EXPECT_EQ(h.attr, MSG_PRIVATE | MSG_LOCAL | MSG_KILL_SENT);
    EXPECT_EQ((std::vector<int>{h.orig_net, h.orig_node, h.dest_net, h.dest_node}),
              (std::vector<int>{234, 5, 234, 20}));
    // The clock 1709618829 is 06:07:09 UTC on 5 March 2024, so the expected text is a local time
    // five hours behind UTC. The date and time take 9 + 1 + 8 = 18 characters.
    EXPECT_EQ(std::string(h.date.data(), 18), "05 Mar 24 01:07:09");
    // Each command is quoted, followed by its outcome. The list asked for by %QUERY comes after
    // all commands and shows the links as they then are: NODEDIFF is in, NETDIFF is out.
    EXPECT_EQ(text("3.msg"), reply_text("> +NODEDIFF\rNODEDIFF linked\r"
                                        "> -NETDIFF\rNETDIFF unlinked\r"
                                        "> %QUERY\r"
                                        "\rAreas you are linked to:\rNODEDIFF\r"));
    // the request is marked received, nothing else of it changes
    EXPECT_EQ(header("2.msg").attr, MSG_PRIVATE | MSG_SENT | MSG_RECEIVED);

    // the file tossed after it went to the link that just joined
    auto log = texts(r);
    auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    EXPECT_TRUE(contains(log, "# FileFix: 1:234/20 linked to NODEDIFF")) << r.out;
    EXPECT_TRUE(contains(log, "# FileFix: 1:234/20 unlinked from NETDIFF")) << r.out;
    EXPECT_TRUE(contains(log, "  FileFix: request " + t.p("mail/2.msg") + " from 1:234/20 answered")) << r.out;
    // The order matters: the run has to go on with the rewritten links, or the file tossed in this
    // same run would not reach the new link.
    EXPECT_LT(at("# FileFix: 1:234/20 linked to NODEDIFF"), at("  Sending NODEDIFF.A12 to 1:234/20 Flea "));
    // The name is net and node in four hex digits each: 234 is 00EA and 20 is 0014.
    EXPECT_EQ(read_file(t.p("out/00EA0014.FLO")).substr(0, t.p("a1/NODEDIFF.A12").size()), t.p("a1/NODEDIFF.A12"));
    for (const char* pw : {"fixpw", "FIXPW", "secret3"}) EXPECT_EQ(r.out.find(pw), std::string::npos) << pw;

    // a second run handles nothing again
    std::string cfg_after = cfg_text();
    // The received mark keeps 2.msg from being handled again, and 3.msg is addressed to the sysop,
    // not to the robot. With no change to TIC.CFG the backup is not renewed either, so it still
    // holds the text from before the first run.
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(cfg_text(), cfg_after);
    EXPECT_EQ(read_file(cfg_backup_path(t.cfg_path())), original);
    EXPECT_EQ(t.files("mail"), (std::vector<std::string>{"2.msg", "3.msg"}));
    EXPECT_EQ(r.out.find("FileFix"), std::string::npos) << r.out;
}

TEST_F(FileFix, AWrongPasswordIsRefusedWithoutSayingWhy) {
    // This is the link's file password, not its FileFix password, so it must not open the robot.
    // The log gives the reason for the refusal; the reply does not.
    put("2.msg", {.subject = "secret3", .text = "+NODEDIFF\r%LIST\r"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(cfg_text(), original);
    EXPECT_FALSE(exists(cfg_backup_path(t.cfg_path())));
    EXPECT_TRUE(has_line(r.out, "! FileFix: request " + t.p("mail/2.msg") + " from 1:234/20 refused: wrong password"));
    EXPECT_EQ(text("3.msg"), reply_text("Your FileFix request was refused.\r"));
    EXPECT_EQ(header("3.msg").dest_node, 20);
    EXPECT_TRUE(header("2.msg").attr & MSG_RECEIVED);
    EXPECT_EQ(r.out.find("secret3"), std::string::npos);
}

TEST_F(FileFix, NoReplyToASystemWithoutFileFixStatement) {
    // The log text has MSG where the path of the message goes, since the name is given out in the
    // loop. In the FMPT case the literal is split after \x01 because F is a hex digit and would
    // otherwise become part of the escape.
    struct {
        const char* name;
        request_msg m;
        bool marked;   // handled (and refused) or left alone
        std::string log;
    } cases[] = {
        {"an unknown node", {.text = "+NODEDIFF\r", .orig_node = 99}, true,
         "! FileFix: request MSG from 1:234/99 refused: no FILEFIX statement for it"},
        {"a point of a link", {.text = "\x01" "FMPT 1\r+NODEDIFF\r"}, true,
         "! FileFix: request MSG from 1:234/20.1 refused: no FILEFIX statement for it"},
        {"a link in another zone, without INTL", {.subject = "fix2", .text = "+NODEDIFF\r", .orig_net = 280, .orig_node = 1},
         true, "! FileFix: request MSG from 1:280/1 refused: no FILEFIX statement for it"},
        {"a robot", {.text = "+NODEDIFF\r", .from_name = "AreaFix"}, true,
         "! FileFix: request MSG from 1:234/20 not answered: \"AreaFix\" is a robot"},
        {"ourselves", {.text = "+NODEDIFF\r", .orig_node = 5}, false, ""},
        {"another system's robot", {.text = "+NODEDIFF\r", .dest_node = 6}, false, ""},
        {"a point of ours", {.text = "\x01TOPT 2\r+NODEDIFF\r"}, false, ""},
        {"someone else", {.text = "+NODEDIFF\r", .to_name = "Sysop"}, false, ""},
        {"handled before", {.text = "+NODEDIFF\r", .attr = MSG_PRIVATE | MSG_RECEIVED}, false, ""},
    };
    // The nine cases become 10.msg to 18.msg, all of one width, so name order is number order. A
    // reply would get the next higher number and come last in the listing, which is how the loop
    // sees that there is none.
    int n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = std::to_string(n++) + ".msg";
        std::string before;
        put(name, c.m);
        before = read_file(t.p("mail/" + name));
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(cfg_text(), original);
        EXPECT_EQ(t.files("mail").back(), name);   // no reply
        // A message that already bore the mark keeps it, though this run did not handle it.
        EXPECT_EQ((header(name).attr & MSG_RECEIVED) != 0, c.marked || (c.m.attr & MSG_RECEIVED));
        if (!c.marked) {
            EXPECT_EQ(read_file(t.p("mail/" + name)), before);
        }
        std::string want = c.log;
        if (!want.empty()) want.replace(want.find("MSG"), 3, t.p("mail/" + name));
        auto log = texts(r);
        // Messages of earlier cases are still in the directory. Those refused are marked and those
        // ignored are passed over silently, so the single line found belongs to the present case.
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("FileFix") != std::string::npos; }),
                  want.empty() ? 0 : 1) << r.out;
        if (!want.empty()) {
            EXPECT_TRUE(contains(log, want)) << r.out;
        }
    }
}

TEST_F(FileFix, EveryCommandIsAnsweredForEveryAreaItNames) {
    write_file(t.p("mail/1.msg"), std::string(191, '\0'));   // crashmail's placeholder
    put("2.msg", {.text = "+FILES\r"                  // outside the patterns
                          "+NODE* 1:234/30\r"         // no address of another system
                          "NETDIFF\r"                 // linked already
                          "+XYZ*\r"
                          "+NODEDIFFERENCE\r"         // longer than a tag
                          "-FILES\r"
                          "-NET*\r"
                          "%UNLINKED\r%LINKED\r%LIST\r%HELP\r%QUERY\r"
                          "%FROB\r"
                          "+\x07\x08NODE\r"
                          "+\r"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // The lists come once each, after all commands, however often they were asked for: %LINKED and
    // %QUERY share one. They show the final state, so NETDIFF, dropped by -NET*, is open to join
    // again. Control characters in a tag come back as "?".
    EXPECT_EQ(text("3.msg"),
              reply_text("> +FILES\rFILES not allowed\r"
                         "> +NODE* 1:234/30\rNODEDIFF linked\r"
                         "> NETDIFF\rNETDIFF already linked\r"
                         "> +XYZ*\rXYZ* no such area\r"
                         "> +NODEDIFFERENCE\rNODEDIFFERENCE no such area\r"
                         "> -FILES\rFILES not linked\r"
                         "> -NET*\rNETDIFF unlinked\r"
                         "> %UNLINKED\r> %LINKED\r> %LIST\r> %HELP\r> %QUERY\r"
                         "> %FROB\runknown command\r"
                         "> +??NODE\r??NODE no such area\r"
                         "> +\rno such area\r"
                         "\rAreas you may join:\rNETDIFF\r"
                         "\rAreas you are linked to:\rNODEDIFF\r"
                         "\rAreas you may join or are linked to:\rNETDIFF not linked\rNODEDIFF linked\r"
                         "\rWrite to FileFix (or FileMgr, AllFix) with your FileFix password\r"
                         "as the subject's first word and one command a line:\r"
                         "+TAG or TAG  link the area (* and ? take any characters: +NODE*)\r"
                         "-TAG         unlink the area\r"
                         "%LIST        the areas you may join and those you are linked to\r"
                         "%QUERY       the areas you are linked to (also %LINKED)\r"
                         "%UNLINKED    the areas you may join and are not linked to\r"
                         "%PAUSE       no files until %RESUME; your links stay\r"
                         "%RESUME      files again\r"
                         "%HELP        this text\r"));
    std::string want = original_with("NODEDIFF\n1:234/1 pw1 *\n", "NODEDIFF\n1:234/1 pw1 *\n1:234/20 secret3 PF\n");
    want.erase(want.find("1:234/20 secret3\nAREA"), 17);
    EXPECT_EQ(cfg_text(), want);
}

TEST_F(FileFix, APauseStopsTheFilesAndAResumeStartsThem) {
    t.areas = "AREA " + t.p("a1") + " NODEDIFF\n1:234/1 pw1 *\n1:234/20 secret3 PF\n";
    write_cfg();
    put("2.msg", {.text = "%PAUSE\r%PAUSE\r"});
    t.tic("a.tic", "NODEDIFF.A12", "one", {}, "NODEDIFF");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // The pause is a line of its own right after the link's FILEFIX statement, and the link lines
    // stay untouched. Removing that line on %RESUME therefore gives back the original file byte
    // for byte.
    std::string paused = original_with("fixpw secret3 PF NODE* NET*\n", "fixpw secret3 PF NODE* NET*\nFILEFIXPAUSE 1:234/20\n");
    EXPECT_EQ(cfg_text(), paused);
    EXPECT_EQ(text("3.msg"), reply_text("> %PAUSE\rpaused\r> %PAUSE\ralready paused\r"));
    EXPECT_TRUE(has_line(r.out, "# FileFix: 1:234/20 paused"));
    EXPECT_TRUE(has_line(r.out, "# 1:234/20 is paused - Bypassed"));
    EXPECT_FALSE(exists(t.p("out/00EA0014.FLO")));
    EXPECT_TRUE(exists(t.p("a1/NODEDIFF.A12")));

    // files tossed meanwhile are not sent later; the next ones are
    put("4.msg", {.text = "%RESUME\r%RESUME\r"});
    t.tic("b.tic", "NODEDIFF.A13", "two", {}, "NODEDIFF");
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(cfg_text(), original);
    EXPECT_EQ(read_file(cfg_backup_path(t.cfg_path())), paused);   // as before this run's first change
    // The clock has not moved since the first reply, whose serial was 65e6b68d, so this one takes
    // the next number.
    EXPECT_EQ(text("5.msg"), reply_text("> %RESUME\rresumed\r> %RESUME\rnot paused\r", "1:234/5", "65e6b68e"));
    EXPECT_TRUE(has_line(r.out, "# FileFix: 1:234/20 resumed"));
    std::string flo = read_file(t.p("out/00EA0014.FLO"));
    EXPECT_NE(flo.find("NODEDIFF.A13"), std::string::npos);
    EXPECT_EQ(flo.find("NODEDIFF.A12"), std::string::npos);
}

TEST_F(FileFix, ALinkInAnotherZoneGetsItsReplyWithIntl) {
    // INTL names the destination first and the origin second; the reply turns them round. Its zone
    // makes the sender 2:280/1, which has a FILEFIX statement, where 1:280/1 would have none.
    // Blanks around the robot's name do not matter, and the tab in the sender's name becomes "?".
    put("request.msg", {.subject = "FIX2", .text = "\x01INTL 2:280/50 2:280/1\r%LINKED\r+FILES\r",
                        .from_name = "Sysop\tC", .to_name = " FileFix ", .orig_net = 280, .orig_node = 1, .dest_net = 280, .dest_node = 50});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // the only message bears no number: the reply is never message 1
    ASSERT_EQ(t.files("mail"), (std::vector<std::string>{"2.msg", "request.msg"}));
    msg_header h = header("2.msg");
    EXPECT_EQ((std::vector<int>{h.orig_net, h.orig_node, h.dest_net, h.dest_node}),
              (std::vector<int>{280, 50, 280, 1}));
    EXPECT_EQ(msg_to_name(h), "Sysop?C");
    EXPECT_EQ(text("2.msg"), "\x01INTL 2:280/1 2:280/50\r" +
                                 reply_text("> %LINKED\r> +FILES\rFILES linked\r\rAreas you are linked to:\rFILES\r",
                                            "2:280/50"));
    EXPECT_EQ(cfg_text(), original + "2:280/1 pw5\n");
}

TEST_F(FileFix, ALongRequestIsAnsweredTooLongOnce) {
    std::string many;
    for (int i = 0; i < 1001; ++i) many += "%QUERY\r";
    put("2.msg", {.text = many});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    std::string reply = text("3.msg");
    // The \r count adds up as the MSGID line, 1000 quoted commands, the two lines "> ..." and "too
    // long", three for the list with its empty line, and two for the empty line and tear line:
    // 1008. The 1001st command is the one cut off.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\r'), 1 + 1000 + 2 + 3 + 2);
    std::string tail = "> %QUERY\r> ...\rtoo long\r\rAreas you are linked to:\rNETDIFF\r\r--- MOXT v2.10\r";
    EXPECT_EQ(reply.substr(reply.size() - tail.size() - 1), tail + std::string(1, '\0'));
}

TEST_F(FileFix, FileFixKillDeletesTheHandledRequests) {
    t.extra += "FILEFIXKILL\nFILEFIXNAMES TicBot\n";
    write_cfg();
    put("2.msg", {.text = "-NETDIFF\r", .to_name = "ticbot"});
    put("3.msg", {.text = "-NETDIFF\r", .to_name = "TICBOT", .orig_node = 99});
    // It stays, and its number counts: the reply becomes 5.msg. The refused 3.msg is deleted like
    // the answered 2.msg, but gets no reply.
    put("4.msg", {.text = "-NETDIFF\r"});   // FileFix is not one of its names now
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(t.files("mail"), (std::vector<std::string>{"4.msg", "5.msg"}));
    EXPECT_EQ(msg_from_name(header("5.msg")), "TicBot");
    EXPECT_EQ(text("5.msg"), reply_text("> -NETDIFF\rNETDIFF unlinked\r"));
}

TEST_F(FileFix, WhatCannotBeDoneNowIsLeftForTheNextRun) {
    put("2.msg", {.text = "+NODEDIFF\r"});
    // Too short to hold a header, so it is reported and skipped. Its number is still taken, which
    // is why the later reply is 8.msg.
    write_file(t.p("mail/7.msg"), "short");
    run_result r;
    {
        // The failing step is the one that would put the new file in the place of TIC.CFG. The
        // request must then be neither marked nor answered, or the link would be told of a change
        // that was not made. The block ends the injection before the second run.
        fault_injector inject({{op::rename, EIO, "TIC.CFG.$$$"}});
        r = run();
        EXPECT_EQ(inject.hits(), 1);
    }
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(cfg_text(), original);
    EXPECT_EQ(t.files("mail"), (std::vector<std::string>{"2.msg", "7.msg"}));
    EXPECT_FALSE(header("2.msg").attr & MSG_RECEIVED);
    EXPECT_TRUE(has_line(r.out, "! FileFix: request " + t.p("mail/2.msg") + " from 1:234/20 left for the next run"));
    EXPECT_TRUE(has_line(r.out, "! FileFix: " + t.p("mail/7.msg") + " is no stored message, skipped"));
    EXPECT_FALSE(exists(t.cfg_path() + ".$$$"));

    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(cfg_text(), original);
    EXPECT_TRUE(header("2.msg").attr & MSG_RECEIVED);
    EXPECT_EQ(text("8.msg"), reply_text("> +NODEDIFF\rNODEDIFF linked\r"));
}

// A run killed at any file-layer call leaves TIC.CFG old or new, whole; the
// next run finishes the request.
namespace {
long kill_at = 0, calls = 0;
bool counting = false;
// Raised before the real call is made, so the call numbered kill_at never happens. SIGKILL cannot
// be caught, so no destructor or cleanup gets to run.
void count_call() {
    if (counting && ++calls == kill_at) ::raise(SIGKILL);
}
int k_open(const char* p, int f, mode_t m) {
    // The dot after TIC.CFG matters: merely reading the configuration does not start the count.
    // The open that starts it is itself call 1, and from there on the calls for the reply and the
    // mark count as well.
    if (std::string(p).find("TIC.CFG.") != std::string::npos) counting = true;   // the rewrite begins
    return count_call(), real_os.open(p, f, m);
}
ssize_t k_write(int fd, const void* b, size_t n) { return count_call(), real_os.write(fd, b, n); }
int k_close(int fd) { return count_call(), real_os.close(fd); }
int k_fsync(int fd) { return count_call(), real_os.fsync(fd); }
int k_rename(int a, const char* x, int b, const char* y, unsigned f) {
    return count_call(), real_os.renameat2(a, x, b, y, f);
}
int k_unlink(const char* p) { return count_call(), real_os.unlink(p); }
}  // namespace

TEST_F(FileFix, AKilledRunLeavesTheOldOrTheNewConfiguration) {
    const request_msg request{.text = "+NODEDIFF\r-NETDIFF\r"};
    put("2.msg", request);
    ASSERT_EQ(run().code, 0);
    // An undisturbed run supplies the new configuration that later rounds compare with.
    const std::string want = cfg_text();
    bool finished = false;
    int killed = 0;
    // Round n kills at the nth call. The first child that exits by itself had fewer than n calls
    // to make, so every point has been tried; the bound of 300 keeps the loop from running on
    // without end.
    for (long n = 1; n < 300 && !finished; ++n) {
        SCOPED_TRACE(n);
        write_file(t.cfg_path(), original);
        for (const auto& f : t.files("mail")) ::unlink(t.p("mail/" + f).c_str());
        ::unlink(cfg_backup_path(t.cfg_path()).c_str());
        put("2.msg", request);
        // Buffered output would be copied into the child by fork() and could appear twice.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            kill_at = n;
            calls = 0;
            counting = false;
            os = real_os;
            os.time = fixed_clock;
            os.open = k_open;
            os.write = k_write;
            os.close = k_close;
            os.fsync = k_fsync;
            os.renameat2 = k_rename;
            os.unlink = k_unlink;
            auto r = run_moxtp_inproc({"/C" + t.cfg_path()}, t.d.path);
            // Leaves without returning into the test framework, whose copy in the child would
            // otherwise carry on with the tests and clean up the directory the parent still uses.
            _exit(r.code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        finished = WIFEXITED(status);
        if (finished) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ++killed;
        }
        std::string now = cfg_text();
        ASSERT_TRUE(now == original || now == want) << now;
        // the next run finishes the work
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(cfg_text(), want) << r.out;
        EXPECT_TRUE(header("2.msg").attr & MSG_RECEIVED);
        EXPECT_FALSE(exists(t.cfg_path() + ".$$$"));
        auto mail = t.files("mail");
        // A run killed after writing its reply but before marking the request leaves it to be
        // answered once more, so there can be two replies.
        EXPECT_GE(mail.size(), 2u);   // a reply at least
        // Holds even where the killed run had already put the new file in place: the repeated
        // request then finds nothing to change, and the backup is not overwritten with the new
        // text.
        EXPECT_EQ(read_file(cfg_backup_path(t.cfg_path())), original);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(killed, 20);   // the rewrite, the reply and the mark, call by call
}
