/*
 * Builds a packet of messages that carry the text of described files to configured areas.
 * post_descriptions tests a file's name against its area's pattern and adds one message for each
 * listed tag; the first message opens the packet, and later ones are appended to it. The packet
 * grows under a "$$$" name in cfg.in_dir and takes its ".pkt" name in close_desc_packet, so a
 * reader looking for ".pkt" files doesn't meet a half-written one. The desc_packet passed along
 * holds the open file, both names and the message count, and must be closed to get its end mark.
 */
#include "descpkt.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dates.h"
#include "fileio.h"
#include "log.h"
#include "longnames.h"
#include "records.h"

namespace {

constexpr size_t DESC_COPY_CHUNK = 4096;
constexpr size_t DESC_DATE_TEXT_LEN = PACKED_DATE_FIELD - 1;

// Stores the low byte first whatever the host's byte order: 0x0102 becomes 02 01. The offset isn't
// checked, so the caller must leave room for two bytes.
template <size_t N>
void put16(std::array<unsigned char, N>& b, size_t off, uint16_t v) {
    b[off] = static_cast<unsigned char>(v & 0xFF);
    b[off + 1] = static_cast<unsigned char>(v >> 8);
}

template <size_t N, class T, size_t M>
void put_bytes(std::array<unsigned char, N>& b, size_t off, const std::array<T, M>& field) {
    std::memcpy(b.data() + off, field.data(), M);
}

// A byte of a described file that goes into the message text.
bool kept_byte(unsigned char c) { return c == 0x09 || c == 0x0D || (c >= 0x20 && c <= 0x7F); }

std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

bool name_taken(const std::string& path) { return !find_path_ci(path).empty(); }

// Pattern against text: "*" takes the rest, "?" one character (not the end),
// anything else itself.
bool wildcard(const std::string& p, const std::string& s) {
    size_t i = 0;
    for (; i < p.size(); ++i) {
        // What follows a "*" in the pattern is not looked at: "A*Z" matches "ABC".
        if (p[i] == '*') return true;
        if (i >= s.size()) return false;
        if (p[i] != '?' && p[i] != s[i]) return false;
    }
    // The text must be used up too: "AB?" matches "ABC", but neither "AB" nor "ABCD".
    return i == s.size();
}

// The part before the first point (an 8.3 name's base of at most 8
// characters, a long name's whole) and the part after it.
void split_name(const std::string& s, std::string& base, std::string& ext, bool& has_dot) {
    size_t dot = s.find('.');
    has_dot = dot != std::string::npos;
    base = s.substr(0, has_dot ? dot : s.size());
    if (!long_names()) base = cut(base, 8);
    ext = has_dot ? s.substr(dot + 1) : std::string();
}

}  // namespace

// ---- layouts ----------------------------------------------------------------------------------

std::array<unsigned char, PKT_HEADER_LEN> serialize_pkt_header(const pkt_header& h) {
    // Fields are placed by explicit offset, so padding in pkt_header can't reach the file. The
    // password starts at 26 and the zone at 34 is written after it, which leaves the password
    // eight bytes.
    std::array<unsigned char, PKT_HEADER_LEN> b{};
    put16(b, 0, h.orig_node);
    put16(b, 2, h.dest_node);
    put16(b, 4, h.year);
    put16(b, 6, h.month);
    put16(b, 8, h.day);
    put16(b, 10, h.hour);
    put16(b, 12, h.minute);
    put16(b, 14, h.second);
    put16(b, 16, h.baud);
    put16(b, 18, h.type);
    put16(b, 20, h.orig_net);
    put16(b, 22, h.dest_net);
    b[24] = h.product;
    b[25] = h.serial;
    put_bytes(b, 26, h.password);
    put16(b, 34, h.orig_zone);
    put16(b, 36, h.dest_zone);
    put_bytes(b, 38, h.fill);
    return b;
}

std::array<unsigned char, PACKED_MSG_HEADER_LEN> serialize_packed_msg_header(const packed_msg_header& h) {
    std::array<unsigned char, PACKED_MSG_HEADER_LEN> b{};
    put16(b, 0, h.type);
    put16(b, 2, h.orig_node);
    put16(b, 4, h.dest_node);
    put16(b, 6, h.orig_net);
    put16(b, 8, h.dest_net);
    put16(b, 10, h.attr);
    put16(b, 12, h.cost);
    put_bytes(b, 14, h.date);
    return b;
}

// ---- matching -------------------------------------------------------------------------------

