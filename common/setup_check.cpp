#include "setup_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "announcements.h"
#include "autocreate.h"
#include "config.h"
#include "exec_statements.h"
#include "fileio.h"
#include "lock_file.h"
#include "log.h"
#include "records.h"

namespace {

// What the checks share.
struct setup {
    uid_t user = 0;
    std::string user_name;
    bool hold_known = false;   // HOLD is there: its owner is the node's user
    uid_t hold_owner = 0;
    std::string hold_owner_name;
    bool passwords = false;    // some node list holds a password
};

std::string name_of_user(uid_t uid) {
    struct passwd* pw = ::getpwuid(uid);
    return pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

// A directory prefix as a path: without its separator, "." for none.
std::string as_path(const std::string& dir) {
    if (dir.empty()) return ".";
    if (dir.size() > 1 && dir.back() == '/') return dir.substr(0, dir.size() - 1);
    return dir;
}

bool status_of(const std::string& path, struct stat& st) { return os.stat(as_path(path).c_str(), &st) == 0; }

// Why this user may not use a path as `mode` says, or "" when it may.
std::string access_fault(const setup& s, const std::string& path, int mode) {
    if (os.faccessat(AT_FDCWD, as_path(path).c_str(), mode, AT_EACCESS) == 0) return {};
    if (errno == EROFS) return "on a read-only file system";
    if (errno != EACCES && errno != EPERM) return std::strerror(errno);
    return ((mode & W_OK) ? "not writable by " : "not readable by ") + s.user_name;
}

// Why a directory does not serve this user: it must be listed, entered and
// written.
std::string directory_access_fault(const setup& s, const std::string& dir) {
    std::string why = access_fault(s, dir, W_OK | X_OK);
    return why.empty() ? access_fault(s, dir, R_OK) : why;
}

std::string owner_fault(const setup& s, const struct stat& st) {
    if (!s.hold_known || st.st_uid == s.hold_owner) return {};
    return "owned by " + name_of_user(st.st_uid) + ", not by " + s.hold_owner_name + ", the owner of HOLD";
}

void problem(const std::string& what, const std::string& why) { log_msg("!" + what + ": " + why); }

// ---- the directories TIC.CFG names ---------------------------------------------------------

struct named_dir {
    std::string label;   // the statement: "HOLD", "ZONE 2", "AREA NODEDIFF"
    std::string dir;     // a prefix ending in '/'
    std::string shown() const { return label + " " + as_path(dir); }
};

std::vector<named_dir> directories() {
    std::vector<named_dir> v;
    if (cfg.in_set) v.push_back({"IN", cfg.in_dir});
    if (cfg.hold_set) v.push_back({"HOLD", cfg.hold_dir});
    if (cfg.qdir_set) v.push_back({"QDIR", cfg.qdir});
    if (!cfg.temp_dir.empty()) v.push_back({"TEMP", cfg.temp_dir});
    if (cfg.mail_set) v.push_back({"MAIL", cfg.mail_dir});
    if (!cfg.stopdup_dir.empty()) v.push_back({"STOPDUP", cfg.stopdup_dir});
    if (!cfg.replace_dir.empty()) v.push_back({"REPLACE", cfg.replace_dir});
    for (const auto& z : zone_table) v.push_back({"ZONE " + std::to_string(z.zone), z.outbound});
    for (const auto& a : area_table) v.push_back({"AREA " + a.name, a.dir});
    return v;
}

// Each directory is listed, entered and written by the node's user and
// belongs to it: a directory that root made stops the mailer or the next
// run. (One that is not there was reported as the configuration was read.)
void check_directories(setup& s) {
    for (const auto& d : directories()) {
        struct stat st;
        if (!status_of(d.dir, st) || !S_ISDIR(st.st_mode)) continue;
        std::string why = directory_access_fault(s, d.dir);
        if (!why.empty()) problem(d.shown(), why);
        why = owner_fault(s, st);
        if (!why.empty()) problem(d.shown(), why);
    }
}

// A file moved into an area that is IN (or QDIR) would be taken for a
// received (or held) one; HOLD in IN would toss the node's own control files.
void check_same_directories(setup&) {
    if (cfg.in_set && cfg.qdir_set && same_file(cfg.in_dir, cfg.qdir))
        problem("QDIR " + as_path(cfg.qdir), "the same directory as IN");
    if (cfg.in_set && cfg.hold_set && same_file(cfg.in_dir, cfg.hold_dir))
        problem("HOLD " + as_path(cfg.hold_dir), "the same directory as IN");
    for (const auto& a : area_table) {
        named_dir d{"AREA " + a.name, a.dir};
        if (cfg.in_set && same_file(cfg.in_dir, a.dir)) problem(d.shown(), "the same directory as IN");
        if (cfg.qdir_set && same_file(cfg.qdir, a.dir)) problem(d.shown(), "the same directory as QDIR");
    }
}

// Files are moved from IN, and held files from QDIR, into the areas: across
// file systems every move is a copy, slower and twice the room meanwhile.
void check_file_systems(setup&) {
    struct stat in {}, qdir {};
    bool in_known = cfg.in_set && status_of(cfg.in_dir, in);
    bool qdir_known = cfg.qdir_set && status_of(cfg.qdir, qdir);
    for (const auto& a : area_table) {
        struct stat st;
        if (!status_of(a.dir, st)) continue;
        named_dir d{"AREA " + a.name, a.dir};
        if (in_known && st.st_dev != in.st_dev)
            problem(d.shown(), "on another file system than IN, so every file is copied into it, not moved");
        if (qdir_known && st.st_dev != qdir.st_dev)
            problem(d.shown(), "on another file system than QDIR, so every held file is copied into it, not moved");
    }
}

// A lock file that another user (root, by hand) made keeps every run out.
void check_lock_file(setup& s) {
    if (!cfg.hold_set) return;
    std::string path = join_path(cfg.hold_dir, LOCK_FILE_NAME);
    struct stat st;
    if (os.stat(path.c_str(), &st) != 0) return;
    std::string why = access_fault(s, path, W_OK);
    if (!why.empty()) problem("HOLD " + path, why + ", so no run can take the lock");
}

// A file that is to be written (LOGFILE, a file list with a directory): it
// is writable, or its directory lets it be created.
std::string file_write_fault(const setup& s, const std::string& path, bool owned) {
    struct stat st;
    if (os.stat(path.c_str(), &st) == 0) {
        std::string why = access_fault(s, path, W_OK);
        if (why.empty() && owned && S_ISREG(st.st_mode)) why = owner_fault(s, st);
        return why;
    }
    if (errno != ENOENT) return std::strerror(errno);
    std::string dir = as_path(dir_part(path));
    std::string fault = directory_fault(dir);
    if (fault != "a directory") return "cannot be created: " + dir + ": " + fault;
    std::string why = access_fault(s, dir, W_OK | X_OK);
    return why.empty() ? std::string() : "cannot be created: " + dir + ": " + why;
}

void check_log_file(setup& s) {
    if (cfg.logfile.empty()) return;
    std::string why = file_write_fault(s, cfg.logfile, true);
    if (!why.empty()) problem("LOGFILE " + cfg.logfile, why);
}

// File lists named with a directory of their own (a bare name lies in the
// area's directory, checked above).
void check_list_files(setup& s) {
    if (cfg.listname.find('/') != std::string::npos) {
        std::string why = file_write_fault(s, cfg.listname, false);
        if (!why.empty()) problem("LISTNAME " + cfg.listname, why);
    }
    for (const auto& a : area_table) {
        if (a.listname.find('/') == std::string::npos) continue;
        std::string why = file_write_fault(s, a.listname, false);
        if (!why.empty()) problem("AREA " + a.name + " ListName " + a.listname, why);
    }
}

// Every system of a node list is reached through the outbound of its zone:
// one without a ZONE statement gets nothing. Reading the lists also reports
// a line without a password, and Crash with Hold.
void check_node_lists(setup& s) {
    for (const auto& a : area_table) {
        if (!seek_cfg(a.inpos)) {
            log_msg(fmt("!Can't position %s at the node list of area %s", cfg.cfg_name.c_str(), a.name.c_str()));
            continue;
        }
        node_list list;
        if (read_node_list(list) != 0) continue;
        if (!list.empty()) s.passwords = true;
        for (const auto& n : list) {
            bool known = false;
            for (const auto& z : zone_table) known = known || z.zone == n.zone;
            if (!known)
                problem("AREA " + a.name, fmt("%d:%d/%d is in zone %d, which has no ZONE statement", n.zone, n.net,
                                              n.node, n.zone));
        }
    }
}

// A file of a known name is a duplicate by its CRC only when the DUP records
// carry the CRC, which only CRC2DUP makes them do.
void check_dupbycrc(setup&) {
    if (cfg.crc2dup) return;
    const char* why = "without CRC2DUP the DUP records carry no CRC, so it makes no difference";
    if (cfg.dupbycrc) {
        problem("DUPBYCRC", why);
        return;
    }
    for (const auto& a : area_table)
        if (a.options & AREA_DUPBYCRC) problem("AREA " + a.name + " Local DupByCRC", why);
}

// An ANNOUNCE pattern that takes no area (a misspelt tag, or a pattern for a
// PassThru area, which only its very tag takes) announces nothing.
void check_announcements(setup&) {
    for (const auto& line : cfg.announce) {
        for (const auto& p : line.patterns) {
            bool takes = false;
            for (const auto& a : area_table) takes = takes || pattern_announces(p, a);
            if (!takes) problem("ANNOUNCE " + line.echo + " " + p, "no area is announced by it");
        }
    }
}

// The node lists' passwords are for the node's user (and group) alone.
void check_config_file(setup& s) {
    struct stat st;
    if (!s.passwords || os.fstat(cfg_file.fd(), &st) != 0) return;
    if (st.st_mode & S_IROTH)
        problem(cfg_file.path(), "readable by every user, and it holds the passwords of its node lists (chmod o-r)");
}

// An EXEC command whose program is not there, or that this user may not run,
// fails for every file it is meant for; each program is reported once.
void check_exec_programs(setup& s) {
    std::vector<std::string> seen;
    for (const auto& st : exec_table) {
        const std::string& program = st.words[0];
        if (std::find(seen.begin(), seen.end(), program) != seen.end()) continue;
        seen.push_back(program);
        struct stat info;
        std::string why;
        if (os.stat(program.c_str(), &info) != 0) why = errno == ENOENT ? "no such file" : std::strerror(errno);
        else if (!S_ISREG(info.st_mode)) why = "not a regular file";
        else if (os.faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) != 0)
            why = errno == EACCES || errno == EPERM ? "not executable by " + s.user_name : std::strerror(errno);
        if (!why.empty()) problem("EXEC " + program, why);
    }
}

// An area created on arrival is made in its AUTOCREATE base directory: one
// that is not there, or that the node's user may not write, makes none.
void check_autocreate(setup& s) {
    for (const auto& r : autocreate_table) {
        std::string what = "AUTOCREATE " + r.pattern + " " + as_path(r.base);
        std::string fault = directory_fault(r.base);
        if (fault != "a directory") {
            problem(what, fault);
            continue;
        }
        std::string why = directory_access_fault(s, r.base);
        if (!why.empty()) problem(what, why);
        struct stat st;
        if (status_of(r.base, st)) {
            why = owner_fault(s, st);
            if (!why.empty()) problem(what, why);
        }
    }
}

// The checks, in the order of their report. A new statement adds its own.
using setup_check = void (*)(setup&);
constexpr setup_check checks[] = {
    check_directories, check_same_directories, check_file_systems, check_lock_file,   check_log_file,
    check_list_files,  check_node_lists,       check_dupbycrc,     check_announcements, check_config_file,
    check_exec_programs, check_autocreate,
};

}  // namespace

int check_setup() {
    if (cfg_file.is_open()) {
        setup s;
        s.user = ::geteuid();
        s.user_name = name_of_user(s.user);
        struct stat st;
        if (cfg.hold_set && status_of(cfg.hold_dir, st) && S_ISDIR(st.st_mode)) {
            s.hold_known = true;
            s.hold_owner = st.st_uid;
            s.hold_owner_name = name_of_user(st.st_uid);
        }
        if (s.user == 0 && s.hold_known && s.hold_owner != 0)
            log_msg(fmt("#Checked as root, who may write anywhere: run the check as %s (runuser -u %s -- %s --check)",
                        s.hold_owner_name.c_str(), s.hold_owner_name.c_str(), announcer_mode ? "ovadop" : "moxtp"));
        for (setup_check c : checks) c(s);
    }
    int problems = error_messages_logged();
    if (problems == 0) std::fprintf(log_out, "Configuration OK\n");
    else std::fprintf(log_out, "%d problem(s)\n", problems);
    log_flush();
    return problems == 0 ? 0 : EXIT_SETUP_PROBLEMS;
}
