// Seen-by and path lists, and forwarding a tossed file to the systems that
// have not seen it.
#include "addr.h"
#include "config.h"
#include "ctlfile.h"
#include "dates.h"
#include "files.h"
#include "log.h"
#include "netmail.h"
#include "outbound.h"
#include "processor.h"

// ---- temporaries ---------------------------------------------------------------------------------

std::string temp_path(const char* name) { return join_path(cfg.temp_dir, name); }

bool open_temporaries(temporaries& tmp) {
    File* files[] = {&tmp.tic, &tmp.path, &tmp.seen};
    const char* names[] = {TMP_TIC_NAME, TMP_PATH_NAME, TMP_SEEN_NAME};
    for (int i = 0; i < 3; ++i) {
        // one that the control file before left open is emptied for this one
        if (files[i]->is_open() && files[i]->make_empty()) continue;
        std::string p = temp_path(names[i]);
        if (!files[i]->open(p, "w+")) {
            log_msg(fmt("!Unable to open Temp file %s", p.c_str()));
            for (int j = 0; j < i; ++j) files[j]->close();
            return false;
        }
    }
    return true;
}

void flush_temporaries(temporaries& tmp) {
    for (File* f : {&tmp.tic, &tmp.path, &tmp.seen})
        if (f->is_open() && !f->flush()) fatal("!Error in temp file ... Out of diskspace?", 2);
}

void remove_temporaries(temporaries& tmp) {
    for (File* f : {&tmp.tic, &tmp.path, &tmp.seen}) {
        if (!f->is_open()) continue;
        std::string p = f->path();
        f->close();
        remove_file(p);
    }
}

bool append_paths(temporaries& tmp) {
    if (!tmp.tic.seek(0, SEEK_END)) {
        log_msg("!Error in Seek of Temp file");
        return false;
    }
    if (!tmp.path.rewind()) {
        log_msg("!Error appending paths");
        return false;
    }
    std::string line;
    for (;;) {
        rd r = tmp.path.read_whole_line(line);
        if (r == rd::eof) return true;
        if (r == rd::error) {
            log_msg("!Error appending paths");
            return false;
        }
        tmp.tic.write(line);
    }
}

// ---- seen-by lines -----------------------------------------------------------------------------------

namespace {

struct own_marks {
    bool main = false;
    uint16_t akas = 0;
};

// Reads the seen-by temporary for this system's own addresses: false on a
// read error.
bool scan_seenbys(File& seen, const std::string& ctl_path, own_marks& m) {
    if (!seen.rewind()) {
        log_msg("!Error reading Seenby file while processing new TIC");
        return false;
    }
    fido_addr me = main_addr();
    std::string line;
    for (;;) {
        rd r = seen.read_whole_line(line);
        if (r == rd::eof) return true;
        if (r == rd::error) {
            log_msg("!Error reading Seenby file while processing new TIC");
            return false;
        }
        fido_addr a;
        if (!seenby_address(line, a)) {
            log_msg(fmt("!Invalid Seenby line in %s", ctl_path.c_str()));
            continue;
        }
        if (same_addr(a, me)) m.main = true;
        for (int i = 0; i < MAX_AKAS && aka_table[i].net != 0; ++i)
            if (same_addr(a, aka_table[i])) m.akas |= static_cast<uint16_t>(1u << i);
    }
}

void write_seenby(File& f, const node_rec& n) {
    f.put_line("Seenby " + std::to_string(n.zone) + ":" + std::to_string(n.net) + "/" + std::to_string(n.node));
}

}  // namespace

int find_recipients(temporaries& tmp, const tic_rec& tic, node_list& list, int area, const std::string& ctl_path) {
    const area_rec& a = area_table[static_cast<size_t>(area)];
    if (!seek_cfg(a.inpos)) {
        log_msg(fmt("!Unable to find list of systems for %s", a.name.c_str()));
        return -1;
    }
    if (read_node_list(list) != 0) return -1;
    if (list.empty()) {
        log_msg(fmt(" No systems to send to in area %s", tic.area.c_str()));
        return 2;
    }
    if (!tmp.seen.rewind()) {
        log_msg("!Error Processing Seenbys");
        return -1;
    }
    std::string line;
    for (;;) {
        rd r = tmp.seen.read_whole_line(line);
        if (r == rd::eof) break;
        if (r == rd::error) {
            log_msg("!Error Processing Seenbys");
            return -1;
        }
        fido_addr s;
        if (!seenby_address(line, s)) {
            log_msg(fmt("!Invalid Seenby line in %s", ctl_path.c_str()));
            continue;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            const node_rec& n = list[i];
            if (n.zone == s.zone && n.net == s.net && n.node == s.node) {
                list[i] = list.back();
                list.pop_back();
            }
        }
        if (list.empty()) {
            log_msg(fmt(" All listed systems have seen %s in area %s", tic.file.c_str(), tic.area.c_str()));
            return 2;
        }
    }
    if (!tmp.seen.seek(0, SEEK_END)) {
        log_msg(fmt("!Can't append Seenbys for %s", ctl_path.c_str()));
        return -1;
    }
    for (const auto& n : list) write_seenby(tmp.seen, n);
    return 0;
}

