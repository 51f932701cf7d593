// TIC and FLE control files: readers, the copy pass, and outbound writers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ctlfile.h"
#include "dates.h"
#include "helpers.h"
#include "log.h"
#include "records.h"

namespace {

// Runs `body` with the log captured; returns the log.
struct CtlFile : ::testing::Test {
    // The fixture builds these members in the order they are declared, and the reference tic binds
    // to the record inside ctl. The tests fill tic and pass ctl, so both names must keep pointing
    // at one record.
    temp_dir dir;
    temporaries tmp;
    ctl_state ctl;          // the control file the writers write out
    tic_rec& tic = ctl.tic;
    // Gives each test the same world: our main address is 1:100/1 and our one AKA is 2:200/5. TZ
    // is set before init_tz so that the zone is in place when it runs. The zone is deliberately
    // not GMT: the fixed time is 01:07:09 in EST5EDT, so a path line made from local time would
    // not match the 06:07:09 GMT that the writer tests expect.
    void SetUp() override {
        reset_globals();
        setenv("TZ", "EST5EDT", 1);
        init_tz();
        fixed_time = 1709618829;   // Tue Mar 05 06:07:09 2024 GMT
        os.time = fixed_clock;
        cfg.our_zone = 1;
        cfg.net = 100;
        // The address is held as numbers and as text; both forms must be set to the same values,
        // or the tests would describe two different systems.
        cfg.node = 1;
        cfg.net_text = "100";
        cfg.node_text = "1";
        aka_table[0] = fido_addr{2, 200, 5};
    }
    // The clock was replaced in SetUp, so the whole os table is put back here, and no later test
    // inherits the fixed time.
    void TearDown() override {
        reset_globals();
        os = real_os;
    }
    // Opens the three temporaries empty, for writing and reading.
    void open_temps() {
        // "w+" truncates, so a test may call this again for its next pass and find nothing of the
        // pass before. A failed ASSERT in here leaves only this helper; the calling test still
        // goes on.
        ASSERT_TRUE(tmp.tic.open(dir / "TIC.$$$", "w+"));
        ASSERT_TRUE(tmp.path.open(dir / "PATH.$$$", "w+"));
        ASSERT_TRUE(tmp.seen.open(dir / "SEEN.$$$", "w+"));
    }
    // Closes f before reading it by its path, so that writes still held in a buffer are counted.
    // Afterwards f is closed: a test that wants to write to it again has to call open_temps first.
    std::string contents(File& f) {
        std::string p = f.path();
        f.close();
        return read_file(p);
    }
};

// Builds a receiving system. aka chooses the address we use towards it: the default -1 is our main
// address, and 0 is the first entry of aka_table. So system(2, 200, 9, "PW2", 0) gets control
// files that say From 2:200/5.
node_rec system(int16_t zone, int16_t net, int16_t node, const char* pw, int16_t aka = -1, int16_t fle = 0) {
    node_rec n;
    n.zone = zone;
    n.net = net;
    n.node = node;
    n.pw = pw;
    n.aka = aka;
    n.fle = fle;
    return n;
}

}  // namespace

// ---- read_tic ----------------------------------------------------------------------------

