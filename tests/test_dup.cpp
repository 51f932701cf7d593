// Duplicate checking through the areas' DUP files.
#include <gtest/gtest.h>

#include <fstream>

#include "dup.h"
#include "helpers.h"
#include "log.h"
#include "records.h"

namespace {

// Runs `body` with the log captured; returns the log.
void append_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << text;
}

struct Dup : ::testing::Test {
    temp_dir d;
    dup_memory dups;      // the run's memory of the DUP files
    std::string log;      // everything the checks logged
    int fatal_code = -1;  // exit code of the last check that ended the run
    void SetUp() override {
        reset_globals();
        cfg.stopdup = true;
        cfg.stopdup_dir = d.path;
        cfg.quiet = true;
        area_table.resize(3);
        area_table[0].name = "NODEDIFF";
        area_table[1].name = "WEEKLY";
        area_table[2].name = "DAILY";
    }
    void TearDown() override { os = real_os; }

    int check(const std::string& area, const std::string& file, uint32_t crc) {
        tic_rec tic;
        tic.file = file;
        tic.crc = crc;
        int r = -1;
        fatal_code = -1;
        log += capture_log([&] {
            try {
                r = ck_stopdup(dups, tic, area);
            } catch (const fatal_exit& e) {
                fatal_code = e.code;
            }
        });
        return r;
    }
};

}  // namespace

TEST_F(Dup, FirstFileCreatesTheFileAndTheSameNameIsRefusedWhateverItsCrc) {
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 0x1234), 0);
    EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), "FILE.ZIP\r\n");
    EXPECT_EQ(log, "");

    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 0x9999), 1);
    EXPECT_TRUE(has_line(log, "! FILE.ZIP has been seen before in area NODEDIFF"));
    // names are compared without regard to case
    EXPECT_EQ(check("NODEDIFF", "file.zip", 0x1234), 1);
    EXPECT_TRUE(has_line(log, "! file.zip has been seen before in area NODEDIFF"));
    EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), "FILE.ZIP\r\n");
}

TEST_F(Dup, CrcRulesOfDupByCrcAndCrc2dup) {
    struct row {
        bool by_crc, crc2dup;
        int first, new_crc, same_crc;   // results of the three checks
        const char* content;
    };
    const row rows[] = {
        {true, true, 0, 0, 1, "FILE.ZIP 1A2B\r\nFILE.ZIP 3C4D\r\n"},
        {true, false, 0, 1, 1, "FILE.ZIP\r\n"},          // lines without CRC: names only
        {false, true, 0, 1, 1, "FILE.ZIP 1A2B\r\n"},     // CRC written but not compared
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.content);
        remove_file(d / "NODEDIFF.DUP");
        reset_globals();
        dups = dup_memory{};
        cfg.stopdup_dir = d.path;
        area_table.resize(1);
        area_table[0].name = "NODEDIFF";
        area_table[0].options = r.by_crc ? AREA_DUPBYCRC : 0;
        cfg.crc2dup = r.crc2dup;
        EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 0x1A2B), r.first);
        EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 0x3C4D), r.new_crc);
        EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 0x1A2B), r.same_crc);
        EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), r.content);
    }
}

TEST_F(Dup, LinesAreReadWholeAndParsedAsNameAndOptionalHexCrc) {
    // Found in any case; the 100-character line is one record, however long
    // (never a second one holding the name LONG.ZIP alone); its first word
    // is cut to 14.
    std::string long_line = std::string(79, 'X') + " LONG.ZIP" + std::string(12, ' ');
    ASSERT_EQ(long_line.size(), 100u);
    std::string content = long_line + "\r\nfile.zip 1a2b3c\r\n";
    write_file(d / "nodediff.dup", content);
    area_table[0].options = AREA_DUPBYCRC;
    cfg.crc2dup = true;

    EXPECT_EQ(check("NODEDIFF", "LONG.ZIP", 0x1), 0);          // no line with the name
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 0x1A2B3C), 1);     // small letters in the CRC
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 0x1A2B3D), 0);
    EXPECT_EQ(check("NODEDIFF", std::string(14, 'X'), 0x5), 1);
    EXPECT_EQ(check("NODEDIFF", std::string(13, 'X'), 0x0), 0);
    EXPECT_EQ(read_file(d / "nodediff.dup"), content + "LONG.ZIP 1\r\nFILE.ZIP 1A2B3D\r\nXXXXXXXXXXXXX 0\r\n");
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{"nodediff.dup"});

    std::string name;
    uint32_t crc = 0;
    EXPECT_EQ(parse_dup_line("  \t\r\n", name, crc), 0);
    EXPECT_EQ(parse_dup_line(" A.ZIP\r\n", name, crc), 1);
    EXPECT_EQ(name, "A.ZIP");
    EXPECT_EQ(parse_dup_line("A.ZIP 0xff", name, crc), 2);
    EXPECT_EQ(crc, 0xFFu);
    EXPECT_EQ(parse_dup_line("A.ZIP 123456789", name, crc), 2);   // beyond 32 bits
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    EXPECT_EQ(parse_dup_line("ABCDEFGHIJKLMNABC", name, crc), 2);  // the word goes on as CRC
    EXPECT_EQ(name, "ABCDEFGHIJKLMN");
    EXPECT_EQ(crc, 0xABCu);
}

