// moxtp beside a real mailer: two nodes on loopback, each with its own binkd
// and its own TIC.CFG. Node A (1:234/5) tosses a file received from its hub
// (1:234/1) and forwards it to node B (1:234/6); binkd carries the file and
// A's control file to B; B's moxtp accepts the control file, tosses the file
// into its area and forwards it to its own downlink (1:234/7).
//
// Skipped when binkd is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crc32.h"
#include "helpers.h"

namespace {

std::string find_binkd() {
    for (const char* p : {"/usr/sbin/binkd", "/usr/bin/binkd", "/usr/local/sbin/binkd", "/usr/local/bin/binkd"})
        if (::access(p, X_OK) == 0) return p;
    if (const char* path = std::getenv("PATH")) {
        std::istringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':'))
            if (!dir.empty() && ::access((dir + "/binkd").c_str(), X_OK) == 0) return dir + "/binkd";
    }
    return "";
}

// A TCP port on 127.0.0.1 that is free at the moment of asking. It is
// taken below the kernel's range of ephemeral ports (32768 and up by
// default): a port from that range may become the source port of any
// outgoing connection meanwhile (the binkd clients of tests that run
// beside this one), and the daemon then cannot bind it.
int free_port() {
    static unsigned next = static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(::time(nullptr));
    for (int tries = 0; tries < 200; ++tries) {
        next = next * 1103515245u + 12345u;
        const int port = 20000 + static_cast<int>((next >> 8) % 12000u);
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (free) return port;
    }
    return -1;
}

// Whether something listens on 127.0.0.1:port (read from /proc/net/tcp, so
// that no probe connection disturbs the server).
bool listening_on(int port) {
    std::ifstream f("/proc/net/tcp");
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::string line;
    std::getline(f, line);   // header
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (local == want && state == "0A") return true;
    }
    return false;
}

// A binkd process started by this test, in a process group of its own (its
// session children join it). Stopped by its own PID when the object goes.
struct mailer {
    pid_t pid = -1;
    int code = -1;   // exit code once it has ended

    mailer(const std::vector<std::string>& args, const std::string& cwd, const std::string& out) {
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int in = ::open("/dev/null", O_RDONLY);
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            ::setenv("TZ", "EST5EDT", 1);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid > 0) ::setpgid(pid, pid);
    }
    mailer(const mailer&) = delete;
    mailer& operator=(const mailer&) = delete;
    ~mailer() { stop(); }

    bool running() {
        if (pid <= 0) return false;
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == 0) return true;
        if (r == pid) code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        reaped = pid;
        pid = -1;
        return false;
    }

    // Waits at most `seconds` for the process to end by itself; true if it did.
    bool wait_end(int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (!running()) {
                wait_group();
                return true;
            }
            ::usleep(50000);
        }
        return false;
    }

    void stop() {
        if (running()) {
            ::kill(pid, SIGTERM);
            if (!wait_end(10)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                reaped = pid;
                pid = -1;
            }
        }
        wait_group();
    }

private:
    pid_t reaped = -1;   // the group id once the leader is gone

    // Lets the session children of the group end too (bounded); stops them
    // if they do not.
    void wait_group() {
        if (reaped <= 0) return;
        for (int i = 0; i < 200 && ::kill(-reaped, 0) == 0; ++i) ::usleep(50000);
        if (::kill(-reaped, 0) == 0) ::kill(-reaped, SIGKILL);
        reaped = -1;
    }
};

// Waits (bounded) until the server listens on its port.
bool wait_listening(mailer& m, int port, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (listening_on(port)) return true;
        if (!m.running()) return false;
        ::usleep(50000);
    }
    return false;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines_of(text))
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::string no_errors(const std::string& log) {
    std::string bad;
    for (const auto& l : log_texts(log))
        if (!l.empty() && l[0] == '!') bad += l + "\n";
    return bad;
}

long file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// One node's tree: inbound, outbound, HOLD, QDIR, TEMP, DUP directory, one
// area, binkd's partial-file directory and its unsecure inbound.
struct node {
    std::string dir;     // ends in '/'
    int number;          // node number in net 234
    int port;

