// Outbound control files per receiving system, their attaches through FLO
// files, and the pre-release (TOK) and passthrough (PT) records in HOLD.
#include "outbound.h"

#include <cerrno>
#include <cstdio>

#include "addr.h"
#include "attached.h"
#include "ctlfile.h"
#include "filelist.h"
#include "forward_record.h"
#include "work_record.h"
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

int outbound_name_type(const ctl_state& ctl, const node_list& list, int index, const std::string& area) {
    const node_rec& n = list[static_cast<size_t>(index)];
    if (find_zone(n.zone) < 0 || (n.marks & NODE_NOTIC)) return -1;
    if (n.fle && (ctl.tic.file.size() > FILE_LEN || area.size() > AREA_LEN)) return -1;
    return n.fle ? NT_FLE : NT_TIC;
}

system_result serve_system(run_state& run, const ctl_state& ctl, const node_list& list, int index,
                           const std::string& area, outbound_lines& lines, std::string& ctl_path) {
    const tic_rec& tic = ctl.tic;
    const node_rec& n = list[static_cast<size_t>(index)];
    std::string zone_dir;
    if (zone_outbound(list, index, zone_dir) != 0) return system_result::skipped;

    // A system marked T takes the file alone, without a control file.
    bool with_ctl = !(n.marks & NODE_NOTIC);
    if (!with_ctl) ctl_path.clear();
    if (with_ctl && n.fle && (tic.file.size() > FILE_LEN || area.size() > AREA_LEN)) {
        // An FLE has fixed short fields: a long name or tag cannot be
        // written into one, and the file is not sent without it. The log
        // names what does not fit.
        if (tic.file.size() > FILE_LEN)
            log_msg(fmt("!%s does not fit an FLE control file, not sent to %d:%d/%d", tic.file.c_str(), n.zone,
                        n.net, n.node));
        else
            log_msg(fmt("!Area %s does not fit an FLE control file, %s not sent to %d:%d/%d", area.c_str(),
                        tic.file.c_str(), n.zone, n.net, n.node));
        return system_result::skipped;
    }
    bool made_name = false;
    if (with_ctl) {
        if (ctl_path.empty()) {
            if (make_name(run.names, run.hold, ctl_path, n.fle ? NT_FLE : NT_TIC) != 0) {
                log_msg("!Error in make_name routine");
                return system_result::skipped;
            }
            made_name = true;
        }
        // Made new (as the name listing expects), else a file that lies
        // under the name after all (one a killed run left) is emptied and
        // written over.
        File out;
        if (!out.open_private(ctl_path, "wx") && (errno != EEXIST || !out.open_private(ctl_path, "w"))) {
            int e = errno;
            log_msg(fmt("!Unable to create %s", ctl_path.c_str()));
            return no_room(e) ? system_result::no_room : system_result::skipped;
        }
        if (!made_name) hold_name_used(run.hold, name_part(ctl_path));
        auto drop = [&] {
            out.close();
            if (remove_file(ctl_path) == 0 && made_name) hold_name_known(run.hold, name_part(ctl_path), false);
        };
        if (n.fle) {
            if (write_fle(run.tmp, ctl, out, list, index, area) != 0) {
                drop();
                return system_result::skipped;
            }
        } else {
            if (lines.state == outbound_lines::unread)
                lines.state = run.tmp.tic.rewind() && read_tic_shared(run.tmp, lines.shared) ? outbound_lines::read_ok
                                                                                              : outbound_lines::read_failed;
            if (lines.state == outbound_lines::read_failed ||
                write_tic_head(tic, out, list, area, index, lines.shared, ctl.announcer) != 0) {
                int e = errno;
                log_msg(fmt("!Error writing %s for %d:%d/%d", ctl_path.c_str(), n.zone, n.net, n.node));
                drop();
                return lines.state != outbound_lines::read_failed && no_room(e) ? system_result::no_room
                                                                                : system_result::skipped;
            }
        }
        if (out.close() != 0) {
            // What went in of it cannot be trusted: it goes, and the system
            // is served by a later run.
            log_msg("!Error in outbound TIC or FLE file ... Out of diskspace?");
            if (remove_file(ctl_path) == 0 && made_name) hold_name_known(run.hold, name_part(ctl_path), false);
            return system_result::no_room;
        }
    }

    int failed;
    if (cfg.fido) {
        failed = attach_by_netmail(run.mail, ctl, list, index, ctl_path, ctl.held, lines.file_sent);
    } else {
        if (lines.file_path.empty()) lines.file_path = attached_file_path(ctl);
        failed = attach_by_flo(run, ctl, list, index, zone_dir, ctl_path, lines.file_path);
    }
    if (with_ctl) {
        if (failed == 0) {
            if (made_name) hold_name_known(run.hold, name_part(ctl_path), true);
        } else if (failed != ATTACH_MAY_BE_IN) {
            // No control file without its attach.
            if (remove_file(ctl_path) == 0 && made_name) hold_name_known(run.hold, name_part(ctl_path), false);
        }
    }
    if (failed == 0) return system_result::sent;
    return failed == 1 ? system_result::skipped : system_result::no_room;
}

