#include "announcements.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "descpkt.h"
#include "files.h"
#include "log.h"
#include "msgid.h"
#include "records.h"
#include "run_state.h"

namespace {

constexpr size_t FILE_INDENT = 2;   // a file's first line
constexpr size_t DESC_INDENT = 4;   // its description and the rest of a wrapped line

// The product and version of the PID and TID lines: "MOXT 2.10".
std::string product_line() { return std::string(PRODUCT_ID) + " " + PROGRAM_VERSION; }

bool has_wildcard(const std::string& p) { return p.find_first_of("*?") != std::string::npos; }

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The packets a killed run began for the spool's entries: removed when they
// are still there under their temporary names (they never reached the
// tosser). Only a name that our packets take in IN is touched.
void remove_unfinished_packets(const std::vector<std::string>& packets, const std::string& ours) {
    for (const auto& p : packets) {
        std::string name = name_part(p);
        bool ours_in_in = p == join_path(cfg.in_dir, name) && name.size() > 4 && name.size() <= 12 &&
                          name.compare(name.size() - 4, 4, ".$$$") == 0 &&
                          name.find_first_not_of("0123456789abcdef") == name.size() - 4;
        if (!ours_in_in || p == ours || !file_exists(p)) continue;
        log_msg(fmt("#Removing %s, a packet left unfinished", p.c_str()));
        if (remove_file(p) != 0) log_msg(fmt("!Unable to delete %s", p.c_str()));
    }
}

// The spool's entries by echo tag, then by area.
struct area_group {
    std::string area;
    std::vector<spool_place> entries;
};
struct echo_group {
    std::string echo;
    std::vector<area_group> areas;
};

void index_entry(std::vector<echo_group>& groups, const announce_entry& e, spool_place at) {
    echo_group* g = nullptr;
    for (auto& x : groups)
        if (x.echo == e.echo) g = &x;
    if (!g) {
        groups.push_back(echo_group{e.echo, {}});
        g = &groups.back();
    }
    area_group* a = nullptr;
    for (auto& x : g->areas)
        if (x.area == e.area) a = &x;
    if (!a) {
        g->areas.push_back(area_group{e.area, {}});
        a = &g->areas.back();
    }
    a->entries.push_back(at);
}

// One message into the open packet.
void write_announcement(desc_packet& pkt, const std::string& echo, const std::string& body, int part) {
    uint32_t serial = 0;
    // Without a serial (logged) the message goes out without its MSGID
    // rather than not at all: the spool's entries are posted once.
    bool have_serial = next_msgid_serial(serial);
    std::string text = announcement_text(echo, serial, body);
    if (!have_serial) {
        size_t at = text.find("\x01MSGID:");
        text.erase(at, text.find('\r', at) + 1 - at);
    }
    std::string subject = cfg.ann_subject;
    if (part > 0) {
        const size_t room = SUBJECT_LEN - std::strlen(ANNOUNCE_CONTINUED);
        if (subject.size() > room) subject.resize(room);
        subject += ANNOUNCE_CONTINUED;
    }
    write_packed_header(pkt, cfg.ann_to, cfg.ann_from, subject);
    pkt.file.write(text);
    pkt.file.write("\0", 1);
}

}  // namespace

// ---- which areas ------------------------------------------------------------------------------

bool pattern_announces(const std::string& pattern, const area_rec& a) {
    if (a.options & AREA_PASSTHRU) return !has_wildcard(pattern) && iequals(pattern, a.name);
    return wild_match(pattern, a.name);
}

std::vector<std::string> announcing_tags(int area) {
    std::vector<std::string> tags;
    if (area < 0 || static_cast<size_t>(area) >= area_table.size()) return tags;
    const area_rec& a = area_table[static_cast<size_t>(area)];
    for (const auto& line : cfg.announce) {
        for (const auto& p : line.patterns) {
            if (pattern_announces(p, a)) {
                tags.push_back(line.echo);
                break;
            }
        }
    }
    return tags;
}

