// The announcement spool: entries written whole in one line each, read
// back with a torn tail left out, an arrival noted once.
#include <gtest/gtest.h>

#include "announce_spool.h"
#include "helpers.h"
#include "log.h"
#include "records.h"

namespace {

// The spool under test takes no path of its own: it is made in cfg.hold_dir, so pointing that at
// the temporary directory is what lets the tests find it as ANNOUNCE.SPL there.
struct Spool : ::testing::Test {
    temp_dir d;
    void SetUp() override {
        reset_globals();
        cfg.hold_dir = d.path;
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
    // The entries of the spool as read, as their lines.
    std::vector<std::string> read_back(std::vector<std::string>* packets = nullptr) {
        std::vector<std::string> lines, p;
        // Every entry is checked twice: as the scan delivers it, and read alone from its place
        // through a second handle while the scan is still under way. A wrong place thus fails in
        // each test that reads back, not in one of its own.
        scan_spool(d / "ANNOUNCE.SPL", [&](const announce_entry& e, spool_place at) {
            lines.push_back(entry_line(e));
            File f;
            announce_entry again;   // its line read alone gives the same entry
            EXPECT_TRUE(f.open(d / "ANNOUNCE.SPL", "rb") && read_entry_at(f, at, again));
            EXPECT_EQ(entry_line(again), entry_line(e));
        }, p);
        if (packets) *packets = p;
        return lines;
    }
};

// The description's second line starts with blanks on purpose, to show that indentation survives
// the spool. An empty id makes an entry that is never taken for a known one.
announce_entry entry(const std::string& file, const std::string& id = "", const std::string& echo = "NEWFILES") {
    announce_entry e;
    e.echo = echo;
    e.area = "FILES";
    e.file = file;
    e.size = 4321;
    e.origin = "1:234/1";
    e.id = id;
    e.desc = {"First line", "  second, indented"};
    return e;
}

}  // namespace

TEST_F(Spool, EntriesReadBackAsTheyWereWritten) {
    announce_entry bare = entry("BARE.ZIP");
    // An unknown size has to come back as -1, although an empty size field is refused further
    // down.
    bare.size = -1;
    bare.origin.clear();
    bare.desc.clear();
    // The longest line here: 298 bytes up to the id, then 60 description lines of 68 bytes with a
    // tab before each, 4438 bytes in all. A reader with a 4096-byte line buffer would cut it.
    announce_entry long_one = entry(std::string(255, 'n'), "MX110709");
    long_one.desc.assign(60, std::string(68, 'd'));
    for (const auto& e : {entry("A.ZIP"), bare, long_one}) {
        std::string line = entry_line(e);
        announce_entry back;
        ASSERT_TRUE(parse_entry(line, back)) << line;
        EXPECT_EQ(entry_line(back), line);
        // Equal lines alone would not show a field that entry_line leaves out, so these are
        // compared with the original.
        EXPECT_EQ(back.size, e.size);
        EXPECT_EQ(back.desc, e.desc);
        EXPECT_EQ(back.id, e.id);
    }
    EXPECT_EQ(entry_line(entry("A.ZIP", "MX110709")),
              "Entry NEWFILES\tFILES\tA.ZIP\t4321\t1:234/1\tMX110709\tFirst line\t  second, indented");
    // In order: no id field, a letter in the size, an empty size, an empty echo tag, another
    // keyword, an empty file name, a keyword in small letters.
    for (const char* bad : {"Entry NEWFILES\tFILES\tA.ZIP\t4321\t1:234/1", "Entry NEWFILES\tFILES\tA.ZIP\t43x\t\t",
                            "Entry NEWFILES\tFILES\tA.ZIP\t\t\t", "Entry \tFILES\tA.ZIP\t1\t\t", "Packet /in/1.$$$",
                            "Entry NEWFILES\tFILES\t\t1\t\t", "entry NEWFILES\tFILES\tA.ZIP\t1\t\t"}) {
        announce_entry e;
        EXPECT_FALSE(parse_entry(bad, e)) << bad;
    }
}

TEST_F(Spool, PrintableText) {
    // Each control byte becomes one blank, runs are not merged, and blanks at the end go; the
    // UTF-8 bytes stay. Tabs part the fields of an entry and CR LF ends it, so neither may occur
    // inside a text. The literal is split because \x7f would otherwise take "caf" as further hex
    // digits.
    EXPECT_EQ(printable_text("tab\there\rcr\nlf\x01\x7f" "caf\xC3\xA9  \t"), "tab here cr lf  caf\xC3\xA9");
}

// The spool is made on its first entry; each entry is one line in one
// write; an arrival's entry for an echo tag is added once, also when the
// run reads a spool that an earlier run left.
TEST_F(Spool, AnArrivalIsNotedOncePerEchoTag) {
    {
        announce_spool s;
        EXPECT_EQ(add_spool_entry(s, entry("A.ZIP", "MX110709")), spool_add::added);
        EXPECT_EQ(add_spool_entry(s, entry("B.ZIP")), spool_add::added);
        EXPECT_EQ(add_spool_entry(s, entry("B.ZIP")), spool_add::added);   // no id: nothing tells them apart
        EXPECT_EQ(add_spool_entry(s, entry("A.ZIP", "MX110709")), spool_add::known);
        EXPECT_EQ(add_spool_entry(s, entry("A.ZIP", "MX110709", "LOCAL.FILES")), spool_add::added);
    }
    EXPECT_EQ(read_file(d / "ANNOUNCE.SPL"),
              "Announcements 1\r\nEnd\r\n" + entry_line(entry("A.ZIP", "MX110709")) + "\r\n" +
                  entry_line(entry("B.ZIP")) + "\r\n" + entry_line(entry("B.ZIP")) + "\r\n" +
                  entry_line(entry("A.ZIP", "MX110709", "LOCAL.FILES")) + "\r\n");
    // A new object has no memory of the ids added above, so it can answer "known" only from the
    // file.
    announce_spool next_run;
    EXPECT_EQ(add_spool_entry(next_run, entry("A.ZIP", "MX110709")), spool_add::known);
    EXPECT_EQ(add_spool_entry(next_run, entry("C.ZIP", "MX210709")), spool_add::added);
    EXPECT_EQ(read_back().size(), 5u);

    EXPECT_EQ(remove_spool(next_run), 0);
    EXPECT_FALSE(exists(d / "ANNOUNCE.SPL"));
    // The same object is used again, so the removal must also have cleared the ids it remembered.
    EXPECT_EQ(add_spool_entry(next_run, entry("A.ZIP", "MX110709")), spool_add::added);   // posted: a new arrival
}

// A kill can cut the spool at any byte: read back, every whole entry is
// there and no part of a cut one.
TEST_F(Spool, ACutSpoolReadsAsFarAsItsLastWholeEntry) {
    {
        announce_spool s;
        for (const char* f : {"A.ZIP", "B.ZIP", "C.ZIP"}) ASSERT_EQ(add_spool_entry(s, entry(f)), spool_add::added);
        ASSERT_TRUE(note_spool_packet(s, "/in/65e6b68d.$$$"));
    }
    const std::string whole = read_file(d / "ANNOUNCE.SPL");
    const std::vector<std::string> all = {entry_line(entry("A.ZIP")), entry_line(entry("B.ZIP")),
                                          entry_line(entry("C.ZIP"))};
    for (size_t len = 0; len <= whole.size(); ++len) {
        SCOPED_TRACE(len);
        write_file(d / "ANNOUNCE.SPL", whole.substr(0, len));
        std::vector<std::string> want;
        size_t pos = whole.find("End\r\n") + 5;
        for (const auto& l : all) {
            pos += l.size() + 2;
            if (len >= pos) want.push_back(l);
        }
        std::vector<std::string> packets;
        EXPECT_EQ(read_back(&packets), want);
        // The Packet line is the last one written, so a spool even one byte short must not report
        // it.
        EXPECT_EQ(packets.size(), len == whole.size() ? 1u : 0u);
    }
}

TEST_F(Spool, ABadLineIsPassedByAndAFullDiskReported) {
    write_file(d / "ANNOUNCE.SPL", "Announcements 1\r\nEnd\r\n" + entry_line(entry("A.ZIP")) +
                                       "\r\nEntry garbage\r\n" + entry_line(entry("B.ZIP")) + "\r\n");
    std::vector<std::string> lines;
    std::string log = capture_log([&] { lines = read_back(); });
    EXPECT_EQ(lines.size(), 2u);
    // The place reported is the offset at which the bad line starts, counted from 0: 22 + 70 + 2 =
    // 94.
    size_t at = std::string("Announcements 1\r\nEnd\r\n").size() + entry_line(entry("A.ZIP")).size() + 2;
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Bad line in " + (d / "ANNOUNCE.SPL") + " at byte " +
                                                       std::to_string(at) + ", passed by"});

    std::string before = read_file(d / "ANNOUNCE.SPL");
    announce_spool s;
    log = capture_log([&] {
        fault_injector fi({{op::write, ENOSPC, "ANNOUNCE.SPL"}});
        EXPECT_EQ(add_spool_entry(s, entry("C.ZIP")), spool_add::failed);
    });
    // The bad line is still in the file, yet adding must log nothing but its own failure.
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Can't add C.ZIP to " + (d / "ANNOUNCE.SPL") +
                                                       " (No space left on device)"});
    EXPECT_EQ(read_file(d / "ANNOUNCE.SPL"), before);
    // With the spool gone, the next add has to make it first, so the same write error now strikes
    // the making and gives the other message.
    EXPECT_EQ(remove_spool(s), 0);
    log = capture_log([&] {
        fault_injector fi({{op::write, ENOSPC, "ANNOUNCE.SPL"}});
        EXPECT_EQ(add_spool_entry(s, entry("C.ZIP")), spool_add::failed);
    });
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"! Can't make " + (d / "ANNOUNCE.SPL") +
                                                       " (No space left on device)"});
    EXPECT_FALSE(exists(d / "ANNOUNCE.SPL"));   // nothing half made
}
