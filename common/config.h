// Configuration: the command line, the configuration file's global
// statements, zones, areas and their local options, and area node lists.
#pragma once

#include <string>

#include "fileio.h"
#include "records.h"

// Reads the switches and the configuration file and builds cfg, area_table,
// zone_table and aka_table. Every error ends the program through fatal(),
// except in the setup check (--check), where each is reported and the reading
// goes on (when the file cannot be opened, read_config returns with cfg_file
// closed). The configuration file stays open (cfg_file) for the whole run.
// The program's banner is shown once the log's place is known (hold_banner).
void read_config(int argc, char** argv, const std::string& banner = {});

// Why a path is no directory: "no such directory", "not a directory", or
// the system's reason ("a directory" when it is one).
std::string directory_fault(const std::string& path);

// Reads the configuration file again, as read_config read it at the start
// (the same command line, the same path), after the run has rewritten it:
// the tables and the open cfg_file are then those of the new text.
void reload_config();
// True when the configuration file's path still names the file that the
// run has open, unchanged since it was opened (same file, size and
// last-write time): nobody else has edited or replaced it.
bool cfg_file_unchanged();

// The configuration file, open for the whole run.
extern File cfg_file;
// Closes the configuration file and forgets where the configuration came
// from (the command line and the file as opened, which reload_config and
// cfg_file_unchanged use).
void close_config();
// Sets the configuration file to a byte position; false on failure.
bool seek_cfg(long pos);

// 0 and the index of the first area of that name (case ignored), or 1 and
// the number of areas.
int find_area(const std::string& name, int& index);
void make_fbbsname(std::string& name);
int validate_name(const std::string& name);

// The address that begins a node-list line (its first word): false when
// the line is none and ends the list.
bool node_line_address(const std::string& line, fido_addr& a);
// Reads the node list at the configuration file's current position:
// 0 (list read, possibly empty) or 1 (reading failed). A link paused by
// FileFix is left out.
int read_node_list(node_list& list);
// Keeps only the systems with the pre-release mark (order as the walk leaves it).
void keep_prerelease_nodes(node_list& list);
