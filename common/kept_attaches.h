// Attaches kept for busy systems.
//
// An attach for a system that is busy (see busy_flag.h) is never lost and
// never waits: its lines go into a flow file of the same name under HOLD's
// BUSY/ directory, in one subdirectory per zone named by the zone number in
// decimal. HOLD/BUSY/2/00EA0006.FLO keeps the lines for 2:234/6 (net 00EA
// and node 0006 in hexadecimal, as in the flow file's name). A zone's
// attaches go to one outbound, its first ZONE statement's, so two outbounds
// never share a directory of kept attaches.
//
// Kept lines move, in order, into the system's real flow file as soon as
// the system is free: at the start of every processor run, and at the next
// attach to that system. Until then they count like the lines of the real
// flow files: their control files keep their names, a passthrough file they
// name is not deleted, and the release of a held file rewrites them too.
//
// Moving them in is safe to repeat at any step: the kept file is first
// renamed to its merging name, its flow file's name followed by a point and
// the size of the real flow file before the append (00EA0006.FLO.1234);
// then the lines are appended and the merging file is removed. A run that
// finds a merging file (the run before it was killed in between) completes
// the append: what the flow file holds beyond that size is the start of the
// same lines, and only the rest is appended, so each kept line reaches the
// flow file once and whole.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "busy_flag.h"
#include "records.h"

constexpr const char* KEPT_DIR_NAME = "BUSY";

// The directory of the attaches kept for a zone: HOLD/BUSY/<zone>/.
std::string kept_dir(int zone);
// The directories of kept attaches that exist, in zone order (also those of
// zones that are no longer configured).
std::vector<std::string> kept_dirs();
// Every kept flow file, under its merging name too, in every directory of
// kept attaches: the files whose lines count like those of the real flow
// files.
std::vector<std::string> kept_flow_files();

// The kept flow files of the run: listed once, when first asked for, and
// kept up to date as the run keeps and moves attaches.
struct kept_attaches {
    bool loaded = false;
    // kept_dir(zone) + flow name in capitals -> the files kept for that
    // flow file, in the order their lines go out (a merging file first)
    std::unordered_map<std::string, std::vector<std::string>> files;
    std::unordered_set<std::string> made_dirs;
};

// The flow file that an attach to system `n`, whose flow file `flow_name`
// lies in `outbound`, appends to; `flags` (the run's) holds the system's
// busy flag while the lines are written. The attach is a change of its own
// (flags.begin_change()). "" means the real flow file: the flag is taken,
// and lines kept for the system earlier have been moved in first.
// Otherwise the path of the kept flow file: the system is busy (logged
// "*%d:%d/%d is busy, attach kept for later"), its flag cannot be made
// (logged), or its kept lines could not be moved in (logged; the new lines
// follow them).
std::string kept_flow_for_attach(kept_attaches& kept, const node_rec& n, const std::string& outbound,
                                 const std::string& flow_name, busy_flags& flags);

// Moves the kept lines of every system that is no longer busy into its
// flow file and removes the kept file: the start of a processor run. Its
// busy flags are taken through `flags` (the run's), each system's move a
// change of its own.
void merge_kept_attaches(kept_attaches& kept, busy_flags& flags);
