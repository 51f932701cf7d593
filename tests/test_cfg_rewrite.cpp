// The one rewrite of TIC.CFG: node-list lines and FILEFIXPAUSE lines put
// in and taken out, every other byte kept; the file replaced whole, never
// half, with its mode and owner; the copy kept before the run's first change.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cfg_rewrite.h"
#include "config.h"
#include "filefix_links.h"
#include "helpers.h"
#include "log.h"

namespace {

// Puts a CR before each line feed, so "a\nb\n" becomes "a\r\nb\r\n". It expects text with bare
// line feeds; one that already has CR LF would get a second CR.
std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Each test plays a run: read writes a TIC.CFG and loads it, a cfg_rewrite plans changes in
// memory, and commit writes them out. The log of both steps is gathered in one string.
struct CfgRewrite : ::testing::Test {
    temp_dir d;
    std::string cfg_path;
    std::string log;
    cfg_backup backup;   // the run's: whether it has kept TIC.CFG.bak

    void SetUp() override {
        // A fixed zone makes local times come out alike on every machine.
        setenv("TZ", "EST5EDT", 1);
        // These are the directories that the fixture's statements name; they must exist before the
        // configuration is read.
        for (auto dir : {"in", "hold", "qdir", "out", "mail", "a1", "a2", "a3"}) make_dir(d / dir);
        cfg_path = d / "TIC.CFG";
    }
    void TearDown() override {
        os = real_os;
        reset_globals();
    }
    std::string p(const std::string& rel) const { return d / rel; }

    // A configuration rich in comments, blank lines and odd spacing.
    std::string fixture() const {
        // Built to catch loose matching. Nodes 2, 20 and 200 begin alike, and one line leaves out
        // the zone. The comment in the NODEDIFF list ends it, so the "notread" line below belongs
        // to no list. Each call in a test gives the same text, so it also serves as the expected
        // value.
        return "; TIC.CFG of 1:234/5 -- kept as the sysop wrote it\n"
               "IN " + p("in") + "\n"
               "NET 234\n"
               "NODE 5\n"
               "HOLD " + p("hold") + "\n"
               "QDIR " + p("qdir") + "\n"
               "MAIL " + p("mail") + "        ; netmail, for FileFix\n"
               "FILEFIX 1:234/20 fixpw secret3 PF NODE*\n"
               "FILEFIX 1:234/2 fix2 pw2 -\n"
               "ZONE 1 " + p("out") + "\n"
               "\n"
               ";   ---- areas ----\n"
               "AREA " + p("a1") + " NODEDIFF\n"
               "Local DupByCRC\n"
               "1:234/1   secret1  *C      ; our hub\n"
               "234/2\tpw2              ; without a zone\n"
               "1:234/200 pw9\n"
               "; the end of NODEDIFF's list\n"
               "1:234/20 notread\n"
               "\n"
               "AREA " + p("a2") + " NETDIFF\n"
               "1:234/20  secret3  PF\n"
               "1:234/2   pw2\n"
               "AREA " + p("a3") + " EMPTY\n"
               "; nothing here\n";
    }

    // Reads `text` as the run's configuration.
    void read(const std::string& text) {
        // Starts over as a new run: the globals and the backup's state are cleared first, and the
        // log is replaced, not added to.
        reset_globals();
        backup = cfg_backup{};   // a new run
        write_file(cfg_path, text);
        log = capture_log([&] { read_config_from(cfg_path); });
    }
    // Gives the index of an area in the configuration last read, or -1 if it has no such tag.
    int area(const std::string& tag) const {
        int i = -1;
        return find_area(tag, i) == 0 ? i : -1;
    }
    // The node must have a FILEFIX statement in the configuration last read, because the pointer
    // found is followed without a test.
    const filefix_link& link(int16_t node) const { return *find_filefix_link(fido_addr{1, 234, node}); }
    // Adds to the log, so a failed commit can be explained together with what was said while
    // reading. All commits of a test share one backup state, as those of one run do.
    int commit(cfg_rewrite& rw) {
        int rc = 0;
        log += capture_log([&] { rc = rw.commit(backup); });
        return rc;
    }
};

// Written out, one of these addresses is the beginning of the other. Comparing text instead of
// numbers would confuse them.
const fido_addr B{1, 234, 20};
const fido_addr TWO{1, 234, 2};

}  // namespace

