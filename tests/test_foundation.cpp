// Log layouts, file utilities, scans, dates and addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <random>
#include <regex>
#include <unistd.h>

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
    // The directory outlives the return statement: both files are read into the result before `io`
    // is destroyed.
    temp_dir io;
    std::FILE* out = std::fopen((io / "out").c_str(), "w+");
    std::FILE* err = std::fopen((io / "err").c_str(), "w+");
    log_out = out;
    console_out = err;
    body();
    // Reached only when `body` returns normally, so a body that ends in fatal_exit has to catch it
    // itself, as the fatal test does; otherwise the log would still point at the captured file.
    log_out = stdout;
    console_out = stderr;
    // Closing flushes what stdio still buffers, so it has to come before the files are read.
    std::fclose(out);
    std::fclose(err);
    return {read_file(io / "out"), read_file(io / "err")};
}

// Gives each test fresh globals and a fixed zone, so that expected local times hold on any
// machine. TZ is set before init_tz runs.
struct Foundation : ::testing::Test {
    void SetUp() override {
        reset_globals();
        setenv("TZ", "EST5EDT", 1);
        init_tz();
    }
    // Tests put their own functions into `os`. Restoring it here also covers a test that an ASSERT
    // ended early.
    void TearDown() override { os = real_os; }
};

}  // namespace

