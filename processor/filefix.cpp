// The FileFix pass: links subscribe, unsubscribe and pause themselves by
// netmail to the robot.
//
// Every stored message in MAIL to one of the robot's names at one of our
// addresses, not yet marked received and not from us, is a request. A
// request from a FILEFIX link with its password is carried out: the changes
// of TIC.CFG are made in one rewrite, the configuration is read again (the
// rest of the run uses the new links), the robot replies, and the request is
// marked received (or deleted with FILEFIXKILL), so it is handled once. A
// wrong password changes nothing and gets a refusal; a sender without a
// FILEFIX statement changes nothing and gets no reply, so that a forged
// sender cannot make us send netmail to a third system. What cannot be done
// now (TIC.CFG or the reply cannot be written) leaves the request for the
// next run.
#include <algorithm>
#include <map>

#include "addr.h"
#include "cfg_rewrite.h"
#include "config.h"
#include "dates.h"
#include "filefix_links.h"
#include "filefix_request.h"
#include "files.h"
#include "log.h"
#include "longnames.h"
#include "moxtp.h"
#include "msgid.h"
#include "netmail.h"

namespace {

constexpr const char* REPLY_SUBJECT = "FileFix reply";
constexpr size_t ECHO_MAX = 70;   // of a command as the reply repeats it
// Past this much reply text the rest of a request is answered "too long".
constexpr size_t REPLY_TEXT_MAX = FILEFIX_TEXT_MAX;

bool is_ours(const netmail_addr& a) { return a.point == 0 && is_own_address(a.node); }

// Robots answer robots without end: a request from a name that is one of
// ours, or that a robot goes by (AreaFix, TicFix, AreaMgr ...), is never
// answered.
bool robot_name(const std::string& name) {
    if (is_filefix_name(name)) return true;
    if (name.size() < 3) return false;
    std::string tail = to_lower(name.substr(name.size() - 3));
    return tail == "fix" || tail == "mgr";
}

// A text from the request with its control characters shown as '?'.
std::string printable(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return s;
}

// A text from the request as the reply or the log repeats it: printable,
// cut to ECHO_MAX characters.
std::string shown(const std::string& s) {
    return printable(s.substr(0, ECHO_MAX)) + (s.size() > ECHO_MAX ? "..." : "");
}

// A name as the header holds it, without blanks at either end.
std::string name_field(const std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

int message_number(const std::string& name) {
    long v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        if (v < 1000000) v = v * 10 + (c - '0');
    }
    return static_cast<int>(v);
}

enum class list_kind { all, linked, unlinked, help };

// One request from a FILEFIX link, carried out against the configuration
// as the run has it: results, the lists asked for, and the changes planned
// for TIC.CFG.
class request_work {
public:
    request_work(const filefix_link& link, cfg_rewrite& rw) : link_(link), rw_(rw), paused_(link.paused) {}

    void run(const filefix_request& r) {
        for (const auto& c : r.commands) {
            if (text_.size() > REPLY_TEXT_MAX) {
                too_long();
                return;
            }
            command(c);
        }
        if (r.too_long) too_long();
    }

    // Plans the TIC.CFG changes: false when one cannot be made, with the
    // area it concerns in `what`.
    bool plan(std::string& what) {
        for (const auto& [area, now] : linked_) {
            if (now == was_linked_[area]) continue;
            const area_rec& a = area_table[static_cast<size_t>(area)];
            bool ok = now ? rw_.add_node_line(area, link_.addr, link_.tic_pw, link_.options)
                          : rw_.remove_node_lines(area, link_.addr);
            if (!ok) {
                what = "the node list of " + a.name;
                return false;
            }
        }
        if (paused_ != link_.paused) {
            bool ok = paused_ ? rw_.add_pause_line(link_) : rw_.remove_pause_lines(link_);
            if (!ok) {
                what = "the FILEFIXPAUSE line";
                return false;
            }
        }
        return true;
    }

    // The reply's text: each command with its result, then the lists.
    std::string reply() {
        std::string out = text_;
        for (list_kind k : lists_) {
            out += '\r';
            out += list_text(k);
        }
        return out;
    }