// ---- noting --------------------------------------------------------------------------------

void note_announcement(run_state& run, const ctl_state& ctl, int area, const std::string& path) {
    std::vector<std::string> tags = announcing_tags(area);
    if (tags.empty()) return;
    const tic_rec& tic = ctl.tic;
    announce_entry e;
    e.area = area_table[static_cast<size_t>(area)].name;
    e.file = printable_text(name_part(path));
    long long size = 0;
    time_t mtime = 0;
    e.size = file_status(path, size, mtime) ? size : -1;
    e.origin = printable_text(tic.origin);
    e.id = printable_text(ctl.work_id);
    // The long description when the control file has one, else its Desc
    // line; lines that hold nothing are left out.
    for (const std::string& line : tic.ldesc.empty() ? std::vector<std::string>{tic.desc} : tic.ldesc) {
        std::string d = printable_text(line);
        if (d.find_first_not_of(' ') != std::string::npos) e.desc.push_back(d);
    }
    for (const auto& tag : tags) {
        e.echo = tag;
        add_spool_entry(run.announce, e);   // a failure is logged there
    }
}

// ---- posting -------------------------------------------------------------------------------

void post_announcements(run_state& run) {
    announce_spool& spool = run.announce;
    desc_packet& pkt = run.desc;
    const std::string path = spool_path();
    spool.rec.close();
    if (!file_exists(path)) {
        close_desc_packet(pkt);
        return;
    }

    std::vector<echo_group> groups;
    std::vector<std::string> packets;
    size_t count = 0;
    record_read r = scan_spool(path, [&](const announce_entry& e, spool_place at) {
        index_entry(groups, e, at);
        ++count;
    }, packets);
    if (r == record_read::unreadable) {
        log_msg(fmt("!Can't read %s (%s)", path.c_str(), std::strerror(errno)));
        close_desc_packet(pkt);
        return;   // tried again by the next run
    }
    if (r == record_read::not_record) {
        log_msg(fmt("!%s is no announcement spool", path.c_str()));
        report_bad(path);
        spool.ids_read = false;
        close_desc_packet(pkt);
        return;
    }
    // The messages in the order of their echo tags, the areas in each in
    // the order of theirs, the files of an area as they came.
    auto by_tag = [](const std::string& a, const std::string& b) { return to_upper(a) < to_upper(b); };
    std::stable_sort(groups.begin(), groups.end(), [&](const echo_group& a, const echo_group& b) {
        return by_tag(a.echo, b.echo);
    });
    for (auto& g : groups)
        std::stable_sort(g.areas.begin(), g.areas.end(), [&](const area_group& a, const area_group& b) {
            return by_tag(a.area, b.area);
        });
    remove_unfinished_packets(packets, pkt.temp_name);
    if (r == record_read::unfinished || count == 0) {
        // made, but cut short before its first entry: nothing to post
        close_desc_packet(pkt);
        remove_spool(spool);
        return;
    }

    // The packet's name is in the spool before the packet exists.
    name_desc_packet(pkt);
    note_spool_packet(spool, pkt.temp_name);
    spool.rec.close();
    if (open_desc_packet(pkt) != 0) return;   // logged; the spool waits for the next run
    File in;
    if (!in.open(path, "rb", links::refuse)) {
        log_msg(fmt("!Can't read %s (%s)", path.c_str(), std::strerror(errno)));
        close_desc_packet(pkt);
        return;
    }
    for (const auto& g : groups) {
        announcement_builder b(g.echo, [&](const std::string& body, int part) {
            write_announcement(pkt, g.echo, body, part);
        });
        for (const auto& a : g.areas) {
            for (spool_place at : a.entries) {
                announce_entry e;
                if (read_entry_at(in, at, e)) b.add(e);
                else log_msg(fmt("!Bad line in %s at byte %lld, passed by", path.c_str(), static_cast<long long>(at.at)));
            }
        }
        b.finish();
        log_msg(fmt("*Announcing %d new file%s in %s", b.files(), b.files() == 1 ? "" : "s", g.echo.c_str()));
    }
    in.close();
    // Only a packet that has its final name takes the entries out of the
    // spool: a packet cut short keeps its temporary name, and the next run
    // posts them again.
    if (close_desc_packet(pkt) == 0) remove_spool(spool);
}

