// Log layouts, file utilities, scans, dates and addresses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <random>
#include <regex>

#include "addr.h"
#include "crc32.h"
#include "dates.h"
#include "files.h"
#include "helpers.h"
#include "log.h"
#include "records.h"

namespace {

// Runs `body` with the log and console captured; returns {log, console}.
template <class F>
std::pair<std::string, std::string> capture(F body) {
    temp_dir io;
    std::FILE* out = std::fopen((io / "out").c_str(), "w+");
    std::FILE* err = std::fopen((io / "err").c_str(), "w+");
    log_out = out;
    console_out = err;
    body();
    log_out = stdout;
    console_out = stderr;
    std::fclose(out);
    std::fclose(err);
    return {read_file(io / "out"), read_file(io / "err")};
}

struct Foundation : ::testing::Test {
    void SetUp() override {
        reset_globals();
        setenv("TZ", "EST5EDT", 1);
        init_tz();
    }
    void TearDown() override { os = real_os; }
};

}  // namespace

TEST_F(Foundation, LogDefaultStyleCopiesClassAndPadsDay) {
    fixed_time = 1709618529;   // Tue 05 Mar 2024 06:02:09 GMT = 01:02:09 EST
    os.time = fixed_clock;
    auto [log, con] = capture([] {
        log_msg("!Can't open /in/X.TIC");
        log_msg("xodd class");
        log_msg(" progress");
    });
    EXPECT_EQ(log,
              "! 05 Mar 01:02:09 MOXT Can't open /in/X.TIC\n"
              "x 05 Mar 01:02:09 MOXT odd class\n"
              "  05 Mar 01:02:09 MOXT progress\n");
    EXPECT_EQ(con, "");
}

TEST_F(Foundation, LogFdlogStyleMarksOnlyErrorsAndScreenlogCopies) {
    fixed_time = 1709618529;
    os.time = fixed_clock;
    cfg.fdlog = true;
    cfg.screenlog = true;
    auto [log, con] = capture([] {
        log_header();
        log_msg("!bad");
        log_msg("*event");
        log_msg("#minor");
    });
    std::string want =
        "\n----------  Tue 05 Mar 24, MOXT v2.10\n"
        "! 01:02:09  bad\n"
        "  01:02:09  event\n"
        "  01:02:09  minor\n";
    EXPECT_EQ(log, want);
    EXPECT_EQ(con, want);
}

TEST_F(Foundation, LogCutsMessagesTo255Characters) {
    auto [log, con] = capture([] { log_msg("!" + std::string(400, 'x')); });
    EXPECT_EQ(log.size(), 23u + 254u + 1u);
}

TEST_F(Foundation, FatalLogsThenBellThenClosesFilesAndCarriesCode) {
    temp_dir d;
    File f;
    ASSERT_TRUE(f.open(d / "open.txt", "w"));
    f.write("buffered");
    int code = -1;
    auto [log, con] = capture([&] {
        try {
            fatal("!Must set HOLD directory", 4);
        } catch (const fatal_exit& e) {
            code = e.code;
        }
    });
    EXPECT_EQ(code, 4);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(read_file(d / "open.txt"), "buffered");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), '\a');
    EXPECT_NE(log.find("MOXT Must set HOLD directory\n\a"), std::string::npos);

    cfg.quiet = true;
    auto quiet = capture([&] {
        try {
            fatal("!x", 2);
        } catch (const fatal_exit&) {
        }
    });
    EXPECT_EQ(quiet.first.find('\a'), std::string::npos);
}

TEST_F(Foundation, Crc32KnownVectors) {
    EXPECT_EQ(crc32_of("", 0), 0u);
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    std::mt19937 rng(7);
    std::vector<unsigned char> buf(1 << 20);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    EXPECT_EQ(crc32_of(buf.data(), buf.size()),
              ~crc32_update_bitwise(0xFFFFFFFFu, buf.data(), buf.size()));
}

TEST_F(Foundation, FileCrc32OfFiles) {
    temp_dir d;
    write_file(d / "empty", "");
    write_file(d / "digits", "123456789");
    uint32_t c = 1;
    ASSERT_EQ(file_crc32(d / "empty", c), 0);
    EXPECT_EQ(c, 0u);
    ASSERT_EQ(file_crc32(d / "digits", c), 0);
    EXPECT_EQ(c, 0xCBF43926u);
    auto [log, con] = capture([&] { EXPECT_EQ(file_crc32(d / "missing", c), 1); });
    EXPECT_TRUE(has_line(log, "! Can't open " + (d / "missing") + " to get CRC32"));
    {
        fault_injector fi({{op::read, EIO, "digits"}});
        EXPECT_EQ(file_crc32(d / "digits", c), 1);
    }
}

