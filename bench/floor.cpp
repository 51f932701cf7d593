// The floor of a whole processor run, and the tools of bench_run.sh.
//
//   bench_floor prepare <set-dir> <count> <seed>
//       Makes the data set: <count> files FB000001.ZIP ... of random sizes
//       between 4 KiB and 1 MiB (random bytes, fixed seed) and one received
//       TIC for each (RX000001.TIC ...), from the hub 1:234/1 with password
//       hubpw, into area BENCH.
//
//   bench_floor run <in-dir> <area-dir> <hold-dir> <outb-dir> <links> [flags]
//       Only the file work that a run over that inbound cannot avoid: reads
//       each received TIC and deletes it, reads each file once (folding its
//       CRC-32, which has to be checked), renames it into the area, appends
//       one line to the area's FILES.BBS, writes one control file of the
//       usual size per linked system and appends the two FLO lines per
//       linked system. The FLO files stay open for the whole run. With
//       "flags", every append to a FLO file is made under the system's
//       busy flag, as the run's are: the flag (00ea0065.bsy beside
//       00EA0065.FLO) created exclusively with the process id in it before
//       the append, and removed after it.
//
//   bench_floor mail <mail-dir> <count>
//       Fills a netmail directory with <count> stored messages of other
//       programs, 1.msg to <count>.msg: plain netmail, and every fourth a
//       file attach of another processor (all four attach bits, another
//       from name).
//
//   bench_floor leftovers <mail-dir> <hold-dir> <area-dir> <first-number> <count> [ctl]
//       What earlier Fido-mode runs left: <count> control files in HOLD
//       (LO00001.tic ..., every fifth an FLE, every tenth empty) and, from
//       message <first-number> on, own attaches still pending for some of
//       them (in the two-message form, in the one-message form, in small
//       letters) and attaches that protect nothing (Local bit missing); and
//       <count> / 4 passed-through files in the area (PT00001.ZIP ...) with
//       their records in HOLD, some still attached; with "ctl", the
//       control files and their attaches alone.
//
//   bench_floor bigfile <set-dir> <mebibytes> <seed>
//       One large received file, BIG00001.ZIP of <mebibytes> MiB (random
//       bytes, fixed seed, written a MiB at a time), and its TIC
//       BIG00001.TIC, from the hub as above.
//
//   bench_floor bigtic <set-dir> <bytes> <seed>
//       A received control file of <bytes> bytes, HUGE0001.TIC, for a small
//       file HUGE0001.ZIP: the usual lines, then lines of 1,000 characters
//       that a processor carries into the control files it writes, up to the
//       size, and the password last.
//
//   bench_floor measure <program> [<args>...]
//       Runs the program and prints "wall=<seconds> maxrss_kb=<kilobytes>"
//       on standard error: the stand-in for /usr/bin/time -v.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "crc32.h"
#include "netmail.h"

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void write_all(int fd, const char* p, size_t n, const std::string& what) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            die("write " + what);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void write_file(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("create " + path);
    write_all(fd, text.data(), text.size(), path);
    if (::close(fd) != 0) die("close " + path);
}

std::string read_small(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) die("open " + path);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    if (n < 0) die("read " + path);
    ::close(fd);
    return s;
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

struct xorshift {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

std::string dir_prefix(std::string d) {
    if (d.empty() || d.back() != '/') d += '/';
    return d;
}

// "Path" text of a time: seconds and the 24-character GMT date.
std::string path_time(long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm g {};
    ::gmtime_r(&tt, &g);
    char b[64];
    std::strftime(b, sizeof b, "%a %b %d %H:%M:%S %Y", &g);
    return std::to_string(t) + " " + b + " GMT";
}

int prepare(const std::string& set, unsigned count, uint64_t seed) {
    std::string dir = dir_prefix(set);
    xorshift rng{seed * 0x9E3779B97F4A7C15ull + 1};
    std::vector<char> buf(1 << 20);
    const long now = static_cast<long>(::time(nullptr)) - 3600;
    for (unsigned i = 1; i <= count; ++i) {
        size_t size = 4096 + static_cast<size_t>(rng.next() % (1048576 - 4096 + 1));
        for (size_t k = 0; k + 8 <= size; k += 8) {
            uint64_t v = rng.next();
            std::memcpy(&buf[k], &v, 8);
        }
        for (size_t k = size & ~size_t{7}; k < size; ++k) buf[k] = static_cast<char>(rng.next());
        char name[16];
        std::snprintf(name, sizeof name, "FB%06u.ZIP", i);
        int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) die(std::string("create ") + name);
        write_all(fd, buf.data(), size, name);
        if (::close(fd) != 0) die(std::string("close ") + name);
        uint32_t crc = crc32_of(buf.data(), size);
        char tic[16];
        std::snprintf(tic, sizeof tic, "RX%06u.TIC", i);
        write_file(dir + tic, crlf({"Area BENCH", std::string("File ") + name,
                                    "Desc Benchmark file number " + std::to_string(i), "Origin 1:234/1",
                                    "From 1:234/1", "CRC " + hex(crc), "Created by the hub",
                                    "Path 1:234/1 " + path_time(now), "Seenby 1:234/1", "Pw hubpw"}));
    }
    return 0;
}

