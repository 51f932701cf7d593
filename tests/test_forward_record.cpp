// Forwarding records: what a forwarding is to do, written before any of it
// is done, read back whole or not at all; and what they are for: a run
// killed at any step, or stopped by a full disk, loses no forwarding, and
// the next run finishes it without sending anything twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <csignal>
#include <unistd.h>

#include "files.h"
#include "forward_record.h"
#include "kill_points.h"
#include "moxtp.h"
#include "netmail.h"
#include "node_tree.h"
#include "ovadop.h"
#include "config.h"
#include "run_state.h"
#include "work_record.h"

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string l = text.substr(start, nl - start);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    if (start < text.size()) lines.push_back(text.substr(start) + "<torn>");
    return lines;
}

bool ends_with(const std::string& s, const std::string& e) {
    return s.size() >= e.size() && iequals(s.substr(s.size() - e.size()), e);
}

int call_main(int (*main_fn)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return main_fn(static_cast<int>(args.size()), argv.data());
}

// An own attach message in MAIL, as the pre-release attach of a held file.
void own_attach(const std::string& path, int16_t net, int16_t node, const std::string& subject) {
    msg_header h;
    set_msg_names(h, "MOXT v2.10", "Sysop");
    h.dest_net = static_cast<uint16_t>(net);
    h.dest_node = static_cast<uint16_t>(node);
    h.attr = MSG_OWN_ATTACH;
    set_msg_subject(h, subject);
    msg_header_bytes b = serialize_msg_header(h);
    write_file(path, std::string(b.begin(), b.end()) + std::string(1, '\0'));
}

// A node with one forwarding of every kind waiting: a received file for
// five systems of five kinds (a TIC system, an FLE system, one that takes
// the file alone, a held pre-release system, a crash system), a received
// file that is held (its pre-release system gets it now), and a held file
// whose release is due.
struct forwarding_node {
    node_tree t;
    bool fido = false;
    explicit forwarding_node(bool with_fido = false) : fido(with_fido) {
        make_dir(t.p("mail"));
        t.extra = "STOPDUP " + t.p("dup") + "\nCRC\nCRC2DUP\n";
        if (fido) t.extra += "FIDO\nMAIL " + t.p("mail") + "\n";
        t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2\n1:234/3 pw3 F\n1:234/4 pw4 T\n"
                  "1:234/6 pw6 PH\n1:234/7 pw7 C\n";
        t.write_cfg();
        t.tic("a.tic", "A.ZIP", "the file for everyone");
        t.tic("h.tic", "H.ZIP", "a held file", {"Release 1709700000"});
        write_file(t.p("qdir/R.ZIP"), "released now");
        write_file(t.p("hold/MX100000.TOK"), "Release 1000 1\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\n"
                                             "File R.ZIP\r\nDesc Due\r\nCRC 1\r\nCreated by MOXT v2.10 File Echo "
                                             "Processor\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/6\r\n");
        write_file(t.p("hold/MX999999.tic"), "Area FILES\r\nFile R.ZIP\r\nPw pw6\r\n");
        if (fido) {
            own_attach(t.p("mail/1.msg"), 234, 6, t.p("qdir/R.ZIP"));
            own_attach(t.p("mail/2.msg"), 234, 6, t.p("hold/MX999999.tic"));
        } else {
            write_file(t.p("out/00EA0006.HLO"), t.p("qdir/R.ZIP") + "\r\n#" + t.p("hold/MX999999.tic") + "\r\n");
        }
    }
    std::vector<std::string> args() const { return {"moxtp", "/C" + t.cfg_path()}; }
    int run_main() const { return call_main(moxtp_main, args()); }
};

