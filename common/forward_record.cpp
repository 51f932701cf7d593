/*
 * Turns a forwarding intent into CR LF lines of the form "Word value" and back, and rebuilds from
 * a record's progress lines how far the work has come. The intent is parsed first, strictly; the
 * progress is read against it, leniently, since its lines name a system by its index in the
 * intent's `to` list. The order of that list must therefore not change while a record exists.
 * Other functions build the texts that an intent stands for, collect the control file names that
 * the records in the hold directory claim, and cut a half-written append off the end of a file.
 */
#include "forward_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "log.h"

namespace {

// The words here must match those that parse_forward_intent accepts after "Kind", or a written
// record can't be read back. The received kind is spelled "in".
const char* kind_word(forward_kind k) {
    switch (k) {
    case forward_kind::received: return "in";
    case forward_kind::release: return "release";
    case forward_kind::announce: return "announce";
    }
    return "in";
}

std::string addr_of(const forward_system& s) {
    return std::to_string(s.zone) + ":" + std::to_string(s.net) + "/" + std::to_string(s.node);
}

// "zone:net/node" as addr_of writes it (each a signed 16-bit number).
bool read_addr(const std::string& text, forward_system& s) {
    long v[3];
    const char* p = text.c_str();
    const char seps[] = {':', '/', '\0'};
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        errno = 0;
        v[i] = std::strtol(p, &end, 10);
        // Each number must end exactly at its own separator, the last one at the end of the text.
        // "2:280/55" gives 2, 280 and 55; "2:280" fails because the second number ends at the
        // terminator and not at '/', and 40000 fails the 16-bit range.
        if (end == p || errno != 0 || *end != seps[i] || v[i] < INT16_MIN || v[i] > INT16_MAX) return false;
        p = end + (i < 2 ? 1 : 0);
    }
    s.zone = static_cast<int16_t>(v[0]);
    s.net = static_cast<int16_t>(v[1]);
    s.node = static_cast<int16_t>(v[2]);
    return true;
}

bool read_number(const std::string& text, int base, unsigned long long max, unsigned long long& v) {
    // strtoull itself would take a sign and turn "-1" into a huge number, so signs and a leading
    // blank are refused before the call.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoull(text.c_str(), &end, base);
    // Text without a digit leaves `end` at its start, so the test for the terminator refuses it,
    // as it refuses trailing characters. When the result is false, `v` holds nothing usable.
    return errno == 0 && *end == 0 && v <= max;
}

// A line "Word value": the value, everything after the first blank.
bool split(const std::string& line, std::string& word, std::string& value) {
    // Only the first blank splits, so a value keeps its own blanks. The result tells "Held" (no
    // blank, false) from "C " (a blank and an empty value, true), which the parser relies on.
    size_t blank = line.find(' ');
    word = line.substr(0, blank);
    value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    return blank != std::string::npos;
}

// Joins the first `count` lines, each closed with CR LF; a count beyond the vector's size takes
// what there is.
std::string lines_text(const std::vector<std::string>& lines, size_t count) {
    std::string text;
    for (size_t i = 0; i < count && i < lines.size(); ++i) {
        text += lines[i];
        text += "\r\n";
    }
    return text;
}

}  // namespace

