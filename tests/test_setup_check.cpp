// The setup check: every problem of a node's setup in one report, one line
// each, and nothing created, changed or locked.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"
#include "log.h"
#include "moxtp.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

std::string user_called(uid_t uid) {
    struct passwd* pw = ::getpwuid(uid);
    return pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

// Every entry of a tree with its kind, mode, size and time of last change:
// equal before and after, when nothing was touched.
std::string snapshot(const std::string& root) {
    std::string s;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        s += e.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return s;
}

// A uid that no user has, for a directory that "belongs to someone else".
constexpr uid_t STRANGER = 54321;

// What the file layer is made to answer for single paths (a stranger's
// directory, another file system, no right to write) without root or a
// second file system.
struct seen_as {
    static inline std::string stranger_owns, elsewhere, unwritable, read_only, lock;
    seen_as() {
        os.stat = [](const char* p, struct stat* st) {
            int r = real_os.stat(p, st);
            if (r == 0 && stranger_owns == p) st->st_uid = STRANGER;
            if (r == 0 && elsewhere == p) st->st_dev += 1;
            return r;
        };
        os.faccessat = [](int dir, const char* p, int mode, int flags) {
            if (unwritable == p || lock == p) {
                errno = EACCES;
                return -1;
            }
            if (read_only == p && (mode & W_OK)) {
                errno = EROFS;
                return -1;
            }
            return real_os.faccessat(dir, p, mode, flags);
        };
    }
    ~seen_as() { os = real_os; }
};

struct SetupCheck : ::testing::Test {
    void TearDown() override {
        os = real_os;
        setenv("TZ", "EST5EDT", 1);
        tzset();
    }
};

}  // namespace

// One fault of each kind, each reported once, in the order of the reading
// and then of the checks, with the statement, the path and the reason.
TEST_F(SetupCheck, EveryKindOfFaultIsOneLineAndTheCheckGoesOn) {
    temp_dir d;
    for (auto dir : {"in", "hold", "qdir", "out", "tmp", "mail", "a1", "a2", "a3"}) make_dir(d / dir);
    write_file(d / "afile", "");
    write_file(d / "hold/MOXT.LCK", "");
    auto p = [&](const std::string& rel) { return d / rel; };
    std::string cfg_path = p("TIC.CFG");
    write_file(cfg_path, "ANNOUNCE NEWFILES GOOD NOSUCH*\nANNOUNCE LONELY\nNET 12a\nIN " + p("in") + "\nHOLD " + p("hold") + "\nQDIR " + p("qdir") + "\nTEMP " +
                             p("tmp") + "\nMAIL " + p("mail") + "\nSTOPDUP " + p("nowhere") + "\nREPLACE " +
                             p("afile") + "\nLOGFILE " + p("nolog/moxt.log") + "\nNODE 5\nZONE 1 " + p("out") +
                             "\nZONE 2 " + p("nowhere2") +
                             "\n"
                             "AREA " + p("a1") + " GOOD\nLocal DupByCRC\nLocal Frob\n"
                             "1:234/1 pw1 *\n3:633/1 pw2\n1:234/7 pw7 HC\n1:234/8\n\n"
                             "AREA " + p("a2") + " OWNED\n1:234/1 pw1 *\n\n"
                             "AREA " + p("a3") + " FAR\n1:234/1 pw1 *\n\n"
                             "AREA " + p("in") + " INAREA\n"
                             "AREA " + p("qdir") + "/../qdir QAREA\n"
                             "AREA " + p("gone") + " GONE\n");
    ::chmod(cfg_path.c_str(), 0644);
    std::string before = snapshot(d.path);
    unsetenv("TZ");
    seen_as faults;
    seen_as::stranger_owns = p("a2");
    seen_as::elsewhere = p("a3");
    seen_as::unwritable = p("tmp");
    seen_as::read_only = p("mail");
    seen_as::lock = p("hold/MOXT.LCK");
    auto r = run_main_inproc(moxtp_main, "moxtp", {"--check", "/C" + cfg_path, "/XA:B.ZIP"}, d.path);
    std::string me = user_called(::geteuid());
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{
                  // the switches and the reading of the configuration, which
                  // goes on past every error
                  "!Invalid replacement filename",
                  "!Invalid ANNOUNCE statement \"ANNOUNCE LONELY\", ignored",
                  "!Invalid NET Specification",
                  "!STOPDUP " + p("nowhere") + ": no such directory",
                  "!REPLACE " + p("afile") + ": not a directory",
                  "!TZ variable is not set",
                  "!ZONE 2 " + p("nowhere2") + ": no such directory",
                  "!Invalid LOCAL Keyword: Frob in area \"GOOD\", Ignoreing",
                  "!AREA GONE " + p("gone") + ": no such directory",
                  // the directories
                  "!TEMP " + p("tmp") + ": not writable by " + me,
                  "!MAIL " + p("mail") + ": on a read-only file system",
                  "!AREA OWNED " + p("a2") + ": owned by " + user_called(STRANGER) + ", not by " + me +
                      ", the owner of HOLD",
                  "!AREA INAREA " + p("in") + ": the same directory as IN",
                  "!AREA QAREA " + p("qdir") + "/../qdir: the same directory as QDIR",
                  "!AREA FAR " + p("a3") + ": on another file system than IN, so every file is copied into it, not moved",
                  "!AREA FAR " + p("a3") +
                      ": on another file system than QDIR, so every held file is copied into it, not moved",
                  "!HOLD " + p("hold/MOXT.LCK") + ": not writable by " + me + ", so no run can take the lock",
                  "!LOGFILE " + p("nolog/moxt.log") + ": cannot be created: " + p("nolog") + ": no such directory",
                  // the node lists
                  "!1:234/7 has both Crash and Hold (C and H): it gets Hold",
                  "!No Password listed for 1:234/8 - Bypassed",
                  "!AREA GOOD: 3:633/1 is in zone 3, which has no ZONE statement",
                  "!AREA GOOD Local DupByCRC: without CRC2DUP the DUP records carry no CRC, so it makes no difference",
                  "!ANNOUNCE NEWFILES NOSUCH*: no area is announced by it",
                  "!" + cfg_path + ": readable by every user, and it holds the passwords of its node lists (chmod o-r)",
                  "24 problem(s)",
              }));
    EXPECT_EQ(r.err, "");   // no banner
    EXPECT_EQ(snapshot(d.path), before);
}