// Five kinds of change, each with both line ends. The expected file is the fixture with one piece
// of text replaced, so a byte changed anywhere else fails the test.
TEST_F(CfgRewrite, LinesGoInAndOutAndEveryOtherByteStays) {
    // what each change does to the fixture: the text replaced, and by what
    struct change {
        const char* name;
        // A plan gets the fixture object as well, because areas and links can be looked up only
        // after read has loaded the text.
        std::function<bool(CfgRewrite&, cfg_rewrite&)> plan;
        std::string from, to;
    };
    // The last line that the reader takes for NODEDIFF. A new line belongs right after it, before
    // the comment, or it would fall outside the list.
    const std::string end_of_list = "1:234/200 pw9\n";
    std::vector<change> cases = {
        {"link at the end of a list", [](CfgRewrite& t, cfg_rewrite& rw) {
             return rw.add_node_line(t.area("NODEDIFF"), B, "secret3", "PF");
         }, end_of_list, end_of_list + "1:234/20 secret3 PF\n"},
        {"link to an empty list, without options", [](CfgRewrite& t, cfg_rewrite& rw) {
             // With no node line to follow, the new one goes right after the AREA statement. Empty
             // options must not leave a space at the end of the line.
             return rw.add_node_line(t.area("EMPTY"), B, "secret3", "");
         }, " EMPTY\n", " EMPTY\n1:234/20 secret3\n"},
        {"unlink one address of three alike", [](CfgRewrite& t, cfg_rewrite& rw) {
             // Only the line with 234/2 may go, together with its comment; 1:234/200 and 1:234/20
             // look like it but stay.
             return rw.remove_node_lines(t.area("NODEDIFF"), TWO);
         }, "234/2\tpw2              ; without a zone\n", ""},
        {"unlink the first line of a list", [](CfgRewrite& t, cfg_rewrite& rw) {
             return rw.remove_node_lines(t.area("NETDIFF"), B);
         }, "1:234/20  secret3  PF\n", ""},
        {"pause after the FILEFIX statement", [](CfgRewrite& t, cfg_rewrite& rw) {
             return rw.add_pause_line(t.link(2));
         }, "fix2 pw2 -\n", "fix2 pw2 -\nFILEFIXPAUSE 1:234/2\n"},
    };
    for (bool dos : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dos ? ", CR LF" : ", LF"));
            std::string before = dos ? crlf(fixture()) : fixture();
            read(before);
            cfg_rewrite rw;
            ASSERT_TRUE(rw.load());
            // Loading must give the file's bytes untouched, CRs included.
            EXPECT_EQ(rw.text(), before);
            ASSERT_TRUE(c.plan(*this, rw));
            // The pieces in the table have bare line feeds, so the replacement is made in the LF
            // text and the result turned into CR LF afterwards.
            std::string want = fixture();
            size_t at = want.find(c.from);
            ASSERT_NE(at, std::string::npos);
            want.replace(at, c.from.size(), c.to);
            if (dos) want = crlf(want);
            EXPECT_EQ(rw.new_text(), want);
            ASSERT_EQ(commit(rw), 0) << log;
            EXPECT_EQ(read_file(cfg_path), want);
            // The backup holds the text from before the change. This works in every round because
            // read begins a new run.
            EXPECT_EQ(read_file(cfg_backup_path(cfg_path)), before);
            EXPECT_FALSE(exists(cfg_path + ".$$$"));
            // what the readers now see
            reload_config();
            // A new object loaded after the reload must find exactly the text that was written.
            cfg_rewrite again;
            ASSERT_TRUE(again.load());
            EXPECT_EQ(again.text(), want);
        }
    }
}

