// The announcer: its dialogue on the console, the checks of its inputs, and
// the distribution of the announced file (at once, or held for a later
// release by the processor).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "crc32.h"
#include "dates.h"
#include "helpers.h"
#include "log.h"
#include "ovadop.h"
#include "records.h"

namespace {

// The text is 12 bytes long, line end included, which is where the size 12 in the RAD record and
// in the FSC87 Size line comes from. Changing it means changing CRC_HEX, those sizes and the CRC
// lines written out in the tests.
const std::string CONTENT = "hello world\n";   // CRC-32 AF083B2D
const std::string CRC_HEX = "AF083B2D";

// A node tree: 1:234/5 with the AKA 2:280/50, two zones, two areas.
struct ann_tree {
    // The expected texts put the tree's path straight in front of names such as a1/MISSING.ZIP, so
    // they rely on it ending in a slash.
    temp_dir d;
    // The directories exist before a configuration names them. A test fills in just the files it
    // is about, so an empty directory afterwards shows that the run wrote nothing there.
    ann_tree() {
        for (auto dir : {"in", "hold", "qdir", "out", "out2", "a1", "a2", "dup", "tmp", "elsewhere"})
            make_dir(d / dir);
    }
    std::string p(const std::string& rel) const { return d / rel; }
    std::string dir(const std::string& rel) const { return d / rel + "/"; }
    // The default area: three systems, the second reached through the AKA,
    // the third taking FLE control files by crash.
    std::string three_systems() const {
        // A system line holds the address, the password and the flags. A0 makes the AKA the
        // sender's address towards 2:280/1, F asks for the FLE form and C for crash, which shows
        // as a CLO instead of a FLO file.
        return "AREA " + p("a1") + " FILES\n1:234/6 pw6\n2:280/1 pw1 A0\n1:234/7 pw7 FC\n";
    }
    // The extra statements go in front of the AREA blocks, because lines after an AREA line belong
    // to that area. An empty areas argument stands for the three default systems, so a test cannot
    // ask for a configuration without areas this way.
    std::string cfg(const std::string& extra = "", const std::string& areas = "") const {
        return "IN " + p("in") + "\nNET 234\nNODE 5\nAKA 2:280/50\nHOLD " + p("hold") + "\nQDIR " + p("qdir") +
               "\nTEMP " + p("tmp") + "\nQUIET\nZONE 1 " + p("out") + "\nZONE 2 " + p("out2") + "\n" + extra +
               (areas.empty() ? three_systems() : areas);
    }
    // Has to run before announce, which hands over the path of this file but does not make it.
    void write_cfg(const std::string& extra = "", const std::string& areas = "") const {
        write_file(p("TIC.CFG"), cfg(extra, areas));
    }
    std::string cfg_arg() const { return "/C" + p("TIC.CFG"); }
    // Counts an attach or a control file as outbound: HOLD takes the TIC, FLE and TOK files, the
    // two zone directories the FLO and CLO files. QDIR and TEMP are not looked at, so a test that
    // cares about them checks them itself.
    bool outbound_empty() const {
        // the lock file of the run is no outbound file
        auto hold = list_dir(p("hold"));
        // std::remove moves the names to keep to the front and erase cuts off the rest. With no
        // lock file there the list stays as it is.
        hold.erase(std::remove(hold.begin(), hold.end(), "MOXT.LCK"), hold.end());
        return hold.empty() && list_dir(p("out")).empty() && list_dir(p("out2")).empty();
    }
};

// Runs the announcer as a program of its own, with the input as its console answers. The prompts
// come back in err and the log in out. The arguments are taken by value, so putting /C in front
// leaves the caller's list alone.
run_result announce(const ann_tree& t, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), t.cfg_arg());
    return run_program(OVADOP_EXE, args, t.d.path, input);
}

// ovadop_main in this process: the file layer may be changed for the run.
run_result announce_inproc(const ann_tree& t, std::vector<std::string> args, const std::string& input = "") {
    // The same /C argument goes in front as in announce, so a test can change from one to the
    // other without touching its argument list. A clock or a failing call put into os acts here,
    // but would not reach a separate program.
    args.insert(args.begin(), t.cfg_arg());
    return run_main_inproc(ovadop_main, "ovadop", args, t.d.path, input);
}

// Tue Mar 05 06:07:09 2024 GMT, 01:07:09 EST: names made now are MXn10709.
const int32_t T0 = 1709618829;
// Stands in for time() and keeps its contract: the value is returned and also stored when the
// pointer is not null. With it the dates, the release times and the names of the control files are
// known beforehand.
time_t announce_clock(time_t* t) {
    if (t) *t = T0;
    return T0;
}

// Tests compare the console byte for byte against these texts, so a changed blank or line end in
// the program shows up as a failure in many of them at once.
const std::string BANNER =
    "\n\n\n    Ovado v2.10 File Echo Announcer\n"
    "    Puts one local file into a file area and sends it to the area's systems.\n"
    "    Every report goes to the log (standard output, or LOGFILE).\n";
// A prompt text is matched as a whole by prompts(). None of the five is the beginning of another,
// so the order in which they are tried does not matter.
const std::string P_RELEASE = "\n\n\nRelease in how many days? [ENTER] = NOW : ";
const std::string P_AREA = "\n\n\nArea (ctl-C to abort) : ";
const std::string P_FILE = "\n\nEnter the Filename (or ctl-C to abort) \n\n    ";
const std::string P_REPLACE = "\n\nEnter file to replace (NO PATHs) -[ ENTER = none ]:\n\n";
const std::string P_DESC = "\n\nEnter Description (Up to one line, Shorter is better):\n\n";
// Shown without a question in NoWait mode as well, so it also serves as the expected end of the
// console for refusals that come after the release step.
const std::string NOW_TEXT = "\n\nFile will be released NOW\n";

// The prompts shown on the console, in order: R release, A area, F file,
// X replaced file, D description.
std::string prompts(const std::string& err) {
    // Pointers to the constants keep the texts from being copied on each call. The letters are
    // what the expected sequences are made of: RAFXD is a run in which nothing was refused.
    const std::pair<char, const std::string*> all[] = {
        {'R', &P_RELEASE}, {'A', &P_AREA}, {'F', &P_FILE}, {'X', &P_REPLACE}, {'D', &P_DESC}};
    std::string seq;
    size_t i = 0;
    // Scans for whole prompt texts and skips what lies between them. After NOW_TEXT and P_AREA
    // four line ends stand in a row: at the first of them P_AREA does not match, one character
    // further on it does.
    while (i < err.size()) {
        bool hit = false;
        for (const auto& [letter, text] : all) {
            if (err.compare(i, text->size(), *text) == 0) {
                seq += letter;
                // Going on behind the matched text keeps its own characters from being tried
                // again.
                i += text->size();
                hit = true;
                break;
            }
        }
        // Banner, messages and release times are passed over one character at a time.
        if (!hit) ++i;
    }
    // An empty result means that nothing was asked, which is what the NoWait tests look for.
    return seq;
}

// The log lines, without the bell of a fatal error.
std::vector<std::string> log_lines(const std::string& out) {
    // Lines that are nothing but a bell are dropped at the end. A bell at the end of a message
    // stays, which is why many expected lines end in \a.
    auto lines = log_texts(out);
    while (!lines.empty() && lines.back() == "\a") lines.pop_back();
    return lines;
}
// Drops blank lines at the end too, since some refusals are followed by one. An empty log gives an
// empty string, which then fails the comparison instead of reading past the list.
std::string last_log(const std::string& out) {
    auto lines = log_lines(out);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines.empty() ? "" : lines.back();
}

// Splits at CR LF and nothing else, so a lone CR or LF stays inside its line and is seen by the
// comparison. A text ending in CR LF gives no blank line at the end.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The found position is set inside the loop condition, and the next search starts behind both
    // characters of the line end.
    for (size_t e; (e = text.find("\r\n", start)) != std::string::npos; start = e + 2)
        lines.push_back(text.substr(start, e - start));
    // An unfinished last line is marked so that it cannot pass for a finished one: "a\r\nb" gives
    // "a" and "b<no line end>".
    if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
    return lines;
}

// The control file a FLO file attaches (its "#" line).
std::string attached_ctl(const std::string& flo) {
    // A FLO file names the announced file first and its control file next, so the first "#" line
    // belongs to the first attach. Without one the result is empty, and the checks made on the
    // control file's text fail.
    for (const auto& l : crlf_lines(read_file(flo)))
        if (!l.empty() && l[0] == '#') return l.substr(1);
    return "";
}

