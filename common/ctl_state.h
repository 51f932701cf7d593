// The control file in hand: one received TIC or FLE, one pre-release record
// being released, or the one file the announcer puts into an area. Made fresh
// for each by whoever takes it up (the inbound pass, the release pass, the
// announcer's run) and passed by reference down to what reads or changes it:
// validation fills it, tossing says where the file went, forwarding and the
// outbound writers read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fileio.h"
#include "records.h"

enum class ctl_kind { tic, fle };

// The lines of a control file that count, as read or as the announcer
// gathered them.
struct tic_rec {
    std::string area;      // area_tag_capacity()
    std::string file;      // file_name_capacity()
    std::string replaces;  // file_name_capacity()
    std::string desc;      // DESC_LEN
    std::string origin;    // ADDR_FIELD_LEN
    std::string from;      // ADDR_FIELD_LEN
    uint32_t release = 0;
    std::string pw;        // PW_LEN
    uint32_t crc = 0;
    // LONGNAMES: the long name of an Lfile or Fullname line, as read, and
    // the File line's name when the file goes by that long name (the File
    // line then carries the short name on).
    std::string lfile{};
    std::string short_file{};
    // FSC87: the file's size in bytes that the first Size line of a received
    // TIC gives, or -1 when it has none (or a bad one).
    int64_t size = -1;
    // The lines of a long description (Ldesc), as read, LDESC_MAX bytes in
    // all; the new-file announcements show them instead of the Desc line.
    std::vector<std::string> ldesc{};
};

// A line due in a DUP file: the file was found new in the area, and the
// line that says so is written once the forwarding is recorded.
struct dup_line_due {
    std::string area;   // the area (tag) it was checked in
    std::string path;   // the DUP file
    std::string line;   // the line for it
};

struct ctl_state {
    ctl_kind kind = ctl_kind::tic;
    // The announcer's control files (Origin through an AKA, the FLE form,
    // TIC.$$$ alone as the shared lines), as the program that makes them
    // is, or as the forwarding record that a replay reads says.
    bool announcer = announcer_mode;
    tic_rec tic;                 // its parsed lines
    bool crc_given = false;      // it had a CRC line
    std::string received_name;   // the file's name as it lies in IN (found ignoring case)
    std::string file_dir;        // the directory now holding the file
    std::string listfmt;         // the list format of the file's list entry
    node_list combined_list;     // announcer: the systems it goes to (an FLE's seen-by lines)
    File tok_file;               // the pre-release record being written (left open by make_tok)

    // Where tossing put the file, for forwarding (and the release pass's
    // and the announcer's equivalents).
    int area = 0;                // index in area_table
    int secondary = 0;           // index of the area's secondary area
    bool send_primary = false;   // the area takes the file
    bool send_secondary = false; // the secondary area takes the file
    bool held = false;           // the release time lies in the future: the file waits in QDIR
    bool dest_secondary = false; // the file lies (and is listed) in the secondary area
    bool file_own = false;       // the file in IN is known to be this control file's (its CRC matched)
    std::vector<dup_line_due> dups_due;   // the DUP lines that accepting it writes
    std::string file_path;       // file_dir + the file's name
    // The forwarding record's id for this file, once one is written: it names
    // the file's arrival in the records of what follows it (new_files.h).
    std::string work_id;
};
