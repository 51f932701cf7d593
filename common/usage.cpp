/*
 * Holds the two help texts and prints the one that fits the running program: the announcer's when
 * announcer_mode is set, the processor's otherwise. Both are printf formats that take the
 * program's name twice, once for each form of the command line, so one call serves either. The
 * text goes to log_out, so announcer_mode and that stream must both be settled before the call.
 */
#include "usage.h"

#include <cstdio>

#include "log.h"
#include "records.h"

namespace {

// A format, not plain text: it must keep exactly two %s, and a literal percent sign in it has to
// be doubled. The 4 given for --check repeats EXIT_SETUP_PROBLEMS by hand, so the two change
// together.
constexpr const char* PROCESSOR_USAGE =
    "Usage: %s [/C<config>] [/O<letters>]\n"
    "       %s --check [/C<config>]\n"
    "Releases held files that are due, checks every received TIC and FLE control\n"
    "file in IN, tosses its file into the area and forwards it to the area's\n"
    "systems; then removes sent passthrough files and orphaned control files.\n"
    "  /C<file>  configuration file (default: $TIC, else TIC.CFG)\n"
    "  /OC       check only: validate the received control files (with CRC\n"
    "            checks), toss, forward and record nothing; refused control\n"
    "            files are still renamed .BAD and the other passes still run\n"
    "  /OF       accept control files without checking the sender and its password\n"
    "  /OP       purge every area with Local Keep or Local Purge, not only those\n"
    "            that got a file\n"
    "  /OR       try the refused control files in IN (*.BAD) again; *.why tells\n"
    "            why each was refused\n"
    "The announcer's switches (/A, /F, /R, /D, /ON) are accepted and unused; a\n"
    "/X name with a path, drive or wildcard still ends the run (exit code 5).\n"
    "Switches may begin with / or -; a value follows the letter in the same argument.\n"
    "Any other argument is refused (exit code 5).\n"
    "  --check   report every problem of TIC.CFG and the directories it names,\n"
    "            one line each, and change nothing: exit code 0 when there is none, 4\n"
    "  --help    this text (also -h, -?, /?, /H)   --version  the version (also -V)\n"
    "See moxtp(1).\n";

// Takes the same two %s as the processor's text, because the call cannot tell which of them it is
// filling. Its 4 for --check also follows EXIT_SETUP_PROBLEMS.
constexpr const char* ANNOUNCER_USAGE =
    "Usage: %s [/C<config>] [/A<area>] [/F<file>] [/X<replaced>] [/R<days>] [/ON] [/D<description...>]\n"
    "       %s --check [/C<config>]\n"
    "Puts one local file into a file area and sends it to the area's systems;\n"
    "asks at the console for whatever the switches do not give.\n"
    "  /C<file>  configuration file (default: $TIC, else TIC.CFG)\n"
    "  /A<area>  area tag\n"
    "  /F<file>  file to announce, with or without a directory (a held file is\n"
    "            always taken from QDIR)\n"
    "  /X<name>  file it replaces (no path, drive or wildcard); /X alone: ask\n"
    "  /R<days>  release delay in days; /R0: at once, without asking\n"
    "  /ON       NoWait mode: never ask; a missing or refused input ends the run\n"
    "            with exit code 2\n"
    "  /D<text>  description: the rest of the command line, at most 80 characters;\n"
    "            write it last\n"
    "The announcer refuses /OC (check only, exit code 6); /OF, /OP and /OR are\n"
    "accepted and unused.\n"
    "Switches may begin with / or -; a value follows the letter in the same argument.\n"
    "Any other argument is refused (exit code 5).\n"
    "  --check   report every problem of TIC.CFG and the directories it names,\n"
    "            one line each, and change nothing: exit code 0 when there is none, 4\n"
    "  --help    this text (also -h, -?, /?, /H)   --version  the version (also -V)\n"
    "See ovadop(1).\n";

}  // namespace

void print_usage(const std::string& program) {
    // With "ovadop" as the name and announcer_mode set, the first two lines begin "Usage: ovadop"
    // and "       ovadop --check". Nothing is flushed here.
    std::fprintf(log_out, announcer_mode ? ANNOUNCER_USAGE : PROCESSOR_USAGE, program.c_str(), program.c_str());
}
