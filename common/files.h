// File and directory utilities shared by both programs.
#pragma once

#include <cstdint>
#include <string>

#include "fileio.h"

// Size of the stream buffers of copies and CRC computation.
constexpr size_t STREAM_BUFFER = 1024 * 1024;

// Copies over an existing destination or creates it; `created` (when given)
// tells whether this copy made the destination, so that a caller removes
// only what it made.
int copy_file(const std::string& src, const std::string& dst, bool* created = nullptr);
int copy_stream(File& src, File& dst);
// A received file is opened with links::refuse: a symbolic link (or anything
// but a regular file) then cannot be opened.
int file_crc32(const std::string& path, uint32_t& crc, links l = links::follow);
// Sets a refused control file (or record) aside: the last three characters
// of its name become "BAD" ("!Unable to rename %s to %s" when a file of that
// name, in any case, lies there, or the rename fails). One set aside in IN
// gets a companion beside it, <name>.why (why_path), holding the log line of
// its refusal: the last '!' line logged (take_last_error_line, log.h).
void rename_to_bad(const std::string& path);
void report_bad(const std::string& path);
// The companion of a control file set aside as "<name>.BAD": "<name>.why".
std::string why_path(const std::string& bad_path);
// Appends the path separator '/' unless the text is empty or ends in one.
std::string& add_backslash(std::string& dir);
int testdir(const std::string& path);
std::string& trim_right(std::string& s);
std::string& strip_colon(std::string& s);

// Words of a line, delimited by blanks and tabs.
// Returns the word starting at or after `pos` and moves `pos` past it.
std::string next_word(const std::string& s, size_t& pos, const char* delims = " \t");
// 1 when the text is empty or holds anything but the digits 0 to 9.
int not_number(const std::string& s);
// A name taken from a control file or a record stays a plain name within its
// directory: not empty, not "." or "..", no '/', no control character.
bool plain_file_name(const std::string& name);
// A replaced-file name holds no path, drive or wildcard: true when it has a
// backslash, colon, '?', '*', '/' or a control character.
bool bad_replace_name(const std::string& name);
std::string dup_string(const std::string& s);