// With LONGNAMES a DUP line holds a long name and its CRC in one part, and
// a word one longer than a long name never equals one.
TEST_F(Dup, WithLongnamesALineHoldsALongNameAndItsCrc) {
    cfg.longnames = true;
    cfg.crc2dup = true;
    area_table[0].options = AREA_DUPBYCRC;
    const std::string n255 = std::string(251, 'n') + ".ZIP";
    const std::string content = n255 + " 1A2B\r\n" + n255.substr(0, 200) + "X\r\n" + std::string(255, 'w') + "W\r\n";
    write_file(d / "NODEDIFF.DUP", content);
    EXPECT_EQ(check("NODEDIFF", n255, 0x1A2B), 1);
    EXPECT_EQ(check("NODEDIFF", n255, 0x3C4D), 0);
    EXPECT_EQ(check("NODEDIFF", n255.substr(0, 200) + "X", 0x5), 1);
    EXPECT_EQ(check("NODEDIFF", std::string(255, 'w'), 0x5), 0);
    EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), content + n255 + " 3C4D\r\n" + std::string(255, 'w') + " 5\r\n");
}

// A line that LONGNAMES wrote is one record when LONGNAMES is off again:
// the tail of a long name is never a name of its own.
TEST_F(Dup, ALongLineIsOneRecordInBothModes) {
    cfg.crc2dup = true;
    area_table[0].options = AREA_DUPBYCRC;
    const std::string long_name = std::string(79, 'a') + "readme.txt";
    const std::string content = long_name + " 1A2B\r\n";
    for (bool longnames : {false, true}) {
        SCOPED_TRACE(longnames ? "LONGNAMES" : "short names");
        cfg.longnames = longnames;
        dups = dup_memory{};
        write_file(d / "NODEDIFF.DUP", content);
        EXPECT_EQ(check("NODEDIFF", "README.TXT", 0x1A2B), 0);
        EXPECT_EQ(check("NODEDIFF", "README.TXT", 0x1A2B), 1);   // now it has been seen
        if (longnames) {
            EXPECT_EQ(check("NODEDIFF", long_name, 0x1A2B), 1);
        }
        EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), content + "README.TXT 1A2B\r\n");
    }
    // also when the line is read from where a check before left off
    cfg.longnames = false;
    dups = dup_memory{};
    write_file(d / "NODEDIFF.DUP", "");
    EXPECT_EQ(check("NODEDIFF", "FIRST.ZIP", 0x1), 0);
    append_file(d / "NODEDIFF.DUP", content);
    EXPECT_EQ(check("NODEDIFF", "README.TXT", 0x1A2B), 0);
}