    std::string addr() const { return "1:234/" + std::to_string(number); }
    std::string area() const { return dir + "files/nodediff/"; }

    void make_tree() const {
        for (auto d : {"inb", "inb-unsecure", "partial", "outb", "hold", "qdir", "tmp", "dup", "files/nodediff"})
            make_dir(dir + d);
    }

    void write_tic_cfg(const std::string& node_list) const {
        write_file(dir + "TIC.CFG",
                   "; node " + addr() + "\n"
                   "NET 234\n"
                   "NODE " + std::to_string(number) + "\n"
                   "TZ EST5EDT\n"
                   "IN " + dir + "inb\n"
                   "HOLD " + dir + "hold\n"
                   "QDIR " + dir + "qdir\n"
                   "TEMP " + dir + "tmp\n"
                   "STOPDUP " + dir + "dup\n"
                   "CRC\n"
                   "LOGCRC\n"
                   "QUIET\n"
                   "ZONE 1 " + dir + "outb\n"
                   "AREA " + dir + "files/nodediff NODEDIFF\n" + node_list + "\n");
    }

    void write_binkd_cfg(const node& peer, const std::string& session_pw, const std::string& extra = "") const {
        write_file(dir + "binkd.cfg",
                   "domain fidonet " + dir + "outb 1\n"
                   "address " + addr() + "@fidonet\n"
                   "sysname \"Node " + addr() + "\"\n"
                   "sysop \"Sysop\"\n"
                   "location \"Loopback\"\n"
                   "nodeinfo TCP,BINKP\n"
                   "log " + dir + "binkd.log\n"
                   "loglevel 6\n"
                   "iport " + std::to_string(port) + "\n"
                   "listen 127.0.0.1\n"
                   "bindaddr 127.0.0.1\n"
                   "call-delay 1\n"
                   "rescan-delay 1\n"
                   "pid-file " + dir + "binkd.pid\n"
                   "inbound " + dir + "inb\n"
                   "inbound-nonsecure " + dir + "inb-unsecure\n"
                   "temp-inbound " + dir + "partial\n"
                   "node " + peer.addr() + "@fidonet 127.0.0.1:" + std::to_string(peer.port) + " " + session_pw + "\n" +
                       extra);
    }
};

