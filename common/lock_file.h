// The lock file: one run at a time. Both programs hold an exclusive lock
// (flock) on MOXT.LCK in HOLD to the end of their run, so that two runs,
// started together by the mailer or by hand, never work on the same files.
#pragma once

#include "fileio.h"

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

// Takes the lock, waiting for a run that holds it: "*Waiting for the run
// that holds %s" once, and after LOCK_WAIT_SECONDS "!Another run holds %s"
// and exit code 7. A lock file that cannot be made or locked ends the run
// with exit code 5. The lock lasts until `lock` is closed with the run's
// files at its end; the file itself stays (a lock ends with its process, it
// never goes stale).
void take_run_lock(run_lock& lock);
// Releases the lock before the run's end, once the run is done with every
// file that it guards (the run's commands then run without it).
void release_run_lock(run_lock& lock);
