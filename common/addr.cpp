#include "addr.h"

#include "files.h"
#include "log.h"

namespace {
// The digits at the start of a part: reading stops at the first character
// that is not a digit, so "12x" gives 12 and "+12", "-12" or "" give 0.
// Values are kept to the 16 bits of the fields.
long leading_digits(const std::string& s) {
    long v = 0;
    for (size_t i = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v < 1000000) v = v * 10 + (s[i] - '0');
    return v;
}

// The part of s from `from` up to the first of the delimiters (or the end);
// `end` is where that delimiter stands (npos at the end of the text).
std::string part_until(const std::string& s, size_t from, const char* delims, size_t& end) {
    end = s.find_first_of(delims, from);
    return s.substr(from, end == std::string::npos ? std::string::npos : end - from);
}
}  // namespace

// zone:net/node[.point] or net/node. The zone runs to the first colon,
// blank or tab (leading ones skipped); the net follows that separator at
// once and runs to the next slash, blank or tab; the node follows the slash
// and runs to the next point, blank or tab. An empty net or node part, a
// sign or any other character where a digit must stand makes the text
// invalid; only the zone and net may have trailing non-digits ("1:12x/5").
int parse_addr(const std::string& text, int16_t& zone, int16_t& net, int16_t& node) {
    std::string s = text.substr(0, 20);
    size_t pos = 0, end = 0;
    if (s.find(':') != std::string::npos) {
        size_t b = s.find_first_not_of(": \t");
        if (b == std::string::npos || s[b] == '\n') return 1;
        long z = leading_digits(part_until(s, b, ": \t", end));
        if (z < 1) return 1;
        zone = static_cast<int16_t>(z);
        if (end == std::string::npos) return 1;   // nothing after the zone
        pos = end + 1;
    } else {
        zone = cfg.our_zone;
    }
    std::string net_part = part_until(s, pos, "/ \t", end);
    if (net_part.empty()) return 1;
    long n = leading_digits(net_part);
    if (static_cast<int16_t>(n) == 0) return 1;
    net = static_cast<int16_t>(n);
    if (end == std::string::npos || s[end] != '/') return 1;   // no node part
    std::string node_part = part_until(s, end + 1, ". \t", end);
    trim_right(node_part);
    if (not_number(node_part)) return 1;
    node = static_cast<int16_t>(leading_digits(node_part));
    return 0;
}

int parse_addr(const std::string& text, fido_addr& a) {
    return parse_addr(text, a.zone, a.net, a.node);
}

int add_aka(int16_t zone, int16_t net, int16_t node) {
    for (auto& a : aka_table) {
        if (a.net == 0) {
            a.zone = zone;
            a.net = net;
            a.node = node;
            return 0;
        }
    }
    return 1;
}

int find_zone(int16_t zone) {
    for (size_t i = 0; i < zone_table.size(); ++i)
        if (zone_table[i].zone == zone) return static_cast<int>(i);
    return -1;
}

int zone_outbound(const node_list& list, int index, std::string& dir) {
    int16_t z = list[static_cast<size_t>(index)].zone;
    int i = find_zone(z);
    if (i < 0) {
        log_msg(fmt("!Invalid ZONE %d in CFG file", z));
        return 1;
    }
    dir = zone_table[static_cast<size_t>(i)].outbound;
    return 0;
}

std::string addr_text(int16_t zone, int16_t net, int16_t node) {
    return fmt("%d:%d/%d", zone, net, node);
}

std::string main_addr_text() {
    return fmt("%d:%s/%s", cfg.our_zone, cfg.net_text.c_str(), cfg.node_text.c_str());
}

fido_addr main_addr() { return fido_addr{cfg.our_zone, cfg.net, cfg.node}; }

bool is_own_address(const fido_addr& a) {
    if (same_addr(a, main_addr())) return true;
    for (const auto& k : aka_table)
        if (k.net != 0 && same_addr(a, k)) return true;
    return false;
}
