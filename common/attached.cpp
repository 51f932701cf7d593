/*
 * Joins the directory with the file's on-disk spelling, else the given name.
 */
#include "attached.h"

#include "fileio.h"

std::string attached_file_path(const ctl_state& ctl) {
    std::string on_disk = find_name_ci(ctl.file_dir, ctl.tic.file);
    return join_path(ctl.file_dir, on_disk.empty() ? ctl.tic.file : on_disk);
}
