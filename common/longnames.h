// Long file names and area tags.
//
// A file name is an 8.3 name of at most 13 characters and an area tag has at
// most 8 characters, unless the configuration holds LONGNAMES: then names
// take what a Linux file system allows (255 bytes) and tags up to 40
// characters. Every place that stores, compares, lists or reads a name or a
// tag takes its capacity from here; the setting is fixed once the
// configuration has been read.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t LONG_FILE_LEN = 255;   // a file name with LONGNAMES
constexpr size_t LONG_AREA_LEN = 40;    // an area tag with LONGNAMES

// True when the configuration holds LONGNAMES.
bool long_names();
// The longest file name taken: 13, or 255 with LONGNAMES.
size_t file_name_capacity();
// The longest area tag taken: 8, or 40 with LONGNAMES.
size_t area_tag_capacity();
// The longest file-name pattern (BigDesc): 12, or 255 with LONGNAMES.
size_t name_pattern_capacity();
// The name a file is stored and forwarded under: an 8.3 name (at most eight
// characters, then at most one point and three more), and every name without
// LONGNAMES, in capitals; with LONGNAMES a longer name as it came, in its
// own case, as Linux and the peers keep it (it is still compared, replaced
// and checked for duplicates ignoring case).
std::string stored_file_name(const std::string& name);
// True for a name of the 8.3 form.
bool short_file_name(const std::string& name);
// What a line or text that holds one file name and one area tag needs beyond
// its size for 8.3 names and 8-character tags: 0, or 274 with LONGNAMES.
size_t long_name_room();
