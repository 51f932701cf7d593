// Fido mode end to end: attaches by netmail, held files and their release,
// SEAdog mail events, passthrough and orphan cleanup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>

#include "netmail.h"
#include "node_tree.h"
#include "release.h"

namespace {

struct FidoPasses : ::testing::Test {
    node_tree t;
    void SetUp() override {
        fixed_time = 1709618829;
        make_dir(t.p("mail"));
        make_dir(t.p("dog"));
        t.extra = "FIDO\nMAIL " + t.p("mail") + "\n";
        t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2 P\n1:234/3 pw3 H\n";
    }
    void TearDown() override {
        os = real_os;
        unsetenv("TEMP");
    }
    run_result run() {
        os.time = fixed_clock;
        return t.run();
    }
    msg_header read_msg(const std::string& name) const {
        std::string bytes = read_file(t.p("mail/" + name));
        return parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // An attach message written by hand.
    void put_msg(int number, const std::string& subject, uint16_t attr = MSG_OWN_ATTACH,
                 const std::string& from = "MOXT v2.10") const {
        msg_header h;
        std::copy(from.begin(), from.end(), h.from.begin());
        std::copy(subject.begin(), subject.end(), h.subject.begin());
        h.attr = attr;
        auto bytes = serialize_msg_header(h);
        write_file(t.p("mail/" + std::to_string(number) + ".msg"),
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) + std::string(1, '\0'));
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
}  // namespace

TEST_F(FidoPasses, ForwardingAttachesByNetmail) {
    put_msg(6, "something else", 0, "Someone");
    t.tic("f.tic", "NET.ZIP", "n");
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // the file's path and the control file's path do not fit one subject: two messages each
    auto names = t.files("mail");
    EXPECT_EQ(names, (std::vector<std::string>{"10.msg", "6.msg", "7.msg", "8.msg", "9.msg"}));
    msg_header first = read_msg("7.msg");
    EXPECT_EQ(msg_subject(first), t.p("a1/NET.ZIP"));
    EXPECT_TRUE(is_own_attach(first));
    std::string second = msg_subject(read_msg("8.msg"));
    EXPECT_EQ(second.substr(0, t.p("hold/").size()), t.p("hold/"));
    EXPECT_TRUE(exists(second));
    EXPECT_TRUE(contains(texts(r), "  Sending NET.ZIP to 1:234/3 Hold "));
    // the orphan pass at the end of the run left the attached control files alone
    EXPECT_EQ(t.files("hold").size(), 3u);   // and the lock file
}

TEST_F(FidoPasses, HeldFileIsReleasedByRewritingItsAttachSubject) {
    t.tic("h.tic", "WAIT.ZIP", "w", {"Release 1709618900"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    // the pre-release system got separate messages: the file's subject is the held path
    EXPECT_EQ(msg_subject(read_msg("1.msg")), t.p("qdir/WAIT.ZIP"));
    std::string ctl = msg_subject(read_msg("2.msg"));
    // a single-message subject naming the held path with a control file is not changed
    put_msg(3, t.p("qdir/WAIT.ZIP") + " x");

    // a SEAdog mail event while the attach is pending postpones the release
    write_file(t.p("dog/PACKETS.DOG"), "");
    setenv("TEMP", t.p("dog").c_str(), 1);
    fixed_time = 1709619000;
    r = run();
    auto log = texts(r);
    EXPECT_TRUE(contains(log, "# Seadog mail event is active"));
    EXPECT_TRUE(contains(log, "! Can't release WAIT.ZIP during this Seadog mail event"));
    EXPECT_TRUE(exists(t.p("qdir/WAIT.ZIP")));
    EXPECT_EQ(msg_subject(read_msg("1.msg")), t.p("qdir/WAIT.ZIP"));

    // without the event: the subject now names the final place
    unsetenv("TEMP");
    r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(exists(t.p("a1/WAIT.ZIP")));
    EXPECT_EQ(msg_subject(read_msg("1.msg")), t.p("a1/WAIT.ZIP"));
    EXPECT_EQ(msg_subject(read_msg("2.msg")), ctl);
    EXPECT_EQ(msg_subject(read_msg("3.msg")), t.p("qdir/WAIT.ZIP") + " x");
    EXPECT_TRUE(contains(texts(r), "  Sending WAIT.ZIP to 1:234/3 Hold "));
}

TEST_F(FidoPasses, SeadogEventWithoutPendingAttachLetsTheReleaseGoOn) {
    write_file(t.p("qdir/WAIT.ZIP"), "w");
    write_file(t.p("hold/MX100000.TOK"), "Release 1000 1\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\n"
                                         "File WAIT.ZIP\r\nDesc d\r\nCRC 1\r\nSeenby 1:234/1\r\n");
    write_file(t.p("dog/packets.dog"), "");
    setenv("TEMP", t.p("dog").c_str(), 1);
    auto r = run();
    auto log = texts(r);
    EXPECT_TRUE(contains(log, "# There are no outstanding attaches for WAIT.ZIP"));
    EXPECT_TRUE(exists(t.p("a1/WAIT.ZIP")));
}

TEST_F(FidoPasses, OrphansArePendingControlFilesNoOwnAttachNames) {
    for (auto n : {"MX100000.tic", "MX200000.tic", "MX300000.tic", "FL400000.FLE", "MX500000.tic"})
        write_file(t.p("hold/" + std::string(n)), "x");
    write_file(t.p("hold/MX600000.tic"), "");
    std::string hold = t.p("hold/");
    put_msg(2, to_lower(hold) + "mx100000.tic");                       // other case: still attached
    put_msg(3, t.p("a1/F.ZIP") + " " + hold + "MX200000.tic");          // single-message form
    put_msg(4, hold + "MX300000.tic", MSG_OWN_ATTACH & ~MSG_LOCAL);     // not Local: no protection
    put_msg(5, hold + "MX500000.tic", MSG_OWN_ATTACH, "Someone else");  // not ours
    put_msg(7, hold + "MX600000.tic");                                  // empty: killed anyway
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto log = texts(r);
    std::string up = to_upper(hold);
    EXPECT_TRUE(contains(log, "  Killing " + hold + "MX600000.tic"));
    EXPECT_TRUE(contains(log, "# Killing orphan " + up + "MX300000.TIC"));
    EXPECT_TRUE(contains(log, "# Killing orphan " + up + "MX500000.TIC"));
    EXPECT_TRUE(contains(log, "# Killing orphan " + up + "FL400000.FLE"));
    EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MOXT.LCK", "MX100000.tic", "MX200000.tic"}));
    EXPECT_TRUE(t.files("tmp").empty());
}

TEST_F(FidoPasses, PassthroughKeptWhileAnOwnAttachNamesIt) {
    write_file(t.p("a1/PASS.ZIP"), "p");
    write_file(t.p("hold/MX100000.PT"), t.p("a1/PASS.ZIP"));
    put_msg(2, t.p("a1/pass.zip") + " " + t.p("hold/MX1.tic"));
    auto r = run();
    EXPECT_TRUE(exists(t.p("a1/PASS.ZIP")));
    // the same subject without the Local attribute does not keep it
    put_msg(2, t.p("a1/pass.zip") + " " + t.p("hold/MX1.tic"), MSG_OWN_ATTACH & ~MSG_LOCAL);
    {
        // a message that cannot be opened keeps file and record
        fault_injector f({{op::open, EACCES, "2.msg", 1}});
        r = run();
    }
    EXPECT_TRUE(contains(texts(r), "! Passthru Processing for " + to_upper(t.p("a1/PASS.ZIP")) + " skipped,"));
    EXPECT_TRUE(exists(t.p("a1/PASS.ZIP")));
    r = run();
    EXPECT_TRUE(contains(texts(r), "# Deleting Passthru: " + to_upper(t.p("a1/PASS.ZIP"))));
    EXPECT_FALSE(exists(t.p("a1/PASS.ZIP")));
    EXPECT_FALSE(exists(t.p("hold/MX100000.PT")));
}

// A control file is attached while any own subject holds its full path
// anywhere, read back line by line from TEMP.$$$.
TEST_F(FidoPasses, OrphanTestIsASubstringOfAnySubjectLine) {
    std::string hold = t.p("hold/");
    struct {
        std::string ctl;       // in HOLD
        std::string subject;   // of an own attach
        bool kept;
    } cases[] = {
        {"MX100001.tic", "/f/A.ZIP " + hold + "MX100001.tic", true},
        {"MX100002.tic", hold + "MX100002.ticX", true},                       // a longer name holds it too
        {"MX100003.tic", hold + "X " + hold + "MX100003.tic", true},          // HOLD twice, the name after the second
        {"MX100004.tic", "/x" + to_lower(hold) + "mx100004.tic  \t", true},   // inside a longer path
        {"MX100005.tic", "/other/MX100005.tic", false},
        {"MX100006.tic", hold + "MX100006.t\nic", false},                     // the line feed splits the line
        {"MX100007.tic", hold + "MX10000.tic", false},                        // a shorter name is another file
        {"MX10000.tic", "/nothing", true},                                    // ... and held by the subject above
        {"FL100008.FLE", hold + "FL100008.FL", false},
    };
    int number = 1;
    for (const auto& c : cases) {
        write_file(hold + c.ctl, "x");
        put_msg(number++, c.subject);
    }
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    std::vector<std::string> kept, killed;
    for (const auto& c : cases) {
        (c.kept ? kept : killed).push_back(c.ctl);
        EXPECT_EQ(exists(hold + c.ctl), c.kept) << c.subject;
        EXPECT_EQ(contains(texts(r), "# Killing orphan " + to_upper(hold + c.ctl)), !c.kept) << c.subject;
    }
    kept.push_back("MOXT.LCK");   // the run's lock file stays
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(t.files("hold"), kept);
    EXPECT_TRUE(t.files("tmp").empty());
}

// The orphan pass's failures end the run before anything is deleted; a
// message gone since MAIL was listed protects nothing and stops nothing.
TEST_F(FidoPasses, OrphanPassFailuresAndVanishedMessages) {
    std::string hold = t.p("hold/");
    struct {
        fault f;
        bool with_ctl;        // control files in HOLD
        int code;
        std::string last;     // last log line
        bool mx1_kept;
    } cases[] = {
        {{op::read, EIO, "TEMP.$$$"}, true, 1, "! Error reading TEMP file killing orphans", true},
        {{op::read, EIO, "TEMP.$$$"}, false, 0, "", true},   // nothing to look up: never read
        {{op::open, EACCES, "TEMP.$$$"}, true, 1, "! Unable to open TEMP file to kill orphans", true},
        {{op::open, EACCES, "mail/2.msg"}, true, 1, "! Can't open Netmail MSG seeking orphans", true},
        {{op::open, ENOENT, "mail/2.msg"}, true, 0, "# Killing orphan " + to_upper(hold) + "MX100002.TIC", false},
    };
    for (const auto& c : cases) {
        for (const auto& n : t.files("hold")) remove_file(hold + n);
        for (const auto& n : t.files("mail")) remove_file(t.p("mail/" + n));
        if (c.with_ctl) {
            write_file(hold + "MX100001.tic", "x");
            write_file(hold + "MX100002.tic", "x");
        }
        put_msg(2, hold + "MX100001.tic " + hold + "MX100002.tic");
        put_msg(3, hold + "MX100003.tic");
        run_result r;
        {
            fault_injector fi({c.f});
            r = run();
        }
        EXPECT_EQ(r.code, c.code) << c.last << r.out;
        if (!c.last.empty()) {
            EXPECT_EQ(last_msg(r), c.last) << r.out;
        }
        if (!c.with_ctl) continue;
        EXPECT_EQ(exists(hold + "MX100001.tic"), c.mx1_kept) << c.last;
        EXPECT_EQ(exists(hold + "MX100002.tic"), c.mx1_kept) << c.last;
    }
}

// Every passthrough record of a run is answered from one reading of MAIL:
// a file stays while the first word of an own subject names it.
TEST_F(FidoPasses, PassthroughRecordsOfOneRun) {
    struct {
        std::string file;
        std::string subject;   // of an own attach, "" for none
        bool kept;
    } cases[] = {
        {"A.ZIP", "a1/A.ZIP", true},                   // the two-message form
        {"B.ZIP", "a1/b.zip hold/MX1.tic", true},      // the one-message form, other case
        {"C.ZIP", "a1/X.ZIP a1/C.ZIP", false},         // only the first word counts
        {"D.ZIP", "", false},
        {"E.ZIP", "a1/E.ZIP.OLD", false},
    };
    int number = 1;
    for (const auto& c : cases) {
        write_file(t.p("a1/" + c.file), "p");
        write_file(t.p("hold/MX" + std::to_string(number) + "0000.PT"), t.p("a1/" + c.file));
        if (!c.subject.empty()) {
            std::string subject = c.subject;
            subject.replace(0, 2, t.p("a1"));
            put_msg(number, subject);
        }
        ++number;
    }
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    for (const auto& c : cases) {
        EXPECT_EQ(exists(t.p("a1/" + c.file)), c.kept) << c.file;
        EXPECT_EQ(contains(texts(r), "# Deleting Passthru: " + to_upper(t.p("a1/" + c.file))), !c.kept) << c.file;
    }
    EXPECT_EQ(t.files("hold").size(), 3u);   // two records and the lock file
}

// A message that cannot be read keeps every file that no message before it
// names, each with its own lines; one gone since MAIL was listed is passed
// over.
TEST_F(FidoPasses, PassthroughWithAnUnreadableMessage) {
    struct {
        fault f;
        std::string first;   // first line logged for each file, "" when the files go
        int code;
    } cases[] = {
        // (the orphan pass, with no control file in HOLD, reads no message
        // and ends nothing)
        {{op::open, EACCES, "mail/3.msg", 0}, "! Can't open Netmail MSG " + t.p("mail/3.msg") + " for Read/Write", 0},
        {{op::read, EIO, "mail/3.msg", 0}, "! Error reading " + t.p("mail/") + "3.msg", 0},
        {{op::open, ENOENT, "mail/3.msg", 0}, "", 0},
    };
    for (const auto& c : cases) {
        for (auto f : {"A.ZIP", "B.ZIP"}) {
            write_file(t.p("a1/" + std::string(f)), "p");
            write_file(t.p("hold/" + std::string(f) + ".PT"), t.p("a1/" + std::string(f)));
        }
        put_msg(3, t.p("a1/A.ZIP"), MSG_OWN_ATTACH & ~MSG_LOCAL);
        run_result r;
        {
            fault_injector fi({c.f});
            r = run();
        }
        EXPECT_EQ(r.code, c.code) << r.out;
        auto log = texts(r);
        for (auto f : {"A.ZIP", "B.ZIP"}) {
            std::string path = t.p("a1/" + std::string(f));
            if (c.first.empty()) {
                EXPECT_FALSE(exists(path)) << r.out;
                EXPECT_TRUE(contains(log, "# Deleting Passthru: " + to_upper(path))) << r.out;
                continue;
            }
            EXPECT_TRUE(exists(path)) << r.out;
            auto skipped = std::find(log.begin(), log.end(), "! Passthru Processing for " + to_upper(path) + " skipped,");
            ASSERT_NE(skipped, log.end()) << r.out;
            ASSERT_NE(skipped, log.begin());
            EXPECT_EQ(*(skipped - 1), c.first);
        }
    }
}

// Several held files released in one run: each release rewrites the own
// attaches naming its held path, whatever their case, and reports every
// message that cannot be read with its own file's name.
TEST_F(FidoPasses, ReleasesOfOneRun) {
    t.tic("h1.tic", "WAIT1.ZIP", "w", {"Release 1709618900"});
    t.tic("h2.tic", "WAIT2.ZIP", "w", {"Release 1709618900"});
    auto r = run();
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string q1 = t.p("qdir/WAIT1.ZIP"), q2 = t.p("qdir/WAIT2.ZIP");
    std::vector<std::string> held_subjects;
    for (const auto& n : t.files("mail")) held_subjects.push_back(msg_subject(read_msg(n)));
    ASSERT_TRUE(contains(held_subjects, q1) && contains(held_subjects, q2)) << r.out;
    put_msg(20, to_lower(q1));                                 // another case: rewritten too
    put_msg(21, q2, MSG_OWN_ATTACH & ~MSG_KILL_SENT);          // not an own attach
    put_msg(22, q2 + " " + t.p("hold/X.tic"));                 // not the whole subject
    put_msg(23, "unreadable");
    fixed_time = 1709619000;
    {
        fault_injector fi({{op::open, EACCES, "mail/23.msg", 0}});
        r = run();
    }
    auto log = texts(r);
    for (auto [file, held] : {std::pair{"WAIT1.ZIP", q1}, std::pair{"WAIT2.ZIP", q2}}) {
        auto it = std::find(log.begin(), log.end(), "! If this MSG has an attach for " + std::string(file) + ",");
        ASSERT_NE(it, log.end()) << r.out;
        EXPECT_EQ(*(it - 1), "! Can't open Netmail MSG " + t.p("mail/23.msg") + " for Read/Write");
        EXPECT_EQ(*(it + 1), "! it may be invalid");
        EXPECT_TRUE(exists(t.p("a1/" + std::string(file)))) << r.out;
    }
    std::vector<std::string> after;
    for (const auto& n : t.files("mail")) after.push_back(n + "=" + msg_subject(read_msg(n)));
    EXPECT_TRUE(contains(after, "20.msg=" + t.p("a1/WAIT1.ZIP")));
    EXPECT_TRUE(contains(after, "21.msg=" + q2));
    EXPECT_TRUE(contains(after, "22.msg=" + q2 + " " + t.p("hold/X.tic")));
    for (const auto& a : after) {
        EXPECT_EQ(a.find(q1), std::string::npos) << a;
        if (a.rfind("21.msg", 0) != 0 && a.rfind("22.msg", 0) != 0) {
            EXPECT_EQ(a.find(q2), std::string::npos) << a;
        }
    }
}

// The release pass reads MAIL once: the messages written after that are
// read by their numbers, a subject it rewrote is found under its new path,
// and a message that could not be read is looked at again each time.
TEST_F(FidoPasses, ReleaseViewOfMailFollowsTheRun) {
    t.write_cfg();
    reset_globals();
    cfg.fido = true;
    cfg.mail_dir = t.p("mail/");
    put_msg(1, "/q/A.ZIP");
    put_msg(2, "/q/C.ZIP");
    put_msg(3, "/q/A.ZIP", MSG_OWN_ATTACH & ~MSG_PRIVATE);
    mail_numbering mail;
    release_attaches view(mail);
    ctl_state ctl;
    tic_rec& tic = ctl.tic;
    std::string log = capture_log([&] {
        fault_injector fi({{op::open, EACCES, "mail/2.msg", 0}});
        tic.file = "A.ZIP";
        EXPECT_EQ(view.rewrite(tic, "/q/A.ZIP", "/a/A.ZIP"), 0);
    });
    EXPECT_EQ(log_texts(log), (std::vector<std::string>{"! Can't open Netmail MSG " + t.p("mail/2.msg") + " for Read/Write",
                                                        "! If this MSG has an attach for A.ZIP,", "! it may be invalid"}));
    EXPECT_EQ(msg_subject(read_msg("1.msg")), "/a/A.ZIP");
    EXPECT_EQ(msg_subject(read_msg("3.msg")), "/q/A.ZIP");

    // a message of this run, numbered after what MAIL held
    mail.next_msg_number = find_next_msg_number(mail);
    ctl.file_dir = "/q/";
    tic.file = "B.ZIP";
    node_list list{node_rec{1, 234, 9, 0, 0, -1, "pw"}};
    capture_log([&] { ASSERT_EQ(attach_by_netmail(mail, ctl, list, 0, t.p("hold/MX1.tic"), true), 0); });
    ASSERT_EQ(msg_subject(read_msg("4.msg")), "/q/B.ZIP");
    log = capture_log([&] {
        EXPECT_EQ(view.rewrite(tic, "/q/B.ZIP", "/a/B.ZIP"), 0);
        tic.file = "A.ZIP";
        EXPECT_EQ(view.rewrite(tic, "/A/a.zip", "/b/A.ZIP"), 0);   // the subject it wrote before
        tic.file = "C.ZIP";
        EXPECT_EQ(view.rewrite(tic, "/q/C.ZIP", "/a/C.ZIP"), 0);   // readable now
    });
    EXPECT_TRUE(log_texts(log).empty()) << log;
    EXPECT_EQ(msg_subject(read_msg("4.msg")), "/a/B.ZIP");
    EXPECT_EQ(msg_subject(read_msg("5.msg")), t.p("hold/MX1.tic"));
    EXPECT_EQ(msg_subject(read_msg("1.msg")), "/b/A.ZIP");
    EXPECT_EQ(msg_subject(read_msg("2.msg")), "/a/C.ZIP");
}

namespace {
// Opens of stored messages for reading (the orphan pass opens them by name
// within MAIL).
// (5.msg cannot be opened when `unreadable_5`.)
int message_reads = 0;
bool unreadable_5 = false;
int counting_openat(int dir, const char* name, int flags, mode_t m) {
    std::string n = name;
    if (!(flags & O_CREAT) && n.size() > 4 && iequals(n.substr(n.size() - 4), ".msg")) ++message_reads;
    if (unreadable_5 && n == "5.msg") {
        errno = EACCES;
        return -1;
    }
    return real_os.openat(dir, name, flags, m);
}
}  // namespace

// The orphan pass reads MAIL only when HOLD holds a control file that this
// run has not attached: with the run's own alone it reads no message (not
// even one that cannot be read); with one of an earlier run beside them it
// reads MAIL as before, keeps the run's own and what the earlier attaches
// name, and kills the rest.
TEST_F(FidoPasses, TheOrphanPassReadsMailOnlyForControlFilesOfEarlierRuns) {
    const std::string hold = t.p("hold/");
    for (int i = 1; i <= 20; ++i) put_msg(i, "a letter", 0, "Someone");
    put_msg(21, hold + "MX100001.tic");   // an earlier run's attach
    struct {
        const char* name;
        std::vector<std::string> earlier;   // control files an earlier run left
        bool unreadable;                    // message 5 cannot be opened
        int code;
        bool reads;
    } cases[] = {
        {"the run's own alone", {}, false, 0, false},
        {"the run's own alone, a message unreadable", {}, true, 0, false},
        {"an earlier one attached and one not", {"MX100001.tic", "MX100002.tic"}, false, 0, true},
        {"an earlier one, a message unreadable", {"MX100002.tic"}, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& n : t.files("hold")) remove_file(hold + n);
        for (const auto& n : t.files("a1")) remove_file(t.p("a1/" + n));
        for (const auto& n : t.files("mail"))
            if (std::atoi(n.c_str()) > 21) remove_file(t.p("mail/" + n));
        for (const auto& e : c.earlier) write_file(hold + e, "x");
        t.tic("f.tic", "NET.ZIP", "n");
        message_reads = 0;
        unreadable_5 = c.unreadable;
        os.openat = counting_openat;
        run_result r = run();
        os = real_os;
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_EQ(message_reads > 0, c.reads) << message_reads << "\n" << r.out;
        // the run's own control files stay
        int own = 0;
        for (const auto& n : t.files("hold"))
            if (n.size() > 4 && iequals(n.substr(n.size() - 4), ".tic") && n.compare(0, 4, "MX10") != 0) ++own;
        EXPECT_EQ(own, 2) << r.out;
        if (c.code != 0) {
            EXPECT_EQ(last_msg(r), "! Can't open Netmail MSG seeking orphans") << r.out;
            continue;
        }
        for (const auto& e : c.earlier) {
            bool kept = e == "MX100001.tic";
            EXPECT_EQ(exists(hold + e), kept) << e;
            EXPECT_EQ(contains(texts(r), "# Killing orphan " + to_upper(hold + e)), !kept) << r.out;
        }
    }
}
