// The announcer's distribution: the common lines of every control file in
// TIC.$$$, the node lists of the areas that take the file, the pre-release
// record of a held file, and then the same outbound code as forwarding uses.
// The file itself is never copied or moved: it is sent from where it lies.
#include <cstdio>

#include "addr.h"
#include "announcements.h"
#include "config.h"
#include "ctlfile.h"
#include "dates.h"
#include "descpkt.h"
#include "files.h"
#include "log.h"
#include "netmail.h"
#include "outbound.h"
#include "ovadop.h"
#include "records.h"

namespace {

// The two reports that carry no class and are not log lines.
void say(const std::string& text) {
    std::fprintf(log_out, "%s\n", text.c_str());
    std::fflush(log_out);
}

void drop_tmp_tic(File& tmp_tic) {
    if (!tmp_tic.is_open()) return;
    std::string path = tmp_tic.path();
    tmp_tic.close();
    remove_file(path);
}

// Everything written to TIC.$$$ so far must be on disk before it is copied
// into a record or a control file: a short copy would go out unnoticed.
void flush_tmp_tic(File& tmp_tic) {
    if (tmp_tic.flush()) return;
    drop_tmp_tic(tmp_tic);
    fatal("!Error in temp file ... Out of diskspace?", 6);
}

void read_area_list(File& tmp_tic, int area, node_list& list) {
    const area_rec& a = area_table[static_cast<size_t>(area)];
    if (!seek_cfg(a.inpos)) {
        say("Unable to find list of systems for " + a.name);
        drop_tmp_tic(tmp_tic);
        quit(2);
    }
    if (read_node_list(list) != 0) {   // the reader has said why
        drop_tmp_tic(tmp_tic);
        quit(2);
    }
}

bool same_system(const node_rec& a, const node_rec& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node;
}

// Removes from `second` every system that `first` names too; the last entry
// takes the place of a removed one.
void drop_doubles(node_list& second, const node_list& first) {
    size_t i = 0;
    while (i < second.size()) {
        bool twice = false;
        for (const auto& n : first)
            if (same_system(n, second[i])) twice = true;
        if (!twice) {
            ++i;
            continue;
        }
        second[i] = second.back();
        second.pop_back();
    }
}

void write_seenby(File& f, const node_rec& n) { f.put_line(fmt("Seenby %d:%d/%d", n.zone, n.net, n.node)); }

unsigned u16(int16_t v) { return static_cast<unsigned>(static_cast<uint16_t>(v)); }

void log_release(const ctl_state& ctl) {
    const tic_rec& tic = ctl.tic;
    if (!ctl.held) {
        log_msg(fmt(" %s will be released NOW", tic.file.c_str()));
        return;
    }
    int32_t t = static_cast<int32_t>(tic.release);
    std::string gmt = date_text(gmt_time(t));
    std::string local = date_text(local_time(t));
    log_msg(fmt("*%s will be released %s GMT", tic.file.c_str(), trim_right(gmt).c_str()));
    log_msg(fmt("*or in local time: %s", trim_right(local).c_str()));
}

}  // namespace

void distribute_file(run_state& run, ctl_state& ctl) {
    File& tmp_tic = run.tmp.tic;
    tic_rec& tic = ctl.tic;
    const area_rec& pa = area_table[static_cast<size_t>(ctl.area)];
    tic.origin = main_addr_text().substr(0, ADDR_FIELD_LEN);

    std::string tmp_name = join_path(cfg.temp_dir, TMP_TIC_NAME);
    if (!tmp_tic.open(tmp_name, "w+")) {
        say("Unable to open Temp file " + tmp_name);
        quit(6);
    }
    if (!ctl.held) post_descriptions(run.desc, tic, ctl.area, ctl.file_path);
    if (!write_tic_body(tmp_tic, ctl)) {
        drop_tmp_tic(tmp_tic);
        quit(6);
    }
    tmp_tic.put_line(path_line(now()));

    node_list primary, secondary;
    if (ctl.send_primary) read_area_list(tmp_tic, ctl.area, primary);
    if (ctl.send_secondary) read_area_list(tmp_tic, ctl.secondary, secondary);
    tmp_tic.put_line(fmt("Seenby %s", main_addr_text().c_str()));
    for (const auto& a : aka_table) {
        if (a.net == 0) break;
        tmp_tic.put_line(fmt("Seenby %u:%u/%u", u16(a.zone), u16(a.net), u16(a.node)));
    }
    if (ctl.send_primary && ctl.send_secondary) {
        drop_doubles(secondary, primary);
        if (secondary.empty()) ctl.send_secondary = false;
    }
    flush_tmp_tic(tmp_tic);

    std::string tok_path;
    if (ctl.held && make_tok(run, ctl, tok_path) != 0) quit(6);

    if (!tmp_tic.seek(0, SEEK_END)) fatal("!Error in seek operation on temp file", 6);
    ctl.combined_list.clear();
    for (const node_list* list : {ctl.send_primary ? &primary : nullptr, ctl.send_secondary ? &secondary : nullptr}) {
        if (!list) continue;
        for (const auto& n : *list) {
            write_seenby(tmp_tic, n);
            ctl.combined_list.push_back(n);
        }
    }
    flush_tmp_tic(tmp_tic);

    if (ctl.held) {
        // Only the pre-release systems get a held file now; the release
        // pass of a later processor run sends it to the others.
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
        if (ctl.tok_file.close() != 0) fatal("!Can't close TOK file - Out of Diskspace?", 6);
    }

    if (cfg.fido) run.mail.next_msg_number = find_next_msg_number(run.mail);
    log_release(ctl);

    if (ctl.send_primary) make_outbound(run, ctl, primary, tic.area);
    if (ctl.send_secondary) make_outbound(run, ctl, secondary, pa.secondary);
    drop_tmp_tic(tmp_tic);

    if (!ctl.held) {
        ctl.listfmt = cfg.listfmt;
        record_tossed_file(run, ctl);
    }
    post_announcements(run);   // the file's announcement, and the packet ended
}
