#include "records.h"

#include "config.h"

cfg_globals cfg;
std::vector<area_rec> area_table;
std::vector<zone_entry> zone_table;
fido_addr aka_table[MAX_AKAS];
bool announcer_mode = false;

void reset_globals() {
    cfg = cfg_globals{};
    area_table.clear();
    zone_table.clear();
    for (auto& a : aka_table) a = fido_addr{};
    announcer_mode = false;
    cfg_file.close();
}