// The own Path line carries the time of the run: it is checked here (the
// seconds and their date text agree) and replaced by "<time>".
std::string path_time_free(const std::string& text) {
    // The line end in front ties the match to the start of a line. A text without such a line,
    // like the FLE form, comes back unchanged, so callers can pass both forms through here.
    const std::string head = "\r\nPath 1:234/5 ";
    size_t at = text.find(head);
    if (at == std::string::npos) return text;
    size_t from = at + head.size();
    size_t end = text.find("\r\n", from);
    // For the fixed clock this is "1709618829 Tue Mar 05 06:07:09 2024 GMT": the first blank parts
    // the seconds from the date text.
    std::string rest = text.substr(from, end - from);   // "<seconds> <date text> GMT"
    size_t blank = rest.find(' ');
    std::string secs = rest.substr(0, blank);
    // EXPECT and not ASSERT, since the ASSERT macros can be used only in functions that return
    // nothing.
    EXPECT_TRUE(!secs.empty() && secs.find_first_not_of("0123456789") == std::string::npos) << rest;
    // An EXPECT lets the function go on, so the cases that cannot be converted or split leave
    // here. The unchanged text then also fails the caller's comparison with "<time>".
    if (secs.empty() || blank == std::string::npos) return text;
    int32_t t = static_cast<int32_t>(std::stol(secs));
    // The date is made again from the seconds, so the two halves of the line have to name the same
    // moment, whatever the time of the run was.
    EXPECT_EQ(rest.substr(blank + 1), date_text(gmt_time(t)) + " GMT");
    return text.substr(0, from) + "<time>" + text.substr(end);
}

// Prepares what an in-process run shares with the test: the program's globals, the time zone and
// the os table. Tests that replace os.time may leave it so, because TearDown puts the real
// functions back.
struct Announcer : ::testing::Test {
    void SetUp() override {
        reset_globals();
        // The zone has to be set before init_tz is called. It fixes the expected local times:
        // 06:07:09 GMT on Mar 05 is 01:07:09, five hours back.
        setenv("TZ", "EST5EDT", 1);
        init_tz();
    }
    void TearDown() override {
        // The real functions come back first, so that closing the files does not run into a
        // failing function left by a test.
        os = real_os;
        close_all_files();
        reset_globals();
    }
};

}  // namespace

// ---- the dialogue ------------------------------------------------------------------------------

TEST_F(Announcer, FivePromptsInOrderWithRefusalsAskedAgain) {
    ann_tree t;
    t.write_cfg();
    write_file(t.p("a1/readme.txt"), CONTENT);
    // The answers in order: blank for now, an unknown area, the area in small letters, a missing
    // file, the file, a name with a blank in it, blank for no replaced file, and the description.
    // A refusal uses up one answer and asks the same question again.
    auto r = announce(t, {}, "\nnope\nfiles\nmissing.zip\nreadme.txt\nbad name\n\nA fine file\n");
    EXPECT_EQ(r.code, 0) << r.out;
    // The whole console is compared, so the refusals must not show up here. They go to the log,
    // which is checked next.
    EXPECT_EQ(r.err, BANNER + P_RELEASE + NOW_TEXT + P_AREA + P_AREA + P_FILE + P_FILE + P_REPLACE + P_REPLACE +
                         P_DESC);
    // A refused area or file is followed by a blank log line, a refused replacement name is not.
    // The three sends come in the order of the system lines in the configuration.
    EXPECT_EQ(log_lines(r.out), (std::vector<std::string>{
                                    "! Area nope is not listed in current CFG file\a",
                                    "",
                                    "! Can't find " + t.p("a1/MISSING.ZIP") + "\a",
                                    "",
                                    "! Bad replacement filename \"bad name\"\a",
                                    "  README.TXT will be released NOW",
                                    "  Sending README.TXT to 1:234/6 ",
                                    "  Sending README.TXT to 2:280/1 ",
                                    "  Sending README.TXT to 1:234/7 Flea Crash ",
                                }));
    // The file names are net and node as four hex digits each: 234/6 gives 00EA0006 and 280/1
    // gives 01180001. The zone picks the directory, so the latter lies in out2.
    EXPECT_EQ(list_dir(t.p("out")), (std::vector<std::string>{"00EA0006.FLO", "00EA0007.CLO"}));
    EXPECT_EQ(list_dir(t.p("out2")), (std::vector<std::string>{"01180001.FLO"}));
    // The list keeps the name as it lies on the disk, while log and control files show it in
    // capitals. It is filled up to 13 characters and followed by a blank, so four blanks stand
    // after these 10 characters.
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), "readme.txt    A fine file\r\n");
}

