// Long file names and area tags. A name or tag from a control file or a
// record that is longer than its field is refused, never cut; with
// LONGNAMES names of up to 255 bytes and tags of up to 40 characters are
// taken whole through tossing, listing, forwarding, duplicate records,
// replacing, holding and releasing.
#include <gtest/gtest.h>

#include <algorithm>

#include "longnames.h"
#include "node_tree.h"

namespace {

// This is the Path line that the forwarded control file is expected to carry over from the
// received one; PATH_NOW is the line the run adds under the fixed clock, after it.
const char* const PATH_IN = "Path 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT";
const char* const PATH_NOW = "Path 1:234/5 1709618829 Tue Mar 05 06:07:09 2024 GMT";
const char* const CREATED = "Created by MOXT v2.10 File Echo Processor";

// A file name of exactly `len` bytes, in small letters.
std::string name_of(size_t len, char c = 'n') { return std::string(len - 4, c) + ".zip"; }

// Each longer tag begins with the shorter ones, so cutting TAG9 to 8 characters gives TAG8 and
// cutting TAG41 to 40 gives TAG40. A tag that was cut instead of refused would therefore land in a
// configured area and show up in the tests.
const std::string TAG8 = "TQW_DEMO";
const std::string TAG9 = "TQW_DEMOS";
const std::string TAG40 = "TQW_DEMOS_" + std::string(30, 'X');
const std::string TAG41 = TAG40 + "Y";

// Upper case hex without padding, so a CRC with leading zeros gives fewer than eight digits. The
// result is compared byte for byte with the CRC in control files and duplicate records.
std::string crc_hex(const std::string& content) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", crc32_of(content.data(), content.size()));
    return buf;
}

// Compares whole elements, not parts of them, so an expected log line must include any blank at
// its end, as the "Sending" lines do.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A node tree whose areas are TAG8 in a1 and, with LONGNAMES, TAG9 in a2 and
// TAG40 in a3; every area gets the same Local lines and node list.
struct long_tree : node_tree {
    // Only fills in the configuration text. A test may still add to `extra` before its first run,
    // as the netmail test does.
    explicit long_tree(bool longnames, const std::string& local = "",
                       const std::string& nodes = "1:234/1 pw1 *\n1:234/2 pw2\n", const std::string& more = "") {
        extra = std::string(longnames ? "LONGNAMES\n" : "") + more;
        areas = "AREA " + p("a1") + " " + TAG8 + "\n" + local + nodes;
        if (longnames)
            areas += "AREA " + p("a2") + " " + TAG9 + "\n" + local + nodes + "AREA " + p("a3") + " " + TAG40 + "\n" +
                     local + nodes;
    }
    // Any tag other than TAG8 and TAG9 gives a3, even one that is not configured, so ask only for
    // tags that have an area in this tree.
    static std::string dir_of(const std::string& tag) { return tag == TAG8 ? "a1" : tag == TAG9 ? "a2" : "a3"; }
    // Puts the clock in place before every run, so that `fixed_time` alone decides the time
    // stamps. The `os` table is shared by all tests; the fixture restores it.
    run_result run_now() const {
        os.time = fixed_clock;
        return run();
    }
    // Holds only after a run, since the lock file must be there. It looks at neither IN nor the
    // duplicate records; tests that care about those check them separately.
    bool untouched_outbound() const {
        // HOLD holds the run's lock file and nothing else
        return files("a1").empty() && files("a2").empty() && files("a3").empty() &&
               files("hold") == std::vector<std::string>{"MOXT.LCK"} && files("out").empty() && files("qdir").empty();
    }
};

struct LongNames : ::testing::Test {
    // The same instant as in PATH_NOW, 06:07:09 GMT. A test that moves the clock must set it back
    // itself before its next case, because SetUp runs once per test and not once per case.
    void SetUp() override { fixed_time = 1709618829; }   // 01:07:09 EST
    // Runs even when an ASSERT leaves the test early, so the fixed clock cannot leak into later
    // tests.
    void TearDown() override { os = real_os; }
};

}  // namespace

