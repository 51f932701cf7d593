// The maintenance passes' work on stored netmail messages in Fido mode.
#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "log.h"
#include "netmail.h"
#include "records.h"
#include "release.h"

namespace {

constexpr const char* SEADOG_FLAG = "PACKETS.DOG";
constexpr const char* ORPHAN_TEMP = "TEMP.$$$";
constexpr size_t ORPHAN_LINE_LEN = 255;

// A SEAdog mailer shows a mail event by PACKETS.DOG in its directories.
bool seadog_event_active() {
    if (cfg.fido_temp_set && !find_name_ci(cfg.fido_temp_dir, SEADOG_FLAG).empty()) return true;
    if (cfg.seadog_set && !find_name_ci(cfg.seadog_dir, SEADOG_FLAG).empty()) return true;
    return false;
}

// The lines of TEMP.$$$, read back once, so that the orphan pass finds out
// in one look whether any line holds a candidate's full path (the upper-case
// HOLD path followed by the upper-case name). Every place where the HOLD
// path begins in a line is kept as the rest of the line behind it; a line
// holds the candidate exactly when one of these tails starts with the name,
// and sorted, the tails that start with a name follow each other from the
// first tail not below it.
class attached_paths {
public:
    // Reads the file from its start: false on a read error.
    bool read(File& subjects, const std::string& hold) {
        if (!subjects.rewind()) return false;
        std::string line;
        for (;;) {
            rd st = subjects.read_line(line, ORPHAN_LINE_LEN);
            if (st == rd::eof) break;
            if (st == rd::error) return false;
            trim_right(line);
            for (size_t at = line.find(hold); at != std::string::npos; at = line.find(hold, at + 1))
                tails_.push_back(line.substr(at + hold.size()));
        }
        std::sort(tails_.begin(), tails_.end());
        return true;
    }
    bool names(const std::string& name) const {
        auto it = std::lower_bound(tails_.begin(), tails_.end(), name);
        return it != tails_.end() && it->compare(0, name.size(), name) == 0;
    }

private:
    std::vector<std::string> tails_;
};

// Visits every stored message in MAIL, in the order MAIL lists them, until
// the visit returns false.
template <class F>
void each_message(F visit) {
    std::vector<std::string> names;
    list_files(cfg.mail_dir + "*.MSG", names);
    for (const auto& name : names)
        if (!visit(name)) return;
}

// A listed message that is gone when it is opened (the mailer has sent it
// meanwhile), or is no longer a file, is passed over, as a directory scan
// passes over it.
bool message_gone(int err) { return err == ENOENT || err == EISDIR || err == EINVAL; }

bool no_message(const File& f) { return !f.is_open() && message_gone(errno); }

}  // namespace

int release_netmail_attaches(release_attaches& attaches, const tic_rec& tic, const std::string& held,
                             const std::string& final_path) {
    if (seadog_event_active()) {
        log_msg("#Seadog mail event is active");
        int result = 0;
        bool attached = false;
        each_message([&](const std::string& name) {
            std::string path = join_path(cfg.mail_dir, name);
            File f;
            if (!f.open(path, "rb")) {
                if (no_message(f)) return true;
                log_msg(fmt("!Can't open Netmail MSG %s for pre-scan Read", path.c_str()));
                log_msg(fmt("!Release of %s postponed", tic.file.c_str()));
                result = 1;
                return false;
            }
            msg_header h;
            if (read_msg_header(f, h) != 0) {
                log_msg(fmt("!Error pre-scanning %s%s", cfg.mail_dir.c_str(), name.c_str()));
                log_msg(fmt("!Release of %s postponed", tic.file.c_str()));
                result = 1;
                return false;
            }
            f.close();
            if (is_own_attach(h) && iequals(msg_subject(h), held)) {
                log_msg(fmt("!Can't release %s during this Seadog mail event", tic.file.c_str()));
                attached = true;
                result = 1;
                return false;
            }
            return true;
        });
        if (result == 0 && !attached) log_msg(fmt("#There are no outstanding attaches for %s", tic.file.c_str()));
        return result;
    }
    return attaches.rewrite(tic, held, final_path);
}

// ---- the release pass's view of MAIL -----------------------------------------------------

namespace {

void insert_sorted(std::vector<size_t>& v, size_t at) { v.insert(std::lower_bound(v.begin(), v.end(), at), at); }

void erase_sorted(std::vector<size_t>& v, size_t at) {
    auto it = std::lower_bound(v.begin(), v.end(), at);
    if (it != v.end() && *it == at) v.erase(it);
}

}  // namespace

void release_attaches::unfile(size_t at) {
    message& m = messages_[at];
    if (m.failed) erase_sorted(failed_, at);
    if (m.own) erase_sorted(by_subject_[m.key], at);
    m.failed = m.own = false;
}

release_attaches::seen release_attaches::look(size_t at, File& f, msg_header& h) {
    unfile(at);
    message& m = messages_[at];
    std::string path = join_path(cfg.mail_dir, m.name);
    if (!f.open(path, "r+b")) {
        if (no_message(f)) return seen::gone;
        m.failure = fmt("!Can't open Netmail MSG %s for Read/Write", path.c_str());
    } else if (read_msg_header(f, h) != 0) {
        m.failure = fmt("!Error reading %s%s", cfg.mail_dir.c_str(), m.name.c_str());
    } else {
        if (is_own_attach(h)) {
            m.own = true;
            m.key = to_lower(msg_subject(h));
            insert_sorted(by_subject_[m.key], at);
        }
        return seen::read;
    }
    m.failed = true;
    insert_sorted(failed_, at);
    return seen::failed;
}

