/*
 * Gives out message serials by reading the last one from a file in HOLD, choosing the next and
 * writing it back before the caller gets it. A failure on the way is logged and leaves the
 * caller's serial untouched.
 */
#include "msgid.h"

#include <cerrno>
#include <cstring>

#include "dates.h"
#include "fileio.h"
#include "log.h"
#include "records.h"

namespace {

constexpr size_t SERIAL_DIGITS = 8;

// The serial a text begins with; 0 when it begins with no hexadecimal digit.
uint32_t read_serial(const std::string& text) {
    uint32_t v = 0;
    for (size_t i = 0; i < text.size() && i < SERIAL_DIGITS; ++i) {
        char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

}  // namespace

std::string msgid_serial_text(uint32_t serial) { return fmt("%08x", static_cast<unsigned>(serial)); }

bool next_msgid_serial(uint32_t& serial) {
    std::string path = join_path(cfg.hold_dir, MSGID_FILE_NAME);
    File f;
    bool made = false;
    if (!f.open(path, "r+b", links::refuse)) {
        // Only a missing file may start a new sequence; any other open error ends the call, and
        // the exclusive mode keeps a file made meanwhile from being emptied.
        if (errno != ENOENT || !f.open(path, "w+bx", links::refuse)) {
            log_msg(fmt("!Can't open %s (%s)", path.c_str(), std::strerror(errno)));
            return false;
        }
        made = true;
    }
    char buf[SERIAL_DIGITS] = {};
    long n = made ? 0 : f.read(buf, sizeof buf);
    if (n < 0) {
        log_msg(fmt("!Can't read %s (%s)", path.c_str(), std::strerror(errno)));
        return false;
    }
    // A new or empty file reads as 0, so the clock decides.
    uint32_t last = read_serial(std::string(buf, static_cast<size_t>(n)));
    uint32_t clock = static_cast<uint32_t>(now());
    // Two calls within second 0x65000000, with an older serial stored, give 65000000 and then
    // 65000001.
    uint32_t next = last + 1 > clock ? last + 1 : clock;   // past the last one, at least the clock
    // The same length every time: written over in place, never cut short.
    std::string text = msgid_serial_text(next) + "\r\n";
    if (!f.rewind() || !f.write(text) || f.close() != 0) {
        log_msg(fmt("!Can't write %s (%s)", path.c_str(), std::strerror(errno)));
        return false;
    }
    serial = next;
    return true;
}