// Answers at the console, the end of the input at each prompt, and answers
// longer than a line buffer.
TEST_F(Announcer, ConsoleAnswersAndTheEndOfTheInput) {
    // 300 characters are more than the 255 that a description may keep.
    const std::string long_word(300, 'x'), long_desc(300, 'd');
    // Ten characters of name and 245 blanks make 255, then "/x.zip" follows. Cut at 255 the answer
    // would be readme.txt and blanks, a file that exists, so a cut could go unnoticed if the
    // refusal were not checked.
    const std::string long_path = "readme.txt" + std::string(245, ' ') + "/x.zip";
    // One row is one dialogue. The prompt letters show how often a question was repeated, which
    // the exit code alone would not tell.
    struct dcase {
        const char* name;
        std::string extra_cfg;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string prompts;
        std::vector<std::string> log;   // lines that must be in the log
        std::string desc;               // the Desc line of the outbound TICs ("-": none made)
    };
    // No row gives /R, so each sequence starts with R. The end of the input ends the run at the
    // area prompt with code 1 and at the file prompt with code 2, but counts as an empty answer at
    // the replace and description prompts, where the run goes on. An answer without a line end,
    // like "bad:name", is still taken. In the row of long answers one A more than needed shows
    // that the 300 characters were refused as one answer: a rest read as the next answer would
    // have asked again.
    const std::vector<dcase> cases = {
        {"end of input at the area prompt", "", {}, "", 1, "RA", {}, "-"},
        {"blank answer at the area prompt", "", {}, "\n   \n", 1, "RA", {}, "-"},
        {"end of input at the file prompt", "", {"/Afiles"}, "", 2, "RF",
         {"! End of input: no file name to announce"}, "-"},
        {"a refused file, then the end of the input", "", {"/Afiles"}, "\nmissing.zip\n", 2, "RFF",
         {"! End of input: no file name to announce"}, "-"},
        {"end of input at the replace and description prompts", "", {"/Afiles", "/Freadme.txt"}, "", 0, "RXD", {},
         "Desc "},
        {"a bad replaced name, then the end of the input", "", {"/Afiles", "/Freadme.txt"}, "\nbad:name", 0, "RXXD",
         {"! Bad replacement filename \"bad:name\"\a"}, "Desc "},
        {"replaced names with a slash or a backslash", "", {"/Afiles", "/Freadme.txt"},
         "\ndir/old.zip\ndir\\old.zip\nold.zip\nok\n", 0, "RXXXD",
         {"! Bad replacement filename \"dir/old.zip\"\a", "! Bad replacement filename \"dir\\old.zip\"\a"}, "Desc ok"},
        {"/X without a name is asked for", "", {"/Afiles", "/Freadme.txt", "/X"}, "\n\nfrom the console\n", 0, "RXD",
         {}, "Desc from the console"},
        // a tag is never cut (the log line holds 255 characters of the message)
        {"long answers: a tag too long is refused, a description cut, the rest of a line dropped", "", {},
         "\n" + long_word + "\nfiles\nreadme.txt\n\n" + long_desc + "\n", 0, "RAAFXD",
         {"! " + ("Area " + long_word).substr(0, 254)}, "Desc " + long_desc.substr(0, 255)},
        {"a file answer longer than 255 characters is refused, never cut", "", {"/Afiles"},
         "\n" + long_path + "\nreadme.txt\n\n\n", 0, "RFFXD",
         {"! " + ("File name too long: " + long_path).substr(0, 254)}, "Desc "},
        {"a replaced name longer than 13 characters is refused, never cut", "", {"/Afiles", "/Freadme.txt"},
         "\nnodelist.z2400\nnodelist.z24\n\n", 0, "RXXD", {"! Bad replacement filename \"nodelist.z2400\"\a"},
         "Desc "},
        {"a refused /A area is asked for", "", {"/Anope"}, "\nfiles\nreadme.txt\n\n\n", 0, "RAFXD",
         {"! Area nope is not listed in current CFG file\a"}, "Desc "},
        {"answers ending in CR LF", "", {}, "\r\nfiles\r\nreadme.txt\r\n\r\nWith CR\r\n", 0, "RAFXD", {},
         "Desc With CR"},
        {"a duplicate is refused before the replace prompt", "STOPDUP " + std::string("@dup") + "\n",
         {"/Afiles"}, "\nold.zip\nreadme.txt\n\n\n", 0, "RFFXD", {}, "Desc "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ann_tree t;
        std::string extra = c.extra_cfg;
        // The table is built before any tree exists, so the real directory can be put in only
        // here, once per case.
        if (size_t at = extra.find("@dup"); at != std::string::npos) extra.replace(at, 4, t.p("dup"));
        t.write_cfg(extra);
        write_file(t.p("a1/readme.txt"), CONTENT);
        // old.zip is really there, so its refusal in the STOPDUP row comes from the duplicate list
        // and not from a missing file.
        write_file(t.p("a1/old.zip"), CONTENT);
        // The duplicate list is named after the area's tag. It is written for each case, but only
        // the row with STOPDUP points the configuration at this directory.
        write_file(t.p("dup/FILES.DUP"), "OLD.ZIP\r\n");
        auto r = announce(t, c.args, c.input);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_EQ(prompts(r.err), c.prompts);
        for (const auto& l : c.log) EXPECT_TRUE(has_line(r.out, l)) << l << "\n" << r.out;
        // A run that ended at a prompt must not have left an attach or a control file behind, and
        // there is no TIC to read.
        if (c.desc == "-") {
            EXPECT_TRUE(t.outbound_empty());
            continue;
        }
        // The first system's TIC stands for the others, since the description answer is the same
        // for each of them.
        std::string tic = read_file(attached_ctl(t.p("out/00EA0006.FLO")));
        auto lines = crlf_lines(tic);
        // The whole line is looked for, so a description that is too long, or has a CR left at its
        // end, does not match.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.desc), lines.end()) << tic;
        if (!c.extra_cfg.empty()) {
            // P_FILE must follow the message directly: the duplicate is found before the replace
            // prompt, and the file question comes again.
            EXPECT_NE(r.err.find("OLD.ZIP has been seen before in primary (and secondary - if any) areas" + P_FILE),
                      std::string::npos);
            // The refused OLD.ZIP is not entered a second time, and the announced file is added in
            // capitals.
            EXPECT_EQ(read_file(t.p("dup/FILES.DUP")), "OLD.ZIP\r\nREADME.TXT\r\n");
        }
    }
}

// NoWait mode never asks: every missing or refused input ends the run with
// code 2 and leaves the outbound alone. The other refusals of the checks.
TEST_F(Announcer, RefusalsAndTheirCodes) {
    // One row is one refused run. Code and last log line tell which check refused it, and the end
    // of the console tells how far the run had come.
    struct ncase {
        const char* name;
        std::string extra_cfg;   // "@" stands for the tree's directory
        std::vector<std::string> args;
        int code;
        std::string last_log;   // "@" stands for the tree's directory
        std::string err_tail;   // what the console ends with
    };
    // A row that ends with BANNER was refused before the release step, one that ends with NOW_TEXT
    // after it. NoWait comes from /ON, /On or the NOWAIT statement, and the release is then now
    // without a question. The directory with the CR in its name is not made by the test, so that
    // refusal rests on the text of the path: written to a FLO file, a line end would start a line
    // of its own there.
    const std::vector<ncase> cases = {
        {"no area", "", {"/ON"}, 2, "! Must enter the AREA on command line in NoWait mode", NOW_TEXT},
        {"no file", "", {"/On", "/Afiles"}, 2, "! Must enter FileName on command line in NoWait mode", NOW_TEXT},
        {"unknown area, NOWAIT statement", "NOWAIT\n", {"/Anope", "/Freadme.txt"}, 2,
         "! Area nope is not listed in current CFG file\a", NOW_TEXT},
        {"missing file", "", {"/ON", "/Afiles", "/Fmissing.zip"}, 2, "! Can't find @a1/MISSING.ZIP\a", NOW_TEXT},
        // a cut name could announce another file than the one meant
        {"a ten-letter name is refused, never cut to nine", "", {"/ON", "/Afiles", "/Fabcdefghij.zip"}, 2,
         "! File name too long: abcdefghij.zip\a", NOW_TEXT},
        {"an extension of four letters is refused", "", {"/ON", "/Afiles", "/Freadme.text"}, 2,
         "! File name too long: readme.text\a", NOW_TEXT},
        {"a nine-letter tag is no area's", "", {"/ON", "/Afilesfile", "/Freadme.txt"}, 2,
         "! Area filesfile is not listed in current CFG file\a", NOW_TEXT},
        {"a /X name of 14 characters is refused", "", {"/ON", "/Afiles", "/Freadme.txt", "/Xnodelist.z2400"}, 2,
         "! Bad replacement filename \"nodelist.z2400\"\a", NOW_TEXT},
        {"a directory", "", {"/ON", "/Afiles", "/F@a1/sub"}, 2, "! Invalid file : @a1/sub\a", NOW_TEXT},
        {"a hidden file", "", {"/ON", "/Afiles", "/F.hid"}, 2, "! Invalid file : @a1/.hid\a", NOW_TEXT},
        {"a device", "", {"/ON", "/Afiles", "/Fdev.nul"}, 2, "! Invalid file : @a1/dev.nul\a", NOW_TEXT},
        {"a line end in the file's path", "", {"/ON", "/Afiles", "/F@a1/bad\r#x/readme.txt"}, 2,
         "! Invalid file : @a1/bad\r#x/README.TXT\a", NOW_TEXT},
        {"CRC check mode", "", {"/OC", "/Afiles", "/Freadme.txt"}, 6, "! CRC check mode not supported in OVADO",
         BANNER},
        {"bad /X name", "", {"/ON", "/Afiles", "/Freadme.txt", "/XA:B.ZIP"}, 5, "! Invalid replacement filename",
         BANNER},
        {"seen before", "STOPDUP @dup\n", {"/ON", "/Afiles", "/Freadme.txt"}, 2,
         "! README.TXT has been seen before in area FILES",
         "README.TXT has been seen before in primary (and secondary - if any) areas"},
        {"a duplicate by its CRC: no active area", "STOPDUP @dup\n",
         {"/ON", "/Afiles", "/Fcrc.dup"}, 6, "! No active areas to send to", NOW_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ann_tree t;
        // Replaces each "@", as a row may hold several. The search starts from the front every
        // time, so it ends only if the tree's path has no "@" of its own.
        auto at = [&](std::string s) {
            for (size_t i; (i = s.find('@')) != std::string::npos;) s.replace(i, 1, t.d.path);
            return s;
        };
        // FILES compares CRCs: README.TXT is known by its name alone, CRC.DUP
        // by its CRC, which the first test (before the CRC is computed)
        // cannot see
        std::string areas = t.three_systems();
        // The 7 characters replaced are the blank, the tag and the line end, so the Local line
        // comes to stand directly under the AREA line and before the systems.
        areas.replace(areas.find(" FILES\n"), 7, " FILES\nLocal DupByCRC\n");
        t.write_cfg(at(c.extra_cfg), areas);
        write_file(t.p("a1/readme.txt"), CONTENT);
        // The file with the long name exists, so the refusal is about the length of the name and
        // not about a missing file.
        write_file(t.p("a1/abcdefghij.zip"), CONTENT);
        // what the cut names would be: they must not be announced either
        write_file(t.p("a1/abcdefghi.zip"), CONTENT);
        write_file(t.p("a1/readme.tex"), CONTENT);
        write_file(t.p("a1/.hid"), CONTENT);
        write_file(t.p("a1/crc.dup"), CONTENT);
        make_dir(t.p("a1/sub"));
        // A link to the null device gives the check a device to find without the rights needed to
        // make one.
        ASSERT_EQ(symlink("/dev/null", t.p("a1/dev.nul").c_str()), 0);
        // The first entry has a name and no CRC, the second has both. The name is in small letters
        // and still has to be found for README.TXT.
        write_file(t.p("dup/FILES.DUP"), "readme.txt\r\nCRC.DUP " + CRC_HEX + "\r\n");
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(at(a));
        auto r = announce(t, args);
        EXPECT_EQ(r.code, c.code) << r.out;
        // A question in NoWait mode would leave an unattended run waiting, so not one prompt may
        // appear.
        EXPECT_EQ(prompts(r.err), "");
        EXPECT_EQ(last_log(r.out), at(c.last_log)) << r.out;
        // The difference is unsigned: with a console shorter than the expected end it would wrap
        // around and substr would throw.
        ASSERT_GE(r.err.size(), c.err_tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - c.err_tail.size()), c.err_tail);
        EXPECT_TRUE(t.outbound_empty());
        // A temp file left here would mean that the run had begun to distribute before it refused.
        EXPECT_TRUE(list_dir(t.p("tmp")).empty());
        // the first duplicate test records nothing
        EXPECT_EQ(read_file(t.p("dup/FILES.DUP")), "readme.txt\r\nCRC.DUP " + CRC_HEX + "\r\n");
    }
}

// Where the file is looked for, and how the attach names it.
TEST_F(Announcer, FileLookup) {
    // One file per row. The table ties three results together: the place where the file is found,
    // the path written to the FLO file, and the directory whose list gains the entry.
    struct lcase {
        const char* name;
        std::string disk;   // where the file lies (relative to the tree)
        std::string f;      // the /F value ("@": the tree)
        std::string flo_line;
        std::string list;   // the file list that gains the entry
    };
    // The names asked for differ in case from those on the disk in two rows. The FLO line must
    // have the disk's spelling, because the mailer has to open that very path.
    const std::vector<lcase> cases = {
        {"no directory: the primary area's", "a1/readme.txt", "readme.txt", "a1/readme.txt", "a1/FILES.BBS"},
        {"no directory, a secondary area: the secondary's", "a2/Readme.Txt", "README.TXT", "a2/Readme.Txt",
         "a2/FILES.BBS"},
        {"a directory of its own", "elsewhere/readme.txt", "@elsewhere/ReadMe.txt", "elsewhere/readme.txt",
         "elsewhere/FILES.BBS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ann_tree t;
        // The place of the file decides whether a secondary area is configured, so the table needs
        // no column for it.
        bool second = c.disk.rfind("a2", 0) == 0;
        // The second tag on the first AREA line makes MORE the secondary area, which then has a
        // block of its own with its directory and its system.
        std::string areas = "AREA " + t.p("a1") + " FILES" + (second ? " MORE" : "") + "\n1:234/6 pw6\n" +
                            (second ? "AREA " + t.p("a2") + " MORE\n1:234/9 pw9\n" : "");
        t.write_cfg("", areas);
        write_file(t.p(c.disk), CONTENT);
        std::string f = c.f;
        if (f[0] == '@') f = t.d.path + f.substr(1);
        auto r = announce(t, {"/ON", "/Afiles", "/F" + f, "/DLooked up"});
        // The checks below read files that a failed run does not make, so the test ends here
        // instead of going on with empty texts.
        ASSERT_EQ(r.code, 0) << r.out;
        std::string flo = read_file(t.p("out/00EA0006.FLO"));
        EXPECT_EQ(crlf_lines(flo).at(0), t.p(c.flo_line));
        // Whatever the spelling on the disk, the TIC names the file in capitals.
        EXPECT_NE(read_file(attached_ctl(t.p("out/00EA0006.FLO"))).find("\r\nFile README.TXT\r\n"), std::string::npos);
        // The name is filled up to 13 characters and one blank follows. For the 10 characters of
        // readme.txt that is 3 blanks and then " Looked up".
        EXPECT_EQ(read_file(t.p(c.list)), name_part(c.disk) + std::string(13 - name_part(c.disk).size(), ' ') +
                                              " Looked up\r\n");
    }
}

// With LONGNAMES a long name and tag are taken whole, from the command line
// and at the prompts alike; a system taking FLE files cannot get them.
TEST_F(Announcer, LongNamesAndTagsTakenWhole) {
    // Both lie exactly on their limit: 10 + 30 = 40 characters for the tag and 251 + 4 = 255 for
    // the name. One character more is refused, as the next test shows.
    const std::string tag = "TQW_DEMOS_" + std::string(30, 'X'), name = std::string(251, 'f') + ".zip";
    const std::string old = std::string(200, 'o') + ".zip", stored = name;   // a long name keeps its case
    // Both ways of input must give the same log, control file and list entry, so the checks are
    // shared. Inside the loop this variable hides the function prompts().
    for (bool prompts : {false, true}) {
        SCOPED_TRACE(prompts ? "prompts" : "command line");
        ann_tree t;
        // Both systems are in the same area, and just the second one takes FLE files, so the run
        // has one it can serve and one it cannot.
        t.write_cfg("LONGNAMES\n", "AREA " + t.p("a1") + " " + tag + "\n1:234/6 pw6\n1:234/7 pw7 F\n");
        write_file(t.p("a1/" + name), CONTENT);
        // At the prompt the file is given with its directory, which makes the answer longer than
        // 255 characters. The limit is on the name, not on the path in front of it.
        auto r = prompts ? announce(t, {}, "\n" + to_lower(tag) + "\n" + t.p("a1/" + name) + "\n" + old + "\nLong one\n")
                         : announce(t, {"/ON", "/A" + to_lower(tag), "/F" + name, "/X" + old, "/DLong one"});
        ASSERT_EQ(r.code, 0) << r.out;
        // The system that cannot get the file is reported with a "!" line, yet the code stays 0
        // because the other one was served.
        EXPECT_EQ(log_lines(r.out), (std::vector<std::string>{
                                        "  " + stored + " will be released NOW",
                                        "  Sending " + stored + " to 1:234/6 ",
                                        "! " + stored + " does not fit an FLE control file, not sent to 1:234/7"}));
        EXPECT_EQ(list_dir(t.p("out")), std::vector<std::string>{"00EA0006.FLO"});
        std::string ctl = attached_ctl(t.p("out/00EA0006.FLO"));
        EXPECT_EQ(read_file(t.p("out/00EA0006.FLO")), t.p("a1/" + name) + "\r\n#" + ctl + "\r\n");
        // 1:234/7 is in the Seenby lines although nothing was sent to it: they follow the area's
        // list and not the result of the sending.
        EXPECT_EQ(path_time_free(read_file(ctl)),
                  "Area " + tag + "\r\nOrigin 1:234/5\r\nFrom 1:234/5\r\nFile " + stored +
                      "\r\nDesc Long one\r\nCRC " + CRC_HEX + "\r\nReplaces " + old +
                      "\r\nCreated by Ovado v2.10 File Echo Announcer\r\nPath 1:234/5 <time>\r\n"
                      "Seenby 1:234/5\r\nSeenby 2:280/50\r\nSeenby 1:234/6\r\nSeenby 1:234/7\r\nPw pw6\r\n");
        // The one TIC and the lock file are the whole content, so no FLE file was begun for the
        // system that was left out.
        EXPECT_EQ(list_dir(t.p("hold")), (std::vector<std::string>{"MOXT.LCK", name_part(ctl)}));
        // A name longer than 13 characters is not filled up and gets a single blank before the
        // description.
        EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), name + " Long one\r\n");
    }
}