// The words and layouts written here are those parse_forward_intent reads, so the two must change
// together. A value must not contain CR LF, since that would start a new line of the record.
std::string forward_intent_text(const forward_intent& in) {
    // An estimate that spares the string from growing repeatedly; a text that turns out longer
    // still fits, as the string grows.
    size_t size = 512 + in.desc.size() + in.file.size() * 3 + in.to.size() * 48 + in.also.size() * 24;
    for (const auto& l : in.common) size += l.size() + 4;
    for (const auto& l : in.seen) size += l.size() + 4;
    std::string out;
    out.reserve(size);
    auto line = [&out](const char* word, std::string_view value) {
        out += word;
        out += value;
        out += "\r\n";
    };
    line("Kind ", kind_word(in.kind));
    line("Id ", in.id);
    if (!in.control.empty()) line("Control ", in.control);
    line("Source ", in.source);
    line("File ", in.file);
    line("Area ", in.area);
    line("Dest ", in.dest);
    line("Name ", in.name);
    // Left out when empty, because the parser refuses a "Short" line without a plain file name.
    if (!in.short_name.empty()) line("Short ", in.short_name);
    line("Desc ", in.desc);
    line("Origin ", in.origin);
    line("From ", in.from);
    char num[32];
    std::snprintf(num, sizeof num, "%lX", static_cast<unsigned long>(in.crc));
    line("Crc ", num);
    line("Release ", std::to_string(in.release));
    if (!in.replaces.empty()) line("Replaces ", in.replaces);
    // Written without a blank after the word: the parser takes "Held" and "List" only in that
    // form.
    if (in.held) line("Held", "");
    for (const auto& d : in.dups) line("Dup ", d.first + " " + d.second);
    if (!in.replaced.empty()) line("Replaced ", in.replaced);
    switch (in.entry) {
    case forward_intent::entry_kind::none: break;
    case forward_intent::entry_kind::list: line("List", ""); break;
    case forward_intent::entry_kind::pt: line("Pt ", in.entry_path); break;
    case forward_intent::entry_kind::tok:
        // The path comes last because it may contain blanks: the parser splits off the three
        // numbers and takes all the rest as the path.
        line("Tok ", std::to_string(in.tok_mask) + " " + std::to_string(in.tok_common) + " " +
                         std::to_string(in.tok_seen) + " " + in.entry_path);
        break;
    }
    for (const auto& l : in.common) line("C ", l);
    for (const auto& l : in.seen) line("S ", l);
    for (const auto& s : in.also) line("Seen ", addr_of(s));
    for (const auto& s : in.to) {
        out += "To ";
        out += addr_of(s);
        out += ' ';
        out += s.area;
        out += ' ';
        // The "-" holds the third place for a system without a control file name, as the parser
        // demands three words after "To".
        out += s.ctl_name.empty() ? "-" : s.ctl_name;
        out += "\r\n";
    }
    return out;
}