TEST_F(CtlFile, ReadTicCases) {
    // A case gives only what differs from the defaults: a received TIC, result 0, an empty record,
    // no CRC and an empty log.
    struct tic_case {
        const char* name;
        std::string text;
        tic_mode mode = tic_mode::received;
        int result = 0;
        tic_rec want{};
        // Kept apart from want.crc because the number alone can't tell: "CRC zz" leaves crc at 0
        // and still counts as given.
        bool crc_given = false;
        std::vector<std::string> log{};
    };
    // The arguments follow the field order of tic_rec, since the braces fill it by position. The
    // size and the Ldesc lines are not among them; ReadTicSizeLines and the Ldesc test cover
    // those.
    auto rec = [](std::string area, std::string file, std::string replaces = "", std::string desc = "",
                  std::string origin = "", std::string from = "", uint32_t release = 0, std::string pw = "",
                  uint32_t crc = 0) {
        return tic_rec{area, file, replaces, desc, origin, from, release, pw, crc};
    };
    // A failing line ends the reading: in "Area alone fails" the File line before it is kept, but
    // the Pw line after it is never taken. The limits show in the cut values: 15 characters for
    // Origin and From, 8 for Pw, 255 for Desc. The negative release reads back as -1294967296 +
    // 4294967296 = 3000000000. In the long-line case "X-Note " and 247 letters make 254
    // characters, so a reader taking 254 at a time would meet "Area EVIL" at the start of its next
    // piece.
    const std::vector<tic_case> cases = {
        {"capitals with colon, small letters, LF alone", "AREA: NEWS\nfile: readme.txt\r\n",
         tic_mode::received, 0, rec("NEWS", "readme.txt")},
        {"the first one counts",
         "Area ONE\r\nArea TWO\r\nFile A.ZIP\r\nFile B.ZIP\r\nDesc first\r\nDesc second\r\n"
         "Origin 1:2/3\r\nOrigin 4:5/6\r\nFrom 1:2/4\r\nFrom 1:2/5\r\nRelease 100\r\nRelease 200\r\n"
         "Pw SECRET\r\nPw OTHER\r\nCRC abcd\r\nCRC 1234\r\n",
         tic_mode::received, 0, rec("ONE", "A.ZIP", "", "first", "1:2/3", "1:2/4", 100, "SECRET", 0xABCD), true},
        {"Replaces: the last valid one wins",
         "Replaces OLD1.ZIP\r\nReplaces OLD2.ZIP\r\nReplaces BAD:X\r\n", tic_mode::received, 0,
         rec("", "", "OLD2.ZIP"), false, {"* Ignoreing bad REPLACE file BAD:X"}},
        {"Desc keeps the blank after its one separator", "Desc  two blanks \t\r\n", tic_mode::received, 0,
         rec("", "", "", " two blanks")},
        {"Desc alone is the Desc line", "Desc\r\nDesc late\r\n", tic_mode::received, 0, rec("", "")},
        {"Area alone fails", "File X.ZIP\r\nArea:   \r\nPw P\r\n", tic_mode::received, 1, rec("", "X.ZIP")},
        {"CRC alone fails", "CRC\r\n", tic_mode::received, 1, rec("", ""), true},
        {"Replaces alone is ignored", "Replaces\r\nFile X\r\n", tic_mode::received, 0, rec("", "X")},
        {"bad Replaces values",
         "Replaces A\\B.ZIP\r\nReplaces C:B.ZIP\r\nReplaces D/B.ZIP\r\nReplaces E?B\r\nReplaces F*B\r\n"
         "Replaces G\x01" "B\r\nReplaces H\x7f" "B\r\n",
         tic_mode::received, 0, rec("", ""), false,
         {"* Ignoreing bad REPLACE file A\\B.ZIP", "* Ignoreing bad REPLACE file C:B.ZIP",
          "* Ignoreing bad REPLACE file D/B.ZIP", "* Ignoreing bad REPLACE file E?B",
          "* Ignoreing bad REPLACE file F*B", "* Ignoreing bad REPLACE file G\x01" "B",
          "* Ignoreing bad REPLACE file H\x7f" "B"}},
        {"names and tags kept whole (validation refuses them), a long Replaces ignored, the rest cut",
         "File ABCDEFGHIJKLMNOPQRST\r\nReplaces OK.ZIP\r\nReplaces ABCDEFGHIJKLM:\r\nReplaces ABCDEFGHIJ.ZIP\r\n"
         "Area AREANAME9\r\nOrigin 1:234/567.8901234\r\nFrom 21:234/567.89012345\r\nPw PASSWORD9\r\n",
         tic_mode::received, 0,
         rec("AREANAME9", "ABCDEFGHIJKLMNOPQRST", "OK.ZIP", "", "1:234/567.89012", "21:234/567.8901", 0, "PASSWORD"),
         false, {"* Ignoreing bad REPLACE file ABCDEFGHIJKLM:", "* Ignoreing bad REPLACE file ABCDEFGHIJ.ZIP"}},
        {"CRC in capitals, not a number, Release not a number", "CRC 0000ABCD\r\nRelease soon\r\n",
         tic_mode::received, 0, rec("", "", "", "", "", "", 0, "", 0xABCD), true},
        {"CRC that is not hexadecimal still counts as given", "CRC zz\r\nCRC 12\r\n", tic_mode::received, 0,
         rec("", ""), true},
        {"a release written as a negative 32-bit number reads back", "Release -1294967296\r\n",
         tic_mode::received, 0, rec("", "", "", "", "", "", 3000000000u)},
        {"lines starting with a blank and unknown keywords are ignored",
         " Area X\r\n\tFile Y\r\nPath 1:2/3 1 x GMT\r\nSeenby 1:2/3\r\nCreated by X\r\nAreaX Y\r\n",
         tic_mode::received, 0, rec("", "")},
        {"a long line is one line: no tail of it reads as a keyword line",
         "X-Note " + std::string(247, 'n') + "Area EVIL\r\nDesc " + std::string(300, 'd') + "\r\nArea NEWS\r\n",
         tic_mode::received, 0, rec("NEWS", "", "", std::string(255, 'd'))},
        {"pre-release body: Area, Origin, Release and Pw are taken already",
         "Area\r\nArea X\r\nOrigin 1:1/1\r\nRelease 5\r\nPw Q\r\nFile F.ZIP\r\nDesc d\r\nCRC 1F\r\n"
         "Replaces R.ZIP\r\nFrom 1:9/9\r\n",
         tic_mode::prerelease, 0, rec("", "F.ZIP", "R.ZIP", "d", "", "1:9/9", 0, "", 0x1F), true},
    };
    // Every case runs on fresh globals and rewrites the same IN.TIC; the trace names the case when
    // a check fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_globals();
        os.time = fixed_clock;
        write_file(dir / "IN.TIC", c.text);
        File f;
        ASSERT_TRUE(f.open(dir / "IN.TIC", "r"));
        // Hides the fixture's ctl on purpose. Each case needs an empty record, because the first
        // value read is the one that stays, and one left by an earlier case could pass for it.
        ctl_state ctl;
        const tic_rec& tic = ctl.tic;
        // No case expects -1, so a result that was never assigned can't pass.
        int result = -1;
        std::string log = capture_log([&] { result = read_tic(ctl, f, c.mode); });
        f.close();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(tic.area, c.want.area);
        EXPECT_EQ(tic.file, c.want.file);
        EXPECT_EQ(tic.replaces, c.want.replaces);
        EXPECT_EQ(tic.desc, c.want.desc);
        EXPECT_EQ(tic.origin, c.want.origin);
        EXPECT_EQ(tic.from, c.want.from);
        EXPECT_EQ(tic.release, c.want.release);
        EXPECT_EQ(tic.pw, c.want.pw);
        EXPECT_EQ(tic.crc, c.want.crc);
        EXPECT_EQ(ctl.crc_given, c.crc_given);
        // Compares the whole log, so a case that lists no lines also proves that nothing was
        // logged, for instance that a Replaces without a value is passed over in silence.
        EXPECT_EQ(log_texts(log), c.log);
        EXPECT_TRUE(tic.ldesc.empty());
    }
}