// ---- receiving: every boundary in both modes ------------------------------------------------------

TEST_F(LongNames, NamesAndTagsAroundEachLimitInBothModes) {
    enum class outcome { accepted, unknown_area, invalid_name };
    struct bcase {
        bool longnames;
        std::string tag;
        size_t len;
        outcome want;
    } cases[] = {
        {false, TAG8, 13, outcome::accepted},     {false, TAG9, 13, outcome::unknown_area},
        {false, TAG8, 14, outcome::invalid_name}, {false, TAG8, 255, outcome::invalid_name},
        {true, TAG8, 13, outcome::accepted},      {true, TAG9, 14, outcome::accepted},
        {true, TAG40, 255, outcome::accepted},    {true, TAG41, 13, outcome::unknown_area},
        {true, TAG8, 256, outcome::invalid_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.longnames ? "LONGNAMES, tag " : "default, tag ") + std::to_string(c.tag.size()) +
                     ", name " + std::to_string(c.len));
        long_tree t(c.longnames, "Local Replace\n", "1:234/1 pw1 *\n1:234/2 pw2\n",
                    "STOPDUP dup\nCRC2DUP\nDUPBYCRC\n");
        // With LONGNAMES a name longer than 8.3 keeps the case it came in
        // (every name here is: its base has more than eight letters).
        const std::string name = name_of(c.len), content = "data " + name.substr(0, 9);
        const std::string stored = c.longnames ? name : to_upper(name);
        const std::string ctl = t.p("in/r.tic");

        if (c.want != outcome::accepted) {
            // What a cut would have named lies ready: the area of the cut tag
            // is configured, the file of the cut name lies in IN.
            const std::string decoy = name.substr(0, c.longnames ? 255 : 13);
            if (c.want == outcome::invalid_name) t.received(decoy, "decoy");
            t.tic("r.tic", name, content, {}, c.tag);
            auto r = t.run_now();
            ASSERT_EQ(r.code, 0) << r.out;
            auto lines = texts(r);
            ASSERT_EQ(lines.size(), 1u) << r.out;
            std::string msg = c.want == outcome::unknown_area
                                  ? "! Unknown area \"" + c.tag + "\" in " + ctl
                                  : "! Invalid file name \"" + name + "\" in " + ctl;
            if (msg.size() <= 256) {
                EXPECT_EQ(lines[0], msg);
            } else {
                // longer than a log line holds without LONGNAMES: its start
                EXPECT_GE(lines[0].size(), 220u);
                EXPECT_EQ(msg.compare(0, lines[0].size(), lines[0]), 0) << lines[0];
            }
            EXPECT_TRUE(exists(t.p("in/r.BAD")));
            EXPECT_FALSE(exists(ctl));
            if (c.len <= 255) {
                EXPECT_EQ(read_file(t.p("in/" + name)), content);
            }
            if (c.want == outcome::invalid_name) {
                EXPECT_EQ(read_file(t.p("in/" + decoy)), "decoy");
            }
            EXPECT_TRUE(t.untouched_outbound());
            EXPECT_TRUE(t.files("dup").empty());
            continue;
        }

        // received, tossed, listed, recorded and forwarded
        const std::string dir = long_tree::dir_of(c.tag), crc = crc_hex(content);
        t.tic("r.tic", name, content, {}, c.tag);
        auto r = t.run_now();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(t.files("in"), std::vector<std::string>{});
        EXPECT_EQ(read_file(t.p(dir + "/" + stored)), content);
        EXPECT_EQ(read_file(t.p(dir + "/FILES.BBS")), stored + " A test file\r\n");
        EXPECT_EQ(read_file(t.p("dup/" + c.tag + ".DUP")), name + " " + crc + "\r\n");
        EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MOXT.LCK", "MX190709.tic"}));
        EXPECT_EQ(read_file(t.p("hold/MX190709.tic")),
                  "Area " + c.tag + "\r\nOrigin 1:234/1\r\nFrom 1:234/5\r\nFile " + stored +
                      "\r\nDesc A test file\r\nCRC " + crc + "\r\n" + CREATED + "\r\n" + PATH_IN + "\r\n" + PATH_NOW +
                      "\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/2\r\nPw pw2\r\n");
        EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")),
                  t.p(dir + "/" + stored) + "\r\n#" + t.p("hold/MX190709.tic") + "\r\n");
        EXPECT_TRUE(contains(texts(r), "  Sending " + stored + " to 1:234/2 ")) << r.out;

        // the same file again: a duplicate, set aside with its file (a name
        // too long for ".BAD" after it loses the end of its name to it)
        t.tic("again.tic", name, content, {}, c.tag);
        r = t.run_now();
        std::string aside = name.size() + 4 > 255 ? name.substr(0, 251) + ".BAD" : name + ".BAD";
        EXPECT_EQ(texts(r), (std::vector<std::string>{"! " + name + " has been seen before in area " + c.tag,
                                                      "* " + t.p("in/" + name) + " set aside as " + t.p("in/" + aside)}));
        EXPECT_TRUE(exists(t.p("in/again.BAD")));
        EXPECT_FALSE(exists(t.p("in/" + name)));
        EXPECT_EQ(read_file(t.p("in/" + aside)), content);
        remove_file(t.p("in/" + aside));

        // a later file replaces it, once the mailer has sent it
        remove_file(t.p("out/00EA0002.FLO"));
        t.tic("later.tic", "later.zip", "later", {"Replaces " + name}, c.tag);
        r = t.run_now();
        auto lines = texts(r);
        EXPECT_TRUE(contains(lines, "* " + t.p(dir + "/" + stored) + " DELETED")) << r.out;
        EXPECT_TRUE(contains(lines, "* Replaces: " + name)) << r.out;
        EXPECT_EQ(t.files(dir), (std::vector<std::string>{"FILES.BBS", "LATER.ZIP"}));
    }
}

