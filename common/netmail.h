// File attaches in Fido mode: stored netmail messages in MAIL.
#pragma once

#include <cstdint>
#include <string>

#include "fileio.h"
#include "records.h"

int16_t find_next_msg_number();
// One or two attach messages for list[index]: 0, or 1 when a message
// file cannot be created.
int attach_by_netmail(const node_list& list, int index, const std::string& ctl_path, bool separate);
