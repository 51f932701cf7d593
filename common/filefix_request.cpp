/*
 * Turns the first bytes of a stored message into a filefix_request. read_filefix_request takes the
 * password from the subject and then walks the text line by line: a line that begins with ^A goes
 * to read_kludge, another becomes a command until a tear line, an origin line or the command
 * limit. The walk goes on after that for the kludges' sake, and the two addresses are put together
 * only when it is over.
 */
#include "filefix_request.h"

#include "addr.h"
#include "files.h"
#include "log.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A point number: 1 to 5 digits.
bool point_value(std::string_view s, int16_t& point) {
    s = trim(s);
    // Five digits at most keep stol far from overflow; a number such as 40000 passes here and is
    // refused below, as it does not fit an int16_t.
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
    long v = std::stol(std::string(s));
    if (v > INT16_MAX) return false;
    point = static_cast<int16_t>(v);
    return true;
}

// "INTL <to zone:net/node> <from zone:net/node>": both with their zones.
bool intl_value(std::string_view s, fido_addr& to, fido_addr& from) {
    std::string text(s);
    size_t pos = 0;
    std::string a = next_word(text, pos), b = next_word(text, pos);
    if (a.find(':') == std::string::npos || b.find(':') == std::string::npos) return false;
    // `to` may already be written when the second address fails, so neither may be used unless the
    // result is true.
    return parse_addr(a, to) == 0 && parse_addr(b, from) == 0;
}

struct kludges {
    bool intl = false, fmpt = false, topt = false;
    fido_addr intl_to, intl_from;
    int16_t from_point = 0, to_point = 0;
};

// Takes the first INTL, FMPT and TOPT kludge; others are skipped.
void read_kludge(std::string_view line, kludges& k) {
    line.remove_prefix(1);   // the ^A
    // The flag is set only by a value that parses, so a malformed kludge does not keep a later
    // good one from being taken.
    if (!k.intl && starts_with(line, "INTL ")) k.intl = intl_value(line.substr(5), k.intl_to, k.intl_from);
    else if (!k.fmpt && starts_with(line, "FMPT ")) k.fmpt = point_value(line.substr(5), k.from_point);
    else if (!k.topt && starts_with(line, "TOPT ")) k.topt = point_value(line.substr(5), k.to_point);
}

bool ends_commands(std::string_view line) {
    std::string_view t = trim(line);
    return starts_with(t, "---") || starts_with(t, "* Origin:");
}

}  // namespace

std::string netmail_addr_text(const netmail_addr& a) {
    std::string s = addr_text(a.node.zone, a.node.net, a.node.node);
    if (a.point != 0) {
        s += '.';
        s += std::to_string(a.point);
    }
    return s;
}

bool read_filefix_request(std::string_view bytes, int16_t main_zone, filefix_request& r) {
    // Cleared before the first check, so that nothing of an earlier request stays in `r` even when
    // the result is false.
    r = filefix_request{};
    if (bytes.size() < MSG_HEADER_LEN) return false;
    bytes = bytes.substr(0, FILEFIX_READ_MAX);
    r.header = parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()), MSG_HEADER_LEN);
    std::string subject = msg_subject(r.header);
    size_t pos = 0;
    r.password = next_word(subject, pos);

    // The text ends at its zero byte; past FILEFIX_TEXT_MAX it is cut, and
    // a line that the cut goes through belongs to the rest.
    std::string_view text = bytes.substr(MSG_HEADER_LEN);
    // Without a zero byte find gives npos, and the whole text is kept.
    text = text.substr(0, text.find('\0'));
    bool cut = text.size() > FILEFIX_TEXT_MAX;
    if (cut) text = text.substr(0, FILEFIX_TEXT_MAX);

    kludges k;
    bool reading = true;   // commands until a tear or origin line
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        // Only a part of this line is at hand, and half a command must not be carried out as if it
        // were whole.
        if (end == std::string_view::npos && cut) break;   // the cut line
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        // CR LF counts as one line end; a CR or an LF alone ends a line too.
        if (end != std::string_view::npos && text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
        // Tested before `reading`, so that kludges below the tear line still count.
        if (!line.empty() && line[0] == '\x01') {
            read_kludge(line, k);
            continue;
        }
        if (!reading) continue;
        if (ends_commands(line)) {
            reading = false;
            continue;
        }
        std::string_view command = trim(line);
        if (command.empty() || command[0] == '\x01') continue;   // blank, or a kludge indented
        // With the limit of 1000, the 1001st command is not stored but marks the request as too
        // long; the first 1000 stay in the list.
        if (r.commands.size() >= FILEFIX_COMMANDS_MAX) {
            r.too_long = true;
            reading = false;
            continue;
        }
        r.commands.emplace_back(command);
    }
    // When a tear or origin line came before the cut, the commands are complete, however long the
    // text after it is.
    if (cut && reading) r.too_long = true;

    r.to.node = {main_zone, static_cast<int16_t>(r.header.dest_net), static_cast<int16_t>(r.header.dest_node)};
    r.from.node = {main_zone, static_cast<int16_t>(r.header.orig_net), static_cast<int16_t>(r.header.orig_node)};
    // INTL replaces both nodes together, zone included. The points come from FMPT and TOPT whether
    // or not there is an INTL, and are 0 without them.
    if (k.intl) {
        r.to.node = k.intl_to;
        r.from.node = k.intl_from;
    }
    r.to.point = k.to_point;
    r.from.point = k.from_point;
    return true;
}
