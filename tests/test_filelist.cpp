// File lists and the announcer's RAD records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include "dates.h"
#include "filelist.h"
#include "helpers.h"
#include "log.h"
#include "records.h"
#include "run_state.h"

namespace {

// Differs from the clock that prepare() fixes in date and weekday alike, so an expected text shows
// whether a field took the file's time or the current one.
constexpr time_t FILE_STAMP = 1057334400;   // Fri 04 Jul 2003 12:00:00 EDT

// Runs `body` with the log captured; returns the log.
void make_file(const std::string& path, size_t size) {
    write_file(path, std::string(size, 'x'));
    struct timespec ts[2] = {{FILE_STAMP, 0}, {FILE_STAMP, 0}};
    // ASSERT_ macros leave the function with a bare return, so this helper must return void; after
    // a failure here the calling test still goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// Gives a test a directory with one stamped file and the state of its tossing. entry() formats a
// line in memory, list() appends it to a list on disk, and both add what was logged to `log`,
// which a test can check once at its end. prepare() can be called again in mid-test for a clean
// start.
struct FileList : ::testing::Test {
    temp_dir d;
    std::unique_ptr<run_state> run;   // a fresh one for each file put into its area
    std::unique_ptr<ctl_state> ctl;   // the file just put into its area
    std::string log;
    // -1 stands for a run that did not end in a fatal exit.
    int fatal_code = -1;
    void SetUp() override {
        // The zone must be set before init_tz(), since the expected dates and hours are local
        // times.
        setenv("TZ", "EST5EDT", 1);
        init_tz();
        make_file(d / "FILE.ZIP", 123456);
        prepare();
    }
    // prepare() puts a fixed clock into the global `os`; without this it would stay there for the
    // tests that follow.
    void TearDown() override { os = real_os; }

    // The state of a file just put into its area.
    void prepare() {
        // The reset comes first, so that nothing it clears can undo the settings made below it.
        reset_globals();
        run = std::make_unique<run_state>();
        ctl = std::make_unique<ctl_state>();
        cfg.quiet = true;
        fixed_time = 1709618529;   // Tue 05 Mar 2024 01:02:09 EST
        os.time = fixed_clock;
        ctl->file_dir = d.path;
        ctl->tic.area = "NODEDIFF";
        ctl->tic.file = "FILE.ZIP";
        ctl->tic.desc = "A test";
        ctl->tic.crc = 0x1A2B3C;
    }

    // Does not call prepare(), so settings made by one format are still there for the next call.
    std::string entry(const std::string& format, const std::string& desc) {
        ctl->listfmt = format;
        ctl->tic.desc = desc;
        // The old text must be gone from the result: a line is built anew, not appended to what
        // the caller's string holds.
        std::string out = "stale";
        bool built = false;
        log += capture_log([&] { built = make_list_line(*run, *ctl, out); });
        EXPECT_TRUE(built);
        return out;
    }

    void list(const std::string& listname) {
        fatal_code = -1;
        // The exception is caught inside the captured function, so the lines logged before a fatal
        // exit are kept. The return value of do_filesbbs is dropped; tests that need it call the
        // function themselves.
        log += capture_log([&] {
            try {
                do_filesbbs(*run, *ctl, listname);
            } catch (const fatal_exit& e) {
                fatal_code = e.code;
            }
        });
    }
};

}  // namespace

// A field is %number:width.mode, and a negative width aligns left. The caller's format goes before
// the global one; with both empty, the name is padded to 14 columns and the description follows.
TEST_F(FileList, FormatLanguage) {
    struct row {
        const char* current;   // the caller's list format
        const char* global;    // LISTFMT
        const char* desc;
        std::string want;
    };
    // With "abcdefghij", %1:-4 cuts to "abcd". Mode 1 wraps and starts further lines with "!>",
    // the last piece padded to the width: "ij  ", or "  ij" when aligned right. Mode 2 wraps
    // without that mark and pads the last piece on the right even for a positive width. Size and
    // checksum are not cut by a narrow width: %4:4 still gives 123456. Numbers without a field,
    // such as %9, give nothing, and an unknown letter stands for itself.
    const row rows[] = {
        {"", "", "A test", "FILE.ZIP      A test"},
        {"", "%3|%8", "", "FILE.ZIP|NODEDIFF"},
        {"%1:-5.1", "%3", "abcdefghij", "abcde\n!>fghij"},
        {"%100:4.0%1:-5.2", "", "abcdefghij", "abcde\n    fghij"},
        {"%1:5", "", "abcdefgh", "abcde"},
        {"%1:10", "", "abc", "       abc"},
        {"%1:-8|%3:-10|", "", "abc", "abc     |FILE.ZIP  |"},
        {"%1:-4", "", "abcdefghij", "abcd"},
        {"%1:-4.1", "", "abcdefghij", "abcd\n!>efgh\n!>ij  "},
        {"%1:4.1", "", "abcdefghij", "abcd\n!>efgh\n!>  ij"},
        {"%1:4.2", "", "abcdefghij", "abcd\nefgh\nij  "},
        {"%1:6.2", "", "abc", "   abc"},
        {"100%% [%3]", "", "", "100% [FILE.ZIP]"},
        {"%x%Q", "", "", "xQ"},
        {"<%9><%101:5.1><%0>", "", "d", "<><><>"},
        {"%4|%4:4|%4:8|%4:-8|", "", "", "123456|123456|  123456|123456  |"},
        {"%7|%7:-8|%7:3", "", "", "1A2B3C|1A2B3C  |1A2B3C"},
        {"%5 %6 %6:3 %5:10", "", "", "07-04-03 Friday Fri   07-04-03"},
        {"%5:0.3 %6:0.3", "", "", "03-05-24 Tuesday"},
        {"%8 %2%3", "", "", "NODEDIFF " + d.path + "FILE.ZIP"},
        {"%3.5|%3:5.|% 3|%-3", "", "", "FILE.ZIP.5|FILE.|FILE.ZIP 3|-3"},
        {"%4:-300|", "", "", "123456" + std::string(LIST_LINE_LEN - 6, ' ')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.current);
        // The %100 row changes how later wrapped lines begin, so the state is made new for the
        // next row. This must come before cfg.listfmt is set.
        prepare();
        cfg.listfmt = r.global;
        EXPECT_EQ(entry(r.current, r.desc), r.want);
    }
    EXPECT_EQ(log, "");
}

// With LONGNAMES a name or tag longer than its field overflows it instead of
// being cut, and the entry has room for them; wrapping and other fields
// are as before.
TEST_F(FileList, LongNamesAndTagsOverflowTheirWidth) {
    // The name has 28 characters and the tag 14, both longer than the widths of 13 and 8 below.
    const std::string name = "FSXNET-NODELIST-2026-241.ZIP", tag = "TQW_DEMOS_LONG";
    make_file(d / name, 10);
    struct row {
        bool longnames;
        const char* format;
        const char* desc;
        std::string want;
    };
    // Wrapping still applies with longnames: %3:-20.1 breaks the name after 20 characters and pads
    // "-241.ZIP" with 12 blanks to 20. Descriptions and directories are still cut. The last two
    // rows ask for more than the line holds, so the blanks end at its limit, which longnames
    // raises by 274 characters.
    const row rows[] = {
        {false, "%3:-13|%8:-8|%8:4", "", "FSXNET-NODELI|TQW_DEMO|TQW_"},
        {true, "%3:-13|%8:-8|%8:4", "", name + "|" + tag + "|" + tag},
        {true, "%3:-13 %1", "A test", name + " A test"},
        {true, "%3:-20.1|", "", "FSXNET-NODELIST-2026\n!>-241.ZIP" + std::string(12, ' ') + "|"},
        {true, "%1:-4|%2:-3", "abcdefgh", "abcd|" + d.path.substr(0, 3)},
        {false, "%3 %4:-600|", "", name + " 10" + std::string(LIST_LINE_LEN - name.size() - 3, ' ')},
        {true, "%3 %4:-600|", "", name + " 10" + std::string(LIST_LINE_LEN + 274 - name.size() - 3, ' ')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        // prepare() puts back FILE.ZIP and NODEDIFF, so the long name and tag have to be set after
        // it.
        prepare();
        cfg.longnames = r.longnames;
        ctl->tic.file = name;
        ctl->tic.area = tag;
        EXPECT_EQ(entry(r.format, r.desc), r.want);
    }
    EXPECT_EQ(log, "");
}

TEST_F(FileList, WrapSettingsLastIntoLaterEntriesUntilReset) {
    // %100 prints nothing itself: its width 31 is the indent of later mode 2 lines and 124 is the
    // code of the character put before that indent, "|".
    EXPECT_EQ(entry("%100:31.124%3", ""), "FILE.ZIP");
    EXPECT_EQ(entry("%1:-5.2", "abcdefghij"), "abcde\n|" + std::string(31, ' ') + "fghij");
    // The "|" after "de " is the format's own text; the blank before it pads the last piece to
    // width 3.
    EXPECT_EQ(entry("%1:-3.2|", "abcde"), "abc\n|" + std::string(31, ' ') + "de |");
    // A fresh state drops both the indent and the character, so the second line starts at the
    // margin.
    prepare();
    EXPECT_EQ(entry("%1:-5.2", "abcdefghij"), "abcde\nfghij");
}

TEST_F(FileList, ListInTheFileDirectoryWithCrLf) {
    list("");
    // The entry is built with bare line feeds, and the list gets CR LF at the wrapped line too.
    ctl->listfmt = "%1:-5.1";
    ctl->tic.desc = "abcdefghij";
    list("");
    EXPECT_EQ(read_file(d / "FILES.BBS"), "FILE.ZIP      A test\r\nabcde\r\n!>fghij\r\n");
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"FILE.ZIP", "FILES.BBS"}));

    // an existing list is found whatever its case; an area's own list name
    temp_dir area;
    make_file(area / "FILE.ZIP", 5);
    write_file(area / "files.bbs", "old\r\n");
    write_file(area / "own.lst", "");
    ctl->file_dir = area.path;
    ctl->listfmt = "";
    // The configured name is in capitals while the file on disk is not; a second list beside it
    // would show up in list_dir below.
    cfg.listname = "FILES.BBS";
    list("");
    // A list name passed by the caller goes before cfg.listname.
    list("OWN.LST");
    EXPECT_EQ(read_file(area / "files.bbs"), "old\r\nFILE.ZIP      abcdefghij\r\n");
    EXPECT_EQ(read_file(area / "own.lst"), "FILE.ZIP      abcdefghij\r\n");
    EXPECT_EQ(list_dir(area.path), (std::vector<std::string>{"FILE.ZIP", "files.bbs", "own.lst"}));

    // the list names a file as it lies on disk
    make_file(area / "Mixed.zip", 5);
    // The lookup ignores case, and the line shows the spelling found on disk, not the one in the
    // ticket.
    ctl->tic.file = "MIXED.ZIP";
    list("OWN.LST");
    EXPECT_EQ(read_file(area / "own.lst"), "FILE.ZIP      abcdefghij\r\nMixed.zip     abcdefghij\r\n");

    // a file that vanished gets no line
    ctl->tic.file = "GONE.ZIP";
    list("");
    EXPECT_TRUE(has_line(log, "! File not found after tossing"));
    EXPECT_EQ(read_file(area / "files.bbs"), "old\r\nFILE.ZIP      abcdefghij\r\n");
    EXPECT_EQ(read_file(area / "own.lst"), "FILE.ZIP      abcdefghij\r\nMixed.zip     abcdefghij\r\n");
}

