// Areas that keep their newest files (Local Keep) and lose their old ones
// (Local Purge): only files their list names, never one that a line of ours
// still names, the list rewritten whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

#include "kill_points.h"
#include "moxtp.h"
#include "node_tree.h"
#include "purge.h"

namespace {

constexpr int32_t DAY = 86400;

// Returns the lines without their CRLF. Text after the last CRLF is dropped, so a list whose final
// line was cut short shows up as one line fewer.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t b = 0, e; (e = text.find("\r\n", b)) != std::string::npos; b = e + 2) out.push_back(text.substr(b, e - b));
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Joins each name with its reason, as in "ND.A20 (keep 3)", so that one comparison checks the
// choice, its order and which rule made it.
std::vector<std::string> names_of(const std::vector<purge_choice>& v) {
    std::vector<std::string> out;
    for (const auto& c : v) out.push_back(c.name + " " + c.why);
    return out;
}

// The place is the entry's position in the area's list, and put is the time the file was put in
// place, down to the nanosecond.
listed_file at(const std::string& name, size_t place, time_t put, long nsec = 0) {
    return listed_file{name, place, {put, nsec}};
}

// The real clock: a file's status-change time is the kernel's.
int32_t real_now() { return static_cast<int32_t>(::time(nullptr)); }

}  // namespace