// Asks about the same address in areas where it is a member, where it stands below the list's end,
// and where there is no list. What counts is what the reader would accept, not whether the address
// occurs in the text.
TEST_F(CfgRewrite, LinkedIsWhatTheNodeListReaderSees) {
    read(fixture());
    cfg_rewrite rw;
    ASSERT_TRUE(rw.load());
    EXPECT_TRUE(rw.linked(area("NODEDIFF"), TWO));     // "234/2", our zone
    EXPECT_FALSE(rw.linked(area("NODEDIFF"), B));      // its line comes after the list's end
    EXPECT_TRUE(rw.linked(area("NETDIFF"), B));
    EXPECT_FALSE(rw.linked(area("EMPTY"), B));
    std::vector<node_line> lines;
    long end = 0;
    ASSERT_TRUE(rw.node_lines(area("NODEDIFF"), lines, end));
    ASSERT_EQ(lines.size(), 3u);
    // start is the offset of a line's first byte and end the one just past its line feed, so the
    // piece between them is the whole line with its comment.
    EXPECT_EQ(fixture().substr(static_cast<size_t>(lines[1].start), static_cast<size_t>(lines[1].end - lines[1].start)),
              "234/2\tpw2              ; without a zone\n");
    // The list's end is the offset where a new line would go, here the start of the comment that
    // closes the list.
    EXPECT_EQ(fixture().substr(static_cast<size_t>(end), 7), "; the e");
}

// A new line put straight after an unfinished one would join it: "pw1" and "1:234/20" would become
// one word. The missing line end must be added first, in the file's own style.
TEST_F(CfgRewrite, ALastLineWithoutLineEndGetsOneFirst) {
    for (const char* eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        std::string e = eol;
        std::string head = "IN " + p("in") + e + "NET 234" + e + "NODE 5" + e + "HOLD " + p("hold") + e + "QDIR " +
                           p("qdir") + e + "MAIL " + p("mail") + e + "FILEFIX 1:234/20 fixpw secret3 -" + e +
                           "ZONE 1 " + p("out") + e + "AREA " + p("a1") + " LAST" + e;
        // The text stops after pw1, so the list's last line is also the file's last line and has
        // no line end.
        read(head + "1:234/1 pw1");
        cfg_rewrite rw;
        ASSERT_TRUE(rw.load());
        ASSERT_TRUE(rw.add_node_line(area("LAST"), B, "secret3", ""));
        EXPECT_EQ(rw.new_text(), head + "1:234/1 pw1" + e + "1:234/20 secret3" + e);
        // a FILEFIX statement on the last line likewise
        read(head.substr(0, head.find("ZONE")) + "ZONE 1 " + p("out") + e + "AREA " + p("a1") + " LAST" + e +
             "FILEFIX 1:234/2 x y -");
        cfg_rewrite rw2;
        ASSERT_TRUE(rw2.load());
        ASSERT_TRUE(rw2.add_pause_line(link(2)));
        // The statement is the last thing in the file, so everything past the old length is new:
        // the missing line end, the pause line and its own line end.
        EXPECT_EQ(rw2.new_text().substr(rw2.text().size()), e + "FILEFIXPAUSE 1:234/2" + e);
    }
}

