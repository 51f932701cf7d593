// File lists (FILES.BBS) and the announcer's RAD records.
#pragma once

#include <string>

// Appends the entry of the current file (file_dir + tic.file) to its list;
// an empty list name means the global LISTNAME.
void do_filesbbs(const std::string& listname);
// Builds the entry in the current list format: false when the file cannot be
// examined.
bool make_list_line(std::string& out);
// Places one text field by width and mode at the end of out.
void put_list_field(std::string& out, const std::string& text, int width, int mode);
