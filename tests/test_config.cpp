// The command line, the configuration file and the node lists.
#include <gtest/gtest.h>

#include <tuple>

#include <cstdlib>

#include "config.h"
#include "filefix_links.h"
#include "helpers.h"
#include "log.h"
#include "records.h"

namespace {

// A node tree: IN, HOLD, QDIR, two outbounds and three area directories.
struct tree {
    // Root of the tree: `p()` builds its paths from it, and the tests that start a real program
    // use `d.path` as that program's current directory.
    temp_dir d;
    // The name "nowhere" is left out on purpose: the tests use it as the path that does not exist,
    // so it must not be added here. A test that needs a mail directory makes it itself.
    tree() {
        for (auto dir : {"in", "hold", "qdir", "out", "out.002", "a1", "a2", "a3", "lists", "dup"})
            make_dir(d / dir);
    }
    // `rel` may hold several parts, as in "in/X.TIC".
    std::string p(const std::string& rel) const { return d / rel; }
    // The smallest good configuration, with `extra` lines in front.
    std::string cfg(const std::string& extra = "", const std::string& areas = "") const {
        // Where the later statement of a kind counts, as with NET and HOLD, the good value here
        // wins over one in `extra`. A test that wants its own value to win must append it to the
        // result. The area block comes last, so appended text follows directly on its node lines.
        // `areas` replaces the default area with its one node, it does not add to it.
        return extra + "IN " + p("in") + "\nNET 234\nNODE 5\nHOLD " + p("hold") + "\nQDIR " + p("qdir") +
               "\nZONE 1 " + p("out") + "\n" +
               (areas.empty() ? "AREA " + p("a1") + " FILES\n1:234/6 pw1 *\n" : areas);
    }
    // Writes under the same name each time, so a test can call it again and the next read sees the
    // new text.
    void write_cfg(const std::string& text) const { write_file(p("TIC.CFG"), text); }
};

// Runs read_config in this process; returns the exit code (0 when it returned).
struct cfg_run {
    // Stays 0 unless `read_config_from` hands back something else; tests check it before they look
    // at the globals.
    int code = 0;
    std::string log;
};
// The caller must have written TIC.CFG first. The globals are reset before the read, so nothing is
// left over from an earlier case, and they stay filled afterwards: tests look at `cfg`,
// `area_table` and the other tables once this returns. `args` holds the switches without /C,
// because the file is named directly.
cfg_run read_cfg(const tree& t, std::vector<std::string> args = {}) {
    reset_globals();
    cfg_run r;
    r.log = capture_log([&] { r.code = read_config_from(t.p("TIC.CFG"), args); });
    return r;
}

// Gives the last text of a log with the bell left out, whether the bell has a line of its own or
// ends the text line. The texts "! X" and "\a" give "! X"; a log that is empty or holds bells
// alone gives "".
std::string last_line(const std::string& log) {
    auto lines = log_texts(log);
    while (!lines.empty() && lines.back() == "\a") lines.pop_back();
    // `lines.back()` below needs at least one line, and the loop above may have removed them all.
    if (lines.empty()) return "";
    std::string l = lines.back();
    if (!l.empty() && l.back() == '\a') l.pop_back();
    return l;
}

// Sets a known TZ before each test, because a run with neither the variable nor a TZ statement
// ends with code 4. `TearDown` also runs when a failed ASSERT leaves a test early, so open files
// and a changed TZ do not reach the next test.
struct Config : ::testing::Test {
    void SetUp() override { setenv("TZ", "EST5EDT", 1); }
    void TearDown() override {
        close_all_files();
        setenv("TZ", "EST5EDT", 1);
    }
};

}  // namespace