// The random bytes of a file, a MiB at a time, written as they are made.
uint32_t write_random(const std::string& path, size_t size, xorshift& rng) {
    std::vector<char> buf(1 << 20);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("create " + path);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t off = 0; off < size;) {
        const size_t n = std::min(buf.size(), size - off);
        for (size_t k = 0; k < n; k += 8) {
            uint64_t v = rng.next();
            std::memcpy(&buf[k], &v, std::min<size_t>(8, n - k));
        }
        write_all(fd, buf.data(), n, path);
        crc = crc32_update(crc, buf.data(), n);
        off += n;
    }
    if (::close(fd) != 0) die("close " + path);
    return ~crc;
}

std::vector<std::string> tic_head(const std::string& file, const std::string& desc, uint32_t crc, long now) {
    return {"Area BENCH", "File " + file, "Desc " + desc, "Origin 1:234/1", "From 1:234/1", "CRC " + hex(crc),
            "Created by the hub", "Path 1:234/1 " + path_time(now), "Seenby 1:234/1"};
}

int bigfile(const std::string& set, size_t mib, uint64_t seed) {
    std::string dir = dir_prefix(set);
    xorshift rng{seed * 0x9E3779B97F4A7C15ull + 3};
    const uint32_t crc = write_random(dir + "BIG00001.ZIP", mib << 20, rng);
    auto lines = tic_head("BIG00001.ZIP", "A large file", crc, static_cast<long>(::time(nullptr)) - 3600);
    lines.push_back("Pw hubpw");
    write_file(dir + "BIG00001.TIC", crlf(lines));
    return 0;
}

