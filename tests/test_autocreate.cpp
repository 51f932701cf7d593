// Areas created on arrival: the statements, and moxtp creating an area for
// a link that may, tossing its file in the same run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "addr.h"
#include "autocreate.h"
#include "cfg_rewrite.h"
#include "config.h"
#include "filefix_links.h"
#include "kill_points.h"
#include "moxtp.h"
#include "node_tree.h"

namespace {

// Reads the configuration at `path` in this process: its log.
std::string read_cfg(const std::string& path) {
    // The tables are globals, so what an earlier test read is cleared first; otherwise its rules
    // would count in the sizes and indexes checked later.
    reset_globals();
    // The strings are locals because argv needs writable char pointers, and they must live until
    // read_config returns. The count of 2 leaves out the closing null.
    std::string arg0 = "moxtp", arg1 = "/C" + path;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    return capture_log([&] { read_config(2, argv); });
}

std::string addr(const fido_addr& a) { return addr_text(a.zone, a.net, a.node); }

}  // namespace

// Ten AUTOCREATE statements go in and three are kept, five AUTOCREATEPW and two are kept. Each
// refused one costs exactly one log line and does not stop the reading of those after it.
TEST(AutocreateStatements, PatternsPasswordsAndWhatIsRefused) {
    node_tree t;
    t.extra = "AUTOCREATE 1:234/* " + t.p("a2") + " H\n"
              "AUTOCREATE 2:*/* " + t.p("a3") + "\n"
              "AUTOCREATE 280/7 " + t.p("a3") + " CA0\n"   // our zone
              "AUTOCREATE 1:234/* " + t.p("a3") + "\n"     // the same pattern again
              "AUTOCREATE 1:234 " + t.p("a3") + "\n"
              "AUTOCREATE 1:x/* " + t.p("a3") + "\n"
              "AUTOCREATE 0:1/2 " + t.p("a3") + "\n"
              "AUTOCREATE 3:1/2\n"
              "AUTOCREATE 3:1/3 " + t.p("a3") + " 123456789012345\n"   // no room for '*'
              "AUTOCREATE 3:1/4 " + t.p("a3") + " H more\n"
              "AUTOCREATEPW 1:234/1 Secret1\n"
              "AUTOCREATEPW 234/2 pw2\n"
              "AUTOCREATEPW 1:234/3\n"
              "AUTOCREATEPW 1:234/4 longerpass\n"
              "AUTOCREATEPW nowhere pw\n"
              "MAIL " + t.p("a1") + "\n"
              "FILEFIX 1:234/9 fixpw ticpw9 -\n";
    t.write_cfg();
    std::string log = read_cfg(t.cfg_path());
    std::vector<std::string> want;
    // The log is compared whole and in order, so these follow the order of the statements above:
    // the repeated pattern, the address without a node, the net that is no number, and zone 0.
    for (const char* bad : {"AUTOCREATE 1:234/* ", "AUTOCREATE 1:234 ", "AUTOCREATE 1:x/* ", "AUTOCREATE 0:1/2 "})
        want.push_back("! Invalid AUTOCREATE statement \"" + std::string(bad) + t.p("a3") + "\", ignored");
    want.push_back("! Invalid AUTOCREATE statement \"AUTOCREATE 3:1/2\", ignored");
    // The options are 15 characters long. The statement is refused whole, not shortened to fit.
    want.push_back("! Invalid AUTOCREATE statement \"AUTOCREATE 3:1/3 " + t.p("a3") + " 123456789012345\", ignored");
    want.push_back("! Invalid AUTOCREATE statement \"AUTOCREATE 3:1/4 " + t.p("a3") + " H more\", ignored");
    // These messages name the address alone, unlike the AUTOCREATE ones, which quote the
    // statement: quoting here would put the password into the log. The three cases are no
    // password, one of 10 characters, and no valid address.
    for (const char* a : {"1:234/3", "1:234/4", "nowhere"})
        want.push_back("! Invalid AUTOCREATEPW statement for " + std::string(a) + ", ignored");
    EXPECT_EQ(log_texts(log), want);
    // One password comes from an accepted statement and one from a refused statement; neither may
    // show up in the log.
    for (const char* pw : {"Secret1", "longerpass"}) EXPECT_EQ(log.find(pw), std::string::npos) << pw;

    // An assertion that stops the test, since the lines below index up to element 2.
    ASSERT_EQ(autocreate_table.size(), 3u);
    // The base gets a closing slash that the statement did not have, so a tag can be put straight
    // behind it.
    EXPECT_EQ(autocreate_table[0].base, t.p("a2") + "/");
    EXPECT_EQ(autocreate_table[0].options, "H");
    EXPECT_EQ(autocreate_table[2].options, "CA0");
    struct row {
        fido_addr a;
        int rule;   // index, -1 none
    } rows[] = {
        {{1, 234, 1}, 0}, {{1, 234, 999}, 0}, {{1, 235, 1}, -1}, {{2, 5, 6}, 1},
        {{1, 280, 7}, 2}, {{2, 280, 7}, 1},   {{1, 280, 8}, -1}, {{3, 1, 3}, -1},
    };
    for (const auto& r : rows) {
        // The result points into autocreate_table, or is null when no rule matches; subtracting
        // the start of the table turns it into the index the rows hold.
        const autocreate_rule* got = autocreate_rule_for(r.a);
        EXPECT_EQ(got ? static_cast<int>(got - autocreate_table.data()) : -1, r.rule) << addr(r.a);
    }
    // AUTOCREATEPW first, then the TIC password of the FILEFIX statement
    EXPECT_EQ(autocreate_password_for({1, 234, 1}), "Secret1");
    EXPECT_EQ(autocreate_password_for({1, 234, 2}), "pw2");
    // The FILEFIX statement carries two passwords, fixpw and ticpw9; the second is the one that
    // counts for a TIC.
    EXPECT_EQ(autocreate_password_for({1, 234, 9}), "ticpw9");
    // The AUTOCREATEPW statement for this address was refused, so nothing was stored. An empty
    // string means that there is no password.
    EXPECT_EQ(autocreate_password_for({1, 234, 3}), "");
    reset_globals();
    EXPECT_TRUE(autocreate_table.empty());
    EXPECT_TRUE(autocreate_passwords.empty());
}

