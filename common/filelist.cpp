#include "filelist.h"

void do_filesbbs(const std::string&) {}
bool make_list_line(std::string&) { return false; }
void put_list_field(std::string&, const std::string&, int, int) {}