int desc_pattern_match(const std::string& pattern, const std::string& name) {
    // Base and extension are matched separately, ignoring case. "*.*" matches "README", as its "*"
    // accepts the missing extension, while "*" alone doesn't match "FILE.ZIP": the pattern's empty
    // extension must equal "ZIP". A name that starts with a point has an empty base and never
    // matches.
    if (name.empty()) return 0;
    std::string nb, ne, pb, pe;
    bool n_dot = false, p_dot = false;
    split_name(to_upper(cut(name, name_pattern_capacity())), nb, ne, n_dot);
    split_name(to_upper(pattern), pb, pe, p_dot);
    if (nb.empty()) return 0;
    if (!wildcard(pb, nb)) return 0;
    if (!n_dot && !p_dot) return 1;
    return wildcard(pe, ne) ? 1 : 0;
}

void post_descriptions(desc_packet& pkt, const tic_rec& tic, int area, const std::string& path) {
    if (area < 0 || static_cast<size_t>(area) >= area_table.size()) return;
    const area_rec& a = area_table[static_cast<size_t>(area)];
    // An area without a pattern posts nothing, even when it lists areas for descriptions.
    if (a.bigdesc_pattern.empty()) return;
    if (!desc_pattern_match(a.bigdesc_pattern, tic.file)) return;
    for (const std::string& tag : a.bigdesc_areas) add_desc_message(pkt, tic, path, tag);
}

// ---- the packet --------------------------------------------------------------------------------

void make_pkt_name(std::string& out) {
    // A name already taken (a run within the same second as an earlier one)
    // is formed again from a later second, without waiting for the clock.
    uint32_t t = static_cast<uint32_t>(now());
    for (;;) {
        // The name is the time in hexadecimal: second 0x65000000 gives "65000000.pkt", and if that
        // is taken, "65000001.pkt" is tried next.
        out = join_path(cfg.in_dir, fmt("%lx.pkt", static_cast<unsigned long>(t)));
        std::string temp = out.substr(0, out.size() - 3) + "$$$";
        // The temporary name must be free as well, since opening it with "wb" would empty a file
        // already there.
        if (!name_taken(out) && !name_taken(temp)) return;
        t = std::max(t + 1, static_cast<uint32_t>(now()));
    }
}

// Only settles the names and creates nothing, so the packet's name can be known before its first
// message. A second call keeps the names already chosen, and open_desc_packet then uses them.
void name_desc_packet(desc_packet& pkt) {
    if (pkt.file.is_open() || !pkt.name.empty()) return;
    try {
        make_pkt_name(pkt.name);
        pkt.temp_name = pkt.name.substr(0, pkt.name.size() - 3) + "$$$";
    } catch (const std::bad_alloc&) {
        fatal("!Can't allocate space for PKT name, Memory low?", 3);
    }
}

int open_desc_packet(desc_packet& pkt) {
    if (pkt.file.is_open()) return 0;
    name_desc_packet(pkt);
    if (!pkt.file.open(pkt.temp_name, "wb")) {
        log_msg(fmt("!Can't open %s", pkt.temp_name.c_str()));
        // With the names cleared, the next attempt forms new ones instead of keeping those that
        // failed.
        pkt.name.clear();
        pkt.temp_name.clear();
        return 1;
    }
    struct tm t = local_time(now());
    pkt_header h;
    // Origin and destination are both this system: the packet is mail to itself, left in its own
    // cfg.in_dir.
    h.orig_node = h.dest_node = static_cast<uint16_t>(cfg.node);
    h.orig_net = h.dest_net = static_cast<uint16_t>(cfg.net);
    h.orig_zone = h.dest_zone = static_cast<uint16_t>(cfg.our_zone);
    h.year = static_cast<uint16_t>(t.tm_year);
    h.month = static_cast<uint16_t>(t.tm_mon + 1);
    h.day = static_cast<uint16_t>(t.tm_mday);
    h.hour = static_cast<uint16_t>(t.tm_hour);
    h.minute = static_cast<uint16_t>(t.tm_min);
    h.second = static_cast<uint16_t>(t.tm_sec);
    h.type = PKT_TYPE;
    h.product = PKT_PRODUCT_CODE;
    auto b = serialize_pkt_header(h);
    pkt.file.write(b.data(), b.size());
    return 0;
}

int desc_minute(int minute, int n) {
    int m = minute + n;
    while (m > 59) m -= 59;
    return m;
}

