// TIC and FLE control files.
//
// A TIC is a set of keyword lines in any order; an FLE has five lines in a
// fixed order followed by its seen-by lines. The readers fill `tic`; the copy
// pass sorts the other lines of a received control file into the common-lines,
// path and seen-by temporaries; the writers build one outbound control file
// per receiving system from `tic`, the node list and those temporaries.
#include "ctlfile.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "addr.h"
#include "dates.h"
#include "files.h"
#include "log.h"
#include "longnames.h"

namespace {

// Field limits of the FLE form.
constexpr size_t FLE_LABEL_AREA = 6;
constexpr size_t FLE_LABEL_ORIGIN = 9;
constexpr size_t FLE_LABEL_FROM = 7;
constexpr size_t FLE_ADDR_LEN = 12;
constexpr size_t FLE_DESC_LEN = 80;
constexpr size_t FLE_PW_LEN = PW_LEN + 1;   // one more: a longer password never matches
constexpr size_t SEENBY_ADDR_LEN = 19;

const char* const BLANKS = " \t";
const char* const WHITE = " \t\r\n\v\f";

// printf into a string of any length (control-file lines are not log
// messages and must not be cut to a message's length).
std::string line_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line_fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, ap2);
        s.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return s;
}

std::string cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

int digit_value(char c, int base) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
    else return -1;
    return v < base ? v : -1;
}

// An unsigned 32-bit number read as the C library reads one: an optional
// sign, (for hexadecimal an optional 0x,) then digits. A negative value wraps
// round, a value too large gives the largest one. false when no digit starts
// the text, which leaves the value 0.
bool read_u32(const std::string& s, int base, uint32_t& value) {
    value = 0;
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (base == 16 && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        digit_value(s[i + 2], 16) >= 0)
        i += 2;
    if (i >= s.size() || digit_value(s[i], base) < 0) return false;
    uint64_t v = 0;
    bool over = false;
    for (; i < s.size(); ++i) {
        int d = digit_value(s[i], base);
        if (d < 0) break;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) {
            over = true;
            v = 0xFFFFFFFFull;
        }
    }
    uint32_t r = static_cast<uint32_t>(v);
    value = (neg && !over) ? static_cast<uint32_t>(0u - r) : r;
    return true;
}

// The release time as it is written: a signed 32-bit number.
long release_value(const tic_rec& tic) { return static_cast<long>(static_cast<int32_t>(tic.release)); }