int bigtic(const std::string& set, size_t bytes, uint64_t seed) {
    std::string dir = dir_prefix(set);
    xorshift rng{seed * 0x9E3779B97F4A7C15ull + 5};
    const uint32_t crc = write_random(dir + "HUGE0001.ZIP", 4096, rng);
    std::string text = crlf(tic_head("HUGE0001.ZIP", "A file with a large control file", crc,
                                     static_cast<long>(::time(nullptr)) - 3600));
    const std::string last = "Pw hubpw\r\n";
    int fd = ::open((dir + "HUGE0001.TIC").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("create HUGE0001.TIC");
    write_all(fd, text.data(), text.size(), "HUGE0001.TIC");
    size_t size = text.size();
    std::string line;
    for (unsigned n = 1; size + last.size() < bytes; ++n) {
        line = "Note " + std::to_string(n) + " ";
        while (line.size() < 998) line += static_cast<char>('a' + rng.next() % 26);
        line.resize(std::min<size_t>(998, bytes - last.size() - size - 2));
        line += "\r\n";
        write_all(fd, line.data(), line.size(), "HUGE0001.TIC");
        size += line.size();
    }
    write_all(fd, last.data(), last.size(), "HUGE0001.TIC");
    if (::close(fd) != 0) die("close HUGE0001.TIC");
    return 0;
}

std::string field(const std::string& tic, const char* key) {
    size_t n = std::strlen(key);
    size_t pos = 0;
    while (pos < tic.size()) {
        size_t end = tic.find('\n', pos);
        if (end == std::string::npos) end = tic.size();
        if (tic.compare(pos, n, key) == 0) {
            std::string v = tic.substr(pos + n, end - pos - n);
            while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
            return v;
        }
        pos = end + 1;
    }
    return "";
}

int run(const std::string& in_arg, const std::string& area_arg, const std::string& hold_arg,
        const std::string& outb_arg, unsigned links, bool flags) {
    std::string in = dir_prefix(in_arg), area = dir_prefix(area_arg), hold = dir_prefix(hold_arg),
                outb = dir_prefix(outb_arg);
    std::vector<std::string> tics;
    DIR* d = ::opendir(in.c_str());
    if (!d) die("opendir " + in);
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".tic") == 0) tics.push_back(n);
    }
    ::closedir(d);

    std::vector<int> flo(links);
    std::vector<std::string> flag(links);
    const std::string pid_text = std::to_string(::getpid()) + "\n";
    for (unsigned k = 0; k < links; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "%04X%04X.FLO", 234u, 101u + k);
        flo[k] = ::open((outb + name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (flo[k] < 0) die(std::string("open ") + name);
        std::snprintf(name, sizeof name, "%04x%04x.bsy", 234u, 101u + k);
        flag[k] = outb + name;
    }
    int bbs = ::open((area + "FILES.BBS").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (bbs < 0) die("open FILES.BBS");

    std::vector<char> buf(1 << 20);
    unsigned serial = 0;
    const long now = static_cast<long>(::time(nullptr));
    for (const auto& t : tics) {
        std::string tic = read_small(in + t);
        std::string file = field(tic, "File "), desc = field(tic, "Desc ");
        std::string src = in + file, dst = area + file;
        int fd = ::open(src.c_str(), O_RDONLY);
        if (fd < 0) die("open " + src);
        uint32_t crc = 0xFFFFFFFFu;
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0) crc = crc32_update(crc, buf.data(), static_cast<size_t>(n));
        if (n < 0) die("read " + src);
        ::close(fd);
        crc = ~crc;
        // a rename that never replaces, as the run's own
        if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) die("rename " + src);
        std::string line = file + std::string(file.size() < 13 ? 13 - file.size() : 0, ' ') + " " + desc + "\r\n";
        write_all(bbs, line.data(), line.size(), "FILES.BBS");

        // The lines every control file of this file shares, then one per system.
        std::vector<std::string> body = {"Origin 1:234/1",
                                         "From 1:234/5",
                                         "File " + file,
                                         "Desc " + desc,
                                         "CRC " + hex(crc),
                                         "Created by MOXT v2.10 File Echo Processor",
                                         field(tic, "Path ").empty() ? "Path 1:234/1" : "Path " + field(tic, "Path "),
                                         "Path 1:234/5 " + path_time(now),
                                         "Seenby 1:234/1",
                                         "Seenby 1:234/5"};
        for (unsigned k = 0; k < links; ++k) body.push_back("Seenby 1:234/" + std::to_string(101 + k));
        std::string common = crlf(body);
        for (unsigned k = 0; k < links; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "MX%06u.tic", ++serial);
            std::string path = hold + name;
            write_file(path, "Area BENCH\r\n" + common + "Pw pw" + std::to_string(101 + k) + "\r\n");
            std::string pair = dst + "\r\n#" + path + "\r\n";
            if (flags) {
                int f = ::open(flag[k].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
                if (f < 0) die("create " + flag[k]);
                write_all(f, pid_text.data(), pid_text.size(), flag[k]);
                if (::close(f) != 0) die("close " + flag[k]);
            }
            write_all(flo[k], pair.data(), pair.size(), "FLO file");
            if (flags && ::unlink(flag[k].c_str()) != 0) die("unlink " + flag[k]);
        }
        if (::unlink((in + t).c_str()) != 0) die("unlink " + t);
    }
    for (int fd : flo)
        if (::close(fd) != 0) die("close FLO file");
    if (::close(bbs) != 0) die("close FILES.BBS");
    return 0;
}

// A stored message: the header and the text, which ends in a zero byte.
void write_msg(const std::string& dir, int number, const std::string& from, const std::string& subject,
               uint16_t attr, const std::string& text) {
    msg_header h;
    std::memcpy(h.from.data(), from.data(), std::min(from.size(), h.from.size() - 1));
    std::memcpy(h.to.data(), "Sysop", 5);
    std::memcpy(h.subject.data(), subject.data(), std::min(subject.size(), h.subject.size() - 1));
    std::memcpy(h.date.data(), "05 Mar 24 01:07:09", 18);
    h.orig_net = 234;
    h.orig_node = 7;
    h.dest_net = 234;
    h.dest_node = 5;
    h.attr = attr;
    msg_header_bytes b = serialize_msg_header(h);
    std::string bytes(reinterpret_cast<const char*>(b.data()), b.size());
    bytes += text;
    bytes += '\0';
    write_file(dir + std::to_string(number) + ".msg", bytes);
}

