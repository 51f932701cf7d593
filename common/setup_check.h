// The setup check (moxtp --check, ovadop --check): what a new node gets
// wrong before its first run, found in one go instead of one fatal error
// per run.
//
// The configuration is read in check mode first (read_config goes on past
// every error and reports each); then each check of setup_check.cpp looks at
// the directories and files that TIC.CFG names. Every problem is one line of
// its own, beginning with "!" and naming the statement, the path and the
// reason. The check creates, changes and locks nothing. A statement that
// needs a check of its own adds one function to the table there.
#pragma once

// The exit code of a check that found problems.
constexpr int EXIT_SETUP_PROBLEMS = 4;

// Runs every check after read_config, then writes "Configuration OK" or
// "%d problem(s)" (the problems of the reading included). Returns 0 or
// EXIT_SETUP_PROBLEMS.
int check_setup();
