// Unique names in HOLD.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.h"
#include "log.h"
#include "names.h"
#include "records.h"

namespace {
struct Names : ::testing::Test {
    temp_dir hold;
    name_counter names;
    hold_listing listing;
    void SetUp() override {
        reset_globals();
        cfg.hold_dir = hold.path;
        cfg.net = 234;   // main address 234/5: fourth character 9
        cfg.node = 5;
        fixed_time = 1709618829;   // 01:07:09 EST
        os.time = fixed_clock;
    }
    void TearDown() override { os = real_os; }
};
}  // namespace

TEST_F(Names, FormsOfEachTypeAndCounterDigit) {
    std::string p;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX190709.tic");
    ASSERT_EQ(make_name(names, listing, p, NT_FLE), 0);
    EXPECT_EQ(p, hold / "FL290709.FLE");
    ASSERT_EQ(make_name(names, listing, p, NT_TOK), 0);
    EXPECT_EQ(p, hold / "MX390709.TOK");
    ASSERT_EQ(make_name(names, listing, p, NT_PT), 0);
    EXPECT_EQ(p, hold / "MX490709.PT");
    ASSERT_EQ(make_name(names, listing, p, NT_RAD), 0);
    EXPECT_EQ(p, hold / "MX590709.RAD");
    ASSERT_EQ(make_name(names, listing, p, NT_FWD), 0);
    EXPECT_EQ(p, hold / "MX690709.FWD");
    ASSERT_EQ(make_name(names, listing, p, NT_CMD), 0);
    EXPECT_EQ(p, hold / "MX790709.CMD");
    ASSERT_EQ(make_name(names, listing, p, NT_RPL), 0);
    EXPECT_EQ(p, hold / "MX890709.RPL");
    EXPECT_EQ(make_name(names, listing, p, NT_RPL + 1), 1);
}

TEST_F(Names, SkipsTakenNamesAndMovesToTheNextSecondWithoutWaiting) {
    std::string p;
    // take every name of this second, one in small letters
    for (int d = 0; d < 10; ++d) write_file(hold / ("MX" + std::to_string(d) + "90709.tic"), "");
    std::rename((hold / "MX590709.tic").c_str(), (hold / "mx590709.tic").c_str());
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX190710.tic");   // counter went round once: 1..9,0 then 1
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX290710.tic");
}

TEST_F(Names, ElevenAttemptsWrapTheCounter) {
    std::string p;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX090709.tic");
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX190709.tic");
}

namespace {
int stat_calls = 0;
int counting_stat(const char* p, struct stat* st) {
    ++stat_calls;
    return real_os.stat(p, st);
}
}  // namespace

TEST_F(Names, ARunThatMovedAheadStartsThereAgain) {
    // A hundred names made and used within one second of the clock: a later
    // one must not walk again through every name taken before it; at most the
    // ten names of one second are tried (three spellings each).
    std::string p;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
        write_file(p, "");
    }
    EXPECT_EQ(p, hold / "MX090718.tic");
    os.stat = counting_stat;
    stat_calls = 0;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX190719.tic");
    EXPECT_LE(stat_calls, 33);
}

TEST_F(Names, ANameTakenInAnyCaseIsSkippedWithoutAQueryPerName) {
    write_file(hold / "Mx190709.Tic", "");
    std::string p;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX290709.tic");
    // HOLD was listed once; a name costs one query (did its caller make
    // the file?), not one per name it tries
    for (int i = 0; i < 8; ++i) {
        write_file(p, "");
        ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    }
    EXPECT_EQ(p, hold / "MX090709.tic");
    write_file(p, "");
    os.stat = counting_stat;
    stat_calls = 0;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX190710.tic");   // ten names of 01:07:09 tried
    EXPECT_EQ(stat_calls, 1);
}

TEST_F(Names, TheFourthCharacterIsTheLastDigitOfNetPlusNode) {
    struct {
        int16_t net, node;
        const char* name;
    } cases[] = {
        {234, 5, "MX190709.tic"}, {234, 6, "MX100709.tic"}, {100, 1, "MX110709.tic"},
        {1, 9, "MX100709.tic"},   {-1, 0, "MX150709.tic"},   // net 65535
        {2, 32767, "MX190709.tic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.net) + "/" + std::to_string(c.node));
        cfg.net = c.net;
        cfg.node = c.node;
        name_counter fresh;
        hold_listing fresh_listing;
        std::string p;
        ASSERT_EQ(make_name(fresh, fresh_listing, p, NT_TIC), 0);
        EXPECT_EQ(p, hold / c.name);
    }
}

TEST_F(Names, TwoNodesInTheSameSecondMakeOtherNames) {
    // Leaves of one hub with consecutive node numbers, under one frozen
    // clock: never the same name, whatever the second, however many names.
    for (int node = 1; node < 100; ++node) {
        std::vector<std::string> made[2];
        for (int which = 0; which < 2; ++which) {
            temp_dir own_hold;
            cfg.hold_dir = own_hold.path;
            cfg.net = 234;
            cfg.node = static_cast<int16_t>(node + which);
            name_counter counter;
            hold_listing listing_of_node;
            for (int i = 0; i < 12; ++i) {
                std::string p;
                ASSERT_EQ(make_name(counter, listing_of_node, p, NT_TIC), 0);
                write_file(p, "");
                made[which].push_back(name_part(p));
            }
        }
        for (const auto& a : made[0])
            EXPECT_EQ(std::count(made[1].begin(), made[1].end(), a), 0) << a << " from 234/" << node;
    }
}

TEST_F(Names, ANameOfAnHourAgoIsSkipped) {
    // One node's names repeat after an hour: the name made at 01:07:09 is
    // taken still at 02:07:09, and the next one is given.
    std::string p;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX190709.tic");
    write_file(p, "");
    fixed_time += 3600;
    name_counter later;
    hold_listing later_listing;
    ASSERT_EQ(make_name(later, later_listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX290709.tic");
}

TEST_F(Names, AHoldFullOfOneDigitsNamesGoesOnWithTheNext) {
    // 36,000 control files of this node wait (the flow file of a system
    // that never calls names them all): every name of the fourth
    // character 9 is taken, and the names go on with 0, then quickly.
    temp_dir out;
    zone_table = {{1, out.path}};
    std::string lines;
    for (int d = 0; d < 10; ++d)
        for (int m = 0; m < 60; ++m)
            for (int sec = 0; sec < 60; ++sec) lines += "#" + hold.path + fmt("MX%d9%02d%02d.tic\r\n", d, m, sec);
    write_file(out / "00EA0002.FLO", lines);
    std::string p;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(name_part(p).substr(0, 2), "MX");
    EXPECT_EQ(name_part(p)[3], '0') << p;
    write_file(p, "");
    os.stat = counting_stat;
    stat_calls = 0;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(name_part(p)[3], '0') << p;
    EXPECT_LE(stat_calls, 3);
    // the run has moved on to 0 for every type
    ASSERT_EQ(make_name(names, listing, p, NT_TOK), 0);
    EXPECT_EQ(name_part(p)[3], '0') << p;
    zone_table.clear();
}
