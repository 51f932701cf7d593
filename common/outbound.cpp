// Outbound control files per receiving system, their attaches through FLO
// files, and the pre-release (TOK) and passthrough (PT) records in HOLD.
#include "outbound.h"

#include <cerrno>
#include <cstdio>

#include "addr.h"
#include "attached.h"
#include "ctlfile.h"
#include "filelist.h"
#include "files.h"
#include "kept_attaches.h"
#include "log.h"
#include "name_listing.h"
#include "names.h"
#include "netmail.h"
#include "new_files.h"
#include "run_state.h"

namespace {

std::string hex4(int16_t v) {
    static const char digits[] = "0123456789ABCDEF";
    unsigned u = static_cast<uint16_t>(v);
    return {digits[u >> 12], digits[(u >> 8) & 15], digits[(u >> 4) & 15], digits[u & 15]};
}

}  // namespace

// ---- control files and attaches ------------------------------------------------------------

int make_outbound(run_state& run, const ctl_state& ctl, const node_list& list, const std::string& area) {
    const tic_rec& tic = ctl.tic;
    std::string zone_dir;
    std::string ctl_path;
    // The lines every TIC of this file shares, read when the first is made.
    std::string shared;
    enum { unread, read_ok, read_failed } shared_state = unread;
    // The path the FLO lines name, found when the first is written.
    std::string file_path;
    for (size_t i = 0; i < list.size(); ++i) {
        const node_rec& n = list[i];
        int index = static_cast<int>(i);
        if (zone_outbound(list, index, zone_dir) != 0) continue;

        // A system marked T takes the file alone, without a control file.
        bool wrote_ctl = false;
        ctl_path.clear();
        if (!(n.marks & NODE_NOTIC) && n.fle && (tic.file.size() > FILE_LEN || area.size() > AREA_LEN)) {
            // An FLE has fixed short fields: a long name or tag cannot be
            // written into one, and the file is not sent without it.
            log_msg(fmt("!%s does not fit an FLE control file, not sent to %d:%d/%d", tic.file.c_str(), n.zone,
                        n.net, n.node));
            continue;
        }
        if (!(n.marks & NODE_NOTIC)) {
            if (make_name(run.names, run.hold, ctl_path, n.fle ? NT_FLE : NT_TIC) != 0) {
                log_msg("!Error in make_name routine");
                continue;
            }
            // Made new (as the name listing expects), else a file that
            // lies under the name after all is emptied and written over.
            File out;
            if (!out.open_private(ctl_path, "wx") && (errno != EEXIST || !out.open_private(ctl_path, "w"))) {
                log_msg(fmt("!Unable to create %s", ctl_path.c_str()));
                continue;
            }
            if (n.fle) {
                if (write_fle(run.tmp, ctl, out, list, index, area) != 0) {
                    out.close();
                    remove_file(ctl_path);
                    continue;
                }
            } else {
                if (shared_state == unread)
                    shared_state = run.tmp.tic.rewind() && read_tic_shared(run.tmp, shared) ? read_ok : read_failed;
                if (shared_state == read_failed || write_tic_head(tic, out, list, area, index, shared) != 0) {
                    log_msg(fmt("!Error writing %s for %d:%d/%d", ctl_path.c_str(), n.zone, n.net, n.node));
                    out.close();
                    if (remove_file(ctl_path) == 0) hold_name_known(run.hold, name_part(ctl_path), false);
                    continue;
                }
            }
            if (out.close() != 0) {
                rename_to_bad(ctl_path);
                fatal("!Error in outbound TIC or FLE file ... Out of diskspace?", 2);
            }
            wrote_ctl = true;
        }

        int failed;
        if (cfg.fido) {
            failed = attach_by_netmail(run.mail, ctl, list, index, ctl_path, ctl.held);
        } else {
            if (file_path.empty()) file_path = attached_file_path(ctl);
            failed = attach_by_flo(run, ctl, list, index, zone_dir, ctl_path, file_path);
        }
        // No control file without its attach.
        if (wrote_ctl) {
            if (!failed) hold_name_known(run.hold, name_part(ctl_path), true);
            else if (remove_file(ctl_path) == 0) hold_name_known(run.hold, name_part(ctl_path), false);
        }
    }
    return 0;
}

int attach_by_flo(run_state& run, const ctl_state& ctl, const node_list& list, int index,
                  const std::string& outbound, const std::string& ctl_path) {
    return attach_by_flo(run, ctl, list, index, outbound, ctl_path, attached_file_path(ctl));
}

