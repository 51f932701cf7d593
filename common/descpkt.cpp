#include "descpkt.h"

void post_descriptions(int, const std::string&) {}
void close_desc_packet() {}