// The files of a node after its runs, the names of control files taken
// out: each flow-file line or message subject that names a control file
// shows that file's text instead. Also "orphan <name>" for a control file
// in HOLD that nothing names, and every other file as it is.
std::map<std::string, std::string> end_state(const node_tree& t) {
    std::map<std::string, std::string> m;
    std::set<std::string> named;
    auto ctl_text = [&](const std::string& path) {
        named.insert(to_upper(name_part(path)));
        return "<" + read_file(path) + ">";
    };
    for (const std::string dir : {"out", "hold/BUSY/1"}) {
        for (const auto& f : list_dir(t.p(dir))) {
            if (!wild_match("*.?LO", f)) continue;
            std::string text;
            for (const auto& l : crlf_lines(read_file(t.p(dir + "/" + f))))
                text += (!l.empty() && l[0] == '#' ? "#" + ctl_text(l.substr(1)) : l) + "\n";
            m["flo " + to_upper(f)] += text;
        }
    }
    std::multiset<std::string> msgs;
    for (const auto& f : list_dir(t.p("mail"))) {
        std::string bytes = read_file(t.p("mail/" + f));
        msg_header h = parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (!wild_match("*.MSG", f) || bytes.size() < MSG_HEADER_LEN || !is_own_attach(h)) {
            m["mail " + f] = bytes;
            continue;
        }
        std::string subject = msg_subject(h), shown;
        size_t pos = 0;
        for (std::string w; !(w = next_word(subject, pos)).empty();)
            shown += (w.find("/hold/") != std::string::npos ? ctl_text(w) : w) + " ";
        msgs.insert(std::to_string(h.dest_net) + "/" + std::to_string(h.dest_node) + " " +
                    std::to_string(h.attr) + " " + shown + std::to_string(bytes.size()));
    }
    for (const auto& s : msgs) m["msgs"] += s + "\n";
    std::multiset<std::string> toks;
    for (const auto& f : list_dir(t.p("hold"))) {
        std::string path = t.p("hold/" + f);
        if (f == "MOXT.LCK" || f == "BUSY") continue;
        if (ends_with(f, ".tic") || ends_with(f, ".FLE")) continue;   // below
        if (ends_with(f, ".TOK")) toks.insert(read_file(path));
        else m["hold " + f] = read_file(path);   // a record left, something set aside
    }
    for (const auto& s : toks) m["toks"] += s + "\n--\n";
    for (const auto& f : list_dir(t.p("hold")))
        if ((ends_with(f, ".tic") || ends_with(f, ".FLE")) && !named.count(to_upper(f))) m["orphan " + f] = read_file(t.p("hold/" + f));
    for (const std::string dir : {"in", "qdir", "a1", "dup", "tmp"})
        for (const auto& f : list_dir(t.p(dir))) m[dir + "/" + f] = read_file(t.p(dir + "/" + f));
    // the node's own place taken out, so that two nodes compare
    std::map<std::string, std::string> out;
    auto unplace = [&](std::string s) {
        for (size_t at; (at = s.find(t.d.path)) != std::string::npos;) s.replace(at, t.d.path.size(), "@/");
        return s;
    };
    for (const auto& [k, v] : m) out[unplace(k)] = unplace(v);
    return out;
}

std::string diff(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got) {
    std::string d;
    for (const auto& [k, v] : want) {
        auto it = got.find(k);
        if (it == got.end()) d += "missing " + k + "\n";
        else if (it->second != v) d += "differs " + k + ":\n" + v + "\n---- got:\n" + it->second + "\n";
    }
    for (const auto& [k, v] : got)
        if (!want.count(k)) d += "extra " + k + ":\n" + v + "\n";
    return d;
}

struct ForwardRecord : ::testing::Test {
    void SetUp() override {
        fixed_time = 1709618829;   // Tue Mar 05 06:07:09 2024 GMT, 01:07:09 EST
        os.time = fixed_clock;
    }
    void TearDown() override { os = real_os; }
};

// A kill at every change a run makes, in turn; after each, one clean run
// leaves the node exactly as a run that was never killed leaves it (but
// for the names of control files): every system served once, with the
// same control file, every file listed and recorded once, nothing
// orphaned, nothing set aside, no record left.
void kill_sweep(bool fido, kill_point at = {}) {
    forwarding_node ref(fido);
    ASSERT_EQ(run_moxtp_inproc({"/C" + ref.t.cfg_path()}, ref.t.d.path).code, 0);
    auto want = end_state(ref.t);
    ASSERT_FALSE(want.count("orphan MX999999.tic"));
    int killed = 0;
    for (int n = 1; n < 2000; ++n) {
        SCOPED_TRACE("killed at change " + std::to_string(n));
        forwarding_node node(fido);
        kill_point k_at = at;
        k_at.nth = n;
        killed_run k = run_killed_at(k_at, [&] { return node.run_main(); });
        if (!k.killed) {
            EXPECT_EQ(k.code, 0) << k.log;
            break;
        }
        ++killed;
        auto r = run_moxtp_inproc({"/C" + node.t.cfg_path()}, node.t.d.path);
        ASSERT_EQ(r.code, 0) << k.log << "\n---- clean run:\n" << r.out;
        std::string d = diff(want, end_state(node.t));
        ASSERT_EQ(d, "") << k.log << "\n---- clean run:\n" << r.out;
    }
    EXPECT_GT(killed, at.at == change::any ? 100 : 5);
}

}  // namespace