// Splits the finished text again instead of building lines separately, so both forms agree. The
// text ends in CR LF, so no last line is lost.
std::vector<std::string> forward_intent_lines(const forward_intent& in) {
    std::vector<std::string> lines;
    std::string text = forward_intent_text(in);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Refuses the whole intent on an unknown word or a malformed value. `in` is emptied first and may
// be partly filled when the result is false. A single-valued word that occurs twice keeps its last
// value, while Dup, C, S, Seen and To lines add up in order.
bool parse_forward_intent(const std::vector<std::string>& lines, forward_intent& in) {
    in = forward_intent{};
    bool have_kind = false, have_id = false, have_source = false, have_file = false, have_area = false,
         have_dest = false, have_name = false;
    for (const auto& line : lines) {
        std::string word, value;
        bool has_value = split(line, word, value);
        if (word == "Kind") {
            if (value == "in") in.kind = forward_kind::received;
            else if (value == "release") in.kind = forward_kind::release;
            else if (value == "announce") in.kind = forward_kind::announce;
            else return false;
            have_kind = true;
        } else if (word == "Id") {
            in.id = value;
            have_id = !value.empty();
        } else if (word == "Control") {
            in.control = value;
        } else if (word == "Source") {
            in.source = value;
            have_source = !value.empty();
        } else if (word == "File") {
            in.file = value;
            have_file = !value.empty();
        } else if (word == "Area") {
            in.area = value;
            have_area = !value.empty();
        } else if (word == "Dest") {
            in.dest = value;
            have_dest = !value.empty();
        } else if (word == "Name") {
            in.name = value;
            have_name = plain_file_name(value);
        } else if (word == "Short") {
            if (!plain_file_name(value)) return false;
            in.short_name = value;
        } else if (word == "Desc") {
            in.desc = value;
        } else if (word == "Origin") {
            in.origin = value;
        } else if (word == "From") {
            in.from = value;
        } else if (word == "Crc") {
            unsigned long long v = 0;
            if (!read_number(value, 16, 0xFFFFFFFFull, v)) return false;
            in.crc = static_cast<uint32_t>(v);
        } else if (word == "Release") {
            unsigned long long v = 0;
            if (!read_number(value, 10, 0xFFFFFFFFull, v)) return false;
            in.release = static_cast<uint32_t>(v);
        } else if (word == "Replaces") {
            if (bad_replace_name(value) || value.empty()) return false;
            in.replaces = value;
        } else if (word == "Held" && !has_value) {
            in.held = true;
        } else if (word == "Dup") {
            std::string tag, dup_line;
            // Only the first blank separates the tag from the line, so the rest may hold blanks;
            // both parts must be present.
            if (!split(value, tag, dup_line) || tag.empty() || dup_line.empty()) return false;
            in.dups.emplace_back(tag, dup_line);
        } else if (word == "Replaced") {
            if (value.empty()) return false;
            in.replaced = value;
        } else if (word == "List" && !has_value) {
            in.entry = forward_intent::entry_kind::list;
        } else if (word == "Pt") {
            if (!plain_file_name(name_part(value))) return false;
            in.entry = forward_intent::entry_kind::pt;
            in.entry_path = value;
        } else if (word == "Tok") {
            std::string mask, c, s, path, rest;
            // Peels one number at a time, using `value` again as the remainder. "3 2 1 /x/a b"
            // gives mask 3, counts 2 and 1, and the path "/x/a b".
            if (!split(value, mask, rest) || !split(rest, c, value) || !split(value, s, path)) return false;
            unsigned long long m = 0, nc = 0, ns = 0;
            if (!read_number(mask, 10, 3, m) || m == 0 || !read_number(c, 10, 1u << 30, nc) ||
                !read_number(s, 10, 1u << 30, ns) || !plain_file_name(name_part(path)))
                return false;
            in.entry = forward_intent::entry_kind::tok;
            in.tok_mask = static_cast<int>(m);
            in.tok_common = nc;
            in.tok_seen = ns;
            in.entry_path = path;
        } else if (word == "C" && has_value) {
            // An empty value is kept, so that a blank line stays in its place and the Tok counts
            // still match.
            in.common.push_back(value);
        } else if (word == "S" && has_value) {
            in.seen.push_back(value);
        } else if (word == "Seen") {
            forward_system s;
            if (!read_addr(value, s)) return false;
            in.also.push_back(s);
        } else if (word == "To") {
            size_t pos = 0;
            std::string addr = next_word(value, pos, " "), area = next_word(value, pos, " "),
                        name = next_word(value, pos, " ");
            forward_system s;
            // A position short of the end means something follows the third word, even a single
            // blank, and the line is refused.
            if (!read_addr(addr, s) || area.empty() || name.empty() || pos < value.size()) return false;
            if (name != "-" && !plain_file_name(name)) return false;
            s.area = area;
            s.ctl_name = name == "-" ? std::string() : name;
            in.to.push_back(s);
        } else {
            return false;
        }
    }
    if (!(have_kind && have_id && have_source && have_file && have_area && have_dest && have_name)) return false;
    // The kinds other than announce must name a control file; an announce intent may go without
    // one.
    if (in.kind != forward_kind::announce && !plain_file_name(name_part(in.control))) return false;
    // Checked after the loop because the C and S lines are written after the Tok line, so their
    // counts aren't known when it is read.
    if (in.entry == forward_intent::entry_kind::tok &&
        (in.tok_common > in.common.size() || in.tok_seen > in.seen.size()))
        return false;
    return true;
}

// Has no failure result: a line that is unknown or doesn't parse is passed over, and what it would
// have marked stays pending. Lines apply in order, so a later Served or Gave up line for the same
// system replaces an earlier one.
forward_progress parse_forward_progress(const std::vector<std::string>& lines, const forward_intent& in) {
    forward_progress p;
    p.systems.assign(in.to.size(), forward_progress::sys::pending);
    p.names.assign(in.to.size(), std::string());
    auto index_of = [&](const std::string& text, size_t& i) {
        unsigned long long v = 0;
        // The limit passed to read_number still lets the size itself through, so the second test
        // refuses it. With no systems, every index fails.
        if (!read_number(text, 10, in.to.size(), v) || v >= in.to.size()) return false;
        i = static_cast<size_t>(v);
        return true;
    };
    for (const auto& line : lines) {
        std::string word, value;
        split(line, word, value);
        size_t i = 0;
        if (word == "Marks") {
            size_t n = p.systems.size();
            // One character per system, in the order of `to`. Within this line, served overrides
            // an earlier state but given up applies only to a pending system; other characters
            // change nothing.
            for (size_t k = 0; k < value.size() && k < n; ++k) {
                if (value[k] == MARK_SERVED) p.systems[k] = forward_progress::sys::served;
                else if (value[k] == MARK_GIVEN_UP && p.systems[k] == forward_progress::sys::pending)
                    p.systems[k] = forward_progress::sys::given_up;
            }
            unsigned long long off = 0, len = 0, crc = 0;
            // The listing field follows the marks and one blank. With 3 systems, 'L' stands at
            // index 4, the offset's 16 hex digits start at 5, the length's 8 at 21 and the CRC's 8
            // at 29. A field still filled with dots has no 'L' and is skipped.
            if (value.size() >= n + 1 + LISTING_FIELD && value[n + 1] == 'L' &&
                read_number(value.substr(n + 2, 16), 16, ~0ull >> 2, off) &&
                read_number(value.substr(n + 18, 8), 16, 1ull << 30, len) &&
                read_number(value.substr(n + 26, 8), 16, 0xFFFFFFFFull, crc)) {
                p.listing = true;
                p.list_offset = static_cast<long long>(off);
                p.list_length = static_cast<long long>(len);
                p.list_crc = static_cast<uint32_t>(crc);
            }
        } else if (line == "Done dup") p.duped = true;
        else if (line == "Done replaced") p.replaced = true;
        else if (line == "Done rewrite") p.rewritten = true;
        else if (line == "Done move") p.moved = true;
        else if (line == "Done list") p.listed = true;
        else if (line == "Done tok") p.tokked = true;
        else if (word == "Served" && index_of(value, i)) p.systems[i] = forward_progress::sys::served;
        else if (line.rfind("Gave up ", 0) == 0 && index_of(line.substr(8), i))
            p.systems[i] = forward_progress::sys::given_up;
        else if (word == "Name") {
            std::string n, name;
            if (split(value, n, name) && index_of(n, i) && plain_file_name(name)) p.names[i] = name;
        } else if (word == "Entry") {
            if (plain_file_name(value)) p.entry_name = value;
        } else if (word == "Listing") {
            size_t pos = 0;
            std::string o = next_word(value, pos, " "), l = next_word(value, pos, " "), c = next_word(value, pos, " ");
            unsigned long long off = 0, len = 0, crc = 0;
            if (read_number(o, 10, 1ull << 62, off) && read_number(l, 10, 1ull << 30, len) &&
                read_number(c, 16, 0xFFFFFFFFull, crc)) {
                p.listing = true;
                p.list_offset = static_cast<long long>(off);
                p.list_length = static_cast<long long>(len);
                p.list_crc = static_cast<uint32_t>(crc);
            }
        }
    }
    return p;
}

// The line has its full length from the start, so marks and listing field can be filled in without
// moving anything. `n` must be the number of systems, as the parser finds the field by it.
std::string marks_line(size_t n) { return "Marks " + std::string(n, '.') + " " + std::string(LISTING_FIELD, '.'); }

std::string listing_field(long long offset, long long length, uint32_t crc) {
    char buf[LISTING_FIELD + 1];
    // Fixed widths make 1 + 16 + 8 + 8 characters. Offset 4096, length 60 and CRC ABC (hex) give
    // "L", "0000000000001000", "0000003C", "00000ABC".
    std::snprintf(buf, sizeof buf, "L%016llX%08llX%08lX", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(length), static_cast<unsigned long>(crc));
    return buf;
}
std::string served_line(size_t i) { return "Served " + std::to_string(i); }
std::string gave_up_line(size_t i) { return "Gave up " + std::to_string(i); }
std::string name_line(size_t i, const std::string& name) { return "Name " + std::to_string(i) + " " + name; }
std::string entry_line(const std::string& name) { return "Entry " + name; }
// The same three values as listing_field in a line of its own: offset and length are decimal here,
// and only the CRC is hexadecimal.
std::string listing_line(long long offset, long long length, uint32_t crc) {
    char c[16];
    std::snprintf(c, sizeof c, "%lX", static_cast<unsigned long>(crc));
    return "Listing " + std::to_string(offset) + " " + std::to_string(length) + " " + c;
}

std::string new_work_id() {
    struct timespec ts {};
    os.clock_gettime(CLOCK_REALTIME, &ts);
    // The serial keeps two ids of one process apart even when the clock reads the same twice. At
    // 12 s and 42 ns, process 77 gets "12.000000042.77.1" on its first call.
    static unsigned serial = 0;
    static const long pid = static_cast<long>(getpid());
    char buf[80];
    std::snprintf(buf, sizeof buf, "%lld.%09ld.%ld.%u", static_cast<long long>(ts.tv_sec), static_cast<long>(ts.tv_nsec),
                  pid, ++serial);
    return buf;
}

std::string tok_text(const forward_intent& in) {
    char head[64];
    // The unsigned release is printed as a signed 32-bit number, so 4294967295 comes out as -1.
    std::snprintf(head, sizeof head, "Release %ld %d", static_cast<long>(static_cast<int32_t>(in.release)), in.tok_mask);
    std::string text = std::string(head) + "\r\n";
    text += "Area " + in.area + "\r\n";
    text += "Origin " + in.origin + "\r\n";
    // The announcer is both origin and sender of its files.
    text += "From " + (in.kind == forward_kind::announce ? in.origin : in.from) + "\r\n";
    // Only the leading tok_common and tok_seen lines belong here; shared_text takes the full
    // lists.
    text += lines_text(in.common, in.tok_common);
    text += lines_text(in.seen, in.tok_seen);
    // The systems that get the file now have seen it at its release.
    for (const auto& s : in.to) text += "Seenby " + addr_of(s) + "\r\n";
    return text;
}

std::string shared_text(const forward_intent& in) {
    std::string text = lines_text(in.common, in.common.size());
    if (in.kind != forward_kind::announce) text += lines_text(in.seen, in.seen.size());
    return text;
}

// Names are put in upper case, so a caller must look them up in upper case too. Files that aren't
// whole, parsable forwarding records contribute nothing.
std::unordered_set<std::string> record_control_names(const std::vector<std::string>& hold_names) {
    std::unordered_set<std::string> names;
    for (const auto& n : hold_names) {
        if (!wild_match("*.FWD", n)) continue;
        work_record_text text;
        if (read_work_record(join_path(cfg.hold_dir, n), text) != record_read::whole) continue;
        forward_intent in;
        if (text.kind != work_kind::forwarding || !parse_forward_intent(text.intent, in)) continue;
        for (const auto& s : in.to)
            if (!s.ctl_name.empty()) names.insert(to_upper(s.ctl_name));
        // A name noted in the progress is added beside the one planned in the intent, so both
        // count as taken.
        forward_progress p = parse_forward_progress(text.progress, in);
        for (const auto& name : p.names)
            if (!name.empty()) names.insert(to_upper(name));
    }
    return names;
}

// Removes the start of `text` from the end of the file when an append stopped partway. A complete
// `text` there isn't cut, and a file that can't be opened or fully read is left alone.
void cut_torn_append(const std::string& path, const std::string& text) {
    if (text.empty()) return;
    int fd = os.open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return;
    struct stat st;
    if (os.fstat(fd, &st) != 0 || st.st_size <= 0) {
        os.close(fd);
        return;
    }
    off_t size = st.st_size;
    // The longest piece that still counts as torn is one character short of the text. The early
    // return for empty text keeps this subtraction from wrapping round.
    size_t room = text.size() - 1;
    // One byte more than the longest torn piece is read, where the file has it, to see what
    // precedes the piece.
    size_t want = static_cast<size_t>(std::min<off_t>(size, static_cast<off_t>(room) + 1));
    std::string tail(want, '\0');
    size_t got = 0;
    if (os.lseek(fd, size - static_cast<off_t>(want), SEEK_SET) >= 0) {
        while (got < want) {
            ssize_t n = os.read(fd, tail.data() + got, want - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    // Tries the longest piece first and stops at the first match. For the text "AB\r\n" and a file
    // ending in "x\r\nAB", 3 characters don't match but 2 do, and the file is cut back to "x\r\n".
    for (size_t k = std::min(room, want); got == want && k > 0; --k) {
        if (tail.compare(want - k, k, text, 0, k) != 0) continue;
        // The piece must be the whole file or follow a line feed; otherwise it is the tail of some
        // other line that merely looks alike, and it stays.
        bool at_line_start = static_cast<off_t>(k) == size || tail[want - k - 1] == '\n';
        if (at_line_start) os.ftruncate(fd, size - static_cast<off_t>(k));
        break;
    }
    os.close(fd);
}
