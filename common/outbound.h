// Outbound control files per system, FLO attaches, and the pre-release
// (TOK) and passthrough (PT) records.
//
// Wherever the disk has no room for what a system is sent (its control
// file, or its attach), the system is left for a later run, which the
// forwarding record (forward_record.h) tells what is left; nothing is
// skipped for want of room, and nothing half-written stays behind.
#pragma once

#include <string>

#include "ctl_state.h"
#include "fileio.h"
#include "records.h"

struct run_state;
struct forward_intent;
struct list_entry_note;

// How serving one system went.
enum class system_result {
    sent,      // its control file and attach are written
    skipped,   // it does not get the file (logged): an unknown zone, a file that cannot be sent to it
    no_room,   // the disk had no room (logged): a later run serves it
};

// What every system of one file shares, read when the first needs it.
struct outbound_lines {
    enum { unread, read_ok, read_failed } state = unread;
    std::string shared;      // the lines every outbound TIC shares
    std::string file_path;   // the path the FLO lines name
    // Fido mode, two-message form: the file's own message is there already
    // (a replay): only the control file's is written.
    bool file_sent = false;
};

// The name type (NT_TIC, NT_FLE) of the control file that list[index] gets
// for the file of `ctl` in area `area`, or -1 when it gets none: a system
// marked T, one in a zone without ZONE statement, or an FLE system that the
// file's name or the tag does not fit. Looks at nothing on disk, logs
// nothing.
int outbound_name_type(const ctl_state& ctl, const node_list& list, int index, const std::string& area);

// The control file (none for a system marked T) and the attach of
// list[index], which takes the file of `ctl` in the area tagged `area`.
// `ctl_path` is the control file's path when it was named before, or ""
// to have it named now; it then names the control file made.
system_result serve_system(run_state& run, const ctl_state& ctl, const node_list& list, int index,
                           const std::string& area, outbound_lines& lines, std::string& ctl_path);
// One control file and an attach for every system of the list, which takes
// the file in the area tagged `area` (its attaches in Fido mode each a
// message of its own when ctl.held). Returns the number of systems the disk
// had no room for (0 normally).
int make_outbound(run_state& run, const ctl_state& ctl, const node_list& list, const std::string& area);

// How a step that changes a file went.
enum class step_result { done, failed, no_room };

// What a forwarding record adds to the recording of a tossed file.
struct tossed_step {
    list_entry_note* list_note = nullptr;   // notes the list entry before it is written
    std::string pt_path;                    // the passthrough record, named before
};
// Passthrough record or file-list line for a file just put into its area
// (the secondary area's, ctl.secondary, when ctl.dest_secondary, else the
// area's, ctl.area; the file lies at ctl.file_path), and then the note of
// its arrival (new_files.h). Sets ctl.listfmt to the area's list format
// when it has one. no_room when the disk had no room for the list line or
// the record (logged; the arrival is not noted then): a later run makes it.
step_result record_tossed_file(run_state& run, ctl_state& ctl, const tossed_step* step = nullptr);

// What attach_by_flo and attach_by_netmail return besides 0 (sent) and 1
// (not sent, logged).
constexpr int ATTACH_NO_ROOM = 2;     // no room on the disk: nothing of the attach is left
constexpr int ATTACH_MAY_BE_IN = 3;   // closing failed after the lines were written: they may be there
// Appends the file (and control file) lines to the system's FLO file.
int attach_by_flo(run_state& run, const ctl_state& ctl, const node_list& list, int index,
                  const std::string& outbound, const std::string& ctl_path);
// The same with the distributed file's path as the attaches name it
// (attached_file_path(), the same for every system of the file).
int attach_by_flo(run_state& run, const ctl_state& ctl, const node_list& list, int index,
                  const std::string& outbound, const std::string& ctl_path, const std::string& file_path);

// Writes the pre-release record of a held file, as its forwarding record
// says, at `path` (made new, or written whole over what a killed run left
// there): 0, 1 (logged) or 2 (no room, logged; nothing of it left).
int write_tok(const forward_intent& in, const std::string& path);
// Writes the passthrough record of the file: named now, or `given` (named
// before, written whole over what may lie there). 0, 1 or 2 (no room), logged.
int make_pt(run_state& run, const std::string& file_path, const std::string& given = "");
