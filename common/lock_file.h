// The lock file: one run at a time. Both programs hold an exclusive lock
// (flock) on MOXT.LCK in HOLD to the end of their run, so that two runs,
// started together by the mailer or by hand, never work on the same files.
//
// A run as root must not leave files that later runs, as the mailer's
// user, can neither change nor remove: as root, when HOLD belongs to another
// user, the programs refuse to run before they touch anything. And a lock
// file that is there already is opened for reading only (flock needs no
// more), so that a lock file made by another user stops no run.
#pragma once

#include "fileio.h"

struct run_state;

constexpr const char* LOCK_FILE_NAME = "MOXT.LCK";
// How long a second run waits for the one that holds the lock.
constexpr int LOCK_WAIT_SECONDS = 10 * 60;
// The exit code of a run that gave up waiting.
constexpr int EXIT_LOCKED = 7;

// The lock of a run: the lock file, open from the moment the lock is taken
// to the end of the run, which ends the lock.
struct run_lock {
    File file;
};

// Ends the run before it touches anything when it runs as root while HOLD
// belongs to another user: "!Running as root, but %s belongs to %s: run as
// that user" (HOLD, and the user's name, or its number when it has none),
// exit code 5.
void refuse_root_run();

// Takes the run's lock (run.lock), waiting for a run that holds it: "*Waiting
// for the run that holds %s" once, and after LOCK_WAIT_SECONDS "!Another run
// holds %s" and exit code 7; before it waits, the run gives up its busy
// flags. A lock file that cannot be made or locked ends the run with exit
// code 5, the reason in its message. The lock lasts until run.lock is closed
// with the run's files at its end; the file itself stays (a lock ends with
// its process, it never goes stale). Once it has the lock, the run removes
// the busy flags that killed runs of ours left (remove_stale_flags).
void take_run_lock(run_state& run);
// Releases the lock before the run's end, once the run is done with every
// file that it guards (the run's commands then run without it).
void release_run_lock(run_lock& lock);
