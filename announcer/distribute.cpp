// The announcer's distribution: the common lines of every control file in
// TIC.$$$, the node lists of the areas that take the file, the pre-release
// record of a held file, and then the same outbound code as forwarding uses.
// The file itself is never copied or moved: it is sent from where it lies.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "addr.h"
#include "announcements.h"
#include "config.h"
#include "ctlfile.h"
#include "dates.h"
#include "descpkt.h"
#include "files.h"
#include "forwarding.h"
#include "log.h"
#include "names.h"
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

    // Everything up to the forwarding record changes no file but TIC.$$$.
    std::string tmp_name = join_path(cfg.temp_dir, TMP_TIC_NAME);
    if (!tmp_tic.open(tmp_name, "w+")) {
        say("Unable to open Temp file " + tmp_name);
        quit(6);
    }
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
    // What the pre-release record of a held file copies: TIC.$$$ so far.
    off_t tok_bytes = tmp_tic.tell();
    int mask = (ctl.send_primary ? 1 : 0) + (ctl.send_secondary ? 2 : 0);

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

    if (ctl.held) keep_prerelease_systems(ctl, primary, secondary);

    // The forwarding record, with the names of the files it makes taken
    // now (the pre-release or passthrough record, then the control files),
    // as the processor's inbound pass plans it.
    forward_job job;
    forward_intent& fw = job.in;
    fw.kind = forward_kind::announce;
    fw.id = new_work_id();
    fw.source = fw.file = ctl.file_path;
    fw.area = tic.area;
    fw.name = tic.file;
    fw.short_name = tic.short_file;
    fw.desc = tic.desc;
    fw.origin = fw.from = tic.origin;
    fw.crc = tic.crc;
    fw.release = tic.release;
    fw.replaces = tic.replaces;
    fw.held = ctl.held;
    for (const auto& d : ctl.dups_due) fw.dups.emplace_back(d.area, d.line);
    ctl.dest_secondary = ctl.send_secondary;
    plan_entry(run, ctl, fw, mask);
    node_list nodes;
    if (ctl.send_primary) plan_systems(run, ctl, primary, tic.area, fw, nodes);
    if (ctl.send_secondary) plan_systems(run, ctl, secondary, pa.secondary, fw, nodes);
    for (const auto& n : ctl.combined_list) {
        forward_system s;
        s.zone = n.zone;
        s.net = n.net;
        s.node = n.node;
        fw.also.push_back(s);
    }
    if (!read_file_lines(tmp_tic, fw.common)) {
        drop_tmp_tic(tmp_tic);
        fatal("!Error in temp file ... Out of diskspace?", 6);
    }
    size_t bytes = 0;
    while (fw.tok_common < fw.common.size() &&
           bytes + fw.common[fw.tok_common].size() + 2 <= static_cast<size_t>(tok_bytes))
        bytes += fw.common[fw.tok_common++].size() + 2;
    ctl.work_id = fw.id;
    record_write w = record_forwarding(run, job);
    if (w != record_write::done) {
        const char* why = std::strerror(errno);
        drop_tmp_tic(tmp_tic);
        if (w == record_write::no_room)
            fatal(fmt("!No room to record the forwarding of %s, it is not announced", fw.file.c_str()), 2);
        fatal(fmt("!Unable to record the forwarding of %s (%s), it is not announced", fw.file.c_str(), why), 2);
    }

    if (forward_dup_lines(job) == step_result::no_room) stop_for_room(job);
    if (!ctl.held) post_descriptions(run.desc, tic, ctl.area, ctl.file_path);
    if (ctl.held) {
        step_result r = forward_entry(run, ctl, job);
        if (r == step_result::no_room) stop_for_room(job);
        if (r == step_result::failed) {
            job.rec.close();
            quit(6);
        }
    }
    if (cfg.fido) run.mail.next_msg_number = find_next_msg_number(run.mail);
    log_release(ctl);
    int left = forward_systems(run, ctl, job, &nodes);
    drop_tmp_tic(tmp_tic);
    if (!ctl.held) {
        ctl.listfmt = cfg.listfmt;
        if (forward_entry(run, ctl, job) == step_result::no_room) stop_for_room(job);
    }
    if (left > 0) stop_for_room(job);
    if (job.rec.remove() != 0) log_msg(fmt("!Can't delete %s", job.rec.path().c_str()));
    post_announcements(run);   // the file's announcement, and the packet ended
}
