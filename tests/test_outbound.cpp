// Outbound control files per system, FLO attaches, TOK and PT records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "ctlfile.h"
#include "dates.h"
#include "forward_record.h"
#include "helpers.h"
#include "log.h"
#include "outbound.h"
#include "records.h"
#include "busy_flag.h"
#include "run_state.h"

namespace {

// Builds one entry of a node_list. The defaults, marks 0 and fle 0, describe a system with no
// flavour that takes a .tic control file; a nonzero fle asks for an .FLE instead. The numbers are
// int16_t, so net 65535 has to be passed as -1.
node_rec system(int16_t zone, int16_t net, int16_t node, const char* pw, uint16_t marks = 0, int16_t fle = 0) {
    node_rec n;
    n.zone = zone;
    n.net = net;
    n.node = node;
    n.pw = pw;
    n.marks = marks;
    n.fle = fle;
    return n;
}

// The fixture writes this text to TIC.$$$, and the tests splice it unchanged into the control
// files they expect. The Path line has to stay last, because AnnouncerTokRecord leaves out the
// final line and cuts its expected text at "Path ". Each line needs its CRLF, since held_intent
// splits on it.
const std::string BODY =
    "File README.TXT\r\n"
    "Desc Fresh news\r\n"
    "CRC ABCD\r\n"
    "Created by MOXT v2.10 File Echo Processor\r\n"
    "Path 1:100/1 1709618829 Tue Mar 05 06:07:09 2024 GMT\r\n";
// Two lines, so that ProcessorTokRecord can set tok_seen to 1 and see the second one left out. In
// an .FLE file the same addresses are expected without their zone, as 300/7 and 100/1.
const std::string SEEN = "Seenby 1:300/7\r\nSeenby 1:100/1\r\n";

// Each test gets its own temporary tree with a hold directory for control files, one outbound
// directory for each of two zones and an area directory with the file's path. The two work files
// in run.tmp are filled in advance, so a test can call make_outbound or attach_by_flo straight
// away. Our own address is 1:100/1.
struct Outbound : ::testing::Test {
    temp_dir root;
    run_state run;
    ctl_state ctl;   // the file being sent: README.TXT of NEWS
    std::string hold, out1, out2, area;
    void SetUp() override {
        reset_globals();
        // The zone has to be set before init_tz runs. The expected names rest on the local time
        // 01:07:09, while the same second is 06:07:09 in GMT.
        setenv("TZ", "EST5EDT", 1);
        init_tz();
        fixed_time = 1709618829;   // 01:07:09 EST: names MXd10709
        os.time = fixed_clock;
        // The trailing slashes matter: paths are made by plain concatenation, as in hold +
        // "MX110709.tic".
        hold = root / "hold/";
        out1 = root / "out1/";
        out2 = root / "out2/";
        area = root / "area/";
        for (const auto& d : {hold, out1, out2, area}) make_dir(d);
        cfg.our_zone = 1;
        cfg.net = 100;
        cfg.node = 1;
        cfg.net_text = "100";
        cfg.node_text = "1";
        cfg.hold_dir = hold;
        cfg.quiet = true;
        // Zones 1 and 2 have a directory each. Zone 3 is left out on purpose:
        // MiddleSystemInAnUnknownZoneGetsNothing needs a zone that cannot be looked up.
        zone_table = {{1, out1}, {2, out2}};
        ctl.file_dir = area;
        ctl.tic.area = "NEWS";
        ctl.tic.file = "README.TXT";
        ctl.tic.desc = "Fresh news";
        ctl.tic.origin = "1:300/7";
        ctl.tic.from = "1:300/8";
        ASSERT_TRUE(run.tmp.tic.open(root / "TIC.$$$", "w+"));
        ASSERT_TRUE(run.tmp.seen.open(root / "SEEN.$$$", "w+"));
        run.tmp.tic.write(BODY);
        run.tmp.seen.write(SEEN);
        // Flushing here makes a failed write stop the test in its setup, and puts the text into
        // the files before the code under test uses them.
        ASSERT_TRUE(run.tmp.tic.flush() && run.tmp.seen.flush());
    }
    // The table of system calls in os is global to the process, so it is put back after each test;
    // a stub or fixed clock left in it would reach the tests that follow.
    void TearDown() override {
        reset_globals();
        os = real_os;
    }
};

}  // namespace

