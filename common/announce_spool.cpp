/*
 * Keeps the announcements of arrived files as text lines in a work record in the hold directory,
 * so that they can be read back later. Adding an entry opens or makes the record on first use and
 * appends one tab-separated line; packet paths are noted as lines of their own. A scan hands out
 * each entry with its place, from which that entry alone can be read again. The announce_spool
 * object carries the open record and the known arrival keys between calls, until removal resets
 * both.
 */
#include "announce_spool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "log.h"
#include "records.h"

namespace {

constexpr const char* ENTRY_WORD = "Entry ";
constexpr const char* PACKET_WORD = "Packet ";
// Echo, area, file, size, origin and id; any fields after these six are description lines.
constexpr size_t ENTRY_FIXED_FIELDS = 6;

// What tells two entries of one arrival apart: its work id and the echo tag.
std::string arrival_key(const announce_entry& e) { return e.id + '\t' + e.echo; }

bool starts_with(const std::string& s, const char* word) { return s.compare(0, std::strlen(word), word) == 0; }

// Empty fields are kept, since parse_entry goes by position: "a", tab, tab, "b" gives three
// fields, and an empty text gives one.
std::vector<std::string> split_tabs(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t tab = s.find('\t', pos);
        out.push_back(s.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos) return out;
        pos = tab + 1;
    }
}

// The work ids of the entries in the spool, read once in a run.
void read_ids(announce_spool& spool) {
    // One scan is enough, because add_spool_entry puts each key it writes into the set itself.
    if (spool.ids_read) return;
    spool.ids.clear();
    std::vector<std::string> packets;
    if (file_exists(spool_path()))
        scan_spool(spool_path(), [&](const announce_entry& e, spool_place) {
            if (!e.id.empty()) spool.ids.insert(arrival_key(e));
        }, packets);
    spool.ids_read = true;
}

}  // namespace

std::string spool_path() { return join_path(cfg.hold_dir, ANNOUNCE_SPOOL_NAME); }

// A tab or line break inside a field would shift or split an entry, and entry_line does not clean
// its fields. Bytes from 0x80 up stay as they are; without the unsigned cast a signed char would
// make them negative and blank them.
std::string printable_text(std::string s) {
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return trim_right(s);
}

std::string entry_line(const announce_entry& e) {
    std::string line = ENTRY_WORD + e.echo + '\t' + e.area + '\t' + e.file + '\t' + std::to_string(e.size) + '\t' +
                       e.origin + '\t' + e.id;
    for (const auto& d : e.desc) line += '\t' + d;
    return line;
}

// All checks come before the first assignment, so e is unchanged when the result is false. A line
// of eight fields gives two description lines, one of six gives none.
bool parse_entry(const std::string& line, announce_entry& e) {
    if (!starts_with(line, ENTRY_WORD)) return false;
    std::vector<std::string> f = split_tabs(line.substr(std::strlen(ENTRY_WORD)));
    if (f.size() < ENTRY_FIXED_FIELDS || f[0].empty() || f[1].empty() || f[2].empty()) return false;
    const std::string& size = f[3];
    // -1 is the only negative size let through.
    if (size.empty() || (size != "-1" && not_number(size))) return false;
    e = announce_entry{};
    e.echo = f[0];
    e.area = f[1];
    e.file = f[2];
    e.size = std::strtoll(size.c_str(), nullptr, 10);
    e.origin = f[4];
    e.id = f[5];
    e.desc.assign(f.begin() + ENTRY_FIXED_FIELDS, f.end());
    return true;
}

// An entry without an id is never taken for a duplicate.
spool_add add_spool_entry(announce_spool& spool, const announce_entry& e) {
    if (!e.id.empty()) {
        read_ids(spool);
        if (spool.ids.count(arrival_key(e))) return spool_add::known;
    }
    std::string path = spool_path();
    // A spool that a kill cut short before its first line holds nothing (a
    // replay of a forwarding may note an arrival before the spool is
    // posted): it is made anew.
    long long size = -1;
    time_t mtime = 0;
    if (!spool.rec.is_open() && file_status(path, size, mtime) && size == 0) remove_file(path);
    if (!spool.rec.is_open() && !spool.rec.open(path)) {
        // Only a missing spool is created; when opening fails for another reason, the file there
        // is left alone and the add fails.
        record_write made = errno == ENOENT ? spool.rec.create_at(path, work_kind::announcements, {})
                                            : record_write::failed;
        // Another spool made meanwhile is only opened, never made anew.
        if (made != record_write::done && errno == EEXIST && spool.rec.open(path)) made = record_write::done;
        if (made != record_write::done) {
            // Logging may change errno, so it is saved and put back for the caller.
            int err = errno;
            log_msg(fmt("!Can't make %s (%s)", path.c_str(), std::strerror(err)));
            errno = err;
            return spool_add::failed;
        }
    }
    if (spool.rec.note(entry_line(e)) != record_write::done) {
        int err = errno;
        log_msg(fmt("!Can't add %s to %s (%s)", e.file.c_str(), path.c_str(), std::strerror(err)));
        errno = err;
        return spool_add::failed;
    }
    // Entered only after the write succeeded, so a failed add can be tried again without being
    // answered as known.
    if (!e.id.empty()) spool.ids.insert(arrival_key(e));
    return spool_add::added;
}

// Opens the spool if need be but never creates one.
bool note_spool_packet(announce_spool& spool, const std::string& temp_path) {
    std::string path = spool_path();
    if ((spool.rec.is_open() || spool.rec.open(path)) && spool.rec.note(PACKET_WORD + temp_path) == record_write::done)
        return true;
    log_msg(fmt("!Can't note the packet %s in %s (%s)", temp_path.c_str(), path.c_str(), std::strerror(errno)));
    return false;
}

record_read scan_spool(const std::string& path, const std::function<void(const announce_entry&, spool_place)>& entry,
                       std::vector<std::string>& packets) {
    packets.clear();
    work_record_text head;
    bool spool = true;   // a record of another kind is no spool, whatever its lines
    record_read r = scan_work_record(path, head, [&](const std::string& line, off_t at) {
        spool = spool && head.kind == work_kind::announcements;
        if (!spool) return;
        announce_entry e;
        if (parse_entry(line, e)) entry(e, spool_place{at, line.size()});
        else if (starts_with(line, PACKET_WORD)) packets.push_back(line.substr(std::strlen(PACKET_WORD)));
        else log_msg(fmt("!Bad line in %s at byte %lld, passed by", path.c_str(), static_cast<long long>(at)));
    });
    bool read = r == record_read::whole || r == record_read::unfinished;
    // The callback sees no lines in a record that has none, so the kind is checked here as well.
    if (read && head.version != 0 && head.kind != work_kind::announcements) return record_read::not_record;
    return r;
}

// The place must come from a scan of this same file; a short read or a line that is no entry gives
// false.
bool read_entry_at(File& f, spool_place place, announce_entry& e) {
    std::string line(place.size, '\0');
    if (!f.seek(place.at) || f.read(line.data(), line.size()) != static_cast<long>(line.size())) return false;
    return parse_entry(line, e);
}

int remove_spool(announce_spool& spool) {
    spool.rec.close();
    spool.ids.clear();
    // If the removal fails this stays false, and the next add reads the ids from the file still
    // there.
    spool.ids_read = false;
    if (remove_file(spool_path()) == 0) {
        spool.ids_read = true;   // none now
        return 0;
    }
    log_msg(fmt("!Can't remove %s (%s)", spool_path().c_str(), std::strerror(errno)));
    return -1;
}
