/*
 * Derives each name and tag limit from cfg.longnames at the moment of the call, and decides which
 * file names are put in capitals.
 */
#include "longnames.h"

#include "fileio.h"
#include "records.h"

bool long_names() { return cfg.longnames; }

size_t file_name_capacity() { return long_names() ? LONG_FILE_LEN : FILE_LEN; }

size_t area_tag_capacity() { return long_names() ? LONG_AREA_LEN : AREA_LEN; }

size_t name_pattern_capacity() { return long_names() ? LONG_FILE_LEN : BIGDESC_PAT_LEN; }

size_t long_name_room() {
    return long_names() ? (LONG_FILE_LEN - FILE_LEN) + (LONG_AREA_LEN - AREA_LEN) : 0;
}

bool short_file_name(const std::string& name) {
    // A leading point leaves an empty base, so ".tic" is refused; "readme." passes with an empty
    // extension, and "a.tar.gz" fails on its second point.
    size_t dot = name.find('.');
    size_t base = dot == std::string::npos ? name.size() : dot;
    if (base == 0 || base > 8) return false;
    if (dot == std::string::npos) return true;
    std::string ext = name.substr(dot + 1);
    return ext.size() <= 3 && ext.find('.') == std::string::npos;
}

std::string stored_file_name(const std::string& name) {
    if (long_names() && !short_file_name(name)) return name;
    return to_upper(name);
}