// ---- FLO attaches -------------------------------------------------------------------------

TEST_F(Outbound, FloLinesForEachFlavour) {
    // One row is one attach into an empty outbound directory, or into one that holds the flow file
    // given in existing. The field flo is the one name that may be there afterwards, and log holds
    // the complete output in order.
    struct flo_case {
        const char* name;
        node_rec n;
        char prefix;
        std::string existing;
        const char* flo;
        bool ctl_line;
        std::vector<std::string> log;
    };
    // The flow file's name is the net and node as four hex digits each: net 250 is 00FA and node
    // 16 is 0010, giving 00FA0010. Net -1 comes out as FFFF, so the number is taken as unsigned
    // there, although the log shows it signed. The extension follows the flavour: CLO for crash,
    // HLO for hold, FLO for none. Crash and hold together log an error, yet the file still goes
    // out by the plain FLO.
    const std::vector<flo_case> cases = {
        {"no flavour", system(1, 250, 16, "P"), '#', "", "00FA0010.FLO", true,
         {"  Sending README.TXT to 1:250/16 "}},
        {"crash", system(1, 250, 16, "P", NODE_CRASH), '#', "", "00FA0010.CLO", true,
         {"  Sending README.TXT to 1:250/16 Crash "}},
        {"hold, FLE control files", system(1, 250, 16, "P", NODE_HOLD, 1), '#', "", "00FA0010.HLO", true,
         {"  Sending README.TXT to 1:250/16 Flea Hold "}},
        {"T: the file alone", system(1, 250, 16, "P", NODE_NOTIC), '#', "", "00FA0010.FLO", false,
         {"  Sending README.TXT to 1:250/16 "}},
        {"MailerKills", system(2, 280, 1, "P"), '^', "", "01180001.FLO", true, {"  Sending README.TXT to 2:280/1 "}},
        {"net 65535, node 0, hold", system(1, -1, 0, "P", NODE_HOLD), '#', "", "FFFF0000.HLO", true,
         {"  Sending README.TXT to 1:-1/0 Hold "}},
        {"crash and hold together", system(1, 250, 16, "P", NODE_CRASH | NODE_HOLD), '#', "", "00FA0010.FLO", true,
         {"! Error in Flavor selection, please report", "  Sending README.TXT to 1:250/16 "}},
        {"existing lines stay", system(1, 250, 16, "P"), '#', "/old/FILE.ZIP\r\n#/old/MX123456.tic\r\n",
         "00FA0010.FLO", true, {"  Sending README.TXT to 1:250/16 "}},
        {"existing file in small letters", system(1, 250, 16, "P"), '#', "/old/FILE.ZIP\r\n", "00fa0010.flo", true,
         {"  Sending README.TXT to 1:250/16 "}},
    };
    const std::string ctl_path = hold + "MX110709.tic";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir outbound;
        cfg.kill_prefix = c.prefix;
        // In the small-letters row the existing 00fa0010.flo must be found and extended. A second
        // file 00FA0010.FLO beside it would make the directory check below fail.
        if (!c.existing.empty()) write_file(outbound / c.flo, c.existing);
        node_list list = {c.n};
        int result = -1;
        std::string log = capture_log([&] { result = attach_by_flo(run, ctl, list, 0, outbound.path, ctl_path); });
        EXPECT_EQ(result, 0);
        // the run holds the system's flag on for its next attaches
        std::string flag = busy_flag_path(outbound.path, c.flo);
        EXPECT_EQ(read_file(flag), our_flag_text());
        // The flag file lies in the outbound directory itself, so it has to be released before the
        // listing can show the flow file alone.
        run.release_flags();
        EXPECT_EQ(list_dir(outbound.path), std::vector<std::string>{c.flo});
        // Old lines keep their place, then comes the file's own path, then the control file's path
        // with the kill prefix in front. The file's path has no prefix. A NODE_NOTIC system gets
        // no control line.
        std::string want = c.existing + area + "README.TXT\r\n";
        if (c.ctl_line) want += std::string(1, c.prefix) + ctl_path + "\r\n";
        EXPECT_EQ(read_file(outbound / c.flo), want);
        EXPECT_EQ(log_texts(log), c.log);
    }
}