int make_outbound(run_state& run, const ctl_state& ctl, const node_list& list, const std::string& area) {
    outbound_lines lines;
    int left = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string ctl_path;
        if (serve_system(run, ctl, list, static_cast<int>(i), area, lines, ctl_path) == system_result::no_room) ++left;
    }
    return left;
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
    bool kept = !flo.empty();
    File f;
    bool opened;
    if (kept) {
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
        int e = errno;
        log_msg(fmt("!Can't open %s", flo.c_str()));
        log_msg(fmt("!%s not sent to %d:%d/%d", tic.file.c_str(), n.zone, n.net, n.node));
        return no_room(e) ? ATTACH_NO_ROOM : 1;
    }
    // The file is sent and left in place; the control file is truncated (or
    // deleted, with MailerKills) by the mailer once it has gone. Both lines
    // go in one write, so that a kill leaves both or neither.
    std::string ctl_line;
    f.put_line(file_path);
    if (!(n.marks & NODE_NOTIC)) {
        ctl_line = std::string(1, cfg.kill_prefix) + ctl_path;
        f.put_line(ctl_line);
    }
    if (!f.flush()) {
        // What went in of the lines is taken out again: the system is
        // served by a later run, from a flow file as it was.
        f.close();
        cut_torn_append(flo, file_path + "\r\n" + (ctl_line.empty() ? "" : ctl_line + "\r\n"));
        log_msg(fmt("!Can't close %s ... Disk full?", flo.c_str()));
        return ATTACH_NO_ROOM;
    }
    if (!ctl_line.empty()) flo_line_written(run.hold, ctl_line);

    // log_msg cuts it to a message's length, as fmt would. An attach kept
    // for a busy system is not on its way yet: a later run moves it into
    // the real flow file.
    std::string msg = (kept ? " Kept " : " Sending ") + tic.file + (kept ? " for " : " to ") + std::to_string(n.zone) +
                      ":" + std::to_string(n.net) + "/" + std::to_string(n.node) + " ";
    if (n.fle) msg += "Flea ";
    if (flavour == NODE_CRASH) msg += "Crash ";
    else if (flavour == NODE_HOLD) msg += "Hold ";
    log_msg(msg);

    if (f.close() != 0) {
        log_msg(fmt("!Can't close %s ... Disk full?", flo.c_str()));
        return ATTACH_MAY_BE_IN;
    }
    return 0;
}

// ---- file lists and passthrough records ---------------------------------------------------------

step_result record_tossed_file(run_state& run, ctl_state& ctl, const tossed_step* step) {
    int dest = ctl.dest_secondary ? ctl.secondary : ctl.area;
    const area_rec& a = area_table[static_cast<size_t>(dest)];
    int r;
    if (a.options & AREA_PASSTHRU) {
        r = make_pt(run, ctl.file_path, step ? step->pt_path : std::string());
    } else {
        if (!a.listfmt.empty()) ctl.listfmt = a.listfmt;
        r = do_filesbbs(run, ctl, a.listname, step ? step->list_note : nullptr);
    }
    // A list or record that the disk had no room for is made by a later run,
    // which notes the arrival then.
    if (r == 2) return step_result::no_room;
    note_new_file(run, ctl, dest, ctl.file_path);
    return r == 0 ? step_result::done : step_result::failed;
}

int make_pt(run_state& run, const std::string& file_path, const std::string& given) {
    std::string pt = given;
    if (pt.empty() && make_name(run.names, run.hold, pt, NT_PT) != 0) {
        log_msg(fmt("!Can't do passthrough for %s", file_path.c_str()));
        return 1;
    }
    // A record named before (by a forwarding record) is written whole
    // again: a killed run may have left part of it.
    File f;
    if (!f.open(pt, "w")) {
        int e = errno;
        log_msg(fmt("!Unable to create %s for %s", pt.c_str(), file_path.c_str()));
        if (given.empty()) hold_name_known(run.hold, name_part(pt), false);
        return no_room(e) ? 2 : 1;
    }
    if (given.empty()) hold_name_known(run.hold, name_part(pt), true);
    else hold_name_used(run.hold, name_part(pt));
    // The whole record is the file's path, without a line end.
    f.write(file_path);
    if (f.close() != 0) {
        log_msg(fmt("!Can't close %s ... Disk full?", pt.c_str()));
        remove_file(pt);
        return 2;
    }
    return 0;
}

// ---- pre-release records ------------------------------------------------------------------------

int write_tok(const forward_intent& in, const std::string& path) {
    File tok;
    // Made new, else (a killed run's part of it) emptied and written whole.
    if (!tok.open_private(path, "w")) {
        int e = errno;
        log_msg(fmt("!Unable to open %s for pre-release file %s", path.c_str(), in.name.c_str()));
        return no_room(e) ? 2 : 1;
    }
    tok.write(tok_text(in));
    if (tok.close() != 0) {
        log_msg(in.kind == forward_kind::announce ? "!Can't close TOK file - Out of Diskspace?"
                                                  : "!Error closing TOK file - Out of Diskspace?");
        remove_file(path);
        return 2;
    }
    return 0;
}
