// Held files and their release, passthrough cleanup, orphan cleanup.
#include <gtest/gtest.h>

#include <algorithm>

#include "node_tree.h"

namespace {

struct Release : ::testing::Test {
    node_tree t;
    void SetUp() override {
        // File names made from the clock become predictable: the tests look for MX110709.TOK and
        // MX110709.tic.
        fixed_time = 1709618829;   // 01:07:09 EST
        // 1:234/1 may send files in, 1:234/2 is marked P and gets held files before their release,
        // and 1:234/3 has to wait for it.
        t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2 P\n1:234/3 pw3\n";
    }
    void TearDown() override { os = real_os; }
    // Sets the clock on each run, so a test moves time by changing fixed_time and calling run
    // again.
    run_result run(const std::vector<std::string>& args = {}) {
        os.time = fixed_clock;
        return t.run(args);
    }
    // Ignores case, so ".tic" also finds files ending in ".TIC". A name that is nothing but the
    // extension doesn't count.
    std::vector<std::string> with_ext(const std::string& dir, const std::string& ext) const {
        std::vector<std::string> v;
        for (auto& f : t.files(dir))
            if (f.size() > ext.size() && iequals(f.substr(f.size() - ext.size()), ext)) v.push_back(f);
        return v;
    }
    // A hand-written pre-release record for a file waiting in QDIR.
    void record(const std::string& name, const std::string& first_line, const std::string& area = "FILES",
                const std::string& file = "WAIT.ZIP", bool with_file = true) {
        if (with_file) write_file(t.p("qdir/" + file), "waiting");
        // The first line is passed in whole so that a test can give a malformed one. Systems under
        // Seenby count as served, so with this record 1:234/1 is not sent the file again.
        write_file(t.p("hold/" + name), first_line + "\r\nArea " + area +
                                             "\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\nFile " + file +
                                             "\r\nDesc Waited\r\nCRC 1\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\n");
    }
};

// The unnamed namespace keeps this helper private to its file, so the receiving tests can have one
// of the same name in the same program.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
}  // namespace

TEST_F(Release, HeldFileFromArrivalToRelease) {
    t.tic("h.tic", "wait.zip", "w", {"Release 1709618900"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(with_ext("hold", ".TOK"), std::vector<std::string>{"MX190709.TOK"});
    std::string tok = read_file(t.p("hold/MX190709.TOK"));
    std::vector<std::string> lines;
    for (size_t b = 0, e; (e = tok.find("\r\n", b)) != std::string::npos; b = e + 2) lines.push_back(tok.substr(b, e - b));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "Release 1709618900 1");
    EXPECT_EQ(lines[1], "Area FILES");
    EXPECT_EQ(lines[2], "Origin 1:234/1");
    EXPECT_EQ(lines[3], "From 1:234/1");
    EXPECT_EQ(lines[4], "File WAIT.ZIP");
    EXPECT_EQ(lines[12], "Seenby 1:234/2");   // the pre-release system, served now
    std::string pre_tic = with_ext("hold", ".tic").at(0);
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p("qdir/WAIT.ZIP") + "\r\n#" + t.p("hold/" + pre_tic) + "\r\n");

    // not due yet, and due exactly now: nothing happens, nothing is logged
    for (int32_t at : {1709618899, 1709618900}) {
        fixed_time = at;
        r = run();
        EXPECT_EQ(texts(r), std::vector<std::string>{"  No inbound TIC's to process"}) << at;
        EXPECT_TRUE(exists(t.p("hold/MX190709.TOK")));
    }
    // the mailer has sent the control file meanwhile
    write_file(t.p("hold/" + pre_tic), "");
    fixed_time = 1709618901;
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(exists(t.p("hold/MX190709.TOK")));
    EXPECT_TRUE(exists(t.p("a1/WAIT.ZIP")));
    EXPECT_FALSE(exists(t.p("qdir/WAIT.ZIP")));
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p("a1/WAIT.ZIP") + "\r\n#" + t.p("hold/" + pre_tic) + "\r\n");
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), "WAIT.ZIP      A test file\r\n");
    auto log = texts(r);
    EXPECT_TRUE(contains(log, "  Moving " + t.p("qdir/WAIT.ZIP") + " to " + t.p("a1/WAIT.ZIP")));
    EXPECT_TRUE(contains(log, "* Releasing WAIT.ZIP"));
    EXPECT_TRUE(contains(log, "  Sending WAIT.ZIP to 1:234/3 "));
    EXPECT_FALSE(contains(log, "  Sending WAIT.ZIP to 1:234/2 "));
    EXPECT_TRUE(contains(log, "  Deleting " + t.p("hold/MX190709.TOK")));
    EXPECT_TRUE(contains(log, "  Killing " + t.p("hold/" + pre_tic)));
    // the control file of 1:234/3 keeps the (now past) release time
    auto tics = with_ext("hold", ".tic");
    ASSERT_EQ(tics.size(), 1u);
    std::string sent = read_file(t.p("hold/" + tics[0]));
    EXPECT_EQ(sent.substr(0, 32), "Release 1709618900\r\nArea FILES\r\n");
    EXPECT_NE(sent.find("Seenby 1:234/2\r\nSeenby 1:234/3\r\nPw pw3\r\n"), std::string::npos) << sent;
    EXPECT_EQ(read_file(t.p("out/00EA0003.FLO")), t.p("a1/WAIT.ZIP") + "\r\n#" + t.p("hold/" + tics[0]) + "\r\n");
}

