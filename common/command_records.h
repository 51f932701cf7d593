// Command records: the EXEC commands due for a file that has arrived, kept
// in HOLD until every one of them has ended, so that a kill loses none.
//
// When a file is put into its area for good (new_files.h), the commands its
// area and name call for are written, their macros replaced, into one work
// record (work_record.h, kind commands, MXnnnnnn.CMD) before the received
// control file (or pre-release record) goes:
//
//     Commands 1
//     Made <seconds> <nanoseconds>   when it was made: the order of records
//     Arrival <id>                   the arrival's id, when it has one
//     File <path>                    the file, for the log
//     Command                        each command, then its words in order
//     Word <word>
//     ...
//     End
//     Ended <n>                      progress: command n (from 1) has ended
//
// Words, path and id are written with '%', control characters and bytes
// 127 as "%XX" (hexadecimal), so that any name stays on its line.
//
// The commands of a run are run at its end, after every pass, once the run
// lock is released (a command may itself run moxtp or ovadop), one at a
// time: first those of records that earlier runs left (a run killed), in the
// order their files were put in place ("*Running the commands left by an
// earlier run for %s"), then the run's own, in the order its files were put
// in place and the statements stand. A record is taken with its own lock
// (try_lock): a record that another run holds is passed by, never waited for,
// so no two runs run one command at once, and a command that itself runs
// moxtp does not wait for its caller. "Ended n" is noted as each command
// ends, and the record goes once all have: a run killed meanwhile leaves
// the commands that had not ended to the next run. So every command runs at
// least once for its file, and twice only after a crash.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ctl_state.h"

struct run_state;

// One file's commands, as the run noted them.
struct noted_commands {
    std::string record;   // its record in HOLD; "" when none could be written
    std::string file;
    std::vector<std::vector<std::string>> commands;
};

// The part of run_state that knows the run's commands.
struct command_queue {
    std::vector<noted_commands> noted;   // in the order the files were put in place
    // The arrivals that records in HOLD name (read when first needed), and
    // those the run has noted since.
    bool arrivals_read = false;
    std::set<std::string> arrivals;
};

// A record as read back.
struct command_record {
    long long made_sec = 0;
    long made_nsec = 0;
    std::string arrival;
    std::string file;
    std::vector<std::vector<std::string>> commands;
    std::vector<bool> ended;   // for each command
};

// The intent lines of a record, and back (false: not a command record).
std::vector<std::string> command_record_lines(const command_record& r);
bool parse_command_record(const std::vector<std::string>& intent, const std::vector<std::string>& progress,
                          command_record& out);

// The file of `ctl` (of area `ctl.area`) now lies at `path` in area `area`
// (its secondary area, or the same): its commands are recorded and queued
// for the end of the run (none for a PassThru area, and none when a record
// already names the arrival).
void note_commands(run_state& run, const ctl_state& ctl, int area, const std::string& path);

// The records that earlier runs left in HOLD, in the order their files were
// put in place. Listed while the run lock is held: no run is making one.
std::vector<std::string> left_command_records(const run_state& run);

// Runs the commands of `left`, then the run's own (see above). Called at the
// run's end, once its lock is released.
void run_commands(run_state& run, const std::vector<std::string>& left);
