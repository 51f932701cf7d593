// The path an attach names: where the distributed file lies on disk.
#pragma once

#include <string>

// The distributed file as the attaches name it: file_dir and the file's
// name as it lies there (found ignoring case), else tic.file.
std::string attached_file_path();
