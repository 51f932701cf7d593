// Work records: written whole or not at all, progress appended line by line,
// read back with a torn tail left out, and listed in the order they were made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "helpers.h"
#include "records.h"
#include "run_state.h"
#include "work_record.h"

namespace {

struct WorkRecord : ::testing::Test {
    temp_dir d;
    run_state run;
    void SetUp() override {
        reset_globals();
        make_dir(d / "hold");
        cfg.hold_dir = d / "hold/";
        fixed_time = 1709618829;   // 01:07:09 EST
        os.time = fixed_clock;
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
};

const std::vector<std::string> INTENT = {"Control /in/a.tic", "File /area/A.ZIP", "To 1:234/2 FILES"};

}  // namespace

TEST_F(WorkRecord, WrittenWholeThenProgressAppended) {
    work_record r;
    ASSERT_EQ(r.create(run, work_kind::forwarding, INTENT), record_write::done);
    EXPECT_EQ(r.path(), d / "hold/MX100709.FWD");
    ASSERT_EQ(r.note("Moved"), record_write::done);
    ASSERT_EQ(r.note("Sent 1:234/2"), record_write::done);
    EXPECT_EQ(read_file(r.path()),
              "Forwarding 1\r\nControl /in/a.tic\r\nFile /area/A.ZIP\r\nTo 1:234/2 FILES\r\nEnd\r\n"
              "Moved\r\nSent 1:234/2\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(r.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);   // no wider than the control files it names

    work_record_text t;
    ASSERT_EQ(read_work_record(r.path(), t), record_read::whole);
    EXPECT_EQ(t.kind, work_kind::forwarding);
    EXPECT_EQ(t.intent, INTENT);
    EXPECT_EQ(t.progress, (std::vector<std::string>{"Moved", "Sent 1:234/2"}));

    // a second record of the same second gets the next name
    work_record r2;
    ASSERT_EQ(r2.create(run, work_kind::commands, {"Run /bin/true"}), record_write::done);
    EXPECT_EQ(r2.path(), d / "hold/MX200709.CMD");
    EXPECT_EQ(r.remove(), 0);
    EXPECT_FALSE(exists(d / "hold/MX100709.FWD"));
}

// A kill can stop the intent's one write, or a progress line's, at any byte:
// read back, a record whose End line is not whole never began its work, and
// a progress line without its line end does not count.
TEST_F(WorkRecord, ACutRecordReadsAsFarAsItsLastWholeLine) {
    const std::string whole = "Commands 1\r\nRun /bin/a\r\nEnd\r\nDone 1\r\nDone 2\r\n";
    const size_t end_at = whole.find("End\r\n") + 5;
    for (size_t len = 0; len <= whole.size(); ++len) {
        SCOPED_TRACE(len);
        write_file(d / "hold/cut.CMD", whole.substr(0, len));
        work_record_text t;
        record_read r = read_work_record(d / "hold/cut.CMD", t);
        if (len < end_at) {
            EXPECT_EQ(r, record_read::unfinished);
            continue;
        }
        ASSERT_EQ(r, record_read::whole);
        EXPECT_EQ(t.kind, work_kind::commands);
        EXPECT_EQ(t.intent, std::vector<std::string>{"Run /bin/a"});
        std::vector<std::string> progress;
        if (len >= whole.find("Done 2")) progress.push_back("Done 1");
        if (len == whole.size()) progress.push_back("Done 2");
        EXPECT_EQ(t.progress, progress);
    }
}

TEST_F(WorkRecord, WhatIsNoRecordIsToldApart) {
    struct {
        const char* text;
        record_read expect;
    } cases[] = {
        {"", record_read::unfinished},                                  // created, nothing written
        {"Forwarding 1\r\nFile x\r\n", record_read::unfinished},        // intent without its End
        {"Forwarding 2\r\nEnd\r\n", record_read::not_record},           // a version we do not know
        {"Sending 1\r\nEnd\r\n", record_read::not_record},              // a kind we do not know
        {"garbage without a line end", record_read::not_record},
        {"\x7f" "ELF\x02\x01\r\n", record_read::not_record},
        {"Announcements 1\nEnd\n", record_read::whole},                 // LF alone is a line end too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(d / "hold/x.FWD", c.text);
        work_record_text t;
        EXPECT_EQ(read_work_record(d / "hold/x.FWD", t), c.expect);
    }
    work_record_text t;
    EXPECT_EQ(read_work_record(d / "hold/none.FWD", t), record_read::unreadable);
}

// A record of any length is read a piece at a time: each whole progress
// line with the offset where it begins (a NUL inside a line is part of it),
// none of a torn tail, and beyond the length that read_work_record refuses.
TEST_F(WorkRecord, AScanReadsAnyLengthWithOffsets) {
    std::string text = "Announcements 1\r\nEnd\r\n";
    std::vector<std::pair<std::string, off_t>> want;
    for (int i = 0; text.size() <= WORK_RECORD_MAX; ++i) {
        std::string line = "Entry " + std::to_string(i) + std::string(static_cast<size_t>(i % 7000), 'x');
        if (i == 3) line += std::string(1, '\0') + "y";
        want.emplace_back(line, static_cast<off_t>(text.size()));
        text += line + "\r\n";
    }
    text += "Entry torn";
    write_file(d / "hold/big", text);
    work_record_text t;
    std::vector<std::pair<std::string, off_t>> got;
    EXPECT_EQ(scan_work_record(d / "hold/big", t, [&](const std::string& l, off_t at) { got.emplace_back(l, at); }),
              record_read::whole);
    EXPECT_EQ(t.kind, work_kind::announcements);
    EXPECT_TRUE(t.intent.empty());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(read_work_record(d / "hold/big", t), record_read::not_record);
    // cut within its first line, or before its End line
    for (const char* cut : {"Announce", "Announcements 1\r\nEn"}) {
        write_file(d / "hold/cut", cut);
        EXPECT_EQ(scan_work_record(d / "hold/cut", t, [](const std::string&, off_t) {}), record_read::unfinished);
    }
}

// A full disk leaves no part of a record: the intent not at all, a progress
// line not at all, and the record reads as it did.
TEST_F(WorkRecord, NoRoomLeavesNothingHalfWritten) {
    {
        fault_injector fi({{op::write, ENOSPC, ".FWD"}});
        work_record r;
        EXPECT_EQ(r.create(run, work_kind::forwarding, INTENT), record_write::no_room);
        EXPECT_FALSE(r.is_open());
    }
    EXPECT_EQ(list_dir(d / "hold"), std::vector<std::string>{});

    work_record r;
    ASSERT_EQ(r.create(run, work_kind::forwarding, INTENT), record_write::done);
    std::string before = read_file(r.path());
    // (the record was opened before the faults were set: every write fails)
    {
        fault_injector fi({{op::write, EDQUOT, ""}});
        EXPECT_EQ(r.note("Moved"), record_write::no_room);
    }
    {
        fault_injector fi({{op::write, EIO, ""}});
        EXPECT_EQ(r.note("Moved"), record_write::failed);
    }
    EXPECT_EQ(read_file(r.path()), before);
    EXPECT_TRUE(no_room(EFBIG));
    EXPECT_FALSE(no_room(EACCES));
}

// A record is taken by one run at a time, without waiting.
TEST_F(WorkRecord, ARecordsOwnLockIsTakenOnce) {
    work_record made;
    ASSERT_EQ(made.create(run, work_kind::commands, {"Run /bin/a"}), record_write::done);
    made.close();
    work_record first, second;
    ASSERT_TRUE(first.open(d / "hold/MX100709.CMD"));
    ASSERT_TRUE(second.open(d / "hold/MX100709.CMD"));
    EXPECT_TRUE(first.try_lock());
    EXPECT_FALSE(second.try_lock());
    first.close();
    EXPECT_TRUE(second.try_lock());
}

TEST_F(WorkRecord, RecordsAreListedInTheOrderTheyWereMade) {
    // names in one order, times in another; two of the same time by name
    const struct {
        const char* name;
        long sec, nsec;
    } files[] = {{"MX100709.FWD", 300, 0}, {"MX200709.FWD", 100, 5}, {"MX300709.FWD", 100, 7},
                 {"MX000000.FWD", 200, 0}, {"MX990000.FWD", 200, 0}, {"MX400709.CMD", 50, 0}};
    for (const auto& f : files) {
        write_file(d / ("hold/" + std::string(f.name)), "Forwarding 1\r\nEnd\r\n");
        struct timespec t[2] = {{f.sec, f.nsec}, {f.sec, f.nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (d / "hold/" + f.name).c_str(), t, 0), 0);
    }
    EXPECT_EQ(list_work_records(work_kind::forwarding),
              (std::vector<std::string>{"MX200709.FWD", "MX300709.FWD", "MX000000.FWD", "MX990000.FWD",
                                        "MX100709.FWD"}));
    EXPECT_EQ(list_work_records(work_kind::commands), std::vector<std::string>{"MX400709.CMD"});
}

// Marks kept in place: written with the intent, set by a store into the
// mapped file, read back as the file holds them (a killed process loses
// none of them: the page is the file's). Where they cannot be mapped, the
// caller is told, and writes its lines instead.
TEST_F(WorkRecord, MarksSetInPlace) {
    work_record r;
    // an intent long enough that the marks lie on the next page
    std::vector<std::string> intent(200, std::string(30, 'i'));
    std::string text;
    for (const auto& l : intent) text += l + "\r\n";
    ASSERT_EQ(r.create_text(run, work_kind::forwarding, text, "Marks .....\r\n"), record_write::done);
    ASSERT_TRUE(r.map_marks(6, 5));
    EXPECT_TRUE(r.set_mark(0, 's'));
    EXPECT_TRUE(r.set_mark(3, 'g'));
    EXPECT_FALSE(r.set_mark(5, 's'));   // beyond the marks
    ASSERT_EQ(r.note("Done list"), record_write::done);
    work_record_text t;
    ASSERT_EQ(read_work_record(r.path(), t), record_read::whole);
    EXPECT_EQ(t.progress, (std::vector<std::string>{"Marks s..g.", "Done list"}));
    // emptied for the next work, it maps that one's marks
    ASSERT_TRUE(r.empty_for_reuse());
    ASSERT_EQ(r.reuse(work_kind::forwarding, "Kind in\r\n", "Marks ..\r\n"), record_write::done);
    ASSERT_TRUE(r.map_marks(6, 2));
    EXPECT_TRUE(r.set_mark(1, 's'));
    ASSERT_EQ(read_work_record(r.path(), t), record_read::whole);
    EXPECT_EQ(t.progress, std::vector<std::string>{"Marks .s"});
    EXPECT_EQ(r.remove(), 0);
    work_record r2;
    {
        fault_injector fi({{op::mmap, ENOMEM, ".FWD"}});
        ASSERT_EQ(r2.create_text(run, work_kind::forwarding, "Kind in\r\n", "Marks ..\r\n"), record_write::done);
        EXPECT_FALSE(r2.map_marks(6, 2));
        EXPECT_EQ(fi.hits(), 1);
    }
    EXPECT_FALSE(r2.set_mark(0, 's'));
    EXPECT_EQ(r2.remove(), 0);
}