// A Replaces name too long for its field is a bad replace line: ignored,
// and the file it would have named stays.
TEST_F(LongNames, TooLongReplacesNameIsIgnored) {
    for (bool longnames : {false, true}) {
        SCOPED_TRACE(longnames ? "LONGNAMES" : "default");
        long_tree t(longnames, "Local Replace\n");
        const std::string name = name_of(longnames ? 256 : 14);
        // The name is one byte over the limit and the file under its cut form lies in the area. If
        // the name were cut rather than refused, that file would be deleted.
        const std::string cut = name.substr(0, longnames ? 255 : 13);
        write_file(t.p("a1/" + cut), "old");
        t.tic("r.tic", "new.zip", "new", {"Replaces " + name}, TAG8);
        auto r = t.run_now();
        ASSERT_EQ(r.code, 0) << r.out;
        auto lines = texts(r);
        // "Ignoreing" is the program's own spelling and must stay as it is here for the comparison
        // to hold.
        EXPECT_TRUE(contains(lines, "* Ignoreing bad REPLACE file " + name)) << r.out;
        EXPECT_EQ(read_file(t.p("a1/" + cut)), "old");
        EXPECT_TRUE(exists(t.p("a1/NEW.ZIP")));
        // The refusal says "REPLACE file", which does not match "Replaces:", so this search finds
        // only a replacement that was really carried out.
        for (const auto& l : lines) EXPECT_EQ(l.find("Replaces:"), std::string::npos) << l;
    }
}

// ---- FLE control files keep their short fields ------------------------------------------------------

