// The announcer's run: banner, configuration, dialogue and distribution.
#include <new>

#include "config.h"
#include "fileio.h"
#include "log.h"
#include "ovadop.h"
#include "records.h"
#include "setup_check.h"

namespace {

std::string banner() {
    return std::string("\n\n\n    ") + ANNOUNCER_BANNER +
           "\n"
           "    Puts one local file into a file area and sends it to the area's systems.\n"
           "    Every report goes to the log (standard output, or LOGFILE).\n";
}

void run(int argc, char** argv) {
    read_config(argc, argv, banner());
    if (cfg.check_setup) quit(check_setup());
    if (cfg.opt_check) fatal("!CRC check mode not supported in OVADO", 6);
    announce_state st;
    gather_inputs(st);
    distribute_file(st);
}

}  // namespace

int ovadop_main(int argc, char** argv) {
    reset_globals();
    announcer_mode = true;
    return run_program_body(run, argc, argv);
}