TEST_F(Foundation, LogDefaultStyleCopiesClassAndPadsDay) {
    fixed_time = 1709618529;   // Tue 05 Mar 2024 06:02:09 GMT = 01:02:09 EST
    os.time = fixed_clock;
    auto [log, con] = capture([] {
        // The first character is the message class and is copied to the first column, even an
        // unknown one such as 'x'. The console stays empty because screenlog is not turned on.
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
    // The header carries the date, so the lines below it have only the time. '*' and '#' become a
    // blank, '!' stays, and the console gets the same bytes as the log.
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
    // The limit counts the class character: of the 401 characters given, '!' and 254 x remain. The
    // prefix "! 05 Mar 01:02:09 MOXT " has 23 characters, with the class in it, and the newline
    // adds one: 278.
    EXPECT_EQ(log.size(), 23u + 254u + 1u);
}

TEST_F(Foundation, FatalLogsThenBellThenClosesFilesAndCarriesCode) {
    temp_dir d;
    File f;
    ASSERT_TRUE(f.open(d / "open.txt", "w"));
    // Not closed here, and fatal is never handed `f`. The text can be read back below only because
    // fatal closes open File objects before it throws.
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
    // back() needs a string that is not empty, so a missing log ends the test here.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), '\a');
    EXPECT_NE(log.find("MOXT Must set HOLD directory\n\a"), std::string::npos);

    // Quiet takes away the bell; the exception still comes.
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
    // The fixed seed gives the same megabyte in each run, so a mismatch can be repeated.
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    // crc32_update_bitwise works on the raw register: the caller supplies the starting ones and
    // inverts the result, both of which crc32_of does itself.
    EXPECT_EQ(crc32_of(buf.data(), buf.size()),
              ~crc32_update_bitwise(0xFFFFFFFFu, buf.data(), buf.size()));
}

TEST_F(Foundation, FileCrc32OfFiles) {
    temp_dir d;
    write_file(d / "empty", "");
    write_file(d / "digits", "123456789");
    // Starts at 1 so that the 0 expected for an empty file must have been stored by file_crc32.
    uint32_t c = 1;
    ASSERT_EQ(file_crc32(d / "empty", c), 0);
    EXPECT_EQ(c, 0u);
    ASSERT_EQ(file_crc32(d / "digits", c), 0);
    EXPECT_EQ(c, 0xCBF43926u);
    auto [log, con] = capture([&] { EXPECT_EQ(file_crc32(d / "missing", c), 1); });
    EXPECT_TRUE(has_line(log, "! Can't open " + (d / "missing") + " to get CRC32"));
    {
        // The file opens but cannot be read. This has to give 1 as well, not the CRC of the bytes
        // read so far.
        fault_injector fi({{op::read, EIO, "digits"}});
        EXPECT_EQ(file_crc32(d / "digits", c), 1);
    }
}

TEST_F(Foundation, CopyFileKeepsTimesAndReportsFailures) {
    temp_dir d;
    write_file(d / "src", std::string(300000, 'a'));
    // utimensat takes the access time first, then the modification time. The two differ so that a
    // copy that swaps them is noticed.
    struct timespec ts[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (d / "src").c_str(), ts, 0), 0);
    ASSERT_EQ(copy_file(d / "src", d / "dst"), 0);
    struct stat st;
    // The times are taken before read_file reads the copy, since reading may move the access time.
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
        // The writes succeed and only the close reports the full disk, so the result of the close
        // decides whether the copy counts as good.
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
    // ABC.BAD from the first round is in the way now. The rename is refused and both files keep
    // their contents, so no earlier bad file is lost.
    auto r2 = capture([&] { rename_to_bad(d / "ABC.TIC"); });
    EXPECT_TRUE(has_line(r2.first, "! Unable to rename " + (d / "ABC.TIC") + " to " + (d / "ABC.BAD")));
    EXPECT_EQ(read_file(d / "ABC.BAD"), "one");
    EXPECT_EQ(read_file(d / "ABC.TIC"), "two");
}

TEST_F(Foundation, TestdirAndAddBackslash) {
    temp_dir d;
    write_file(d / "plain", "x");
    // 0 means a directory, 1 anything else. d.path ends in a slash, so the third case cuts it off
    // to show that both spellings work. A plain file stays 1 even with a slash after it, and so
    // does the empty path.
    struct {
        std::string path;
        int want;
    } cases[] = {{"/", 0}, {d.path, 0}, {d.path.substr(0, d.path.size() - 1), 0},
                 {d / "plain", 1}, {d / "plain/", 1}, {d / "missing", 1}, {"", 1}};
    for (auto& c : cases) EXPECT_EQ(testdir(c.path), c.want) << c.path;
    struct {
        // An empty path stays empty: with a slash added it would name the root. A slash already
        // there is not doubled.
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
    // An empty string has no digits and does not count as a number.
    EXPECT_EQ(not_number(""), 1);
    EXPECT_EQ(not_number("12a"), 1);
}

TEST_F(Foundation, NestedScansVisitEveryFileIgnoringCase) {
    temp_dir d;
    make_dir(d / "sub");
    // Three of these match "*.tic" without regard to case. The name with a leading dot is passed
    // over, and so is the directory dir.tic made below.
    for (auto n : {"A.TIC", "b.tic", "C.Tic", "d.txt", ".hidden.tic"}) write_file(d / n, "x");
    make_dir(d / "dir.tic");
    for (auto n : {"1.MSG", "2.msg"}) write_file(d / "sub/" + n, "m");
    std::vector<std::string> outer, inner;
    dir_scan s1;
    find_result r1;
    for (int rc = find_first(d / "*.tic", 0, r1, s1); rc == 0; rc = find_next(s1, r1)) {
        outer.push_back(r1.name);
        // The inner scan has its own dir_scan, so it does not disturb the position of the outer
        // one.
        dir_scan s2;
        find_result r2;
        for (int rc2 = find_first(d / "sub/*.MSG", 0, r2, s2); rc2 == 0; rc2 = find_next(s2, r2))
            inner.push_back(r2.name);
        remove_file(d / r1.name);   // processing may delete what it found
    }
    // A directory gives its names in no fixed order. Sorting is by byte, which puts the capitals A
    // and C before b.
    std::sort(outer.begin(), outer.end());
    EXPECT_EQ(outer, (std::vector<std::string>{"A.TIC", "C.Tic", "b.tic"}));
    // Two messages for each of the three outer files.
    EXPECT_EQ(inner.size(), 6u);
    dir_scan s3;
    EXPECT_EQ(find_first(d / "*.zip", 0, r1, s3), -1);
}

// A listing of names takes the same entries as a scan for normal files.
TEST_F(Foundation, ListedFilesAreTheOnesAScanVisits) {
    temp_dir d;
    for (auto n : {"1.MSG", "2.msg", "3.Msg.bak", ".4.msg", "x.txt"}) write_file(d / n, "m");
    make_dir(d / "5.msg");
    make_dir(d / "real");
    ASSERT_EQ(mkfifo((d / "6.msg").c_str(), 0600), 0);
    ASSERT_EQ(symlink("1.MSG", (d / "7.msg").c_str()), 0);      // to a file: a file
    ASSERT_EQ(symlink("nowhere", (d / "8.msg").c_str()), 0);    // dangling
    ASSERT_EQ(symlink("real", (d / "9.msg").c_str()), 0);       // to a directory
    std::vector<std::string> scanned, listed;
    dir_scan s;
    find_result r;
    for (int rc = find_first(d / "*.MSG", 0, r, s); rc == 0; rc = find_next(s, r)) scanned.push_back(r.name);
    // The expected names are the plain files and 7.msg, since a link counts as what it points to.
    // The directory, the FIFO, the dangling link and the link to a directory drop out, as do the
    // dot name and the one that ends in .bak.
    ASSERT_TRUE(list_files(d / "*.MSG", listed));
    std::sort(scanned.begin(), scanned.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(scanned, (std::vector<std::string>{"1.MSG", "2.msg", "7.msg"}));
    EXPECT_EQ(listed, scanned);
    // `listed` still holds three names here; a directory that cannot be listed gives false and
    // must also empty it.
    EXPECT_FALSE(list_files(d / "missing/*.MSG", listed));
    EXPECT_TRUE(listed.empty());
}

TEST_F(Foundation, WildcardsAndCaseInsensitiveLookup) {
    EXPECT_TRUE(wild_match("*.?LO", "00FA0010.clo"));
    EXPECT_TRUE(wild_match("*.N?O", "00FA0010.NFO"));
    // The pattern has to use up the whole name: after "LO" an X is left over.
    EXPECT_FALSE(wild_match("*.?LO", "00FA0010.CLOX"));
    EXPECT_TRUE(wild_match("*.tic", "MX123456.TIC"));
    // a '*' in the name is matched by the pattern's '*' like any character
    // (a FLO file "*1.FLO" was missed, so its passthrough file was deleted)
    EXPECT_TRUE(wild_match("*.?LO", "*1.FLO"));
    EXPECT_TRUE(wild_match("*.tic", "**.tic"));
    // The first "b" is not the end of the name, so the '*' has to grow until it covers "*b*" and
    // the last "b" matches.
    EXPECT_TRUE(wild_match("a*b", "a*b*b"));
    EXPECT_FALSE(wild_match("*.tic", "*.ticx"));
    temp_dir d;
    write_file(d / "ReadMe.Txt", "x");
    write_file(d / "exact.zip", "y");
    // Two names that differ only in case: the exact spelling has to win over the other one,
    // whichever the directory gives first.
    write_file(d / "EXACT.ZIP", "z");
    EXPECT_EQ(find_name_ci(d.path, "README.TXT"), "ReadMe.Txt");
    EXPECT_EQ(find_name_ci(d.path, "EXACT.ZIP"), "EXACT.ZIP");
    EXPECT_EQ(find_name_ci(d.path, "exact.zip"), "exact.zip");
    EXPECT_EQ(find_name_ci(d.path, "none.zip"), "");
    // What is looked up is an entry of the directory, not a path; the answer is the empty string,
    // as for a name that is not there.
    EXPECT_EQ(find_name_ci(d.path, "../x"), "");
    EXPECT_EQ(find_path_ci(d / "readme.txt"), d / "ReadMe.Txt");
}

TEST_F(Foundation, DateTextsForTimeZeroUnderEst5edt) {
    EXPECT_EQ(date_text(gmt_time(0)), "Thu Jan 01 00:00:00 1970");
    // EST is five hours behind GMT, so time zero falls on the evening before, in the old year.
    EXPECT_EQ(date_text(local_time(0)), "Wed Dec 31 19:00:00 1969");
    EXPECT_EQ(date_text(gmt_time(5 * 86400)), "Tue Jan 06 00:00:00 1970");
    // 3661 seconds are one hour, one minute and one second.
    EXPECT_EQ(hms_text(gmt_time(3661)), "01:01:01");
    // summer time under EST5EDT: four hours behind
    EXPECT_EQ(date_text(local_time(1720000000)), "Wed Jul 03 05:46:40 2024");
}

TEST_F(Foundation, AkaTableHoldsSixteen) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(add_aka(1, static_cast<int16_t>(100 + i), 1), 0);
    // The table is full with nets 100 to 115. The next entry is refused with 1 and must not
    // overwrite one already there, which the two checks below make sure of.
    EXPECT_EQ(add_aka(1, 999, 1), 1);
    EXPECT_EQ(aka_table[15].net, 115);
    for (auto& a : aka_table) EXPECT_NE(a.net, 999);
}

TEST_F(Foundation, ZoneOutboundTakesTheFirstOfDuplicateZones) {
    // Zone 1 is listed twice and the earlier entry, "/out/", counts. Zone 3 of the last node has
    // no entry, which gives 1 and a log line.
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
    // The limit of 254 counts characters returned, newline included. The line of 300 x comes in
    // two pieces, 254 and then 46 with the newline, and no character is lost between them.
    ASSERT_EQ(f.read_line(line, 254), rd::ok);
    EXPECT_EQ(line.size(), 254u);
    ASSERT_EQ(f.read_line(line, 254), rd::ok);
    EXPECT_EQ(line, std::string(46, 'x') + "\n");
    ASSERT_EQ(f.read_line(line, 254), rd::ok);
    // A last line without a newline is still a good line; the end of file shows only at the next
    // call.
    EXPECT_EQ(line, "last");
    EXPECT_EQ(f.read_line(line, 254), rd::eof);
}

TEST_F(Foundation, WholeLinesStayWhole) {
    temp_dir d;
    const std::string long_line(300, 'x'), endless(WHOLE_LINE_MAX + 10, 'y');
    // The length 9 is given because a literal with a NUL in it would otherwise end there. That
    // line is read as "nul": the rest goes, its newline too.
    write_file(d / "t", "short\r\n" + long_line + "\r\n" + std::string("nul\0tail\n", 9) + endless + "\nafter\nlast");
    File f;
    ASSERT_TRUE(f.open(d / "t", "r"));
    std::string line;
    std::vector<std::string> got;
    while (f.read_whole_line(line) == rd::ok) got.push_back(line);
    // The endless line is cut to WHOLE_LINE_MAX characters and given a newline. Its last ten
    // characters are skipped, so the next read starts at "after" and not in the middle of the
    // line.
    EXPECT_EQ(got, (std::vector<std::string>{"short\r\n", long_line + "\r\n", "nul",
                                             std::string(WHOLE_LINE_MAX, 'y') + "\n", "after\n", "last"}));
}

namespace {
// Global because the hooks are plain function pointers and cannot capture the path.
std::string race_target;   // created by the hooks below at the moment of the rename
int rename_after_target_appears(int fa, const char* a, int fb, const char* b, unsigned flags) {
    write_file(race_target, "arrived meanwhile");
    return real_os.renameat2(fa, a, fb, b, flags);
}
// Fails with EINVAL, which renameat2 gives when the file system does not support a flag. This
// sends rename_file to link and unlink.
int rename_unsupported(int, const char*, int, const char*, unsigned) {
    errno = EINVAL;
    return -1;
}
// Refuses only the old name, so the new link can still be removed when the move is undone.
int failing_unlink(const char* p) {
    if (std::string(p).find("OLD.TXT") == std::string::npos) return real_os.unlink(p);
    errno = EACCES;
    return -1;
}
}  // namespace

TEST_F(Foundation, RenameNeverReplaces) {
    struct rcase {
        std::string name;
        std::string existing;   // a file lying under the new name beforehand ("" none)
        bool appears;           // a file of the new name appears at the moment of the rename
        bool no_noreplace;      // the file system cannot rename without replacing
        // unlink of the old name fails after the link under the new name was made
        bool unlink_fails;
        // the expected outcome: true for result 0 and only the new name left
        bool moved;
    } cases[] = {
        {"free name", "", false, false, false, true},
        {"same name", "NEW.TXT", false, false, false, false},
        {"other case", "new.txt", false, false, false, false},
        {"appears meanwhile", "", true, false, false, false},
        {"link and unlink", "", false, true, false, true},
        {"link and unlink, appears meanwhile", "", true, true, false, false},
        {"old name cannot go", "", false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir d;
        write_file(d / "OLD.TXT", "ours");
        if (!c.existing.empty()) write_file(d / c.existing, "theirs");
        race_target = d / "NEW.TXT";
        if (c.no_noreplace) os.renameat2 = rename_unsupported;
        // Without renameat2 the move goes through link, so the rival file has to appear there;
        // otherwise it appears inside the rename itself.
        if (c.appears && c.no_noreplace) {
            // between the check and the link
            os.link = [](const char* a, const char* b) {
                write_file(race_target, "arrived meanwhile");
                return real_os.link(a, b);
            };
        } else if (c.appears) {
            os.renameat2 = rename_after_target_appears;
        }
        if (c.unlink_fails) os.unlink = failing_unlink;
        int rc = rename_file(d / "OLD.TXT", d / "NEW.TXT");
        // errno is saved at once, before the checks below make calls that could change it. The
        // real functions are back before those checks run.
        int err = errno;
        os = real_os;
        EXPECT_EQ(rc, c.moved ? 0 : 1);
        if (c.moved) {
            EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"NEW.TXT"});
            EXPECT_EQ(read_file(d / "NEW.TXT"), "ours");
            continue;
        }
        EXPECT_EQ(read_file(d / "OLD.TXT"), "ours");
        if (!c.existing.empty()) {
            // Also holds for "new.txt", which the system would not see as a clash where case
            // matters, so rename_file has to look for other spellings itself.
            EXPECT_EQ(err, EEXIST);
            EXPECT_EQ(read_file(d / c.existing), "theirs");
        } else if (c.appears) {
            EXPECT_EQ(err, EEXIST);
            EXPECT_EQ(read_file(d / "NEW.TXT"), "arrived meanwhile");
        } else {
            EXPECT_FALSE(exists(d / "NEW.TXT"));   // the second link is taken back
        }
    }

    // a move that looks only for exactly the new name
    {
        temp_dir d;
        write_file(d / "OLD.TXT", "ours");
        write_file(d / "new.txt", "theirs");
        EXPECT_EQ(rename_file(d / "OLD.TXT", d / "NEW.TXT", name_match::exact), 0);
        EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"NEW.TXT", "new.txt"}));
        write_file(d / "OLD.TXT", "again");
        // Exact matching ignores other spellings, but a file of the very same name is still not
        // replaced.
        EXPECT_EQ(rename_file(d / "OLD.TXT", d / "NEW.TXT", name_match::exact), 1);
        EXPECT_EQ(read_file(d / "NEW.TXT"), "ours");
    }

    // the rewrite of a file in place replaces it in one step
    temp_dir d;
    write_file(d / "A.FLO", "old");
    write_file(d / "TEMPFLO.$$$", "new");
    // Unlike rename_file, this is meant to put the new file over an existing one.
    EXPECT_EQ(replace_file(d / "TEMPFLO.$$$", d / "A.FLO"), 0);
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"A.FLO"});
    EXPECT_EQ(read_file(d / "A.FLO"), "new");
}

