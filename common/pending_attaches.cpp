/*
 * Answers whether a file is still named by something waiting to be sent, so that callers can hold
 * back its removal. pending_attaches::names asks MAIL in Fido mode or the zone outbounds
 * otherwise, then the kept files in both modes, and stops at the first hit. Doubt counts as a hit
 * there, whereas flow_files_naming collects just the flow files in which a matching line was
 * really read.
 */
#include "pending_attaches.h"

#include <cerrno>

#include "fileio.h"
#include "files.h"
#include "kept_attaches.h"
#include "log.h"
#include "netmail.h"
#include "records.h"

namespace {

// A listed message that is gone when it is opened (the mailer has sent it
// meanwhile), or is no longer a file, is passed over, as a directory scan
// passes over it.
bool message_gone(int err) { return err == ENOENT || err == EISDIR || err == EINVAL; }

}  // namespace

// Returns -1 for a match and for a failed open or read alike, so a caller testing for nonzero
// keeps the file whenever the answer is unknown. 0 is given only after every line was read.
int test_flo_file_4_pt(const std::string& flo_path, const std::string& path) {
    File flo;
    if (!flo.open(flo_path, "r")) {
        log_msg(fmt("!Can't open %s for read in test_flo_4_pt()", flo_path.c_str()));
        log_msg("!Won't delete Passthru file");
        return -1;
    }
    std::string line;
    for (;;) {
        rd st = flo.read_whole_line(line);
        if (st == rd::eof) break;
        if (st == rd::error) {
            log_msg(fmt("!Error reading %s in test_flo_4_pt()", flo_path.c_str()));
            return -1;
        }
        if (iequals(trim_right(line), path)) return -1;
    }
    return 0;
}

// Stops at the first flow file that gives nonzero; a pattern that matches nothing yields 0.
int test_flo_dir_4_pt(const char* pattern, const std::string& dir, const std::string& path) {
    dir_scan scan;
    find_result r;
    for (int rc = find_first(dir + pattern, 0, r, scan); rc == 0; rc = find_next(scan, r))
        if (test_flo_file_4_pt(join_path(dir, r.name), path) != 0) return -1;
    return 0;
}

bool named_by_work_records(const std::string&) { return false; }

bool flow_file_names(const std::string& flo_path, const std::string& path) {
    File flo;
    if (!flo.open(flo_path, "r")) return false;
    std::string line;
    while (flo.read_whole_line(line) == rd::ok)
        if (iequals(trim_right(line), path)) return true;
    return false;
}

bool pending_attaches::names(const std::string& path) {
    if (cfg.fido) {
        if (mail_.names(path)) return true;
    } else {
        for (const auto& z : zone_table) {
            if (test_flo_dir_4_pt("*.?LO", z.outbound, path) != 0) return true;
            if (test_flo_dir_4_pt("*.N?O", z.outbound, path) != 0) return true;
        }
    }
    // Lines kept for busy systems go out later: they count as attaches.
    for (const auto& kept : kept_files())
        if (test_flo_file_4_pt(kept, path) != 0) return true;
    return named_by_work_records(path);
}

// The flag, not an empty vector, marks the listing as done, so a pass without kept files does not
// list the directories again at each question.
const std::vector<std::string>& pending_attaches::kept_files() {
    if (!kept_listed_) kept_ = kept_flow_files();
    kept_listed_ = true;
    return kept_;
}

std::vector<naming_flow_file> pending_attaches::flow_files_naming(const std::string& path) {
    std::vector<naming_flow_file> out;
    for (const auto& z : zone_table) {
        for (const char* pattern : {"*.?LO", "*.N?O"}) {
            std::vector<std::string> names;
            list_files(z.outbound + pattern, names);
            for (const auto& name : names)
                if (flow_file_names(join_path(z.outbound, name), path)) out.push_back({z.outbound, name, false});
        }
    }
    for (const auto& kept : kept_files())
        if (flow_file_names(kept, path)) out.push_back({dir_part(kept), name_part(kept), true});
    return out;
}

void mail_attaches::read() {
    // Set before any message is opened, so the early returns below also count as read and MAIL is
    // not scanned again after a failure.
    read_ = true;
    std::vector<std::string> names;
    list_files(cfg.mail_dir + "*.MSG", names);
    for (const auto& name : names) {
        std::string path = join_path(cfg.mail_dir, name);
        File f;
        if (!f.open(path, "r+b")) {
            if (message_gone(errno)) continue;
            failure_ = fmt("!Can't open Netmail MSG %s for Read/Write", path.c_str());
            return;
        }
        msg_header h;
        if (read_msg_header(f, h) != 0) {
            failure_ = fmt("!Error reading %s%s", cfg.mail_dir.c_str(), name.c_str());
            return;
        }
        f.close();
        if (is_own_attach(h)) named_.insert(to_lower(msg_subject_word(h)));
    }
}

bool mail_attaches::names(const std::string& file_path) {
    if (!read_) read();
    // MAIL was read up to its first unreadable message, which a look
    // through MAIL meets for every file that no message before it names.
    if (named_.count(to_lower(file_path))) return true;
    // Example: the first message names a.zip, the second cannot be opened. named_ then holds a.zip
    // alone; a question for a.zip returns true above without a log line, while one for b.zip gets
    // past this test, logs both lines and returns true.
    if (failure_.empty()) return false;
    log_msg(failure_);
    log_msg(fmt("!Passthru Processing for %s skipped,", file_path.c_str()));
    return true;
}