TEST(AutocreateStatements, PlainTags) {
    // Dots are fine as long as the tag is not just "." or "..", so "..A" and "A.." pass.
    for (const char* good : {"NODEDIFF", "a", "FILE-ECHO_2.X", "..A", "A..", "0"}) EXPECT_TRUE(plain_area_tag(good)) << good;
    // The tag becomes the name of a directory, so separators, wildcards, blanks, control
    // characters and the two special dot names are refused. The literal with \x01 is split because
    // the hex escape would otherwise take in the B.
    for (const char* bad : {"", ".", "..", "../x", "A/B", "/X", "A B", "A\tB", "A\x01" "B", "A\\B", "A*", "A?", "ÄRA", "A:B"})
        EXPECT_FALSE(plain_area_tag(bad)) << bad;
}

namespace {

// Tests change t.extra or t.areas and then call write_cfg(), which also renews `original`. Without
// that call the run would read the old configuration, and the comparisons would be against the old
// text.
struct Autocreate : ::testing::Test {
    node_tree t;
    std::string original;   // TIC.CFG as the test wrote it
    void SetUp() override {
        fixed_time = 1709618829;
        // The base directory has to exist beforehand: a run makes the directory of the area below
        // it, but not the base itself.
        make_dir(t.p("files"));
        t.extra = "AUTOCREATE 1:234/* " + t.p("files") + " H\nAUTOCREATEPW 1:234/1 pw1\n";
        write_cfg();
    }
    // run() replaces the time function in the global `os`, so it is put back here for the tests
    // that follow.
    void TearDown() override { os = real_os; }
    void write_cfg() {
        t.write_cfg();
        // Read back from the disk, so that the comparisons are against the exact bytes a run
        // finds.
        original = read_file(t.cfg_path());
    }
    // A run on TIC.CFG as it lies.
    run_result run(const std::vector<std::string>& args = {}) {
        os.time = fixed_clock;
        std::vector<std::string> all = {"/C" + t.cfg_path()};
        all.insert(all.end(), args.begin(), args.end());
        return run_moxtp_inproc(all, t.d.path);
    }
    // A TIC of a new echo from `from` (its password `pw`).
    void send(const std::string& ctl, const std::string& area, const std::string& from = "1:234/1",
              const std::string& pw = "pw1", const std::string& file = "NEW.ZIP") {
        // Puts the file into IN and gives the CRC for the control file, so it comes before the
        // lines are built.
        std::string crc = t.received(file, "new content");
        std::vector<std::string> lines = {"Area " + area, "File " + file, "Desc A new echo's first file",
                                          "Origin " + from, "From " + from, "CRC " + crc,
                                          "Path " + from + " 1709600000 Tue Mar 05 01:53:20 2024 GMT", "Seenby " + from};
        // An empty password leaves the Pw line out altogether, which is how the case of a TIC
        // without a password is made.
        if (!pw.empty()) lines.push_back("Pw " + pw);
        t.control(ctl, lines);
    }
    std::string cfg_text() const { return read_file(t.cfg_path()); }
};

}  // namespace

