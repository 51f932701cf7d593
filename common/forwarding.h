// The steps of a forwarding that both programs take, each noted in the
// forwarding record (forward_record.h) as it is done, and each done by a
// replay so that doing it again changes nothing: the DUP lines, the list
// entry (or passthrough or pre-release record), and each system's control
// file and attach.
#pragma once

#include <string>
#include <vector>

#include "ctl_state.h"
#include "forward_record.h"
#include "outbound.h"
#include "records.h"
#include "work_record.h"

struct run_state;

// A forwarding in hand: what it is to do, how far it got, its record.
struct forward_job {
    forward_intent in;
    forward_progress progress;
    work_record rec;
    bool replay = false;   // finishing what an earlier run left
    // Progress lines not written yet: steps whose redoing a replay tells
    // by itself (a DUP line there, the file gone from its source, the list
    // entry at its noted place) are noted with the next line that counts.
    std::string deferred;

    // Notes a step as done now (with the deferred lines, in one write).
    record_write note(const std::string& line);
    // Notes a step as done with the next line that is noted.
    void defer(const std::string& line);
    // Marks system i served, or given up: one store into the record's marks
    // where they are mapped, else a line.
    void served(size_t i);
    void gave_up(size_t i);
    // What the log calls the forwarding: the control file in hand, or the
    // announced file.
    const std::string& what() const { return in.control.empty() ? in.file : in.control; }
};

// Writes the forwarding record of `job.in` into HOLD (into the run's record
// of the forwarding done last, when there is one): its progress is then
// that of a forwarding not begun.
record_write record_forwarding(run_state& run, forward_job& job);
// The forwarding of `job` is done: its record is emptied and kept for the
// next one of the run.
void forwarding_done(run_state& run, forward_job& job);
// The run's forwardings are done: the record kept for the next one goes.
void forwardings_done(run_state& run);

// The control file of a replay, from the record's intent: the lines of
// the control file, where the file lies and goes, its own area and the one
// that holds it (ctl.secondary with ctl.dest_secondary when that is
// another), its arrival's id.
void ctl_from_intent(const forward_intent& in, ctl_state& ctl);

// The DUP lines due (with a replay, only those their DUP file lacks).
step_result forward_dup_lines(forward_job& job);

// The list entry or passthrough record (not held), or the pre-release
// record (held), as the intent says; with the note of the arrival.
step_result forward_entry(run_state& run, ctl_state& ctl, forward_job& job);

// Each system not served yet: its control file and attach, then its mark.
// `nodes`, when given, are the systems of the intent as their node lists
// read them; a replay reads the node lists of TIC.CFG as they are now (a
// system no longer listed is logged and given up), and first looks whether
// an earlier run's attach already names the control file (for a system
// marked T, the file): that system is served. Returns how many systems the
// disk had no room for.
int forward_systems(run_state& run, const ctl_state& ctl, forward_job& job, const node_list* nodes);

// Where a kill may have left an attach for `n` that names `ctl_path` (for
// a system marked T, `file_path`): true when one does. In Fido mode
// `file_sent` tells whether the file's own message of the two-message form
// is there.
bool already_attached(run_state& run, const node_rec& n, const std::string& ctl_path, const std::string& file_path,
                      bool& file_sent);

// The lines of an open file from its start, without their line ends
// (the temporaries, for the record): false on a read error.
bool read_file_lines(File& f, std::vector<std::string>& lines);
// A name in HOLD of that type (names.h) for a file that the forwarding
// makes later, taken now so that its record can name it.
std::string take_hold_name(run_state& run, int type);

// The parts of a forwarding's plan that the inbound and release passes and
// the announcer share. The systems of `list`, which take the file in the
// area tagged `area`, join the intent (each with its control file's name,
// taken now in HOLD) and `nodes`.
void plan_systems(run_state& run, const ctl_state& ctl, const node_list& list, const std::string& area,
                  forward_intent& in, node_list& nodes);
// The area that holds the file, and its list entry, passthrough record or
// (held) pre-release record with the area mask `mask`.
void plan_entry(run_state& run, const ctl_state& ctl, forward_intent& in, int mask);
// A held file goes only to the pre-release systems now (the release pass
// of a later run sends it to the others): the lists keep only those, and an
// area none of whose systems is left is not sent to.
void keep_prerelease_systems(ctl_state& ctl, node_list& primary, node_list& secondary);

// Ends the run for want of room, the forwarding's record left for the next
// run: "!No room to finish the forwarding of %s, the next run finishes it".
[[noreturn]] void stop_for_room(forward_job& job);