// Every fatal case of the configuration, through the real program.
TEST_F(Config, FatalCasesEndWithTheirMessageAndCode) {
    // Each row is run as a separate process, since a fatal error ends the program. The checks
    // cover the message, the exit code, the closing bell and the directories, which must be as
    // they were.
    tree t;
    struct fcase {
        std::string name;
        std::string cfg;                 // "" keeps the good configuration
        // These follow a /C that already names a good file. The row with a bare "/C" therefore
        // shows that a second, empty /C is fatal even after a valid one.
        std::vector<std::string> args;   // after /C
        std::string msg;
        int code;
        // Rows without a path leave this out, and the empty default then selects the check of
        // `msg` as the last line.
        std::string path_line = {};      // the line after msg that names the path, and the last
    };
    // One string per statement, so that a case can leave out just the one whose absence it tests.
    std::string in = "IN " + t.p("in") + "\n", net = "NET 234\n", node = "NODE 5\n",
                hold = "HOLD " + t.p("hold") + "\n", qdir = "QDIR " + t.p("qdir") + "\n",
                zone = "ZONE 1 " + t.p("out") + "\n", area = "AREA " + t.p("a1") + " FILES\n";
    // Code 5 goes with a directory that is missing or is no directory, and with a bad /X name; the
    // other rows, a bad LISTNAME among them, end with 4. The bad IN stands before a good one and
    // is fatal all the same. The bad HOLD is appended after the good one, because the later HOLD
    // is the one that counts. The first row lacks IN, NET and NODE as well, so it also fixes that
    // the ZONE and AREA message comes first.
    std::vector<fcase> cases = {
        {"no zone, nothing else", "AREA " + t.p("a1") + " X\n", {}, "! Missing ZONE or AREA statement", 4},
        {"no area", in + net + node + hold + qdir + zone, {}, "! Missing ZONE or AREA statement", 4},
        {"no node", in + net + hold + qdir + zone + area, {}, "! Must set IN, NET, and NODE", 4},
        {"fido without mail", "FIDO\n" + t.cfg(), {}, "! Must set MAIL for FIDO mode", 4},
        {"filefix without mail", "FILEFIX 1:234/20 fixpw pw -\n" + t.cfg(), {}, "! Must set MAIL for FILEFIX", 4},
        {"no hold", in + net + node + qdir + zone + area, {}, "! Must set HOLD directory", 4},
        {"no qdir", in + net + node + hold + zone + area, {}, "! Must set QDIR directory", 4},
        {"bad in", "IN " + t.p("nowhere") + "\n" + t.cfg(), {}, "! Invalid Path in 'IN'", 5,
         "! IN " + t.p("nowhere") + ": no such directory"},
        {"bad mail outside fido", "MAIL " + t.p("nowhere") + "\n" + t.cfg(), {}, "! Invalid Path in 'MAIL'", 5,
         "! MAIL " + t.p("nowhere") + ": no such directory"},
        {"six-digit net", "NET 123456\n" + t.cfg(), {}, "! Invalid NET Specification", 4},
        {"net with letter", "NET 12a\n" + t.cfg(), {}, "! Invalid NET Specification", 4},
        {"node with letter", "NODE x\n" + t.cfg(), {}, "! Invalid NODE Specification", 4},
        {"waitfile above a year", "WAITFILE 8761\n" + t.cfg(), {}, "! Invalid WAITFILE value", 4},
        {"waitfile with a unit", "WAITFILE 2h\n" + t.cfg(), {}, "! Invalid WAITFILE value", 4},
        {"waitfile negative", "WAITFILE -1\n" + t.cfg(), {}, "! Invalid WAITFILE value", 4},
        {"bad stopdup", "STOPDUP " + t.p("nowhere") + "\n" + t.cfg(), {}, "! Invalid Directory in STOPDUP statement", 5,
         "! STOPDUP " + t.p("nowhere") + ": no such directory"},
        {"bad replace", "REPLACE " + t.p("nowhere") + "\n" + t.cfg(), {}, "! Invalid Directory in REPLACE statement", 5,
         "! REPLACE " + t.p("nowhere") + ": no such directory"},
        {"bad hold", t.cfg() + "HOLD " + t.p("nowhere") + "\n", {}, "! Invalid Directory in HOLD statement", 5,
         "! HOLD " + t.p("nowhere") + ": no such directory"},
        {"hold is a file", t.cfg() + "HOLD " + t.p("TIC.CFG") + "\n", {}, "! Invalid Directory in HOLD statement", 5,
         "! HOLD " + t.p("TIC.CFG") + ": not a directory"},
        {"bad qdir", t.cfg() + "QDIR " + t.p("nowhere") + "/\n", {}, "! Invalid Directory in QDIR statement", 5,
         "! QDIR " + t.p("nowhere") + "/: no such directory"},
        {"zone without number", t.cfg("ZONE\n"), {}, "! Bad ZONE statement", 4},
        {"zone number 0", t.cfg("ZONE 0 " + t.p("out") + "\n"), {}, "! Invalid ZONE number", 4},
        {"zone without dir", t.cfg("ZONE 2\n"), {}, "! Bad ZONE Statement", 4},
        {"zone bad dir", t.cfg("ZONE 2 " + t.p("nowhere") + "\n"), {}, "! Bad path in ZONE statement", 5,
         "! ZONE 2 " + t.p("nowhere") + ": no such directory"},
        {"all areas bad", t.cfg("", "AREA " + t.p("nowhere") + " X\n"), {}, "! There are no valid AREAs to process", 4},
        {"missing secondary", t.cfg("", "AREA " + t.p("a1") + " ONE TWO\n"), {}, "! Can't find secondary AREA definition", 4},
        {"secondary deactivated", t.cfg("", "AREA " + t.p("a1") + " ONE TWO\nAREA " + t.p("nowhere") + " TWO\n"), {},
         "! Can't find secondary AREA definition", 4},
        {"bad listname", t.cfg("LISTNAME " + t.p("nowhere") + "/X.LST\n"), {}, "! Bad LISTNAME: " + t.p("nowhere") + "/X.LST", 4},
        {"bad local listname", t.cfg("", area + "Local ListName " + t.p("nowhere") + "/X.LST\n"), {},
         "! Bad LISTNAME: " + t.p("nowhere") + "/X.LST", 4},
        {"/C alone", "", {"/C"}, "! No CFG file specified with /C switch", 4},
        {"/X with colon", "", {"/XA:B.ZIP"}, "! Invalid replacement filename", 5},
        {"/X with backslash", "", {"/XC\\F.ZIP"}, "! Invalid replacement filename", 5},
        {"/X with slash", "", {"/Xdir/F.ZIP"}, "! Invalid replacement filename", 5},
    };
    for (const auto& c : cases) {
        // An empty text means the good configuration, so the rows that test only switches fail
        // because of the switch and not because of the file.
        t.write_cfg(c.cfg.empty() ? t.cfg() : c.cfg);
        std::vector<std::string> args = {"/C" + t.p("TIC.CFG")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Listed afresh for each case, so the comparison after the run is with the state just
        // before it.
        auto before = list_dir(t.p("in"));
        auto r = run_program(MOXTP_EXE, args, t.d.path);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
        if (c.path_line.empty()) {
            EXPECT_EQ(last_line(r.out), c.msg) << c.name;
        } else {
            // The message as it always was, then the statement, the path
            // as written and why, on a line of its own.
            auto lines = log_texts(r.out);
            while (!lines.empty() && lines.back() == "\a") lines.pop_back();
            // Guards the index `size() - 2` below, which would wrap round with fewer than two
            // lines. A failure here ends the whole test, so the cases after it are not run.
            ASSERT_GE(lines.size(), 2u) << c.name;
            EXPECT_EQ(lines[lines.size() - 2], c.msg) << c.name;
            EXPECT_EQ(last_line(r.out), c.path_line) << c.name;
        }
        // `last_line` drops the bell, so it needs a check of its own: the last byte of the output
        // must be the bell.
        EXPECT_EQ(r.out.back(), '\a') << c.name;
        EXPECT_EQ(list_dir(t.p("in")), before) << c.name;
        // A fatal end must leave nothing behind in HOLD.
        EXPECT_EQ(list_dir(t.p("hold")), std::vector<std::string>{}) << c.name;
    }
}

TEST_F(Config, ConfigFileChoiceAndTz) {
    tree t;
    t.write_cfg(t.cfg());
    // missing file named by /C
    auto r = run_program(MOXTP_EXE, {"/C" + t.p("missing.cfg")}, t.d.path);
    // A configuration file that can't be opened gives 1, apart from the 4 and 5 of bad statements
    // and switches.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(last_line(r.out), "! Can't open " + t.p("missing.cfg"));
    // TIC from the environment, then the default TIC.CFG in the current directory
    r = run_program(MOXTP_EXE, {}, "/", "", {"TIC=" + t.p("TIC.CFG")});
    // The current directory is "/", outside the tree, so the file can only have come from the TIC
    // variable.
    EXPECT_EQ(r.code, 0) << r.out;
    r = run_program(MOXTP_EXE, {}, t.d.path);
    EXPECT_EQ(r.code, 0) << r.out;
    // Shows that the run got past the configuration and looked at the inbound, which is empty
    // here.
    EXPECT_TRUE(has_line(r.out, "  No inbound TIC's to process")) << r.out;
    // -C equals /C; lower-case switch letters too
    r = run_program(MOXTP_EXE, {"-c" + t.p("TIC.CFG")}, "/");
    EXPECT_EQ(r.code, 0) << r.out;
    // without TZ anywhere, and with a TZ statement
    r = run_program(MOXTP_EXE, {}, t.d.path, "", {"TZ"});
    // An entry without "=" takes the variable out of the child's environment; the fixture has set
    // TZ, so it would be inherited otherwise.
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(last_line(r.out), "! TZ variable is not set");
    // With the variable still missing, the statement alone is enough for a normal run.
    // `TzStatementDoesNotOverrideTheEnvironment` covers the case where both are there.
    t.write_cfg("TZ GMT0\n" + t.cfg());
    r = run_program(MOXTP_EXE, {}, t.d.path, "", {"TZ"});
    EXPECT_EQ(r.code, 0) << r.out;
}

// Each program's --help describes the switches that program uses and sends
// the reader to its own manual page; --version names the program.
TEST_F(Config, EachProgramPrintsItsOwnUsageAndVersion) {
    // No TIC.CFG is written in this tree, so a program that tried to read its configuration before
    // printing the usage would end with an error code instead of 0.
    tree t;
    struct ucase {
        const char* exe;
        std::string head;                 // first line
        // Most switch texts start with a line break and two blanks, so they match an entry of the
        // switch list and not a mention in running text. That is how moxtp can name /A among the
        // unused switches and still pass the check that it has no /A entry.
        std::vector<std::string> has;     // texts it must contain
        // The switches and the manual page of the other program, so that a usage text shared by
        // both would fail.
        std::vector<std::string> lacks;   // texts it must not contain
        std::string tail;                 // last line
        std::string version;
    } cases[] = {
        {MOXTP_EXE, "Usage: moxtp [/C<config>] [/O<letters>]",
         {"\n  /C<file>  ", "\n  /OC  ", "\n  /OF  ", "(/A, /F, /R, /D, /ON) are accepted and unused", "/X name"},
         {"\n  /A<area>", "\n  /F<file>", "\n  /R<days>", "\n  /D<text>", "\n  /ON", "ovadop(1)"},
         "See moxtp(1).", "moxtp 2.10\n"},
        {OVADOP_EXE, "Usage: ovadop [/C<config>] [/A<area>] [/F<file>] [/X<replaced>] [/R<days>] [/ON] [/D<description...>]",
         {"\n  /C<file>  ", "\n  /A<area>  ", "\n  /F<file>  ", "\n  /X<name>  ", "\n  /R<days>  ", "\n  /ON  ",
          "\n  /D<text>  ", "refuses /OC"},
         {"\n  /OC", "\n  /OF", "moxtp(1)"},
         "See ovadop(1).", "ovadop 2.10\n"},
    };
    for (const auto& c : cases) {
        auto r = run_program(c.exe, {"--help"}, t.d.path);
        EXPECT_EQ(r.code, 0) << c.head;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.head);
        for (const auto& h : c.has) EXPECT_NE(r.out.find(h), std::string::npos) << c.head << ": " << h << "\n" << r.out;
        for (const auto& l : c.lacks) EXPECT_EQ(r.out.find(l), std::string::npos) << c.head << ": " << l << "\n" << r.out;
        // The line break before `c.tail` makes sure the tail is a whole last line and not just the
        // end of a longer one.
        EXPECT_TRUE(r.out.ends_with("\n" + c.tail + "\n")) << r.out;
        // the usage alone: no configuration is read, nothing is logged
        EXPECT_EQ(r.out.find(" MOXT "), std::string::npos) << r.out;

        r = run_program(c.exe, {"--version"}, t.d.path);
        EXPECT_EQ(r.code, 0);
        // Compared as a whole: one line and nothing before or after it.
        EXPECT_EQ(r.out, c.version);
    }
}