TEST_F(FileList, ListNameWithADirectoryIsSharedByAllAreas) {
    temp_dir lists, other;
    make_file(other / "OTHER.ZIP", 7);
    // Here the shared list comes from the configuration, below from the argument; both must lead
    // to the same file and leave the area directories without a list.
    cfg.listname = lists / "ALL.LST";
    // Width 3 pads the size 7 to "  7" but lets 123456 run over.
    cfg.listfmt = "%3:-10%4:3 %2";
    list("");
    ctl->file_dir = other.path;
    ctl->tic.file = "OTHER.ZIP";
    list(lists / "ALL.LST");
    EXPECT_EQ(read_file(lists / "ALL.LST"),
              "FILE.ZIP  123456 " + d.path + "\r\nOTHER.ZIP   7 " + other.path + "\r\n");
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"FILE.ZIP"});
    EXPECT_EQ(list_dir(other.path), std::vector<std::string>{"OTHER.ZIP"});
}

TEST_F(FileList, RadRecordInTheAnnouncer) {
    temp_dir hold;
    cfg.hold_dir = hold.path;
    cfg.raid = true;
    list("");   // the processor writes none
    EXPECT_EQ(list_dir(hold.path), std::vector<std::string>{});

    // The earlier call had cfg.raid set as well and made no record, so that setting alone is not
    // enough.
    announcer_mode = true;
    ctl->announcer = true;   // the announcer's file
    list("");
    EXPECT_EQ(list_dir(hold.path), std::vector<std::string>{"MX100209.RAD"});
    // One value a line: name, area, size, checksum in hexadecimal, the file's time in seconds
    // since 1970, and description.
    EXPECT_EQ(read_file(hold / "MX100209.RAD"),
              "FILE.ZIP\r\nNODEDIFF\r\n123456\r\n1A2B3C\r\n1057334400\r\nA test\r\n");
    EXPECT_EQ(read_file(d / "FILES.BBS"), "FILE.ZIP      A test\r\nFILE.ZIP      A test\r\n");
    EXPECT_EQ(log, "");

    // a RAD file that cannot be made: the entry is still written
    {
        // The block ends the injector's life, so the fault cannot touch the checks and calls after
        // it.
        fault_injector inj({{op::open, EACCES, ".RAD", 1}});
        list("");
    }
    EXPECT_TRUE(has_line(log, "! Unable to open RAD file"));
    EXPECT_EQ(read_file(d / "FILES.BBS"), std::string("FILE.ZIP      A test\r\n") + "FILE.ZIP      A test\r\n" +
                                              "FILE.ZIP      A test\r\n");
    // a list that cannot be opened: no entry and no RAD record
    {
        // The list is thus opened before a record is written: a failure here leaves the record
        // file out as well.
        fault_injector inj({{op::open, EACCES, "FILES.BBS", 1}});
        list("");
    }
    EXPECT_TRUE(has_line(log, "! Can't open " + d.path + "FILES.BBS"));
    EXPECT_EQ(list_dir(hold.path), std::vector<std::string>{"MX100209.RAD"});

    // failed closes end the run
    {
        fault_injector inj({{op::close, ENOSPC, ".RAD", 1}});
        list("");
    }
    EXPECT_EQ(fatal_code, 6);
    EXPECT_TRUE(has_line(log, "! Can't close RAD file - Out of Diskspace?"));
    announcer_mode = false;
    ctl->announcer = false;
    // a list that the disk has no room for: the caller is told, and leaves
    // the entry to a later run
    {
        fault_injector inj({{op::close, ENOSPC, "FILES.BBS", 1}});
        // Called directly because the result matters: 2 reports the failure to the caller, where a
        // failed close of the record file ends the run with code 6.
        log += capture_log([&] { EXPECT_EQ(do_filesbbs(*run, *ctl, ""), 2); });
    }
    EXPECT_TRUE(has_line(log, "! Unable to close " + d.path + "FILES.BBS ... Out of diskspace?"));
    // Read after the failed close, so whatever that call left in the list belongs to the state
    // compared with.
    std::string before = read_file(d / "FILES.BBS");
    {
        fault_injector inj({{op::write, ENOSPC, "FILES.BBS", 1}});
        log += capture_log([&] { EXPECT_EQ(do_filesbbs(*run, *ctl, ""), 2); });
    }
    EXPECT_EQ(read_file(d / "FILES.BBS"), before);   // nothing of the entry
}