// Five files, 9, 8, 7, 3 and 1 days old, in list order. Keep counts only names that match the
// pattern: with "nd.*" and keep 1, README is neither counted nor purged, and three of the four ND
// files go. Purge wants strictly more than the given days, so at 7 days README stays.
TEST(PurgeChoice, KeepCountsTheMatchingNamesAndPurgeTheDays) {
    const time_t now = 1709618829;
    std::vector<listed_file> five = {at("ND.A20", 0, now - 9 * DAY), at("ND.A21", 1, now - 8 * DAY),
                                     at("README", 2, now - 7 * DAY), at("ND.A22", 3, now - 3 * DAY),
                                     at("ND.A23", 4, now - 1 * DAY)};
    struct row {
        const char* name;
        int keep;
        const char* pattern;
        int days;
        std::vector<std::string> purged;
    } rows[] = {
        {"nothing set", 0, "*", 0, {}},
        {"keep 3 of all", 3, "*", 0, {"ND.A20 (keep 3)", "ND.A21 (keep 3)"}},
        {"keep 5 of 5", 5, "*", 0, {}},
        {"keep more than there are", 9, "*", 0, {}},
        {"keep 1 of a pattern, case ignored", 1, "nd.*", 0, {"ND.A20 (keep 1)", "ND.A21 (keep 1)", "ND.A22 (keep 1)"}},
        {"purge after 7 days", 0, "*", 7, {"ND.A20 (older than 7 days)", "ND.A21 (older than 7 days)"}},
        {"purge after 3 days: exactly 3 days stays", 0, "*", 3,
         {"ND.A20 (older than 3 days)", "ND.A21 (older than 3 days)", "README (older than 3 days)"}},
        {"both: keep says first", 2, "ND.*", 8,
         {"ND.A20 (keep 2)", "ND.A21 (keep 2)"}},
        {"both: age takes what keep leaves", 3, "ND.*", 7,
         {"ND.A20 (keep 3)", "ND.A21 (older than 7 days)"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh record for each row, so no setting carries over from the row before.
        area_rec a;
        a.keep = r.keep;
        a.keep_pattern = r.pattern;
        a.purge_days = r.days;
        EXPECT_EQ(names_of(choose_purged(a, five, now)), r.purged);
    }
}

TEST(PurgeChoice, NewestIsLaterInTheListThenLaterPutInPlace) {
    const time_t now = 1709618829;
    area_rec a;
    a.keep = 1;
    // the list's order counts, not the time stamps; a place shared (the
    // same name twice) goes by the time it was put in place
    EXPECT_EQ(names_of(choose_purged(a, {at("B", 1, now - 100), at("A", 0, now - 10)}, now)),
              std::vector<std::string>{"A (keep 1)"});
    // Both share place 0 and the same second, so the nanoseconds decide: 500 is older than 600.
    EXPECT_EQ(names_of(choose_purged(a, {at("B", 0, now, 600), at("A", 0, now, 500)}, now)),
              std::vector<std::string>{"A (keep 1)"});
}

namespace {

struct ListedFiles : ::testing::Test {
    temp_dir d;
    area_rec a;
    void SetUp() override {
        reset_globals();
        make_dir(d / "area");
        make_dir(d / "other");
        a.dir = d / "area/";
        a.name = "NODEDIFF";
    }
    void TearDown() override { reset_globals(); }
    // Gives "name@place" for each file found, in the order listed_files returns them. It expects
    // that call to succeed, so the test of an unreadable list calls listed_files itself.
    std::vector<std::string> names() {
        std::vector<listed_file> files;
        EXPECT_TRUE(listed_files(a, files));
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.name + "@" + std::to_string(f.place));
        return out;
    }
};

}  // namespace

TEST_F(ListedFiles, OnlyFilesThatAnEntryNamesAndThatLieInTheArea) {
    // OWN.TXT is in the area but in no entry, so it must not come back. ELSE.ZIP is in both
    // directories, and its entry gives the path of the other one, so the copy in the area must not
    // be taken for it.
    for (const char* f : {"ONE.ZIP", "two.zip", "THREE.ZIP", "OWN.TXT", "ELSE.ZIP"}) write_file(d / ("area/" + std::string(f)), "x");
    write_file(d / "other/ELSE.ZIP", "x");
    make_dir(d / "area/SUB");
    // The character code 124 is '|', which makes the second line below a continuation and not an
    // entry.
    a.listfmt = "%3:-13 %1:20.2%100:13.124";   // wraps with '|'
    write_file(d / "area/FILES.BBS",
               "ONE.ZIP      first\r\n"
               "|            ONE.ZIP: a continuation line naming a file is none\r\n"
               "GONE.ZIP     not there\r\n"
               "TWO.ZIP      case ignored\r\n"
               " THREE.ZIP   an indented line is no entry\r\n"
               "SUB          a directory\r\n"
               "FILES.BBS    the list itself\r\n"
               "../area/x    no plain name\r\n" +
                   d.path + "other/ELSE.ZIP  another directory's\r\n" + d.path +
                   "area/THREE.ZIP  a path into the area\r\n"
                   "ONE.ZIP      named again: the later place\r\n");
    // Places count entries from 0. The continuation and the indented line count for nothing, but
    // entries without a usable file, such as GONE.ZIP, still use up a place; that puts TWO.ZIP at
    // 2 and the path to THREE.ZIP at 7. ONE.ZIP keeps its first position in the result but takes
    // place 8 from its second entry. Names come back as spelled on disk, hence two.zip.
    EXPECT_EQ(names(), (std::vector<std::string>{"ONE.ZIP@8", "two.zip@2", "THREE.ZIP@7"}));
    // the put-in-place time is the status-change time
    std::vector<listed_file> files;
    ASSERT_TRUE(listed_files(a, files));
    struct stat st;
    ASSERT_EQ(stat((d / "area/ONE.ZIP").c_str(), &st), 0);
    EXPECT_EQ(files[0].put.tv_sec, st.st_ctim.tv_sec);
    EXPECT_EQ(files[0].put.tv_nsec, st.st_ctim.tv_nsec);
}

// A missing list is a success with no files, so nothing in such an area can be chosen. A list that
// exists but cannot be opened returns false, which lets a caller tell the two apart.
TEST_F(ListedFiles, NoListNoFileAndAnUnreadableListIsReported) {
    write_file(d / "area/ONE.ZIP", "x");
    EXPECT_EQ(names(), std::vector<std::string>{});
    write_file(d / "area/FILES.BBS", "ONE.ZIP x\r\n");
    fault_injector f({{op::open, EACCES, "FILES.BBS", 0}});
    std::vector<listed_file> files;
    std::string log = capture_log([&] { EXPECT_FALSE(listed_files(a, files)); });
    EXPECT_EQ(log_texts(log),
              std::vector<std::string>{"! Can't open " + d.path + "area/FILES.BBS (Permission denied)"});
}

namespace {

// moxtp runs on a node tree; the clock is the real one unless a test moves it.
struct Purge : ::testing::Test {
    node_tree t;
    void SetUp() override {
        // The kernel stamps status-change times from the real clock. With a fixed time far from
        // it, each file would have the wrong age.
        fixed_time = real_now();
        t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Keep 3\n1:234/1 pw1 *\n";
    }
    void TearDown() override { os = real_os; }
    // The clock is set again before each run and stands still at the time SetUp took, however long
    // the test lasts.
    run_result run(const std::vector<std::string>& args = {}) {
        os.time = fixed_clock;
        return t.run(args);
    }
    // Gives NODEDIFF.A20 and up. The names are 12 characters long for d from 0 to 9, which the
    // wrapping test and the kill test rely on.
    std::string name(int d) const { return "NODEDIFF.A2" + std::to_string(d); }
    // Puts a file and its TIC into the inbound directory. The content is "day" and the number, so
    // a test can tell the files apart after a purge.
    void send(int d, const std::vector<std::string>& more = {}) {
        t.tic("d" + std::to_string(d) + ".tic", name(d), "day " + std::to_string(d), more, "NODEDIFF");
    }
    std::string entry(int d) const { return name(d) + "  A test file"; }
    std::vector<std::string> list() const { return crlf_lines(read_file(t.p("a1/FILES.BBS"))); }
};

}  // namespace

// The first three runs only fill the area. Run 3 brings the fourth file and purges day 0, and run
// 4 purges day 1, which leaves days 2, 3 and 4 both on disk and in the list.
TEST_F(Purge, KeepThreeAfterFiveNodediffs) {
    t.extra = "STOPDUP " + t.p("dup") + "\n";
    for (int d = 0; d < 5; ++d) {
        SCOPED_TRACE(d);
        send(d);
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        if (d >= 3) EXPECT_TRUE(has(texts(r), "# Purging " + name(d - 3) + " from NODEDIFF (keep 3)")) << r.out;
        else EXPECT_EQ(r.out.find("Purging"), std::string::npos) << r.out;
    }
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", name(2), name(3), name(4)}));
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), entry(2) + "\r\n" + entry(3) + "\r\n" + entry(4) + "\r\n");
    for (int d = 2; d < 5; ++d) EXPECT_EQ(read_file(t.p("a1/" + name(d))), "day " + std::to_string(d));
    // its DUP line stays: the first file sent again is still a duplicate
    send(0);
    auto r = run();
    EXPECT_TRUE(has(texts(r), "! " + name(0) + " has been seen before in area NODEDIFF")) << r.out;
    EXPECT_FALSE(exists(t.p("a1/" + name(0))));
}

