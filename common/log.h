// Log and console messages.
//
// A message is a text whose first character is its class: '!' error or
// warning, '*' notable event, '#' minor notice, ' ' progress. The log is
// standard output; with SCREENLOG every line goes to standard error too.
#pragma once

#include <cstdio>
#include <string>

// Where the log and the console go (standard output and standard error;
// the log goes to a file of its own with LOGFILE).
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

// The log's own file (LOGFILE): from now on the log is appended to `path`,
// opened with O_APPEND and created with mode 0640 (less the umask); the lines
// of one control file still go out in one write. False (errno set) when it
// cannot be opened; the log then stays where it was.
bool open_log_file(const std::string& path);
// Whether the log goes to a file of its own.
bool log_has_own_file();
// Closes the log's own file and sends the log back where it went before.
void close_log_file();

// The program's banner waits until the configuration says where the log
// goes: show_banner() then writes it to the console, unless the log has a
// file of its own and the console is no terminal. A fatal error that comes
// first shows it before its message. Nothing is shown without hold_banner().
void hold_banner(const std::string& text);
void show_banner();

// Plain lines: each message is written as it was composed, without date,
// time or program id, and never copied to the console (the setup check's
// report).
void set_plain_log(bool on);
// The number of messages of class '!' logged in this run.
int error_messages_logged();
// The last line of class '!' that the log wrote, as it wrote it (without its
// line end), taken once: "" until another one is logged. A refusal logs its
// reason as a '!' line just before the control file is set aside, and the
// setting aside takes that line to keep it beside the file (files.h).
std::string take_last_error_line();

// Puts the log back as a program starts it: to standard output (its own
// file closed), no banner held, plain lines off, no '!' message counted
// or kept.
void reset_log();

struct run_state;

// Runs a program's whole run with its record `run`: a fatal error (or
// running out of memory) ends it with its code; every file is closed at the
// end. Returns the exit code. The caller's `run` outlives the run's files.
int run_program_body(void (*body)(run_state&, int, char**), run_state& run, int argc, char** argv);
