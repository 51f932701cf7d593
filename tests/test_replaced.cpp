// Replaced files: out of the area's list at once, out of the area only when
// no line of ours names them any more, or into the REPLACE directory with
// the lines that name them rewritten, under the flags of their systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "msgid.h"
#include "netmail.h"
#include "node_tree.h"

namespace {

// The lines of a CR LF text.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t b = 0, e; (e = text.find("\r\n", b)) != std::string::npos; b = e + 2) out.push_back(text.substr(b, e - b));
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

struct Replaced : ::testing::Test {
    node_tree t;
    void SetUp() override {
        fixed_time = 1709618829;
        // 1:234/2 is a downlink that calls rarely: its files wait on hold
        t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Replace\n1:234/1 pw1 *\n1:234/2 pw2 H\n";
    }
    void TearDown() override { os = real_os; }
    run_result run() {
        os.time = fixed_clock;
        auto r = t.run();
        ++fixed_time;
        return r;
    }
    // NODEDIFF.A2<day>, replacing the day before's.
    run_result day(int d) {
        std::vector<std::string> more;
        if (d > 0) more.push_back("Replaces NODEDIFF.A2" + std::to_string(d - 1));
        t.tic("d" + std::to_string(d) + ".tic", "NODEDIFF.A2" + std::to_string(d), "day " + std::to_string(d), more,
              "NODEDIFF");
        return run();
    }
    std::string area(int d) const { return t.p("a1/NODEDIFF.A2" + std::to_string(d)); }
    // The file lines of the downlink's flow file (the others name control files).
    std::vector<std::string> file_lines() const {
        std::vector<std::string> v;
        for (const auto& l : crlf_lines(read_file(t.p("out/00EA0002.HLO"))))
            if (l.empty() || l[0] != '#') v.push_back(l);
        return v;
    }
    std::vector<std::string> list() const { return crlf_lines(read_file(t.p("a1/FILES.BBS"))); }
};

}  // namespace

TEST_F(Replaced, AChainOfFiveWaitsForADownlinkThatHasNotCollectedIt) {
    for (int d = 0; d < 5; ++d) {
        SCOPED_TRACE("day " + std::to_string(d));
        auto r = day(d);
        ASSERT_EQ(r.code, 0) << r.out;
        if (d > 0) {
            EXPECT_TRUE(has(texts(r), "* " + area(d - 1) + " is still attached: deleted once its attaches are gone"))
                << r.out;
            EXPECT_TRUE(has(texts(r), "# NODEDIFF.A2" + std::to_string(d - 1) + " taken out of " + t.p("a1/FILES.BBS")))
                << r.out;
        }
        // the flow file names every file once, and only files that are there
        auto files = file_lines();
        ASSERT_EQ(files.size(), static_cast<size_t>(d + 1));
        for (int k = 0; k <= d; ++k) {
            EXPECT_EQ(files[static_cast<size_t>(k)], area(k));
            EXPECT_EQ(read_file(area(k)), "day " + std::to_string(k));
        }
        // the list holds the newest file alone
        EXPECT_EQ(list(), std::vector<std::string>{"NODEDIFF.A2" + std::to_string(d) + "  A test file"});
    }
    // The downlink collects its files (the mailer sends and removes the
    // flow file): the next run deletes the replaced ones.
    remove_file(t.p("out/00EA0002.HLO"));
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    for (int d = 0; d < 4; ++d) EXPECT_TRUE(has(texts(r), "# Deleting Passthru: " + to_upper(area(d)))) << r.out;
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", "NODEDIFF.A24"}));
    for (const auto& f : t.files("hold")) EXPECT_FALSE(f.size() > 3 && f.substr(f.size() - 3) == ".PT") << f;
}

TEST_F(Replaced, AFileNoLineNamesIsDeletedAtOnce) {
    t.areas = "AREA " + t.p("a1") + " NODEDIFF\nLocal Replace\n1:234/1 pw1 *\n";
    write_file(t.p("a1/NODEDIFF.A20"), "day 0");
    write_file(t.p("a1/FILES.BBS"), "NODEDIFF.A20 Day 0\r\n          continued\r\nOTHER.ZIP Other\r\n");
    write_file(t.p("out/00EA0002.HLO"), t.p("a1/OTHER.ZIP") + "\r\n");
    auto r = day(1);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "* " + area(0) + " DELETED")) << r.out;
    EXPECT_FALSE(exists(area(0)));
    EXPECT_EQ(list(), (std::vector<std::string>{"OTHER.ZIP Other", "NODEDIFF.A21  A test file"}));
}