// One character over a limit, with LONGNAMES and without, is refused in
// NoWait mode with code 2 and nothing written, even where the cut name or
// tag is there to be taken.
TEST_F(Announcer, NamesAndTagsOverTheirLimitAreRefusedNeverCut) {
    // The lengths count here: 9 is one over the 8 characters of a plain tag, and 10 + 31 = 41 is
    // one over the 40 with LONGNAMES.
    const std::string tag9 = "TQW_DEMOS", tag41 = "TQW_DEMOS_" + std::string(31, 'X');
    // 8 + 1 + 5 = 14 is one over the 13 characters of a plain name, and 252 + 4 = 256 is one over
    // the 255 with LONGNAMES.
    const std::string name14 = "NODELIST.Z2400", name256 = std::string(252, 'f') + ".zip";
    struct ocase {
        const char* name;
        bool longnames;
        std::vector<std::string> args;   // "@" stands for a1/
        std::string log;
    };
    // Tag, file name and replaced name are tried with both limits. The message must show the input
    // in full length, which proves that it was not cut before it was checked.
    const std::vector<ocase> cases = {
        {"a tag of 9", false, {"/A" + tag9, "/Freadme.txt"}, "! Area " + tag9 + " is not listed in current CFG file\a"},
        {"a tag of 41", true, {"/A" + tag41, "/Freadme.txt"},
         "! Area " + tag41 + " is not listed in current CFG file\a"},
        {"a name of 14", false, {"/Afiles", "/F@" + name14}, "! File name too long: @" + name14 + "\a"},
        {"a name of 256", true, {"/Afiles", "/F@" + name256}, "! File name too long: @" + name256 + "\a"},
        {"a replaced name of 14", false, {"/Afiles", "/Freadme.txt", "/X" + name14},
         "! Bad replacement filename \"" + name14 + "\"\a"},
        {"a replaced name of 256", true, {"/Afiles", "/Freadme.txt", "/X" + name256},
         "! Bad replacement filename \"" + name256 + "\"\a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ann_tree t;
        // areas and files under the cut tags and names
        t.write_cfg(c.longnames ? "LONGNAMES\n" : "",
                    "AREA " + t.p("a1") + " FILES\n1:234/6 pw6\nAREA " + t.p("a2") + " " + tag9.substr(0, 8) +
                        "\n1:234/7 pw7\nAREA " + t.p("a3") + " " + tag41.substr(0, 40) + "\n1:234/8 pw8\n");
        // The rows about tags and replaced names need a file that would pass, so that the refusal
        // has one possible cause.
        write_file(t.p("a1/readme.txt"), CONTENT);
        write_file(t.p("a1/" + name14.substr(0, 13)), CONTENT);
        write_file(t.p("a1/" + name256.substr(0, 255)), CONTENT);
        std::vector<std::string> args = {"/ON"};
        // A row has at most one "@" in an argument or a message, so replacing the first is enough.
        auto at = [&](std::string s) {
            if (size_t i = s.find('@'); i != std::string::npos) s.replace(i, 1, t.p("a1/"));
            return s;
        };
        for (const auto& a : c.args) args.push_back(at(a));
        auto r = announce(t, args);
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_EQ(last_log(r.out), at(c.log)) << r.out;
        // With the cut names and tags present, a run that cut its input would leave an attach here
        // or a list entry in a1.
        EXPECT_TRUE(t.outbound_empty());
        EXPECT_FALSE(exists(t.p("a1/FILES.BBS")));
    }
}

// ---- the release delay ---------------------------------------------------------------------------

TEST_F(Announcer, ReleaseDelay) {
    // Two days are 172800 seconds: 1709618829 + 172800 = 1709791629, the time in the Release line
    // of the TOK record checked below.
    const std::string gmt2 = "Thu Mar 07 06:07:09 2024", local2 = "Thu Mar 07 01:07:09 2024";
    const std::string held2 = "\n\nFile will be released in 2 day(s).\nThat translates to GMT " + gmt2 +
                              "\n     or in local time: " + local2 + "\n\n";
    // The same clock less 5 * 86400 seconds is 1709186829. 2024 is a leap year, so the date falls
    // on Feb 29.
    const std::string past5 =
        "\n\nFile will be released in -5 day(s).\nThat translates to GMT Thu Feb 29 06:07:09 2024\n"
        "     or in local time: Thu Feb 29 01:07:09 2024\n\n";
    // One row is one way to give the delay. The first log lines, the console and the first line of
    // the control file must agree on what was understood.
    struct rcase {
        const char* name;
        std::vector<std::string> args;
        std::string input;   // answers from the release prompt on
        const char* where;   // where the file lies: "a1" or "qdir"
        int code;
        std::string console;   // what follows the banner and any release prompt
        std::string release;   // Release line of the TIC ("" none; "-" no TIC)
        std::vector<std::string> log;
    };
    const std::vector<std::string> nowait = {"/ON", "/Afiles", "/Freadme.txt"};
    // Puts the delay in front of the usual arguments. It takes its list by value and returns the
    // joined one, so nowait stays the same for the next row.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), nowait.begin(), nowait.end());
        return more;
    };
    // Zero, a missing number and a word mean now. A negative number is treated differently: as an
    // answer at the prompt it means now, with /R it is kept, so that the TIC gets a Release line
    // in the past and the file still goes out at once. With a delay ahead the file is looked for
    // in QDIR, and a directory given with /F does not change that.
    const std::vector<rcase> cases = {
        {"/R0: at once, no prompt", with({"/R0"}), "", "a1", 0, NOW_TEXT, "", {"  README.TXT will be released NOW"}},
        {"/R without a number", with({"/R"}), "", "a1", 0, NOW_TEXT, "", {"  README.TXT will be released NOW"}},
        {"answer 0", {"/Afiles", "/Freadme.txt"}, "0\n\n\n", "a1", 0, NOW_TEXT, "", {"  README.TXT will be released NOW"}},
        {"answer -3", {"/Afiles", "/Freadme.txt"}, "-3\n\n\n", "a1", 0, NOW_TEXT, "",
         {"  README.TXT will be released NOW"}},
        {"answer a word", {"/Afiles", "/Freadme.txt"}, "soon\n\n\n", "a1", 0, NOW_TEXT, "",
         {"  README.TXT will be released NOW"}},
        {"/R-5: the time lies in the past", with({"/R-5"}), "", "a1", 0, past5, "Release 1709186829",
         {"  README.TXT will be released NOW"}},
        {"/R2: held, the file lies in QDIR", with({"/R2"}), "", "qdir", 0, held2, "-",
         {"* README.TXT will be released " + gmt2 + " GMT", "* or in local time: " + local2}},
        {"answer 2: held", {"/Afiles", "/Freadme.txt"}, "2\n\n\n", "qdir", 0, held2, "-",
         {"* README.TXT will be released " + gmt2 + " GMT", "* or in local time: " + local2}},
        {"/R2 looks in QDIR even for a file given with its directory", {"/ON", "/Afiles", "/R2", "/F@a1/readme.txt"}, "",
         "a1", 2,
         held2, "-", {"! Can't find @qdir/README.TXT\a", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ann_tree t;
        auto at = [&](std::string s) {
            if (size_t i = s.find('@'); i != std::string::npos) s.replace(i, 1, t.d.path);
            return s;
        };
        t.write_cfg();
        // The file lies in one place only, so a run that looked in the wrong directory ends with
        // "Can't find".
        write_file(t.p(c.where) + "/readme.txt", CONTENT);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(at(a));
        // The fixed clock is the reason for running in this process: the expected dates and the
        // name of the TOK record depend on it.
        os.time = announce_clock;
        auto r = announce_inproc(t, args, c.input);
        // Put back before the checks, so that nothing after the run works with the fixed time.
        os = real_os;
        EXPECT_EQ(r.code, c.code) << r.out;
        // Rows with answers are exactly those without /R and without NoWait, so a non-empty input
        // also tells that the release prompt must have been shown.
        std::string asked = c.input.empty() ? "" : P_RELEASE;
        // Just the beginning is compared, because the rows with answers go on with the replace and
        // description prompts.
        EXPECT_EQ(r.err.substr(0, BANNER.size() + asked.size() + c.console.size()), BANNER + asked + c.console);
        std::vector<std::string> want;
        for (const auto& l : c.log) want.push_back(at(l));
        auto lines = log_lines(r.out);
        // Cuts the log to the length that is expected. The minimum keeps resize from adding blank
        // lines to a short log, which could pass for the blank line expected in the last row.
        lines.resize(std::min(lines.size(), want.size()));
        EXPECT_EQ(lines, want) << r.out;
        if (c.code != 0) continue;
        bool held = c.release == "-";
        // a held file goes to no one now (no P systems), and is not listed yet
        EXPECT_EQ(list_dir(t.p("out")).empty(), held);
        EXPECT_EQ(exists(t.p("a1/FILES.BBS")), !held);
        if (held) {
            // The only file besides the lock is the record for the later release: with no P system
            // nobody gets a TIC yet.
            EXPECT_EQ(list_dir(t.p("hold")), (std::vector<std::string>{"MOXT.LCK", "MX190709.TOK"}));
            EXPECT_EQ(crlf_lines(read_file(t.p("hold/MX190709.TOK"))).at(0), "Release 1709791629 1");
            continue;
        }
        auto tic = crlf_lines(read_file(attached_ctl(t.p("out/00EA0006.FLO"))));
        // The Release line stands in front of the Area line, so the first line tells whether the
        // TIC carries a release time.
        EXPECT_EQ(tic.at(0), c.release.empty() ? "Area FILES" : c.release);
    }
}

// ---- distribution --------------------------------------------------------------------------------

// A file released at once to three systems: a plain one, one reached through
// the AKA, and one taking FLE files by crash. The file lies in small letters.
TEST_F(Announcer, DistributedToThreeSystems) {
    ann_tree t;
    // RAID asks for the RAD record, which is looked up by its ending further down.
    t.write_cfg("RAID\n");
    write_file(t.p("a1/readme.txt"), CONTENT);
    // The words after /D belong to the description until the arguments end: "A fine" and "file"
    // are joined with a blank.
    auto r = announce(t, {"/ON", "/Afiles", "/Freadme.txt", "/XOLDNEWS.TXT", "/DA fine", "file"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, BANNER + NOW_TEXT);
    EXPECT_EQ(log_lines(r.out), (std::vector<std::string>{"  README.TXT will be released NOW",
                                                          "  Sending README.TXT to 1:234/6 ",
                                                          "  Sending README.TXT to 2:280/1 ",
                                                          "  Sending README.TXT to 1:234/7 Flea Crash "}));
    // Both TICs share this part. The Seenby lines name the two own addresses first and then the
    // area's systems in the order of the configuration.
    const std::string body = "File README.TXT\r\n"
                             "Desc A fine file\r\n"
                             "CRC AF083B2D\r\n"
                             "Replaces OLDNEWS.TXT\r\n"
                             "Created by Ovado v2.10 File Echo Announcer\r\n"
                             "Path 1:234/5 <time>\r\n"
                             "Seenby 1:234/5\r\n"
                             "Seenby 2:280/50\r\n"
                             "Seenby 1:234/6\r\n"
                             "Seenby 2:280/1\r\n"
                             "Seenby 1:234/7\r\n";
    struct sent {
        std::string flo;
        std::string ctl;
    };
    // Origin and From change to the AKA for 2:280/1, while the Path line keeps the main address.
    // The FLE form has addresses without a zone, the password on its From line, and no CRC,
    // Replaces or Path line.
    const std::vector<sent> systems = {
        {t.p("out/00EA0006.FLO"), "Area FILES\r\nOrigin 1:234/5\r\nFrom 1:234/5\r\n" + body + "Pw pw6\r\n"},
        {t.p("out2/01180001.FLO"), "Area FILES\r\nOrigin 2:280/50\r\nFrom 2:280/50\r\n" + body + "Pw pw1\r\n"},
        {t.p("out/00EA0007.CLO"),
         "Area: FILES\r\nREADME.TXT\r\nA fine file\r\nOrigin: 234/5\r\nFrom: 234/5 pw7\r\n"
         "Created by Ovado v2.10 File Echo Announcer\r\n"
         "Seenby 234/5\r\nSeenby 280/50\r\nSeenby 234/6\r\nSeenby 280/1\r\nSeenby 234/7\r\n"},
    };
    EXPECT_EQ(list_dir(t.p("out")), (std::vector<std::string>{"00EA0006.FLO", "00EA0007.CLO"}));
    EXPECT_EQ(list_dir(t.p("out2")), (std::vector<std::string>{"01180001.FLO"}));
    std::vector<std::string> ctls;
    for (const auto& s : systems) {
        SCOPED_TRACE(s.flo);
        std::string ctl = attached_ctl(s.flo);
        ctls.push_back(name_part(ctl));
        // The whole FLO file is compared: one attach makes two lines, and the file is named as it
        // is spelled on the disk.
        EXPECT_EQ(read_file(s.flo), t.p("a1/readme.txt") + "\r\n#" + ctl + "\r\n");
        EXPECT_EQ(path_time_free(read_file(ctl)), s.ctl);
    }
    // the file stays where it lies; its list entry and RAD record name it so
    EXPECT_EQ(list_dir(t.p("a1")), (std::vector<std::string>{"FILES.BBS", "readme.txt"}));
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), "readme.txt    A fine file\r\n");
    std::vector<std::string> hold = list_dir(t.p("hold"));
    // One control file for each of the three systems, the RAD record and the lock file make five.
    // ASSERT ends the test, as the search below is of no use on a wrong list.
    ASSERT_EQ(hold.size(), 5u);   // the lock file too
    std::string rad;
    for (const auto& n : hold)
        if (n.size() > 4 && n.substr(n.size() - 4) == ".RAD") rad = n;
    ASSERT_FALSE(rad.empty());
    struct stat st {};
    // The record holds the file's time of change, which the test cannot know beforehand, so it is
    // read from the file itself.
    ASSERT_EQ(::stat(t.p("a1/readme.txt").c_str(), &st), 0);
    EXPECT_EQ(read_file(t.p("hold/" + rad)), "README.TXT\r\nFILES\r\n12\r\n" + CRC_HEX + "\r\n" +
                                                 std::to_string(st.st_mtime) + "\r\nA fine file\r\n");
    EXPECT_TRUE(list_dir(t.p("tmp")).empty());   // TIC.$$$ is gone
}

// With FSC87 every TIC the announcer writes names its receiver after the From
// line and gives the file's size after the File line, as the file lies where
// it is sent from: its area, or QDIR for a held file. The FLE form stays.
TEST_F(Announcer, Fsc87TicsByteForByte) {
    ann_tree t;
    t.write_cfg("FSC87\n");
    write_file(t.p("a1/readme.txt"), CONTENT);
    // With the clock fixed the Path line can be compared as it is, without path_time_free, and the
    // names of the control files can be written out.
    os.time = announce_clock;
    auto r = announce_inproc(t, {"/ON", "/Afiles", "/Freadme.txt", "/DA fine", "file"});
    ASSERT_EQ(r.code, 0) << r.out;
    // The Size line stands between File and Desc. Its 12 is the length of CONTENT.
    const std::string body = "File README.TXT\r\n"
                             "Size 12\r\n"
                             "Desc A fine file\r\n"
                             "CRC AF083B2D\r\n"
                             "Created by Ovado v2.10 File Echo Announcer\r\n"
                             "Path 1:234/5 1709618829 Tue Mar 05 06:07:09 2024 GMT\r\n"
                             "Seenby 1:234/5\r\n"
                             "Seenby 2:280/50\r\n"
                             "Seenby 1:234/6\r\n"
                             "Seenby 2:280/1\r\n"
                             "Seenby 1:234/7\r\n";
    // The digit after MX or FL counts on through the run whatever the kind of file, so the three
    // systems get MX1, MX2 and FL3. The To line names the receiver and differs in each TIC, which
    // is why it is not in the shared body.
    EXPECT_EQ(read_file(t.p("hold/MX190709.tic")),
              "Area FILES\r\nOrigin 1:234/5\r\nFrom 1:234/5\r\nTo 1:234/6\r\n" + body + "Pw pw6\r\n");
    EXPECT_EQ(read_file(t.p("hold/MX290709.tic")),
              "Area FILES\r\nOrigin 2:280/50\r\nFrom 2:280/50\r\nTo 2:280/1\r\n" + body + "Pw pw1\r\n");
    // This form is the same as without FSC87: it has neither a To nor a Size line.
    EXPECT_EQ(read_file(t.p("hold/FL390709.FLE")),
              "Area: FILES\r\nREADME.TXT\r\nA fine file\r\nOrigin: 234/5\r\nFrom: 234/5 pw7\r\n"
              "Created by Ovado v2.10 File Echo Announcer\r\n"
              "Seenby 234/5\r\nSeenby 280/50\r\nSeenby 234/6\r\nSeenby 280/1\r\nSeenby 234/7\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0006.FLO")), t.p("a1/readme.txt") + "\r\n#" + t.p("hold/MX190709.tic") + "\r\n");
    EXPECT_EQ(read_file(t.p("out2/01180001.FLO")), t.p("a1/readme.txt") + "\r\n#" + t.p("hold/MX290709.tic") + "\r\n");
    EXPECT_EQ(read_file(t.p("out/00EA0007.CLO")), t.p("a1/readme.txt") + "\r\n#" + t.p("hold/FL390709.FLE") + "\r\n");

    // a held file, as it lies in QDIR; its record keeps the Size line too
    ann_tree h;
    // The system with P gets the file before its release, the other one has to wait for it.
    h.write_cfg("FSC87\n", "AREA " + h.p("a1") + " FILES\n1:234/8 pw8\n1:234/6 pw6 P\n");
    write_file(h.p("qdir/news.txt"), "news");
    // The clock is still the fixed one, as os is put back in TearDown. The count in the names
    // starts again at 1 with this second run.
    r = announce_inproc(h, {"/ON", "/R3", "/Afiles", "/Fnews.txt", "/DHeld news"});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string held = "File NEWS.TXT\r\n"
                             "Size 4\r\n"
                             "Desc Held news\r\n"
                             "CRC 1DD39950\r\n"
                             "Created by Ovado v2.10 File Echo Announcer\r\n"
                             "Path 1:234/5 1709618829 Tue Mar 05 06:07:09 2024 GMT\r\n"
                             "Seenby 1:234/5\r\n"
                             "Seenby 2:280/50\r\n";
    // Three days are 259200 seconds: 1709618829 + 259200 = 1709878029. The record has no To and no
    // Pw line, since it belongs to no single receiver, and its Seenby lines name just the system
    // already served.
    EXPECT_EQ(read_file(h.p("hold/MX190709.TOK")),
              "Release 1709878029 1\r\nArea FILES\r\nOrigin 1:234/5\r\nFrom 1:234/5\r\n" + held + "Seenby 1:234/6\r\n");
    // The TIC sent early lists both systems as Seenby, also the one that gets the file later, and
    // its Release line has no number after the time.
    EXPECT_EQ(read_file(h.p("hold/MX290709.tic")),
              "Release 1709878029\r\nArea FILES\r\nOrigin 1:234/5\r\nFrom 1:234/5\r\nTo 1:234/6\r\n" + held +
                  "Seenby 1:234/8\r\nSeenby 1:234/6\r\nPw pw6\r\n");
}