TEST_F(Autocreate, AnUnknownTagFromAnAllowedLinkCreatesTheAreaAndTossesTheFile) {
    send("new.tic", "NewEcho");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // The TIC says NewEcho; the area is created under the tag in capitals, here and in TIC.CFG and
    // the directory name.
    EXPECT_TRUE(has_line(r.out, "# Area NEWECHO created for 1:234/1")) << r.out;
    EXPECT_FALSE(has_line(r.out, "! Unknown area \"NewEcho\" in " + t.p("in/new.tic"))) << r.out;
    // TIC.CFG: the two lines appended, every other byte as it was
    EXPECT_EQ(cfg_text(), original + "AREA " + t.p("files/NEWECHO") + " NEWECHO\n1:234/1 pw1 *H\n");
    // The backup is the text from before the area was added.
    EXPECT_EQ(read_file(cfg_backup_path(t.cfg_path())), original);
    // tossed into the new directory, listed, and sent to nobody
    EXPECT_EQ(t.files("files/NEWECHO"), (std::vector<std::string>{"FILES.BBS", "NEW.ZIP"}));
    EXPECT_EQ(read_file(t.p("files/NEWECHO/NEW.ZIP")), "new content");
    // The name is padded to 14 columns, 7 characters and 7 blanks here, before the description
    // from the TIC.
    EXPECT_EQ(read_file(t.p("files/NEWECHO/FILES.BBS")), "NEW.ZIP       A new echo's first file\r\n");
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});
    // The only link in the new area is 1:234/1, which sent the file and is in its Seenby, so there
    // is nobody left to send to.
    EXPECT_EQ(t.files("out"), std::vector<std::string>{});
    EXPECT_EQ(t.files("hold"), std::vector<std::string>{"MOXT.LCK"});
    EXPECT_TRUE(has_line(r.out, "  All listed systems have seen NEW.ZIP in area NewEcho")) << r.out;
    // never a password in the log
    EXPECT_EQ(r.out.find("pw1"), std::string::npos);

    // the next file of the echo goes into the area as any other; a link
    // that joins gets it
    std::string cfg = cfg_text();
    // The new AREA is the last thing in TIC.CFG, so a link line added at the end belongs to it.
    write_file(t.cfg_path(), cfg + "1:234/2 pw2\n");
    send("next.tic", "NEWECHO", "1:234/1", "pw1", "NEXT.ZIP");
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // The area is known by now, so the second file must not go through creation again.
    EXPECT_EQ(r.out.find("created"), std::string::npos) << r.out;
    EXPECT_TRUE(exists(t.p("files/NEWECHO/NEXT.ZIP")));
    EXPECT_EQ(t.files("out").size(), 1u);   // 1:234/2's flow file
}

