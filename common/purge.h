// Areas that look after themselves: the files an area keeps, by count and
// by age.
//
//   Local Keep <n> [<pattern>]   the n newest files whose names match the
//                                pattern (`*` and `?`, case ignored; `*`
//                                when none is given) stay, older ones go
//   Local Purge <days>           files put into the area more than that
//                                many days ago go
//
// Only files that the programs put into the area are ever removed: those
// that an entry of the area's file list names (its first word is the name,
// or a path to it in the area's directory). The sysop's own files there are
// never touched, nor is a PassThru area (it has no list). The time a file
// was put in place is its status-change time, which the toss or the release
// sets; its last-write time is the sender's and does not count. "Newest" is
// later in the list, and of two files at one place (one named twice), the
// later put in place.
//
// A file that one of our lines still names (a flow-file line, a kept
// attach, a pending record, an own netmail attach: pending_attaches.h) stays
// until none does. A removed file's entry, with its continuation lines,
// leaves the list first, in one rewrite of it beside itself renamed into
// place, and the file goes after: a kill in between leaves the file in the
// directory unlisted (a sysop's file from then on), never a list naming a
// file that is gone. Its DUP line stays, so a file sent again is still a
// duplicate.
//
// moxtp purges after the inbound pass the areas that got a file in the run
// (noted by note_new_file), and with /OP every area that has Keep or Purge.
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "records.h"

struct run_state;

// The run's part: the areas that got a file in the run, by tag in capitals
// (the area table is read anew when the run rewrites TIC.CFG).
struct purge_due {
    std::set<std::string> areas;
};
void note_area_got_file(purge_due& due, const area_rec& a);

// A file of the area that its list names.
struct listed_file {
    std::string name;          // as it lies in the area's directory
    size_t place = 0;          // the place of its last entry in the list
    struct timespec put{};     // when it was put in place (status-change time)
};

// The files that the area's list names, in the order of the list: false
// (logged) when the list cannot be read.
bool listed_files(const area_rec& a, std::vector<listed_file>& out);

// A file to purge, and what its log line says of why: "(keep 3)",
// "(older than 30 days)".
struct purge_choice {
    std::string name;
    std::string why;
};
// The files of `files` that the area's Keep and Purge remove at the time
// `now`, oldest first.
std::vector<purge_choice> choose_purged(const area_rec& a, std::vector<listed_file> files, time_t now);

// Purges the areas due (with /OP every one with Keep or Purge); nothing in
// check-only mode.
void purge_areas(run_state& run);
