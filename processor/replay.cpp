// Work left by an earlier run: the work records in HOLD that a killed run,
// or one that a full disk stopped, left behind, finished at the start of a
// run (right after the lock and the merge of kept attaches, before the
// release pass), oldest first.
#include "config.h"
#include "files.h"
#include "forwarding.h"
#include "log.h"
#include "moxtp.h"
#include "processor.h"
#include "records.h"
#include "run_state.h"

namespace {

void not_a_record(const std::string& path) {
    log_msg(fmt("!%s is not a record of work left by an earlier run", path.c_str()));
    report_bad(path);
}

// Finishes one forwarding from where its record shows it got to.
void finish_forwarding(run_state& run, const std::string& path, const work_record_text& text) {
    forward_job job;
    job.replay = true;
    if (!parse_forward_intent(text.intent, job.in)) {
        not_a_record(path);
        return;
    }
    job.progress = parse_forward_progress(text.progress, job.in);
    if (!job.rec.open(path)) {
        log_msg(fmt("!Unable to open %s", path.c_str()));
        return;
    }
    int left = 0;
    for (size_t i = 0; i < job.in.to.size(); ++i)
        if (!job.progress.served(i)) ++left;
    log_msg(fmt("*Finishing the forwarding of %s to %d system(s) left by an earlier run", job.what().c_str(), left));
    ctl_state ctl;
    ctl_from_intent(job.in, ctl);
    // The FLE writer takes its seen-by lines from SEEN.$$$.
    if (left > 0 && !job.in.seen.empty()) {
        if (!open_temporaries(run.tmp)) return;
        for (const auto& l : job.in.seen) run.tmp.seen.put_line(l);
        flush_temporaries(run.tmp);
    }
    if (carry_out_forwarding(run, ctl, job, nullptr, false, nullptr) == carried::postponed)
        run.forwardings.controls.insert(to_upper(job.in.control));
}

void replay_forwardings(run_state& run) {
    for (const auto& name : list_work_records(work_kind::forwarding)) {
        std::string path = join_path(cfg.hold_dir, name);
        work_record_text text;
        switch (read_work_record(path, text)) {
        case record_read::unreadable:
            log_msg(fmt("!Unable to open %s", path.c_str()));   // tried again by the next run
            continue;
        case record_read::not_record:
            not_a_record(path);
            continue;
        case record_read::unfinished:
            // Cut short while it was written: none of its work began.
            remove_file(path);
            continue;
        case record_read::whole:
            break;
        }
        if (text.kind == work_kind::forwarding) finish_forwarding(run, path, text);
        else not_a_record(path);
        log_flush();
    }
}

}  // namespace

void replay_pending(run_state& run) {
    replay_forwardings(run);
    // The other kinds of work record are finished by their own modules, once
    // the forwardings' replays have noted the arrivals they follow: the
    // announcements posted right after this (post_announcements), the
    // commands (.CMD) run at the end of the run, after the lock.
}
