/*
 * Builds the path under which the distributed file lies, asking the directory anew at each call.
 */
#include "attached.h"

#include "fileio.h"
#include "records.h"

std::string attached_file_path() {
    std::string on_disk = find_name_ci(file_dir, tic.file);
    return join_path(file_dir, on_disk.empty() ? tic.file : on_disk);
}