// With FSC87 the control files of a held file, the one sent at once to a
// pre-release system and the one sent on its release, name their receivers
// and give the file's size as it lies in QDIR, then in its area; the record's
// own Size line is never carried.
TEST_F(Release, Fsc87HeldAndReleasedTicsByteForByte) {
    t.extra = "FSC87\n";
    t.tic("h.tic", "wait.zip", "waiting file", {"Release 1709618900", "Size 12"});
    std::string crc = t.received("tmp.bin", "waiting file");
    remove_file(t.p("in/tmp.bin"));
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string received_path = "Path 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT\r\n";
    const std::string our_path = "Path 1:234/5 1709618829 Tue Mar 05 06:07:09 2024 GMT\r\n";
    const std::string body = "File WAIT.ZIP\r\nSize 12\r\nDesc A test file\r\nCRC " + crc +
                             "\r\nCreated by MOXT v2.10 File Echo Processor\r\n" + received_path + our_path;
    ASSERT_EQ(with_ext("hold", ".TOK"), std::vector<std::string>{"MX190709.TOK"});
    EXPECT_EQ(read_file(t.p("hold/MX190709.TOK")),
              "Release 1709618900 1\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\n" + body +
                  "Seenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/2\r\n");
    std::string early = with_ext("hold", ".tic").at(0);
    EXPECT_EQ(read_file(t.p("hold/" + early)),
              "Release 1709618900\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/5\r\nTo 1:234/2\r\n" + body +
                  "Seenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/3\r\nSeenby 1:234/2\r\nPw pw2\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0002.FLO")), t.p("qdir/WAIT.ZIP") + "\r\n#" + t.p("hold/" + early) + "\r\n");

    // the record's Size line is its own: the released control file measures the file
    std::string tok = read_file(t.p("hold/MX190709.TOK"));
    tok.replace(tok.find("Size 12"), 7, "Size 99");
    write_file(t.p("hold/MX190709.TOK"), tok);
    write_file(t.p("hold/" + early), "");   // sent meanwhile
    fixed_time = 1709618901;
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("a1/WAIT.ZIP")), "waiting file");
    auto tics = with_ext("hold", ".tic");
    ASSERT_EQ(tics.size(), 1u);
    EXPECT_EQ(read_file(t.p("hold/" + tics[0])),
              "Release 1709618900\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/5\r\nTo 1:234/3\r\n" + body +
                  "Seenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/2\r\nSeenby 1:234/3\r\nPw pw3\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0003.FLO")), t.p("a1/WAIT.ZIP") + "\r\n#" + t.p("hold/" + tics[0]) + "\r\n");
    for (const auto& l : texts(r)) EXPECT_NE(l[0], '!') << l;
}