// The result counts entries, not lines: an entry with two continuation lines counts as 1. Names
// match whatever their case, and a directory before the name is ignored.
TEST_F(FileList, AnEntryTakenOutWithItsContinuationLines) {
    // All of this has to survive. The indented line belongs to OTHER.ZIP, so a line that starts
    // with blanks goes or stays with the entry above it.
    const std::string others = "OTHER.ZIP     Another file\r\n"
                               "   its second line\r\n"
                               "OTHER.ZIPX    Not the same name\r\n";
    struct rcase {
        const char* name;
        std::string list;   // before; every entry of OLD.ZIP is to go
        int wrap_char;
        int removed;
    } cases[] = {
        {"one line", "OLD.ZIP       Old\r\n" + others, 0, 1},
        {"wrapped in mode 1", "OLD.ZIP       Old and\r\n!>longer\r\n" + others, 0, 1},
        {"wrapped in mode 2 with blanks", "OLD.ZIP       Old and\r\n              longer\r\n\tand tabbed\r\n" + others,
         0, 1},
        {"wrapped in mode 2 with a character", others + "old.zip       Old and\r\n|   longer\r\n", '|', 1},
        {"named by its path, twice, line ends alone", "/files/nodediff/OLD.ZIP Old\n" + others + "OLD.ZIP again\n", 0,
         2},
        {"the last line without its end", others + "OLD.ZIP       Old", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d / "FILES.BBS";
        write_file(path, c.list);
        // An unusual mode, so that a new file made with default permissions would be noticed.
        ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        // Neither a count nor the -1 of a failure, so a result that was not set is noticed.
        int removed = -2;
        log = capture_log([&] { removed = remove_list_entries(path, {"OLD.ZIP"}, c.wrap_char); });
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(log, "");
        std::string after = read_file(path);
        EXPECT_EQ(after.find("OLD"), std::string::npos) << after;
        EXPECT_EQ(after.find("old"), std::string::npos) << after;
        EXPECT_NE(after.find("OTHER.ZIPX    Not the same name"), std::string::npos) << after;
        EXPECT_NE(after.find("   its second line"), std::string::npos) << after;
        // written anew and renamed into place, with the list's mode
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        // Another inode shows that a new file took the list's place rather than the old one being
        // changed.
        EXPECT_NE(now.st_ino, before.st_ino);
        EXPECT_EQ(now.st_mode & 07777, 0604u);
        EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"FILE.ZIP", "FILES.BBS"}));
    }
}

