// Unique names for files made in the HOLD directory: two letters, a counter
// digit, the last digit of net + node of the main address, the minute and
// the second, and the extension (MX190709.tic for 234/5 at 7:09 past the
// hour). Names an hour or more ahead of the clock (all 36,000 names of the
// address digit taken) take the next digit.
#pragma once

#include <cstdint>
#include <string>

#include "name_listing.h"

enum name_type { NT_TIC = 0, NT_FLE = 1, NT_TOK = 2, NT_PT = 3, NT_RAD = 4, NT_FWD = 5, NT_CMD = 6, NT_RPL = 7 };

// Where the run's names have got to: the counter digit of the name made
// last, and the second it was made for.
struct name_counter {
    int16_t digit = 0;
    int32_t last_second = 0;
};

// Writes the full path of a free name of that type into `out`, taken in
// `hold` before its file exists: 0, or 1 for an unknown type (or when every
// one of the 360,000 names of the type is taken).
int make_name(name_counter& counter, hold_listing& hold, std::string& out, int type);
