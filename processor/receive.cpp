// Validation of received control files and tossing their files into areas.
#include <algorithm>
#include <cerrno>
#include <climits>

#include "config.h"
#include "ctlfile.h"
#include "addr.h"
#include "autocreate.h"
#include "dates.h"
#include "descpkt.h"
#include "dup.h"
#include "files.h"
#include "log.h"
#include "longnames.h"
#include "moxtp.h"
#include "outbound.h"
#include "processor.h"

namespace {

constexpr size_t NODE_ADDR_LEN = 19;
constexpr size_t NODE_OPTS_LEN = 15;

int refuse(ctl_state& ctl, const std::string& path) {
    refuse_control_file(ctl, path);
    return 0;
}

// With WAITFILE, a control file whose file has not (fully) arrived stays in
// IN untouched while its last-write time is younger than the hours given;
// the log says until when. Once that time is past it is refused, and the
// refusal says that it waited.
enum class file_wait { none, waiting, waited };

file_wait wait_for_file(const tic_rec& tic, const std::string& path) {
    if (cfg.waitfile <= 0) return file_wait::none;
    long long size = 0;
    time_t mtime = 0;
    if (!file_status(path, size, mtime)) return file_wait::none;
    long long until = static_cast<long long>(mtime) + cfg.waitfile * 3600LL;
    if (static_cast<long long>(now()) >= until) return file_wait::waited;
    log_msg(fmt("*Waiting for %s named in %s until %s", tic.file.c_str(), path.c_str(),
                date_text(local_time(static_cast<int32_t>(until))).c_str()));
    return file_wait::waiting;
}

// What a refusal after a wait adds to its line.
std::string waited_text(file_wait w) {
    return w == file_wait::waited ? fmt(" (waited %d hour(s) for it)", cfg.waitfile) : std::string();
}

// The size of a received file; false when it is not a regular file (the
// CRC step refuses it then, as it refuses a link).
bool received_size(const std::string& path, long long& size) {
    struct stat st;
    if (os.lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<long long>(st.st_size);
    return true;
}

// The sender's line in the area's node list, read at the area's position.
// Returns true when found; `opts` and `pw` are that line's fields.
bool find_sender(const fido_addr& from, std::string& pw, std::string& opts) {
    std::string line;
    for (;;) {
        if (cfg_file.read_line(line, CTL_LINE_LEN) != rd::ok) return false;
        trim_right(line);
        size_t pos = 0;
        std::string addr = next_word(line, pos).substr(0, NODE_ADDR_LEN);
        std::string word_pw = next_word(line, pos).substr(0, PW_LEN);
        fido_addr a;
        if (addr.empty() || parse_addr(addr, a) != 0 || word_pw.empty()) return false;
        if (same_addr(a, from)) {
            pw = word_pw;
            opts = next_word(line, pos).substr(0, NODE_OPTS_LEN);
            return true;
        }
    }
}

}  // namespace

int validate_control_file(run_state& run, ctl_state& ctl, const std::string& path) {
    bool fle = ctl.kind == ctl_kind::fle;
    tic_rec& tic = ctl.tic;
    // Files taken from IN are never read through a symbolic link: a link
    // there (or anything but a regular file) is refused as a file that
    // cannot be opened, so a file outside the node is never tossed or sent.
    File f;
    if (!f.open(path, "r", links::refuse)) {
        log_msg(fmt("!Unable to open %s to test validity", path.c_str()));
        return refuse(ctl, path);
    }
    // A control file is a few lines: one larger than any could be (or whose
    // size cannot be had) is refused unread, and never takes the memory of
    // the run.
    struct stat st;
    if (os.fstat(f.fd(), &st) != 0 || st.st_size > static_cast<off_t>(CTL_FILE_MAX)) {
        f.close();
        log_msg(fmt("!%s is too large for a control file", path.c_str()));
        return refuse(ctl, path);
    }
    tic = tic_rec{};
    ctl.crc_given = false;
    int rc = fle ? read_fle(ctl, f) : read_tic(ctl, f, tic_mode::received);
    f.close();
    if (rc != 0) {
        log_msg(fmt(fle ? "!Error in received FLE %s" : "!Error in received TIC %s", path.c_str()));
        return refuse(ctl, path);
    }
    // A tag or name longer than its field is refused, never cut. An FLE has
    // fixed short fields, whatever the configuration allows.
    size_t tag_limit = fle ? AREA_LEN : area_tag_capacity();
    size_t name_limit = fle ? FILE_LEN : file_name_capacity();
    int area;
    if (tic.area.size() > tag_limit || find_area(tic.area, area) != 0) {
        // A link that may create areas (AUTOCREATE) creates it now.
        std::string why;
        fido_addr sender;
        area_creation made = tic.area.size() > tag_limit || parse_addr(tic.from, sender) != 0
                                 ? area_creation::not_asked
                                 : create_area(run, tic.area, sender, tic.pw, path, area, why);
        if (made == area_creation::checked) return 0;   // left in IN, as check-only mode leaves what it accepts
        if (made != area_creation::created) {
            log_msg(fmt("!Unknown area \"%s\" in %s", tic.area.c_str(), path.c_str()));
            if (made == area_creation::refused) log_msg(why);
            return refuse(ctl, path);
        }
    }
    if (!plain_file_name(tic.file) || tic.file.size() > name_limit) {
        log_msg(fmt("!Invalid file name \"%s\" in %s", tic.file.c_str(), path.c_str()));
        return refuse(ctl, path);
    }
    ctl.received_name = find_described_file(tic, cfg.in_dir);
    if (ctl.received_name.empty()) {
        file_wait w = wait_for_file(tic, path);
        if (w == file_wait::waiting) return 0;
        log_msg(fmt("!File %s not in inbound area%s", join_path(cfg.in_dir, tic.file).c_str(), waited_text(w).c_str()));
        return refuse(ctl, path);
    }
    std::string full = join_path(cfg.in_dir, ctl.received_name);
    long long size = 0;
    if (cfg.fsc87 && tic.size >= 0 && received_size(full, size) && size != tic.size) {
        // A file smaller than its Size line may still be arriving.
        file_wait w = size < tic.size ? wait_for_file(tic, path) : file_wait::none;
        if (w == file_wait::waiting) return 0;
        log_msg(fmt("!Size of %s is %lld, its control file says %lld%s", full.c_str(), size,
                    static_cast<long long>(tic.size), waited_text(w).c_str()));
        return refuse(ctl, path);
    }
    uint32_t crc = 0;
    if (file_crc32(full, crc, links::refuse) != 0) {
        log_msg(fmt("!Error generating CRC for %s", full.c_str()));
        return refuse(ctl, path);
    }
    if (cfg.crc && ctl.crc_given && crc != tic.crc) {
        file_wait w = wait_for_file(tic, path);
        if (w == file_wait::waiting) return 0;
        log_msg(fmt("!CRC Error in %s%s", full.c_str(), waited_text(w).c_str()));
        return refuse(ctl, path);
    }
    tic.crc = crc;
    // From here on a refusal sets the file aside too: it is known to be
    // this control file's own, and left in IN it would pass for the file
    // of the next control file of its name.
    ctl.file_own = cfg.crc && ctl.crc_given;
    if (cfg.opt_force) return area + 1;

    fido_addr from;
    if (parse_addr(tic.from, from) != 0) {
        log_msg(fmt("!Invalid FROM address format in %s", path.c_str()));
        return refuse(ctl, path);
    }
    if (!seek_cfg(area_table[static_cast<size_t>(area)].inpos)) {
        log_msg(fmt("!Can't position CFG file for %s", path.c_str()));
        return 0;   // tried again in the next run
    }
    std::string pw, opts;
    if (!find_sender(from, pw, opts) || opts.find('*') == std::string::npos) {
        log_msg(fmt("!Can't accept %s from %d:%d/%d in area %s", tic.file.c_str(), from.zone, from.net,
                    from.node, tic.area.c_str()));
        log_msg(fmt("#Voiding %s", path.c_str()));
        return refuse(ctl, path);
    }
    if (!iequals(pw, tic.pw)) {
        log_msg(fmt("!Password Error in %s", path.c_str()));
        return refuse(ctl, path);
    }
    return area + 1;
}

// ---- tossing -----------------------------------------------------------------------------------

int move_file(const std::string& src, const std::string& dst, bool say) {
    if (say) log_msg(fmt(" Moving %s to %s", src.c_str(), dst.c_str()));
    // The rename never replaces; a file already lying under the target name
    // is overwritten by the copy instead. A file whose name differs from the
    // target's only in case is not looked for (that would list the whole
    // directory for every move): the copy would make the target beside it
    // just as the rename does.
    if (rename_file(src, dst, name_match::exact) == 0) return 0;
    bool created = false;
    if (copy_file(src, dst, &created) != 0) {
        // The source is still whole. A part-written copy that this move made
        // is not left behind; a file that lay under the name before, or that
        // another program put there meanwhile, is never removed. errno says
        // why the copy failed (a disk without room: no_room()).
        int e = errno;
        if (created) remove_file(dst);
        log_msg(fmt("!Can't move %s to %s", src.c_str(), dst.c_str()));
        errno = e;
        return -1;
    }
    if (remove_file(src) != 0) log_msg(fmt("!Can't delete %s", src.c_str()));
    return 0;
}

void set_aside_received_file(const ctl_state& ctl) {
    std::string from = join_path(cfg.in_dir, ctl.received_name);
    for (int n = 0; n < 1000; ++n) {
        std::string tail = (n == 0 ? std::string() : "." + std::to_string(n)) + ".BAD";
        // A name too long to take it loses its end to it.
        std::string name = ctl.received_name.substr(0, NAME_MAX - std::min<size_t>(NAME_MAX, tail.size())) + tail;
        std::string to = join_path(cfg.in_dir, name);
        if (rename_file(from, to) == 0) {
            log_msg(fmt("*%s set aside as %s", from.c_str(), to.c_str()));
            return;
        }
        if (errno != EEXIST) break;
    }
    log_msg(fmt("!Unable to rename %s to %s", from.c_str(), (from + ".BAD").c_str()));
}

void refuse_control_file(const ctl_state& ctl, const std::string& path) {
    rename_to_bad(path);
    if (ctl.file_own) set_aside_received_file(ctl);
}

bool toss_received_file(run_state& run, ctl_state& ctl, const std::string& ctl_path, int area_plus1) {
    tic_rec& tic = ctl.tic;
    ctl.area = area_plus1 - 1;
    ctl.secondary = 0;
    const area_rec& area = area_table[static_cast<size_t>(ctl.area)];
    bool has_secondary = !area.secondary.empty();
    if (has_secondary && find_area(area.secondary, ctl.secondary) != 0)
        fatal(fmt("!Can't locate secondary area %s", area.secondary.c_str()), 6);
    ctl.send_primary = true;
    ctl.send_secondary = has_secondary;
    // The duplicate checks write nothing: the DUP lines go in once the
    // forwarding is recorded.
    ctl.dups_due.clear();
    if (cfg.stopdup) {
        dup_line_due due;
        if (check_stopdup(run.dups, tic, tic.area, ctl.dups_due, due) != 0) ctl.send_primary = false;
        else ctl.dups_due.push_back(due);
        if (has_secondary) {
            if (check_stopdup(run.dups, tic, area.secondary, ctl.dups_due, due) != 0) ctl.send_secondary = false;
            else ctl.dups_due.push_back(due);
        }
    }
    if (!ctl.send_primary && !ctl.send_secondary) {
        // A duplicate by name: its file is this control file's own.
        ctl.file_own = true;
        refuse_control_file(ctl, ctl_path);
        return false;
    }
    if (cfg.opt_check) return false;

    ctl.dest_secondary = ctl.send_secondary;
    const area_rec& dest = area_table[static_cast<size_t>(ctl.send_secondary ? ctl.secondary : ctl.area)];
    ctl.file_dir = dest.dir;
    ctl.held = static_cast<int32_t>(tic.release) > now();
    if (ctl.held) {
        ctl.file_dir = cfg.qdir;
        if (!find_name_ci(cfg.qdir, tic.file).empty()) {
            log_msg(fmt("!%s Already exists in the QDIR area", tic.file.c_str()));
            refuse_control_file(ctl, ctl_path);
            return false;
        }
    }
    tic.file = stored_file_name(tic.file);
    tic.short_file = stored_file_name(tic.short_file);
    ctl.file_path = join_path(ctl.file_dir, tic.file);
    if (same_file(ctl.file_dir, cfg.in_dir)) fatal("!AREA directory must NOT be same as IN directory", 4);
    return true;
}

void log_tossed_file(const ctl_state& ctl) {
    const tic_rec& tic = ctl.tic;
    log_msg(fmt(" AREA: %s", tic.area.c_str()));
    if (cfg.logcrc) log_msg(fmt(" CRC32 = %lX %c", static_cast<unsigned long>(tic.crc), ctl.crc_given ? '*' : ' '));
    log_msg(fmt(" %s", tic.desc.c_str()));
    if (!tic.replaces.empty()) log_msg(fmt("*Replaces: %s", tic.replaces.c_str()));
    log_msg(fmt(" Originated by %s", tic.origin.c_str()));
    if (ctl.held) {
        int32_t r = static_cast<int32_t>(tic.release);
        log_msg(fmt("*To be released GMT %s", date_text(gmt_time(r)).c_str()));
        log_msg(fmt("*or in local time: %s", date_text(local_time(r)).c_str()));
    }
}

void process_control_file(run_state& run, const std::string& path, ctl_kind kind) {
    ctl_state ctl;
    ctl.kind = kind;
    int area = validate_control_file(run, ctl, path);
    if (area == 0) return;
    if (!toss_received_file(run, ctl, path, area)) return;
    forward_received_file(run, ctl, path);
}