TEST_F(Foundation, CopyFileTellsWhetherItMadeTheTarget) {
    temp_dir d;
    write_file(d / "src", "new");
    write_file(d / "there", "old");
    // Starts as the opposite of the first expected answer. The false left by the first copy does
    // the same for the second.
    bool created = true;
    ASSERT_EQ(copy_file(d / "src", d / "there", &created), 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(read_file(d / "there"), "new");
    ASSERT_EQ(copy_file(d / "src", d / "fresh", &created), 0);
    EXPECT_TRUE(created);
    EXPECT_EQ(read_file(d / "fresh"), "new");
}

TEST_F(Foundation, OpeningRefusesLinksWhenAsked) {
    temp_dir d;
    write_file(d / "real", "data");
    ASSERT_EQ(symlink((d / "real").c_str(), (d / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    File f;
    EXPECT_TRUE(f.open(d / "link", "r"));
    f.close();
    EXPECT_FALSE(f.open(d / "link", "r", links::refuse));
    // links::refuse turns away a FIFO too, not just links. Nobody writes to this one, so an open
    // that waited for a writer would hang the test.
    EXPECT_FALSE(f.open(d / "fifo", "r", links::refuse));
    EXPECT_TRUE(f.open(d / "real", "r", links::refuse));
    uint32_t crc = 0;
    auto r = capture([&] { EXPECT_EQ(file_crc32(d / "link", crc, links::refuse), 1); });
    EXPECT_TRUE(has_line(r.first, "! Can't open " + (d / "link") + " to get CRC32"));
}

// The first bytes of a listed file in one open, read and close, within the
// directory held open or, when it cannot be opened, by the full path:
// whatever took the file's place meanwhile never blocks, and only a file
// that cannot be read is a read failure.
TEST_F(Foundation, FileHeadsAreReadWithoutBlocking) {
    temp_dir d;
    write_file(d / "long", "0123456789");
    write_file(d / "short", "012");
    make_dir(d / "dir");
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((d / "written").c_str(), 0600), 0);
    // O_RDWR lets the open return without another process at the far end. While it is held, a read
    // finds a writer but no data, unlike "fifo", where the missing writer means end of file and an
    // empty head.
    int writer = ::open((d / "written").c_str(), O_RDWR);   // a writer that writes nothing
    ASSERT_GE(writer, 0);
    struct {
        std::string name;
        // The number in the last two cases tells how many opens under d.path fail. With 1 only the
        // directory cannot be opened and the full path still works; with 2 that fails as well.
        std::vector<fault> faults;
        head_read st;
        int err;           // when not ok
        std::string got;
    } cases[] = {
        {"long", {}, head_read::ok, 0, "01234"},
        {"short", {}, head_read::ok, 0, "012"},
        {"missing", {}, head_read::not_opened, ENOENT, ""},
        {"dir", {}, head_read::not_opened, EISDIR, ""},
        {"fifo", {}, head_read::ok, 0, ""},
        {"written", {}, head_read::not_opened, EINVAL, ""},
        {"long", {{op::open, EACCES, "long"}}, head_read::not_opened, EACCES, ""},
        {"long", {{op::read, EIO, "long"}}, head_read::not_read, EIO, ""},
        {"long", {{op::open, EACCES, d.path, 1}}, head_read::ok, 0, "01234"},   // the directory
        {"long", {{op::open, EACCES, d.path, 2}}, head_read::not_opened, EACCES, ""},
    };
    for (const auto& c : cases) {
        char buf[5];
        // 99 is more than the buffer holds, so read_file_head must set the count in failing cases
        // too; the string built below relies on it.
        size_t got = 99;
        head_read st;
        int err;
        {
            // Set up before dir_handle, because the open of the directory is one of the calls that
            // have to fail.
            fault_injector fi(c.faults);
            dir_handle dir(d.path);
            st = read_file_head(dir, c.name, buf, sizeof buf, got);
            // Taken inside the block, before the destructors can change errno.
            err = errno;
        }
        EXPECT_EQ(st, c.st) << c.name;
        // After a good read errno has no meaning, so it is compared only for failures.
        if (st != head_read::ok) {
            EXPECT_EQ(err, c.err) << c.name;
        }
        EXPECT_EQ(std::string(buf, got), c.got) << c.name;
    }
    ::close(writer);
}
