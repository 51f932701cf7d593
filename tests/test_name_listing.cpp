// The name listing of HOLD: names in any case, and names that flow files
// still name.
#include <gtest/gtest.h>

#include <algorithm>

#include "name_listing.h"
#include "names.h"
#include "node_tree.h"
#include "records.h"

namespace {
struct NameListing : ::testing::Test {
    temp_dir d;
    name_counter names;
    hold_listing listing;
    void SetUp() override {
        reset_globals();
        make_dir(d / "hold");
        make_dir(d / "out");
        make_dir(d / "out.002");
        make_dir(d / "area");
        cfg.hold_dir = d / "hold/";
        zone_table = {{1, d / "out/"}, {2, d / "out.002/"}};
        fixed_time = 1709618829;   // 01:07:09 EST
        os.time = fixed_clock;
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
};
}  // namespace

TEST_F(NameListing, NamesThatFlowFileLinesNameAreTaken) {
    const std::string h = d / "hold/";
    write_file(d / "out/00EA0002.FLO", d / "area/MX700709.tic\r\n"   // a file line of another directory
                                           "#" + h + "MX100709.tic\r\n"    // its control file is gone
                                           "^" + d / "out/../hold/mx200709.TIC  \r\n");   // another spelling
    write_file(d / "out.002/01180001.hlo", "~" + h + "MX300709.tic\n");
    write_file(d / "out/00EA0003.CLO.BAK", "#" + h + "MX400709.tic\r\n");   // no flow file
    struct ncase {
        std::string name;
        bool taken;
    } cases[] = {
        {"MX100709.tic", true}, {"MX200709.tic", true}, {"MX300709.tic", true},
        {"mx300709.TIC", true}, {"MX400709.tic", false}, {"MX700709.tic", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hold_name_taken(listing, c.name), c.taken) << c.name;

    // make_name goes past them, and past a line the run appends
    std::string p;
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, h + "MX400709.tic");
    flo_line_written(listing, "#" + h + "MX500709.tic");
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, h + "MX600709.tic");

    // the reader on its own, for any set of directories
    std::unordered_set<std::string> names;
    read_flo_names({d / "out.002/"}, h, names);
    EXPECT_EQ(names, (std::unordered_set<std::string>{"MX300709.TIC"}));
}

TEST_F(NameListing, AMadeNameIsFreeAgainOnceItsFileIsGone) {
    // a control file removed after a failed attach: no line names it
    std::string first, p;
    ASSERT_EQ(make_name(names, listing, first, NT_TIC), 0);
    write_file(first, "x");
    remove_file(first);
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
        write_file(p, "x");
    }
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, first);
    // while the ones whose files are there are skipped
    write_file(p, "x");
    ASSERT_EQ(make_name(names, listing, p, NT_TIC), 0);
    EXPECT_EQ(p, first.substr(0, first.size() - 12) + "MX200710.tic");
}

TEST_F(NameListing, AStaleFloLineKeepsItsNameFromAnotherSystem) {
    // An interrupted session left a FLO line for a control file that the
    // mailer had truncated; the orphan pass then deleted the empty file. A
    // later run in the same second must not give that name to the control
    // file of another system.
    node_tree t;
    os.time = fixed_clock;
    write_file(t.p("hold/MX190709.tic"), "");
    const std::string stale = t.p("a1/OLD.ZIP") + "\r\n#" + t.p("hold/MX190709.tic") + "\r\n";
    write_file(t.p("out/00EA0002.FLO"), stale);
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "  Killing " + t.p("hold/MX190709.tic"))) << r.out;

    t.tic("new.tic", "NEW.ZIP", "new");
    os.time = fixed_clock;
    r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MOXT.LCK", "MX290709.tic", "MX390709.tic"}));
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), stale + t.p("a1/NEW.ZIP") + "\r\n#" + t.p("hold/MX390709.tic") + "\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0003.CLO")), t.p("a1/NEW.ZIP") + "\r\n#" + t.p("hold/MX290709.tic") + "\r\n");
    std::string ctl = read_file(t.p("hold/MX390709.tic"));
    EXPECT_EQ(ctl.substr(ctl.size() - 8), "Pw pw2\r\n");
}

TEST_F(NameListing, ALargeHoldKeepsEveryNameAndNoOther) {
    // Thousands of names, as a hub's HOLD holds, listed at the start and
    // made during the run: each stays taken however the listing grows, and
    // the names beside them stay free.
    const std::string h = d / "hold/";
    auto name = [](int i, const char* ext) {
        char b[16];
        std::snprintf(b, sizeof b, "AB%06d%s", i, ext);
        return std::string(b);
    };
    for (int i = 0; i < 3000; i += 2) write_file(h + name(i, ".tic"), "x");
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(hold_name_taken(listing, name(i, ".TIC")), i % 2 == 0) << i;
    // made during the run: listed once the caller tells they are there
    for (int i = 1; i < 3000; i += 2) {
        hold_name_made(listing, name(i, ".tic"));
        hold_name_known(listing, name(i, ".tic"), i % 4 == 1);
    }
    for (int i = 0; i < 3000; ++i) {
        EXPECT_EQ(hold_name_taken(listing, name(i, ".tic")), i % 2 == 0 || i % 4 == 1) << i;
        EXPECT_FALSE(hold_name_taken(listing, name(i, ".FLE"))) << i;
    }
}
