// EXEC statements: commands that a file's arrival in an area sets off (a
// nodediff applied, a nodelist compiled, an infopack unpacked).
//
//   EXEC <area tag pattern> <file name pattern> <command> [<arguments>...]
//   EXECTIMEOUT <seconds>
//
// The patterns take `*` and `?` and compare ignoring case. The command is an
// absolute path, taken as written. The line is split into words at blanks
// and tabs when the configuration is read, every word to the end of the
// line; no shell ever sees it. A macro is replaced inside its word, so
// whatever a file's name holds stays within the one argument:
//   %F  the file's full path     %N  its name
//   %A  the area's tag           %D  the directory of the area it was put
//                                    into (ending in '/')
//   %O  the address of the system that sent it (ovadop: this system's)
//   %%  a percent sign
// (letters in either case). A relative command or an unknown macro makes the
// statement invalid.
//
// Like every setting, the table is filled while the configuration is read
// and read-only afterwards (until the configuration is read again).
#pragma once

#include <string>
#include <vector>

struct exec_statement {
    std::string area_pattern;
    std::string file_pattern;
    std::vector<std::string> words;   // the command, then its arguments, macros as written
};

extern std::vector<exec_statement> exec_table;

// EXECTIMEOUT: the seconds each command may take (1 to a day).
constexpr int EXEC_TIMEOUT_DEFAULT = 600;
constexpr int EXEC_TIMEOUT_MAX = 86400;

// Takes an EXEC line (`keyword_end`: where its keyword ends) into the table:
// false, and nothing taken, when it is invalid.
bool exec_statement_line(const std::string& line, size_t keyword_end);
// The value of an EXECTIMEOUT statement: false when it is no number of 1 to
// EXEC_TIMEOUT_MAX.
bool exec_timeout_value(const std::string& value, int& seconds);
// Empties the table, before the configuration is read again.
void clear_exec_statements();

// A file that has arrived, as the macros name it.
struct arrived_file {
    std::string path;         // %F
    std::string area;         // %A: the area its control file names
    std::string dir;          // %D: the directory of the area it was put into
    std::string from;         // %O
    std::string stored_area;  // the area it was put into, when that is another (a secondary area)
};

// The commands due for the file: one for each statement whose patterns
// match its area (or the area it was put into) and its name, in the order
// the statements stand, each as the words of its argument vector with the
// macros replaced.
std::vector<std::vector<std::string>> commands_due(const arrived_file& f);