std::string test_file_bytes() {
    // 100 KiB of fixed pseudo-random bytes: several binkp blocks.
    std::string s(100 * 1024, '\0');
    uint32_t x = 20240601u;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class Binkd : public ::testing::Test {
protected:
    std::string binkd;
    temp_dir root;
    node a, b;
    std::string data = test_file_bytes();
    char crc[16] = {};

    void SetUp() override {
        binkd = find_binkd();
        if (binkd.empty()) GTEST_SKIP() << "binkd is not installed (looked in /usr/sbin, /usr/bin, /usr/local and PATH)";
        a = {root / "a/", 5, free_port()};
        b = {root / "b/", 6, free_port()};
        ASSERT_GT(a.port, 0);
        ASSERT_GT(b.port, 0);
        a.make_tree();
        b.make_tree();
        // A takes NODEDIFF from its hub and sends it on to B; B takes it from
        // A (same file-echo password) and sends it on to 1:234/7.
        a.write_tic_cfg("1:234/1  hubpw   *\n"
                        "1:234/6  linkpw\n");
        b.write_tic_cfg("1:234/5  linkpw  *\n"
                        "1:234/7  downpw\n");
        std::snprintf(crc, sizeof crc, "%X", crc32_of(data.data(), data.size()));
    }

    // The hub's file and its control file arrive in A's inbound.
    void hub_sends_to_a() {
        write_file(a.dir + "inb/NODEDIFF.A24", data);
        write_file(a.dir + "inb/HUB00001.TIC",
                   "Area NODEDIFF\r\n"
                   "File NODEDIFF.A24\r\n"
                   "Desc Nodelist difference for day 24\r\n"
                   "Origin 1:234/1\r\n"
                   "From 1:234/1\r\n"
                   "CRC " + std::string(crc) + "\r\n"
                   "Path 1:234/1 1717200000 Sat Jun 01 00:00:00 2024 GMT\r\n"
                   "Seenby 1:234/1\r\n"
                   "Pw hubpw\r\n");
    }

    // The hub's file arrives at A; A's moxtp tosses it and forwards it to B.
    // Returns the path of the control file that A attached for B.
    std::string toss_at_a() {
        hub_sends_to_a();
        auto r = run_program(MOXTP_EXE, {"/C" + a.dir + "TIC.CFG"}, a.dir);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(no_errors(r.out), "") << r.out;
        EXPECT_TRUE(has_line(r.out, "  Sending NODEDIFF.A24 to 1:234/6 ")) << r.out;
        EXPECT_EQ(read_file(a.area() + "NODEDIFF.A24"), data);
        EXPECT_EQ(list_dir(a.dir + "inb"), std::vector<std::string>{});
        EXPECT_EQ(lines_starting(read_file(a.area() + "FILES.BBS"), "NODEDIFF.A24 ").size(), 1u);

        // The FLO file binkd will read: the file, then "#" and the control file.
        EXPECT_EQ(list_dir(a.dir + "outb"), std::vector<std::string>{"00EA0006.FLO"});
        auto flo = lines_of(read_file(a.dir + "outb/00EA0006.FLO"));
        EXPECT_NE(read_file(a.dir + "outb/00EA0006.FLO").find("\r\n"), std::string::npos);
        if (flo.size() != 2 || flo[1].size() < 2 || flo[1][0] != '#') {
            ADD_FAILURE() << "unexpected FLO file:\n" << read_file(a.dir + "outb/00EA0006.FLO");
            return "";
        }
        EXPECT_EQ(flo[0], a.area() + "NODEDIFF.A24");
        std::string ctl = flo[1].substr(1);
        EXPECT_EQ(ctl.compare(0, (a.dir + "hold/MX").size(), a.dir + "hold/MX"), 0) << ctl;

        std::string tic = read_file(ctl);
        auto t = lines_of(tic);
        EXPECT_TRUE(contains(t, "Area NODEDIFF")) << tic;
        EXPECT_TRUE(contains(t, "From 1:234/5")) << tic;
        EXPECT_TRUE(contains(t, "Origin 1:234/1")) << tic;
        EXPECT_TRUE(contains(t, "CRC " + std::string(crc))) << tic;
        EXPECT_TRUE(contains(t, "Seenby 1:234/6")) << tic;
        EXPECT_EQ(t.empty() ? "" : t.back(), "Pw linkpw") << tic;
        return ctl;
    }

    // B's side after the file and the control file have arrived: B's moxtp
    // (its log in `log`) accepted the control file and tossed the file.
    void check_tossed_at_b(const std::string& log, const std::string& received_ctl) {
        EXPECT_EQ(no_errors(log), "") << log;
        EXPECT_TRUE(has_line(log, "  AREA: NODEDIFF")) << log;
        EXPECT_TRUE(has_line(log, "  CRC32 = " + std::string(crc) + " *")) << log;
        EXPECT_TRUE(has_line(log, "  Originated by 1:234/1")) << log;
        EXPECT_TRUE(has_line(log, "  Sending NODEDIFF.A24 to 1:234/7 ")) << log;
        EXPECT_TRUE(has_line(log, "  Deleting " + received_ctl)) << log;

        EXPECT_EQ(list_dir(b.dir + "inb"), std::vector<std::string>{});
        EXPECT_EQ(read_file(b.area() + "NODEDIFF.A24"), data);
        auto bbs = lines_starting(read_file(b.area() + "FILES.BBS"), "NODEDIFF.A24 ");
        ASSERT_EQ(bbs.size(), 1u) << read_file(b.area() + "FILES.BBS");
        EXPECT_NE(bbs[0].find("Nodelist difference for day 24"), std::string::npos) << bbs[0];

        // Forwarded to 1:234/7 only: A is named in the seen-by lines.
        EXPECT_EQ(list_dir(b.dir + "outb"), std::vector<std::string>{"00EA0007.FLO"});
        auto flo = lines_of(read_file(b.dir + "outb/00EA0007.FLO"));
        ASSERT_EQ(flo.size(), 2u);
        EXPECT_EQ(flo[0], b.area() + "NODEDIFF.A24");
        std::string tic = read_file(flo[1].substr(1));
        auto paths = lines_starting(tic, "Path ");
        ASSERT_EQ(paths.size(), 3u) << tic;
        EXPECT_EQ(paths[0].compare(0, 13, "Path 1:234/1 "), 0) << tic;
        EXPECT_EQ(paths[1].compare(0, 13, "Path 1:234/5 "), 0) << tic;
        EXPECT_EQ(paths[2].compare(0, 13, "Path 1:234/6 "), 0) << tic;
        auto seen = lines_starting(tic, "Seenby ");
        EXPECT_EQ(seen, (std::vector<std::string>{"Seenby 1:234/1", "Seenby 1:234/5", "Seenby 1:234/6",
                                                  "Seenby 1:234/7"}))
            << tic;
        auto t = lines_of(tic);
        EXPECT_TRUE(contains(t, "From 1:234/6")) << tic;
        EXPECT_EQ(t.empty() ? "" : t.back(), "Pw downpw") << tic;
    }

    std::string binkd_logs() {
        return "--- A's binkd log\n" + read_file(a.dir + "binkd.log") + "--- B's binkd log\n" +
               read_file(b.dir + "binkd.log");
    }

    // One binkp session: `answering` listens, `calling` polls it and ends
    // when its queue is empty. A busy session need not end with code 0.
    void session(const node& answering, const node& calling, bool ends_well = true) {
        const char* who = &answering == &a ? "A" : "B";
        const char* other = &calling == &a ? "A" : "B";
        mailer server({binkd, "-s", "-q", answering.dir + "binkd.cfg"}, answering.dir, answering.dir + "binkd.out");
        ASSERT_TRUE(wait_listening(server, answering.port, 20)) << who << "'s binkd does not listen\n" << binkd_logs();
        // A client's session runs its exec commands before the client ends.
        mailer client({binkd, "-p", "-q", "-P", answering.addr(), calling.dir + "binkd.cfg"}, calling.dir,
                      calling.dir + "binkd.out");
        ASSERT_TRUE(client.wait_end(60)) << other << "'s poll did not end\n" << binkd_logs();
        if (ends_well) {
            EXPECT_EQ(client.code, 0) << binkd_logs();
        }
        server.stop();
    }
};

}  // namespace