namespace {

// The files whose status-change time the file layer shows that many days
// earlier than it is: the kernel alone sets that time.
std::map<std::string, int> days_older;
// Names are matched as a substring of the path, and only a stat that succeeded is changed. The
// ages are in a global because os.stat is a plain function pointer and cannot carry any data of
// its own.
int aged_stat(const char* path, struct stat* st) {
    int r = real_os.stat(path, st);
    for (const auto& [name, days] : days_older)
        if (r == 0 && std::string(path).find(name) != std::string::npos) st->st_ctim.tv_sec -= days * DAY;
    return r;
}

}  // namespace

// The file's age goes by its status-change time. A file that arrives with an old modification time
// has only just been put in place and must not be purged for its stamp.
TEST_F(Purge, ByAgeTheTimeAFileWasPutInPlaceCountsNotItsStamp) {
    t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Purge 30\n1:234/1 pw1 *\n";
    days_older.clear();
    send(0);
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;

    // Day 0's file was put in place 30 days ago; day 1's is sent with a
    // stamp of two years ago.
    os.stat = aged_stat;
    // The fixed clock was read before the file was made, so the age comes out at 30 days or a
    // little under, never over. With 31 below there is nearly a whole day to spare on the other
    // side.
    days_older[name(0)] = 30;
    send(1);
    // The stamps have to be set after send has made the file and before the run picks it up from
    // the inbound directory.
    struct timespec old[2] = {{real_now() - 730 * DAY, 0}, {real_now() - 730 * DAY, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, t.p("in/" + name(1)).c_str(), old, 0), 0);
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("Purging"), std::string::npos) << r.out;   // 30 days are not more than 30
    EXPECT_EQ(list(), (std::vector<std::string>{entry(0), entry(1)}));

    // a day later: with no file in the run only /OP purges, and only day 0's
    days_older[name(0)] = 31;
    // Without an arriving file a plain run leaves the area alone, even though day 0's file is now
    // due.
    r = run();
    EXPECT_EQ(r.out.find("Purging"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(t.p("a1/" + name(0))));
    r = run({"/OP"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(texts(r).size(), 2u) << r.out;   // " No inbound TIC's to process" and the purge
    EXPECT_TRUE(has(texts(r), "# Purging " + name(0) + " from NODEDIFF (older than 30 days)")) << r.out;
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", name(1)}));
    EXPECT_EQ(list(), std::vector<std::string>{entry(1)});

    // a file arriving purges the area in its own run
    days_older[name(1)] = 31;
    send(2);
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "# Purging " + name(1) + " from NODEDIFF (older than 30 days)")) << r.out;
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", name(2)}));
}

