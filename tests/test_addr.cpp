// FidoNet addresses: the parser, and what its verdict means for the seen-by
// lines, node lists, From lines and AKA statements that use it.
#include <gtest/gtest.h>

#include <algorithm>

#include "addr.h"
#include "config.h"
#include "node_tree.h"
#include "records.h"

namespace {

struct Addr : ::testing::Test {
    node_tree t;
    void SetUp() override {
        reset_globals();
        fixed_time = 1709618829;   // Tue Mar 05 06:07:09 2024 GMT
        os.time = fixed_clock;
    }
    void TearDown() override { os = real_os; }
    run_result run() {
        os.time = fixed_clock;
        return t.run();
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST_F(Addr, ParserTable) {
    cfg.our_zone = 2;
    struct {
        const char* text;
        int rc;   // 0 valid, 1 invalid
        int zone, net, node;
    } cases[] = {
        {"1:234/5", 0, 1, 234, 5},
        {"1:234/5.6", 0, 1, 234, 5},   // the point is dropped
        {"234/5", 0, 2, 234, 5},       // our zone
        {"1:234/0", 0, 1, 234, 0},
        {"1:234/5   ", 0, 1, 234, 5},
        {"1:234/5 word", 0, 1, 234, 5},
        {"1:234/5\r\n", 0, 1, 234, 5},
        {"1:12x/5", 0, 1, 12, 5},      // reading of the net stops at the letter
        {"::1:234/5", 0, 1, 234, 5},   // separators in front of the zone are skipped
        {"0:234/5", 1, 0, 0, 0},
        {"1:0/5", 1, 0, 0, 0},
        {"1:234/", 1, 0, 0, 0},
        {"1:234/5x", 1, 0, 0, 0},
        {"", 1, 0, 0, 0},
        {"garbage", 1, 0, 0, 0},
        {"1:234", 1, 0, 0, 0},
        {":234/5", 1, 0, 0, 0},
        {"1:234/.7", 1, 0, 0, 0},    // empty node part
        {"1:/234/7", 1, 0, 0, 0},    // empty net part
        {"1:+234/7", 1, 0, 0, 0},    // a sign is no digit
        {"+1:234/7", 1, 0, 0, 0},
        {"1:-234/7", 1, 0, 0, 0},
        {"1:234/+7", 1, 0, 0, 0},
        {"-234/7", 1, 0, 0, 0},
        {"/234/7", 1, 0, 0, 0},
        {"1: 234/7", 1, 0, 0, 0},    // the net follows the colon at once
        {"1:234 7", 1, 0, 0, 0},     // the node follows a slash
        {"1:x/5", 1, 0, 0, 0},
    };
    for (auto& c : cases) {
        fido_addr a;
        int rc = parse_addr(c.text, a);
        EXPECT_EQ(rc, c.rc) << '"' << c.text << '"';
        if (rc == 0 && c.rc == 0) {
            EXPECT_EQ(a.zone, c.zone) << c.text;
            EXPECT_EQ(a.net, c.net) << c.text;
            EXPECT_EQ(a.node, c.node) << c.text;
        }
    }
}

// A seen-by line with an empty node part names nobody: it is reported, and
// the system it seems to name still gets the file.
TEST_F(Addr, SeenbyWithEmptyNodePartIsInvalid) {
    t.tic("in1.tic", "GOOD.ZIP", "content", {"Seenby 1:234/.2", "Seenby 1:/234/3"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = texts(r);
    EXPECT_TRUE(contains(lines, "! Invalid Seenby line in " + t.p("in/in1.tic")));
    EXPECT_TRUE(contains(lines, "  Sending GOOD.ZIP to 1:234/2 "));
    EXPECT_TRUE(contains(lines, "  Sending GOOD.ZIP to 1:234/3 Crash "));
    EXPECT_TRUE(exists(t.p("out/00EA0002.FLO")));
    EXPECT_TRUE(exists(t.p("out/00EA0003.CLO")));
}

// An address with a sign ends the node list as every invalid address does:
// no flow file for net -234, and the systems after it are not read.
TEST_F(Addr, SignedAddressEndsTheNodeList) {
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2\n1:-234/7 pwx\n1:234/3 pw3\n";
    t.tic("in1.tic", "GOOD.ZIP", "content");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(t.files("out"), std::vector<std::string>{"00EA0002.FLO"});
    EXPECT_FALSE(contains(texts(r), "  Sending GOOD.ZIP to 1:234/3 Crash "));
}

TEST_F(Addr, FromWithAnEmptyPartIsRefused) {
    for (const char* from : {"1:234/.6", "1:/234/6"}) {
        t.areas = "AREA " + t.p("a1") + " FILES\n1:234/6 pw1 *\n1:234/2 pw2\n";
        std::string crc = t.received("GOOD.ZIP", "content");
        t.control("in1.tic", {"Area FILES", "File GOOD.ZIP", "Desc d", "Origin 1:234/6", std::string("From ") + from,
                              "CRC " + crc, "Pw pw1"});
        auto r = run();
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(contains(texts(r), "! Invalid FROM address format in " + t.p("in/in1.tic"))) << from;
        EXPECT_TRUE(exists(t.p("in/in1.BAD"))) << from;
        EXPECT_TRUE(exists(t.p("in/GOOD.ZIP"))) << from;
        remove_file(t.p("in/in1.BAD"));
    }
}

TEST_F(Addr, AkaWithAnEmptyPartIsIgnored) {
    t.extra = "AKA 1:234/.50\nAKA 1:/234/50\nAKA 1:234/51\n";
    t.write_cfg();
    ASSERT_EQ(read_config_from(t.cfg_path()), 0);
    EXPECT_EQ(aka_table[0].net, 234);
    EXPECT_EQ(aka_table[0].node, 51);
    EXPECT_EQ(aka_table[1].net, 0);
    close_all_files();
}
