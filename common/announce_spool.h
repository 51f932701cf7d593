// The announcement spool: the files that have arrived in their areas and
// wait to be announced.
//
// It is ANNOUNCE.SPL in HOLD, a work record (work_record.h) of the kind
// announcements with an empty intent. Each arrival adds one entry line for
// every echo tag that announces its area, in one write, before the received
// control file (or pre-release record) goes. A run posts the entries at its
// end, and those a killed run left at its start; it removes the spool only
// once the packet that holds them has its final name. A kill therefore
// loses no entry; only one between that rename and the removal posts the
// entries a second time. Before the packet is made, a Packet line names its
// temporary file, so that the next run removes a packet that a kill left
// half written (its own packet holds the same entries).
//
//     Announcements 1
//     End
//     Entry NEWFILES<TAB>NODEDIFF<TAB>NODEDIFF.A12<TAB>4321<TAB>1:234/1<TAB>MX110709<TAB>First line<TAB>...
//     Packet /var/spool/ftn/inb/65e6b68d.$$$
//
// An entry's fields: the echo tag, the file area's tag, the file's name, its
// size in bytes (-1 unknown), its origin, the arrival's work id (empty when
// none) and the lines of its description. Every field is printable text
// (printable_text makes it so): no tab, carriage return or line feed falls
// inside one.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fileio.h"
#include "work_record.h"

constexpr const char* ANNOUNCE_SPOOL_NAME = "ANNOUNCE.SPL";

struct announce_entry {
    std::string echo;                // the echo tag of the message area
    std::string area;                // the file area's tag
    std::string file;                // the file's name in its area
    long long size = -1;             // bytes; -1 when it could not be had
    std::string origin;              // who put the file into the network
    std::string id;                  // the arrival's work id, or ""
    std::vector<std::string> desc;   // the description, a line each
};

// The spool as a run knows it: a part of run_state.
struct announce_spool {
    work_record rec;              // open for appending once the run has added an entry
    bool ids_read = false;        // `ids` holds the work ids of the spool's entries
    std::set<std::string> ids;
};

// HOLD/ANNOUNCE.SPL.
std::string spool_path();

// A text as an entry field holds it: each control character (tab, CR and LF
// among them) a blank, blanks at the end dropped.
std::string printable_text(std::string s);

// The entry line, and back: false for a line that is no whole entry.
std::string entry_line(const announce_entry& e);
bool parse_entry(const std::string& line, announce_entry& e);

// How adding an entry went.
enum class spool_add {
    added,
    known,     // an entry of that arrival (its work id) and echo tag is there
    failed,    // logged; errno set (no_room(errno) for a full disk)
};
// Appends the entry in one write, making the spool first when there is
// none.
spool_add add_spool_entry(announce_spool& spool, const announce_entry& e);

// Notes in the spool the temporary name of the packet about to be made for
// its entries: false when it could not be written (logged).
bool note_spool_packet(announce_spool& spool, const std::string& temp_path);

// Where an entry's line lies in the spool, without its line end.
struct spool_place {
    off_t at = 0;
    size_t size = 0;
};
// Reads the spool a line at a time: each entry with the place of its line,
// and the temporary packet names of its Packet lines. A line that is no
// entry is reported and passed by; a last line cut short is not read.
record_read scan_spool(const std::string& path, const std::function<void(const announce_entry&, spool_place)>& entry,
                       std::vector<std::string>& packets);
// The entry whose line lies at `place` in the open spool, read alone: false
// when it does not read as one.
bool read_entry_at(File& f, spool_place place, announce_entry& e);

// Removes the spool (its entries are posted): 0, or -1 (logged).
int remove_spool(announce_spool& spool);
