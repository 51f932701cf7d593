// FileFix requests: stored messages to the robot, read and answered.
//
// The input's first part is the message mail/2.msg; parts "mail/NAME" are
// further messages, a part "fail" a fault plan (fault_plan.h). The reader
// runs on the first part alone; then the FileFix pass runs over MAIL on the
// default configuration with two FILEFIX links, 1:234/2 (password fix2, areas
// FIL* and NEWS) and 1:234/9 (fix9, every area, paused).
//
// Checked: the reader keeps to its bounds (at most 1,000 command lines, each
// a line of its own without blanks at either end, never a kludge, within 64
// KiB of text). TIC.CFG changes only by lines that name the sender of a
// request (node-list lines and FILEFIXPAUSE lines of its address), and only
// for a request from a FILEFIX link; it is always the old text or a new one,
// never gone. Every new message is a reply from the robot to the sender of a
// request from a FILEFIX link: Private, Local and Kill/Sent, never Sent,
// never message 1.
#include <set>

#include "addr.h"
#include "config.h"
#include "fault_plan.h"
#include "filefix_request.h"
#include "files.h"
#include "moxtp.h"
#include "netmail.h"
#include "records.h"
#include "scratch_node.h"

namespace {

const char* const links_config =
    "MAIL mail\n"
    "FILEFIX 1:234/2 fix2 pw2 - FIL* NEWS\n"
    "FILEFIX 1:234/9 fix9 pw9 PF\n"
    "FILEFIXPAUSE 1:234/9\n";

void check_reader(const std::string& bytes) {
    filefix_request r;
    bool ok = read_filefix_request(bytes, 1, r);
    if (ok != (bytes.size() >= MSG_HEADER_LEN)) finding("a message read or refused by its length alone");
    if (!ok) return;
    if (r.commands.size() > FILEFIX_COMMANDS_MAX) finding("more command lines than the limit");
    size_t total = 0;
    for (const auto& c : r.commands) {
        total += c.size() + 1;
        if (c.empty() || c.find_first_of("\r\n") != std::string::npos) finding("a command that is no line");
        if (c.front() == ' ' || c.front() == '\t' || c.back() == ' ' || c.back() == '\t')
            finding("a command with blanks at its ends");
        if (c.front() == '\x01') finding("a kludge read as a command");
        if (c.find('\0') != std::string::npos) finding("a command past the text's end");
    }
    if (total > FILEFIX_TEXT_MAX) finding("commands from beyond the text's limit");
    if (r.password.find_first_of(" \t") != std::string::npos) finding("a password with a blank");
}

// The lines of a text, each with its line end.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// True when a line of TIC.CFG names the address: a node-list line or a
// FILEFIXPAUSE line of it.
bool names(const std::string& line, const fido_addr& a) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    size_t pos = 0;
    std::string first = next_word(l, pos);
    if (iequals(first, "FILEFIXPAUSE")) first = next_word(l, pos);
    fido_addr got;
    return !first.empty() && parse_addr(first, got) == 0 && same_addr(got, a);
}

// The text without the lines that name one of the addresses.
std::string without(const std::string& text, const std::vector<fido_addr>& addrs) {
    std::string out;
    for (const auto& l : text_lines(text)) {
        bool drop = false;
        for (const auto& a : addrs) drop = drop || names(l, a);
        if (!drop) out += l;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch_node node("filefix");
    node.clear();
    const std::string cfg_text = std::string(links_config) + default_config;
    node.put("TIC.CFG", cfg_text);
    std::vector<std::string> plan;
    for (const auto& p : split_input(data, size)) {
        if (p.name.empty()) {
            node.put("mail/2.msg", p.data);
            check_reader(p.data);
        } else if (p.name == "fail") {
            plan = part_lines(p.data);
        } else if (p.name.rfind("mail/", 0) == 0 && plain_name(p.name.substr(5)) && p.name != "mail/2.msg") {
            node.put(p.name, p.data);
        }
    }

    // Who may change what: the senders of requests from FILEFIX links.
    const fido_addr links[] = {{1, 234, 2}, {1, 234, 9}};
    std::vector<fido_addr> senders;
    std::set<std::string> before = {};
    for (const auto& n : node.list("mail")) {
        before.insert(n);
        filefix_request r;
        if (!read_filefix_request(node.read("mail/" + n), 1, r)) continue;
        for (const auto& l : links)
            if (r.from.point == 0 && same_addr(r.from.node, l)) senders.push_back(l);
    }

    {
        isolated_run isolated(node);
        set_fault_plan(plan);
        isolated([&] {
            char arg0[] = "moxtp", arg1[] = "/CTIC.CFG";
            char* argv[] = {arg0, arg1, nullptr};
            read_config(2, argv);
            run_state run;
            filefix_pass(run);
        });
        clear_fault_plan();
    }

    std::string after = node.read("TIC.CFG");
    if (after.empty()) finding("TIC.CFG is gone");
    if (without(after, senders) != without(cfg_text, senders))
        finding("TIC.CFG changed in a line that names no sender of a request");
    for (const auto& n : node.list("mail")) {
        if (before.count(n)) continue;
        if (n == "1.msg") finding("a reply numbered 1");
        std::string bytes = node.read("mail/" + n);
        msg_header h = parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        if (h.attr != (MSG_PRIVATE | MSG_LOCAL | MSG_KILL_SENT)) finding("a reply with other attributes: " + n);
        if (msg_from_name(h) != "FileFix") finding("a reply from another name: " + n);
        bool to_sender = false;
        for (const auto& s : senders) to_sender = to_sender || (h.dest_net == s.net && h.dest_node == s.node);
        if (!to_sender) finding("a message to a system that sent no request from a link: " + n);
    }
    return 0;
}