// With FSC87 a released file whose size cannot be had (in QDIR, before it
// is moved) gets no control file: nothing is released, the record stays
// for the next run, nothing is attached.
TEST_F(Release, Fsc87NoTicWithoutTheFilesSize) {
    t.extra = "FSC87\n";
    record("MX100000.TOK", "Release 1000 1");
    run_result r;
    {
        fault_injector fi({{op::stat, EIO, "qdir/WAIT.ZIP", 1, "TIC.$$$"}});
        r = run();
        EXPECT_EQ(fi.hits(), 1);
    }
    EXPECT_EQ(r.code, 0) << r.out;
    auto log = texts(r);
    EXPECT_TRUE(contains(log, "! Can't get the size of " + t.p("qdir/WAIT.ZIP"))) << r.out;
    EXPECT_TRUE(exists(t.p("hold/MX100000.TOK")));
    EXPECT_TRUE(with_ext("hold", ".tic").empty());
    EXPECT_TRUE(t.files("out").empty());
    EXPECT_EQ(read_file(t.p("qdir/WAIT.ZIP")), "waiting");
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("a1/WAIT.ZIP")), "waiting");
    EXPECT_FALSE(exists(t.p("hold/MX100000.TOK")));
}

TEST_F(Release, RefusedRecordsAreSetAsideAndTheHeldFileKept) {
    // A release time of 1000 is long past at the fixed clock, so a refusal can't be mistaken for a
    // record that is not due yet. The path case makes no file, since "../WAIT.ZIP" would land
    // outside QDIR.
    struct rcase {
        std::string name, first, area, file;
        bool with_file;
        std::string msg;   // %s: the record's path
    } cases[] = {
        {"truncated", "", "FILES", "WAIT.ZIP", true, "! Error processing %s"},
        {"not a number", "Release soon 1", "FILES", "WAIT.ZIP", true, "! Error processing %s"},
        {"mask 4", "Release 1000 4", "FILES", "WAIT.ZIP", true, "! Error processing %s"},
        {"mask missing", "Release 1000", "FILES", "WAIT.ZIP", true, "! Error processing %s"},
        {"path in name", "Release 1000 1", "FILES", "../WAIT.ZIP", false, "! Error processing %s"},
        {"unknown area", "Release 1000 1", "NOSUCH", "WAIT.ZIP", true, "! Unknown area \"NOSUCH\" in %s"},
        {"missing file", "Release 1000 1", "FILES", "GONE.ZIP", false, "! File " + t.p("qdir/GONE.ZIP") + " not in qdir"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string rec = "MX" + std::to_string(n++) + "00000.TOK";
        // An empty first line marks the truncated case. Its record starts correctly but stops
        // after the Area line, which record() can't produce.
        if (c.first.empty()) {
            write_file(t.p("qdir/WAIT.ZIP"), "waiting");
            write_file(t.p("hold/" + rec), "Release 1000 1\r\nArea FILES\r\n");
        } else {
            record(rec, c.first, c.area, c.file, c.with_file);
        }
        auto r = run();
        ASSERT_EQ(r.code, 0) << c.name << r.out;
        std::string msg = c.msg;
        size_t at = msg.find("%s");
        if (at != std::string::npos) msg.replace(at, 2, t.p("hold/" + rec));
        EXPECT_TRUE(contains(texts(r), msg)) << c.name << "\n" << r.out;
        EXPECT_FALSE(exists(t.p("hold/" + rec))) << c.name;
        EXPECT_TRUE(exists(t.p("hold/" + rec.substr(0, rec.size() - 3) + "BAD"))) << c.name;
        if (c.with_file) {
            EXPECT_TRUE(exists(t.p("qdir/WAIT.ZIP"))) << c.name;
        }
    }
    // None of the refused records may have released its file, even where WAIT.ZIP was waiting in
    // QDIR and the time was due.
    EXPECT_TRUE(t.files("a1").empty());
}

TEST_F(Release, RecordWithMaskTwoGoesToTheSecondaryArea) {
    t.areas = "AREA " + t.p("a1") + " ONE TWO\n1:234/1 pw1 *\nAREA " + t.p("a2") + " TWO\n1:234/8 pw8\n";
    // The record names ONE, but mask 2 sends the file to TWO alone: it is stored in a2, and the
    // new control file says Area TWO.
    record("MX100000.TOK", "Release 1000 2", "ONE");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("a2/WAIT.ZIP")));
    auto log = texts(r);
    EXPECT_TRUE(contains(log, "  Sending WAIT.ZIP to 1:234/8 "));
    EXPECT_FALSE(contains(log, "  Sending WAIT.ZIP to 1:234/1 "));
    std::string tic = read_file(t.p("hold/" + with_ext("hold", ".tic").at(0)));
    // 24 characters are exactly the first two lines: 14 for "Release 1000" and 10 for "Area TWO",
    // each with its CR LF.
    EXPECT_EQ(tic.substr(0, 24), "Release 1000\r\nArea TWO\r\n");
}

