#include "records.h"

cfg_globals cfg;
std::vector<area_rec> area_table;
std::vector<zone_entry> zone_table;
fido_addr aka_table[MAX_AKAS];
bool announcer_mode = false;

std::vector<void (*)()>& reset_hooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

void reset_globals() {
    cfg = cfg_globals{};
    area_table.clear();
    zone_table.clear();
    for (auto& a : aka_table) a = fido_addr{};
    announcer_mode = false;
    for (auto hook : reset_hooks()) hook();
}
