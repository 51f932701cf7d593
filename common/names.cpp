#include "names.h"

#include <algorithm>
#include <cstdio>

#include "dates.h"
#include "fileio.h"
#include "log.h"
#include "name_listing.h"
#include "records.h"

namespace {
int16_t name_counter = 0;
int32_t last_second = 0;   // the second of the last name made
void reset_counter() {
    name_counter = 0;
    last_second = 0;
}
reset_hook hook(reset_counter);

struct name_kind {
    const char* prefix;
    const char* ext;
};
constexpr name_kind kinds[] = {{"MX", ".tic"}, {"FL", ".FLE"}, {"MX", ".TOK"}, {"MX", ".PT"}, {"MX", ".RAD"}};
}  // namespace

int make_name(std::string& out, int type) {
    if (type < NT_TIC || type > NT_RAD) {
        log_msg("!Unknown Nametype");
        return 1;
    }
    const name_kind& k = kinds[type];
    // Ten names a second: when all ten of a second are taken, go on with the
    // names of the next second instead of waiting for the clock to move.
    // A run that has moved on to later seconds starts there again, so that a
    // name costs a few tests however many names the run has made.
    int32_t t = std::max(now(), last_second);
    int tries = 0;
    for (;;) {
        name_counter = static_cast<int16_t>((name_counter + 1) % 10);
        struct tm lt = local_time(t);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%d%d%02d%02d%s", k.prefix, name_counter, lt.tm_hour % 10,
                      lt.tm_min, lt.tm_sec, k.ext);
        // Taken: a file of that name in HOLD, in any case, or a name that a
        // line of a flow file still names.
        if (!hold_name_taken(buf)) {
            hold_name_made(buf);
            out = join_path(cfg.hold_dir, buf);
            last_second = t;
            return 0;
        }
        if (++tries >= 10) {
            ++t;
            tries = 0;
        } else {
            int32_t c = now();
            if (c > t) {
                t = c;
                tries = 0;
            }
        }
    }
}
