// Dates and times. A time value is seconds since 1970-01-01 00:00 GMT.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The clock (through the file layer's table, so tests can set it).
int32_t now();

// Puts TZ into the environment (unless the environment has one) and takes
// the time-zone rules from it. Returns false when it cannot be set.
bool apply_tz(const std::string& value);
// Takes the time-zone rules from the environment's TZ.
void init_tz();

struct tm gmt_time(int32_t t);
struct tm local_time(int32_t t);

// "Thu Jan 01 00:00:00 1970": 24 characters, no line feed.
std::string date_text(const struct tm& t);
// "hh:mm:ss"
std::string hms_text(const struct tm& t);