TEST_F(Autocreate, CheckOnlyModeCreatesNothing) {
    send("new.tic", "NEWECHO");
    auto r = run({"/OC"});
    ASSERT_EQ(r.code, 0) << r.out;
    // The whole log is compared: the one line tells what would happen, and no unknown area is
    // reported for a tag that would be accepted.
    EXPECT_EQ(texts(r), std::vector<std::string>{"# Area NEWECHO would be created for 1:234/1 (check only)"});
    EXPECT_EQ(cfg_text(), original);
    EXPECT_EQ(t.files("files"), std::vector<std::string>{});
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"NEW.ZIP", "new.tic"}));
    // a wrong password is refused in check-only mode too
    send("bad.tic", "NEWECHO", "1:234/1", "nope", "BAD.ZIP");
    // The earlier new.tic is still in IN and is reported again, so only single lines of this log
    // are looked for.
    r = run({"/OC"});
    EXPECT_TRUE(has_line(r.out, "! Password Error in " + t.p("in/bad.tic"))) << r.out;
    EXPECT_TRUE(exists(t.p("in/bad.BAD")));
}

TEST_F(Autocreate, ALinkThatMayNotCreateAreasIsRefusedAsToday) {
    t.areas += "1:235/1 pw9 *\n";
    write_cfg();
    write_file(t.cfg_path(), original + "AUTOCREATEPW 1:235/1 pw9\n");
    original = cfg_text();
    send("other.tic", "NEWECHO", "1:235/1", "pw9");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(texts(r), std::vector<std::string>{"! Unknown area \"NEWECHO\" in " + t.p("in/other.tic")});
    EXPECT_EQ(cfg_text(), original);
    // No backup means that the rewrite was not even begun.
    EXPECT_FALSE(exists(cfg_backup_path(t.cfg_path())));
    EXPECT_EQ(t.files("files"), std::vector<std::string>{});
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"NEW.ZIP", "other.BAD", "other.why"}));
}

TEST_F(Autocreate, HostileTagsAndWrongPasswordsAreRefused) {
    struct row {
        const char* name;
        std::string area, pw;
        bool longnames;
        std::string reason;   // the line after "Unknown area", "" none
    } rows[] = {
        {"a path up", "../x", "pw1", false, "! Area tag \"../x\" in %s is no plain name, no area created"},
        {"a path down", "A/B", "pw1", false, "! Area tag \"A/B\" in %s is no plain name, no area created"},
        {"a dot", ".", "pw1", false, "! Area tag \".\" in %s is no plain name, no area created"},
        {"two dots", "..", "pw1", false, "! Area tag \"..\" in %s is no plain name, no area created"},
        {"a control character", "A\x01" "B", "pw1", false,
         "! Area tag \"A\x01" "B\" in %s is no plain name, no area created"},
        {"9 characters", "NINECHARS", "pw1", false, ""},
        {"41 characters with LONGNAMES", std::string(41, 'L'), "pw1", true, ""},
        {"a wrong password", "NEWECHO", "nope", false, "! Password Error in %s"},
        {"no password", "NEWECHO", "", false, "! Password Error in %s"},
    };
    // Numbers the control files h0.tic, h1.tic and so on, so the .BAD file of one row cannot be
    // taken for that of another.
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Built anew for each row, so LONGNAMES does not carry over to the next one. Without it a
        // tag of 9 characters is too long; with it, one of 41.
        t.extra = std::string(r.longnames ? "LONGNAMES\n" : "") + "AUTOCREATE 1:234/* " + t.p("files") +
                  " H\nAUTOCREATEPW 1:234/1 pw1\n";
        write_cfg();
        std::string ctl = "h" + std::to_string(n++) + ".tic";
        send(ctl, r.area, "1:234/1", r.pw);
        auto res = run();
        ASSERT_EQ(res.code, 0) << res.out;
        std::string path = t.p("in/" + ctl);
        std::vector<std::string> want = {"! Unknown area \"" + r.area + "\" in " + path};
        if (!r.reason.empty()) {
            std::string reason = r.reason;
            // The reasons hold %s where the path of the control file goes, as that name is only
            // known inside the loop.
            reason.replace(reason.find("%s"), 2, path);
            want.push_back(reason);
        }
        EXPECT_EQ(texts(res), want);
        EXPECT_EQ(cfg_text(), original);
        EXPECT_EQ(t.files("files"), std::vector<std::string>{});
        EXPECT_EQ(t.files("a1"), std::vector<std::string>{});
        // Cutting 3 characters drops "tic" but keeps the dot: h0.tic becomes h0.BAD.
        EXPECT_TRUE(exists(t.p("in/" + ctl.substr(0, ctl.size() - 3) + "BAD")));
    }
    // a tag of 40 characters with LONGNAMES is a tag
    t.extra = "LONGNAMES\nAUTOCREATE 1:234/* " + t.p("files") + "\nAUTOCREATEPW 1:234/1 pw1\n";
    write_cfg();
    // Sent in small letters and expected in capitals below. This rule has no options, so the link
    // line ends in a bare "*".
    send("forty.tic", std::string(40, 'l'), "1:234/1", "pw1", "FORTY.ZIP");
    auto res = run();
    ASSERT_EQ(res.code, 0) << res.out;
    EXPECT_TRUE(has_line(res.out, "# Area " + std::string(40, 'L') + " created for 1:234/1")) << res.out;
    EXPECT_TRUE(exists(t.p("files/" + std::string(40, 'L') + "/FORTY.ZIP")));
    EXPECT_EQ(cfg_text(), original + "AREA " + t.p("files/" + std::string(40, 'L')) + " " + std::string(40, 'L') +
                              "\n1:234/1 pw1 *\n");
}