// The demo's node tree (scripts/demo-tree.sh makes it from examples/TIC.CFG)
// passes, for both programs, and the check leaves it as it was: no lock
// file, no log file.
TEST_F(SetupCheck, TheDemoTreeIsInOrder) {
    temp_dir d;
    auto made = run_program("/bin/bash", {SOURCE_DIR "/scripts/demo-tree.sh", d.path}, d.path);
    ASSERT_EQ(made.code, 0) << made.err;
    std::string cfg_path = d / "TIC.CFG";
    write_file(cfg_path, read_file(cfg_path) + "LOGFILE " + (d / "tic/moxt.log") + "\n");
    std::string before = snapshot(d.path);
    for (const char* exe : {MOXTP_EXE, OVADOP_EXE}) {
        auto r = run_program(exe, {"--check", "/C" + cfg_path}, d.path);
        EXPECT_EQ(r.code, 0) << exe << "\n" << r.out;
        EXPECT_EQ(r.out, "Configuration OK\n") << exe;
        EXPECT_EQ(r.err, "") << exe;
        EXPECT_EQ(snapshot(d.path), before) << exe;
    }
    // made readable by every user, it is no longer in order
    ::chmod(cfg_path.c_str(), 0644);
    auto r = run_program(MOXTP_EXE, {"--check", "/C" + cfg_path}, d.path);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(lines_of(r.out).back(), "1 problem(s)") << r.out;
}

// Without a configuration there is nothing more to check.
TEST_F(SetupCheck, AMissingConfigurationIsTheOneProblem) {
    temp_dir d;
    auto r = run_program(MOXTP_EXE, {"/C" + (d / "TIC.CFG"), "--check"}, d.path);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "!Can't open " + (d / "TIC.CFG") + "\n1 problem(s)\n");
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{});
}

// An AUTOCREATE base directory that is not there, is a file, or that the
// node's user may not write makes no area: each is reported.
TEST_F(SetupCheck, AutocreateBaseDirectories) {
    temp_dir d;
    for (auto dir : {"in", "hold", "qdir", "out", "a1", "new", "locked", "theirs"}) make_dir(d / dir);
    write_file(d / "afile", "");
    auto p = [&](const std::string& rel) { return d / rel; };
    std::string cfg_path = p("TIC.CFG");
    write_file(cfg_path, "IN " + p("in") + "\nHOLD " + p("hold") + "\nQDIR " + p("qdir") + "\nNET 234\nNODE 5\n" +
                             "AUTOCREATE 1:234/* " + p("new") + " H\n" + "AUTOCREATE 2:*/* " + p("nowhere") + "\n" +
                             "AUTOCREATE 3:*/* " + p("afile") + "\n" + "AUTOCREATE 4:*/* " + p("locked") + "\n" +
                             "AUTOCREATE 5:*/* " + p("theirs") + "\n" + "ZONE 1 " + p("out") + "\nAREA " + p("a1") +
                             " GOOD\n");
    ::chmod(cfg_path.c_str(), 0640);
    std::string before = snapshot(d.path);
    seen_as faults;
    seen_as::unwritable = p("locked");
    seen_as::stranger_owns = p("theirs");
    auto r = run_main_inproc(moxtp_main, "moxtp", {"--check", "/C" + cfg_path}, d.path);
    std::string me = user_called(::geteuid());
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "!AUTOCREATE 2:*/* " + p("nowhere") + ": no such directory",
                                   "!AUTOCREATE 3:*/* " + p("afile") + ": not a directory",
                                   "!AUTOCREATE 4:*/* " + p("locked") + ": not writable by " + me,
                                   "!AUTOCREATE 5:*/* " + p("theirs") + ": owned by " + user_called(STRANGER) +
                                       ", not by " + me + ", the owner of HOLD",
                                   "4 problem(s)",
                               }))
        << r.out;
    EXPECT_EQ(snapshot(d.path), before);
}
