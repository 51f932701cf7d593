// The path an attach names: where the distributed file lies on disk.
#pragma once

#include <string>

#include "ctl_state.h"

// The distributed file as the attaches name it: ctl.file_dir and the
// file's name as it lies there (found ignoring case), else ctl.tic.file.
std::string attached_file_path(const ctl_state& ctl);
