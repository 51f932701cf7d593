/*
 * Converts 32-bit counts of seconds into UTC or local calendar fields, and formats such fields as
 * text without any zone conversion. localtime_r need not read TZ itself, so apply_tz or init_tz
 * has to come before local_time.
 */
#include "dates.h"

#include <cstdio>
#include <cstdlib>

#include "fileio.h"

int32_t now() { return static_cast<int32_t>(os.time(nullptr)); }

// A TZ already in the environment wins: `value` is then ignored and the result is still true.
// False means setenv failed.
bool apply_tz(const std::string& value) {
    if (std::getenv("TZ")) return true;
    if (setenv("TZ", value.c_str(), 1) != 0) return false;
    tzset();
    return true;
}

void init_tz() { tzset(); }

struct tm gmt_time(int32_t t) {
    time_t tt = t;
    struct tm r {};
    gmtime_r(&tt, &r);
    return r;
}

struct tm local_time(int32_t t) {
    // The last two answers are kept: a run asks for the same seconds again
    // and again (the clock's for every log line, make_name's for its
    // names). They hold for the TZ they were found with only.
    struct answer {
        bool valid = false;
        int32_t t = 0;
        struct tm tm {};
    };
    static answer kept[2];
    static bool kept_had_tz = false;
    static std::string kept_tz;
    const char* tz = std::getenv("TZ");
    // An unset TZ and an empty one count as different, hence the flag beside the text.
    if (kept_had_tz != (tz != nullptr) || (tz && kept_tz != tz)) {
        kept[0].valid = kept[1].valid = false;
        kept_had_tz = tz != nullptr;
        kept_tz = tz ? tz : "";
    }
    for (const answer& a : kept)
        if (a.valid && a.t == t) return a.tm;
    time_t tt = t;
    struct tm r {};
    localtime_r(&tt, &r);
    // The newer answer moves down and the older drops out, so two alternating times both stay
    // cached.
    kept[1] = kept[0];
    kept[0] = answer{true, t, r};
    return r;
}

std::string date_text(const struct tm& t) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    // tm_mon counts from 0 and tm_year from 1900: 0 and 124 print as Jan and 2024.
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", days[t.tm_wday % 7],
                  months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    return buf;
}

std::string hms_text(const struct tm& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
    return buf;
}