// Both rules are set as strictly as they can be, and the sysop's files must still survive. They
// are protected by the list: README.TXT and NODEDIFF.OLD have no entry, and the listed
// NODEDIFF.A29 lies in another directory.
TEST_F(Purge, ASysopsOwnFileIsNeverRemoved) {
    t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Keep 1\nLocal Purge 1\n1:234/1 pw1 *\n";
    // files of the sysop's, one matching the files' names, one listed by a path elsewhere
    write_file(t.p("a1/README.TXT"), "about this area");
    write_file(t.p("a1/NODEDIFF.OLD"), "kept by hand");
    write_file(t.p("a2/NODEDIFF.A29"), "another directory");
    write_file(t.p("a1/FILES.BBS"), "; the sysop's header line\r\n" + t.p("a2/NODEDIFF.A29") + " elsewhere\r\n");
    for (int d = 0; d < 3; ++d) {
        send(d);
        ASSERT_EQ(run().code, 0);
    }
    // Makes each file look 400 days older, the sysop's own included, so that age alone would
    // condemn them all.
    os.stat = [](const char* path, struct stat* st) {
        int r = real_os.stat(path, st);
        st->st_ctim.tv_sec -= 400 * DAY;
        return r;
    };
    auto r = run({"/OP"});
    ASSERT_EQ(r.code, 0) << r.out;
    // None of the sent files is left. Keep 1 spares the newest from the keep rule only, and the
    // age rule still takes it.
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", "NODEDIFF.OLD", "README.TXT"}));
    // The rewritten list keeps lines that belong to no purged file, the comment line and the
    // foreign path, as they were.
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), "; the sysop's header line\r\n" + t.p("a2/NODEDIFF.A29") + " elsewhere\r\n");
    EXPECT_EQ(read_file(t.p("a2/NODEDIFF.A29")), "another directory");
}

// The flow file for 1:234/2 is 00EA0002.HLO: net 234 is 00EA in hex, and H gives the hold flavour.
// While it names day 0's file, the purge is put off, and both the file and its list entry stay.
TEST_F(Purge, AFileAFlowFileStillNamesStaysUntilItIsSent) {
    // 1:234/2 picks its files up on hold
    t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Keep 1\n1:234/1 pw1 *\n1:234/2 pw2 H\n";
    send(0);
    ASSERT_EQ(run().code, 0);
    send(1);
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "* " + t.p("a1/" + name(0)) + " is still attached: purged once its attaches are gone"))
        << r.out;
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", name(0), name(1)}));
    EXPECT_EQ(list(), (std::vector<std::string>{entry(0), entry(1)}));

    // the mailer has sent both and removed the flow file
    remove_file(t.p("out/00EA0002.HLO"));
    // Nothing has to remember the purge that was put off: day 0 is still in the list, so the next
    // /OP chooses it afresh.
    r = run({"/OP"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "# Purging " + name(0) + " from NODEDIFF (keep 1)")) << r.out;
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", name(1)}));
    EXPECT_EQ(list(), std::vector<std::string>{entry(1)});
}

TEST_F(Purge, AWrappedEntryGoesWithItsContinuationLines) {
    // the description wraps every 4 characters onto lines that begin with '+'
    t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Keep 1\nLocal ListFmt %100:13.43%3:-13 %1:-4.2\n1:234/1 pw1 *\n";
    send(0);
    ASSERT_EQ(run().code, 0);
    std::string first = read_file(t.p("a1/FILES.BBS"));
    // The code 43 in the format is '+'. "A test file" is cut into pieces of four characters, so
    // one entry takes three lines.
    ASSERT_EQ(crlf_lines(first), (std::vector<std::string>{name(0) + "  A te", "+             st f", "+             ile "}));
    send(1);
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    std::string second = first;
    // Both names have 12 characters and the descriptions are the same, so day 1's entry must equal
    // the first list with just the name changed. A continuation line left over from day 0 would
    // make it longer.
    second.replace(0, name(1).size(), name(1));
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), second);
}