// Three stages of a full disk on one flow file. The first two must end with the old contents and
// ATTACH_NO_ROOM. The third, a failing close, gives ATTACH_MAY_BE_IN, because by then the new
// lines may be in the file and may name the control file.
TEST_F(Outbound, FloWithoutRoomIsLeftAsItWas) {
    node_list list = {system(1, 250, 16, "P")};
    const std::string flo = out1 + "00FA0010.FLO";
    write_file(flo, "/old/OLD.ZIP\r\n");
    // the lines cannot be written: the flow file is as it was
    {
        fault_injector fi({{op::write, ENOSPC, "00FA0010.FLO"}});
        std::string log;
        log = capture_log([&] { EXPECT_EQ(attach_by_flo(run, ctl, list, 0, out1, hold + "MX110709.tic"), ATTACH_NO_ROOM); });
        EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Can't close " + flo + " ... Disk full?"});
    }
    EXPECT_EQ(read_file(flo), "/old/OLD.ZIP\r\n");
    // a disk that took part of them: the part is cut back off
    {
        fault_injector fi({{op::write, ENOSPC, "00FA0010.FLO", 2}});
        // The copy is taken after the injector is set up, so real_write goes through the injector
        // and the ten-byte limit sits on top of it. The first write puts ten bytes into the file,
        // and the next one meets the full disk.
        os_ops saved = os;
        // It is static because a lambda assigned to a plain function pointer cannot capture a
        // local variable.
        static ssize_t (*real_write)(int, const void*, size_t);
        real_write = saved.write;
        os.write = [](int fd, const void* b, size_t n) -> ssize_t {
            // a write that takes only ten bytes, then a full disk
            return real_write(fd, b, n > 10 ? 10 : n);
        };
        std::string log = capture_log([&] { EXPECT_EQ(attach_by_flo(run, ctl, list, 0, out1, hold + "MX110709.tic"), ATTACH_NO_ROOM); });
        // Undone before the injector goes out of scope, so that the stub is gone by the time the
        // injector ends.
        os = saved;
    }
    EXPECT_EQ(read_file(flo), "/old/OLD.ZIP\r\n");
    // the close fails after the lines went in: they may be there
    fault_injector fi({{op::close, ENOSPC, "00FA0010.FLO"}});
    std::string log = capture_log([&] { EXPECT_EQ(attach_by_flo(run, ctl, list, 0, out1, hold + "MX110709.tic"), ATTACH_MAY_BE_IN); });
    EXPECT_TRUE(has_line(log, "! Can't close " + flo + " ... Disk full?"));
}

// ---- make_outbound ------------------------------------------------------------------------

TEST_F(Outbound, MiddleSystemInAnUnknownZoneGetsNothing) {
    ctl.tic.release = 1709700000;
    node_list list = {system(1, 100, 2, "PW1"), system(3, 300, 3, "PW3"), system(2, 200, 9, "PW2", 0, 1),
                      system(1, 100, 4, "PW4", NODE_NOTIC)};
    std::string log = capture_log([&] { EXPECT_EQ(make_outbound(run, ctl, list, "NEWS"), 0); });
    EXPECT_EQ(run.flags.held_count(), 3u);
    run.release_flags();
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"  Sending README.TXT to 1:100/2 ",
                                                        "! Invalid ZONE 3 in CFG file",
                                                        "  Sending README.TXT to 2:200/9 Flea ",
                                                        "  Sending README.TXT to 1:100/4 "}));
    // The digit after the two letters counts the control files: MX1 for 1:100/2, then FL2 for
    // 2:200/9. The unknown zone leaves no gap, and the NODE_NOTIC system has no control file.
    EXPECT_EQ(list_dir(hold), (std::vector<std::string>{"FL210709.FLE", "MX110709.tic"}));
    // From carries our own address 1:100/1 and not the 1:300/8 the file came from, while Origin is
    // passed on as it was. The Pw line is that of the receiving system, so a control file cannot
    // be shared between systems.
    EXPECT_EQ(read_file(hold + "MX110709.tic"),
              "Release 1709700000\r\nArea NEWS\r\nOrigin 1:300/7\r\nFrom 1:100/1\r\n" + BODY + SEEN + "Pw PW1\r\n");
    // The .FLE form puts the release time on the Area line and the password on the From line, and
    // drops the zone from the addresses. Of the lines in BODY only the Created line is carried
    // over as it stands.
    EXPECT_EQ(read_file(hold + "FL210709.FLE"),
              "Area: NEWS 1709700000\r\nREADME.TXT\r\nFresh news\r\nOrigin: 300/7\r\nFrom: 100/1 PW2\r\n"
              "Created by MOXT v2.10 File Echo Processor\r\nSeenby 300/7\r\nSeenby 100/1\r\n");
    EXPECT_EQ(list_dir(out1), (std::vector<std::string>{"00640002.FLO", "00640004.FLO"}));
    EXPECT_EQ(read_file(out1 + "00640002.FLO"), area + "README.TXT\r\n#" + hold + "MX110709.tic\r\n");
    EXPECT_EQ(read_file(out1 + "00640004.FLO"), area + "README.TXT\r\n");
    EXPECT_EQ(read_file(out2 + "00C80009.FLO"), area + "README.TXT\r\n#" + hold + "FL210709.FLE\r\n");
}