void write_packed_header(desc_packet& pkt, const std::string& to, const std::string& from,
                         const std::string& subject) {
    packed_msg_header h;
    h.type = PACKED_MSG_TYPE;
    h.orig_node = h.dest_node = static_cast<uint16_t>(cfg.node);
    h.orig_net = h.dest_net = static_cast<uint16_t>(cfg.net);
    struct tm t = local_time(now());
    // The minute is shifted by the messages counted so far, so messages written within one second
    // don't all carry the same date. A count of 0 leaves the clock's minute as it is.
    int minute = desc_minute(t.tm_min, pkt.msg_count);
    ++pkt.msg_count;
    // Characters 4 to 6 of "Thu Jan 01 00:00:00 1970" are the month, "Jan".
    std::string month = date_text(t).substr(4, 3);
    std::string date = fmt("%02d %3.3s %02d  %02d:%02d:%02d", t.tm_mday, month.c_str(), t.tm_year % 100,
                           t.tm_hour, minute, t.tm_sec);
    std::memcpy(h.date.data(), date.data(), std::min(date.size(), DESC_DATE_TEXT_LEN));
    h.date[PACKED_DATE_FIELD - 1] = 0;

    auto b = serialize_packed_msg_header(h);
    pkt.file.write(b.data(), b.size());
    // The order To, From, Subject is fixed by the message format. Each text ends at its zero byte,
    // so an empty one still needs that byte.
    for (const std::string& s : {cut(to, TO_LEN), cut(from, SYSOP_LEN), cut(subject, SUBJECT_LEN)}) {
        pkt.file.write(s);
        pkt.file.write("\0", 1);
    }
}

std::string echomail_tail(const std::string& origin_line) {
    std::string tail = fmt("--- %s\r", BANNER_NAME) + origin_line + "\r";
    if (cfg.pktseenby) tail += fmt("SEEN-BY: %d/%d\r", cfg.net, cfg.node);
    return tail;
}

// One description message into the open (or newly opened) packet.
static int write_desc_message(desc_packet& pkt, const tic_rec& tic, const std::string& path,
                              const std::string& tag) {
    // A packet that can't be opened also gives 0; open_desc_packet has already logged it.
    if (open_desc_packet(pkt)) return 0;
    write_packed_header(pkt, cfg.to, cfg.sysop, cfg.subject.empty() ? tic.file : cfg.subject);

    // The file as it lies on disk, whatever the case of its name.
    std::string real = find_path_ci(path);
    if (real.empty()) real = path;
    File in;
    bool opened = in.open(real, "rb");
    if (!opened) log_msg(fmt("!Unable to open %s for read", path.c_str()));

    const bool netmail = tag == DESC_NETMAIL_TAG;
    int budget;
    if (netmail) {
        budget = DESC_NETMAIL_BUDGET;
        log_msg("*Generating description message in NetMail");
    } else {
        pkt.file.write("AREA:" + tag + "\r");
        // The tag's length is taken off the text's budget, so a longer tag leaves less room for
        // the description.
        budget = DESC_ECHOMAIL_BUDGET - static_cast<int>(tag.size());
        log_msg(fmt("*Generating description message in %s", tag.c_str()));
    }

    // A described file that cannot be opened gives an empty text; the
    // message is ended like any other, so that the packet stays readable.
    if (opened) {
        unsigned char buf[DESC_COPY_CHUNK];
        std::string kept;
        bool done = false;
        while (!done) {
            long n = in.read(buf, sizeof buf);
            if (n <= 0) {
                if (n < 0) log_msg("!Error adding text to PKT");
                break;
            }
            kept.clear();
            for (long i = 0; i < n; ++i) {
                // Dropped bytes don't use up the budget. Line feeds go, so CR LF becomes a lone
                // CR, and so do zero bytes, which would end the message text early.
                if (!kept_byte(buf[i])) continue;
                kept.push_back(static_cast<char>(buf[i]));
                if (budget == 0) {
                    done = true;
                    break;
                }
                --budget;
            }
            if (!pkt.file.write(kept) || pkt.file.failed()) {
                log_msg("!Error adding text to PKT");
                break;
            }
        }
        in.close();
    }

    if (!netmail) {
        pkt.file.write("\r\r" + echomail_tail(cfg.origin));
    }
    // Ends the message text; it is written after a read error too, because the next message header
    // must follow it directly.
    pkt.file.write("\0", 1);
    return 0;
}

int add_desc_message(desc_packet& pkt, const tic_rec& tic, const std::string& path, const std::string& tag) {
    try {
        return write_desc_message(pkt, tic, path, tag);
    } catch (const std::bad_alloc&) {
        fatal("!Out of memory while making PKT", 3);
    }
}

int close_desc_packet(desc_packet& pkt) {
    if (!pkt.file.is_open()) {
        pkt.name.clear();   // named, never made
        pkt.temp_name.clear();
        return 0;
    }
    // Two zero bytes where the next message's type would stand mark the end of the packet.
    pkt.file.write("\0\0", 2);
    int result = 0;
    if (pkt.file.close() != 0) {
        // A packet cut short by a full disk is not handed to the tosser.
        log_msg(fmt("!Can't close %s ... Disk full?", pkt.temp_name.c_str()));
        result = 1;
    } else if (rename_file(pkt.temp_name, pkt.name) != 0) {
        log_msg(fmt("!Unable to rename %s to %s", pkt.temp_name.c_str(), pkt.name.c_str()));
        result = 1;
    }
    // Cleared after a failure too: the file then keeps its temporary name on disk, and the next
    // packet gets a name of its own.
    pkt.name.clear();
    pkt.temp_name.clear();
    return result;
}