// A word that is no switch of the programs is refused before anything is
// done: with TIC set, "moxtp -h" or "moxtp help" once made a full run that
// tossed the inbound. The usual words for help and version give those.
TEST_F(Config, UnknownArgumentsAreRefusedAndHelpWordsGiveTheUsage) {
    tree t;
    t.write_cfg(t.cfg());
    // A control file that an ordinary run would process: area, sender and password match the AREA
    // and node line of the default configuration. With an empty inbound, `untouched` could not
    // tell a refused run from a full one.
    write_file(t.p("in/X.TIC"), "Area FILES\r\nFile X.ZIP\r\nFrom 1:234/6\r\nPw pw1\r\n");
    write_file(t.p("in/X.ZIP"), "x");
    // TIC names a good configuration, so a run that did not stop at the argument would find all it
    // needs.
    std::vector<std::string> env = {"TIC=" + t.p("TIC.CFG")};
    // Called after each run: both inbound files still there, nothing in HOLD and nothing in the
    // area directory.
    auto untouched = [&](const std::string& what) {
        EXPECT_EQ(list_dir(t.p("in")), (std::vector<std::string>{"X.TIC", "X.ZIP"})) << what;
        EXPECT_EQ(list_dir(t.p("hold")), std::vector<std::string>{}) << what;   // not even the lock
        EXPECT_EQ(list_dir(t.p("a1")), std::vector<std::string>{}) << what;
    };
    // Only the exact help words count, so "-help", "/H2" and "--helpme" are refused, and so is an
    // empty argument. A plain word after a switch other than /D is refused too, as "ignored" after
    // /OF. In the last row the line break and the byte 7F are each shown as "?".
    struct rcase {
        std::vector<std::string> args;
        std::string shown;   // as the log line shows the refused argument
    } refused[] = {
        {{"help"}, "help"},
        {{"h"}, "h"},
        {{"/Zq"}, "/Zq"},
        {{"-q"}, "-q"},
        {{"-help"}, "-help"},
        {{"/H2"}, "/H2"},
        {{"--helpme"}, "--helpme"},
        {{"--"}, "--"},
        {{"/"}, "/"},
        {{"-"}, "-"},
        {{""}, ""},
        {{"/OF", "ignored"}, "ignored"},
        {{"a\nb\x7f"}, "a?b?"},   // no argument writes a line of its own
    };
    for (const auto& c : refused) {
        // Both programs must refuse the same words with the same text and code.
        for (const char* exe : {MOXTP_EXE, OVADOP_EXE}) {
            auto r = run_program(exe, c.args, t.d.path, "", env);
            EXPECT_EQ(r.code, 5) << c.shown;
            // The whole log is compared, so a run header or a second message would fail the test
            // as well.
            EXPECT_EQ(log_texts(r.out), (std::vector<std::string>{"! Unknown argument " + c.shown, "\a"})) << r.out;
            EXPECT_EQ(r.err, "") << c.shown;   // no banner either
            untouched(c.shown);
        }
    }
    // Help and version, in the usual spellings; letters in either case.
    for (std::string word : {"--help", "-h", "-H", "/h", "/H", "-?", "/?"}) {
        auto r = run_program(MOXTP_EXE, {word}, t.d.path, "", env);
        EXPECT_EQ(r.code, 0) << word;
        // The blank after the name belongs to the check: it makes sure that moxtp is the whole
        // program name.
        EXPECT_TRUE(r.out.starts_with("Usage: moxtp ")) << word << "\n" << r.out;
        EXPECT_EQ(r.err, "") << word;
        untouched(word);
    }
    for (std::string word : {"--version", "-V", "-v", "/V"}) {
        auto r = run_program(OVADOP_EXE, {word}, t.d.path, "", env);
        EXPECT_EQ(r.code, 0) << word;
        EXPECT_EQ(r.out, "ovadop 2.10\n") << word;
        EXPECT_EQ(r.err, "") << word;
        untouched(word);
    }
    // After /D every word is the description's, "-h" too.
    reset_globals();
    // Reads the TIC.CFG written at the top of the test. The same "-h" and "help" that are a
    // request or an error on their own come after /D here, so the read must succeed.
    auto r = read_cfg(t, {"/Dnew", "-h", "help"});
    EXPECT_EQ(r.code, 0) << r.log;
    // The words are joined with one blank each.
    EXPECT_EQ(cfg.desc_arg, "new -h help");
}

TEST_F(Config, TzStatementDoesNotOverrideTheEnvironment) {
    tree t;
    t.write_cfg("TZ GMT0\n" + t.cfg());
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    // `SetUp` has put EST5EDT in the environment, so the statement's GMT0 must change neither the
    // variable nor `tz_set`. The statement only fills in for a missing variable.
    EXPECT_STREQ(std::getenv("TZ"), "EST5EDT");
    EXPECT_TRUE(cfg.tz_set == false);
}

// Each row gives the switches and the whole expected state, so a switch that also changed a field
// of another one would show.
TEST_F(Config, SwitchParsing) {
    tree t;
    t.write_cfg(t.cfg());
    struct scase {
        std::vector<std::string> args;
        // Stays 0 without /R. A /R with no number, with 0 or with a letter gives -1, and a
        // negative number is kept as it is. Only three digits are read, so "/R1234" gives 123.
        int32_t days;
        // The description holds at most 79 characters, and a word that does not fit is left out
        // whole. With 70 characters taken, "123456789" would make 70 + 1 + 9 = 80 and is skipped,
        // "12345678" makes 79 and is kept, and "abc" no longer fits. /F ends at the first blank. A
        // bare /X gives the mark "\xff", which keeps it apart from no /X at all, which is "".
        std::string area, desc, file, repl;
        // The letters after /O may be joined and in either case, and several /O switches add up.
        // An unknown letter such as Q is ignored without an error.
        bool nowait, check, force;
    } cases[] = {
        {{"/R0"}, -1, "", "", "", "", false, false, false},
        {{"/R"}, -1, "", "", "", "", false, false, false},
        {{"/Rx"}, -1, "", "", "", "", false, false, false},
        {{"/R2"}, 2, "", "", "", "", false, false, false},
        {{"/R-5"}, -5, "", "", "", "", false, false, false},
        {{"/R1234"}, 123, "", "", "", "", false, false, false},
        {{"/Aabcdefghij"}, 0, "abcdefghij", "", "", "", false, false, false},   // kept whole
        {{"/Dnew", "nodelist", "for"}, 0, "", "new nodelist for", "", "", false, false, false},
        {{"/D" + std::string(70, 'x'), "123456789", "12345678", "abc"}, 0, "",
         std::string(70, 'x') + " 12345678", "", "", false, false, false},
        {{"/Dtext", "/Cother"}, 0, "", "text /Cother", "", "", false, false, false},
        {{"/F/tmp/some file"}, 0, "", "", "/tmp/some", "", false, false, false},
        {{"/X"}, 0, "", "", "", "\xff", false, false, false},
        {{"/XOLD.ZIP"}, 0, "", "", "", "OLD.ZIP", false, false, false},
        {{"/Onc"}, 0, "", "", "", "", true, true, false},
        {{"/OQ"}, 0, "", "", "", "", false, false, false},
        {{"/OF", "/ON"}, 0, "", "", "", "", true, false, true},
    };
    for (auto& c : cases) {
        auto r = read_cfg(t, c.args);
        // The expectations below read the globals, which mean nothing after a failed read, so the
        // test stops here.
        ASSERT_EQ(r.code, 0) << c.args[0] << r.log;
        EXPECT_EQ(cfg.release_days, c.days) << c.args[0];
        EXPECT_EQ(cfg.area_arg, c.area) << c.args[0];
        EXPECT_EQ(cfg.desc_arg, c.desc) << c.args[0];
        EXPECT_EQ(cfg.file_arg, c.file) << c.args[0];
        EXPECT_EQ(cfg.replace_arg, c.repl) << c.args[0];
        EXPECT_EQ(cfg.opt_nowait, c.nowait) << c.args[0];
        EXPECT_EQ(cfg.opt_check, c.check) << c.args[0];
        // No row has a CRC statement in its file, so `crc` can only come from the C of /O and must
        // follow `opt_check`.
        EXPECT_EQ(cfg.crc, c.check) << c.args[0];
        EXPECT_EQ(cfg.opt_force, c.force) << c.args[0];
    }
}