TEST_F(LongNames, FleSystemsGetOnlyWhatFitsAnFle) {
    struct fcase {
        std::string tag;
        size_t len;
        bool fits;
        bool tag_too_long;   // the refusal names the tag, not the file
    } cases[] = {{TAG8, 13, true, false}, {TAG8, 14, false, false}, {TAG9, 13, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag + " " + std::to_string(c.len));
        long_tree t(true, "", "1:234/1 pw1 *\n1:234/2 pw2\n1:234/4 pw4 F\n1:234/6 pw6 FT\n");
        const std::string name = name_of(c.len), stored = name, dir = long_tree::dir_of(c.tag);   // its own case
        t.tic("f.tic", name, "f", {}, c.tag);
        auto r = t.run_now();
        ASSERT_EQ(r.code, 0) << r.out;
        auto lines = texts(r);
        const std::string refusal =
            c.tag_too_long ? "! Area " + c.tag + " does not fit an FLE control file, " + stored + " not sent to 1:234/4"
                           : "! " + stored + " does not fit an FLE control file, not sent to 1:234/4";
        EXPECT_EQ(contains(lines, refusal), !c.fits) << r.out;
        EXPECT_EQ(exists(t.p("out/00EA0004.FLO")), c.fits);
        bool any_fle = false;
        for (const auto& f : t.files("hold"))
            if (f.substr(f.size() - 4) == ".FLE") any_fle = true;
        EXPECT_EQ(any_fle, c.fits);
        // systems without a control file, and TIC systems, get it all the same
        EXPECT_EQ(read_file(t.p("out/00EA0006.FLO")), t.p(dir + "/" + stored) + "\r\n");
        EXPECT_TRUE(contains(lines, "  Sending " + stored + " to 1:234/2 ")) << r.out;
    }
}

TEST_F(LongNames, ReceivedFleKeepsItsShortFieldsEvenWithLongnames) {
    struct ecase {
        // The path is known only once the case's tree exists, so "%s" stands in its place and is
        // replaced by hand below; every message must contain it exactly once.
        std::string tag, name, msg;   // %s: the control file's path
    } cases[] = {
        {TAG9, "short.zip", "! Unknown area \"TQW_DEMOS\" in %s"},
        {TAG8, name_of(14), "! Invalid file name \"" + name_of(14) + "\" in %s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg);
        long_tree t(true, "", "1:234/1 pw1 *\n1:234/2 pw2\n", "FLEA\n");
        t.received(c.name, "e");
        write_file(t.p("in/e.fle"), "Area: " + c.tag + "\r\n" + c.name + "\r\nA test\r\nOrigin: 234/1\r\nFrom: 234/1 pw1\r\n");
        auto r = t.run_now();
        ASSERT_EQ(r.code, 0) << r.out;
        std::string msg = c.msg;
        msg.replace(msg.find("%s"), 2, t.p("in/e.fle"));
        EXPECT_TRUE(contains(texts(r), msg)) << r.out;
        EXPECT_TRUE(exists(t.p("in/e.BAD")));
        EXPECT_TRUE(exists(t.p("in/" + c.name)));
        EXPECT_TRUE(t.untouched_outbound());
    }
}

// ---- Lfile and Fullname -------------------------------------------------------------------------------

TEST_F(LongNames, LongNameLinesNameTheFileWhenTheFileNameIsNotThere) {
    const std::string short_name = "FSXNET~1.ZIP", long_name = "fsxnet-nodelist-2026-241.zip";
    struct lcase {
        std::string name;
        bool longnames;
        std::string keyword;
        bool short_too;   // the short name lies in IN as well
        std::string tossed;   // the name in the area, or "" when refused
    } cases[] = {
        // the long name keeps the case it came in
        {"Lfile", true, "Lfile", false, long_name},
        {"Fullname", true, "Fullname", false, long_name},
        {"File name present", true, "LFILE:", true, short_name},
        {"default mode", false, "Lfile", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long_tree t(c.longnames, "", "1:234/1 pw1 *\n1:234/2 pw2\n", "STOPDUP dup\n");
        const std::string line = c.keyword + " " + long_name;
        t.received(long_name, "long");
        if (c.short_too) t.received(short_name, "short");
        std::string crc = crc_hex(c.short_too ? "short" : "long");
        t.control("l.tic", {"Area " + TAG8, "File " + short_name, line, "Desc Nodelist", "Origin 1:234/1",
                            "From 1:234/1", "Pw pw1", "Seenby 1:234/1"});
        auto r = t.run_now();
        ASSERT_EQ(r.code, 0) << r.out;
        if (c.tossed.empty()) {
            EXPECT_EQ(texts(r), std::vector<std::string>{"! File " + t.p("in/" + short_name) + " not in inbound area"});
            EXPECT_TRUE(exists(t.p("in/l.BAD")));
            EXPECT_TRUE(exists(t.p("in/" + long_name)));
            EXPECT_TRUE(t.untouched_outbound());
            continue;
        }
        EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", c.tossed}));
        EXPECT_EQ(read_file(t.p("dup/" + TAG8 + ".DUP")), (c.short_too ? short_name : long_name) + "\r\n");
        std::string pad(c.tossed.size() < 13 ? 13 - c.tossed.size() : 0, ' ');
        EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), c.tossed + pad + " Nodelist\r\n");
        // both lines are carried on as received; the attach names the file
        EXPECT_EQ(read_file(t.p("hold/MX190709.tic")),
                  "Area " + TAG8 + "\r\nOrigin 1:234/1\r\nFrom 1:234/5\r\nFile " + short_name +
                      "\r\nDesc Nodelist\r\nCRC " + crc + "\r\n" + CREATED + "\r\n" + line + "\r\n" + PATH_NOW +
                      "\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/2\r\nPw pw2\r\n");
        EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p("a1/" + c.tossed) + "\r\n#" + t.p("hold/MX190709.tic") + "\r\n");
        EXPECT_EQ(exists(t.p("in/" + long_name)), c.short_too);
    }
}