int foreign_mail(const std::string& mail_arg, unsigned count) {
    std::string mail = dir_prefix(mail_arg);
    for (unsigned i = 1; i <= count; ++i) {
        int n = static_cast<int>(i);
        if (i % 4 == 0)
            write_msg(mail, n, "Other Processor", "/files/other/F" + std::to_string(i) + ".ZIP", MSG_OWN_ATTACH, "");
        else
            write_msg(mail, n, "Someone Else", "Message number " + std::to_string(i), MSG_PRIVATE | MSG_LOCAL,
                      "\x01MSGID: 1:234/7 " + hex(i) + "\rHello, sysop.\r");
    }
    return 0;
}

int leftovers(const std::string& mail_arg, const std::string& hold_arg, const std::string& area_arg, int first,
              unsigned count, bool control_files_only) {
    std::string mail = dir_prefix(mail_arg), hold = dir_prefix(hold_arg), area = dir_prefix(area_arg);
    int number = first;
    for (unsigned i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, i % 5 == 0 ? "LO%05u.FLE" : "LO%05u.tic", i);
        std::string ctl = hold + name;
        write_file(ctl, i % 10 == 0 ? std::string() : "Area BENCH\r\nFile OLD" + std::to_string(i) + ".ZIP\r\n");
        std::string lower = ctl;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        switch (i % 6) {
        case 0: write_msg(mail, number++, MSG_FROM_NAME, ctl, MSG_OWN_ATTACH, ""); break;
        case 1: write_msg(mail, number++, "moxt", "/f/O.ZIP " + lower, MSG_OWN_ATTACH | MSG_HOLD, ""); break;
        case 2: write_msg(mail, number++, MSG_FROM_NAME, ctl, MSG_OWN_ATTACH & ~MSG_LOCAL, ""); break;
        default: break;   // an orphan
        }
    }
    for (unsigned i = 1; !control_files_only && i <= count / 4; ++i) {
        char name[24], rec[24];
        std::snprintf(name, sizeof name, "PT%05u.ZIP", i);
        std::snprintf(rec, sizeof rec, "LP%05u.PT", i);
        write_file(area + name, "passed through");
        write_file(hold + rec, area + name);
        switch (i % 4) {
        case 0: write_msg(mail, number++, MSG_FROM_NAME, area + name, MSG_OWN_ATTACH, ""); break;
        case 1: write_msg(mail, number++, MSG_FROM_NAME, area + name + " " + hold + "LO1.tic", MSG_OWN_ATTACH, ""); break;
        case 2: write_msg(mail, number++, "Other", area + name, MSG_OWN_ATTACH, ""); break;
        default: break;   // no longer attached
        }
    }
    return 0;
}

int measure(char** argv) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        ::execvp(argv[0], argv);
        std::perror(argv[0]);
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    if (::wait4(pid, &status, 0, &ru) < 0) die("wait4");
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "wall=%.3f maxrss_kb=%ld\n", wall, ru.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_floor prepare <set-dir> <count> <seed>\n"
                 "       bench_floor run <in-dir> <area-dir> <hold-dir> <outb-dir> <links> [flags]\n"
                 "       bench_floor mail <mail-dir> <count>\n"
                 "       bench_floor leftovers <mail-dir> <hold-dir> <area-dir> <first-number> <count> [ctl]\n"
                 "       bench_floor bigfile <set-dir> <mebibytes> <seed>\n"
                 "       bench_floor bigtic <set-dir> <bytes> <seed>\n"
                 "       bench_floor measure <program> [<args>...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string mode = argv[1];
    if (mode == "prepare" && argc == 5)
        return prepare(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                       std::strtoull(argv[4], nullptr, 10));
    if (mode == "run" && (argc == 7 || (argc == 8 && std::string(argv[7]) == "flags")))
        return run(argv[2], argv[3], argv[4], argv[5], static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10)),
                   argc == 8);
    if (mode == "mail" && argc == 4)
        return foreign_mail(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    if (mode == "leftovers" && (argc == 7 || (argc == 8 && std::string(argv[7]) == "ctl")))
        return leftovers(argv[2], argv[3], argv[4], std::atoi(argv[5]),
                         static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10)), argc == 8);
    if (mode == "bigfile" && argc == 5)
        return bigfile(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    if (mode == "bigtic" && argc == 5)
        return bigtic(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    if (mode == "measure" && argc >= 3) return measure(argv + 2);
    return usage();
}