TEST_F(Binkd, FileTravelsFromNodeToNodeThroughTheMailer) {
    // Binkd session passwords; the file-echo password of the link is linkpw.
    a.write_binkd_cfg(b, "sessionpw");
    b.write_binkd_cfg(a, "sessionpw");

    std::string ctl = toss_at_a();
    ASSERT_FALSE(ctl.empty());
    std::string ctl_name = ctl.substr(ctl.rfind('/') + 1);
    std::string ctl_bytes = read_file(ctl);

    // B answers; A calls B and exits when its queue is empty.
    ASSERT_NO_FATAL_FAILURE(session(b, a));

    // B's inbound holds the file and A's control file, byte for byte.
    EXPECT_EQ(list_dir(b.dir + "inb"), (std::vector<std::string>{ctl_name, "NODEDIFF.A24"})) << binkd_logs();
    EXPECT_EQ(read_file(b.dir + "inb/NODEDIFF.A24"), data);
    EXPECT_EQ(read_file(b.dir + "inb/" + ctl_name), ctl_bytes);
    // binkd removed A's FLO file, truncated the control file ("#") and left
    // the file in A's area.
    EXPECT_EQ(list_dir(a.dir + "outb"), std::vector<std::string>{}) << binkd_logs();
    EXPECT_EQ(file_size(ctl), 0);
    EXPECT_EQ(read_file(a.area() + "NODEDIFF.A24"), data);

    auto rb = run_program(MOXTP_EXE, {"/C" + b.dir + "TIC.CFG"}, b.dir);
    EXPECT_EQ(rb.code, 0) << rb.out;
    check_tossed_at_b(rb.out, b.dir + "inb/" + ctl_name);

    // A's next run removes the sent (empty) control file.
    auto ra = run_program(MOXTP_EXE, {"/C" + a.dir + "TIC.CFG"}, a.dir);
    EXPECT_EQ(ra.code, 0) << ra.out;
    EXPECT_TRUE(has_line(ra.out, "  Killing " + ctl)) << ra.out;
    EXPECT_FALSE(exists(ctl));
    EXPECT_EQ(list_dir(a.dir + "hold"), std::vector<std::string>{"MOXT.LCK"});
}