// ---- held and released ------------------------------------------------------------------------------

TEST_F(LongNames, HeldAndReleasedUnderTheLongName) {
    // long names keep the case they came in; the short ones are in capitals
    const std::string long_name = name_of(255);
    const std::string lfile_name = "fsxnet-nodelist-2026-241.zip";
    const std::string name13 = name_of(13);
    struct hcase {
        std::string name;
        bool longnames;
        std::vector<std::string> lines;   // File and long-name lines of the TIC
        std::string on_disk, file_line;
    } cases[] = {
        {"long File name", true, {"File " + long_name}, long_name, long_name},
        {"Lfile", true, {"File FSXNET~1.ZIP", "Lfile " + lfile_name}, lfile_name, "FSXNET~1.ZIP"},
        {"13 characters and a tag of 8, without LONGNAMES", false, {"File " + name13}, to_upper(name13),
         to_upper(name13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long_tree t(c.longnames, "", "1:234/1 pw1 *\n1:234/2 pw2 P\n1:234/3 pw3\n");
        const std::string tag = c.longnames ? TAG40 : TAG8, dir = long_tree::dir_of(tag);
        fixed_time = 1709618829;
        t.received(c.lines.size() > 1 ? lfile_name : c.lines[0].substr(5), "held");
        std::vector<std::string> lines = {"Area " + tag, "Release 1709618900", "Desc Soon", "Origin 1:234/1",
                                          "From 1:234/1", "Pw pw1", "Seenby 1:234/1"};
        lines.insert(lines.begin() + 1, c.lines.begin(), c.lines.end());
        t.control("h.tic", lines);
        auto r = t.run_now();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(t.files("qdir"), std::vector<std::string>{c.on_disk});
        std::string tok = read_file(t.p("hold/MX190709.TOK"));
        EXPECT_EQ(tok.substr(0, tok.find("Desc")), "Release 1709618900 1\r\nArea " + tag +
                                                     "\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\nFile " + c.file_line + "\r\n");
        std::string early;
        for (const auto& f : t.files("hold"))
            if (f.substr(f.size() - 4) == ".tic") early = t.p("hold/" + f);
        ASSERT_FALSE(early.empty());
        EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p("qdir/" + c.on_disk) + "\r\n#" + early + "\r\n");

        fixed_time = 1709618901;
        r = t.run_now();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(contains(texts(r), "* Releasing " + c.on_disk)) << r.out;
        EXPECT_TRUE(t.files("qdir").empty());
        EXPECT_FALSE(exists(t.p("hold/MX190709.TOK")));
        EXPECT_EQ(read_file(t.p(dir + "/FILES.BBS")), c.on_disk + " Soon\r\n");
        // the early attach now names the file in its area, the line whole
        EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p(dir + "/" + c.on_disk) + "\r\n#" + early + "\r\n");
        std::string late = read_file(t.p("out/00EA0003.FLO"));
        ASSERT_EQ(late.substr(0, late.find("\r\n")), t.p(dir + "/" + c.on_disk));
        std::string sent = read_file(late.substr(late.find("\r\n#") + 3, late.size() - late.find("\r\n#") - 5));
        EXPECT_EQ(sent.substr(0, sent.find("Desc")),
                  "Release 1709618900\r\nArea " + tag + "\r\nOrigin 1:234/1\r\nFrom 1:234/5\r\nFile " + c.file_line + "\r\n");
        if (c.lines.size() > 1) {
            EXPECT_NE(sent.find("\r\n" + c.lines[1] + "\r\n"), std::string::npos) << sent;
        }
    }
}

