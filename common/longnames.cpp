/*
 * Picks the name and tag limits from cfg.longnames at each call, so none may be kept from before
 * the configuration is read.
 */
#include "longnames.h"

#include "records.h"

bool long_names() { return cfg.longnames; }

size_t file_name_capacity() { return long_names() ? LONG_FILE_LEN : FILE_LEN; }

size_t area_tag_capacity() { return long_names() ? LONG_AREA_LEN : AREA_LEN; }

size_t name_pattern_capacity() { return long_names() ? LONG_FILE_LEN : BIGDESC_PAT_LEN; }

size_t long_name_room() {
    // The name adds 255 - 13 = 242 and the tag 40 - 8 = 32, together 274.
    return long_names() ? (LONG_FILE_LEN - FILE_LEN) + (LONG_AREA_LEN - AREA_LEN) : 0;
}
