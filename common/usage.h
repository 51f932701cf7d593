// The usage text that --help prints: each program describes the switches
// it uses.
#pragma once

#include <string>

// Writes the usage text of the running program (the announcer when
// announcer_mode is set, else the processor) to the log stream; `program`
// is the name it was started by.
void print_usage(const std::string& program);
