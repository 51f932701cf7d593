#include "names.h"

#include <algorithm>
#include <cstring>

#include "dates.h"
#include "fileio.h"
#include "log.h"
#include "name_listing.h"
#include "records.h"

namespace {
struct name_kind {
    const char* prefix;
    const char* ext;
};
// The work records (forwarding, commands) and the records of replaced files
// that wait to be moved are named as the other records are.
// The seconds whose names differ: minute and second repeat after an hour.
constexpr int32_t SECONDS_OF_NAMES = 60 * 60;
constexpr name_kind kinds[] = {{"MX", ".tic"}, {"FL", ".FLE"}, {"MX", ".TOK"}, {"MX", ".PT"},
                               {"MX", ".RAD"}, {"MX", ".FWD"}, {"MX", ".CMD"}, {"MX", ".RPL"}};
}  // namespace

int make_name(name_counter& counter, hold_listing& hold, std::string& out, int type) {
    if (type < NT_TIC || type > NT_RPL) {
        log_msg("!Unknown Nametype");
        return 1;
    }
    const name_kind& k = kinds[type];
    // The fourth character is the last digit of net + node of the main
    // address: control files that two nodes make in the same second differ
    // there unless their sums end in the same digit, so that neighbours of
    // one hub with consecutive node numbers never send it the same name.
    // (One node's names repeat after an hour; the taken names are skipped.)
    // Minute and second repeat after an hour: names that have moved on an
    // hour or more ahead of the clock (all 36,000 names of the digit are
    // taken: a hub with that many control files waiting) take the next
    // digit for each such hour, so that the names never run out.
    const unsigned sum = static_cast<uint16_t>(cfg.net) + static_cast<uint16_t>(cfg.node);
    const int32_t clock = now();
    auto fourth = [&](int32_t second) {
        return static_cast<char>('0' + (sum + static_cast<unsigned>((second - clock) / SECONDS_OF_NAMES)) % 10);
    };
    // Ten names a second: when all ten of a second are taken, go on with the
    // names of the next second instead of waiting for the clock to move.
    // A run that has moved on to later seconds starts there again, so that a
    // name costs a few tests however many names the run has made.
    int32_t t = std::max(clock, counter.last_second);
    int tries = 0;
    // The name of second t but its counter digit: the prefix, the digit,
    // the address digit, minute and second, and the extension.
    std::string buf;
    int32_t buf_second = 0;
    for (;;) {
        counter.digit = static_cast<int16_t>((counter.digit + 1) % 10);
        if (buf.empty() || buf_second != t) {
            struct tm lt = local_time(t);
            auto digit = [](int v) { return static_cast<char>('0' + v % 10); };
            buf = k.prefix;
            buf += '0';
            buf += fourth(t);
            buf += digit(lt.tm_min / 10);
            buf += digit(lt.tm_min);
            buf += digit(lt.tm_sec / 10);
            buf += digit(lt.tm_sec);
            buf += k.ext;
            buf_second = t;
        }
        buf[std::strlen(k.prefix)] = static_cast<char>('0' + counter.digit);
        // Taken: a file of that name in HOLD, in any case, or a name that a
        // line of a flow file still names.
        if (!hold_name_taken(hold, buf)) {
            hold_name_made(hold, buf);
            out = join_path(cfg.hold_dir, buf);
            counter.last_second = t;
            return 0;
        }
        if (++tries >= 10) {
            ++t;
            tries = 0;
            if (t - clock >= 10 * SECONDS_OF_NAMES) return 1;   // every name of every digit is taken
        } else {
            int32_t c = now();
            if (c > t) {
                t = c;
                tries = 0;
            }
        }
    }
}