TEST_F(Autocreate, TheFileFixTicPasswordServesALinkWithoutAutocreatePw) {
    make_dir(t.p("mail"));
    t.extra = "MAIL " + t.p("mail") + "\nFILEFIX 1:234/20 fixpw Tic20 PF NODE*\nAUTOCREATE 1:234/20 " + t.p("files") +
              " C\n";
    write_cfg();
    send("ff.tic", "NODEDIFF", "1:234/20", "tic20");   // case ignored
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "# Area NODEDIFF created for 1:234/20")) << r.out;
    // The link line gets the password as the FILEFIX statement spells it, Tic20, not as the TIC
    // sent it.
    EXPECT_EQ(cfg_text(), original + "AREA " + t.p("files/NODEDIFF") + " NODEDIFF\n1:234/20 Tic20 *C\n");
    EXPECT_TRUE(exists(t.p("files/NODEDIFF/NEW.ZIP")));
}

TEST_F(Autocreate, ADirectoryOrARewriteThatFailsLeavesTicCfgAsItWas) {
    // no base directory
    t.extra = "AUTOCREATE 1:234/* " + t.p("nowhere") + "\nAUTOCREATEPW 1:234/1 pw1\n";
    write_cfg();
    send("a.tic", "NEWECHO");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // Only the last level of the path is made, so a missing base fails with "No such file or
    // directory".
    EXPECT_EQ(texts(r), (std::vector<std::string>{"! Unknown area \"NEWECHO\" in " + t.p("in/a.tic"),
                                                  "! Can't make directory " + t.p("nowhere/NEWECHO") +
                                                      " for area NEWECHO (No such file or directory)"}));
    EXPECT_EQ(cfg_text(), original);
    // the reason is kept beside the control file
    EXPECT_EQ(log_texts(read_file(t.p("in/a.why"))), std::vector<std::string>{
                  "! Can't make directory " + t.p("nowhere/NEWECHO") + " for area NEWECHO (No such file or directory)\r"});

    // TIC.CFG cannot be renamed into place
    t.extra = "AUTOCREATE 1:234/* " + t.p("files") + "\nAUTOCREATEPW 1:234/1 pw1\n";
    write_cfg();
    send("b.tic", "NEWECHO");
    {
        // Renaming the new text into place fails with EIO. The block ends the injector, so the
        // later run can rename again.
        fault_injector f({{op::rename, EIO, "TIC.CFG.$$$", 0}});
        r = run();
    }
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "! Area NEWECHO not created for 1:234/1: " + t.cfg_path() + " cannot be rewritten"))
        << r.out;
    EXPECT_EQ(cfg_text(), original);
    EXPECT_EQ(t.files("in"), (std::vector<std::string>{"NEW.ZIP", "a.BAD", "a.why", "b.BAD", "b.why"}));
    // the empty directory it made is taken the next time
    EXPECT_EQ(t.files("files"), std::vector<std::string>{"NEWECHO"});
    // No new TIC is sent: /OR takes up the refused control files again, and this time the rename
    // works.
    r = run({"/OR"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "# Area NEWECHO created for 1:234/1")) << r.out;
    EXPECT_EQ(cfg_text(), original + "AREA " + t.p("files/NEWECHO") + " NEWECHO\n1:234/1 pw1 *\n");
    EXPECT_TRUE(exists(t.p("files/NEWECHO/NEW.ZIP")));
}