// An area created on arrival: its lines at the very end, with the file's
// line end, after a last line that had none.
TEST_F(CfgRewrite, LinesAppendedAtTheEnd) {
    // Both line ends, each with the last line finished and unfinished, make four rounds.
    for (const char* eol : {"\n", "\r\n"}) {
        for (bool ended : {true, false}) {
            SCOPED_TRACE(std::string(eol[0] == '\r' ? "CR LF" : "LF") + (ended ? "" : ", last line without line end"));
            std::string e = eol;
            std::string text = crlf(fixture());
            if (e == "\n") text = fixture();
            // Cuts off exactly the last line end, which is one byte for LF and two for CR LF.
            if (!ended) text.resize(text.size() - e.size());
            read(text);
            cfg_rewrite rw;
            ASSERT_TRUE(rw.load());
            // The lines are passed without line ends; the rewrite adds the ones the file uses.
            rw.append_lines({"AREA " + p("a1") + "/NEW NEW", "1:234/1 pw1 *H"});
            EXPECT_EQ(rw.new_text(), text + (ended ? "" : e) + "AREA " + p("a1") + "/NEW NEW" + e + "1:234/1 pw1 *H" + e);
        }
    }
}

// Link 20 is paused twice, once with the zone and once without, and in two places. If either line
// stayed, the link would still be paused after the next reading.
TEST_F(CfgRewrite, ResumeTakesOutEveryPauseLineOfTheLinkOnly) {
    std::string text = fixture();
    // A replacement of length 0 is an insertion. The space after 1:234/2 in the search keeps it
    // from stopping at the statement of 1:234/20.
    text.replace(text.find("FILEFIX 1:234/2 "), 0, "FILEFIXPAUSE 1:234/20\n");
    text += "FILEFIXPAUSE 234/20\nFILEFIXPAUSE 1:234/2\n";
    read(text);
    ASSERT_TRUE(link(20).paused);
    ASSERT_TRUE(link(2).paused);
    cfg_rewrite rw;
    ASSERT_TRUE(rw.load());
    ASSERT_TRUE(rw.remove_pause_lines(link(20)));
    std::string want = text;
    // 22 and 20 are the lengths of the two lines with their line feeds.
    want.erase(want.find("FILEFIXPAUSE 1:234/20\n"), 22);
    want.erase(want.find("FILEFIXPAUSE 234/20\n"), 20);
    EXPECT_EQ(rw.new_text(), want);
    ASSERT_EQ(commit(rw), 0) << log;
    reload_config();
    // The reader has the last word: after the reload link 20 must be active again, and link 2 must
    // still be paused by its own line.
    EXPECT_FALSE(link(20).paused);
    EXPECT_TRUE(link(2).paused);
}

TEST_F(CfgRewrite, WhatTheReaderSplitsIsNeverCut) {
    // a node-list line longer than the reader's piece: its tail ends the list
    std::string text = fixture();
    // 313 bytes with the line feed. The reader takes it in pieces, and a piece that begins with x
    // is no node line, so it ends the list in the middle of a line of the file.
    std::string longline = "1:234/7 pw7 " + std::string(300, 'x') + "\n";
    text.replace(text.find("1:234/20  secret3  PF\n"), 0, longline);
    read(text);
    cfg_rewrite rw;
    ASSERT_TRUE(rw.load());
    // An insertion at the list's end would cut the long line in two, and removing its entry would
    // leave the tail behind. So both are refused.
    EXPECT_FALSE(rw.takes_node_line(area("NETDIFF")));
    EXPECT_FALSE(rw.add_node_line(area("NETDIFF"), fido_addr{1, 234, 9}, "pw", ""));
    EXPECT_FALSE(rw.remove_node_lines(area("NETDIFF"), fido_addr{1, 234, 7}));
    // A refused change must leave no trace in the plan.
    EXPECT_FALSE(rw.changed());

    // a full node list takes no more lines
    std::string full = fixture();
    std::string hundred;
    // Fills the EMPTY area up to MAX_NODES with different addresses of another net, so none of
    // them is the one the tests add.
    for (int i = 0; i < MAX_NODES; ++i) hundred += "1:235/" + std::to_string(i + 1) + " pw\n";
    full.replace(full.find("; nothing here\n"), 0, hundred);
    read(full);
    cfg_rewrite rw2;
    ASSERT_TRUE(rw2.load());
    EXPECT_FALSE(rw2.takes_node_line(area("EMPTY")));
    // The limit counts for each area by itself; a full list in one does not block another.
    EXPECT_TRUE(rw2.takes_node_line(area("NETDIFF")));
}

