// Running one command for a file that has arrived (EXEC).
//
// The program is started with execve, never through a shell: its words are
// its argument vector as they stand. It gets the programs' environment, its
// standard input is /dev/null, and its standard output and errors go into a
// pipe that the run reads: each line goes to the log as "  exec: <line>",
// at most EXEC_OUTPUT_LINES of them (the rest is read and dropped). It runs
// in a process group of its own, so that what it starts ends with it when
// its time is up: SIGTERM once the timeout has passed, SIGKILL
// EXEC_KILL_GRACE seconds later. No descriptor of the run reaches it: every
// one but its standard input, output and errors is closed before its
// program starts.
//
// How it ended is logged:
//   "#Executed %s for %s: exit %d"
//   "!%s for %s ended by signal %d"
//   "!%s for %s did not end within %d s, killed"
//   "!Cannot run %s: %s"   (the program could not be started)
// None of these changes the run's exit code.
#pragma once

#include <string>
#include <vector>

constexpr size_t EXEC_OUTPUT_LINES = 100;
constexpr int EXEC_KILL_GRACE = 5;

enum class command_run {
    ended,         // it ran to its end, whatever its end, or its program could not be started
    not_started,   // no process could be made for it (no pipe, no process): to be tried again
};

// Runs `words` (the program's absolute path first) for the file `file`
// (named in the log lines), for at most `timeout` seconds.
command_run run_command(const std::vector<std::string>& words, const std::string& file, int timeout);