// The control file is written before the attach is tried, so a failed attach leaves one that no
// flow line names, and it has to be deleted. The control files of the systems before and after
// must survive.
TEST_F(Outbound, FailedAttachDeletesOnlyThatSystemsControlFile) {
    node_list list = {system(1, 100, 2, "PW1"), system(1, 100, 3, "PW3"), system(1, 100, 5, "PW5", NODE_NOTIC),
                      system(1, 100, 4, "PW4")};
    std::string log;
    {
        fault_injector fi({{op::open, EACCES, "00640003.FLO"}, {op::open, EACCES, "00640005.FLO"}});
        log = capture_log([&] { make_outbound(run, ctl, list, "NEWS"); });
    }
    run.release_flags();
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{
                                  "  Sending README.TXT to 1:100/2 ", "! Can't open " + out1 + "00640003.FLO",
                                  "! README.TXT not sent to 1:100/3", "! Can't open " + out1 + "00640005.FLO",
                                  "! README.TXT not sent to 1:100/5", "  Sending README.TXT to 1:100/4 "}));
    // the second system's MX210709.tic is gone; the T system had none to lose
    EXPECT_EQ(list_dir(hold), (std::vector<std::string>{"MX110709.tic", "MX310709.tic"}));
    EXPECT_EQ(list_dir(out1), (std::vector<std::string>{"00640002.FLO", "00640004.FLO"}));
    // The third control file is MX3 and not MX2: the digit of the deleted file is not used again.
    EXPECT_EQ(read_file(out1 + "00640004.FLO"), area + "README.TXT\r\n#" + hold + "MX310709.tic\r\n");
    EXPECT_EQ(read_file(hold + "MX310709.tic"),
              "Area NEWS\r\nOrigin 1:300/7\r\nFrom 1:100/1\r\n" + BODY + SEEN + "Pw PW4\r\n");
}

// No room is handled per system: make_outbound returns 1, but goes on with the rest of the list.
// The failing close hits the control file of 1:100/2 only, so 1:100/3 gets MX2 and its attach.
TEST_F(Outbound, ControlFileWithoutRoomGoesAndTheOthersAreServed) {
    node_list list = {system(1, 100, 2, "PW1"), system(1, 100, 3, "PW3")};
    std::string log;
    {
        fault_injector fi({{op::close, ENOSPC, hold}});
        log = capture_log([&] { EXPECT_EQ(make_outbound(run, ctl, list, "NEWS"), 1); });
    }
    run.release_flags();   // as the pass does when it ends
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"! Error in outbound TIC or FLE file ... Out of diskspace?",
                                                        "  Sending README.TXT to 1:100/3 "}));
    // the first system's control file is gone: no half-written one is left,
    // and no attach names it
    EXPECT_EQ(list_dir(hold), std::vector<std::string>{"MX210709.tic"});
    EXPECT_EQ(list_dir(out1), std::vector<std::string>{"00640003.FLO"});
    // The same promise at other points: making the control file, writing it, and opening the flow
    // file. In the last case the control file is already complete and must be removed again.
    // MX210709.tic, left from the first part, has to stay throughout.
    for (auto f : {fault{op::open, ENOSPC, hold}, fault{op::write, EDQUOT, hold}, fault{op::open, EFBIG, "00640002.FLO"}}) {
        fault_injector fi({f});
        node_list one = {list[0]};
        capture_log([&] { EXPECT_EQ(make_outbound(run, ctl, one, "NEWS"), 1); });
        run.release_flags();
        EXPECT_EQ(fi.hits(), 1);
        EXPECT_EQ(list_dir(hold), std::vector<std::string>{"MX210709.tic"});
        EXPECT_EQ(list_dir(out1), std::vector<std::string>{"00640003.FLO"});
    }
}

