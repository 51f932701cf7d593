// Fido mode end to end: attaches by netmail, held files and their release,
// SEAdog mail events, passthrough and orphan cleanup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "netmail.h"
#include "node_tree.h"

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
    EXPECT_EQ(t.files("hold").size(), 2u);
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
    EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MX100000.tic", "MX200000.tic"}));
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