TEST_F(Config, GlobalStatements) {
    tree t;
    // The odd statements come first and the good configuration after them, so the text holds two
    // each of IN, HOLD, NET and WAITFILE. Which of the two counts is part of the test. Keywords
    // appear in upper, lower and mixed case.
    std::string text =
        "in " + t.p("in") + "/\n"
        "; IN /nowhere\n"
        "TEMP " + t.p("nowhere") + "\n"
        "LISTFMT %1 first\n"
        "LISTFMT %2 second\n"
        "HOLD " + t.p("a1") + "\n"
        "Sysop  Two Blanks\n"
        "To " + std::string(40, 't') + "\n"
        "Subject Files\n"
        "STOPDUP\n"
        "AKA 2:280/1\n"
        "AKA 280/2.1\n"
        "AKA garbage\n"
        "MailerKills\n"
        "NET 0\n"
        "CRC\r\n"
        "WAITFILE 8760\n"
        "WAITFILE 24 hours\n"
        "fsc87 ; Size and To lines\n"
        "Origin " + std::string(100, 'o') + "\n" +
        t.cfg("", "AREA " + t.p("a2") + " TWO\n") + "ZONE 2 " + t.p("out.002") + "\n";
    // WAITFILE 8760 is the largest value taken: 8761 is fatal in the table of fatal cases, and
    // this read has to succeed.
    t.write_cfg(text);
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    // A bad TEMP is only reported, and `temp_dir` stays empty; a bad IN or HOLD ends the run.
    EXPECT_TRUE(has_line(r.log, "! TEMP directory " + t.p("nowhere") + "/ is invalid"));
    // One statement has the closing slash and the other does not; the stored directory has exactly
    // one.
    EXPECT_EQ(cfg.in_dir, t.p("in") + "/");
    EXPECT_EQ(cfg.temp_dir, "");
    // Here the first statement stays and the second is ignored, the other way round from HOLD, NET
    // and WAITFILE.
    EXPECT_EQ(cfg.listfmt, "%1 first");
    EXPECT_EQ(cfg.hold_dir, t.p("hold") + "/");   // the later HOLD counts
    // Only one blank after the keyword is taken as the separator; the second belongs to the value.
    EXPECT_EQ(cfg.sysop, " Two Blanks");
    // Cut to 35 characters, not refused.
    EXPECT_EQ(cfg.to, std::string(35, 't'));
    EXPECT_EQ(cfg.subject, "Files");
    // STOPDUP without a directory switches the check on and leaves the directory empty.
    EXPECT_TRUE(cfg.stopdup);
    EXPECT_EQ(cfg.stopdup_dir, "");
    EXPECT_EQ(cfg.kill_prefix, '^');
    EXPECT_EQ(cfg.net, 234);   // the later NET counts
    EXPECT_TRUE(cfg.crc);
    // A word after a blank is let through, as in "24 hours", while a unit joined to the number, as
    // in "2h", is fatal.
    EXPECT_EQ(cfg.waitfile, 24);   // the later WAITFILE counts
    EXPECT_TRUE(cfg.fsc87);
    EXPECT_EQ(cfg.listname, "FILES.BBS");
    // The ZONE 1 statement comes before ZONE 2 in the text, and our zone is 1.
    EXPECT_EQ(cfg.our_zone, 1);
    ASSERT_EQ(zone_table.size(), 2u);
    EXPECT_EQ(zone_table[1].outbound, t.p("out.002") + "/");
    EXPECT_EQ(aka_table[0].zone, 2);
    EXPECT_EQ(aka_table[1].zone, 1);   // zone filled in from our zone
    EXPECT_EQ(aka_table[1].net, 280);
    // The ".1" of "280/2.1" is dropped, so the node is 2.
    EXPECT_EQ(aka_table[1].node, 2);
    // "AKA garbage" does not end the run, and a net of 0 marks the slot as holding no address.
    EXPECT_EQ(aka_table[2].net, 0);
    // The line is held to 79 characters by cutting the text and not the address: 11 for " *
    // Origin: ", 10 for " (1:234/5)", which leaves 58 of the 100 letters.
    EXPECT_EQ(cfg.origin.size(), 79u);
    // Eleven characters of lead and the first letter of the text.
    EXPECT_EQ(cfg.origin.substr(0, 12), " * Origin: o");
    EXPECT_EQ(cfg.origin.substr(79 - 10), " (1:234/5)");
}

TEST_F(Config, DefaultOriginAndFdlogHeader) {
    tree t;
    t.write_cfg("FDlog\n" + t.cfg());
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(cfg.origin, " * Origin: Lazy Sysop (1:234/5)");
    EXPECT_FALSE(cfg.fsc87);   // off unless the statement is given
    // Thirteen characters: the line break, ten dashes and two blanks.
    EXPECT_EQ(r.log.substr(0, 13), "\n----------  ");
    // The search starts behind the header, so it finds a second one if the header was written
    // twice.
    EXPECT_EQ(r.log.find("----------", 20), std::string::npos);
}

// ANNOUNCE lines of one echo tag make one list of patterns; ANNFROM, ANNTO,
// ANNSUBJ and ANNORIGIN take the rest of their line, and default to the
// description messages' sender and origin, "All" and "New files".
TEST_F(Config, AnnouncementStatements) {
    tree t;
    t.write_cfg("ANNOUNCE newfiles NODE* NETDIFF\n"
                "ANNOUNCE LOCAL.FILES *\n"
                "Announce NewFiles FIDO?EWS\n"
                "ANNOUNCE LONELY\n"
                "ANNOUNCE " + std::string(41, 'E') + " *\n"
                "ANNFROM  File Robot\n"
                "ANNTO Everybody on the BBS\n"
                "ANNSUBJ " + std::string(80, 's') + "\n"
                "ANNORIGIN " + std::string(100, 'o') + "\n" + t.cfg());
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    ASSERT_EQ(cfg.announce.size(), 2u);
    // The tag is stored in upper case and compared without regard to case, so "NewFiles" adds its
    // pattern to the list of "newfiles" and makes no third entry.
    EXPECT_EQ(cfg.announce[0].echo, "NEWFILES");
    EXPECT_EQ(cfg.announce[0].patterns, (std::vector<std::string>{"NODE*", "NETDIFF", "FIDO?EWS"}));
    EXPECT_EQ(cfg.announce[1].echo, "LOCAL.FILES");
    EXPECT_EQ(cfg.announce[1].patterns, std::vector<std::string>{"*"});
    // A line without a pattern and a tag of 41 characters are reported and left out, and reading
    // goes on. Comparing the whole log shows that the other lines raise no message.
    EXPECT_EQ(log_texts(r.log), (std::vector<std::string>{
                                    "! Invalid ANNOUNCE statement \"ANNOUNCE LONELY\", ignored",
                                    "! Invalid ANNOUNCE statement \"ANNOUNCE " + std::string(41, 'E') +
                                        " *\", ignored"}));
    // As with Sysop, only the first blank after the keyword is dropped.
    EXPECT_EQ(cfg.ann_from, " File Robot");
    EXPECT_EQ(cfg.ann_to, "Everybody on the BBS");
    // The subject is cut to 71 characters.
    EXPECT_EQ(cfg.ann_subject, std::string(71, 's'));
    // The same sum as for the Origin line: 79 less 11 for the lead and 10 for the address leaves
    // 58 letters.
    EXPECT_EQ(cfg.ann_origin, " * Origin: " + std::string(79 - 11 - 10, 'o') + " (1:234/5)");
    EXPECT_EQ(cfg.origin, " * Origin: Lazy Sysop (1:234/5)");   // the description messages' own

    // the defaults: the Sysop and Origin statements, "All", "New files"
    t.write_cfg("Sysop Files Robot\nOrigin Example Node\nTo Sysop\nSubject Descriptions\n" + t.cfg());
    r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    // The lists of the first read must be gone; `read_cfg` resets the globals before it reads.
    EXPECT_TRUE(cfg.announce.empty());
    EXPECT_EQ(cfg.ann_from, "Files Robot");
    // The text has To and Subject statements, yet the announcements keep "All" and "New files":
    // only sender and origin are taken over from the description messages.
    EXPECT_EQ(cfg.ann_to, "All");
    EXPECT_EQ(cfg.ann_subject, "New files");
    EXPECT_EQ(cfg.ann_origin, " * Origin: Example Node (1:234/5)");
    t.write_cfg(t.cfg());
    r = read_cfg(t);
    // With neither ANNFROM nor Sysop, the program's own name and version are the sender.
    EXPECT_EQ(cfg.ann_from, "MOXT v2.10");
    EXPECT_EQ(cfg.ann_origin, " * Origin: Lazy Sysop (1:234/5)");
}