TEST_F(Replaced, WithAReplaceDirectoryTheFileMovesWithItsLines) {
    t.extra = "REPLACE " + t.p("repl") + "\n";
    for (int d = 0; d < 3; ++d) ASSERT_EQ(day(d).code, 0);
    // the replaced files lie in REPLACE, and the lines that name them say so
    EXPECT_EQ(file_lines(), (std::vector<std::string>{t.p("repl/NODEDIFF.A20"), t.p("repl/NODEDIFF.A21"), area(2)}));
    EXPECT_EQ(read_file(t.p("repl/NODEDIFF.A20")), "day 0");
    EXPECT_EQ(read_file(t.p("repl/NODEDIFF.A21")), "day 1");
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", "NODEDIFF.A22"}));
    EXPECT_EQ(list(), std::vector<std::string>{"NODEDIFF.A22  A test file"});

    // A session with the downlink is going on: the file stays in its area
    // until the flag is gone, and a later run moves it.
    write_file(t.p("out/00ea0002.bsy"), "4242\n");
    auto r = day(3);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "* " + area(2) + " stays in its area while " + t.p("out/00EA0002.HLO") +
                                  " is busy, a later run moves it"))
        << r.out;
    EXPECT_EQ(read_file(area(2)), "day 2");
    EXPECT_EQ(list(), std::vector<std::string>{"NODEDIFF.A23  A test file"});   // out of the list at once
    EXPECT_EQ(read_file(t.p("out/00ea0002.bsy")), "4242\n");
    r = run();   // still busy
    EXPECT_TRUE(has(texts(r), "* " + area(2) + " stays in its area while " + t.p("out/00EA0002.HLO") +
                                  " is busy, a later run moves it"))
        << r.out;
    EXPECT_TRUE(exists(area(2)));

    remove_file(t.p("out/00ea0002.bsy"));
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(texts(r), "  Moving " + area(2) + " to " + t.p("repl/NODEDIFF.A22"))) << r.out;
    EXPECT_EQ(file_lines(), (std::vector<std::string>{t.p("repl/NODEDIFF.A20"), t.p("repl/NODEDIFF.A21"),
                                                      t.p("repl/NODEDIFF.A22"), area(3)}));
    for (const auto& f : file_lines()) EXPECT_TRUE(exists(f)) << f;
    EXPECT_EQ(t.files("a1"), (std::vector<std::string>{"FILES.BBS", "NODEDIFF.A23"}));
    for (const auto& f : t.files("hold")) EXPECT_FALSE(f.size() > 4 && f.substr(f.size() - 4) == ".RPL") << f;
    EXPECT_EQ(t.files("out"), std::vector<std::string>{"00EA0002.HLO"});
}

TEST_F(Replaced, FidoModeAnOwnAttachKeepsOrMovesTheFile) {
    make_dir(t.p("mail"));
    for (bool with_dir : {false, true}) {
        SCOPED_TRACE(with_dir ? "REPLACE directory" : "deleted");
        t.extra = "FIDO\nMAIL " + t.p("mail") + "\n" + (with_dir ? "REPLACE " + t.p("repl") + "\n" : "");
        for (const auto& dir : {"a1", "mail", "repl", "hold"})
            for (const auto& f : t.files(dir)) remove_file(t.p(std::string(dir) + "/" + f));
        ASSERT_EQ(day(0).code, 0);
        auto r = day(1);
        ASSERT_EQ(r.code, 0) << r.out;
        // the own attach of day 0's file names where it lies now
        std::vector<std::string> subjects;
        for (const auto& m : t.files("mail")) {
            std::string bytes = read_file(t.p("mail/" + m));
            subjects.push_back(msg_subject(parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                            bytes.size())));
        }
        std::string day0 = with_dir ? t.p("repl/NODEDIFF.A20") : area(0);
        EXPECT_TRUE(has(subjects, day0)) << r.out;
        EXPECT_TRUE(exists(day0));
        EXPECT_EQ(list(), std::vector<std::string>{"NODEDIFF.A21  A test file"});
        if (with_dir) continue;
        // the messages go (the mailer sent them): the file goes too
        for (const auto& f : t.files("mail")) remove_file(t.p("mail/" + f));
        r = run();
        EXPECT_TRUE(has(texts(r), "# Deleting Passthru: " + to_upper(area(0)))) << r.out;
        EXPECT_FALSE(exists(area(0)));
    }
}
