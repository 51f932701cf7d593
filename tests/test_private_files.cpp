// Files that hold passwords are private: control files in HOLD carry the
// receiving system's Pw line, and pre-release records the lines they are
// made from, so they are created readable by their owner and group only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "node_tree.h"

namespace {

struct PrivateFiles : ::testing::Test {
    void SetUp() override {
        fixed_time = 1709618829;
        os.time = fixed_clock;
    }
    void TearDown() override { os = real_os; }
};

}  // namespace

TEST_F(PrivateFiles, TheFileLayerCreatesPrivateFilesWithoutReadersOutsideTheGroup) {
    with_umask u(022);
    temp_dir d;
    File f;
    ASSERT_TRUE(f.open_private(d / "secret", "wx"));
    f.close();
    EXPECT_EQ(mode_of(d / "secret"), 0640u);
    ASSERT_TRUE(f.open(d / "shared", "w"));
    f.close();
    EXPECT_EQ(mode_of(d / "shared"), 0644u);
    // A file that exists keeps its mode: the open only creates private files.
    ::chmod((d / "shared").c_str(), 0604);
    ASSERT_TRUE(f.open_private(d / "shared", "a"));
    f.close();
    EXPECT_EQ(mode_of(d / "shared"), 0604u);
}

// A held file for two pre-release systems, one of them taking FLE control
// files: every control file and the pre-release record are 0640, or stricter
// by the umask; the FLO files the mailer reads stay as they were.
TEST_F(PrivateFiles, ControlFilesAndPreReleaseRecordsAreNotReadableByOthers) {
    struct ucase {
        mode_t umask;
        mode_t private_mode;
        mode_t flo_mode;
    } cases[] = {{022, 0640, 0644}, {002, 0640, 0664}, {077, 0600, 0600}, {0, 0640, 0666}};
    for (const auto& c : cases) {
        with_umask u(c.umask);
        node_tree t;
        t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2 P\n1:234/4 pw4 PF\n";
        t.tic("h.tic", "HELD.ZIP", "h", {"Release 1709700000"});
        auto r = t.run();
        ASSERT_EQ(r.code, 0) << r.out;
        std::vector<std::string> made;
        for (const auto& n : t.files("hold"))
            if (n != "MOXT.LCK") made.push_back(n);
        // one TIC, one FLE and the record
        ASSERT_EQ(made.size(), 3u) << c.umask;
        EXPECT_TRUE(wild_match("*.FLE", made[0]) && wild_match("*.TOK", made[1]) && wild_match("*.tic", made[2]))
            << made[0] << " " << made[1] << " " << made[2];
        for (const auto& n : made) EXPECT_EQ(mode_of(t.p("hold/" + n)), c.private_mode) << n << " umask " << c.umask;
        EXPECT_EQ(mode_of(t.p("out/00EA0002.FLO")), c.flo_mode) << c.umask;
        EXPECT_EQ(mode_of(t.p("out/00EA0004.FLO")), c.flo_mode) << c.umask;
    }
}