    const std::vector<std::string>& changes() const { return changes_; }

private:
    void line(const std::string& s) { text_ += s + "\r"; }

    void too_long() {
        line("> ...");
        line("too long");
    }

    bool is_linked(int area) {
        auto it = linked_.find(area);
        if (it != linked_.end()) return it->second;
        bool l = rw_.linked(area, link_.addr);
        was_linked_[area] = l;
        linked_[area] = l;
        return l;
    }

    std::vector<int> areas_matching(const std::string& pattern) const {
        std::vector<int> found;
        for (size_t i = 0; i < area_table.size(); ++i)
            if (wild_match(pattern, area_table[i].name)) found.push_back(static_cast<int>(i));
        std::sort(found.begin(), found.end(), [](int x, int y) {
            return to_upper(area_table[static_cast<size_t>(x)].name) < to_upper(area_table[static_cast<size_t>(y)].name);
        });
        return found;
    }

    void command(const std::string& c) {
        line("> " + shown(c));
        size_t pos = 0;
        std::string word = next_word(c, pos);
        if (word.empty()) return line("unknown command");
        if (word[0] == '%') return special(to_upper(word.substr(1)));
        bool link = word[0] != '-';
        std::string pattern = word[0] == '+' || word[0] == '-' ? word.substr(1) : word;
        std::vector<int> areas;
        if (!pattern.empty() && pattern.size() <= area_tag_capacity()) areas = areas_matching(pattern);
        if (areas.empty()) {
            line(pattern.empty() ? "no such area" : shown(pattern) + " no such area");
            return;
        }
        for (int area : areas) line(area_table[static_cast<size_t>(area)].name + " " + change(area, link));
    }

    const char* change(int area, bool link) {
        const area_rec& a = area_table[static_cast<size_t>(area)];
        std::string who = addr_text(link_.addr.zone, link_.addr.net, link_.addr.node);
        if (!link) {
            if (!is_linked(area)) return "not linked";
            linked_[area] = false;
            changes_.push_back(fmt("#FileFix: %s unlinked from %s", who.c_str(), a.name.c_str()));
            return "unlinked";
        }
        if (is_linked(area)) return "already linked";
        if (!filefix_may_join(link_, a.name)) return "not allowed";
        // A line of its own, unless the area was linked before the request
        // (and unlinked by it): that line then simply stays.
        if (!was_linked_[area] && !rw_.takes_node_line(area)) {
            log_msg(fmt("!FileFix: %s not linked to %s: its node list takes no more lines", who.c_str(),
                        a.name.c_str()));
            return "not allowed";
        }
        linked_[area] = true;
        changes_.push_back(fmt("#FileFix: %s linked to %s", who.c_str(), a.name.c_str()));
        return "linked";
    }

    void special(const std::string& what) {
        std::string who = addr_text(link_.addr.zone, link_.addr.net, link_.addr.node);
        if (what == "LIST") return ask(list_kind::all);
        if (what == "QUERY" || what == "LINKED") return ask(list_kind::linked);
        if (what == "UNLINKED") return ask(list_kind::unlinked);
        if (what == "HELP") return ask(list_kind::help);
        if (what == "PAUSE") {
            if (paused_) return line("already paused");
            paused_ = true;
            changes_.push_back(fmt("#FileFix: %s paused", who.c_str()));
            return line("paused");
        }
        if (what == "RESUME") {
            if (!paused_) return line("not paused");
            paused_ = false;
            changes_.push_back(fmt("#FileFix: %s resumed", who.c_str()));
            return line("resumed");
        }
        line("unknown command");
    }

    void ask(list_kind k) {
        if (std::find(lists_.begin(), lists_.end(), k) == lists_.end()) lists_.push_back(k);
    }