TEST_F(Outbound, EmptyListDoesNothing) {
    std::string log = capture_log([&] { EXPECT_EQ(make_outbound(run, ctl, {}, "NEWS"), 0); });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(list_dir(hold).empty());
}

// ---- record_tossed_file, PT records ------------------------------------------------------------

TEST_F(Outbound, RecordTossedFileWritesPassthroughRecordOrTakesListFormat) {
    // Area 0 has its own list format, area 1 is passthrough, and area 2 has neither, which leaves
    // the global format in force.
    area_table.resize(3);
    area_table[0].name = "NEWS";
    area_table[0].listfmt = "%1 %3";
    area_table[1].name = "PASS";
    area_table[1].options = AREA_PASSTHRU;
    area_table[2].name = "PLAIN";
    ctl.listfmt = "global";
    const std::string path = area + "README.TXT";
    ctl.file_path = path;
    // The flag dest_secondary decides which index counts: with true it is ctl.secondary, with
    // false ctl.area. In the last two calls the secondary is still the passthrough area, and it
    // must have no effect.
    auto record = [&](bool in_secondary, int a, int secondary) {
        ctl.dest_secondary = in_secondary;
        ctl.area = a;
        ctl.secondary = secondary;
        record_tossed_file(run, ctl);
    };

    record(true, 0, 1);   // the secondary area is a passthrough area
    EXPECT_EQ(list_dir(hold), std::vector<std::string>{"MX110709.PT"});
    EXPECT_EQ(read_file(hold + "MX110709.PT"), path);
    EXPECT_EQ(ctl.listfmt, "global");

    // The order of these two calls matters. Area 2 has to be tried while ctl.listfmt is still
    // "global", because the call for area 0 replaces it and the change stays in ctl.
    record(false, 2, 1);
    EXPECT_EQ(ctl.listfmt, "global");
    record(false, 0, 1);
    EXPECT_EQ(ctl.listfmt, "%1 %3");
    EXPECT_EQ(list_dir(hold).size(), 1u);
}

// The results of make_pt differ by cause: 1 when the record cannot be created, 2 when there is no
// room. With 2 the partial record must be gone as well.
TEST_F(Outbound, PassthroughRecordFailures) {
    const std::string path = area + "REPORT.ZIP";
    {
        fault_injector fi({{op::open, EACCES, ".PT"}});
        std::string log = capture_log([&] { EXPECT_EQ(make_pt(run, path), 1); });
        EXPECT_EQ(log_texts(log),
                  std::vector<std::string>{"! Unable to create " + hold + "MX110709.PT for " + path});
    }
    os.time = fixed_clock;
    {
        // no room: the caller is told, and no part of a record stays
        fault_injector fi({{op::close, ENOSPC, ".PT"}});
        std::string log = capture_log([&] { EXPECT_EQ(make_pt(run, path), 2); });
        EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Can't close " + hold + "MX210709.PT ... Disk full?"});
        EXPECT_TRUE(list_dir(hold).empty());
    }
    // a record named before is written whole over what a killed run left
    write_file(hold + "MX999999.PT", "/area/REP");
    // With a third argument make_pt uses that name and makes up none of its own. The content is
    // the bare path, with no line end after it.
    EXPECT_EQ(make_pt(run, path, hold + "MX999999.PT"), 0);
    EXPECT_EQ(read_file(hold + "MX999999.PT"), path);
}

// ---- TOK records ---------------------------------------------------------------------------------

