/*
 * Defines the process-wide configuration tables and puts them back to their defaults, together
 * with the statement lists that other modules keep.
 */
#include "records.h"

#include "autocreate.h"
#include "config.h"
#include "exec_statements.h"
#include "filefix_links.h"
#include "log.h"

cfg_globals cfg;
std::vector<area_rec> area_table;
std::vector<zone_entry> zone_table;
fido_addr aka_table[MAX_AKAS];
bool announcer_mode = false;

void clear_config_tables() {
    cfg = cfg_globals{};
    area_table.clear();
    zone_table.clear();
    // A fixed array cannot be emptied, so each slot is zeroed in place.
    for (auto& a : aka_table) a = fido_addr{};
    clear_filefix_links();
    clear_exec_statements();
    clear_autocreate_statements();
}

void reset_globals() {
    clear_config_tables();
    announcer_mode = false;
    close_config();
    reset_log();
}