// ---- the record ----------------------------------------------------------------------------

TEST(ForwardIntent, ReadBackAsWritten) {
    forward_intent in;
    in.kind = forward_kind::release;
    in.id = "1709618829.000000001.42.1";
    in.control = "/n/hold/MX100000.TOK";
    in.source = "/n/qdir/R.ZIP";
    in.file = "/n/a1/R.ZIP";
    in.area = "FILES";
    in.dest = "OTHER";
    in.name = "R.ZIP";
    in.short_name = "R.ZIP";
    in.desc = "  a description  with blanks ";
    in.origin = "1:234/1";
    in.from = "1:234/1";
    in.crc = 0xDEADBEEF;
    in.release = 3000000000u;
    in.replaces = "OLD.ZIP";
    in.held = true;
    in.dups = {{"FILES", "R.ZIP DEADBEEF"}, {"OTHER", "R.ZIP"}};
    in.replaced = "/n/a1/OLD.ZIP";
    in.entry = forward_intent::entry_kind::tok;
    in.entry_path = "/n/hold/MX210709.TOK";
    in.tok_mask = 3;
    in.common = {"File R.ZIP", "Desc x", "", "X-Line  with  blanks "};
    in.seen = {"Seenby 1:234/1", "Seenby 1:234/5"};
    in.tok_common = 4;
    in.tok_seen = 1;
    forward_system a{1, 234, 2, "FILES", "MX110709.tic"}, b{2, -1, 0, "OTHER", ""};
    in.to = {a, b};
    in.also = {a};
    std::vector<std::string> lines = forward_intent_lines(in);
    forward_intent back;
    ASSERT_TRUE(parse_forward_intent(lines, back));
    EXPECT_EQ(forward_intent_lines(back), lines);
    EXPECT_EQ(back.to.size(), 2u);
    EXPECT_EQ(back.to[1].net, -1);
    EXPECT_EQ(back.to[1].ctl_name, "");
    EXPECT_EQ(back.desc, in.desc);
    EXPECT_EQ(back.common[3], "X-Line  with  blanks ");
    // no password goes into a record
    for (const auto& l : lines) EXPECT_EQ(l.find("pw"), std::string::npos) << l;

    // lines that do not make an intent
    for (const std::string bad : {"Kind out", "To 1:234 FILES MX1.tic", "To 1:234/2 FILES", "Tok 4 0 0 /h/X.TOK",
                                  "Tok 1 9 0 /h/X.TOK", "Name a/b", "Crc xyz", "Whatever 1", "To 1:2/3 A ../x"}) {
        std::vector<std::string> l = lines;
        l.push_back(bad);
        forward_intent x;
        EXPECT_FALSE(parse_forward_intent(l, x)) << bad;
    }
    for (const std::string missing : {"Kind ", "Id ", "Source ", "File ", "Name "}) {
        std::vector<std::string> l;
        for (const auto& x : lines)
            if (x.rfind(missing, 0) != 0) l.push_back(x);
        forward_intent x;
        EXPECT_FALSE(parse_forward_intent(l, x)) << missing;
    }
}

TEST(ForwardIntent, ProgressLines) {
    forward_intent in;
    in.to.resize(3);
    forward_progress p = parse_forward_progress(
        {"Done dup", "Done move", listing_line(120, 30, 0xABC), served_line(0), gave_up_line(2), name_line(1, "MX3.tic"),
         "Served 3", "Served x", "Served -1", entry_line("MX4.TOK"), "Done list"},
        in);
    EXPECT_TRUE(p.duped && p.moved && p.listed && p.listing);
    EXPECT_FALSE(p.replaced || p.rewritten || p.tokked);
    EXPECT_EQ(p.list_offset, 120);
    EXPECT_EQ(p.list_length, 30);
    EXPECT_EQ(p.list_crc, 0xABCu);
    EXPECT_EQ(p.systems[0], forward_progress::sys::served);
    EXPECT_EQ(p.systems[1], forward_progress::sys::pending);
    EXPECT_EQ(p.systems[2], forward_progress::sys::given_up);
    EXPECT_EQ(p.names[1], "MX3.tic");
    EXPECT_EQ(p.entry_name, "MX4.TOK");
}