void release_attaches::add(const std::string& name) {
    if (!known_.insert(name).second) return;
    messages_.emplace_back();
    messages_.back().name = name;
    File f;
    msg_header h;
    look(messages_.size() - 1, f, h);
}

void release_attaches::read() {
    read_ = true;
    std::vector<std::string> names;
    list_files(cfg.mail_dir + "*.MSG", names);
    for (const auto& name : names) add(name);
    next_unseen_ = find_next_msg_number(mail_);
}

void release_attaches::take_new_messages() {
    int upto = find_next_msg_number(mail_);
    if (upto < 1) upto = MSG_NUMBER_MAX + 1;   // every number taken
    for (int number = next_unseen_; number >= 1 && number < upto; ++number) add(name_part(msg_path(number)));
    next_unseen_ = upto;
}

int release_attaches::rewrite(const tic_rec& tic, const std::string& held, const std::string& final_path) {
    // what is read now has been looked at for this rewrite already
    const size_t fresh = messages_.size();
    if (!read_) read();
    take_new_messages();
    auto may_be_invalid = [&] {
        log_msg(fmt("!If this MSG has an attach for %s,", tic.file.c_str()));
        log_msg("!it may be invalid");
    };
    // The messages that a look through MAIL can find something in, in its
    // order: those that could not be read, and the own attaches that named
    // the held path when they were read. Each is looked at anew.
    std::vector<size_t> visit = failed_;
    if (auto it = by_subject_.find(to_lower(held)); it != by_subject_.end())
        visit.insert(visit.end(), it->second.begin(), it->second.end());
    std::sort(visit.begin(), visit.end());
    for (size_t at : visit) {
        File f;
        msg_header h;
        seen st = at >= fresh && messages_[at].failed ? seen::failed : look(at, f, h);
        if (st == seen::gone) continue;
        if (st == seen::failed) {
            log_msg(messages_[at].failure);
            may_be_invalid();
            continue;
        }
        if (!is_own_attach(h) || !iequals(msg_subject(h), held)) continue;
        if (set_msg_subject(h, final_path) != 0) {
            log_msg(fmt("!Attach path too long for netmail subject: %s", final_path.c_str()));
            may_be_invalid();
            continue;
        }
        if (write_msg_header(f, h) != 0 || f.close() != 0) return 2;
        unfile(at);
        messages_[at].own = true;
        messages_[at].key = to_lower(final_path);
        insert_sorted(by_subject_[messages_[at].key], at);
    }
    return 0;
}

void kill_fido_orphans(mail_numbering& mail, const std::unordered_set<std::string>& recorded) {
    // The control files in HOLD, in the order a scan visits them. Those
    // this run has attached are no orphans: only when another one lies
    // there is MAIL read at all.
    std::vector<std::string> candidates;
    for (const char* mask : {"*.tic", "*.fle"}) {
        dir_scan scan;
        find_result r;
        for (int rc = find_first(cfg.hold_dir + mask, 0, r, scan); rc == 0; rc = find_next(scan, r))
            candidates.push_back(r.name);
    }
    bool others = false;
    for (const auto& c : candidates) others = others || (!mail.attached.count(to_upper(c)) && !recorded.count(to_upper(c)));
    if (!others) return;

    File subjects;
    std::string temp = join_path(cfg.temp_dir, ORPHAN_TEMP);
    if (!subjects.open(temp, "w+")) fatal("!Unable to open TEMP file to kill orphans", 1);
    // MAIL as listed for numbering, with the messages written since: only
    // own attaches can keep a control file, and while this run holds the
    // run lock nothing but this run writes them (the announcer takes the
    // same lock), so nothing that other programs have put into MAIL since
    // the listing can keep a control file. A message gone since is passed
    // over as one gone between a listing and its opening. Only an attach
    // whose subject holds the HOLD path can keep one.
    std::string hold = to_upper(cfg.hold_dir);
    dir_handle mail_dir(cfg.mail_dir);
    for (const auto& name : mail_messages(mail)) {
        msg_header h;
        head_read st = read_msg_header(mail_dir, name, h);
        if (st == head_read::not_opened) {
            if (message_gone(errno)) continue;
            fatal("!Can't open Netmail MSG seeking orphans", 1);
        }
        if (st == head_read::not_read) fatal(fmt("!Error reading %s%s", cfg.mail_dir.c_str(), name.c_str()), 1);
        if (!is_own_attach(h)) continue;
        std::string subject = to_upper(msg_subject(h));
        if (subject.find(hold) != std::string::npos) subjects.put_line(subject);
    }
    attached_paths attached;
    if (!attached.read(subjects, hold)) fatal("!Error reading TEMP file killing orphans", 1);
    for (const auto& c : candidates) {
        std::string name = to_upper(c);
        if (attached.names(name) || recorded.count(name)) continue;
        std::string candidate = hold + name;
        log_msg(fmt("#Killing orphan %s", candidate.c_str()));
        remove_file(join_path(cfg.hold_dir, c));
    }
    subjects.close();
    remove_file(temp);
}