TEST_F(Release, FloRewriteFailures) {
    // the new FLO text cannot be closed: the FLO file is unchanged, the run ends with 2
    std::string flo = t.p("out/00EA0002.FLO");
    std::string old_text = t.p("qdir/wait.zip") + "  \r\n#" + t.p("hold/MX999999.tic") + "\r\n";
    write_file(flo, old_text);
    record("MX100000.TOK", "Release 1000 1");
    const std::string tok = t.p("hold/MX100000.TOK");
    {
        fault_injector fi({{op::close, ENOSPC, "TEMPFLO.$$$"}});
        auto r = run();
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(contains(texts(r), "! Aborting because of possible full disk"));
        EXPECT_EQ(last_msg(r), "! No room to finish the forwarding of " + tok + ", the next run finishes it");
        EXPECT_TRUE(contains(texts(r), "! Error writing temp FLO file, Disk Full?"));
    }
    EXPECT_EQ(read_file(flo), old_text);
    EXPECT_TRUE(exists(t.p("qdir/WAIT.ZIP")));
    EXPECT_TRUE(exists(tok));   // kept, with the forwarding record, for the next run
    {
        // which has room, and finishes the release
        auto r = run();
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(contains(texts(r), "* Finishing the forwarding of " + tok + " to 2 system(s) left by an earlier run"))
            << r.out;
        EXPECT_TRUE(exists(t.p("a1/WAIT.ZIP")));
        EXPECT_FALSE(exists(tok));
        EXPECT_EQ(read_file(flo).substr(0, t.p("a1/WAIT.ZIP").size() + 2), t.p("a1/WAIT.ZIP") + "\r\n");
        EXPECT_TRUE(with_ext("hold", ".FWD").empty());
        write_file(t.p("qdir/WAIT.ZIP"), "w");
        remove_file(t.p("a1/WAIT.ZIP"));
        remove_file(t.p("a1/FILES.BBS"));
    }
    // the new text cannot be put in place: the run ends with 6, the text waits in TEMPFLO.$$$
    remove_file(t.p("hold/MX100000.BAD"));
    write_file(flo, t.p("qdir/WAIT.ZIP") + " \t\r\n#" + t.p("hold/MX999999.tic") + "\r\n");
    record("MX100000.TOK", "Release 1000 1");
    {
        fault_injector fi({{op::rename, EIO, "00EA0002.FLO", 0}});
        auto r = run();
        EXPECT_EQ(r.code, 6);
        EXPECT_EQ(last_msg(r), "! Aborting for serious error");
        EXPECT_TRUE(contains(texts(r), "! " + flo + " may be corrupted!"));
        EXPECT_TRUE(contains(texts(r), "! FLO might be recoverable in TEMP directory"));
    }
    EXPECT_EQ(read_file(t.p("tmp/TEMPFLO.$$$")), t.p("a1/WAIT.ZIP") + "\r\n#" + t.p("hold/MX999999.tic") + "\r\n");
    EXPECT_TRUE(exists(flo));
    // and without faults: only the line naming the held path changes
    remove_file(t.p("hold/MX100000.BAD"));
    remove_file(t.p("tmp/TEMPFLO.$$$"));
    record("MX100000.TOK", "Release 1000 1");
    auto r = run();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(flo).substr(0, t.p("a1/WAIT.ZIP").size() + 2), t.p("a1/WAIT.ZIP") + "\r\n");
    EXPECT_FALSE(exists(t.p("tmp/TEMPFLO.$$$")));
}