TEST_F(Config, BadAreasAreRemovedFillingHolesFromTheEnd) {
    tree t;
    // Three areas that hold, and below three that fail in different ways: a missing directory, no
    // name, and a name of nine characters.
    std::string good1 = "AREA " + t.p("a1") + " G1\n", good2 = "AREA " + t.p("a2") + " G2\n",
                good3 = "AREA " + t.p("a3") + " G3\n";
    std::string bad_path = "AREA " + t.p("nowhere") + " BADPATH\n", no_name = "AREA " + t.p("a1") + "\n",
                long_name = "AREA " + t.p("a1") + " NINECHARS\n";
    struct acase {
        std::string areas;
        // The names in table order, which is not the file's order once a hole has been filled.
        std::vector<std::string> names;
        std::vector<std::string> reports;
    } cases[] = {
        {bad_path + good2 + good3, {"G3", "G2"}, {"! Deactivating area \"BADPATH\""}},
        {good1 + bad_path, {"G1"}, {"! Deactivating area \"BADPATH\""}},
        {bad_path + good2 + long_name, {"G2"}, {"! Deactivating area \"BADPATH\"", "! Deactivating area \"NINECHAR\""}},
        {no_name + good1, {"G1"}, {"! Deactivating incorrectly defined AREA"}},
        {good1 + bad_path + long_name + good3 + no_name, {"G1", "G3"},
         {"! Deactivating area \"BADPATH\"", "! Deactivating incorrectly defined AREA",
          "! Deactivating area \"NINECHAR\""}},
    };
    // The last row, slot by slot: BADPATH in slot 1 is reported and the last entry, the nameless
    // one, takes its place. That one is looked at in turn, reported and replaced by G3. NINECHARS
    // in slot 2 is now the last, is reported and dropped. This leaves G1, G3 and gives the order
    // of the reports. In the first row G3 moves into slot 0 in the same way, ahead of G2.
    for (auto& c : cases) {
        t.write_cfg(t.cfg("", c.areas));
        auto r = read_cfg(t);
        ASSERT_EQ(r.code, 0) << r.log;
        std::vector<std::string> names;
        for (auto& a : area_table) names.push_back(a.name);
        EXPECT_EQ(names, c.names) << c.areas;
        // Only the deactivation lines are gathered, because a bad statement also logs a line of
        // its own when it is read; those are checked after the loop.
        std::vector<std::string> reports;
        for (auto& l : log_texts(r.log))
            if (l.find("Deactivating") != std::string::npos) reports.push_back(l);
        EXPECT_EQ(reports, c.reports) << c.areas;
    }
    t.write_cfg(t.cfg("", bad_path + good1));
    auto r = read_cfg(t);
    // The path is shown with the closing slash added, not as it was written.
    EXPECT_TRUE(has_line(r.log, "! Bad path in AREA statement: \"" + t.p("nowhere") + "/\""));
    t.write_cfg(t.cfg("", no_name + good1));
    r = read_cfg(t);
    EXPECT_TRUE(has_line(r.log, "! Need area name in AREA statement"));
    t.write_cfg(t.cfg("", long_name + good1));
    r = read_cfg(t);
    // The statement's message has the whole name, while the deactivation line above shows it cut
    // to eight characters.
    EXPECT_TRUE(has_line(r.log, "! Invalid area name \"NINECHARS\" in AREA statement"));
    // The second area keeps the read going: with no valid area left the configuration would be
    // fatal.
    t.write_cfg(t.cfg("", "AREA " + t.p("a1") + " G1 TOOLONGNAME\n" + good2));
    r = read_cfg(t);
    EXPECT_TRUE(has_line(r.log, "! Invalid secondary area \"TOOLONGNAME\" name in AREA statement"));
}

// Area tags take 8 characters, or 40 with LONGNAMES; so do the announcer's
// /A value and Stopdup names, while /X and BigDesc patterns take file names.
TEST_F(Config, LongnamesWidensTagsNamesAndSwitches) {
    tree t;
    // 10 characters and 30 more make 40, the longest tag LONGNAMES allows; one more letter in the
    // last row makes it too long.
    const std::string tag40 = "TQW_DEMOS_" + std::string(30, 'X');
    struct tcase {
        bool longnames;
        std::string tag;
        bool valid;
    } cases[] = {{false, "TQW_DEMO", true}, {false, "TQW_DEMOS", false}, {true, "TQW_DEMOS", true},
                 {true, tag40, true}, {true, tag40 + "Y", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag + (c.longnames ? " LONGNAMES" : ""));
        // The tag is used twice, as the name of the first area and as the secondary of G2. A bad
        // tag therefore takes both areas out, and G3 stays so that the read still succeeds.
        t.write_cfg(t.cfg(c.longnames ? "LONGNAMES\n" : "",
                          "AREA " + t.p("a1") + " " + c.tag + "\nAREA " + t.p("a2") + " G2 " + c.tag + "\nAREA " +
                              t.p("a3") + " G3\n"));
        auto r = read_cfg(t);
        ASSERT_EQ(r.code, 0) << r.log;
        std::vector<std::string> names;
        for (auto& a : area_table) names.push_back(a.name);
        if (c.valid) {
            EXPECT_EQ(names, (std::vector<std::string>{c.tag, "G2", "G3"}));
            EXPECT_EQ(area_table[1].secondary, c.tag);
            EXPECT_EQ(log_texts(r.log), std::vector<std::string>{});
            continue;
        }
        // The messages on the bad name show it whole; only the deactivation line cuts it to this
        // length.
        size_t cap = c.longnames ? 40 : 8;
        EXPECT_EQ(names, std::vector<std::string>{"G3"});
        EXPECT_TRUE(has_line(r.log, "! Invalid area name \"" + c.tag + "\" in AREA statement")) << r.log;
        EXPECT_TRUE(has_line(r.log, "! Invalid secondary area \"" + c.tag + "\" name in AREA statement")) << r.log;
        EXPECT_TRUE(has_line(r.log, "! Deactivating area \"" + c.tag.substr(0, cap) + "\"")) << r.log;
    }

    // File names far beyond the old 8.3 form: 254 characters for the name, with a long directory
    // before it for /F.
    const std::string long_x = std::string(250, 'x') + ".zip", long_f = "/" + std::string(200, 'd') + "/" + long_x;
    const std::string local = "Local Stopdup SHARED_FOR_ALL_DEMOS\nLocal BigDesc FSXNET-NODELIST*.ZIP ECHO\n";
    struct scase {
        bool longnames;
        std::string area, file, repl, stopdup, pattern;
    } switches[] = {
        // the switches are kept whole in both modes: the announcer refuses what does not fit
        {false, tag40 + "Y", long_f, long_x, "SHARED_F", "FSXNET-NODEL"},
        {true, tag40 + "Y", long_f, long_x, "SHARED_FOR_ALL_DEMOS", "FSXNET-NODELIST*.ZIP"},
    };
    for (const auto& c : switches) {
        SCOPED_TRACE(c.longnames ? "LONGNAMES" : "default");
        t.write_cfg(t.cfg(c.longnames ? "LONGNAMES\n" : "", "AREA " + t.p("a1") + " G1\n" + local));
        auto r = read_cfg(t, {"/A" + tag40 + "Y", "/F" + long_f, "/X" + long_x});
        ASSERT_EQ(r.code, 0) << r.log;
        EXPECT_EQ(cfg.area_arg, c.area);
        EXPECT_EQ(cfg.file_arg, c.file);
        EXPECT_EQ(cfg.replace_arg, c.repl);
        EXPECT_EQ(area_table[0].stopdup, c.stopdup);
        EXPECT_EQ(area_table[0].bigdesc_pattern, c.pattern);
    }
    // a bad character beyond the 13th of /X: not looked at (the announcer
    // refuses the name as too long), or with LONGNAMES refused
    for (bool longnames : {false, true}) {
        t.write_cfg(t.cfg(longnames ? "LONGNAMES\n" : ""));
        // The colon is the 15th character, so the default mode does not reach it and keeps the
        // name as given.
        auto r = read_cfg(t, {"/XABCDEFGHIJKLMN:O"});
        EXPECT_EQ(r.code, longnames ? 5 : 0) << r.log;
        if (longnames) EXPECT_EQ(last_line(r.log), "! Invalid replacement filename");
        else EXPECT_EQ(cfg.replace_arg, "ABCDEFGHIJKLMN:O");
    }
}

