// Description message packets: the contents of files matching an area's
// BigDesc pattern, posted as messages into a packet in IN.
#pragma once

#include <string>

void post_descriptions(int area, const std::string& path);
void close_desc_packet();