namespace {

// The intent of a held file as the forwarding record keeps it: the lines
// of TIC.$$$ and SEEN.$$$ of the fixture.
forward_intent held_intent(forward_kind kind) {
    forward_intent in;
    in.kind = kind;
    in.area = "NEWS";
    in.name = "README.TXT";
    in.origin = "1:300/7";
    in.from = "1:300/8";
    in.entry = forward_intent::entry_kind::tok;
    for (const std::string* text : {&BODY, &SEEN}) {
        std::vector<std::string>& lines = text == &BODY ? in.common : in.seen;
        size_t start = 0;
        for (size_t nl; (nl = text->find("\r\n", start)) != std::string::npos; start = nl + 2)
            lines.push_back(text->substr(start, nl - start));
    }
    in.tok_common = in.common.size();
    in.tok_seen = in.seen.size();
    return in;
}

}  // namespace

TEST_F(Outbound, ProcessorTokRecord) {
    forward_intent in = held_intent(forward_kind::received);
    // The largest signed 32-bit number, which must come out unchanged, followed by the mask 3 on
    // the same line.
    in.release = 2147483647;
    in.tok_mask = 3;
    forward_system p;   // the pre-release system that gets the file now
    p.zone = 1;
    p.net = 100;
    p.node = 9;
    // Each system in this list adds a Seenby line after the stored ones, here 1:100/9.
    in.to = {p};
    const std::string path = hold + "MX110709.TOK";
    ASSERT_EQ(write_tok(in, path), 0);
    EXPECT_EQ(read_file(path), "Release 2147483647 3\r\n"
                               "Area NEWS\r\n"
                               "Origin 1:300/7\r\n"
                               "From 1:300/8\r\n" +
                                   BODY + SEEN + "Seenby 1:100/9\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);   // it holds what the control files hold
    // the seen-by lines as they stood before the systems were added
    in.tok_seen = 1;
    in.to.clear();
    ASSERT_EQ(write_tok(in, path), 0);   // written whole over what lies there
    EXPECT_EQ(read_file(path), "Release 2147483647 3\r\nArea NEWS\r\nOrigin 1:300/7\r\nFrom 1:300/8\r\n" + BODY +
                                   "Seenby 1:300/7\r\n");
}

TEST_F(Outbound, AnnouncerTokRecord) {
    forward_intent in = held_intent(forward_kind::announce);
    // 3000000000 minus 4294967296 is -1294967296, the value expected on the Release line.
    in.release = 3000000000u;   // written as the signed 32-bit number it is
    in.origin = "1:100/1";
    // An empty from must still give a From line. The expected 1:100/1 is both the origin in this
    // test and our own address.
    in.from.clear();
    in.tok_mask = 2;
    in.seen.clear();
    in.tok_seen = 0;
    in.tok_common = in.common.size() - 1;   // TIC.$$$ as it stood before its last line
    const std::string path = hold + "MX110709.TOK";
    ASSERT_EQ(write_tok(in, path), 0);
    EXPECT_EQ(read_file(path), "Release -1294967296 2\r\n"
                               "Area NEWS\r\n"
                               "Origin 1:100/1\r\n"
                               "From 1:100/1\r\n" +
                                   BODY.substr(0, BODY.find("Path ")));
}

// As with make_pt, 1 means the record could not be opened and 2 means no room, whether the open,
// the write or the close reports it. The quota error EDQUOT counts as no room too.
TEST_F(Outbound, TokRecordFailures) {
    forward_intent in = held_intent(forward_kind::received);
    in.tok_mask = 1;
    const std::string path = hold + "MX110709.TOK";
    {
        fault_injector fi({{op::open, EACCES, ".TOK"}});
        std::string log = capture_log([&] { EXPECT_EQ(write_tok(in, path), 1); });
        EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Unable to open " + hold +
                                                           "MX110709.TOK for pre-release file README.TXT"});
    }
    for (auto f : {fault{op::open, ENOSPC, ".TOK"}, fault{op::write, ENOSPC, ".TOK"}, fault{op::close, EDQUOT, ".TOK"}}) {
        fault_injector fi({f});
        std::string log = capture_log([&] { EXPECT_EQ(write_tok(in, path), 2); });
        EXPECT_EQ(fi.hits(), 1);
        EXPECT_TRUE(list_dir(hold).empty()) << log;   // nothing half-written stays
    }
}