TEST_F(Binkd, ExecHookRunsTheProcessorAfterTheSession) {
    // B calls A and picks the file up; B's binkd runs moxtp through its exec
    // hook once the session is over. The command line goes through a shell:
    // the redirections below are the shell's.
    a.write_binkd_cfg(b, "sessionpw");
    b.write_binkd_cfg(a, "sessionpw",
                      "exec \"" + std::string(MOXTP_EXE) + " /C" + b.dir + "TIC.CFG >>" + b.dir + "moxt.log 2>>" +
                          b.dir + "console.txt\" *.tic\n");

    std::string ctl = toss_at_a();
    ASSERT_FALSE(ctl.empty());
    std::string ctl_name = ctl.substr(ctl.rfind('/') + 1);

    ASSERT_NO_FATAL_FAILURE(session(a, b));

    EXPECT_EQ(list_dir(a.dir + "outb"), std::vector<std::string>{}) << binkd_logs();
    ASSERT_TRUE(exists(b.dir + "moxt.log")) << binkd_logs();
    check_tossed_at_b(read_file(b.dir + "moxt.log"), b.dir + "inb/" + ctl_name);
}

TEST_F(Binkd, ABusyFlagKeepsTheFlowFileUntouchedAndTheAttachForLater) {
    a.write_binkd_cfg(b, "sessionpw");
    b.write_binkd_cfg(a, "sessionpw");
    // An earlier attach for B waits in A's flow file, and a session with B is
    // going on: its busy flag is there, as binkd writes it.
    make_dir(a.dir + "old");
    write_file(a.dir + "old/OLD.TXT", "an earlier file\r\n");
    const std::string flo = a.dir + "outb/00EA0006.FLO", flag = a.dir + "outb/00ea0006.bsy";
    const std::string flo_before = a.dir + "old/OLD.TXT\r\n";
    write_file(flo, flo_before);
    write_file(flag, "4242\n");

    hub_sends_to_a();
    auto r = run_program(MOXTP_EXE, {"/C" + a.dir + "TIC.CFG"}, a.dir);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(no_errors(r.out), "") << r.out;
    EXPECT_TRUE(has_line(r.out, "* 1:234/6 is busy, attach kept for later")) << r.out;
    EXPECT_TRUE(has_line(r.out, "  Kept NODEDIFF.A24 for 1:234/6 ")) << r.out;
    EXPECT_EQ(read_file(flo), flo_before);
    EXPECT_EQ(read_file(flag), "4242\n");
    EXPECT_EQ(list_dir(a.dir + "outb"), (std::vector<std::string>{"00EA0006.FLO", "00ea0006.bsy"}));
    std::string kept = read_file(a.dir + "hold/BUSY/1/00EA0006.FLO");
    auto k = lines_of(kept);
    ASSERT_EQ(k.size(), 2u) << kept;
    EXPECT_EQ(k[0], a.area() + "NODEDIFF.A24");
    ASSERT_EQ(k[1].compare(0, (a.dir + "hold/MX").size() + 1, "#" + a.dir + "hold/MX"), 0) << kept;
    EXPECT_EQ(kept, k[0] + "\r\n" + k[1] + "\r\n");
    std::string ctl = k[1].substr(1);
    std::string ctl_name = ctl.substr(ctl.rfind('/') + 1);
    std::string ctl_bytes = read_file(ctl);

    // While the flag is there binkd starts no session with B: A's poll ends
    // without a call, and a call from B is refused (binkd answers M_BSY).
    ASSERT_NO_FATAL_FAILURE(session(b, a));
    EXPECT_EQ(read_file(a.dir + "binkd.log").find("call to 1:234/6"), std::string::npos) << binkd_logs();
    ASSERT_NO_FATAL_FAILURE(session(a, b, false));
    EXPECT_NE(read_file(b.dir + "binkd.log").find("busy"), std::string::npos) << binkd_logs();
    EXPECT_EQ(list_dir(b.dir + "inb"), std::vector<std::string>{}) << binkd_logs();
    EXPECT_EQ(read_file(flo), flo_before);
    EXPECT_EQ(read_file(flag), "4242\n");

    // The session is over: A's next run moves the kept lines in, after the
    // earlier one, and binkd sends all three files.
    remove_file(flag);
    r = run_program(MOXTP_EXE, {"/C" + a.dir + "TIC.CFG"}, a.dir);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has_line(r.out, "* Attaches kept for 1:234/6 moved into " + flo)) << r.out;
    EXPECT_EQ(read_file(flo), flo_before + kept);
    EXPECT_EQ(list_dir(a.dir + "hold/BUSY/1"), std::vector<std::string>{});
    ASSERT_NO_FATAL_FAILURE(session(b, a));
    EXPECT_EQ(list_dir(b.dir + "inb"), (std::vector<std::string>{ctl_name, "NODEDIFF.A24", "OLD.TXT"})) << binkd_logs();
    EXPECT_EQ(read_file(b.dir + "inb/NODEDIFF.A24"), data);
    EXPECT_EQ(read_file(b.dir + "inb/" + ctl_name), ctl_bytes);
    EXPECT_EQ(read_file(b.dir + "inb/OLD.TXT"), "an earlier file\r\n");
    EXPECT_EQ(list_dir(a.dir + "outb"), std::vector<std::string>{}) << binkd_logs();
    EXPECT_EQ(file_size(ctl), 0);

    remove_file(b.dir + "inb/OLD.TXT");   // no control file names it
    auto rb = run_program(MOXTP_EXE, {"/C" + b.dir + "TIC.CFG"}, b.dir);
    EXPECT_EQ(rb.code, 0) << rb.out;
    check_tossed_at_b(rb.out, b.dir + "inb/" + ctl_name);
}