// The area lists two files with Keep 1, so NODEDIFF.A28 is due in all three runs. PassThru and
// /OPC must each leave it; the final /OP removes it, which proves that the setup did call for a
// purge.
TEST_F(Purge, APassThruAreaAndCheckOnlyModePurgeNothing) {
    t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Keep 1\nLocal PassThru\n1:234/1 pw1 *\n";
    write_file(t.p("a1/FILES.BBS"), name(8) + " x\r\n" + name(9) + " y\r\n");
    write_file(t.p("a1/" + name(8)), "8");
    write_file(t.p("a1/" + name(9)), "9");
    EXPECT_EQ(run({"/OP"}).code, 0);
    EXPECT_TRUE(exists(t.p("a1/" + name(8))));
    t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Keep 1\n1:234/1 pw1 *\n";
    EXPECT_EQ(run({"/OPC"}).code, 0);
    EXPECT_TRUE(exists(t.p("a1/" + name(8))));
    EXPECT_EQ(run({"/OP"}).code, 0);
    EXPECT_FALSE(exists(t.p("a1/" + name(8))));
}

// Four files with Keep 3 make day 0 due. The new list is written beside the old one and renamed
// over it before any file is removed, so a failed rename must leave the files, the old list and no
// FILES.BBS.$$$. The run still ends with code 0.
TEST_F(Purge, AListThatCannotBeRewrittenRemovesNothing) {
    std::string want;
    for (int d = 0; d < 4; ++d) {
        write_file(t.p("a1/" + name(d)), "x");
        want += entry(d) + "\r\n";
    }
    write_file(t.p("a1/FILES.BBS"), want);
    fault_injector f({{op::rename, EIO, "FILES.BBS.$$$", 0}});
    auto r = run({"/OP"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("Purging"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), want);
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", name(0), name(1), name(2), name(3)}));
}

// The rule under test is that each file the list names exists, at whatever moment the program
// dies. This holds only if the new list is in place before the first file is removed.
TEST_F(Purge, AKillDuringThePurgeLeavesTheListWholeAndEveryListedFileThere) {
    std::string old_list, new_list;
    for (int d = 0; d < 5; ++d) {
        write_file(t.p("a1/" + name(d)), "day " + std::to_string(d));
        old_list += entry(d) + "\r\n";
        if (d >= 2) new_list += entry(d) + "\r\n";
    }
    // Brings back the state before a purge: the old list, any files that are gone, and the
    // configuration, which body reads by its path.
    auto prepare = [&] {
        write_file(t.p("a1/FILES.BBS"), old_list);
        for (int d = 0; d < 5; ++d)
            if (!exists(t.p("a1/" + name(d)))) write_file(t.p("a1/" + name(d)), "day " + std::to_string(d));
        t.write_cfg();
    };
    prepare();
    // Only Keep is set in this area, so the result does not depend on what the clock shows.
    auto body = [&] { return run_moxtp_inproc({"/C" + t.cfg_path(), "/OP"}, t.d.path).code; };
    // A first run, allowed to finish, counts the changes made under a1/. It carries out the purge,
    // so the state has to be prepared again before each kill.
    const int steps = count_changes({change::any, "a1/"}, body);
    ASSERT_GE(steps, 4);   // the new list made, written, renamed; the files removed
    for (int n = 1; n <= steps; ++n) {
        // Dying just before a change and just after it are different states: around the rename,
        // for example, the old list or the new one is in place.
        for (bool after : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (after ? " after" : " before"));
            prepare();
            killed_run k = run_killed_at({change::any, "a1/", n, after}, body);
            ASSERT_TRUE(k.killed) << k.log;
            std::string list = read_file(t.p("a1/FILES.BBS"));
            // Either list is right, but not a mixture or a part of one.
            EXPECT_TRUE(list == old_list || list == new_list) << list;
            // The first 12 characters of an entry are the file's name.
            for (const auto& l : crlf_lines(list)) EXPECT_TRUE(exists(t.p("a1/" + l.substr(0, 12)))) << l;
            // the next run finishes what the list still shows
            auto r = run({"/OP"});
            ASSERT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), new_list);
            for (int d = 2; d < 5; ++d) EXPECT_EQ(read_file(t.p("a1/" + name(d))), "day " + std::to_string(d));
            // A kill before the rename can leave a half-made list behind, and the next run must
            // have got rid of it.
            for (const auto& f : t.files("a1")) EXPECT_EQ(f.find(".$$$"), std::string::npos) << f;
        }
    }
}