TEST_F(Config, LocalOptions) {
    tree t;
    // One area with good and bad Local lines mixed, so that a bad line is shown not to stop those
    // after it. The second area has a comment between its AREA and Local lines, the third has no
    // nodes.
    std::string areas =
        "AREA " + t.p("a1") + " ONE TWO\n"
        "Local Frobnicate\n"
        "Local ListName\n"
        "LOCAL listname " + t.p("lists") + "\n"
        "Local\n"
        "Local NoDupByCRC\n"
        "Local PassThru\n"
        "Local NoReplace\n"
        "Local Stopdup SHAREDNAMEX\n"
        "Local ListFmt %3 %1\n"
        "Local BigDesc *.txt\n"
        "Local BigDesc read*.* local.files *\n"
        "1:234/6 pw1 *\n"
        "AREA\t" + t.p("a2") + "\tTWO\n"
        "; comment ends the block\n"
        "Local PassThru\n"
        "AREA " + t.p("a3") + " THREE\n"
        "Local BigDesc\n"
        "Local Replace\n";
    // DUPBYCRC and REPLACE are on for all areas here, and the Local lines then change them for
    // their own area.
    t.write_cfg("DUPBYCRC\nREPLACE\n" + t.cfg("", areas));
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    auto lines = log_texts(r.log);
    // In the order of the lines in the file. The Local PassThru behind the comment raises no
    // message, as it belongs to no area block.
    std::vector<std::string> want = {
        "! Invalid LOCAL Keyword: Frobnicate in area \"ONE\", Ignoreing",
        "! Invalid Local ListName in area \"ONE\", Ignoreing",
        "! Invalid Local in area \"ONE\", Ignoreing",
        "! Invalid Local BigDesc in area\"ONE\", Ignoreing",
        "! Invalid Local BigDesc in area\"THREE\", Ignoreing",
    };
    EXPECT_EQ(lines, want);
    ASSERT_EQ(area_table.size(), 3u);
    const area_rec& one = area_table[0];
    // A directory was given, so the default list name is added to it.
    EXPECT_EQ(one.listname, t.p("lists") + "/FILES.BBS");
    EXPECT_EQ(one.options, AREA_PASSTHRU);   // DupByCRC and Replace switched off again
    EXPECT_EQ(one.stopdup, "SHAREDNA");
    EXPECT_EQ(one.listfmt, "%3 %1");
    // Pattern and area tags are stored in upper case. The first BigDesc line names no area and is
    // refused, so this value is the second line's.
    EXPECT_EQ(one.bigdesc_pattern, "READ*.*");
    EXPECT_EQ(one.bigdesc_areas, (std::vector<std::string>{"LOCAL.FILES", "*"}));
    EXPECT_EQ(one.secondary, "TWO");
    EXPECT_EQ(area_table[1].options, AREA_DUPBYCRC | AREA_REPLACE);   // block ended by the comment
    // Local Replace leaves the option on where REPLACE had set it already; it does not switch it
    // over.
    EXPECT_EQ(area_table[2].options, AREA_DUPBYCRC | AREA_REPLACE);
    EXPECT_EQ(area_table[2].bigdesc_pattern, "");

    // INPOS: the node list starts after the last Local line
    ASSERT_TRUE(seek_cfg(one.inpos));
    node_list list;
    ASSERT_EQ(read_node_list(list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].node, 6);
    // The list still holds the node of the first area. An area without nodes must empty it and
    // still return 0.
    ASSERT_TRUE(seek_cfg(area_table[1].inpos));
    ASSERT_EQ(read_node_list(list), 0);
    EXPECT_TRUE(list.empty());

    // without DUPBYCRC, NoDupByCRC switches it on
    t.write_cfg(t.cfg("", "AREA " + t.p("a1") + " ONE\nLocal NoDupByCRC\n"));
    r = read_cfg(t);
    ASSERT_EQ(r.code, 0);
    // The keyword switches the option over and does not just clear it, so the outcome depends on
    // the global statement: off with DUPBYCRC, on without.
    EXPECT_EQ(area_table[0].options, AREA_DUPBYCRC);
}

TEST_F(Config, KeepAndPurgeOptions) {
    tree t;
    // The second area has one good Keep line and then nine bad ones: zero, a negative number, a
    // letter, a second pattern, values above the limit, a word after the number, and no number at
    // all.
    std::string areas = "AREA " + t.p("a1") + " ONE\n"
                        "Local Keep 3\n"
                        "Local Purge 30\n"
                        "AREA " + t.p("a2") + " TWO\n"
                        "Local Keep 2 NODEDIFF.*\n"
                        "Local Keep 0\n"
                        "Local Keep -1\n"
                        "Local Keep x\n"
                        "Local Keep 2 A* B*\n"
                        "Local Keep 1000001\n"
                        "Local Purge 0\n"
                        "Local Purge 36501\n"
                        "Local Purge 7 days\n"
                        "Local Purge\n"
                        "AREA " + t.p("a3") + " THREE\n";
    t.write_cfg(t.cfg("", areas));
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    std::vector<std::string> want;
    // Five bad Keep lines and four bad Purge lines, one message each, in file order.
    for (const char* o : {"Keep", "Keep", "Keep", "Keep", "Keep", "Purge", "Purge", "Purge", "Purge"})
        want.push_back("! Invalid Local " + std::string(o) + " in area \"TWO\", Ignoreing");
    EXPECT_EQ(log_texts(r.log), want);
    ASSERT_EQ(area_table.size(), 3u);
    EXPECT_EQ(area_table[0].keep, 3);
    // Keep without a pattern covers every file.
    EXPECT_EQ(area_table[0].keep_pattern, "*");
    EXPECT_EQ(area_table[0].purge_days, 30);
    EXPECT_EQ(area_table[1].keep, 2);   // the invalid ones left it as it was
    EXPECT_EQ(area_table[1].keep_pattern, "NODEDIFF.*");
    // None of the four Purge lines was valid, so the value stays 0, the same as in an area without
    // the option.
    EXPECT_EQ(area_table[1].purge_days, 0);
    EXPECT_EQ(area_table[2].keep, 0);
    EXPECT_EQ(area_table[2].purge_days, 0);

    // /OP purges every area, /OR tries refused control files again
    for (const auto& [arg, purge, retry] : {std::tuple{"/OP", true, false}, {"/or", false, true}, {"/OPRN", true, true},
                                            {"/OF", false, false}}) {
        // The configuration is the same for each row, so the two options can only come from the
        // letters after /O.
        r = read_cfg(t, {arg});
        ASSERT_EQ(r.code, 0) << arg;
        EXPECT_EQ(cfg.opt_purge, purge) << arg;
        EXPECT_EQ(cfg.opt_retry, retry) << arg;
    }
}