TEST(ForwardIntent, PreReleaseRecordFromTheIntent) {
    forward_intent in;
    in.release = 1709700000;
    in.tok_mask = 1;
    in.area = "FILES";
    in.origin = "1:234/1";
    in.from = "1:234/9";
    in.common = {"File H.ZIP", "Path 1:234/5 1 x"};
    in.seen = {"Seenby 1:234/1", "Seenby 1:234/5", "Seenby 1:234/6"};
    in.tok_common = 2;
    in.tok_seen = 2;
    in.to = {forward_system{1, 234, 6, "FILES", "MX1.tic"}};
    EXPECT_EQ(tok_text(in), "Release 1709700000 1\r\nArea FILES\r\nOrigin 1:234/1\r\nFrom 1:234/9\r\nFile H.ZIP\r\n"
                            "Path 1:234/5 1 x\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/6\r\n");
    in.kind = forward_kind::announce;   // both origin and sender
    EXPECT_NE(tok_text(in).find("\r\nFrom 1:234/1\r\n"), std::string::npos);
    EXPECT_EQ(shared_text(in), "File H.ZIP\r\nPath 1:234/5 1 x\r\n");   // the announcer's: TIC.$$$ alone
    in.kind = forward_kind::received;
    EXPECT_EQ(shared_text(in), "File H.ZIP\r\nPath 1:234/5 1 x\r\nSeenby 1:234/1\r\nSeenby 1:234/5\r\nSeenby 1:234/6\r\n");
}

TEST(ForwardIntent, ATornAppendIsCutBack) {
    temp_dir d;
    const std::string text = "/a1/F.ZIP\r\n#/hold/MX1.tic\r\n";
    struct {
        std::string before, after;
    } cases[] = {
        {"old\r\n/a1/F.Z", "old\r\n"},                 // a start of the lines after a line end
        {"/a1/F.ZIP\r\n#/ho", ""},                     // at the very start
        {"old\r\n" + text, "old\r\n" + text},           // all of it: not torn
        {"old/a1/F.Z", "old/a1/F.Z"},                   // not after a line end: not ours
        {"old\r\n/a1/G", "old\r\n/a1/G"},               // another text
        {"", ""},
    };
    for (const auto& c : cases) {
        write_file(d / "f", c.before);
        cut_torn_append(d / "f", text);
        EXPECT_EQ(read_file(d / "f"), c.after) << c.before;
    }
}

// ---- a kill at every step --------------------------------------------------------------------

TEST_F(ForwardRecord, AKillAtEveryStepLosesNothingAndSendsNothingTwice) { kill_sweep(false); }

TEST_F(ForwardRecord, AKillAtEveryStepInFidoMode) { kill_sweep(true); }

// Killed right after each attach, before its system's mark is set: the
// next run finds the attach and sends nothing twice.
TEST_F(ForwardRecord, AKillRightAfterEachAttach) {
    kill_sweep(false, {change::write, "/out/", 1, true});
    kill_sweep(true, {change::rename, "MOXTMSG.$$$", 1, true});
}

// The announcer killed at every step: the next processor run finishes its
// forwarding with the announcer's control files.
TEST_F(ForwardRecord, AnAnnouncerKilledAtEveryStepIsFinishedByTheProcessor) {
    auto make = [](node_tree& t) {
        t.extra = "AKA 1:234/50\n";
        t.areas = "AREA " + t.p("a1") + " FILES\n1:234/2 pw2\n1:234/3 pw3 FA0\n1:234/4 pw4 T\n1:234/6 pw6 A0\n";
        t.write_cfg();
        write_file(t.p("a1/news.txt"), "announced");
    };
    auto announce = [](const node_tree& t) {
        return call_main(ovadop_main, {"ovadop", "/C" + t.cfg_path(), "/ON", "/AFILES", "/Fnews.txt", "/DNews"});
    };
    node_tree ref;
    make(ref);
    ASSERT_EQ(run_killed_at({change::any, "", 100000}, [&] { return announce(ref); }).code, 0);
    auto want = end_state(ref);
    ASSERT_NE(want["flo 00EA0006.FLO"].find("Origin 1:234/50"), std::string::npos) << want["flo 00EA0006.FLO"];
    // killed before its record was written, it has done nothing at all
    // (or, killed after it was removed, all)
    node_tree untouched;
    make(untouched);
    ASSERT_EQ(run_moxtp_inproc({"/C" + untouched.cfg_path()}, untouched.d.path).code, 0);
    auto nothing = end_state(untouched);
    int killed = 0, finished = 0;
    for (int n = 1; n < 500; ++n) {
        SCOPED_TRACE("killed at change " + std::to_string(n));
        node_tree t;
        make(t);
        killed_run k = run_killed_at({change::any, "", n}, [&] { return announce(t); });
        if (!k.killed) break;
        ++killed;
        bool recorded = false;
        for (const auto& f : t.files("hold"))   // a record, whole
            recorded = recorded || (ends_with(f, ".FWD") && read_file(t.p("hold/" + f)).find("\r\nEnd\r\n") != std::string::npos);
        auto r = run_moxtp_inproc({"/C" + t.cfg_path()}, t.d.path);
        ASSERT_EQ(r.code, 0) << k.log << r.out;
        // all of it (a record written: always) or none of it
        auto got = end_state(t);
        std::string d = diff(want, got);
        if (!recorded && !d.empty()) d = diff(nothing, got);
        ASSERT_EQ(d, "") << k.log << "\n---- moxtp:\n" << r.out;
        if (recorded) ++finished;
    }
    EXPECT_GT(killed, 10);
    EXPECT_GT(finished, 10);
}