// A pre-release record whose name or tag does not fit its field is a bad
// record: set aside, the held file left where it is.
TEST_F(LongNames, RecordsWithTooLongNamesAreSetAside) {
    // In the tag cases there is no decoy file, because the cut tag itself would name a configured
    // area; in the name cases the file in QDIR answers only to the cut name.
    struct tcase {
        bool longnames;
        std::string tag, file, decoy;   // decoy: what a cut name would find in QDIR
    } cases[] = {
        {false, TAG9, "wait.zip", ""},
        {false, TAG8, name_of(14), name_of(14).substr(0, 13)},
        {true, TAG41, "wait.zip", ""},
        {true, TAG8, name_of(256), name_of(256).substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.longnames ? "LONGNAMES " : "default ") + c.tag + " " + std::to_string(c.file.size()));
        long_tree t(c.longnames);
        const std::string held = c.decoy.empty() ? c.file : c.decoy;
        write_file(t.p("qdir/" + held), "waiting");
        // A release time of 1000 is long past under the fixed clock, so the record is due at once
        // and nothing but the refusal keeps the file from being released.
        write_file(t.p("hold/MX100000.TOK"), "Release 1000 1\r\nArea " + c.tag + "\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\nFile " +
                                                 c.file + "\r\nDesc Waited\r\nCRC 1\r\nSeenby 1:234/1\r\n");
        auto r = t.run_now();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(contains(texts(r), "! Error processing " + t.p("hold/MX100000.TOK"))) << r.out;
        EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MOXT.LCK", "MX100000.BAD"}));
        // The content is checked too, so a file that was moved away or overwritten would be
        // noticed.
        EXPECT_EQ(read_file(t.p("qdir/" + held)), "waiting");
        EXPECT_TRUE(t.files("a1").empty());
        EXPECT_TRUE(t.files("out").empty());
    }
}

// ---- passthrough records and netmail subjects -----------------------------------------------------------

TEST_F(LongNames, PassthroughRecordOfALongPath) {
    long_tree t(true, "Local PassThru\n");
    const std::string stored = name_of(255), path = t.p("a3/" + stored);   // its own case
    t.tic("p.tic", name_of(255), "p", {}, TAG40);
    auto r = t.run_now();
    ASSERT_EQ(r.code, 0) << r.out;
    std::string pt;
    for (const auto& f : t.files("hold"))
        if (f.substr(f.size() - 3) == ".PT") pt = t.p("hold/" + f);
    ASSERT_FALSE(pt.empty());
    EXPECT_EQ(read_file(pt), path);
    EXPECT_TRUE(exists(path));   // still named by the FLO file
    write_file(t.p("out/00EA0002.FLO"), "");
    r = t.run_now();
    EXPECT_TRUE(contains(texts(r), "# Deleting Passthru: " + to_upper(path))) << r.out;
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(pt));
}

