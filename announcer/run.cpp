// The announcer's run: banner, configuration, dialogue and distribution.
#include <new>

#include "command_records.h"
#include "config.h"
#include "lock_file.h"
#include "fileio.h"
#include "log.h"
#include "ovadop.h"
#include "records.h"
#include "run_state.h"
#include "setup_check.h"

namespace {

std::string banner() {
    return std::string("\n\n\n    ") + ANNOUNCER_BANNER +
           "\n"
           "    Puts one local file into a file area and sends it to the area's systems.\n"
           "    Every report goes to the log (standard output, or LOGFILE).\n";
}

void ovadop_run(run_state& run, int argc, char** argv) {
    read_config(argc, argv, banner());
    if (cfg.check_setup) quit(check_setup());
    if (cfg.opt_check) fatal("!CRC check mode not supported in OVADO", 6);
    ctl_state ctl;   // the one file it announces
    gather_inputs(run, ctl);
    distribute_file(run, ctl);
    // The commands for the file, and those that earlier runs left, without
    // the lock (see moxtp's run).
    std::vector<std::string> left = left_command_records(run);
    run.release_flags();   // a command may itself change flow files
    release_run_lock(run.lock);
    run_commands(run, left);
}

}  // namespace

int ovadop_main(int argc, char** argv) {
    reset_globals();
    announcer_mode = true;
    run_state run;   // torn down here, after every file of the run is closed
    return run_program_body(ovadop_run, run, argc, argv);
}