// ---- a full disk ---------------------------------------------------------------------------------

TEST_F(ForwardRecord, AFullHoldStopsTheRunAndTheNextRunFinishes) {
    forwarding_node ref;
    ASSERT_EQ(run_moxtp_inproc({"/C" + ref.t.cfg_path()}, ref.t.d.path).code, 0);
    auto want = end_state(ref.t);
    struct full_case {
        const char* name;
        fault f;
        std::string last;   // the run's last log line ("@" the node)
    };
    const std::vector<full_case> cases = {
        {"before the record", {op::open, ENOSPC, ".FWD"}, "! No room to record the forwarding of @hold/MX100000.TOK, it stays in QDIR"},
        {"the record's own write", {op::write, EDQUOT, ".FWD"}, "! No room to record the forwarding of @hold/MX100000.TOK, it stays in QDIR"},
        // the release comes first: R.ZIP to 1:234/7, 2, 3 and 4
        {"between systems", {op::open, ENOSPC, "out/00EA0003.FLO"}, "! No room to finish the forwarding of @hold/MX100000.TOK, the next run finishes it"},
        {"at the close of a control file", {op::close, ENOSPC, "hold/MX2"}, "! No room to finish the forwarding of @hold/MX100000.TOK, the next run finishes it"},
        {"an attach's write", {op::write, EFBIG, "out/00EA0007.CLO"}, "! No room to finish the forwarding of @hold/MX100000.TOK, the next run finishes it"},
        {"the list", {op::write, ENOSPC, "FILES.BBS"}, "! No room to finish the forwarding of @hold/MX100000.TOK, the next run finishes it"},
        {"a DUP line", {op::write, ENOSPC, "FILES.DUP"}, "! No room to finish the forwarding of @in/a.tic, the next run finishes it"},
        {"a pre-release record", {op::write, ENOSPC, ".TOK"}, "! No room to finish the forwarding of @in/h.tic, the next run finishes it"},
        {"A.ZIP's fourth system", {op::open, EDQUOT, "out/00EA0004.FLO", 3}, "! No room to finish the forwarding of @in/a.tic, the next run finishes it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forwarding_node node;
        run_result r;
        {
            fault_injector fi({c.f});
            os.time = fixed_clock;
            r = run_moxtp_inproc({"/C" + node.t.cfg_path()}, node.t.d.path);
            EXPECT_EQ(fi.hits(), 1) << r.out;
        }
        os.time = fixed_clock;
        EXPECT_EQ(r.code, 2) << r.out;
        std::string last = c.last;
        last.replace(last.find('@'), 1, node.t.d.path);
        EXPECT_EQ(last_msg(r), last) << r.out;
        auto again = run_moxtp_inproc({"/C" + node.t.cfg_path()}, node.t.d.path);
        ASSERT_EQ(again.code, 0) << r.out << "\n---- next run:\n" << again.out;
        EXPECT_EQ(diff(want, end_state(node.t)), "") << r.out << "\n---- next run:\n" << again.out;
    }
}

// ---- replays ---------------------------------------------------------------------------------------

TEST_F(ForwardRecord, ASystemNoLongerListedIsLoggedAndTheOthersServed) {
    // killed once the record of A.ZIP is written, before the file is moved
    forwarding_node n2;
    killed_run k = run_killed_at({change::rename, "in/A.ZIP"}, [&] { return n2.run_main(); });
    ASSERT_TRUE(k.killed) << k.log;
    // 1:234/3 leaves the area, 1:234/2 changes its password
    n2.t.areas = "AREA " + n2.t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 new2\n1:234/4 pw4 T\n1:234/6 pw6 PH\n"
                 "1:234/7 pw7 C\n";
    auto r = n2.t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    auto lines = texts(r);
    EXPECT_TRUE(contains(lines, "* Finishing the forwarding of " + n2.t.p("in/a.tic") +
                                    " to 5 system(s) left by an earlier run"))
        << r.out;
    EXPECT_TRUE(contains(lines, "! 1:234/3 is no longer listed in area FILES, A.ZIP not sent to it")) << r.out;
    // 1:234/3 has R.ZIP, released before the kill, and nothing more
    EXPECT_EQ(crlf_lines(read_file(n2.t.p("out/00EA0003.FLO"))).size(), 2u);
    std::string flo = read_file(n2.t.p("out/00EA0002.FLO"));
    ASSERT_EQ(crlf_lines(flo).size(), 4u) << flo;
    EXPECT_EQ(crlf_lines(flo)[2], n2.t.p("a1/A.ZIP"));
    std::string ctl = read_file(crlf_lines(flo)[3].substr(1));
    EXPECT_NE(ctl.find("\r\nPw new2\r\n"), std::string::npos) << ctl;   // the password as TIC.CFG has it now
    EXPECT_EQ(crlf_lines(read_file(n2.t.p("a1/FILES.BBS"))).size(), 2u);   // A.ZIP and R.ZIP, once each
    for (const auto& f : n2.t.files("hold")) EXPECT_FALSE(ends_with(f, ".FWD")) << f;
}

// A record whose last line is cut at every length, as a disk that took
// only part of its last write leaves it (a kill never tears a line: each
// goes in one write). Within the intent its work never began: it is
// dropped and the control file handled afresh. Within a progress line, the
// step before it is done but not shown: the replay finds it done.
TEST_F(ForwardRecord, ARecordWhoseLastLineIsCutAtEveryLength) {
    forwarding_node ref;
    ASSERT_EQ(run_moxtp_inproc({"/C" + ref.t.cfg_path()}, ref.t.d.path).code, 0);
    auto want = end_state(ref.t);
    const std::vector<std::string> dirs = {"in", "hold", "qdir", "out", "a1", "dup", "mail", "tmp"};
    auto snapshot = [&](const node_tree& t) {
        std::map<std::string, std::string> files;
        for (const auto& dir : dirs)
            for (const auto& f : list_dir(t.p(dir))) files[dir + "/" + f] = read_file(t.p(dir + "/" + f));
        return files;
    };
    auto restore = [&](const node_tree& t, const std::map<std::string, std::string>& files) {
        for (const auto& dir : dirs)
            for (const auto& f : list_dir(t.p(dir))) remove_file(t.p(dir + "/" + f));
        for (const auto& [name, text] : files) write_file(t.p(name), text);
    };
    int cuts = 0;
    for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE("record write " + std::to_string(n));
        forwarding_node before, after;
        killed_run kb = run_killed_at({change::write, ".FWD", n}, [&] { return before.run_main(); });
        if (!kb.killed) break;
        ASSERT_TRUE(run_killed_at({change::write, ".FWD", n, true}, [&] { return after.run_main(); }).killed);
        auto state = snapshot(before.t), full = snapshot(after.t);
        // the other node's record, as this node's
        for (auto& [name, text] : full)
            for (size_t at; (at = text.find(after.t.d.path)) != std::string::npos;)
                text.replace(at, after.t.d.path.size(), before.t.d.path);
        // the record that this write was for
        std::string rec;
        for (const auto& [name, text] : full)
            if (ends_with(name, ".FWD") && (!state.count(name) || state[name] != text)) rec = name;
        ASSERT_FALSE(rec.empty());
        const std::string text = full[rec];
        // Every length of a progress line; of an intent (whose cuts all come
        // to the same) every length near its two ends, where its first line
        // and its End line are cut, and every 17th in between.
        const size_t from = state[rec].size();
        auto next = [&](size_t len) {
            bool intent = from == 0;
            return !intent || len < 40 || len + 40 >= text.size() ? len + 1 : std::min(len + 17, text.size() - 40);
        };
        for (size_t len = from; len < text.size(); len = next(len), ++cuts) {
            SCOPED_TRACE("cut at " + std::to_string(len) + " of " + std::to_string(text.size()));
            auto s = state;
            s[rec] = text.substr(0, len);
            restore(before.t, s);
            auto r = run_moxtp_inproc({"/C" + before.t.cfg_path()}, before.t.d.path);
            ASSERT_EQ(r.code, 0) << r.out;
            ASSERT_EQ(diff(want, end_state(before.t)), "") << text.substr(0, len) << "\n---- run:\n" << r.out;
        }
    }
    EXPECT_GT(cuts, 300);
}