void forward_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path) {
    temporaries& tmp = run.tmp;
    const tic_rec& tic = ctl.tic;
    File in;
    if (!in.open(ctl_path, "r", links::refuse)) {
        log_msg(fmt("!Unable to create outbound TICs from %s", ctl_path.c_str()));
        return;
    }
    if (!open_temporaries(tmp)) return;
    bool failed = !write_tic_body(tmp.tic, ctl);
    if (!failed && copy_control_lines(tmp, ctl.kind, in) != 0) {
        log_msg(fmt("!Error in Path/Seenby read in %s", ctl_path.c_str()));
        failed = true;
    }
    flush_temporaries(tmp);
    in.close();

    own_marks marks;
    if (!failed && (!scan_seenbys(tmp.seen, ctl_path, marks) || !append_paths(tmp))) failed = true;
    flush_temporaries(tmp);
    if (failed) return;
    if (!tmp.seen.seek(0, SEEK_END)) {
        log_msg("!Error in seek operation on temp SEEN file");
        return;
    }
    if (!marks.main) tmp.seen.put_line(fmt("Seenby %s", main_addr_text().c_str()));
    for (int i = 0; i < MAX_AKAS; ++i) {
        const fido_addr& a = aka_table[i];
        if (a.net == 0 || (marks.akas & (1u << i))) continue;
        tmp.seen.put_line(fmt("Seenby %d:%u/%u", a.zone, static_cast<unsigned>(a.net), static_cast<unsigned>(a.node)));
    }
    tmp.tic.seek(0, SEEK_END);
    tmp.tic.put_line(path_line(now()));
    flush_temporaries(tmp);

    std::string tok_path;
    if (ctl.held && make_tok(run, ctl, tok_path) != 0) quit(6);

    node_list primary, secondary;
    if (ctl.send_primary) {
        int r = find_recipients(tmp, tic, primary, ctl.area, ctl_path);
        if (r == 2) ctl.send_primary = false;
        else if (r < 0) failed = true;
    }
    if (ctl.send_secondary && !failed) {
        int r = find_recipients(tmp, tic, secondary, ctl.secondary, ctl_path);
        if (r == 2) ctl.send_secondary = false;
        else if (r < 0) failed = true;
    }
    flush_temporaries(tmp);

    if (ctl.held) {
        if (!failed) {
            if (ctl.send_primary) {
                keep_prerelease_nodes(primary);
                if (primary.empty()) ctl.send_primary = false;
            }
            if (ctl.send_secondary) {
                keep_prerelease_nodes(secondary);
                if (secondary.empty()) ctl.send_secondary = false;
            }
            if (ctl.send_primary)
                for (const auto& n : primary) write_seenby(ctl.tok_file, n);
            if (ctl.send_secondary)
                for (const auto& n : secondary) write_seenby(ctl.tok_file, n);
            if (ctl.tok_file.close() != 0) {
                log_msg("!Error closing TOK file - Out of Diskspace?");
                failed = true;
            }
        } else {
            ctl.tok_file.close();
        }
    }
    if (failed) {
        rename_to_bad(ctl_path);
        if (ctl.held) remove_file(tok_path);
        return;
    }
    if (!ctl.send_primary && !ctl.send_secondary) log_msg(" No files to send at this time");
    if (cfg.fido) run.mail.next_msg_number = find_next_msg_number(run.mail);
    if (ctl.send_primary) make_outbound(run, ctl, primary, tic.area);
    if (ctl.send_secondary) make_outbound(run, ctl, secondary, area_table[static_cast<size_t>(ctl.area)].secondary);
    log_msg(fmt(" Deleting %s", ctl_path.c_str()));
    remove_file(ctl_path);
}