TEST_F(LongNames, NetmailSubjectTooShortForTheLongPath) {
    long_tree t(true);
    make_dir(t.p("mail"));
    t.extra += "FIDO\nMAIL " + t.p("mail") + "\n";
    const std::string stored = name_of(100);   // its own case
    t.tic("n.tic", name_of(100), "n", {}, TAG8);
    auto r = t.run_now();
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = texts(r);
    EXPECT_TRUE(contains(lines, "! Attach path too long for netmail subject: " + t.p("a1/" + stored))) << r.out;
    EXPECT_TRUE(contains(lines, "! " + stored + " not sent to 1:234/2")) << r.out;
    EXPECT_TRUE(t.files("mail").empty());
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});
    EXPECT_TRUE(exists(t.p("a1/" + stored)));
}

// With LONGNAMES a long name keeps the case it came in, through the toss,
// the forwarding, the list, the DUP record and a later replace; it is still
// compared ignoring case. An 8.3 name is in capitals as before.
TEST_F(LongNames, ALongNameKeepsItsCase) {
    EXPECT_TRUE(short_file_name("README.TXT"));
    EXPECT_TRUE(short_file_name("nodediff"));
    EXPECT_TRUE(short_file_name("a.b"));
    EXPECT_FALSE(short_file_name("nodelist.2026"));
    EXPECT_FALSE(short_file_name("a.b.c"));
    EXPECT_FALSE(short_file_name("ninechars.zip"));
    EXPECT_FALSE(short_file_name(".profile"));

    const std::string name = "Htick-Long-Name_Upload-2027.tar.xz";
    long_tree t(true, "Local Replace\n", "1:234/1 pw1 *\n1:234/2 pw2\n", "STOPDUP dup\n");
    t.tic("a.tic", name, "first", {}, TAG8);
    t.tic("b.tic", "readme.txt", "short", {}, TAG8);
    auto r = t.run_now();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", name, "README.TXT"}));
    EXPECT_NE(read_file(t.p("a1/FILES.BBS")).find(name + " A test file\r\n"), std::string::npos);
    EXPECT_NE(read_file(t.p("out/00EA0002.FLO")).find(t.p("a1/" + name) + "\r\n"), std::string::npos);
    EXPECT_TRUE(contains(texts(r), "  Sending " + name + " to 1:234/2 ")) << r.out;
    // (a DUP line holds the name as the control file gave it, as always)
    EXPECT_EQ(read_file(t.p("dup/" + TAG8 + ".DUP")), name + "\r\nreadme.txt\r\n");
    bool file_line = false;
    for (const auto& f : t.files("hold"))
        if (f.size() > 4 && f.substr(f.size() - 4) == ".tic")
            file_line = file_line || read_file(t.p("hold/" + f)).find("\r\nFile " + name + "\r\n") != std::string::npos;
    EXPECT_TRUE(file_line);

    // the same name in capitals is a duplicate
    t.tic("c.tic", to_upper(name), "other", {}, TAG8);
    r = t.run_now();
    EXPECT_TRUE(contains(texts(r), "! " + to_upper(name) + " has been seen before in area " + TAG8)) << r.out;

    // a replace that names it in small letters removes it
    remove_file(t.p("out/00EA0002.FLO"));
    t.tic("d.tic", "next.zip", "next", {"Replaces " + to_lower(name)}, TAG8);
    r = t.run_now();
    EXPECT_TRUE(contains(texts(r), "* " + t.p("a1/" + name) + " DELETED")) << r.out;
    EXPECT_FALSE(exists(t.p("a1/" + name)));
}