TEST_F(Release, PassthroughFilesGoOnceNoFloLineNamesThem) {
    t.areas = "AREA " + t.p("a1") + " FILES\nLocal PassThru\n1:234/1 pw1 *\n1:234/2 pw2\n";
    t.tic("p.tic", "PASS.ZIP", "p");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(exists(t.p("a1/FILES.BBS")));
    auto pts = with_ext("hold", ".PT");
    ASSERT_EQ(pts.size(), 1u);
    // The record is just the file's path, with no line end. Later runs read it to learn which file
    // to look for in the FLO files.
    EXPECT_EQ(read_file(t.p("hold/" + pts[0])), t.p("a1/PASS.ZIP"));
    EXPECT_TRUE(contains(texts(r), "  Testing passthru file(s)"));
    EXPECT_TRUE(exists(t.p("a1/PASS.ZIP")));   // still named by the FLO file
    // only a prefixed line names it: sent, so deleted
    write_file(t.p("out/00EA0002.FLO"), "^" + t.p("a1/PASS.ZIP") + "\r\n");
    // The ^ asks the mailer to delete the file after sending. An entry with a prefix doesn't count
    // as still needing the file; one with the bare path does.
    r = run();
    // the log names the file by its path in capitals
    EXPECT_TRUE(contains(texts(r), "# Deleting Passthru: " + to_upper(t.p("a1/PASS.ZIP"))));
    EXPECT_FALSE(exists(t.p("a1/PASS.ZIP")));
    EXPECT_TRUE(with_ext("hold", ".PT").empty());
    // a record whose file is gone, and an empty record
    write_file(t.p("hold/MX100000.PT"), t.p("a1/GONE.ZIP"));
    // An empty record names no file, so nothing can be deleted for it. It is set aside, while the
    // record whose file is gone is simply removed.
    write_file(t.p("hold/MX200000.PT"), "");
    r = run();
    auto log = texts(r);
    EXPECT_TRUE(contains(log, "! " + t.p("a1/GONE.ZIP") + " already gone - Deleting " + t.p("hold/MX100000.PT")));
    EXPECT_TRUE(contains(log, "! Problem reading " + t.p("hold/MX200000.PT")));
    EXPECT_FALSE(exists(t.p("hold/MX100000.PT")));
    EXPECT_TRUE(exists(t.p("hold/MX200000BAD")));   // the last three characters became BAD
}

TEST_F(Release, OrphanCleanupInFloMode) {
    write_file(t.p("hold/MX100000.TIC"), "");
    write_file(t.p("hold/FL100000.FLE"), "");
    write_file(t.p("hold/MX200000.tic"), "still to send");
    auto r = run();
    auto log = texts(r);
    EXPECT_TRUE(contains(log, "  Killing " + t.p("hold/MX100000.TIC")));
    EXPECT_TRUE(contains(log, "  Killing " + t.p("hold/FL100000.FLE")));
    // The control file that still has text is waiting to be sent and must stay. The two that were
    // killed were empty.
    EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MOXT.LCK", "MX200000.tic"}));
    // with MailerKills nothing at all happens
    write_file(t.p("hold/MX100000.TIC"), "");
    t.extra = "MailerKills\n";
    r = run();
    EXPECT_TRUE(exists(t.p("hold/MX100000.TIC")));
}

TEST_F(Release, LongFloLinesStayWhole) {
    // The release pass rewrites a FLO file that also names a file by a path
    // of 300 characters: that line comes out as it went in.
    const std::string deep = t.p(std::string(300 - t.p("").size() - 9, 'd') + "/LONG.ZIP");
    // Checks the sum above: "/LONG.ZIP" takes 9 characters, so a base path of 20 leaves 271
    // letters. No such file is made; the path is just text in the FLO file.
    ASSERT_EQ(deep.size(), 300u);
    std::string flo = t.p("out/00EA0007.FLO");   // a system that gets nothing more
    // The long line comes before the one to be changed, so a line cut or split while reading would
    // also upset what follows it.
    write_file(flo, deep + "\r\n" + t.p("qdir/WAIT.ZIP") + "\r\n#" + t.p("hold/MX999999.tic") + "\r\n");
    record("MX100000.TOK", "Release 1000 1");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(flo), deep + "\r\n" + t.p("a1/WAIT.ZIP") + "\r\n#" + t.p("hold/MX999999.tic") + "\r\n");
}

TEST_F(Release, LongDescOfAHeldFileComesOutWhole) {
    // The record keeps the Desc line as long as it came (255 characters and
    // its keyword); the released control files carry it whole, with no tail
    // of it as a line of its own.
    const std::string desc = std::string(250, 'd') + " tail";
    write_file(t.p("qdir/WAIT.ZIP"), "waiting");
    write_file(t.p("hold/MX100000.TOK"), "Release 1000 1\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\n"
                                         "File WAIT.ZIP\r\nDesc " + desc + "\r\nCRC 1\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\n");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read_file(t.p("hold/MX190709.tic")),
              "Release 1000\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/5\r\nFile WAIT.ZIP\r\nDesc " + desc +
                  "\r\nCRC 1\r\nCreated by MOXT v2.10 File Echo Processor\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\n"
                  "Seenby 1:234/3\r\nSeenby 1:234/2\r\nPw pw3\r\n");
}