int attach_by_flo(run_state& run, const ctl_state& ctl, const node_list& list, int index,
                  const std::string& outbound, const std::string& ctl_path, const std::string& file_path) {
    const tic_rec& tic = ctl.tic;
    const node_rec& n = list[static_cast<size_t>(index)];
    const char* ext = ".FLO";
    uint16_t flavour = n.marks & (NODE_CRASH | NODE_HOLD);
    if (flavour == NODE_CRASH) ext = ".CLO";
    else if (flavour == NODE_HOLD) ext = ".HLO";
    else if (flavour != 0) log_msg("!Error in Flavor selection, please report");
    std::string name = hex4(n.net) + hex4(n.node) + ext;
    // The system's busy flag is held while the lines are written (the run
    // holds it on across its next attaches, about a second at a time); a
    // busy system's lines are kept for later.
    std::string flo = kept_flow_for_attach(run.kept, n, outbound, name, run.flags);
    File f;
    bool opened;
    if (!flo.empty()) {
        opened = f.open(flo, "a");
    } else {
        // A FLO file that lies there in small letters (as some mailers make
        // them) is the system's FLO file all the same. The name in capitals
        // is opened at once when it is there; only when it is not is the
        // outbound looked through for the name in other letters, and the
        // file made.
        flo = join_path(outbound, name);
        opened = f.open(flo, "a", links::follow, if_missing::fail);
        if (!opened && errno == ENOENT) {
            std::string on_disk = find_name_ci(outbound, name);
            if (!on_disk.empty()) flo = join_path(outbound, on_disk);
            opened = f.open(flo, "a");
        }
    }
    if (!opened) {
        log_msg(fmt("!Can't open %s", flo.c_str()));
        log_msg(fmt("!%s not sent to %d:%d/%d", tic.file.c_str(), n.zone, n.net, n.node));
        return 1;
    }
    // The file is sent and left in place; the control file is truncated (or
    // deleted, with MailerKills) by the mailer once it has gone.
    f.put_line(file_path);
    if (!(n.marks & NODE_NOTIC)) {
        std::string line = std::string(1, cfg.kill_prefix) + ctl_path;
        f.put_line(line);
        flo_line_written(run.hold, line);
    }

    // log_msg cuts it to a message's length, as fmt would
    std::string msg = " Sending " + tic.file + " to " + std::to_string(n.zone) + ":" + std::to_string(n.net) + "/" +
                      std::to_string(n.node) + " ";
    if (n.fle) msg += "Flea ";
    if (flavour == NODE_CRASH) msg += "Crash ";
    else if (flavour == NODE_HOLD) msg += "Hold ";
    log_msg(msg);

    if (f.close() != 0) fatal(fmt("!Can't close %s ... Disk full?", flo.c_str()), 2);
    return 0;
}

// ---- file lists and passthrough records ---------------------------------------------------------

void record_tossed_file(run_state& run, ctl_state& ctl) {
    const area_rec& a = area_table[static_cast<size_t>(ctl.send_secondary ? ctl.secondary : ctl.area)];
    if (a.options & AREA_PASSTHRU) {
        make_pt(run, ctl.file_path);
    } else {
        if (!a.listfmt.empty()) ctl.listfmt = a.listfmt;
        do_filesbbs(run, ctl, a.listname);
    }
    note_new_file(run, ctl, ctl.send_secondary ? ctl.secondary : ctl.area, ctl.file_path);
}

int make_pt(run_state& run, const std::string& file_path) {
    std::string pt;
    if (make_name(run.names, run.hold, pt, NT_PT) != 0) {
        log_msg(fmt("!Can't do passthrough for %s", file_path.c_str()));
        return 1;
    }
    File f;
    if (!f.open(pt, "w")) {
        log_msg(fmt("!Unable to create %s for %s", pt.c_str(), file_path.c_str()));
        return 1;
    }
    // The whole record is the file's path, without a line end.
    f.write(file_path);
    if (f.close() != 0) fatal(fmt("!Can't close %s ... Disk full?", pt.c_str()), 2);
    return 0;
}

// ---- pre-release records ------------------------------------------------------------------------

int make_tok(run_state& run, ctl_state& ctl, std::string& path) {
    const tic_rec& tic = ctl.tic;
    File& tok_file = ctl.tok_file;
    if (make_name(run.names, run.hold, path, NT_TOK) != 0) {
        log_msg("!Error creating TOK name");
        return 1;
    }
    if (!tok_file.open_private(path, "w+")) {
        log_msg(fmt("!Unable to open %s for pre-release file %s", path.c_str(), tic.file.c_str()));
        return 1;
    }
    char head[64];
    std::snprintf(head, sizeof head, "Release %ld %d", static_cast<long>(static_cast<int32_t>(tic.release)),
                  (ctl.send_primary ? 1 : 0) + (ctl.send_secondary ? 2 : 0));
    tok_file.put_line(head);
    tok_file.put_line("Area " + tic.area);
    tok_file.put_line("Origin " + tic.origin);
    // The announcer is both origin and sender of its files.
    tok_file.put_line("From " + (announcer_mode ? tic.origin : tic.from));

    if (!run.tmp.tic.rewind() || copy_stream(run.tmp.tic, tok_file) != 0) {
        log_msg("!Can't copy constants to TOK");
        tok_file.close();
        remove_file(path);
        return 1;
    }
    if (!announcer_mode && (!run.tmp.seen.rewind() || copy_stream(run.tmp.seen, tok_file) != 0)) {
        log_msg("!Can't copy original Seenbys to TOK");
        tok_file.close();
        remove_file(path);
        return 1;
    }
    return 0;
}
