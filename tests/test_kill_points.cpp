// The kill points themselves: a sweep meets every change of a run once, and
// the run stops exactly there.
#include <gtest/gtest.h>

#include "helpers.h"
#include "kill_points.h"

namespace {

// Two files made one after the other, and the first removed.
int two_files(const std::string& dir) {
    File a, b;
    if (!a.open(dir + "a", "w") || !a.write("aa") || a.close() != 0) return 1;
    if (!b.open(dir + "b", "w") || !b.write("bb") || b.close() != 0) return 1;
    return remove_file(dir + "a");
}

}  // namespace

TEST(KillPoints, ASweepStopsTheRunAtEveryChangeInTurn) {
    temp_dir d;
    auto body = [&] { return two_files(d.path); };
    // create a, write a, create b, write b, unlink a
    ASSERT_EQ(count_changes({}, body), 5);
    struct {
        int nth;
        bool after;
        std::vector<std::string> left;   // the files then, with their texts
    } cases[] = {
        {1, false, {}},
        {1, true, {"a="}},
        {2, false, {"a="}},
        {2, true, {"a=aa"}},
        {4, true, {"a=aa", "b=bb"}},
        {5, false, {"a=aa", "b=bb"}},
        {5, true, {"b=bb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nth) + (c.after ? " after" : " before"));
        for (auto& n : list_dir(d.path)) remove_file(d / n);
        killed_run r = run_killed_at({change::any, "", c.nth, c.after}, body);
        EXPECT_TRUE(r.killed);
        std::vector<std::string> left;
        for (auto& n : list_dir(d.path)) left.push_back(n + "=" + read_file(d / n));
        EXPECT_EQ(left, c.left);
    }
    killed_run r = run_killed_at({change::any, "", 6}, body);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.code, 0);
    // only the writes of b
    EXPECT_EQ(count_changes({change::write, "/b"}, body), 1);
}