TEST_F(Config, OddLinesReadWithoutHarm) {
    tree t;
    // Line ends with a carriage return, a line of 600 characters and a zero byte within a line.
    // The length 9 is given because the string would otherwise end at the zero byte.
    std::string text = t.cfg("IN " + t.p("in") + "\r\n" + std::string(600, 'x') + "\n" + std::string("NET\0 999\n", 9),
                             "AREA\t" + t.p("a1") + "\tFILES\r\n1:234/6 pw1 *");
    t.write_cfg(text);   // no final line end
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(cfg.net, 234);
    ASSERT_EQ(area_table.size(), 1u);
    // Tabs separate the words as blanks do, and the carriage return does not end up in the path or
    // the name.
    EXPECT_EQ(area_table[0].dir, t.p("a1") + "/");
    ASSERT_TRUE(seek_cfg(area_table[0].inpos));
    node_list list;
    ASSERT_EQ(read_node_list(list), 0);
    // The node line is the last in the file and has no line end; it still counts.
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(Config, NodeListOptions) {
    tree t;
    // One node for each kind of option. The blank line ends the list, so 1:234/18 after it is not
    // read.
    std::string nodes =
        "1:234/10 pw CP\n"
        "1:234/11 pw\n"
        "1:234/12\n"
        "1:234/13 pw hc\n"
        "1:234/14 pw A3\n"
        "1:234/15 pw A1tf\n"
        "1:234/16 pw &C\n"
        "235/17 longpassword *\n"
        "\n"
        "1:234/18 pw\n";
    // The two AKA lines fill slots 0 and 1, so A1 names a slot in use and A3 an empty one.
    t.write_cfg("AKA 1:1/1\nAKA 1:1/2\n" + t.cfg("", "AREA " + t.p("a1") + " FILES\n" + nodes));
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    temp_dir io;
    std::FILE* out = std::fopen((io / "out").c_str(), "w+");
    // `read_node_list` writes its messages after `read_cfg` has stopped capturing, so the log is
    // led into a file here.
    log_out = out;
    ASSERT_TRUE(seek_cfg(area_table[0].inpos));
    node_list list;
    int rc = read_node_list(list);
    // The log goes back to stdout before the file is closed, so nothing is written to a closed
    // file.
    log_out = stdout;
    std::fclose(out);
    // Checked only now: a failed ASSERT leaves the test at once and would have skipped putting
    // `log_out` back and closing the file.
    ASSERT_EQ(rc, 0);
    auto lines = log_texts(read_file(io / "out"));
    EXPECT_EQ(lines, (std::vector<std::string>{"! No Password listed for 1:234/12 - Bypassed",
                                               "! Can't use Crash and Hold at the same time",
                                               "! 1:234/13 changed to HOLD"}));
    // Of the nine nodes before the blank line three are missing: 12 has no password and is
    // reported, and 16 is kept out by its "&" without a message. 18 lies behind the end of the
    // list.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].marks, NODE_CRASH | NODE_PRERELEASE);
    EXPECT_EQ(list[1].marks, 0);
    EXPECT_EQ(list[1].aka, -1);
    EXPECT_EQ(list[2].node, 13);
    EXPECT_EQ(list[2].marks, NODE_HOLD);
    EXPECT_EQ(list[3].aka, -1);   // slot 3 is free
    // The digit after A is the slot number itself, counted from 0.
    EXPECT_EQ(list[4].aka, 1);
    EXPECT_EQ(list[4].marks, NODE_NOTIC);
    EXPECT_EQ(list[4].fle, 1);
    // "235/17" has no zone and gets ours.
    EXPECT_EQ(list[5].zone, 1);
    EXPECT_EQ(list[5].net, 235);
    // Cut to eight characters without a message, while a FILEFIX statement with a longer TIC
    // password is refused.
    EXPECT_EQ(list[5].pw, "longpass");
}

TEST_F(Config, NodeListTakesAtMostAHundred) {
    tree t;
    std::string nodes;
    // Numbered from 1, so the number of the last node kept tells which ones were dropped.
    for (int i = 1; i <= 120; ++i) nodes += "1:234/" + std::to_string(i) + " pw\n";
    t.write_cfg(t.cfg("", "AREA " + t.p("a1") + " FILES\n" + nodes));
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0);
    ASSERT_TRUE(seek_cfg(area_table[0].inpos));
    node_list list;
    ASSERT_EQ(read_node_list(list), 0);
    EXPECT_EQ(list.size(), 100u);
    // The first hundred stay and the rest are passed over; the read still returns 0.
    EXPECT_EQ(list.back().node, 100);
}