TEST_F(Binkd, TwoLeavesSendingInTheSameSecondLoseNothing) {
    // Two leaves of one hub, 1:234/5 (A) and 1:234/6 (B), each forward a
    // file from a downlink of theirs to the hub (1:234/1) in the same second
    // (one frozen clock): their control files, made by the same counter in
    // the same second and of equal size and time, still differ in name, so
    // binkd at the hub takes both instead of "already having" the second.
    node hub{root / "hub/", 1, free_port()};
    ASSERT_GT(hub.port, 0);
    hub.make_tree();
    a.write_tic_cfg("1:234/50 downpw *\n1:234/1 hubpw\n");
    b.write_tic_cfg("1:234/60 downpw *\n1:234/1 hubpw\n");
    a.write_binkd_cfg(hub, "sessionpw");
    b.write_binkd_cfg(hub, "sessionpw");
    hub.write_binkd_cfg(a, "sessionpw", "node 1:234/6@fidonet 127.0.0.1:" + std::to_string(b.port) + " sessionpw\n");
    const struct {
        node* leaf;
        std::string file, down;
    } leaves[] = {{&a, "FILEA.ZIP", "1:234/50"}, {&b, "FILEB.ZIP", "1:234/60"}};
    fixed_time = 1717200000;
    std::vector<std::string> ctls, bytes;
    for (const auto& l : leaves) {
        write_file(l.leaf->dir + "inb/" + l.file, data);
        write_file(l.leaf->dir + "inb/DOWN0001.TIC", "Area NODEDIFF\r\nFile " + l.file + "\r\nDesc Same size\r\nOrigin " +
                                                         l.down + "\r\nFrom " + l.down + "\r\nCRC " + crc +
                                                         "\r\nPath " + l.down +
                                                         " 1717200000 Sat Jun 01 00:00:00 2024 GMT\r\nSeenby " +
                                                         l.down + "\r\nPw downpw\r\n");
        os.time = fixed_clock;
        auto r = run_moxtp_inproc({"/C" + l.leaf->dir + "TIC.CFG"}, l.leaf->dir);
        os = real_os;
        ASSERT_EQ(r.code, 0) << r.out;
        ASSERT_EQ(no_errors(r.out), "") << r.out;
        auto flo = lines_of(read_file(l.leaf->dir + "outb/00EA0001.FLO"));
        ASSERT_EQ(flo.size(), 2u);
        std::string ctl = flo[1].substr(1);
        // the same time stamp to the second, as two runs in one second give
        struct timespec t[2] = {{1717200000, 0}, {1717200000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, ctl.c_str(), t, 0), 0);
        ctls.push_back(ctl);
        bytes.push_back(read_file(ctl));
    }
    ASSERT_EQ(file_size(ctls[0]), file_size(ctls[1]));
    EXPECT_NE(name_part(ctls[0]), name_part(ctls[1]));

    {
        mailer server({binkd, "-s", "-q", hub.dir + "binkd.cfg"}, hub.dir, hub.dir + "binkd.out");
        ASSERT_TRUE(wait_listening(server, hub.port, 20)) << "the hub's binkd does not listen\n" << binkd_logs();
        for (const auto& l : leaves) {
            mailer client({binkd, "-p", "-q", "-P", "1:234/1", l.leaf->dir + "binkd.cfg"}, l.leaf->dir,
                          l.leaf->dir + "binkd.out");
            ASSERT_TRUE(client.wait_end(60)) << "a leaf's poll did not end\n" << binkd_logs();
            EXPECT_EQ(client.code, 0) << binkd_logs();
        }
        server.stop();
    }
    std::vector<std::string> want = {"FILEA.ZIP", "FILEB.ZIP", name_part(ctls[0]), name_part(ctls[1])};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(hub.dir + "inb"), want) << read_file(hub.dir + "binkd.log");
    for (size_t i = 0; i < ctls.size(); ++i) EXPECT_EQ(read_file(hub.dir + "inb/" + name_part(ctls[i])), bytes[i]);
}

