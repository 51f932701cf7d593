#include "config.h"

#include "files.h"
#include "log.h"

File cfg_file;

bool seek_cfg(long pos) { return cfg_file.seek(static_cast<off_t>(pos), SEEK_SET); }

int find_area(const std::string& name, int& index) {
    for (size_t i = 0; i < area_table.size(); ++i) {
        if (iequals(area_table[i].name, name)) {
            index = static_cast<int>(i);
            return 0;
        }
    }
    index = static_cast<int>(area_table.size());
    return 1;
}

void read_config(int, char**) {}
