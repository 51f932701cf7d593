// Unique names for files made in the HOLD directory.
#pragma once

#include <string>

enum name_type { NT_TIC = 0, NT_FLE = 1, NT_TOK = 2, NT_PT = 3, NT_RAD = 4 };

// Writes the full path of a free name of that type into `out`: 0, or 1 for an
// unknown type.
int make_name(std::string& out, int type);