TEST_F(Binkd, AReplaceChainReachesAHoldDownlinkWhole) {
    // NODEDIFF.A20 to A24 arrive one a day, each replacing the one before,
    // while B (on hold: it calls A itself) does not call. When B calls at
    // last, A's binkd finds every file its flow file names, and B gets each
    // file and control file once.
    a.write_tic_cfg("1:234/1  hubpw   *\n"
                    "1:234/6  linkpw  H\n");
    std::string cfg = read_file(a.dir + "TIC.CFG");
    cfg.replace(cfg.find("NODEDIFF\n"), 9, "NODEDIFF\nLocal Replace\n");
    write_file(a.dir + "TIC.CFG", cfg);
    a.write_binkd_cfg(b, "sessionpw");
    b.write_binkd_cfg(a, "sessionpw");
    std::vector<std::string> want;
    for (int d = 0; d < 5; ++d) {
        std::string name = "NODEDIFF.A2" + std::to_string(d), content = "day " + std::to_string(d) + "\r\n";
        char day_crc[16];
        std::snprintf(day_crc, sizeof day_crc, "%X", crc32_of(content.data(), content.size()));
        write_file(a.dir + "inb/" + name, content);
        write_file(a.dir + "inb/HUB0000" + std::to_string(d) + ".TIC",
                   "Area NODEDIFF\r\nFile " + name + "\r\n" + (d ? "Replaces NODEDIFF.A2" + std::to_string(d - 1) + "\r\n" : "") +
                       "Desc Nodelist difference\r\nOrigin 1:234/1\r\nFrom 1:234/1\r\nCRC " + day_crc +
                       "\r\nPath 1:234/1 1717200000 Sat Jun 01 00:00:00 2024 GMT\r\nSeenby 1:234/1\r\nPw hubpw\r\n");
        auto r = run_program(MOXTP_EXE, {"/C" + a.dir + "TIC.CFG"}, a.dir);
        ASSERT_EQ(r.code, 0) << r.out;
        ASSERT_EQ(no_errors(r.out), "") << r.out;
        want.push_back(name);
    }
    auto flo = lines_of(read_file(a.dir + "outb/00EA0006.HLO"));
    ASSERT_EQ(flo.size(), 10u);
    for (size_t i = 1; i < flo.size(); i += 2) want.push_back(name_part(flo[i].substr(1)));
    for (size_t i = 0; i < flo.size(); i += 2) EXPECT_TRUE(exists(flo[i])) << flo[i];
    ASSERT_NO_FATAL_FAILURE(session(a, b));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(b.dir + "inb"), want) << binkd_logs();
    for (int d = 0; d < 5; ++d)
        EXPECT_EQ(read_file(b.dir + "inb/NODEDIFF.A2" + std::to_string(d)), "day " + std::to_string(d) + "\r\n");
    EXPECT_EQ(read_file(a.dir + "binkd.log").find("No such file"), std::string::npos) << binkd_logs();
    EXPECT_EQ(list_dir(a.dir + "outb"), std::vector<std::string>{}) << binkd_logs();

    // A's next run finds the replaced files unnamed and deletes them.
    auto r = run_program(MOXTP_EXE, {"/C" + a.dir + "TIC.CFG"}, a.dir);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(list_dir(a.area()), (std::vector<std::string>{"FILES.BBS", "NODEDIFF.A24"})) << r.out;
    EXPECT_EQ(lines_starting(read_file(a.area() + "FILES.BBS"), "NODEDIFF."),
              std::vector<std::string>{"NODEDIFF.A24  Nodelist difference"});
}

