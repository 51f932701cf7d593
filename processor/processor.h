// The processor's handling of one control file: validation, tossing the
// file into its area, and forwarding it; with the steps the release pass
// shares.
#pragma once

#include <string>
#include <vector>

#include "ctl_state.h"
#include "forwarding.h"
#include "records.h"
#include "run_state.h"

class busy_flags;
class release_attaches;

// Reads and checks the received control file of kind ctl.kind at `path`
// into ctl (its lines, and the name of its file in IN): 0 when refused
// (reported and set aside), else the area's index plus one. An area that
// a link may create (AUTOCREATE) is created first, TIC.CFG then read again.
int validate_control_file(run_state& run, ctl_state& ctl, const std::string& path);

// The tossing steps' checks and decisions, which change no file: true when
// forwarding follows; ctl then says where the file goes (and the DUP lines
// due). A refused control file is set aside, and its file with it when the
// file is known to be its own.
bool toss_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path, int area_plus1);
// The forwarding of a tossed file: the common lines and the systems it goes
// to are worked out (changing no file), the forwarding record is written,
// and then the file is put into place and sent (carry_out_forwarding).
void forward_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path);
// The log lines of a file put into place (its area, description, origin,
// and a held file's release time).
void log_tossed_file(const ctl_state& ctl);
// Sets a refused control file aside (.BAD), and with it its file in IN when
// that is known to be its own (ctl.file_own).
void refuse_control_file(const ctl_state& ctl, const std::string& path);
// Renames the control file's file in IN to its name and ".BAD" (a number
// before ".BAD" when that is taken): "*%s set aside as %s".
void set_aside_received_file(const ctl_state& ctl);

// 0 when the file now lies at the target, -1 otherwise.
int move_file(const std::string& src, const std::string& dst, bool say);
// A file of area `area` at `path` that the file of `tic` replaces (the new
// file goes to `incoming`): its list entry goes at once, and it is deleted,
// or moved into the REPLACE directory with the lines that name it
// rewritten. While one of our lines names it, it is not deleted: a
// passthrough record keeps it until the passthrough pass finds it unnamed;
// while a system whose flow file names it is busy, it is not moved: a
// replaced-file record has a later run's passthrough pass move it.
void dispose_replaced(run_state& run, const tic_rec& tic, int area, const std::string& path,
                      const std::string& incoming);
// The REPLACE directory's target for tic.replaces ("" without REPLACE directory).
std::string replace_target(const tic_rec& tic);
// The passthrough pass's part: moves the replaced files that waited for a
// busy system (their records in `hold_names`) into the REPLACE directory.
void move_waiting_replaced(run_state& run, const std::vector<std::string>& hold_names);

// The systems of an area that still need the file of `tic`, the seen-by
// lines of the others in tmp.seen: 0, 2 (none) or -1.
int find_recipients(temporaries& tmp, const tic_rec& tic, node_list& list, int area, const std::string& ctl_path);

// The temporaries TIC.$$$, PATH.$$$ and SEEN.$$$ in TEMP. They serve one
// control file after the other: made for the first that needs them,
// emptied for each next one, and removed when the passes are done.
std::string temp_path(const char* name);
// Makes the three ready and empty, in order (one left open by the control
// file before is emptied, another is created): true, or false after
// "!Unable to open Temp file %s".
bool open_temporaries(temporaries& tmp);
// Flushes the open temporaries; a failure is fatal (disk full, code 2).
void flush_temporaries(temporaries& tmp);
// Closes and deletes the temporaries (also those a killed run left).
void remove_temporaries(temporaries& tmp);
// Appends PATH.$$$ to TIC.$$$: true, or false (logged).
bool append_paths(temporaries& tmp);

// How carrying out a forwarding ended.
enum class carried {
    done,        // every step done; the record is gone
    postponed,   // a busy system or a mail event: the record stays for the next run
    given_up,    // a step failed for good (logged; the control file set aside as it was)
};
// Carries out the forwarding of `job` from where its progress shows it got
// to, each step noted in its record: the DUP lines, (not in a replay) the
// description messages, the replaced file, the rewrite of the pre-release
// attaches (a release), the move, the list entry or passthrough or
// pre-release record, each system, and the control file in hand; then the
// record goes. `nodes` are the systems as their node lists read them (none
// in a replay). A release's busy flags are in run.flags when `flags_taken`
// (else taken here); `attaches` its netmail attaches (Fido mode). Ends the run (code 2)
// when the disk has no room, the record left for the next run.
carried carry_out_forwarding(run_state& run, ctl_state& ctl, forward_job& job, const node_list* nodes,
                             bool flags_taken, release_attaches* attaches);
// write_tic_body for a file that lies at `lies` now and goes to ctl.file_path
// only later (its Size line gives the size where it lies).
bool write_body_lines(temporaries& tmp, ctl_state& ctl, const std::string& lies);
// Takes the busy flags of the systems whose flow files name a held file
// (0), or postpones its release (1, logged).
int take_release_flags(const tic_rec& tic, const std::string& held, busy_flags& flags);

// The common and seen-by lines from the temporaries; the last
// `systems_seen` seen-by lines (those of the systems the node lists added)
// are not copied by the pre-release record. false on a read error.
bool plan_shared_lines(temporaries& tmp, forward_intent& in, size_t systems_seen);
// The intent's lines of the control file, a fresh id, and the file's place.
void intent_from_ctl(const ctl_state& ctl, forward_intent& in);
// Writes the forwarding record, or ends the run (code 2): "!No room to
// record the forwarding of %s, it stays in %s" (IN, QDIR).
void record_or_stop(run_state& run, forward_job& job, const char* stays_in);