TEST_F(FileList, AListWithoutTheEntryOrThatCannotBeRewrittenStaysAsItWas) {
    const std::string path = d / "FILES.BBS";
    // The second line starts with a blank, so it continues OTHER.ZIP and is no entry of OLD.ZIP,
    // though it names it.
    const std::string list = "OTHER.ZIP     Another file\r\n OLD.ZIP only mentioned\r\n";
    write_file(path, list);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(remove_list_entries(path, {"OLD.ZIP"}, 0), 0);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);   // not even rewritten
    // A list that does not exist counts as nothing removed, not as a failure.
    EXPECT_EQ(remove_list_entries(d / "NONE.BBS", {"OLD.ZIP"}, 0), 0);

    // Now there is an entry to remove, so the rewriting starts and can fail at making, closing or
    // renaming the new file.
    write_file(path, "OLD.ZIP Old\r\n" + list);
    struct {
        const char* name;
        fault f;
        std::string msg;
    } cases[] = {
        {"the new list cannot be made", {op::open, EACCES, "FILES.BBS.$$$"},
         "! Can't create " + path + ".$$$ (Permission denied)"},
        {"the new list cannot be written", {op::close, ENOSPC, "FILES.BBS.$$$"},
         "! Can't write " + path + ".$$$ (No space left on device)"},
        {"it cannot be renamed into place", {op::rename, EXDEV, "FILES.BBS.$$$"},
         "! Can't rename " + path + ".$$$ to " + path + " (Invalid cross-device link)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int removed = 0;
        {
            fault_injector fi({c.f});
            log = capture_log([&] { removed = remove_list_entries(path, {"OLD.ZIP"}, 0); });
        }
        // -1 sets a failure apart from 0, nothing to remove. The old list stays whole because it
        // is replaced by the rename at the end, and the half-made file is cleared away.
        EXPECT_EQ(removed, -1);
        EXPECT_EQ(log_texts(log), std::vector<std::string>{c.msg});
        EXPECT_EQ(read_file(path), "OLD.ZIP Old\r\n" + list);
        EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"FILE.ZIP", "FILES.BBS"}));
    }
    // a new list that a killed run left beside it is made anew
    write_file(path + ".$$$", "half");
    // The leftover text must not get into the result, nor may the leftover file stop the
    // rewriting.
    EXPECT_EQ(remove_list_entries(path, {"OLD.ZIP"}, 0), 1);
    EXPECT_EQ(read_file(path), list);
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"FILE.ZIP", "FILES.BBS"}));
}

// Yields the value that remove_list_entries takes to recognise continuation lines. It comes from
// the second number of %100, so 124 gives "|"; without %100 it is 0. In "%%100" the doubled sign
// is a plain percent, so no setting is read there.
TEST_F(FileList, TheWrapCharacterOfAFormat) {
    EXPECT_EQ(list_format_wrap_char("%3:-13 %1"), 0);
    EXPECT_EQ(list_format_wrap_char("%100:14.124%3:-13 %1:40.2"), '|');
    EXPECT_EQ(list_format_wrap_char("%%100:14.124 %3"), 0);
}
