// Log and console messages.
//
// A message is a text whose first character is its class: '!' error or
// warning, '*' notable event, '#' minor notice, ' ' progress. The log is
// standard output; with SCREENLOG every line goes to standard error too.
#pragma once

#include <cstdio>
#include <string>

// Where the log and the console go (standard output and standard error).
extern std::FILE* log_out;
extern std::FILE* console_out;
// Where the announcer reads its console answers (standard input).
extern std::FILE* console_in;

// printf-style composition of a message, cut to MSG_LEN characters (with
// LONGNAMES, room for two long names more).
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log is written in pieces: the lines of one control file's handling
// go out together when log_flush() is called, and at the latest when a
// fatal error ends the program or the run ends. The console (SCREENLOG)
// gets every line at once.
void log_msg(const std::string& msg);
void log_header();
// Writes out what the log holds.
void log_flush();

// Thrown by fatal() and quit(); main() catches it and ends with the code.
struct fatal_exit {
    int code;
};

// Logs the message, rings the bell unless QUIET, closes every open file and
// ends the program with the code (by unwinding to main).
[[noreturn]] void fatal(const std::string& msg, int code);
// Closes every open file and ends the program with the code, no message.
[[noreturn]] void quit(int code);

// Writes text to the console (standard error), unchanged.
void console(const std::string& text);

struct run_state;

// Runs a program's whole run with its record `run`: a fatal error (or
// running out of memory) ends it with its code; every file is closed at the
// end. Returns the exit code. The caller's `run` outlives the run's files.
int run_program_body(void (*body)(run_state&, int, char**), run_state& run, int argc, char** argv);