TEST_F(CfgRewrite, ModeAndOwnerStayTheBackupIsTheFileBeforeTheFirstChange) {
    read(fixture());
    // An unusual mode, so that a new file made with common default rights would not match it by
    // chance.
    ASSERT_EQ(::chmod(cfg_path.c_str(), 0604), 0);
    // Reads again after the chmod, so that the run's record of the file is from after the mode was
    // changed.
    reload_config();
    struct stat before;
    ASSERT_EQ(::stat(cfg_path.c_str(), &before), 0);
    cfg_rewrite rw;
    ASSERT_TRUE(rw.load());
    ASSERT_TRUE(rw.add_node_line(area("EMPTY"), B, "secret3", "PF"));
    ASSERT_EQ(commit(rw), 0) << log;
    struct stat after, bak;
    ASSERT_EQ(::stat(cfg_path.c_str(), &after), 0);
    ASSERT_EQ(::stat(cfg_backup_path(cfg_path).c_str(), &bak), 0);
    EXPECT_NE(after.st_ino, before.st_ino);   // a new file, renamed over the old one
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The backup does not copy 0604, which would let everyone read it; it gets a mode of its own.
    EXPECT_EQ(bak.st_mode & 07777, 0640u);   // it holds every password

    // a second change in the same run leaves the backup as it was
    reload_config();
    std::string first = read_file(cfg_path);
    cfg_rewrite rw2;
    ASSERT_TRUE(rw2.load());
    ASSERT_TRUE(rw2.remove_node_lines(area("NETDIFF"), B));
    ASSERT_EQ(commit(rw2), 0) << log;
    // The backup still holds the text from before the first change, not the state between the two.
    EXPECT_EQ(read_file(cfg_backup_path(cfg_path)), fixture());
    EXPECT_NE(read_file(cfg_path), first);
}

