#include "netmail.h"

int16_t find_next_msg_number() { return 1; }
int attach_by_netmail(const node_list&, int, const std::string&, bool) { return 1; }
