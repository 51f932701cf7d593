/*
 * Gives a fuzz target a private directory tree and a clean process state to run the program in.
 * The constructor makes the tree and fixes the environment; between inputs clear() rebuilds it,
 * and place() or put() fill it before run_moxtp() starts the program there. An isolated_run moves
 * into the tree and swaps the file layer and log streams, and its destructor puts them back, so
 * the node must outlive the run. Trouble with the tree itself mostly ends in die(), which aborts.
 */
#include "scratch_node.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_plan.h"
#include "fileio.h"
#include "moxtp.h"
#include "records.h"

// The closing nullptr is the end mark that clear() and place() walk to, so it has to stay last. A
// directory named in default_config needs an entry here, or clear() will not make it.
const char* const node_dirs[] = {"in",  "hold", "qdir", "out", "out.002", "a1",  "a2",
                                 "a3",  "dup",  "repl", "tmp", "mail",    "dog", nullptr};

const char* const default_config =
    "IN in\n"
    "NET 234\n"
    "NODE 5\n"
    "AKA 2:280/50\n"
    "HOLD hold\n"
    "QDIR qdir\n"
    "TEMP tmp\n"
    "STOPDUP dup\n"
    "QUIET\n"
    "ZONE 1 out\n"
    "ZONE 2 out.002\n"
    "AREA a1 FILES\n"
    "1:234/1 pw1 *\n"
    "1:234/2 pw2 P\n"
    "1:234/3 pw3 C\n"
    "1:234/4 pw4 F\n"
    "2:280/1 pw5 A0\n"
    "AREA a2 NEWS\n"
    "Local PassThru\n"
    "1:234/1 pw1 *\n"
    "1:234/6 pw6 H\n"
    "AREA a3 MIRROR FILES\n"
    "Local Stopdup FILES\n"
    "1:234/1 pw1 *&\n"
    "1:234/7 pw7 T\n";

namespace {

// Reads errno, so call it straight after the failed call. Because abort() runs no destructors, the
// scratch tree stays on disk.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "fuzz harness: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

// Removes everything below a directory (not the directory itself).
void empty_dir(int dirfd) {
    // The stream owns dirfd from here on, yet the descriptor stays usable for unlinkat() and
    // openat() until closedir().
    DIR* d = fdopendir(dirfd);
    if (!d) die("fdopendir");
    // Names are gathered before anything is deleted, since removing entries while readdir() is
    // under way leaves it unspecified what it still returns.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (const auto& n : names) {
        // Plain files and symbolic links go here. A directory makes this call fail and is emptied
        // first, then removed with AT_REMOVEDIR.
        if (unlinkat(dirfd, n.c_str(), 0) == 0) continue;
        // O_NOFOLLOW keeps the recursion from walking through a link into a directory elsewhere.
        // The recursive call closes sub.
        int sub = openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) die("open " + n);
        empty_dir(sub);
        if (unlinkat(dirfd, n.c_str(), AT_REMOVEDIR) != 0) die("rmdir " + n);
    }
    closedir(d);   // closes dirfd
}

std::string base_dir() {
    const char* const places[] = {std::getenv("MOXT_FUZZ_DIR"), "/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char* c : places) {
        if (!c || !*c) continue;
        if (access(c, W_OK | X_OK) == 0) return c;
    }
    return ".";
}

// Opened once at the first call and shared by later runs, so setting MOXT_FUZZ_LOG after that
// changes nothing.
std::FILE* sink() {
    static std::FILE* f = std::getenv("MOXT_FUZZ_LOG") ? stderr : std::fopen("/dev/null", "w");
    return f;
}

}  // namespace

scratch_node::scratch_node(const char* target) {
    std::string tmpl = base_dir() + "/moxt_fuzz_" + target + "_XXXXXX";
    // mkdtemp() overwrites the X's in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) die("mkdtemp " + tmpl);
    root_ = std::string(buf.data()) + "/";
    // Every run sees the same environment, whatever the fuzzer was started with.
    setenv("TZ", "EST5EDT", 1);
    tzset();
    unsetenv("TIC");
    unsetenv("TEMP");
    setenv("SEADOG", (root_ + "dog").c_str(), 1);
    clear();
}

scratch_node::~scratch_node() {
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) empty_dir(fd);
    rmdir(root_.c_str());
}