TEST_F(ForwardRecord, AGarbageRecordIsSetAside) {
    node_tree t;
    t.write_cfg();
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"MX110000.FWD", "Forwarding 1\r\nKind in\r\nTo nowhere\r\nEnd\r\n"},
             {"MX210000.FWD", "garbage, not a record\r\n"},
             {"MX310000.FWD", "Commands 1\r\nEnd\r\n"}}) {
        write_file(t.p("hold/" + name), text);
    }
    write_file(t.p("hold/MX410000.FWD"), "Forwarding 1\r\nKind in\r\nId 1\r\n");   // cut short: dropped
    auto r = t.run();
    ASSERT_EQ(r.code, 0) << r.out;
    for (const std::string n : {"MX110000", "MX210000", "MX310000"}) {
        EXPECT_TRUE(has_line(r.out, "! " + t.p("hold/" + n + ".FWD") + " is not a record of work left by an earlier run"))
            << r.out;
        EXPECT_TRUE(exists(t.p("hold/" + n + ".BAD"))) << n;
    }
    EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"MOXT.LCK", "MX110000.BAD", "MX210000.BAD", "MX310000.BAD"}));
}

// The orphan pass leaves the control files that a standing record names,
// in both modes: an empty one (as a kill before its first write leaves it)
// and, in Fido mode, one that no message names yet.
TEST_F(ForwardRecord, ControlFilesOfAStandingRecordAreNoOrphans) {
    for (bool fido : {false, true}) {
        SCOPED_TRACE(fido ? "Fido mode" : "FLO mode");
        node_tree t;
        make_dir(t.p("mail"));
        if (fido) t.extra = "FIDO\nMAIL " + t.p("mail") + "\n";
        forward_intent in;
        in.id = "1";
        in.control = t.p("in/a.tic");
        in.source = t.p("in/A.ZIP");
        in.file = t.p("a1/A.ZIP");
        in.area = in.dest = "FILES";
        in.name = "A.ZIP";
        in.to = {forward_system{1, 234, 2, "FILES", "MX110709.tic"}, forward_system{1, 234, 3, "FILES", "FL210709.FLE"}};
        std::string text = "Forwarding 1\r\n";
        for (const auto& l : forward_intent_lines(in)) text += l + "\r\n";
        text += "End\r\nName 1 FL910709.FLE\r\n";
        write_file(t.p("hold/MX110709.FWD"), text);
        for (const std::string n : {"MX110709.tic", "FL910709.FLE", "MX510709.tic"}) write_file(t.p("hold/" + n), "");
        t.write_cfg();
        run_state run;
        std::vector<std::string> names = t.files("hold");
        reset_globals();
        std::string log = capture_log([&] {
            call_main([](int argc, char** argv) {
                read_config(argc, argv);
                return 0;
            }, {"moxtp", "/C" + t.cfg_path()});
            EXPECT_EQ(record_control_names(names),
                      (std::unordered_set<std::string>{"MX110709.TIC", "FL210709.FLE", "FL910709.FLE"}));
            kill_orphans(run, names);
        });
        EXPECT_EQ(t.files("hold"), (std::vector<std::string>{"FL910709.FLE", "MX110709.FWD", "MX110709.tic"})) << log;
        reset_globals();
    }
}