// A Size value: decimal digits only, no sign, at most 2^63 - 1.
bool size_value(const std::string& s, int64_t& size) {
    if (s.empty()) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        int d = c - '0';
        if (v > (INT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    size = v;
    return true;
}

// A "To" line addressed to this system itself (any of its addresses). Such a
// line names the system that received the control file; carried into the
// forwarded files it would make their receivers refuse them.
bool to_own_system(const std::string& content) {
    size_t pos = 0;
    next_word(content, pos, WHITE);   // the keyword
    for (;;) {
        std::string w = next_word(content, pos, " \t,");
        if (w.empty()) return false;
        fido_addr a;
        if (parse_addr(w, a) == 0 && is_own_address(a)) return true;
    }
}

// The rest of a file from where it stands. File::read stops short only at
// the end of the file.
bool read_rest(File& f, std::string& text) {
    char buf[16 * 1024];
    for (;;) {
        long n = f.read(buf, sizeof buf);
        if (n < 0) return false;
        text.append(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buf) return true;
    }
}

const char* banner(bool announcer) { return announcer ? ANNOUNCER_BANNER : PROCESSOR_BANNER; }

// The address this system uses towards a receiving system: an AKA slot, or
// -1 for the main address.
int aka_slot(const node_rec& n) {
    if (n.aka >= 0 && n.aka < MAX_AKAS && aka_table[n.aka].net != 0) return n.aka;
    return -1;
}

}  // namespace

// Reads the address of a seen-by line as "seenby", one character, then an
// address token. false when the line does not give one.
bool seenby_address(const std::string& line, fido_addr& a) {
    std::string low = to_lower(line);
    if (low.compare(0, 6, "seenby") != 0 || low.size() < 7) return false;
    size_t pos = 7;
    std::string w = cut(next_word(line, pos, WHITE), SEENBY_ADDR_LEN);
    if (w.empty()) return false;
    return parse_addr(w, a) == 0;
}

// A carriage return inside a value that is written on into control files
// would end the line there for a peer that ends lines at CR, and let the
// rest of the value pass for a line of its own: it becomes a blank.
static std::string one_line(std::string v) {
    for (char& c : v)
        if (c == '\r') c = ' ';
    return v;
}

// ---- readers ---------------------------------------------------------------------------

int read_tic(ctl_state& ctl, File& f, tic_mode mode) {
    tic_rec& tic = ctl.tic;
    bool have_area = false, have_file = false, have_desc = false, have_origin = false;
    bool have_from = false, have_release = false, have_pw = false, have_lfile = false;
    if (mode == tic_mode::prerelease) have_area = have_origin = have_release = have_pw = true;
    // FSC87: the Size line of a received TIC, checked against the file. A
    // pre-release record's is ours, and written afresh on release.
    bool have_size = !cfg.fsc87 || mode == tic_mode::prerelease;
    size_t ldesc_used = 0;
    for (const auto& l : tic.ldesc) ldesc_used += l.size() + 1;

    // Area and File values are kept whole: a name or tag cut to its field
    // could name another area or file than the sender meant, so one that is
    // too long is refused by whoever acts on it.
    std::string line;
    for (;;) {
        if (f.read_whole_line(line) != rd::ok) return 0;
        trim_right(line);
        size_t pos = 0;
        if (next_word(line, pos, BLANKS).empty()) continue;
        size_t kend = line.find_first_of(BLANKS);
        std::string key = line.substr(0, kend);
        strip_colon(key);
        if (key.empty()) continue;   // the line starts with a blank or tab

        std::string value = next_word(line, pos, BLANKS);
        if (!have_area && iequals(key, "Area")) {
            if (value.empty()) return 1;
            tic.area = value;
            have_area = true;
        } else if (!have_file && iequals(key, "File")) {
            if (value.empty()) return 1;
            tic.file = value;
            have_file = true;
        } else if (!have_desc && iequals(key, "Desc")) {
            tic.desc = kend == std::string::npos ? std::string() : one_line(cut(line.substr(kend + 1), DESC_LEN));
            have_desc = true;
        } else if (!have_origin && iequals(key, "Origin")) {
            if (value.empty()) return 1;
            tic.origin = one_line(cut(value, ADDR_READ_LEN));
            have_origin = true;
        } else if (!have_from && iequals(key, "From")) {
            if (value.empty()) return 1;
            tic.from = cut(value, ADDR_READ_LEN);
            have_from = true;
        } else if (!have_release && iequals(key, "Release")) {
            if (value.empty()) return 1;
            read_u32(value, 10, tic.release);
            have_release = true;
        } else if (!have_pw && iequals(key, "Pw")) {
            if (value.empty()) return 1;
            tic.pw = cut(value, PW_LEN);
            have_pw = true;
        } else if (!ctl.crc_given && iequals(key, "CRC")) {
            ctl.crc_given = true;
            if (value.empty()) return 1;
            read_u32(value, 16, tic.crc);
        } else if (iequals(key, "Replaces")) {
            if (value.empty()) continue;
            if (value.size() > file_name_capacity() || bad_replace_name(value))
                log_msg(fmt("*Ignoreing bad REPLACE file %s", value.c_str()));
            else
                tic.replaces = value;
        } else if (iequals(key, "Ldesc")) {
            // Each line counts, in its order, taken as a Desc line is; what
            // passes LDESC_MAX in all (a line end counting as one) is left out.
            std::string v = kend == std::string::npos ? std::string() : one_line(line.substr(kend + 1));
            if (ldesc_used < LDESC_MAX) {
                tic.ldesc.push_back(cut(v, LDESC_MAX - ldesc_used - 1));
                ldesc_used += tic.ldesc.back().size() + 1;
            }
        } else if (!have_size && iequals(key, "Size")) {
            // The first Size line counts, even when its value is bad.
            have_size = true;
            if (!size_value(value, tic.size)) log_msg(fmt("*Ignoring bad Size line in %s", f.path().c_str()));
        } else if (long_names() && !have_lfile && (iequals(key, "Lfile") || iequals(key, "Fullname"))) {
            // The long name beside a short File name; the line itself is
            // carried on by the copy pass like any other.
            tic.lfile = value;
            have_lfile = true;
        }
    }
}

std::string find_described_file(tic_rec& tic, const std::string& dir) {
    std::string found = find_name_ci(dir, tic.file);
    if (!found.empty() || !long_names() || tic.lfile.empty()) return found;
    if (!plain_file_name(tic.lfile) || tic.lfile.size() > file_name_capacity()) return {};
    found = find_name_ci(dir, tic.lfile);
    if (found.empty()) return {};
    tic.short_file = tic.file;
    tic.file = tic.lfile;
    return found;
}

int read_fle(ctl_state& ctl, File& f) {
    tic_rec& tic = ctl.tic;
    std::string line;
    std::vector<std::string> w;
    auto next_line = [&](size_t words) {
        w.clear();
        if (f.read_whole_line(line) != rd::ok) return false;
        trim_right(line);
        size_t pos = 0;
        while (w.size() < words) {
            std::string t = next_word(line, pos, BLANKS);
            if (t.empty()) break;
            w.push_back(t);
        }
        return true;
    };

    if (!next_line(3) || w.size() < 2 || cut(w[0], FLE_LABEL_AREA) != "Area:") return 1;
    // The tag and the name are kept whole: cut to their fields, they could
    // turn into the name of a configured area or of another file.
    tic.area = w[1];
    tic.release = 0;
    if (w.size() >= 3 && !not_number(w[2])) read_u32(w[2], 10, tic.release);

    if (!next_line(0)) return 1;
    tic.file = line;
    if (!next_line(0)) return 1;
    tic.desc = one_line(cut(line, FLE_DESC_LEN));

    if (!next_line(2) || w.size() < 2 || cut(w[0], FLE_LABEL_ORIGIN) != "Origin:") return 1;
    tic.origin = one_line(cut(w[1], FLE_ADDR_LEN));

    if (!next_line(3) || w.size() < 3 || cut(w[0], FLE_LABEL_FROM) != "From:") return 1;
    tic.from = cut(w[1], FLE_ADDR_LEN);
    tic.pw = cut(w[2], FLE_PW_LEN);
    return 0;
}

// ---- copy pass -------------------------------------------------------------------------

int copy_control_lines(temporaries& tmp, ctl_kind kind, File& ctl) {
    std::string line;
    for (;;) {
        // Whole lines: the tail of a long line never passes for a line of
        // its own, and an unknown line is carried as long as it is.
        rd r = ctl.read_whole_line(line);
        if (r != rd::ok) return r == rd::eof ? 0 : 1;
        std::string content = line;
        if (!content.empty() && content.back() == '\n') content.pop_back();
        if (!content.empty() && content.back() == '\r') content.pop_back();

        size_t pos = 0;
        std::string word = next_word(content, pos, WHITE);
        strip_colon(word);

        File* dest = nullptr;
        if (content.find('\r') != std::string::npos) {
            // A carriage return inside a line: a peer that ends lines there
            // would read a second line of the sender's choosing. Dropped.
        } else if (word.empty()) {
            // a blank line is dropped
        } else if (iequals(word, "Area") || iequals(word, "File") || iequals(word, "From") ||
                   iequals(word, "Release") || iequals(word, "Desc") || iequals(word, "Origin") ||
                   iequals(word, "Created") || iequals(word, "CRC") || iequals(word, "Pw")) {
            // the writers put their own version of these lines
        } else if (iequals(word, "Path")) {
            dest = &tmp.path;
            if (cfg.logpath) {
                std::string t = content;
                log_msg(" " + trim_right(t));
            }
        } else if (iequals(word, "Seenby")) {
            dest = &tmp.seen;
            if (cfg.logseen) {
                std::string t = content;
                log_msg(" " + trim_right(t));
            }
        } else if (cfg.fsc87 && (iequals(word, "Size") || iequals(word, "To"))) {
            // the writers put their own Size line and a To line naming
            // the system that gets the control file
        } else if (kind == ctl_kind::tic && !(iequals(word, "To") && to_own_system(content))) {
            dest = &tmp.tic;
        }
        if (dest) dest->put_line(content);
    }
}

// ---- writers ---------------------------------------------------------------------------

bool write_tic_body(File& out, const ctl_state& ctl) {
    const tic_rec& tic = ctl.tic;
    // FSC87: the size of the file as it lies where it is sent from (its
    // area, or QDIR while it is held)
    long long size = 0;
    time_t mtime = 0;
    if (cfg.fsc87 && !file_status(ctl.file_path, size, mtime)) {
        log_msg(fmt("!Can't get the size of %s", ctl.file_path.c_str()));
        return false;
    }
    out.put_line("File " + (tic.short_file.empty() ? tic.file : tic.short_file));
    if (cfg.fsc87) out.put_line(line_fmt("Size %lld", size));
    out.put_line("Desc " + tic.desc);
    out.put_line(line_fmt("CRC %lX", static_cast<unsigned long>(tic.crc)));
    if (announcer_mode && !tic.replaces.empty()) out.put_line("Replaces " + tic.replaces);
    out.put_line(line_fmt("Created by %s", banner(announcer_mode)));
    return true;
}

std::string path_line(int32_t t) {
    return line_fmt("Path %d:%s/%s %ld %s GMT", cfg.our_zone, cfg.net_text.c_str(), cfg.node_text.c_str(),
                    static_cast<long>(t), date_text(gmt_time(t)).c_str());
}

bool read_tic_shared(temporaries& tmp, std::string& shared) {
    shared.clear();
    if (!read_rest(tmp.tic, shared)) return false;
    if (!announcer_mode && (!tmp.seen.rewind() || !read_rest(tmp.seen, shared))) return false;
    return true;
}

int write_tic_head(temporaries& tmp, const tic_rec& tic, File& out, const node_list& list, const std::string& area,
                   int index) {
    std::string shared;
    if (!read_tic_shared(tmp, shared)) return 1;
    return write_tic_head(tic, out, list, area, index, shared, announcer_mode);
}

int write_tic_head(const tic_rec& tic, File& out, const node_list& list, const std::string& area, int index,
                   const std::string& shared, bool announcer) {
    const node_rec& n = list[static_cast<size_t>(index)];
    int slot = aka_slot(n);
    if (tic.release != 0) out.put_line(line_fmt("Release %ld", release_value(tic)));
    out.put_line("Area " + area);
    if (announcer && slot >= 0) {
        const fido_addr& a = aka_table[slot];
        out.put_line(line_fmt("Origin %d:%d/%d", a.zone, a.net, a.node));
    } else {
        out.put_line("Origin " + tic.origin);
    }
    if (slot >= 0) {
        const fido_addr& a = aka_table[slot];
        out.put_line(line_fmt("From %d:%d/%d", a.zone, a.net, a.node));
    } else {
        out.put_line("From " + std::to_string(cfg.our_zone) + ":" + cfg.net_text + "/" + cfg.node_text);
    }
    if (cfg.fsc87) out.put_line(line_fmt("To %d:%d/%d", n.zone, n.net, n.node));
    out.write(shared);
    out.put_line("Pw " + n.pw);
    // One write for the whole file; a disk that takes none of it is a
    // failed control file, as a failed copy of the shared lines is.
    if (!out.flush()) {
        log_msg("!Can't flush disk buffer - Disk Full?");
        return 1;
    }
    return 0;
}

int write_fle(temporaries& tmp, const ctl_state& ctl, File& out, const node_list& list, int index,
              const std::string& area) {
    const tic_rec& tic = ctl.tic;
    const node_rec& n = list[static_cast<size_t>(index)];
    int slot = aka_slot(n);
    std::string origin;
    if (ctl.announcer) {
        if (slot >= 0)
            origin = line_fmt("Origin: %d/%d", aka_table[slot].net, aka_table[slot].node);
        else
            origin = line_fmt("Origin: %s/%s", cfg.net_text.c_str(), cfg.node_text.c_str());
    } else {
        fido_addr o;
        if (parse_addr(tic.origin, o) != 0) {
            // An FLE can only carry the origin as net and node.
            log_msg(fmt("!Invalid Origin %s, no FLE for %d:%d/%d", tic.origin.c_str(), n.zone, n.net, n.node));
            return 1;
        }
        origin = line_fmt("Origin: %d/%d", o.net, o.node);
    }

    if (tic.release != 0)
        out.put_line(line_fmt("Area: %s %ld", area.c_str(), release_value(tic)));
    else
        out.put_line("Area: " + area);
    out.put_line(tic.file);
    out.put_line(tic.desc);
    out.put_line(origin);
    if (slot >= 0)
        out.put_line(line_fmt("From: %d/%d %s", aka_table[slot].net, aka_table[slot].node, n.pw.c_str()));
    else
        out.put_line(line_fmt("From: %s/%s %s", cfg.net_text.c_str(), cfg.node_text.c_str(), n.pw.c_str()));
    out.put_line(line_fmt("Created by %s", banner(ctl.announcer)));

    if (!ctl.announcer) return append_fle_seenbys(tmp, out);
    out.put_line(line_fmt("Seenby %s/%s", cfg.net_text.c_str(), cfg.node_text.c_str()));
    for (const auto& a : aka_table) {
        if (a.net == 0) break;
        out.put_line(line_fmt("Seenby %u/%u", static_cast<unsigned>(static_cast<uint16_t>(a.net)),
                              static_cast<unsigned>(static_cast<uint16_t>(a.node))));
    }
    for (const auto& c : ctl.combined_list) out.put_line(line_fmt("Seenby %d/%d", c.net, c.node));
    return 0;
}

int append_fle_seenbys(temporaries& tmp, File& out) {
    if (!tmp.seen.rewind()) {
        log_msg("!Error appending Seenbys to FLE");
        return 1;
    }
    std::string line;
    for (;;) {
        rd r = tmp.seen.read_whole_line(line);
        if (r == rd::eof) return 0;
        if (r == rd::error) {
            log_msg("!Error appending Seenbys to FLE");
            return 1;
        }
        fido_addr a;
        if (!seenby_address(line, a)) {
            log_msg("!Unexpected error adding Seenby to FLE");
            return 1;
        }
        out.put_line(line_fmt("Seenby %d/%d", a.net, a.node));
    }
}