TEST_F(Foundation, CopyFileKeepsTimesAndReportsFailures) {
    temp_dir d;
    write_file(d / "src", std::string(300000, 'a'));
    struct timespec ts[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (d / "src").c_str(), ts, 0), 0);
    ASSERT_EQ(copy_file(d / "src", d / "dst"), 0);
    struct stat st;
    ASSERT_EQ(stat((d / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1100000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(read_file(d / "dst"), std::string(300000, 'a'));

    auto r1 = capture([&] {
        fault_injector fi({{op::write, ENOSPC, "dst2"}});
        EXPECT_EQ(copy_file(d / "src", d / "dst2"), 1);
    });
    EXPECT_TRUE(has_line(r1.first, "! Error copying " + (d / "src") + " to " + (d / "dst2")));
    auto r2 = capture([&] {
        fault_injector fi({{op::close, ENOSPC, "dst3"}});
        EXPECT_EQ(copy_file(d / "src", d / "dst3"), 1);
    });
    EXPECT_TRUE(has_line(r2.first, "! File truncated in COPY - Disk Full?"));
    auto r3 = capture([&] {
        fault_injector fi({{op::open, EACCES, "dst4"}});
        EXPECT_EQ(copy_file(d / "src", d / "dst4"), 1);
    });
    EXPECT_TRUE(has_line(r3.first, "! Can't open " + (d / "dst4") + " for write"));
    EXPECT_TRUE(exists(d / "src"));
}

TEST_F(Foundation, RenameToBadKeepsAnExistingBad) {
    temp_dir d;
    write_file(d / "ABC.TIC", "one");
    auto r = capture([&] { report_bad(d / "ABC.TIC"); });
    EXPECT_TRUE(has_line(r.first, "! Renameing " + (d / "ABC.TIC") + " to BAD"));
    EXPECT_EQ(read_file(d / "ABC.BAD"), "one");
    write_file(d / "ABC.TIC", "two");
    auto r2 = capture([&] { rename_to_bad(d / "ABC.TIC"); });
    EXPECT_TRUE(has_line(r2.first, "! Unable to rename " + (d / "ABC.TIC") + " to " + (d / "ABC.BAD")));
    EXPECT_EQ(read_file(d / "ABC.BAD"), "one");
    EXPECT_EQ(read_file(d / "ABC.TIC"), "two");
}

TEST_F(Foundation, TestdirAndAddBackslash) {
    temp_dir d;
    write_file(d / "plain", "x");
    struct {
        std::string path;
        int want;
    } cases[] = {{"/", 0}, {d.path, 0}, {d.path.substr(0, d.path.size() - 1), 0},
                 {d / "plain", 1}, {d / "plain/", 1}, {d / "missing", 1}, {"", 1}};
    for (auto& c : cases) EXPECT_EQ(testdir(c.path), c.want) << c.path;
    struct {
        std::string in, out;
    } bs[] = {{"", ""}, {"/", "/"}, {"/x", "/x/"}, {"/x/", "/x/"}, {"rel", "rel/"}, {"C:", "C:/"}};
    for (auto& c : bs) {
        std::string s = c.in;
        EXPECT_EQ(add_backslash(s), c.out);
    }
}

TEST_F(Foundation, TrimHelpers) {
    std::string s = "word \t\r\n";
    EXPECT_EQ(trim_right(s), "word");
    std::string k = "Area:";
    EXPECT_EQ(strip_colon(k), "Area");
    EXPECT_EQ(not_number("123"), 0);
    EXPECT_EQ(not_number(""), 1);
    EXPECT_EQ(not_number("12a"), 1);
}

TEST_F(Foundation, NestedScansVisitEveryFileIgnoringCase) {
    temp_dir d;
    make_dir(d / "sub");
    for (auto n : {"A.TIC", "b.tic", "C.Tic", "d.txt", ".hidden.tic"}) write_file(d / n, "x");
    make_dir(d / "dir.tic");
    for (auto n : {"1.MSG", "2.msg"}) write_file(d / "sub/" + n, "m");
    std::vector<std::string> outer, inner;
    dir_scan s1;
    find_result r1;
    for (int rc = find_first(d / "*.tic", 0, r1, s1); rc == 0; rc = find_next(s1, r1)) {
        outer.push_back(r1.name);
        dir_scan s2;
        find_result r2;
        for (int rc2 = find_first(d / "sub/*.MSG", 0, r2, s2); rc2 == 0; rc2 = find_next(s2, r2))
            inner.push_back(r2.name);
        remove_file(d / r1.name);   // processing may delete what it found
    }
    std::sort(outer.begin(), outer.end());
    EXPECT_EQ(outer, (std::vector<std::string>{"A.TIC", "C.Tic", "b.tic"}));
    EXPECT_EQ(inner.size(), 6u);
    dir_scan s3;
    EXPECT_EQ(find_first(d / "*.zip", 0, r1, s3), -1);
}

TEST_F(Foundation, WildcardsAndCaseInsensitiveLookup) {
    EXPECT_TRUE(wild_match("*.?LO", "00FA0010.clo"));
    EXPECT_TRUE(wild_match("*.N?O", "00FA0010.NFO"));
    EXPECT_FALSE(wild_match("*.?LO", "00FA0010.CLOX"));
    EXPECT_TRUE(wild_match("*.tic", "MX123456.TIC"));
    // a '*' in the name is matched by the pattern's '*' like any character
    // (a FLO file "*1.FLO" was missed, so its passthrough file was deleted)
    EXPECT_TRUE(wild_match("*.?LO", "*1.FLO"));
    EXPECT_TRUE(wild_match("*.tic", "**.tic"));
    EXPECT_TRUE(wild_match("a*b", "a*b*b"));
    EXPECT_FALSE(wild_match("*.tic", "*.ticx"));
    temp_dir d;
    write_file(d / "ReadMe.Txt", "x");
    write_file(d / "exact.zip", "y");
    write_file(d / "EXACT.ZIP", "z");
    EXPECT_EQ(find_name_ci(d.path, "README.TXT"), "ReadMe.Txt");
    EXPECT_EQ(find_name_ci(d.path, "EXACT.ZIP"), "EXACT.ZIP");
    EXPECT_EQ(find_name_ci(d.path, "exact.zip"), "exact.zip");
    EXPECT_EQ(find_name_ci(d.path, "none.zip"), "");
    EXPECT_EQ(find_name_ci(d.path, "../x"), "");
    EXPECT_EQ(find_path_ci(d / "readme.txt"), d / "ReadMe.Txt");
}

TEST_F(Foundation, DateTextsForTimeZeroUnderEst5edt) {
    EXPECT_EQ(date_text(gmt_time(0)), "Thu Jan 01 00:00:00 1970");
    EXPECT_EQ(date_text(local_time(0)), "Wed Dec 31 19:00:00 1969");
    EXPECT_EQ(date_text(gmt_time(5 * 86400)), "Tue Jan 06 00:00:00 1970");
    EXPECT_EQ(hms_text(gmt_time(3661)), "01:01:01");
    // summer time under EST5EDT: four hours behind
    EXPECT_EQ(date_text(local_time(1720000000)), "Wed Jul 03 05:46:40 2024");
}

TEST_F(Foundation, AkaTableHoldsSixteen) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(add_aka(1, static_cast<int16_t>(100 + i), 1), 0);
    EXPECT_EQ(add_aka(1, 999, 1), 1);
    EXPECT_EQ(aka_table[15].net, 115);
    for (auto& a : aka_table) EXPECT_NE(a.net, 999);
}

TEST_F(Foundation, ZoneOutboundTakesTheFirstOfDuplicateZones) {
    zone_table = {{1, "/out/"}, {2, "/out.002/"}, {1, "/other/"}};
    node_list list(3);
    list[0].zone = 1;
    list[1].zone = 2;
    list[2].zone = 3;
    std::string dir;
    EXPECT_EQ(zone_outbound(list, 0, dir), 0);
    EXPECT_EQ(dir, "/out/");
    EXPECT_EQ(zone_outbound(list, 1, dir), 0);
    EXPECT_EQ(dir, "/out.002/");
    auto r = capture([&] { EXPECT_EQ(zone_outbound(list, 2, dir), 1); });
    EXPECT_TRUE(has_line(r.first, "! Invalid ZONE 3 in CFG file"));
}

TEST_F(Foundation, FileLinesFollowFgetsRule) {
    temp_dir d;
    write_file(d / "t", "short\r\n" + std::string(300, 'x') + "\nlast");
    File f;
    ASSERT_TRUE(f.open(d / "t", "r"));
    std::string line;
    ASSERT_EQ(f.read_line(line, 254), rd::ok);
    EXPECT_EQ(line, "short\r\n");
    ASSERT_EQ(f.read_line(line, 254), rd::ok);
    EXPECT_EQ(line.size(), 254u);
    ASSERT_EQ(f.read_line(line, 254), rd::ok);
    EXPECT_EQ(line, std::string(46, 'x') + "\n");
    ASSERT_EQ(f.read_line(line, 254), rd::ok);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(f.read_line(line, 254), rd::eof);
}