// A description line never carries a line end into the control files.
TEST_F(Announcer, DescriptionStaysOneLine) {
    ann_tree t;
    t.write_cfg();
    write_file(t.p("a1/readme.txt"), CONTENT);
    // LF and CR each become a blank, and the two arguments are joined with one more. The result is
    // "First Replaces ALL.ZIP " with a blank at its end.
    auto r = announce(t, {"/ON", "/Afiles", "/Freadme.txt", "/DFirst\nReplaces", "ALL.ZIP\r"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::string tic = read_file(attached_ctl(t.p("out/00EA0006.FLO")));
    EXPECT_NE(tic.find("\r\nDesc First Replaces ALL.ZIP \r\n"), std::string::npos) << tic;
    // Had the line end got through, the receiver would read a Replaces line that was never asked
    // for with /X.
    EXPECT_EQ(tic.find("\r\nReplaces"), std::string::npos);
}

// The secondary area drops the systems that the primary list names too.
TEST_F(Announcer, SecondaryListWithoutThePrimarysSystems) {
    // The order of the pairs in sent does not matter, as the names are sorted before they are
    // compared. The order within seenbys does.
    struct scase {
        const char* name;
        std::string secondary_nodes;
        std::vector<std::pair<std::string, std::string>> sent;   // FLO file, Area line
        std::string seenbys;
        std::string list;   // a2's file list
    };
    // In the second case the list 6, 9, 8, 10 loses 6 and the last entry takes its place: 10, 9,
    // 8. Then 8, now the last, is dropped, and 10, 9 are left, which is the order of the Seenby
    // lines. Node 10 is 000A in the FLO name. In the first case nothing is left, so the list entry
    // is made with the primary's ListFmt, though it is written to a2 where the file lies.
    const std::vector<scase> cases = {
        {"all of them are the primary's: the secondary area drops out",
         "1:234/8 pw8b\n1:234/6 pw6b\n",
         {{"00EA0006.FLO", "Area FILES"}, {"00EA0008.FLO", "Area FILES"}},
         "Seenby 1:234/6\r\nSeenby 1:234/8\r\n",
         "FILES readme.txt\r\n"},
        {"some of them: the last entry takes a dropped one's place",
         "1:234/6 pw6b\n1:234/9 pw9\n1:234/8 pw8b\n1:234/10 pw10\n",
         {{"00EA0006.FLO", "Area FILES"}, {"00EA0008.FLO", "Area FILES"}, {"00EA000A.FLO", "Area MORE"},
          {"00EA0009.FLO", "Area MORE"}},
         "Seenby 1:234/6\r\nSeenby 1:234/8\r\nSeenby 1:234/10\r\nSeenby 1:234/9\r\n",
         "second readme.txt\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ann_tree t;
        // The two ListFmt lines differ on purpose: the entry in a2 then shows which of the areas
        // wrote it.
        t.write_cfg("", "AREA " + t.p("a1") + " FILES MORE\nLocal ListFmt %8 %3\n1:234/6 pw6\n1:234/8 pw8\n" +
                            "AREA " + t.p("a2") + " MORE\nLocal ListFmt second %3\n" + c.secondary_nodes);
        write_file(t.p("a2/readme.txt"), CONTENT);
        auto r = announce(t, {"/ON", "/Afiles", "/Freadme.txt"});
        ASSERT_EQ(r.code, 0) << r.out;
        std::vector<std::string> flos;
        for (const auto& [flo, area] : c.sent) {
            SCOPED_TRACE(flo);
            flos.push_back(flo);
            auto ctl = read_file(attached_ctl(t.p("out/" + flo)));
            EXPECT_EQ(crlf_lines(ctl).at(0), area);
            // The own addresses in front and "Pw " behind enclose the list, so a system too many
            // or too few does not match.
            EXPECT_NE(ctl.find("Seenby 1:234/5\r\nSeenby 2:280/50\r\n" + c.seenbys + "Pw "), std::string::npos) << ctl;
        }
        // The table names 000A before 0009, while the directory is listed by name.
        std::sort(flos.begin(), flos.end());
        EXPECT_EQ(list_dir(t.p("out")), flos);
        // One TIC for each system that was sent to: a system named by both areas must not get a
        // second one.
        EXPECT_EQ(list_dir(t.p("hold")).size(), c.sent.size() + 1);   // and the lock file
        EXPECT_EQ(read_file(t.p("a2/FILES.BBS")), c.list);
    }
}

// A held file: the pre-release system gets it at once from QDIR, the TOK
// record keeps the rest for the release pass.
TEST_F(Announcer, HeldFileWithOnePrereleaseSystem) {
    ann_tree t;
    // RAID and BigDesc would both leave a file behind at a release, so the checks at the end prove
    // that this work is put off while the file is held.
    t.write_cfg("RAID\n", "AREA " + t.p("a1") + " FILES\nLocal BigDesc README.* LOCAL.NEWS\n1:234/8 pw8\n1:234/6 pw6 P\n");
    write_file(t.p("qdir/readme.txt"), CONTENT);
    os.time = announce_clock;
    auto r = announce_inproc(t, {"/ON", "/R3", "/Afiles", "/Freadme.txt", "/DHeld news"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(log_lines(r.out), (std::vector<std::string>{"* README.TXT will be released Fri Mar 08 06:07:09 2024 GMT",
                                                          "* or in local time: Fri Mar 08 01:07:09 2024",
                                                          "  Sending README.TXT to 1:234/6 "}));
    const std::string body = "File README.TXT\r\n"
                             "Desc Held news\r\n"
                             "CRC AF083B2D\r\n"
                             "Created by Ovado v2.10 File Echo Announcer\r\n"
                             "Path 1:234/5 1709618829 Tue Mar 05 06:07:09 2024 GMT\r\n"
                             "Seenby 1:234/5\r\n"
                             "Seenby 2:280/50\r\n";
    EXPECT_EQ(list_dir(t.p("hold")), (std::vector<std::string>{"MOXT.LCK", "MX190709.TOK", "MX290709.tic"}));
    EXPECT_EQ(read_file(t.p("hold/MX190709.TOK")),
              "Release 1709878029 1\r\nArea FILES\r\nOrigin 1:234/5\r\nFrom 1:234/5\r\n" + body + "Seenby 1:234/6\r\n");
    // The password line and the full Seenby list are what this TIC has beyond the record for the
    // later release.
    EXPECT_EQ(read_file(t.p("hold/MX290709.tic")),
              "Release 1709878029\r\nArea FILES\r\nOrigin 1:234/5\r\nFrom 1:234/5\r\n" + body +
                  "Seenby 1:234/8\r\nSeenby 1:234/6\r\nPw pw6\r\n");
    EXPECT_EQ(list_dir(t.p("out")), std::vector<std::string>{"00EA0006.FLO"});
    // The attach points into QDIR, because the file has not been moved to its area yet.
    EXPECT_EQ(read_file(t.p("out/00EA0006.FLO")), t.p("qdir/readme.txt") + "\r\n#" + t.p("hold/MX290709.tic") + "\r\n");
    // no list entry, no RAD record, no description packet yet
    EXPECT_EQ(list_dir(t.p("qdir")), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(list_dir(t.p("a1")), std::vector<std::string>{});
    EXPECT_TRUE(list_dir(t.p("in")).empty());
    EXPECT_TRUE(list_dir(t.p("tmp")).empty());
}

// A file held by the announcer is released by a later processor run: the
// pre-release system's attach moves with the file, the others get it now.
TEST_F(Announcer, HeldFileReleasedByTheProcessor) {
    ann_tree t;
    // Node 6 gets the file while it is held, node 8 at the release. Their FLO files show the two
    // stages.
    t.write_cfg("", "AREA " + t.p("a1") + " FILES\n1:234/6 pw6 P\n1:234/8 pw8\n");
    write_file(t.p("qdir/readme.txt"), CONTENT);
    // Both programs run as processes of their own with the real clock, so the release lies a day
    // ahead and the record's name has to be searched for.
    auto r = announce(t, {"/ON", "/R1", "/Afiles", "/Freadme.txt", "/DTomorrow's news"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::string tok;
    for (const auto& n : list_dir(t.p("hold")))
        if (n.size() > 4 && n.substr(n.size() - 4) == ".TOK") tok = t.p("hold/" + n);
    ASSERT_FALSE(tok.empty());
    // Kept for later: the release may change the path of the file in this attach, but not the
    // control file that goes with it.
    std::string early_ctl = attached_ctl(t.p("out/00EA0006.FLO"));

    // not due yet: the processor leaves everything alone
    auto early = run_program(MOXTP_EXE, {t.cfg_arg()}, t.d.path);
    EXPECT_EQ(early.code, 0) << early.out;
    EXPECT_TRUE(exists(tok));
    EXPECT_TRUE(exists(t.p("qdir/readme.txt")));

    // the release time moved into the past
    std::string record = read_file(tok);
    // Replaces the first line up to its line end and leaves the rest of the record as the
    // announcer wrote it. The new line has the same form, and 1000000000 lies in September 2001.
    record.replace(0, record.find("\r\n"), "Release 1000000000 1");
    write_file(tok, record);
    auto rel = run_program(MOXTP_EXE, {t.cfg_arg()}, t.d.path);
    EXPECT_EQ(rel.code, 0) << rel.out;
    EXPECT_TRUE(has_line(rel.out, "* Releasing README.TXT")) << rel.out;
    EXPECT_FALSE(exists(tok));
    EXPECT_TRUE(list_dir(t.p("qdir")).empty());
    // The file lay in QDIR in small letters and arrives in its area under the name in capitals,
    // which the list entry and both attaches then use.
    EXPECT_EQ(list_dir(t.p("a1")), (std::vector<std::string>{"FILES.BBS", "README.TXT"}));
    EXPECT_EQ(read_file(t.p("a1/FILES.BBS")), "README.TXT    Tomorrow's news\r\n");
    // the early attach now names the file in its area
    EXPECT_EQ(read_file(t.p("out/00EA0006.FLO")), t.p("a1/README.TXT") + "\r\n#" + early_ctl + "\r\n");
    std::string late_ctl = attached_ctl(t.p("out/00EA0008.FLO"));
    EXPECT_EQ(read_file(t.p("out/00EA0008.FLO")), t.p("a1/README.TXT") + "\r\n#" + late_ctl + "\r\n");
    // The TIC made at the release takes area, description and CRC from the record, but names the
    // processor as its creator. Its Release line has the changed time, and the early system stands
    // in front of the new one in the Seenby lines.
    EXPECT_EQ(path_time_free(read_file(late_ctl)),
              "Release 1000000000\r\nArea FILES\r\nOrigin 1:234/5\r\nFrom 1:234/5\r\n"
              "File README.TXT\r\nDesc Tomorrow's news\r\nCRC AF083B2D\r\n"
              "Created by MOXT v2.10 File Echo Processor\r\n"
              "Path 1:234/5 <time>\r\n"
              "Seenby 1:234/5\r\nSeenby 2:280/50\r\nSeenby 1:234/6\r\nSeenby 1:234/8\r\nPw pw8\r\n");
}

// ---- failures of the file layer -------------------------------------------------------------------

namespace {
// Makes reading or positioning the configuration file fail once TIC.$$$ has
// been made, that is, when the node lists are read for the distribution.
bool lists_armed = false;
int fail_lists_op = 0;   // 1 positioning, 2 reading
// Opens the file as usual and merely notes the moment. Without this delay the first reading of the
// configuration at the start would fail, and the run would not get to the distribution.
int arming_open(const char* p, int f, mode_t m) {
    if (std::string(p).find("TIC.$$$") != std::string::npos) lists_armed = true;
    return real_os.open(p, f, m);
}
// Fails for the configuration file alone and passes other files on, so that the temp file and the
// log keep working.
off_t failing_lseek(int fd, off_t o, int w) {
    if (lists_armed && fail_lists_op == 1 && fd == cfg_file.fd()) {
        errno = EIO;
        return -1;
    }
    return real_os.lseek(fd, o, w);
}
ssize_t failing_read(int fd, void* b, size_t n) {
    // errno is set along with the -1, as a real failing read would do it.
    if (lists_armed && fail_lists_op == 2 && fd == cfg_file.fd()) {
        errno = EIO;
        return -1;
    }
    return real_os.read(fd, b, n);
}
}  // namespace

// One row makes one call fail and checks that nothing got to the outbound directory, that the last
// line names the cause, and that the temp file is gone or kept as expected.
TEST_F(Announcer, FileLayerFailures) {
    struct fcase {
        const char* name;
        std::vector<fault> faults;
        int lists_op;
        bool held;
        int code;
        std::string last_out;   // last line of standard output ("@": the tree)
        bool tmp_stays;
        bool fsc87 = false;
    };
    // TIC.$$$ stays in the two rows in which the TOK record fails. The two rows without faults use
    // the functions above instead. The size rows need FSC87, because the Size line is what makes
    // the program ask for the size, and they wait for TIC.$$$ so that the earlier checks of the
    // file still pass.
    const std::vector<fcase> cases = {
        {"the file's attributes cannot be read", {{op::stat, EACCES, "readme.txt", 0}}, 0, false, 2,
         "! That filename generates an unknown error", false},
        {"the file cannot be read", {{op::open, EACCES, "readme.txt"}}, 0, false, 6, "! Error generating CRC", false},
        {"TIC.$$$ cannot be made", {{op::open, EACCES, "TIC.$$$"}}, 0, false, 6,
         "Unable to open Temp file @tmp/TIC.$$$", false},
        {"TIC.$$$ cannot be written", {{op::write, ENOSPC, "TIC.$$$"}}, 0, false, 6,
         "! Error in temp file ... Out of diskspace?", false},
        {"the node list cannot be found", {}, 1, false, 2, "Unable to find list of systems for FILES", false},
        {"the node list cannot be read", {}, 2, false, 2, "! Error reading CFG file while processing new TIC", false},
        {"the TOK record cannot be made", {{op::open, EACCES, ".TOK"}}, 0, true, 6,
         "! Unable to open @hold/MX190709.TOK for pre-release file README.TXT", true},
        // no room: the forwarding record stays, and the next processor run
        // writes the record and sends the file
        {"the TOK record cannot be closed", {{op::close, ENOSPC, ".TOK"}}, 0, true, 2,
         "! No room to finish the forwarding of @qdir/readme.txt, the next run finishes it", true},
        {"FSC87: the file's size cannot be had", {{op::stat, EIO, "a1/readme.txt", 1, "TIC.$$$"}}, 0, false, 6,
         "! Can't get the size of @a1/readme.txt", false, true},
        {"FSC87: the held file's size cannot be had", {{op::stat, EIO, "qdir/readme.txt", 1, "TIC.$$$"}}, 0, true,
         6, "! Can't get the size of @qdir/readme.txt", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ann_tree t;
        // With P the one system would get a held file at once too, so a failure in the held rows
        // has an attach to prevent.
        t.write_cfg(c.fsc87 ? "FSC87\n" : "", "AREA " + t.p("a1") + " FILES\n1:234/6 pw6 P\n");
        write_file(t.p(c.held ? "qdir/readme.txt" : "a1/readme.txt"), CONTENT);
        std::vector<std::string> args = {"/ON", "/Afiles", "/Freadme.txt"};
        if (c.held) args.push_back("/R1");
        // Declared outside the block, so that the result outlives the fault injector and the
        // checks run without it.
        run_result r;
        {
            fault_injector fi(c.faults);
            os.time = announce_clock;
            if (c.lists_op) {
                // The flag may still be set from the case before, which would make the first
                // reading of the configuration fail.
                lists_armed = false;
                fail_lists_op = c.lists_op;
                // Each function hands on to real_os when it does not fail, so replacing three of
                // them changes nothing before the flag is set.
                os.open = arming_open;
                os.lseek = failing_lseek;
                os.read = failing_read;
            }
            r = announce_inproc(t, args);
        }
        EXPECT_EQ(r.code, c.code) << r.out;
        std::string want = c.last_out;
        if (size_t i = want.find('@'); i != std::string::npos) want.replace(i, 1, t.d.path);
        EXPECT_EQ(last_log(r.out), want) << r.out;
        // An attach whose control file or record failed must not reach a system, whatever the code
        // was.
        EXPECT_TRUE(list_dir(t.p("out")).empty());
        EXPECT_EQ(list_dir(t.p("tmp")), c.tmp_stays ? std::vector<std::string>{"TIC.$$$"} : std::vector<std::string>{});
    }
}

// The announcer's attaches go under the busy flag too: kept for a busy
// system, and moved in by its next attach once the system is free.
TEST_F(Announcer, ABusySystemsAttachIsKeptAndMovedInByTheNextOne) {
    ann_tree t;
    t.write_cfg("", "AREA " + t.p("a1") + " FILES\n1:234/6 pw6\n");
    write_file(t.p("a1/readme.txt"), CONTENT);
    write_file(t.p("a1/news.txt"), CONTENT);
    // The flag file is named in small letters and must still be found for 00EA0006. While it is
    // there the FLO file belongs to another program.
    write_file(t.p("out/00ea0006.bsy"), "4242\n");
    auto r = announce(t, {"/ON", "/Afiles", "/Freadme.txt", "/DFirst"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "* 1:234/6 is busy, attach kept for later")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  Kept README.TXT for 1:234/6 ")) << r.out;
    // "Kept" takes the place of "Sending" in the log, so the user is not told that an attach was
    // made. The code is 0 all the same.
    EXPECT_EQ(r.out.find("Sending"), std::string::npos) << r.out;
    EXPECT_EQ(list_dir(t.p("out")), std::vector<std::string>{"00ea0006.bsy"});
    // The kept attach lies under HOLD in a FLO file with the same name it would have had, and has
    // the same lines.
    std::string kept = read_file(t.p("hold/BUSY/1/00EA0006.FLO"));
    EXPECT_EQ(crlf_lines(kept).at(0), t.p("a1/readme.txt"));

    remove_file(t.p("out/00ea0006.bsy"));
    // The second file goes to the same system. Its attach is what moves the kept one in, no
    // processor run is needed.
    r = announce(t, {"/ON", "/Afiles", "/Fnews.txt", "/DSecond"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "* Attaches kept for 1:234/6 moved into " + t.p("out/00EA0006.FLO"))) << r.out;
    std::string flo = read_file(t.p("out/00EA0006.FLO"));
    // The kept lines come first and unchanged, so the system gets the files in the order they were
    // announced. ASSERT, as the next line cuts at this length and would throw on a shorter text.
    ASSERT_EQ(flo.substr(0, kept.size()), kept);
    EXPECT_EQ(crlf_lines(flo.substr(kept.size())).at(0), t.p("a1/news.txt"));
    EXPECT_EQ(list_dir(t.p("out")), std::vector<std::string>{"00EA0006.FLO"});
    // The directory itself stays, but the kept file has to be gone, or the next attach would move
    // it in again.
    EXPECT_EQ(list_dir(t.p("hold/BUSY/1")), std::vector<std::string>{});
}