// ---- the messages ---------------------------------------------------------------------------

std::string short_size(long long bytes) {
    if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + "B";
    static const char units[] = "KMGTPE";
    long double div = 1024;
    for (size_t u = 0;; ++u) {
        // tenths of the unit, rounded half up
        long long tenths = static_cast<long long>(bytes * 10.0L / div + 0.5L);
        if (tenths < 10240 || u + 1 == sizeof units - 1)
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + units[u];
        div *= 1024;
    }
}

std::string wrap_text(const std::string& text, size_t first, size_t indent, size_t width) {
    std::string out;
    std::string rest = text;
    size_t lead = first;
    for (;;) {
        size_t room = width > lead ? width - lead : 1;
        if (rest.size() <= room) {
            out += std::string(lead, ' ') + rest + "\r";
            return out;
        }
        // the last blank that leaves the line within its room, after the
        // line's first word
        size_t word = rest.find_first_not_of(' ');
        size_t cut = rest.rfind(' ', room);
        size_t next;
        if (cut != std::string::npos && cut > word) {
            next = rest.find_first_not_of(' ', cut);
            while (cut > 0 && rest[cut - 1] == ' ') --cut;
        } else {
            cut = room;
            for (size_t back = 0; back < 3 && cut > 1 && utf8_continuation(rest[cut]); ++back) --cut;
            next = cut;
        }
        out += std::string(lead, ' ') + rest.substr(0, cut) + "\r";
        if (next == std::string::npos) return out;
        rest = rest.substr(next);
        lead = indent;
    }
}

std::string file_block(const announce_entry& e) {
    std::string head = e.file + "  ";
    head += e.size < 0 ? std::string("size unknown") : std::to_string(e.size) + " bytes (" + short_size(e.size) + ")";
    if (!e.origin.empty()) head += ", origin " + e.origin;
    std::string block = wrap_text(head, FILE_INDENT, DESC_INDENT);
    for (const auto& d : e.desc) block += wrap_text(d, DESC_INDENT, DESC_INDENT);
    return block + "\r";
}

std::string announcement_text(const std::string& echo, uint32_t serial, const std::string& body) {
    return "AREA:" + echo + "\r" +
           fmt("\x01MSGID: %d:%d/%d %s\r", cfg.our_zone, cfg.net, cfg.node, msgid_serial_text(serial).c_str()) +
           "\x01PID: " + product_line() + "\r" + "\x01TID: " + product_line() + "\r" + body +
           echomail_tail(cfg.ann_origin);
}

announcement_builder::announcement_builder(const std::string& echo, emit_fn emit)
    : echo_(echo), emit_(std::move(emit)) {
    size_t frame = announcement_text(echo_, 0, "").size();
    room_ = ANNOUNCE_TEXT_MAX > frame ? ANNOUNCE_TEXT_MAX - frame : 0;
}

void announcement_builder::add(const announce_entry& e) {
    if (e.area != area_) area_named_ = false;
    area_ = e.area;
    std::string block = file_block(e);
    std::string head = "File area " + e.area + "\r\r";
    size_t need = block.size() + (area_named_ ? 0 : head.size());
    if (!body_.empty() && body_.size() + need > room_) {
        emit_(body_, part_++);
        body_.clear();
        area_named_ = false;   // the next message names the area again
    }
    if (!area_named_) {
        body_ += head;
        area_named_ = true;
    }
    body_ += block;
    ++files_;
}

void announcement_builder::finish() {
    if (body_.empty()) return;
    emit_(body_, part_++);
    body_.clear();
}
