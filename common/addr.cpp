#include "addr.h"

#include <climits>
#include <cstring>

#include "files.h"
#include "log.h"

namespace {
// The C library's atoi: blanks, a sign, then digits up to the first other
// character. Values are kept to the 16 bits of the fields.
long read_decimal(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                            s[i] == '\f' || s[i] == '\v'))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (v < 1000000) v = v * 10 + (s[i] - '0');
        ++i;
    }
    return neg ? -v : v;
}

// strtok over a copy: skips leading delimiters, returns the token and moves
// past the one delimiter that ends it. Returns false when no token is left.
bool tok(const std::string& s, size_t& pos, const char* delims, std::string& out) {
    if (pos > s.size()) return false;
    size_t b = s.find_first_not_of(delims, pos);
    if (b == std::string::npos) {
        pos = s.size() + 1;
        return false;
    }
    size_t e = s.find_first_of(delims, b);
    if (e == std::string::npos) {
        out = s.substr(b);
        pos = s.size() + 1;
    } else {
        out = s.substr(b, e - b);
        pos = e + 1;
    }
    return true;
}
}  // namespace

int parse_addr(const std::string& text, int16_t& zone, int16_t& net, int16_t& node) {
    std::string s = text.substr(0, 20);
    size_t pos = 0;
    std::string part;
    if (s.find(':') != std::string::npos) {
        if (!tok(s, pos, ": \t", part) || part[0] == '\n') return 1;
        long z = read_decimal(part);
        if (z < 1) return 1;
        zone = static_cast<int16_t>(z);
    } else {
        zone = cfg.our_zone;
    }
    if (!tok(s, pos, "/ \t", part)) return 1;
    long n = read_decimal(part);
    if (static_cast<int16_t>(n) == 0) return 1;
    net = static_cast<int16_t>(n);
    if (!tok(s, pos, ". \t", part)) return 1;
    trim_right(part);
    if (not_number(part)) return 1;
    node = static_cast<int16_t>(read_decimal(part));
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
