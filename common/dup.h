// Duplicate checking through the areas' DUP files.
#pragma once

#include <string>

// 0 when the file of tic is new in the area (and now recorded, unless in
// check-only mode), 1 when it is a duplicate or the DUP file cannot be used.
int ck_stopdup(const std::string& area_name);