TEST_F(Dup, RepeatedChecksSeeTheFileAsItNowIs) {
    // A last line without a line end is continued by the next line written.
    write_file(d / "NODEDIFF.DUP", "OLD.ZIP");
    EXPECT_EQ(check("NODEDIFF", "NEW.ZIP", 1), 0);
    EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), "OLD.ZIPNEW.ZIP\r\n");
    EXPECT_EQ(check("NODEDIFF", "NEW.ZIP", 1), 0);   // the line reads OLD.ZIPNEW.ZIP
    EXPECT_EQ(check("NODEDIFF", "OLD.ZIP", 1), 0);
    EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), "OLD.ZIPNEW.ZIP\r\nNEW.ZIP\r\nOLD.ZIP\r\n");

    // lines added by another program, then the file rewritten
    append_file(d / "NODEDIFF.DUP", "EXT.ZIP\r\n");
    EXPECT_EQ(check("NODEDIFF", "EXT.ZIP", 1), 1);
    write_file(d / "NODEDIFF.DUP", "X.ZIP\r\n");
    EXPECT_EQ(check("NODEDIFF", "EXT.ZIP", 1), 0);
    EXPECT_EQ(check("NODEDIFF", "X.ZIP", 1), 1);
    EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), "X.ZIP\r\nEXT.ZIP\r\n");

    // an unchanged file is consulted from memory, without reading it again
    fault_injector inj({{op::read, EIO, "NODEDIFF.DUP", 0}});
    EXPECT_EQ(check("NODEDIFF", "X.ZIP", 1), 1);
    EXPECT_EQ(check("NODEDIFF", "Y.ZIP", 1), 0);
    EXPECT_EQ(inj.hits(), 0);
}

TEST_F(Dup, CheckOnlyModeRecordsNothing) {
    cfg.opt_check = true;
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 1), 0);
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 1), 0);
    EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), "");
    cfg.opt_check = false;
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 1), 0);
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 1), 1);
    EXPECT_EQ(read_file(d / "NODEDIFF.DUP"), "FILE.ZIP\r\n");
}

TEST_F(Dup, AreasWithTheSameStopdupNameShareOneFile) {
    area_table[0].stopdup = "SHARED";
    area_table[1].stopdup = "Shared";
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 1), 0);
    EXPECT_EQ(check("WEEKLY", "FILE.ZIP", 1), 1);
    EXPECT_TRUE(has_line(log, "! FILE.ZIP has been seen before in area WEEKLY"));
    EXPECT_EQ(check("DAILY", "FILE.ZIP", 1), 0);
    EXPECT_EQ(check("WEEKLY", "OTHER.ZIP", 1), 0);
    EXPECT_EQ(check("NODEDIFF", "OTHER.ZIP", 1), 1);
    EXPECT_EQ(list_dir(d.path), (std::vector<std::string>{"DAILY.DUP", "SHARED.DUP"}));
    EXPECT_EQ(read_file(d / "SHARED.DUP"), "FILE.ZIP\r\nOTHER.ZIP\r\n");
}

TEST_F(Dup, FailuresToOpenReadAndClose) {
    // a DUP file that cannot be opened refuses the file
    make_dir(d / "NODEDIFF.DUP");
    EXPECT_EQ(check("NODEDIFF", "FILE.ZIP", 1), 1);
    EXPECT_TRUE(has_line(log, "! Can't open " + d.path + "NODEDIFF.DUP"));

    // a read failure: a duplicate found before it still counts as one
    std::string big = "A.ZIP\r\n";
    while (big.size() < 70000) big += "FILLER.ZIP\r\n";
    write_file(d / "WEEKLY.DUP", big);
    {
        fault_injector inj({{op::read, EIO, "WEEKLY.DUP", 2}});
        EXPECT_EQ(check("WEEKLY", "A.ZIP", 1), 1);
    }
    EXPECT_TRUE(has_line(log, "! A.ZIP has been seen before in area WEEKLY"));
    {
        fault_injector inj({{op::read, EIO, "WEEKLY.DUP", 2}});
        EXPECT_EQ(check("WEEKLY", "B.ZIP", 1), 1);
    }
    EXPECT_TRUE(has_line(log, "! Error reading WEEKLY.DUP"));
    EXPECT_EQ(read_file(d / "WEEKLY.DUP"), big);
    EXPECT_EQ(check("WEEKLY", "B.ZIP", 1), 0);

    // closing after the write fails: the run ends with code 2
    {
        fault_injector inj({{op::close, ENOSPC, "DAILY.DUP", 1}});
        check("DAILY", "FILE.ZIP", 1);
    }
    EXPECT_EQ(fatal_code, 2);
    EXPECT_TRUE(has_line(log, "! Unable to close DUP file after write ... Out of diskspace?"));

    check("NOSUCH", "FILE.ZIP", 1);
    EXPECT_EQ(fatal_code, 6);
    EXPECT_TRUE(has_line(log, "! Unexpected failure to find area \"NOSUCH\" in ck_stopdup"));
}
