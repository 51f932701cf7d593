// Duplicate checking through the areas' DUP files.
//
// A DUP file holds one line per accepted file: its name, and with CRC2DUP
// one blank and its CRC-32 in upper-case hexadecimal. It lies in the STOPDUP
// directory and is named after the area's Stopdup name (or the area's own
// name) with the extension ".DUP"; areas with the same Stopdup name share it.
// A line is one record however long it is (LONGNAMES writes long ones).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ctl_state.h"

// The first word of a DUP line, the file name, is taken up to this length:
// one more than a file name holds, so that a longer word never equals a
// name (with LONGNAMES, one more than a long name).
constexpr size_t DUP_NAME_LEN = 14;

// What the run remembers of the DUP files it has read: each file is read
// once and then consulted from memory (dup.cpp tells how that memory keeps
// the answers of a full reading).
struct dup_memory {
    // What one line of a DUP file says: how many values it holds, the name
    // in capitals and the CRC.
    struct line {
        int count = 0;
        std::string name;
        uint32_t crc = 0;
    };
    // What the lines of one DUP file say about one name.
    struct name_info {
        bool name_only = false;              // a line holds the name alone
        std::unordered_set<uint32_t> crcs;   // CRCs of the lines with the name
    };
    // What is known of one DUP file.
    struct file_state {
        off_t parsed = 0;      // every line before this offset is in `names`
        line tail;             // the last line, when it may still go on
        off_t size = -1;       // size and last-write time when last read
        struct timespec mtime {};
        std::unordered_map<std::string, name_info> names;   // keyed by capitals

        void add(const line& l);
    };
    // By device and inode: areas that share a DUP file share its memory.
    std::map<std::pair<dev_t, ino_t>, file_state> files;
};

// 0 when the file of tic (its name and CRC) is new in the area (and now
// recorded, unless in check-only mode), 1 when it is a duplicate or the DUP
// file cannot be used.
int ck_stopdup(dup_memory& dups, const tic_rec& tic, const std::string& area_name);
// The DUP file of an area (its Stopdup name, else its own, in STOPDUP), as
// it lies on disk when it is there.
std::string dup_file_path(const area_rec& area);
// The same check, which writes nothing: 0 when the file is new in the area,
// `due` then naming the DUP file and the line that records it; 1 when it is
// a duplicate or the DUP file cannot be used (logged). The lines in
// `pending` (found new in other areas for the same file, not written yet)
// count as written: an area that shares their DUP file finds the file there.
int check_stopdup(dup_memory& dups, const tic_rec& tic, const std::string& area_name,
                  const std::vector<dup_line_due>& pending, dup_line_due& due);
// Appends a line due to its DUP file (created when missing); with
// `unless_there` not when the file holds that line already. 0 done; 1 it
// failed (logged); 2 the disk had no room (logged, nothing of the line left).
int record_stopdup(const dup_line_due& due, bool unless_there);

// Reads one DUP line as " %14s %lx" does: leading white space skipped, the
// first word (at most DUP_NAME_LEN characters, with LONGNAMES one more than
// a long name) is the name, an optional
// hexadecimal number after it the CRC. Returns the count of values found:
// 0 (no name), 1 (name only) or 2 (name and CRC).
int parse_dup_line(const std::string& line, std::string& name, uint32_t& crc);