TEST_F(Config, KeepPrereleaseNodesWalksFromTheEnd) {
    node_list list(4);
    // Node numbers are one above the index, so the marks on indexes 1 and 3 are those of nodes 2
    // and 4.
    for (int i = 0; i < 4; ++i) list[static_cast<size_t>(i)].node = static_cast<int16_t>(i + 1);
    list[1].marks = NODE_PRERELEASE;
    list[3].marks = NODE_PRERELEASE;
    keep_prerelease_nodes(list);
    ASSERT_EQ(list.size(), 2u);
    // From the end: 4 stays; 3 goes and 4, the last, takes its place, giving 1, 2, 4; 2 stays; 1
    // goes and 4 takes its place again, giving 4, 2. The order of the list is therefore not kept.
    EXPECT_EQ(list[0].node, 4);
    EXPECT_EQ(list[1].node, 2);
    node_list empty;
    // An empty list has no last entry to start from and must simply stay empty.
    keep_prerelease_nodes(empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(Config, ExampleConfigurationReadsOnItsTree) {
    // The bundled example, with its absolute paths moved into a temporary tree.
    temp_dir d;
    std::string text = read_file(std::string(SOURCE_DIR) + "/examples/TIC.CFG");
    ASSERT_FALSE(text.empty());
    std::string out;
    size_t pos = 0, hit;
    // The prefix is replaced together with its closing slash, so `d.path` has to end in one.
    while ((hit = text.find("/var/spool/ftn/", pos)) != std::string::npos) {
        out += text.substr(pos, hit - pos) + d.path;
        // 15 is the length of the prefix "/var/spool/ftn/" and must change along with it.
        pos = hit + 15;
    }
    // What follows the last hit, or the whole text if there was none.
    out += text.substr(pos);
    write_file(d / "TIC.CFG", out);
    for (auto dir : {"inb", "outb", "outb.002", "tic/hold", "tic/qdir", "tic/dup", "tic/replaced", "tic/tmp",
                     "files/nodediff", "files/netdiff", "files/fidonews"})
        make_dir(d / dir);
    auto r = run_program(MOXTP_EXE, {"/C" + (d / "TIC.CFG")}, d.path);
    EXPECT_EQ(r.code, 0) << r.out;
    // Warnings start with "! " as well and would not change the exit code, so the log is searched
    // for them.
    EXPECT_EQ(r.out.find("! "), std::string::npos) << r.out;

    // its FileFix, ANNOUNCE, EXEC and AUTOCREATE lines, the semicolons taken away
    for (const char* line : {";MAIL", ";FILEFIX", ";ANNOUNCE", ";EXEC", ";AUTOCREATE"}) {
        size_t at = out.find(line);
        // The example must hold at least one commented line of each kind, otherwise the second run
        // would not test it.
        ASSERT_NE(at, std::string::npos) << line;
        while (at != std::string::npos) {
            // Only the semicolon goes. The search then continues from the keyword, which no longer
            // matches, so the loop ends. A longer keyword with the same beginning is switched on
            // too.
            out.erase(at, 1);
            at = out.find(line, at);
        }
    }
    write_file(d / "TIC.CFG", out);
    // The MAIL line is active now, and a missing directory there is fatal.
    make_dir(d / "mail");
    r = run_program(MOXTP_EXE, {"/C" + (d / "TIC.CFG")}, d.path);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("! "), std::string::npos) << r.out;
}

TEST_F(Config, FileFixStatements) {
    tree t;
    make_dir(t.p("mail"));
    // MAIL comes first because FILEFIX without it is fatal. Good and bad statements are mixed; the
    // bad ones must be reported and leave the links before them as they were.
    t.write_cfg(t.cfg("MAIL " + t.p("mail") + "\n"
                      "FILEFIX 1:234/20 FixPw secret3 PF NODE* NET?IFF\n"
                      "FILEFIX 234/21 fix21 pw21 -\n"     // our zone, no options, every area
                      "FILEFIXPAUSE 1:234/21\n"
                      "FILEFIX 2:280/1.0 fix pw &\n"       // point 0 is the node
                      "FILEFIX 1:234/22.1 fix pw -\n"      // a point is no link
                      "FILEFIX 1:234/23 fix\n"
                      "FILEFIX 1:234/24 fix longerpassword -\n"
                      "FILEFIX 1:234/25 fix pw\n"
                      "FILEFIX 1:234/20 other pw -\n"
                      "FILEFIXPAUSE 1:234/99\n"
                      "FILEFIXNAMES Robot filebot\n"
                      "FILEFIXKILL\n"));
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(log_texts(r.log), (std::vector<std::string>{
                                    "! Bad FILEFIX address \"1:234/22.1\", Ignoreing",
                                    "! Bad FILEFIX statement for 1:234/23: no TIC password, Ignoreing",
                                    "! Bad FILEFIX statement for 1:234/24: TIC password longer than 8 characters, Ignoreing",
                                    "! Bad FILEFIX statement for 1:234/25: no options (\"-\" for none), Ignoreing",
                                    "! Bad FILEFIX statement for 1:234/20: a second statement for the address, Ignoreing",
                                    "! FILEFIXPAUSE 1:234/99 without a FILEFIX statement, Ignoreing"}));
    // never a password in the log
    for (const char* pw : {"FixPw", "secret3", "fix21", "pw21", "longerpassword", "other"})
        EXPECT_EQ(r.log.find(pw), std::string::npos) << pw;
    // Three of the statements are valid. The second one for 1:234/20 is refused, and the first
    // keeps its passwords.
    ASSERT_EQ(filefix_table.size(), 3u);
    // `b` and `c` refer into `filefix_table` and must not be used after the next `read_cfg`, which
    // fills the table anew.
    const filefix_link& b = filefix_table[0];
    EXPECT_TRUE(same_addr(b.addr, fido_addr{1, 234, 20}));
    // The case of a password is kept, unlike that of area tags.
    EXPECT_EQ(b.fix_pw, "FixPw");
    EXPECT_EQ(b.tic_pw, "secret3");
    EXPECT_EQ(b.options, "PF");
    EXPECT_FALSE(b.paused);
    EXPECT_TRUE(filefix_may_join(b, "NODEDIFF"));
    // "NET?IFF" matches with any one character for the "?", and the case of the tag does not
    // matter.
    EXPECT_TRUE(filefix_may_join(b, "netdiff"));
    EXPECT_FALSE(filefix_may_join(b, "FILES"));
    const filefix_link& c = filefix_table[1];
    EXPECT_TRUE(same_addr(c.addr, fido_addr{1, 234, 21}));
    // "-" stands for no options and is not stored.
    EXPECT_EQ(c.options, "");
    EXPECT_TRUE(c.paused);
    EXPECT_TRUE(filefix_may_join(c, "ANYTHING"));
    EXPECT_TRUE(same_addr(filefix_table[2].addr, fido_addr{2, 280, 1}));
    EXPECT_TRUE(filefix_paused(fido_addr{1, 234, 21}));
    EXPECT_FALSE(filefix_paused(fido_addr{1, 234, 20}));
    EXPECT_TRUE(is_filefix_name("ROBOT"));
    EXPECT_TRUE(is_filefix_name("FileBot"));
    EXPECT_FALSE(is_filefix_name("FileFix"));   // the names replace the default ones
    EXPECT_TRUE(filefix_kill);
    // where the statements end: the robot's rewrite puts its lines there
    std::string text = read_file(t.p("TIC.CFG"));
    // `decl_end` counts bytes from the start of the file to just behind the line end of the
    // statement, so the text before it ends with that statement.
    EXPECT_EQ(text.substr(0, static_cast<size_t>(b.decl_end)).substr(text.find("FILEFIX 1:234/20")),
              "FILEFIX 1:234/20 FixPw secret3 PF NODE* NET?IFF\n");
    ASSERT_EQ(c.pause_ends.size(), 1u);
    // 22 is the 21 characters of the statement and its line end; the stored place is just behind
    // them.
    EXPECT_EQ(text.substr(static_cast<size_t>(c.pause_ends[0]) - 22, 22), "FILEFIXPAUSE 1:234/21\n");

    // the defaults
    t.write_cfg(t.cfg());
    r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(filefix_table.empty());
    for (const char* n : {"FileFix", "filemgr", "ALLFIX"}) EXPECT_TRUE(is_filefix_name(n)) << n;
    // The kill flag and the names of the first read must not carry over into one without those
    // statements.
    EXPECT_FALSE(filefix_kill);
}

TEST_F(Config, APausedLinkGetsNoFilesItsLinesStay) {
    tree t;
    make_dir(t.p("mail"));
    t.write_cfg(t.cfg("MAIL " + t.p("mail") + "\nFILEFIX 1:234/20 fix pw -\nFILEFIXPAUSE 1:234/20\n",
                      "AREA " + t.p("a1") + " FILES\n1:234/6 pw1 *\n1:234/20 pw\n1:234/7 pw7\n"));
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    node_list list;
    // An ASSERT in here leaves only the lambda, not the test, so the size is checked again before
    // the list is used.
    std::string log = capture_log([&] {
        ASSERT_TRUE(seek_cfg(area_table[0].inpos));
        ASSERT_EQ(read_node_list(list), 0);
    });
    EXPECT_EQ(log_texts(log), std::vector<std::string>{"# 1:234/20 is paused - Bypassed"});
    // The paused link is left out of the list in memory and the nodes around it keep their order.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].node, 6);
    EXPECT_EQ(list[1].node, 7);
}

TEST_F(Config, ReadAgainAfterARewrite) {
    tree t;
    make_dir(t.p("mail"));
    t.write_cfg("FDlog\n" + t.cfg("MAIL " + t.p("mail") + "\nFILEFIX 1:234/20 fix pw -\n"));
    // Neither switch appears in the file, so after the reload their values can only have come from
    // the command line.
    auto r = read_cfg(t, {"/OC", "/AFILES"});
    ASSERT_EQ(r.code, 0) << r.log;
    // Kept as a number, because the reload builds `area_table` anew.
    long before = area_table[0].inpos;
    // the text changes under the same name, as the robot's rewrite does it
    t.write_cfg("FDlog\n; a comment in front\n" +
                t.cfg("MAIL " + t.p("mail") + "\nFILEFIX 1:234/20 fix pw -\nFILEFIXPAUSE 1:234/20\n",
                      "AREA " + t.p("a1") + " FILES\n1:234/6 pw1 *\n1:234/20 pw\n"));
    std::string log = capture_log([] { reload_config(); });
    EXPECT_EQ(log, "");   // no second run header
    EXPECT_TRUE(cfg.opt_check);
    // The file has no CRC statement; the flag comes from /OC and has to be set again by the
    // reload.
    EXPECT_TRUE(cfg.crc);
    EXPECT_EQ(cfg.area_arg, "FILES");
    EXPECT_EQ(cfg.cfg_name, t.p("TIC.CFG"));
    EXPECT_TRUE(cfg.fdlog);
    ASSERT_EQ(area_table.size(), 1u);
    // The new text before the area moves its nodes further back in the file. With the old place,
    // `seek_cfg` would land in the wrong line.
    EXPECT_GT(area_table[0].inpos, before);
    ASSERT_EQ(filefix_table.size(), 1u);
    EXPECT_TRUE(filefix_table[0].paused);
    node_list list;
    capture_log([&] {
        ASSERT_TRUE(seek_cfg(area_table[0].inpos));
        ASSERT_EQ(read_node_list(list), 0);
    });
    // The file now lists 1:234/6 and 1:234/20, and the second is paused by the new statement.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].node, 6);
    // True after the reload although the file was rewritten since the first read: the comparison
    // is with the text read last. The next write makes it false.
    EXPECT_TRUE(cfg_file_unchanged());
    t.write_cfg(t.cfg());
    EXPECT_FALSE(cfg_file_unchanged());
}