    std::string list_text(list_kind k) {
        if (k == list_kind::help) return help_text();
        static const char* const titles[] = {"Areas you may join or are linked to:", "Areas you are linked to:",
                                             "Areas you may join:"};
        std::string out = std::string(titles[static_cast<int>(k)]) + "\r";
        std::vector<int> areas = areas_matching("*");
        bool any = false;
        for (int area : areas) {
            const area_rec& a = area_table[static_cast<size_t>(area)];
            bool linked = is_linked(area);
            bool may = filefix_may_join(link_, a.name);
            bool shows = k == list_kind::all ? linked || may : k == list_kind::linked ? linked : may && !linked;
            if (!shows) continue;
            any = true;
            out += a.name;
            if (k == list_kind::all) out += linked ? " linked" : " not linked";
            out += "\r";
        }
        if (!any) out += "(none)\r";
        return out;
    }

    std::string help_text() const {
        std::string others;
        for (size_t i = 1; i < filefix_names.size(); ++i) others += (others.empty() ? "" : ", ") + filefix_names[i];
        return "Write to " + filefix_names.front() + (others.empty() ? "" : " (or " + others + ")") +
               " with your FileFix password\r"
               "as the subject's first word and one command a line:\r"
               "+TAG or TAG  link the area (* and ? take any characters: +NODE*)\r"
               "-TAG         unlink the area\r"
               "%LIST        the areas you may join and those you are linked to\r"
               "%QUERY       the areas you are linked to (also %LINKED)\r"
               "%UNLINKED    the areas you may join and are not linked to\r"
               "%PAUSE       no files until %RESUME; your links stay\r"
               "%RESUME      files again\r"
               "%HELP        this text\r";
    }

    const filefix_link& link_;
    cfg_rewrite& rw_;
    bool paused_;
    std::map<int, bool> linked_;       // area: linked now, as the commands left it
    std::map<int, bool> was_linked_;   // area: linked before the request
    std::vector<list_kind> lists_;
    std::vector<std::string> changes_;
    std::string text_;
};

// Writes the robot's reply to a request, numbered through the run's MAIL
// numbering: 0, or 1 (logged).
int write_reply(mail_numbering& mail, const filefix_request& r, const std::string& body) {
    uint32_t serial = 0;
    if (!next_msgid_serial(serial)) return 1;
    const netmail_addr& me = r.to;
    const netmail_addr& them = r.from;
    msg_header h;
    std::string to_name = printable(msg_from_name(r.header));
    set_msg_names(h, filefix_names.front(), to_name.empty() ? std::string(MSG_TO_NAME) : to_name);
    set_msg_subject(h, REPLY_SUBJECT);
    h.orig_net = static_cast<uint16_t>(me.node.net);
    h.orig_node = static_cast<uint16_t>(me.node.node);
    h.dest_net = static_cast<uint16_t>(them.node.net);
    h.dest_node = static_cast<uint16_t>(them.node.node);
    h.attr = MSG_PRIVATE | MSG_LOCAL | MSG_KILL_SENT;
    set_msg_date(h, now());
    std::string text;
    // Without INTL a reader takes both addresses for our main zone.
    if (me.node.zone != cfg.our_zone || them.node.zone != cfg.our_zone || cfg.force_intl)
        text += fmt("\x01INTL %d:%d/%d %d:%d/%d\r", them.node.zone, them.node.net, them.node.node, me.node.zone,
                    me.node.net, me.node.node);
    if (me.point) text += fmt("\x01" "FMPT %d\r", me.point);
    if (them.point) text += fmt("\x01TOPT %d\r", them.point);
    text += "\x01MSGID: " + netmail_addr_text(me) + " " + msgid_serial_text(serial) + "\r";
    text += body;
    text += std::string("\r--- ") + BANNER_NAME + "\r";
    // crashmail never sends message 1 of its netmail area
    int16_t number = find_next_msg_number(mail);
    if (number == 1) number = 2;
    std::string path;
    return write_stored_msg(mail, h, text, number, path);
}

// The request is done with: marked received, or deleted with FILEFIXKILL.
void finish(const std::string& path) {
    if (filefix_kill) {
        if (remove_file(path) != 0) log_msg(fmt("!FileFix: can't delete %s", path.c_str()));
        return;
    }
    File f;
    msg_header h;
    if (!f.open(path, "r+b", links::refuse) || read_msg_header(f, h) != 0) {
        log_msg(fmt("!FileFix: can't mark %s received", path.c_str()));
        return;
    }
    h.attr |= MSG_RECEIVED;
    if (write_msg_header(f, h) != 0 || f.close() != 0) log_msg(fmt("!FileFix: can't mark %s received", path.c_str()));
}

// Handles one request: true when it is done with, false when it is left
// for the next run.
bool handle(run_state& run, const std::string& path, const filefix_request& r) {
    std::string from = netmail_addr_text(r.from);
    const filefix_link* found = r.from.point == 0 ? find_filefix_link(r.from.node) : nullptr;
    if (!found) {
        log_msg(fmt("!FileFix: request %s from %s refused: no FILEFIX statement for it", path.c_str(), from.c_str()));
        finish(path);
        return true;
    }
    std::string name = name_field(msg_from_name(r.header));
    if (robot_name(name)) {
        log_msg(fmt("!FileFix: request %s from %s not answered: \"%s\" is a robot", path.c_str(), from.c_str(),
                    shown(name).c_str()));
        finish(path);
        return true;
    }
    filefix_link link = *found;   // the table is read again after a change
    if (!iequals(r.password, link.fix_pw)) {
        log_msg(fmt("!FileFix: request %s from %s refused: wrong password", path.c_str(), from.c_str()));
        if (write_reply(run.mail, r, "Your FileFix request was refused.\r") != 0) {
            log_msg(fmt("!FileFix: request %s from %s left for the next run", path.c_str(), from.c_str()));
            return false;
        }
        finish(path);
        return true;
    }

    cfg_rewrite rw;
    if (!rw.load()) {
        log_msg(fmt("!FileFix: request %s from %s left for the next run", path.c_str(), from.c_str()));
        return false;
    }
    request_work work(link, rw);
    work.run(r);
    std::string what;
    if (!work.plan(what)) {
        log_msg(fmt("!FileFix: request %s from %s cannot be answered: %s cannot be changed in %s", path.c_str(),
                    from.c_str(), what.c_str(), cfg_file.path().c_str()));
        return false;
    }
    std::string body = work.reply();
    if (rw.changed()) {
        if (rw.commit(run.cfg_bak) != 0) {
            log_msg(fmt("!FileFix: request %s from %s left for the next run", path.c_str(), from.c_str()));
            return false;
        }
        reload_config();
    }
    for (const auto& c : work.changes()) log_msg(c);
    if (write_reply(run.mail, r, body) != 0) {
        log_msg(fmt("!FileFix: request %s from %s left for the next run", path.c_str(), from.c_str()));
        return false;
    }
    log_msg(fmt(" FileFix: request %s from %s answered", path.c_str(), from.c_str()));
    finish(path);
    return true;
}

}  // namespace

