#include <new>

#include "announcements.h"
#include "command_records.h"
#include "config.h"
#include "descpkt.h"
#include "fileio.h"
#include "kept_attaches.h"
#include "lock_file.h"
#include "log.h"
#include "moxtp.h"
#include "processor.h"
#include "purge.h"
#include "records.h"
#include "run_state.h"
#include "setup_check.h"

static std::string banner() {
    return std::string("\n") + PROCESSOR_BANNER +
           "\n"
           "    Checks received TIC and FLE files, tosses and forwards their files.\n"
           "    Every report goes to the log (standard output, or LOGFILE).\n\n";
}

// An area directory that is IN or QDIR (or a QDIR that is IN), the same
// directory on disk whatever its spelling, is a configuration error: found
// before anything is done, whether or not a file comes for that area.
static void check_area_directories() {
    if (same_file(cfg.qdir, cfg.in_dir)) fatal("!AREA directory must NOT be same as IN directory", 4);
    for (const auto& a : area_table) {
        if (same_file(a.dir, cfg.in_dir)) fatal("!AREA directory must NOT be same as IN directory", 4);
        if (same_file(a.dir, cfg.qdir)) fatal("!AREA directory must NOT be same as QDIR directory", 4);
    }
}

static void moxtp_run(run_state& run, int argc, char** argv) {
    read_config(argc, argv, banner());
    if (cfg.check_setup) quit(check_setup());
    check_area_directories();
    take_run_lock(run);   // before any other file is touched
    // Each pass that changes flow files gives up the busy flags it holds
    // when it ends.
    merge_kept_attaches(run.kept, run.flags);
    run.release_flags();
    replay_pending(run);   // what earlier runs left, before anything new
    run.release_flags();
    // What a killed run left in the announcement spool goes out first, once
    // the replay of the work records has noted what it finishes.
    post_announcements(run);
    if (cfg.opt_retry) retry_refused(run);   // first: the inbound pass takes them again
    release_files(run);
    run.release_flags();
    filefix_pass(run);   // before the inbound pass, which then uses the new links
    run.release_flags();
    scan_inbound(run);
    forwardings_done(run);
    run.release_flags();
    purge_areas(run);   // Keep and Purge, in the areas that got a file (with /OP in all)
    remove_temporaries(run.tmp);   // both passes are done with them
    std::vector<std::string> hold_names;   // listed once for both passes
    if (!list_names(cfg.hold_dir, hold_names)) hold_names.clear();
    test_passthru_files(run, hold_names);
    run.release_flags();
    kill_orphans(run, hold_names);
    post_announcements(run);   // and ends the run's packet
    // The commands for the files put in place come last, without the lock
    // (no busy flag is held by now): a command may itself run moxtp or
    // ovadop. What earlier runs left is listed while no run can add to it.
    std::vector<std::string> left = left_command_records(run);
    run.release_flags();
    release_run_lock(run.lock);
    run_commands(run, left);
}

int moxtp_main(int argc, char** argv) {
    reset_globals();
    run_state run;   // torn down here, after every file of the run is closed
    return run_program_body(moxtp_run, run, argc, argv);
}