// Files directly in the root go too, so a configuration put there must be written again after each
// call. mkdir() can insist on success because the tree is empty by then.
void scratch_node::clear() {
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("open " + root_);
    empty_dir(fd);
    for (const char* const* d = node_dirs; *d; ++d)
        if (mkdir((root_ + *d).c_str(), 0755) != 0) die(std::string("mkdir ") + *d);
}

static void write_out(const std::string& path, std::string_view content, int flags) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0644);
    if (fd < 0) die("create " + path);
    size_t done = 0;
    // write() may take fewer bytes than asked, so the rest is offered again from done. Empty
    // content skips the loop and just leaves the file created.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) die("write " + path);
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void scratch_node::put(const std::string& rel, std::string_view content) const {
    write_out(root_ + rel, content, O_TRUNC);
}

void scratch_node::append(const std::string& rel, std::string_view content) const {
    write_out(root_ + rel, content, O_APPEND);
}

// A file that can't be opened gives an empty string, just like an empty file; has() tells the two
// apart.
std::string scratch_node::read(const std::string& rel) const {
    std::string s;
    int fd = open((root_ + rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

std::vector<std::string> scratch_node::list(const std::string& rel) const {
    std::vector<std::string> names;
    DIR* d = opendir((root_ + rel).c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // readdir() order depends on the file system; sorting makes results comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

bool scratch_node::has(const std::string& rel) const {
    struct stat st;
    // lstat() looks at the entry itself, so a dangling link counts as present.
    return lstat((root_ + rel).c_str(), &st) == 0;
}

std::vector<input_part> scratch_node::place(const std::vector<input_part>& parts) const {
    std::vector<input_part> rest;
    for (const auto& p : parts) {
        // The split is at the first slash: "in/x.tic" is placed, while "in/a/b" leaves "a/b",
        // which plain_name() refuses. Of two parts with the same name the later one overwrites the
        // earlier.
        size_t slash = p.name.find('/');
        bool placed = false;
        if (slash != std::string::npos) {
            std::string dir = p.name.substr(0, slash), file = p.name.substr(slash + 1);
            bool known = false;
            for (const char* const* d = node_dirs; *d; ++d) known = known || dir == *d;
            if (known && plain_name(file)) {
                put(p.name, p.data);
                placed = true;
            }
        }
        if (!placed) rest.push_back(p);
    }
    return rest;
}

bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == 0) return false;
    return true;
}

bool safe_record(std::string_view content) {
    return content.find("..") == std::string_view::npos && content.find('/') != 0 &&
           content.find('~') == std::string_view::npos;
}

std::string tree_config(std::string_view text) {
    std::string out;
    for (const auto& line : part_lines(text)) {
        bool outside = line.find("..") != std::string::npos;
        // A slash counts only at the start of a word: "IN /x" is dropped whole, while "1:234/1 pw1
        // *" stays because its slash follows a digit.
        for (size_t i = 0; i < line.size() && !outside; ++i)
            if (line[i] == '/' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) outside = true;
        if (!outside) out += line + "\n";
    }
    return out;
}

// ---- one input's run ------------------------------------------------------------------------

isolated_run::isolated_run(const scratch_node& node) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) die("getcwd");
    old_cwd_ = buf;
    if (chdir(node.root().c_str()) != 0) die("chdir " + node.root());
    reset_globals();
    os = fuzz_os();
    log_out = sink();
    console_out = sink();
}

isolated_run::~isolated_run() {
    // Files are closed while os is still the layer they were used with; real_os comes back
    // afterwards.
    close_all_files();
    reset_globals();
    os = real_os;
    clear_fault_plan();
    log_out = stdout;
    console_out = stderr;
    if (chdir(old_cwd_.c_str()) != 0) die("chdir back");
}

int run_moxtp(const scratch_node& node, const std::vector<std::string>& args) {
    isolated_run run(node);
    std::vector<std::string> store = {"moxtp", "/CTIC.CFG"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into store, so it must be complete before this loop and unchanged until
    // moxtp_main() returns. The nullptr added next is not counted: without extra arguments argc is
    // 2.
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    return moxtp_main(static_cast<int>(store.size()), argv.data());
}

void finding(const std::string& what) {
    std::fprintf(stderr, "\n==moxt fuzz== FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}