TEST_F(Autocreate, ADirectoryInUseIsNeverTaken) {
    // files/NEWECHO is the directory of another area already
    make_dir(t.p("files/NEWECHO"));
    // An empty directory alone is no obstacle, as the test before shows. What makes the difference
    // is that the area OTHER already names this one, and two areas must not share a directory.
    t.areas += "AREA " + t.p("files/NEWECHO") + " OTHER\n1:234/1 pw1 *\n";
    write_cfg();
    send("a.tic", "NEWECHO");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(texts(r), (std::vector<std::string>{"! Unknown area \"NEWECHO\" in " + t.p("in/a.tic"),
                                                  "! Can't make directory " + t.p("files/NEWECHO") +
                                                      " for area NEWECHO (File exists)"}));
    EXPECT_EQ(cfg_text(), original);
    EXPECT_EQ(t.files("files/NEWECHO"), std::vector<std::string>{});
}

// A kill at any change of TIC.CFG (its .bak, its new text, the rename)
// leaves the old text or the new one, whole, and the control file in IN:
// the next run creates the area and tosses the file.
TEST_F(Autocreate, AKillDuringTheRewriteIsFinishedByTheNextRun) {
    // This TIC is for the counting run, which goes through to the end undisturbed.
    send("new.tic", "NEWECHO");
    auto body = [&] { return run_moxtp_inproc({"/C" + t.cfg_path()}, t.d.path).code; };
    // Counting and killing use the same body, so step n of the loop is the nth change counted
    // here.
    const int steps = count_changes({change::any, "TIC.CFG"}, body);
    ASSERT_GE(steps, 5);   // the .bak made, written; the new text made, written, renamed
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(n);
        // back to the start
        write_file(t.cfg_path(), original);
        // The counting run or the round before has left a finished area, so its traces are
        // cleared. The files in files/NEWECHO go first, because rmdir removes only an empty
        // directory.
        remove_file(cfg_backup_path(t.cfg_path()));
        for (const auto& dir : {"in", "hold", "files/NEWECHO"})
            for (const auto& f : t.files(dir)) remove_file(t.p(std::string(dir) + "/" + f));
        ::rmdir(t.p("files/NEWECHO").c_str());
        send("new.tic", "NEWECHO");
        killed_run k = run_killed_at({change::any, "TIC.CFG", n, false}, body);
        // Had the run finished without a kill, the checks below would prove nothing about an
        // interrupted one.
        ASSERT_TRUE(k.killed);
        std::string text = cfg_text();
        std::string created = original + "AREA " + t.p("files/NEWECHO") + " NEWECHO\n1:234/1 pw1 *H\n";
        EXPECT_TRUE(text == original || text == created) << text;
        EXPECT_TRUE(exists(t.p("in/new.tic")));
        // If the old text survived, this run creates the area, taking the empty directory if it
        // was already made. If the new text is in place, the area is known and only the file is
        // left to toss.
        auto r = run();
        ASSERT_EQ(r.code, 0) << k.log << r.out;
        EXPECT_EQ(cfg_text(), created) << k.log << r.out;
        EXPECT_EQ(read_file(t.p("files/NEWECHO/NEW.ZIP")), "new content") << k.log << r.out;
        EXPECT_EQ(read_file(t.p("files/NEWECHO/FILES.BBS")), "NEW.ZIP       A new echo's first file\r\n");
        EXPECT_EQ(t.files("in"), std::vector<std::string>{}) << k.log << r.out;
        EXPECT_FALSE(exists(t.cfg_path() + ".$$$"));
        // This holds for a kill after the rename too: the next run then has nothing to rewrite, so
        // the backup is not replaced by the new text.
        EXPECT_EQ(read_file(cfg_backup_path(t.cfg_path())), original);
    }
}
