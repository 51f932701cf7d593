// Waiting for a file (WAITFILE): a control file whose file is not in IN,
// fails its CRC check, or (FSC87) is smaller than its Size line says, waits in
// IN while it is younger than the hours given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "dates.h"
#include "files.h"
#include "node_tree.h"

namespace {

struct WaitFile : ::testing::Test {
    node_tree t;
    void SetUp() override { fixed_time = 1709618829; }
    void TearDown() override { os = real_os; }
    run_result run() {
        os.time = fixed_clock;
        return t.run();
    }
    // The control file's last-write time, `age` seconds before the clock.
    void age(const std::string& ctl, long seconds) {
        struct timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = fixed_time - seconds;
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, t.p("in/" + ctl).c_str(), ts, 0), 0);
    }
    // The log line of a control file `age` seconds old waiting `hours`.
    std::string waiting(const std::string& file, const std::string& ctl, long seconds, int hours) {
        int32_t until = static_cast<int32_t>(fixed_time - seconds + hours * 3600L);
        return "* Waiting for " + file + " named in " + t.p("in/" + ctl) + " until " + date_text(local_time(until));
    }
    // A control file for a file that is not (yet) in IN.
    void tic_without_file(const std::string& ctl, const std::string& file, const std::string& content) {
        t.tic(ctl, file, content);
        remove_file(t.p("in/" + file));
    }
};

}  // namespace

TEST_F(WaitFile, AControlFileWaitsForItsFileAndIsTossedOnceItIsThere) {
    t.extra = "WAITFILE 2\n";
    tic_without_file("one.tic", "ONE.ZIP", "one");
    age("one.tic", 3600);
    std::string ctl = read_file(t.p("in/one.tic"));
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // until the control file is two hours old, in local time (01:07:09 EST now)
    EXPECT_EQ(texts(r), std::vector<std::string>{"* Waiting for ONE.ZIP named in " + t.p("in/one.tic") +
                                                 " until Tue Mar 05 02:07:09 2024"});
    EXPECT_EQ(t.files("in"), std::vector<std::string>{"one.tic"});
    EXPECT_EQ(read_file(t.p("in/one.tic")), ctl);
    EXPECT_EQ(t.files("out"), std::vector<std::string>{});
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});

    // the file comes with the next session
    write_file(t.p("in/ONE.ZIP"), "one");
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "  Sending ONE.ZIP to 1:234/2 ")) << r.out;
    EXPECT_EQ(read_file(t.p("a1/ONE.ZIP")), "one");
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});
    EXPECT_EQ(t.files("out"), (std::vector<std::string>{"00EA0002.FLO", "00EA0003.CLO"}));
}

TEST_F(WaitFile, AFileThatNeverComesIsRefusedOnceTheControlFileIsOldEnough) {
    struct wcase {
        const char* name;
        std::string extra;
        long age;
        bool waits;
        int hours;   // WAITFILE's
    } cases[] = {
        {"a second younger than the limit", "WAITFILE 2\n", 2 * 3600 - 1, true, 2},
        {"written in the future", "WAITFILE 2\n", -86400, true, 2},
        {"exactly the limit", "WAITFILE 2\n", 2 * 3600, false, 2},
        {"older", "WAITFILE 2\n", 30 * 3600, false, 2},
        {"a year", "WAITFILE 8760\n", 8760L * 3600 - 1, true, 8760},
        {"WAITFILE 0", "WAITFILE 0\n", 0, false, 0},
        {"no WAITFILE", "", 0, false, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ctl = "case" + std::to_string(n++) + ".tic";
        t.extra = c.extra;
        tic_without_file(ctl, "NONE.ZIP", "none");
        age(ctl, c.age);
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        if (c.waits) {
            EXPECT_EQ(texts(r), std::vector<std::string>{waiting("NONE.ZIP", ctl, c.age, c.hours)});
            EXPECT_TRUE(exists(t.p("in/" + ctl)));
            remove_file(t.p("in/" + ctl));
        } else {
            // after a wait the refusal says so
            std::string waited = c.hours > 0 ? " (waited " + std::to_string(c.hours) + " hour(s) for it)" : "";
            EXPECT_EQ(texts(r), std::vector<std::string>{"! File " + t.p("in/NONE.ZIP") + " not in inbound area" + waited});
            std::string base = ctl.substr(0, ctl.size() - 3);
            EXPECT_EQ(t.files("in"), (std::vector<std::string>{base + "BAD", base + "why"}));
            remove_file(t.p("in/" + base + "BAD"));
            remove_file(t.p("in/" + base + "why"));
        }
    }
}

TEST_F(WaitFile, AFileStillBeingReceivedWaitsUntilItsCrcIsRight) {
    t.extra = "CRC\nWAITFILE 1\n";
    const std::string whole = "the whole file, all of it";
    t.tic("one.tic", "ONE.ZIP", whole);
    write_file(t.p("in/ONE.ZIP"), whole.substr(0, 9));   // half received
    age("one.tic", 60);
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(texts(r), std::vector<std::string>{waiting("ONE.ZIP", "one.tic", 60, 1)});
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"ONE.ZIP", "one.tic"}));
    EXPECT_EQ(read_file(t.p("in/ONE.ZIP")), whole.substr(0, 9));

    write_file(t.p("in/ONE.ZIP"), whole);
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("a1/ONE.ZIP")), whole);
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});

    // one that stays wrong is refused once the hour has passed
    t.tic("two.tic", "TWO.ZIP", whole);
    write_file(t.p("in/TWO.ZIP"), "something else");
    age("two.tic", 3600);
    r = run();
    EXPECT_EQ(texts(r), std::vector<std::string>{"! CRC Error in " + t.p("in/TWO.ZIP") + " (waited 1 hour(s) for it)"});
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"TWO.ZIP", "two.BAD", "two.why"}));
}