namespace {

// The processor run of the test below stops once it has written B's flow
// file, holding B's flag, until the test lets it go on.
int to_test = -1, from_test = -1;
bool stopped_once = false;
ssize_t stopping_write(int fd, const void* b, size_t n) {
    ssize_t r = real_os.write(fd, b, n);
    char path[64], target[4096] = {};
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t len = ::readlink(path, target, sizeof target - 1);
    if (!stopped_once && len > 0 && std::string(target).find("outb/00EA0006.FLO") != std::string::npos) {
        stopped_once = true;
        char c = 's';
        if (::write(to_test, &c, 1) != 1 || ::read(from_test, &c, 1) != 1) ::_exit(120);
    }
    return r;
}

}  // namespace

TEST_F(Binkd, AFlagTheRunHoldsMakesASessionBusyThenTheAttachGoesOut) {
    a.write_binkd_cfg(b, "sessionpw");
    b.write_binkd_cfg(a, "sessionpw");
    hub_sends_to_a();
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    pid_t child = ::fork();
    if (child == 0) {
        to_test = up[1];
        from_test = down[0];
        os.write = stopping_write;
        auto r = run_moxtp_inproc({"/C" + a.dir + "TIC.CFG"}, a.dir);
        os = real_os;
        ::_exit(r.code);
    }
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);   // A's run holds B's flag now
    EXPECT_TRUE(exists(a.dir + "outb/00ea0006.bsy"));
    ASSERT_NO_FATAL_FAILURE(session(a, b, false));
    EXPECT_NE(read_file(b.dir + "binkd.log").find("busy"), std::string::npos) << binkd_logs();
    EXPECT_EQ(list_dir(b.dir + "inb"), std::vector<std::string>{}) << binkd_logs();

    ASSERT_EQ(::write(down[1], "g", 1), 1);   // the run goes on and ends
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
    EXPECT_FALSE(exists(a.dir + "outb/00ea0006.bsy"));
    auto flo = lines_of(read_file(a.dir + "outb/00EA0006.FLO"));
    ASSERT_EQ(flo.size(), 2u);
    std::string ctl_name = name_part(flo[1].substr(1));
    ASSERT_NO_FATAL_FAILURE(session(a, b));
    EXPECT_EQ(list_dir(b.dir + "inb"), (std::vector<std::string>{ctl_name, "NODEDIFF.A24"})) << binkd_logs();
    EXPECT_EQ(read_file(b.dir + "inb/NODEDIFF.A24"), data);
}