void filefix_pass(run_state& run) {
    if (filefix_table.empty()) return;
    std::vector<std::string> names = mail_messages(run.mail);
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return message_number(a) < message_number(b); });
    dir_handle mail(cfg.mail_dir);
    std::string bytes(FILEFIX_READ_MAX, '\0');
    for (const auto& name : names) {
        std::string path = join_path(cfg.mail_dir, name);
        size_t got = 0;
        head_read st = read_file_head(mail, name, bytes.data(), MSG_HEADER_LEN, got);
        if (st == head_read::not_opened && got == 0) continue;   // gone meanwhile
        if (st != head_read::ok || got < MSG_HEADER_LEN) {
            log_msg(fmt("!FileFix: %s is no stored message, skipped", path.c_str()));
            continue;
        }
        msg_header h = parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()), got);
        if (!is_filefix_name(name_field(msg_to_name(h))) || (h.attr & MSG_RECEIVED)) continue;
        if (read_file_head(mail, name, bytes.data(), bytes.size(), got) != head_read::ok) {
            log_msg(fmt("!FileFix: can't read %s", path.c_str()));
            continue;
        }
        filefix_request r;
        if (!read_filefix_request(std::string_view(bytes.data(), got), cfg.our_zone, r)) {
            log_msg(fmt("!FileFix: %s is no stored message, skipped", path.c_str()));
            continue;
        }
        if (!is_ours(r.to) || is_ours(r.from)) continue;
        handle(run, path, r);
        log_flush();
    }
}