// With FSC87 a file smaller than its control file's Size line may still be
// arriving: it waits, and the run after it has grown to its size tosses it.
TEST_F(WaitFile, AFileWaitsUntilItHasGrownToItsSize) {
    t.extra = "FSC87\nWAITFILE 1\n";
    const std::string whole = "the whole file, all of it";
    t.tic("one.tic", "ONE.ZIP", whole, {"Size " + std::to_string(whole.size())});
    std::string ctl = read_file(t.p("in/one.tic"));
    write_file(t.p("in/ONE.ZIP"), whole.substr(0, 9));   // part received
    age("one.tic", 60);
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(texts(r), std::vector<std::string>{waiting("ONE.ZIP", "one.tic", 60, 1)});
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"ONE.ZIP", "one.tic"}));
    EXPECT_EQ(read_file(t.p("in/one.tic")), ctl);
    EXPECT_EQ(read_file(t.p("in/ONE.ZIP")), whole.substr(0, 9));
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});

    // the rest arrives before the next run
    write_file(t.p("in/ONE.ZIP"), whole);
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "  Sending ONE.ZIP to 1:234/2 ")) << r.out;
    EXPECT_EQ(read_file(t.p("a1/ONE.ZIP")), whole);
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});
    std::string sent = read_file(t.p("hold/MX190709.tic"));
    EXPECT_NE(sent.find("\r\nFile ONE.ZIP\r\nSize 25\r\n"), std::string::npos) << sent;
}

// A file larger than its Size line is refused at once, WAITFILE or not; a
// smaller one once its control file is old enough.
TEST_F(WaitFile, ASizeMismatchIsRefusedUnlessTheFileMayStillGrow) {
    struct mcase {
        const char* name;
        std::string extra;
        std::string content;   // the file as it lies in IN; the Size line says 10
        long age;
        bool waits;
        const char* waited;   // what the refusal adds
    } cases[] = {
        {"smaller, young", "FSC87\nWAITFILE 2\n", "12345", 2 * 3600 - 1, true, ""},
        {"smaller, old enough", "FSC87\nWAITFILE 2\n", "12345", 2 * 3600, false, " (waited 2 hour(s) for it)"},
        {"smaller, no WAITFILE", "FSC87\n", "12345", 0, false, ""},
        {"larger, young", "FSC87\nWAITFILE 2\n", "12345678901", 60, false, ""},
        {"larger, written in the future", "FSC87\nWAITFILE 2\nCRC\n", "12345678901", -86400, false, ""},
        {"larger, no WAITFILE", "FSC87\n", "12345678901", 0, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.extra = c.extra;
        std::string ctl = "case" + std::to_string(n++) + ".tic";
        std::string bad = ctl.substr(0, ctl.size() - 3) + "BAD";
        t.tic(ctl, "SIZE.ZIP", c.content, {"Size 10"});
        age(ctl, c.age);
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        if (c.waits) {
            EXPECT_EQ(texts(r), std::vector<std::string>{waiting("SIZE.ZIP", ctl, c.age, 2)});
            EXPECT_EQ(t.files("in"), (std::vector<std::string>{"SIZE.ZIP", ctl}));
            remove_file(t.p("in/" + ctl));
        } else {
            EXPECT_EQ(texts(r), std::vector<std::string>{"! Size of " + t.p("in/SIZE.ZIP") + " is " +
                                                         std::to_string(c.content.size()) +
                                                         ", its control file says 10" + c.waited});
            EXPECT_EQ(t.files("in"), (std::vector<std::string>{"SIZE.ZIP", bad, why_path(bad)}));
            remove_file(t.p("in/" + bad));
            remove_file(t.p("in/" + why_path(bad)));
        }
        EXPECT_EQ(read_file(t.p("in/SIZE.ZIP")), c.content);
        EXPECT_TRUE(t.files("a1").empty());
        EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});
    }
}

TEST_F(WaitFile, NoOtherCheckWaits) {
    t.extra = "WAITFILE 24\n";
    // Put in place once for the whole loop: the refusals must leave it in IN, because the last
    // case still has to toss it.
    t.received("GOOD.ZIP", "data");
    struct rcase {
        const char* name;
        std::vector<std::string> lines;
        std::string msg;
    } cases[] = {
        {"unknown area", {"Area NOSUCH", "File GOOD.ZIP"}, "! Unknown area \"NOSUCH\" in %s"},
        {"bad name", {"Area FILES", "File ../GOOD.ZIP"}, "! Invalid file name \"../GOOD.ZIP\" in %s"},
        {"password", {"Area FILES", "File GOOD.ZIP", "From 1:234/1", "Pw wrong"}, "! Password Error in %s"},
        // without the CRC statement a wrong CRC line is no refusal: tossed at once
        {"crc not checked", {"Area FILES", "File GOOD.ZIP", "CRC 1234", "From 1:234/1", "Pw pw1"}, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ctl = "case" + std::to_string(n++) + ".tic";
        t.control(ctl, c.lines);
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        std::string path = t.p("in/" + ctl);
        // An empty message marks the case that must succeed.
        if (c.msg.empty()) {
            EXPECT_EQ(read_file(t.p("a1/GOOD.ZIP")), "data");
            EXPECT_FALSE(exists(path));
            continue;
        }
        std::string want = c.msg;
        want.replace(want.find("%s"), 2, path);
        // Exactly one line is expected although earlier BAD files are still in IN, so this also
        // shows that refused control files are not picked up again.
        EXPECT_EQ(texts(r), std::vector<std::string>{want});
        EXPECT_TRUE(exists(path.substr(0, path.size() - 3) + "BAD"));
    }
}
