// Unique names in HOLD.
#include <gtest/gtest.h>

#include "helpers.h"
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
        fixed_time = 1709618829;   // 01:07:09 EST
        os.time = fixed_clock;
    }
    void TearDown() override { os = real_os; }
};
}  // namespace

TEST_F(Names, FormsOfEachTypeAndCounterDigit) {
    std::string p;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX110709.tic");
    ASSERT_EQ(make_name(names, listing, p, NT_FLE), 0);
    EXPECT_EQ(p, hold / "FL210709.FLE");
    ASSERT_EQ(make_name(names, listing, p, NT_TOK), 0);
    EXPECT_EQ(p, hold / "MX310709.TOK");
    ASSERT_EQ(make_name(names, listing, p, NT_PT), 0);
    EXPECT_EQ(p, hold / "MX410709.PT");
    ASSERT_EQ(make_name(names, listing, p, NT_RAD), 0);
    EXPECT_EQ(p, hold / "MX510709.RAD");
    ASSERT_EQ(make_name(names, listing, p, NT_FWD), 0);
    EXPECT_EQ(p, hold / "MX610709.FWD");
    ASSERT_EQ(make_name(names, listing, p, NT_CMD), 0);
    EXPECT_EQ(p, hold / "MX710709.CMD");
    EXPECT_EQ(make_name(names, listing, p, NT_CMD + 1), 1);
}

TEST_F(Names, SkipsTakenNamesAndMovesToTheNextSecondWithoutWaiting) {
    std::string p;
    // take every name of this second, one in small letters
    for (int d = 0; d < 10; ++d) write_file(hold / ("MX" + std::to_string(d) + "10709.tic"), "");
    std::rename((hold / "MX510709.tic").c_str(), (hold / "mx510709.tic").c_str());
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX110710.tic");   // counter went round once: 1..9,0 then 1
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX210710.tic");
}

TEST_F(Names, ElevenAttemptsWrapTheCounter) {
    std::string p;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX010709.tic");
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX110709.tic");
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
    EXPECT_EQ(p, hold / "MX010718.tic");
    os.stat = counting_stat;
    stat_calls = 0;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX110719.tic");
    EXPECT_LE(stat_calls, 33);
}

TEST_F(Names, ANameTakenInAnyCaseIsSkippedWithoutAQueryPerName) {
    write_file(hold / "Mx110709.Tic", "");
    std::string p;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX210709.tic");
    // HOLD was listed once; a name costs one query (did its caller make
    // the file?), not one per name it tries
    for (int i = 0; i < 8; ++i) {
        write_file(p, "");
        ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    }
    EXPECT_EQ(p, hold / "MX010709.tic");
    write_file(p, "");
    os.stat = counting_stat;
    stat_calls = 0;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, hold / "MX110710.tic");   // ten names of 01:07:09 tried
    EXPECT_EQ(stat_calls, 1);
}