// Lets the calls of a commit fail in turn, first those for the backup and then those for the new
// text. Whichever it is, TIC.CFG keeps its old text, no .$$$ file stays, and the error is
// reported.
TEST_F(CfgRewrite, AFailingCallLeavesTheFileAsItWas) {
    struct fcase {
        const char* name;
        fault f;
        // The first three faults hit the backup itself, and an unfinished one must not stay. In
        // the later ones it is already complete and is kept.
        bool backup_written;   // the backup was complete before the fault
    };
    const fcase cases[] = {
        {"backup not made", {op::open, EACCES, ".bak"}, false},
        {"backup not written", {op::write, ENOSPC, ".bak"}, false},
        {"backup not synced", {op::fsync, EIO, ".bak"}, false},
        {"new text not made", {op::open, ENOSPC, ".$$$"}, true},
        {"new text not written", {op::write, ENOSPC, ".$$$"}, true},
        {"new text not synced", {op::fsync, EIO, ".$$$"}, true},
        {"new text not closed", {op::close, EIO, ".$$$"}, true},
        {"owner not kept", {op::fchown, EPERM, ".$$$"}, true},
        {"mode not kept", {op::fchmod, EPERM, ".$$$"}, true},
        {"not renamed", {op::rename, EXDEV, "TIC.CFG.$$$"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(cfg_backup_path(cfg_path).c_str());
        read(fixture());
        cfg_rewrite rw;
        ASSERT_TRUE(rw.load());
        ASSERT_TRUE(rw.add_node_line(area("NODEDIFF"), B, "secret3", "PF"));
        int rc = 0;
        {
            // The inner block lifts the fault before the second try below.
            fault_injector inject({c.f});
            rc = commit(rw);
            // Shows that the fault was really met, and once only; without this a misspelt name in
            // the table would go unnoticed.
            EXPECT_EQ(inject.hits(), 1);
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(read_file(cfg_path), fixture());
        EXPECT_FALSE(exists(cfg_path + ".$$$"));
        EXPECT_EQ(exists(cfg_backup_path(cfg_path)), c.backup_written);
        // The last message is the one about the failure. Eight characters are the length of "!
        // Can't ", so any wording after it will do.
        std::string said = log_texts(log).empty() ? "" : log_texts(log).back();
        EXPECT_EQ(said.substr(0, 8), "! Can't ") << log;
        // the next try of the run makes it
        ASSERT_EQ(commit(rw), 0) << log;
        EXPECT_EQ(read_file(cfg_backup_path(cfg_path)), fixture());
        reset_globals();
    }
}

// Three states of the file in which a rewrite would destroy something: replaced by another file,
// changed in place, and a symbolic link. Each must be refused with the file left as found.
TEST_F(CfgRewrite, AFileChangedByAnotherOrALinkIsNotRewritten) {
    read(fixture());
    cfg_rewrite rw;
    ASSERT_TRUE(rw.load());
    ASSERT_TRUE(rw.add_node_line(area("EMPTY"), B, "secret3", ""));
    // the sysop saved an edit meanwhile (a new file under the name)
    std::string edited = fixture() + "; edited\n";
    write_file(cfg_path + ".new", edited);
    ASSERT_EQ(::rename((cfg_path + ".new").c_str(), cfg_path.c_str()), 0);
    EXPECT_EQ(commit(rw), 1);
    EXPECT_TRUE(has_line(log, "! Can't rewrite " + cfg_path + ": it has changed since the run read it")) << log;
    EXPECT_EQ(read_file(cfg_path), edited);
    // The refusal comes before the backup is made, so the sysop's edit is not copied there either.
    EXPECT_FALSE(exists(cfg_backup_path(cfg_path)));

    // an edit in place, the same file
    read(fixture());
    cfg_rewrite rw2;
    ASSERT_TRUE(rw2.load());
    ASSERT_TRUE(rw2.add_node_line(area("EMPTY"), B, "secret3", ""));
    {
        // Adding to the open file keeps its inode, so a check of file identity alone would miss
        // this edit.
        std::FILE* f = std::fopen(cfg_path.c_str(), "a");
        std::fputs("; more\n", f);
        std::fclose(f);
    }
    EXPECT_EQ(commit(rw2), 1);
    EXPECT_EQ(read_file(cfg_path), fixture() + "; more\n");

    // a symbolic link is not replaced by a file
    write_file(p("real.cfg"), fixture());
    ::unlink(cfg_path.c_str());
    ASSERT_EQ(::symlink(p("real.cfg").c_str(), cfg_path.c_str()), 0);
    // The steps of read without its writing, since here the configuration already stands behind
    // the link.
    reset_globals();
    backup = cfg_backup{};
    capture_log([&] { read_config_from(cfg_path); });
    cfg_rewrite rw3;
    ASSERT_TRUE(rw3.load());
    ASSERT_TRUE(rw3.add_node_line(area("EMPTY"), B, "secret3", ""));
    // Cleared so that the message looked for can only come from this commit.
    log.clear();
    EXPECT_EQ(commit(rw3), 1);
    EXPECT_TRUE(has_line(log, "! Can't rewrite " + cfg_path + ": it is a symbolic link")) << log;
    EXPECT_EQ(read_file(p("real.cfg")), fixture());
}

// A kill at any file-layer call of the rewrite leaves the old file or the
// new one, whole: never a mix, never none.
namespace {
// The number of the call that kills the process. At 0 nothing is killed, because calls is counted
// up before it is compared.
long kill_at = 0;
long calls = 0;
void count_call() {
    // The kill comes before the real call is made: with kill_at 3, two calls have been done and
    // the third has not.
    if (++calls == kill_at) ::raise(SIGKILL);
}
// In these wrappers the comma makes the count, and so a possible kill, come before the real call,
// whose result is returned.
int k_open(const char* p, int f, mode_t m) { return count_call(), real_os.open(p, f, m); }
int k_close(int fd) { return count_call(), real_os.close(fd); }
ssize_t k_write(int fd, const void* b, size_t n) {
    // a write that a kill stops halfway
    if (calls + 1 == kill_at && n > 1) {
        real_os.write(fd, b, n / 2);
        ::raise(SIGKILL);
    }
    return count_call(), real_os.write(fd, b, n);
}
int k_fsync(int fd) { return count_call(), real_os.fsync(fd); }
int k_fchmod(int fd, mode_t m) { return count_call(), real_os.fchmod(fd, m); }
int k_fchown(int fd, uid_t u, gid_t g) { return count_call(), real_os.fchown(fd, u, g); }
// Replaces renameat2, through which the new file takes its final name. Being killed here leaves
// the old file in place.
int k_rename(int a, const char* x, int b, const char* y, unsigned f) {
    return count_call(), real_os.renameat2(a, x, b, y, f);
}
int k_unlink(const char* p) { return count_call(), real_os.unlink(p); }
}  // namespace

// Tries every call number in turn, each in a new child, until a child gets through the whole
// commit. The parent then compares the file with the two texts allowed.
TEST_F(CfgRewrite, AKillLeavesTheOldFileOrTheNewOneWhole) {
    read(fixture());
    std::string want;
    {
        cfg_rewrite rw;
        ASSERT_TRUE(rw.load());
        ASSERT_TRUE(rw.add_node_line(area("NODEDIFF"), B, "secret3", "PF"));
        ASSERT_TRUE(rw.remove_node_lines(area("NETDIFF"), TWO));
        // The new text is worked out once without writing. The children plan the same two changes
        // on the same fixture, so it holds for all of them.
        want = rw.new_text();
    }
    bool finished = false;
    int killed = 0;
    // n goes up until it passes the number of calls that a commit makes. The bound of 200 keeps
    // the loop from running on if no child ever finishes.
    for (long n = 1; n < 200 && !finished; ++n) {
        // Puts back the old text; the line below removes the backup. A .$$$ file left by a killed
        // child is not removed here, so the next commit has to cope with one.
        write_file(cfg_path, fixture());
        ::unlink(cfg_backup_path(cfg_path).c_str());
        // Empties the buffers before the fork, so that the child has no copy of waiting output to
        // write a second time.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            read(fixture());
            cfg_rewrite rw;
            rw.load();
            rw.add_node_line(area("NODEDIFF"), B, "secret3", "PF");
            rw.remove_node_lines(area("NETDIFF"), TWO);
            kill_at = n;
            // Counting starts here, after reading and planning, and the calls are replaced just
            // below. So the numbers refer to the commit alone.
            calls = 0;
            os.open = k_open;
            os.close = k_close;
            os.write = k_write;
            os.fsync = k_fsync;
            os.fchmod = k_fchmod;
            os.fchown = k_fchown;
            os.renameat2 = k_rename;
            os.unlink = k_unlink;
            int rc = rw.commit(backup);
            // Leaves without destructors or test reporting, which belong to the parent.
            _exit(rc == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            // A child that was not killed must have committed successfully; an ordinary failure
            // would also end the loop and must not pass as the end.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            finished = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            ++killed;
        }
        std::string now = read_file(cfg_path);
        EXPECT_TRUE(now == fixture() || now == want) << "killed at call " << n << ":\n" << now;
        if (finished) {
            // After a whole commit the old text is no longer allowed.
            EXPECT_EQ(now, want);
        }
    }
    EXPECT_TRUE(finished);
    // Guards the test itself: if the commit did not go through the replaced calls, the first child
    // would finish unharmed and nothing would have been tried.
    EXPECT_GT(killed, 8);
}
