// MSGID serials: unique across messages and runs, never backwards, at least
// the clock.
#include <gtest/gtest.h>

#include "helpers.h"
#include "msgid.h"
#include "records.h"

namespace {

struct Msgid : ::testing::Test {
    temp_dir hold;
    std::string file;
    void SetUp() override {
        reset_globals();
        cfg.hold_dir = hold.path;
        file = hold / MSGID_FILE_NAME;
        fixed_time = 0x65e6b68d;
        os.time = fixed_clock;
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
    uint32_t next() {
        uint32_t s = 0;
        EXPECT_TRUE(next_msgid_serial(s));
        return s;
    }
};

}  // namespace

TEST_F(Msgid, SerialsGoOnAcrossRunsAndNeverBelowTheClock) {
    EXPECT_EQ(next(), 0x65e6b68du);   // the clock, the first time
    EXPECT_EQ(read_file(file), "65e6b68d\r\n");
    EXPECT_EQ(next(), 0x65e6b68eu);   // the same second: one more
    EXPECT_EQ(next(), 0x65e6b68fu);
    reset_globals();                  // a new run
    cfg.hold_dir = hold.path;
    EXPECT_EQ(next(), 0x65e6b690u);
    fixed_time = 0x70000000;          // the clock has gone past
    EXPECT_EQ(next(), 0x70000000u);
    fixed_time = 0x60000000;          // the clock set back
    EXPECT_EQ(next(), 0x70000001u);
    EXPECT_EQ(read_file(file), "70000001\r\n");
    EXPECT_EQ(msgid_serial_text(0xabcu), "00000abc");
}

TEST_F(Msgid, ALostOrGarbledFileFallsBackToTheClock) {
    for (const std::string& text : {std::string(), std::string("zz\r\n"), std::string(10, '\0')}) {
        write_file(file, text);
        EXPECT_EQ(next(), 0x65e6b68du) << text.size();
    }
    write_file(file, "65E6B6FF");   // capitals read too, and no line end
    EXPECT_EQ(next(), 0x65e6b700u);
    EXPECT_EQ(read_file(file), "65e6b700\r\n");
}

TEST_F(Msgid, NoSerialWhenItCannotBeKept) {
    next();
    for (const fault& f : {fault{op::open, EACCES, MSGID_FILE_NAME}, fault{op::write, ENOSPC, MSGID_FILE_NAME},
                           fault{op::read, EIO, MSGID_FILE_NAME}}) {
        std::string log;
        uint32_t s = 7;
        {
            fault_injector inject({f});
            log = capture_log([&] { EXPECT_FALSE(next_msgid_serial(s)); });
        }
        EXPECT_EQ(s, 7u);
        EXPECT_EQ(log_texts(log).size(), 1u) << log;
        EXPECT_EQ(log_texts(log)[0].substr(0, 8), "! Can't ") << log;
        os.time = fixed_clock;
    }
    EXPECT_EQ(next(), 0x65e6b68eu);   // nothing was given out meanwhile
}