// ---- the kill -9 loop ----------------------------------------------------------------------------

// The real program killed with SIGKILL at random moments over many rounds,
// while files keep coming; then one clean run. Every system has every file
// once, with one control file of its own; every file is listed once;
// nothing is orphaned, set aside or left in IN, and no record stays.
TEST(ForwardKillLoop, NoForwardingIsLostToKillNine) {
    node_tree t;
    t.extra = "STOPDUP " + t.p("dup") + "\nCRC\n";
    t.areas = "AREA " + t.p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2\n1:234/3 pw3 F\n1:234/4 pw4 T\n"
              "1:234/6 pw6 H\n1:234/7 pw7 C\n";
    t.write_cfg();
    // At least 30 rounds, and more (up to 120) until kills have fallen
    // inside forwardings three times: on a loaded machine a run's length
    // differs from the one measured, and more kills fall outside.
    const int min_rounds = 30, max_rounds = 120, per_round = 20;
    unsigned seed = 20240305;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    // The kills fall anywhere within a run: how long one of a round's files
    // takes on this machine (a sanitized build is slower) is found first.
    long run_us = 0;
    {
        node_tree c;
        c.areas = t.areas;
        c.areas.replace(c.areas.find(t.p("a1")), t.p("a1").size(), c.p("a1"));
        c.write_cfg();
        for (int i = 0; i < per_round; ++i) c.tic("c" + std::to_string(i) + ".tic", "C" + std::to_string(i) + ".ZIP", "c");
        auto t0 = std::chrono::steady_clock::now();
        run_program(MOXTP_EXE, {"/C" + c.cfg_path()}, c.d.path);
        run_us = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    int files = 0, killed = 0, cut_short = 0, rounds = 0;
    for (; rounds < min_rounds || (cut_short < 3 && rounds < max_rounds); ++rounds) {
        for (int i = 0; i < per_round; ++i, ++files)
            t.tic("f" + std::to_string(files) + ".tic", "F" + std::to_string(files) + ".ZIP",
                  "file number " + std::to_string(files) + std::string(static_cast<size_t>(next() % 5000), 'x'));
        running_program p = start_program(MOXTP_EXE, {"/C" + t.cfg_path()}, t.d.path);
        ::usleep(static_cast<useconds_t>(next() % static_cast<unsigned>(run_us + 1)));
        if (::kill(p.pid, SIGKILL) == 0) ++killed;
        finish_program(p);
        for (const auto& f : t.files("hold"))   // a record with work left
            cut_short += ends_with(f, ".FWD") && read_file(t.p("hold/" + f)).find("\r\nEnd\r\n") != std::string::npos;
    }
    auto r = run_program(MOXTP_EXE, {"/C" + t.cfg_path()}, t.d.path);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_GT(killed, rounds / 2);
    EXPECT_GE(cut_short, 3);   // kills fell inside forwardings

    const struct {
        int node;
        const char* flo;
        bool ctl;
    } systems[] = {{2, "00EA0002.FLO", true}, {3, "00EA0003.FLO", true}, {4, "00EA0004.FLO", false},
                   {6, "00EA0006.HLO", true}, {7, "00EA0007.CLO", true}};
    std::set<std::string> named;
    for (const auto& s : systems) {
        SCOPED_TRACE(s.flo);
        std::map<std::string, int> sent, ctls;
        for (const auto& l : crlf_lines(read_file(t.p("out/") + s.flo))) {
            if (l.empty() || l[0] != '#') {
                ++sent[l];
                continue;
            }
            std::string ctl = read_file(l.substr(1));
            EXPECT_TRUE(named.insert(l.substr(1)).second) << l;   // one system's control file only
            EXPECT_NE(ctl.find(s.node == 3 ? " pw3\r\n" : "\r\nPw pw" + std::to_string(s.node) + "\r\n"),
                      std::string::npos)
                << ctl;
            size_t at = ctl.find(s.node == 3 ? "FILES\r\n" : "\r\nFile ");
            ASSERT_NE(at, std::string::npos) << ctl;
            size_t from = ctl.find(s.node == 3 ? "\r\n" : " ", at) + (s.node == 3 ? 2 : 1);
            ++ctls[ctl.substr(from, ctl.find("\r\n", from) - from)];
        }
        for (int f = 0; f < files; ++f) {
            std::string name = "F" + std::to_string(f) + ".ZIP";
            EXPECT_EQ(sent[t.p("a1/" + name)], 1) << name;
            EXPECT_EQ(ctls[name], s.ctl ? 1 : 0) << name;
        }
        EXPECT_EQ(sent.size(), static_cast<size_t>(files));
    }
    size_t ctl_files = 0;
    for (const auto& f : t.files("hold")) {
        EXPECT_FALSE(ends_with(f, ".FWD") || ends_with(f, ".BAD")) << f;
        if (ends_with(f, ".tic") || ends_with(f, ".FLE")) {
            ++ctl_files;
            EXPECT_TRUE(named.count(t.p("hold/" + f))) << "orphan " << f;
        }
    }
    EXPECT_EQ(ctl_files, named.size());
    std::map<std::string, int> listed;
    for (const auto& l : crlf_lines(read_file(t.p("a1/FILES.BBS")))) ++listed[l.substr(0, l.find(' '))];
    EXPECT_EQ(listed.size(), static_cast<size_t>(files));
    for (const auto& [name, n] : listed) EXPECT_EQ(n, 1) << name;
    EXPECT_EQ(t.files("in"), std::vector<std::string>{});
}