// With FSC87 the first Size line of a received TIC gives the file's size; a
// value that is not a plain decimal number of at most 2^63 - 1 is ignored.
TEST_F(CtlFile, ReadTicSizeLines) {
    // A size of -1 stands for "no size known", which keeps it apart from the valid size 0 of an
    // empty file.
    struct size_case {
        const char* name;
        std::string text;
        bool fsc87 = true;
        tic_mode mode = tic_mode::received;
        int64_t size = -1;
        bool bad = false;   // "*Ignoring bad Size line in ..." logged once
    };
    // The two values above the limit test different mistakes. 9223372036854775808 is 2^63, which
    // would turn negative in a signed 64-bit number. 184467440737095516160 is ten times 2^64,
    // which would wrap round to exactly 0 and look like an empty file. In the case "Size five,
    // Size 7, Size x" the bad first line uses up the keyword: 7 is not taken and x is not
    // reported.
    const std::vector<size_case> cases = {
        {"a size", "Area NEWS\r\nSize 1234\r\nFile A.ZIP\r\n", true, tic_mode::received, 1234},
        {"without FSC87 the line is not read", "Size 1234\r\n", false, tic_mode::received, -1},
        {"a pre-release record's own line is not read", "Size 1234\r\n", true, tic_mode::prerelease, -1},
        {"capitals, a colon, leading zeros, words after it", "SIZE: 007 bytes\r\n", true, tic_mode::received, 7},
        {"an empty file", "Size 0\r\n", true, tic_mode::received, 0},
        {"the largest", "Size 9223372036854775807\r\n", true, tic_mode::received, INT64_MAX},
        {"one more than the largest", "Size 9223372036854775808\r\n", true, tic_mode::received, -1, true},
        {"far too large", "Size 184467440737095516160\r\n", true, tic_mode::received, -1, true},
        {"a sign", "Size -5\r\n", true, tic_mode::received, -1, true},
        {"a plus sign", "Size +5\r\n", true, tic_mode::received, -1, true},
        {"hexadecimal", "Size 0x10\r\n", true, tic_mode::received, -1, true},
        {"digits then letters", "Size 12k\r\n", true, tic_mode::received, -1, true},
        {"no value", "Size\r\n", true, tic_mode::received, -1, true},
        {"the first one counts", "Size 5\r\nSize 7\r\n", true, tic_mode::received, 5},
        {"the first one counts even when it is bad", "Size five\r\nSize 7\r\nSize x\r\n", true,
         tic_mode::received, -1, true},
        {"another keyword that starts alike", "Sizes 5\r\nFilesize 6\r\n", true, tic_mode::received, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_globals();
        // Set after reset_globals, so that the reset can't undo the choice of the case.
        cfg.fsc87 = c.fsc87;
        write_file(dir / "IN.TIC", c.text);
        File f;
        ASSERT_TRUE(f.open(dir / "IN.TIC", "r"));
        ctl_state ctl;
        int result = -1;
        std::string log = capture_log([&] { result = read_tic(ctl, f, c.mode); });
        f.close();
        // A bad Size line never makes the reading fail, unlike an Area or CRC line without a
        // value; it only leaves the size at -1.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ctl.tic.size, c.size);
        EXPECT_EQ(log_texts(log), c.bad ? std::vector<std::string>{"* Ignoring bad Size line in " + (dir / "IN.TIC")}
                                        : std::vector<std::string>{});
    }
}

// Ldesc lines are kept in their order, each as a Desc line is taken, up to
// 4096 bytes in all (a line end counting as one); the pre-release body has
// them too.
TEST_F(CtlFile, LdescLinesAreKeptInOrderWithinTheirLimit) {
    // The last case works out the limit. The first line takes 3000 bytes and its line end, 3001 in
    // all. That leaves 1095, one of which is the second line's own end, so 1094 of its letters are
    // kept. The total is then exactly 4096, and "late" finds no room, not even as an empty line.
    struct {
        const char* name;
        std::string text;
        tic_mode mode;
        std::vector<std::string> want;
        std::string desc;
    } cases[] = {
        {"every line in order, a blank kept after the separator, case ignored",
         "Desc short\r\nLdesc First line\r\nLDESC:  indented\r\nldesc\r\nLdesc last\r\n", tic_mode::received,
         {"First line", " indented", "", "last"}, "short"},
        {"a carriage return inside becomes a blank", "Ldesc a\rb\n", tic_mode::received, {"a b"}, ""},
        {"in a pre-release body", "File F.ZIP\r\nLdesc held\r\n", tic_mode::prerelease, {"held"}, ""},
        {"4096 bytes in all", "Ldesc " + std::string(3000, 'a') + "\r\nLdesc " + std::string(3000, 'b') +
                                  "\r\nLdesc late\r\n",
         tic_mode::received, {std::string(3000, 'a'), std::string(4096 - 3001 - 1, 'b')}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "IN.TIC", c.text);
        File f;
        ASSERT_TRUE(f.open(dir / "IN.TIC", "r"));
        // A fresh record for each case, since Ldesc lines add up where other keywords keep one
        // value; lines left from the case before would also use up its 4096 bytes.
        ctl_state ctl;
        ASSERT_EQ(read_tic(ctl, f, c.mode), 0);
        EXPECT_EQ(ctl.tic.ldesc, c.want);
        EXPECT_EQ(ctl.tic.desc, c.desc);
    }
    // endless empty lines take no more room than their line ends
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "Ldesc\r\n";
    write_file(dir / "IN.TIC", many);
    File f;
    ASSERT_TRUE(f.open(dir / "IN.TIC", "r"));
    ctl_state ctl;
    ASSERT_EQ(read_tic(ctl, f, tic_mode::received), 0);
    // Each empty line costs 1 byte for its end, so the first 4096 of the 10000 fit. The others are
    // dropped without an error, and the result stays 0. Without that cost the list could grow as
    // long as the sender liked.
    EXPECT_EQ(ctl.tic.ldesc.size(), 4096u);
}

// ---- read_fle ----------------------------------------------------------------------------

TEST_F(CtlFile, ReadFleCases) {
    // want is compared only for cases with result 0; the refused ones leave it at its default.
    struct fle_case {
        const char* name;
        std::string text;
        int result;
        tic_rec want{};
    };
    // Lines two to five of a sound FLE file. The format goes by position: area, file name,
    // description, origin, then sender and password. The cases on the first line can therefore
    // vary that line alone and share the rest.
    const std::string tail = "README.TXT\r\nA description\r\nOrigin: 234/56\r\nFrom: 234/57 SECRET\r\n";
    const tic_rec good{"NEWS", "README.TXT", "", "A description", "234/56", "234/57", 0, "SECRET", 0};
    tic_rec released = good;
    released.release = 1709618829;
    // The labels are stricter than the keywords of a TIC: capitals and colon must match exactly. A
    // third token on the Area line is a release only if it is a whole number, so "12x" leaves the
    // release at 0 without refusing the file. The limits differ too: 80 characters of description,
    // 12 of origin and 9 of password, where a TIC keeps 255, 15 and 8. So "PASSWORD10" becomes
    // "PASSWORD1" here.
    const std::vector<fle_case> cases = {
        {"release token", "Area: NEWS 1709618829\r\n" + tail + "Seenby 234/56\r\n", 0, released},
        {"label and tag only", "Area: NEWS\n" + tail, 0, good},
        {"third token not a number", "Area: NEWS 12x\r\n" + tail, 0, good},
        {"label in small letters", "area: NEWS\r\n" + tail, 1},
        {"label without its colon", "Area NEWS\r\n" + tail, 1},
        {"tag missing", "Area:\r\n" + tail, 1},
        {"origin label in small letters", "Area: NEWS\r\nREADME.TXT\r\nd\r\norigin: 234/56\r\nFrom: 234/57 PW\r\n", 1},
        {"origin missing", "Area: NEWS\r\nREADME.TXT\r\nd\r\nOrigin:\r\nFrom: 234/57 PW\r\n", 1},
        {"password missing", "Area: NEWS\r\nREADME.TXT\r\nd\r\nOrigin: 234/56\r\nFrom: 234/57\r\n", 1},
        {"fifth line missing", "Area: NEWS\r\nREADME.TXT\r\nd\r\nOrigin: 234/56\r\n", 1},
        {"a long description line is one line",
         "Area: NEWS\r\nREADME.TXT\r\n" + std::string(300, 'd') + "\r\nOrigin: 234/56\r\nFrom: 234/57 SECRET\r\n", 0,
         tic_rec{"NEWS", "README.TXT", "", std::string(80, 'd'), "234/56", "234/57", 0, "SECRET", 0}},
        {"limits: the tag and the name are kept whole (validation refuses them), the rest is cut",
         "Area: LONGAREA9\r\nABCDEFGHIJKLMNOPQRST\r\n" + std::string(90, 'd') +
             "\r\nOrigin: 1234567890123/4\r\nFrom: 234/57 PASSWORD10\r\n",
         0, tic_rec{"LONGAREA9", "ABCDEFGHIJKLMNOPQRST", "", std::string(80, 'd'), "123456789012", "234/57", 0, "PASSWORD1", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_globals();
        write_file(dir / "IN.FLE", c.text);
        File f;
        ASSERT_TRUE(f.open(dir / "IN.FLE", "r"));
        ctl_state ctl;
        const tic_rec& tic = ctl.tic;
        EXPECT_EQ(read_fle(ctl, f), c.result);
        f.close();
        // After a refusal the record may be partly filled, so its fields are not compared.
        if (c.result != 0) continue;
        EXPECT_EQ(tic.area, c.want.area);
        EXPECT_EQ(tic.file, c.want.file);
        EXPECT_EQ(tic.desc, c.want.desc);
        EXPECT_EQ(tic.origin, c.want.origin);
        EXPECT_EQ(tic.from, c.want.from);
        EXPECT_EQ(tic.release, c.want.release);
        EXPECT_EQ(tic.pw, c.want.pw);
    }
}

// ---- copy pass ---------------------------------------------------------------------------

TEST_F(CtlFile, CopyPassSortsLinesAndDropsForgeries) {
    // At 307 characters this is longer than the 255 that read_tic keeps of a Desc line. The copy
    // pass has no such limit and must carry the line whole.
    const std::string long_line = "X-Long " + std::string(300, 'a');
    // Has a line for each way out of the copy pass. Path and Seenby lines go to their own
    // temporaries, and unknown lines and Replaces go to the TIC temporary. Keywords that the
    // writers produce anew, such as Area, From, CRC and Pw, are dropped, or the outgoing file
    // would carry them twice. The X-Forged line has a carriage return inside, which another reader
    // could take for a line end and then find a Pw line; the whole line is dropped.
    const std::string received =
        "Area NEWS\r\n"
        "File README.TXT\r\n"
        "Desc Some text\r\n"
        "Replaces OLD.TXT\r\n"
        "X-Unknown  keeps  its blanks  \n"
        "To 1:100/1\r\n"          // this system: dropped
        "To Sysop, 2:200/5\r\n"   // this system's AKA: dropped
        "to: 1:300/7\r\n"         // another system: carried
        "Path 1:300/7 1709618000 Tue Mar 05 05:53:20 2024 GMT\n"
        "X-Forged a\rPw secret\r\n"
        "\r\n"
        "Seenby 1:300/7\r\n"
        "seenby: 1:100/1\r\n"
        "Origin 1:300/7\r\nFrom 1:300/7\r\nCRC 1234ABCD\r\nPw SECRET\r\nCreated by Other v1\r\nRelease 0\r\n" +
        long_line + "\r\n" +
        "Seenby 1:300/8";   // no line end at the end of the file
    write_file(dir / "IN.TIC", received);
    // With these two switches on, each Path and Seenby line that is carried is also logged,
    // indented by two blanks.
    cfg.logpath = true;
    cfg.logseen = true;

    // For an FLE the TIC temporary must stay empty, as that format has no place for unknown lines.
    // Path and Seenby lines are collected in both kinds.
    for (ctl_kind kind : {ctl_kind::tic, ctl_kind::fle}) {
        SCOPED_TRACE(kind == ctl_kind::tic ? "TIC" : "FLE");
        // Truncates the temporaries, so the FLE pass is not judged by lines the TIC pass left.
        open_temps();
        File in;
        ASSERT_TRUE(in.open(dir / "IN.TIC", "r"));
        int result = -1;
        std::string log = capture_log([&] { result = copy_control_lines(tmp, kind, in); });
        in.close();
        EXPECT_EQ(result, 0);
        // Lines that came with LF alone leave with CR LF, while blanks inside a line and at its
        // end are kept as they were.
        EXPECT_EQ(contents(tmp.tic), kind == ctl_kind::tic ? "Replaces OLD.TXT\r\n"
                                                             "X-Unknown  keeps  its blanks  \r\n"
                                                             "to: 1:300/7\r\n" +
                                                                 long_line + "\r\n"
                                                           : std::string());
        EXPECT_EQ(contents(tmp.path), "Path 1:300/7 1709618000 Tue Mar 05 05:53:20 2024 GMT\r\n");
        // Seen-by lines keep their spelling, their order and even our own address. The last one
        // had no line end in the source and gets one here, so that a line written after it can't
        // run into it.
        EXPECT_EQ(contents(tmp.seen), "Seenby 1:300/7\r\nseenby: 1:100/1\r\nSeenby 1:300/8\r\n");
        EXPECT_EQ(log_texts(log), (std::vector<std::string>{
                                      "  Path 1:300/7 1709618000 Tue Mar 05 05:53:20 2024 GMT",
                                      "  Seenby 1:300/7", "  seenby: 1:100/1", "  Seenby 1:300/8"}));
    }

    // a read error is a failure
    open_temps();
    // Makes reads of IN.TIC fail with EIO while fi is in scope. To a reader that checks only for
    // "no more lines" this looks like the end of the file, and the lines not yet read would be
    // lost from what is forwarded.
    fault_injector fi({{op::read, EIO, "IN.TIC"}});
    File in;
    ASSERT_TRUE(in.open(dir / "IN.TIC", "r"));
    EXPECT_EQ(copy_control_lines(tmp, ctl_kind::tic, in), 1);
}

// With FSC87 our control files carry our own Size line and a To line naming
// their receiver: no received Size or To line is carried. Without it both are
// carried as any unknown line is (a To line naming this system excepted).
TEST_F(CtlFile, CopyPassUnderFsc87DropsSizeAndToLines) {
    // "Sizes" and "Tofu" begin like the two dropped keywords but are other words. They must
    // survive both passes, which a comparison of the first letters alone would not allow.
    write_file(dir / "IN.TIC", "Area NEWS\r\nSize 12\r\nsize: 13\r\nTo 1:100/1\r\nto: 1:300/7\r\n"
                               "TO Sysop, 1:300/9\r\nSizes 5\r\nTofu 6\r\nSeenby 1:300/7\r\n");
    for (bool fsc87 : {true, false}) {
        SCOPED_TRACE(fsc87 ? "FSC87" : "without FSC87");
        cfg.fsc87 = fsc87;
        open_temps();
        File in;
        ASSERT_TRUE(in.open(dir / "IN.TIC", "r"));
        EXPECT_EQ(copy_control_lines(tmp, ctl_kind::tic, in), 0);
        in.close();
        // "To 1:100/1" is absent from both results: with FSC87 because it is a To line, without it
        // because it names this system.
        EXPECT_EQ(contents(tmp.tic), fsc87 ? "Sizes 5\r\nTofu 6\r\n"
                                           : "Size 12\r\nsize: 13\r\nto: 1:300/7\r\nTO Sysop, 1:300/9\r\n"
                                             "Sizes 5\r\nTofu 6\r\n");
        EXPECT_EQ(contents(tmp.seen), "Seenby 1:300/7\r\n");
        // contents has closed the other two temporaries; the path one was not read, so it is
        // closed by hand before the next open_temps.
        tmp.path.close();
    }
}

// A NUL byte ends a line's text, never the line: joined to the next line, a
// line "P<NUL>" followed by "w evil" would be forwarded as "Pw evil".
TEST_F(CtlFile, CopyPassKeepsTheLineEndOfALineWithANul) {
    using namespace std::string_literals;
    // The s suffix makes a std::string with the full length of the literal. Passed as a plain
    // character pointer, the text would end at its first NUL, right after the "P", and the test
    // would check nothing.
    write_file(dir / "IN.TIC", "Area NEWS\r\nP\0\r\nw evil\r\nX-Note kept\0dropped\r\nX-Next line\r\n"
                               "Seenby 1:300/7\0\nSeenby 1:300/8\r\n"s);
    open_temps();
    File in;
    ASSERT_TRUE(in.open(dir / "IN.TIC", "r"));
    EXPECT_EQ(copy_control_lines(tmp, ctl_kind::tic, in), 0);
    in.close();
    // The text after a NUL is lost up to the line end, so "kept<NUL>dropped" leaves "kept". The
    // line end itself stays, and "w evil" remains a line of its own.
    EXPECT_EQ(contents(tmp.tic), "P\r\nw evil\r\nX-Note kept\r\nX-Next line\r\n");
    EXPECT_EQ(contents(tmp.seen), "Seenby 1:300/7\r\nSeenby 1:300/8\r\n");
}

// ---- outbound writers --------------------------------------------------------------------

namespace {
const char* const RECEIVED_PATH = "Path 1:300/7 1709618000 Tue Mar 05 05:53:20 2024 GMT";
}

// Plays the processor's whole sequence. write_tic_body puts the part common to all receivers into
// tmp.tic once, and carried lines and our own Path line follow it. Then write_tic_head runs once
// per receiver: it writes the head, copies tmp.tic and tmp.seen, and ends with that receiver's
// password.
TEST_F(CtlFile, ProcessorTicForMainAndAkaSystems) {
    // Differs from the tags passed to write_tic_head below, which shows that the Area line takes
    // its text from the argument and not from the record.
    tic.area = "news";
    tic.file = "README.TXT";
    tic.desc = "Fresh news";
    // Written as "CRC ABCD": upper case and without leading zeros. read_tic gets the same number
    // from "ABCD" and "0000ABCD".
    tic.crc = 0x0000ABCD;
    tic.origin = "1:300/7";
    tic.from = "1:300/7";
    open_temps();
    write_tic_body(tmp.tic, ctl);
    tmp.tic.put_line("X-Unknown kept");
    tmp.tic.put_line(RECEIVED_PATH);
    // Takes its time from the fixed clock and carries our main address, also in the file for the
    // receiver we address from our AKA, since the body is shared.
    tmp.tic.put_line(path_line(now()));
    for (const char* s : {"Seenby 1:300/7", "Seenby 1:100/1", "Seenby 2:200/5", "Seenby 1:100/2", "Seenby 2:200/9"})
        tmp.seen.put_line(s);
    node_list list = {system(1, 100, 2, "PW1"), system(2, 200, 9, "PW2", 0)};

    // Both files must contain this same block; only the lines before it and the Pw line after it
    // depend on the receiver.
    const std::string body =
        "File README.TXT\r\n"
        "Desc Fresh news\r\n"
        "CRC ABCD\r\n"
        "Created by MOXT v2.10 File Echo Processor\r\n"
        "X-Unknown kept\r\n"
        "Path 1:300/7 1709618000 Tue Mar 05 05:53:20 2024 GMT\r\n"
        "Path 1:100/1 1709618829 Tue Mar 05 06:07:09 2024 GMT\r\n"
        "Seenby 1:300/7\r\n"
        "Seenby 1:100/1\r\n"
        "Seenby 2:200/5\r\n"
        "Seenby 1:100/2\r\n"
        "Seenby 2:200/9\r\n";

    File out;
    // The last write left tmp.tic at its end, and copying it leaves it there again, so it is
    // rewound before each call. tmp.seen is not rewound here, yet both files must hold all its
    // lines.
    ASSERT_TRUE(tmp.tic.rewind());
    ASSERT_TRUE(out.open(dir / "A.tic", "w"));
    EXPECT_EQ(write_tic_head(tmp, tic, out, list, "NEWS", 0), 0);
    out.close();
    EXPECT_EQ(read_file(dir / "A.tic"), "Area NEWS\r\n"
                                        "Origin 1:300/7\r\n"
                                        "From 1:100/1\r\n" +
                                            body + "Pw PW1\r\n");

    // A release of 0 means none, and file A has no Release line. Once set, the line comes first,
    // ahead of Area.
    tic.release = 1709700000;
    ASSERT_TRUE(tmp.tic.rewind());
    ASSERT_TRUE(out.open(dir / "B.tic", "w"));
    EXPECT_EQ(write_tic_head(tmp, tic, out, list, "SECOND", 1), 0);
    out.close();
    EXPECT_EQ(read_file(dir / "B.tic"), "Release 1709700000\r\n"
                                        "Area SECOND\r\n"
                                        "Origin 1:300/7\r\n"
                                        "From 2:200/5\r\n" +
                                            body + "Pw PW2\r\n");
}

// The announcer is itself the origin of the file, so Origin and From both show the address used
// towards the receiver: file B says Origin 2:200/5 although the record holds 1:100/1. The
// processor test above keeps the origin it received.
TEST_F(CtlFile, AnnouncerTicForMainAndAkaSystems) {
    announcer_mode = true;
    tic.file = "README.TXT";
    tic.desc = "Fresh news";
    tic.crc = 0x1234ABCD;
    tic.replaces = "OLD.TXT";
    tic.origin = "1:100/1";
    // Only this temporary is opened. The announcer puts its Path and Seenby lines straight into
    // it, so write_tic_head has to manage without the other two.
    ASSERT_TRUE(tmp.tic.open(dir / "TIC.$$$", "w+"));
    write_tic_body(tmp.tic, ctl);
    tmp.tic.put_line(path_line(now()));
    for (const char* s : {"Seenby 1:100/1", "Seenby 2:200/5", "Seenby 1:100/2", "Seenby 2:200/9"}) tmp.tic.put_line(s);
    node_list list = {system(1, 100, 2, "PW1"), system(2, 200, 9, "PW2", 0)};

    const std::string body =
        "File README.TXT\r\n"
        "Desc Fresh news\r\n"
        "CRC 1234ABCD\r\n"
        "Replaces OLD.TXT\r\n"
        "Created by Ovado v2.10 File Echo Announcer\r\n"
        "Path 1:100/1 1709618829 Tue Mar 05 06:07:09 2024 GMT\r\n"
        "Seenby 1:100/1\r\n"
        "Seenby 2:200/5\r\n"
        "Seenby 1:100/2\r\n"
        "Seenby 2:200/9\r\n";
    File out;
    ASSERT_TRUE(tmp.tic.rewind());
    ASSERT_TRUE(out.open(dir / "A.tic", "w"));
    EXPECT_EQ(write_tic_head(tmp, tic, out, list, "NEWS", 0), 0);
    out.close();
    EXPECT_EQ(read_file(dir / "A.tic"), "Area NEWS\r\nOrigin 1:100/1\r\nFrom 1:100/1\r\n" + body + "Pw PW1\r\n");

    ASSERT_TRUE(tmp.tic.rewind());
    ASSERT_TRUE(out.open(dir / "B.tic", "w"));
    EXPECT_EQ(write_tic_head(tmp, tic, out, list, "NEWS", 1), 0);
    out.close();
    EXPECT_EQ(read_file(dir / "B.tic"), "Area NEWS\r\nOrigin 2:200/5\r\nFrom 2:200/5\r\n" + body + "Pw PW2\r\n");
}

// With FSC87: a Size line after the File line with the size of the file as
// it lies at ctl.file_path, and a To line after the From line naming the
// system the control file is for, whichever address we use towards it.
TEST_F(CtlFile, Fsc87TicCarriesSizeAndTo) {
    // Runs the same steps in both modes, because the place of the Size and To lines is the same
    // while the Origin and Created lines are not.
    cfg.fsc87 = true;
    for (bool announcer : {false, true}) {
        SCOPED_TRACE(announcer ? "announcer" : "processor");
        announcer_mode = announcer;
        tic.file = "README.TXT";
        tic.desc = "Fresh news";
        tic.crc = 0x0000ABCD;
        tic.origin = announcer ? "1:100/1" : "1:300/7";
        ctl.file_path = dir / "README.TXT";
        // 70000 is more than 16 bits can hold; a size cut to 16 bits would come out as 70000 -
        // 65536 = 4464.
        write_file(ctl.file_path, std::string(70000, 'x'));
        open_temps();
        ASSERT_TRUE(write_tic_body(tmp.tic, ctl));
        // The Seenby lines go where each mode expects them: the TIC temporary for the announcer,
        // the separate one for the processor. The finished files then have them in the same place.
        for (const char* s : {"Seenby 1:100/1", "Seenby 1:100/2", "Seenby 2:200/9"})
            (announcer ? tmp.tic : tmp.seen).put_line(s);
        node_list list = {system(1, 100, 2, "PW1"), system(2, 200, 9, "PW2", 0)};
        const std::string body = std::string("File README.TXT\r\n"
                                             "Size 70000\r\n"
                                             "Desc Fresh news\r\n"
                                             "CRC ABCD\r\n"
                                             "Created by ") +
                                 (announcer ? "Ovado v2.10 File Echo Announcer" : "MOXT v2.10 File Echo Processor") +
                                 "\r\nSeenby 1:100/1\r\nSeenby 1:100/2\r\nSeenby 2:200/9\r\n";
        // Applies to the second receiver only, which we address from our AKA. Towards the first
        // one the announcer's origin is the main address.
        const std::string origin = announcer ? "Origin 2:200/5\r\n" : "Origin 1:300/7\r\n";
        File out;
        ASSERT_TRUE(tmp.tic.rewind());
        ASSERT_TRUE(out.open(dir / "A.tic", "w"));
        EXPECT_EQ(write_tic_head(tmp, tic, out, list, "NEWS", 0), 0);
        out.close();
        EXPECT_EQ(read_file(dir / "A.tic"),
                  std::string("Area NEWS\r\nOrigin ") + (announcer ? "1:100/1" : "1:300/7") +
                      "\r\nFrom 1:100/1\r\nTo 1:100/2\r\n" + body + "Pw PW1\r\n");
        ASSERT_TRUE(tmp.tic.rewind());
        ASSERT_TRUE(out.open(dir / "B.tic", "w"));
        EXPECT_EQ(write_tic_head(tmp, tic, out, list, "NEWS", 1), 0);
        out.close();
        EXPECT_EQ(read_file(dir / "B.tic"),
                  "Area NEWS\r\n" + origin + "From 2:200/5\r\nTo 2:200/9\r\n" + body + "Pw PW2\r\n");
        tmp.tic.close();
        tmp.path.close();
        tmp.seen.close();
    }

    // a file whose size cannot be had: reported, nothing written
    announcer_mode = false;
    ctl.file_path = dir / "GONE.ZIP";
    open_temps();
    // Starts as true, so that the check below passes only if write_tic_body really reports the
    // failure.
    bool ok = true;
    std::string log = capture_log([&] { ok = write_tic_body(tmp.tic, ctl); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Can't get the size of " + (dir / "GONE.ZIP")});
    // Even the File line, which comes before Size, must be absent: the size has to be known before
    // the first line is written.
    EXPECT_EQ(contents(tmp.tic), "");
}

// FLE addresses are net/node only, so zone and point are cut off: the origin 1:300/7.2 becomes
// 300/7. The seen-by list is made from tmp.seen line by line. Letter case, a colon straight before
// the address and a missing zone are all accepted, so "seenby:1:234/56" gives "Seenby 234/56".
// tmp.seen is not rewound between the calls, yet each file must get the full list.
TEST_F(CtlFile, ProcessorFleFromTheSeenByTemporary) {
    tic.file = "README.TXT";
    tic.desc = "Fresh news";
    tic.origin = "1:300/7.2";
    open_temps();
    for (const char* s : {"Seenby 1:300/7", "seenby:1:234/56", "Seenby 2:200/5", "Seenby 100/2"}) tmp.seen.put_line(s);
    node_list list = {system(1, 100, 2, "PW1", -1, 1), system(2, 200, 9, "PW2", 0, 1)};

    const std::string seenbys = "Seenby 300/7\r\nSeenby 234/56\r\nSeenby 200/5\r\nSeenby 100/2\r\n";
    File out;
    ASSERT_TRUE(out.open(dir / "A.FLE", "w"));
    EXPECT_EQ(write_fle(tmp, ctl, out, list, 0, "NEWS"), 0);
    out.close();
    EXPECT_EQ(read_file(dir / "A.FLE"), "Area: NEWS\r\n"
                                        "README.TXT\r\n"
                                        "Fresh news\r\n"
                                        "Origin: 300/7\r\n"
                                        "From: 100/1 PW1\r\n"
                                        "Created by MOXT v2.10 File Echo Processor\r\n" +
                                            seenbys);

    // In an FLE the release has no line of its own; it follows the tag on the Area line, which is
    // where read_fle looks for it.
    tic.release = 1709700000;
    ASSERT_TRUE(out.open(dir / "B.FLE", "w"));
    EXPECT_EQ(write_fle(tmp, ctl, out, list, 1, "NEWS"), 0);
    out.close();
    EXPECT_EQ(read_file(dir / "B.FLE"), "Area: NEWS 1709700000\r\n"
                                        "README.TXT\r\n"
                                        "Fresh news\r\n"
                                        "Origin: 300/7\r\n"
                                        "From: 200/5 PW2\r\n"
                                        "Created by MOXT v2.10 File Echo Processor\r\n" +
                                            seenbys);

    // an origin that is no address, and a seen-by line that gives none
    tic.origin = "nowhere";
    ASSERT_TRUE(out.open(dir / "C.FLE", "w"));
    EXPECT_EQ(write_fle(tmp, ctl, out, list, 0, "NEWS"), 1);
    // The origin is made valid again, so that the next failure can only come from the seen-by
    // line.
    tic.origin = "1:300/7";
    // The blank in front means that the line does not start with its keyword, so no address can be
    // taken from it. write_fle must report that and fail instead of leaving the system out of the
    // list.
    tmp.seen.put_line(" Seenby 1:2/3");
    std::string log = capture_log([&] { EXPECT_EQ(write_fle(tmp, ctl, out, list, 0, "NEWS"), 1); });
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Unexpected error adding Seenby to FLE"});
}

// Opens no temporaries at all: the announcer's seen-by list is built from our own addresses, the
// main one first and then the AKAs, followed by the systems in ctl.combined_list. As in its TIC
// files, the origin is the address used towards the receiver.
TEST_F(CtlFile, AnnouncerFleFromTheCombinedList) {
    announcer_mode = true;
    ctl.announcer = true;   // a control file of the announcer's
    // Net and node are signed 16-bit fields that hold values up to 65535. -536 + 65536 gives
    // 65000, and 40000 - 65536 is stored as -25536, so the list must show 65000/40000. Printed as
    // signed numbers they would be no valid address.
    aka_table[1] = fido_addr{3, -536, 40000 - 65536};   // written unsigned
    tic.file = "README.TXT";
    tic.desc = "Fresh news";
    tic.origin = "1:100/1";
    ctl.combined_list = {system(1, 100, 2, "PW1", -1, 1), system(2, 200, 9, "PW2", 0, 1)};
    const std::string seenbys = "Seenby 100/1\r\nSeenby 200/5\r\nSeenby 65000/40000\r\nSeenby 100/2\r\nSeenby 200/9\r\n";
    File out;
    ASSERT_TRUE(out.open(dir / "A.FLE", "w"));
    EXPECT_EQ(write_fle(tmp, ctl, out, ctl.combined_list, 0, "NEWS"), 0);
    out.close();
    EXPECT_EQ(read_file(dir / "A.FLE"), "Area: NEWS\r\nREADME.TXT\r\nFresh news\r\nOrigin: 100/1\r\n"
                                        "From: 100/1 PW1\r\nCreated by Ovado v2.10 File Echo Announcer\r\n" +
                                            seenbys);
    ASSERT_TRUE(out.open(dir / "B.FLE", "w"));
    // The same list serves as receivers and as seen-by source; index 1 changes only the Origin and
    // From lines, and the seen-by lines stay the same.
    EXPECT_EQ(write_fle(tmp, ctl, out, ctl.combined_list, 1, "NEWS"), 0);
    out.close();
    EXPECT_EQ(read_file(dir / "B.FLE"), "Area: NEWS\r\nREADME.TXT\r\nFresh news\r\nOrigin: 200/5\r\n"
                                        "From: 200/5 PW2\r\nCreated by Ovado v2.10 File Echo Announcer\r\n" +
                                            seenbys);
}
