// The inbound pass: every control file visited, the "none" lines.
#include <gtest/gtest.h>

#include "helpers.h"
#include "log.h"
#include "moxtp.h"
#include "records.h"

TEST(ScanInbound, ReportsNoTicsAndOnlyLooksAtFleWithFlea) {
    reset_globals();
    temp_dir d;
    cfg.in_dir = d.path;
    write_file(d / "x.fle", "");
    // The log gets a directory of its own, outside the one being scanned.
    temp_dir io;
    std::FILE* out = std::fopen((io / "out").c_str(), "w+");
    log_out = out;
    run_state run;
    scan_inbound(run);
    // The first pass left x.fle in place, so the second still finds it and renames it to x.BAD.
    cfg.flea = true;
    scan_inbound(run);
    log_out = stdout;
    // Closing flushes the buffered lines before they are read back; log_out must already point
    // elsewhere.
    std::fclose(out);
    auto lines = log_texts(read_file(io / "out"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "  No inbound TIC's to process");
    EXPECT_EQ(lines[1], "  No inbound TIC's to process");
    EXPECT_EQ(lines[2], "! Error in received FLE " + (d / "x.fle"));
    EXPECT_TRUE(exists(d / "x.BAD"));
}
