// The announcer's dialogue: what the command line did not give is asked at
// the console (unless NoWait mode is on), and every answer is checked before
// anything is written to the outbound.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "config.h"
#include "dates.h"
#include "dup.h"
#include "fileio.h"
#include "files.h"
#include "lock_file.h"
#include "log.h"
#include "longnames.h"
#include "ovadop.h"
#include "records.h"

namespace {

constexpr const char* PROMPT_RELEASE = "\n\n\nRelease in how many days? [ENTER] = NOW : ";
constexpr const char* PROMPT_AREA = "\n\n\nArea (ctl-C to abort) : ";
constexpr const char* PROMPT_FILE = "\n\nEnter the Filename (or ctl-C to abort) \n\n    ";
constexpr const char* PROMPT_REPLACE = "\n\nEnter file to replace (NO PATHs) -[ ENTER = none ]:\n\n";
constexpr const char* PROMPT_DESC = "\n\nEnter Description (Up to one line, Shorter is better):\n\n";

// The /X value given without a name.
const std::string NO_REPLACE_NAME(1, '\xff');

bool nowait_mode() { return cfg.opt_nowait || cfg.nowait; }

bool is_control(unsigned char c) { return c < 32 || c == 127; }

// A release delay as typed: leading blanks skipped, then at most three
// characters read as a signed decimal number. 0 when there is no number.
int32_t read_days(const std::string& answer) {
    size_t i = answer.find_first_not_of(" \t");
    if (i == std::string::npos) return 0;
    std::string t = answer.substr(i, RELEASE_DIGITS);
    size_t k = 0;
    bool negative = false;
    if (k < t.size() && (t[k] == '-' || t[k] == '+')) negative = t[k++] == '-';
    int32_t v = 0;
    for (; k < t.size() && t[k] >= '0' && t[k] <= '9'; ++k) v = v * 10 + (t[k] - '0');
    return negative ? -v : v;
}

void ask_release(tic_rec& tic) {
    tic.release = 0;
    int32_t days = 0;
    if (cfg.release_days == 0) {
        if (!nowait_mode()) {
            console(PROMPT_RELEASE);
            std::string answer;
            read_answer(answer);   // the end of the input is an empty answer: at once
            days = read_days(answer);
            if (days < 0) days = 0;
        }
    } else if (cfg.release_days != -1) {
        days = cfg.release_days;   // a negative value is used as it is
    }
    if (days == 0) {
        console("\n\nFile will be released NOW\n");
        return;
    }
    console(fmt("\n\nFile will be released in %ld day(s).", static_cast<long>(days)));
    int64_t when = static_cast<int64_t>(now()) + static_cast<int64_t>(days) * SECONDS_PER_DAY;
    int32_t t = static_cast<int32_t>(static_cast<uint32_t>(when));
    tic.release = static_cast<uint32_t>(t);
    console("\nThat translates to GMT " + date_text(gmt_time(t)) + "\n");
    console("     or in local time: " + date_text(local_time(t)) + "\n\n");
}

void ask_area(ctl_state& ctl) {
    for (;;) {
        std::string name;
        if (!cfg.area_arg.empty()) {
            name = cfg.area_arg;
        } else if (nowait_mode()) {
            log_msg("!Must enter the AREA on command line in NoWait mode");
            quit(2);
        } else {
            console(PROMPT_AREA);
            std::string answer;
            read_answer(answer);
            size_t pos = 0;
            name = next_word(answer, pos, " \t");
            if (name.empty()) quit(1);
        }
        // A tag longer than a tag can be is no area's (it is never cut: the
        // cut tag could name another area).
        int index = 0;
        if (name.size() <= area_tag_capacity() && find_area(name, index) == 0) {
            ctl.area = index;
            ctl.tic.area = area_table[static_cast<size_t>(index)].name;
            return;
        }
        log_msg(fmt("!Area %s is not listed in current CFG file\a\n", name.c_str()));
        cfg.area_arg.clear();
        if (nowait_mode()) quit(2);
    }
}

// Splits a file answer into ctl.file_dir and the name of ctl.tic.file, in
// capitals. false when the answer does not fit, so that the name would have
// to be cut (a cut name could announce another file than the one meant): a
// path longer than an answer holds, or a name of more than 9 characters
// before its last point or 4 from it, or with LONGNAMES a name longer than a
// long name.
bool split_file_answer(ctl_state& ctl, const std::string& answer) {
    if (answer.size() > answer_capacity()) return false;
    ctl.file_dir = dir_part(answer);
    std::string name = name_part(answer);
    if (long_names()) {
        if (name.size() > file_name_capacity()) return false;
    } else {
        size_t base = std::min(name.rfind('.'), name.size());
        if (base > NAME_PART_LEN || name.size() - base > EXT_PART_LEN) return false;
    }
    ctl.tic.file = to_upper(name);
    return true;
}

// The first duplicate test, which records nothing: false when neither area
// takes the file.
bool first_dup_test(dup_memory& dups, ctl_state& ctl) {
    if (!cfg.stopdup) return true;
    const area_rec& pa = area_table[static_cast<size_t>(ctl.area)];
    cfg.opt_check = true;
    ctl.send_primary = ck_stopdup(dups, ctl.tic, ctl.tic.area) == 0;
    if (ctl.send_secondary) ctl.send_secondary = ck_stopdup(dups, ctl.tic, pa.secondary) == 0;
    cfg.opt_check = false;
    return ctl.send_primary || ctl.send_secondary;
}

// The file at ctl.file_dir + ctl.tic.file, looked up ignoring case: true
// when it is a plain file that can be sent. ctl.file_path names it as it
// lies on disk.
bool check_file(ctl_state& ctl) {
    std::string on_disk = find_name_ci(ctl.file_dir, ctl.tic.file);
    ctl.file_path = join_path(ctl.file_dir, on_disk.empty() ? ctl.tic.file : on_disk);
    const std::string& path = ctl.file_path;
    // A control character in the path would end the line that names the
    // file in a FLO file or a control file, and start another one.
    for (unsigned char c : path) {
        if (is_control(c)) {
            log_msg(fmt("!Invalid file : %s\a\n", path.c_str()));
            return false;
        }
    }
    unsigned attr = 0;
    errno = 0;
    if (file_attr(path, attr) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            log_msg(fmt("!Can't find %s\a\n", path.c_str()));
        else
            log_msg("!That filename generates an unknown error");
        return false;
    }
    if (attr & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME | ATTR_DIR)) {
        log_msg(fmt("!Invalid file : %s\a\n", path.c_str()));
        return false;
    }
    return true;
}

void ask_file(dup_memory& dups, ctl_state& ctl) {
    bool file_arg_used = false;
    const area_rec& pa = area_table[static_cast<size_t>(ctl.area)];
    for (;;) {
        std::string answer;
        if (!cfg.file_arg.empty() && !file_arg_used) {
            answer = cfg.file_arg;
            file_arg_used = true;
        } else if (nowait_mode()) {
            log_msg("!Must enter FileName on command line in NoWait mode");
            quit(2);
        } else {
            console(PROMPT_FILE);
            if (!read_answer(answer)) {
                log_msg("!End of input: no file name to announce");
                quit(2);
            }
        }
        if (!split_file_answer(ctl, answer)) {
            log_msg(fmt("!File name too long: %s\a\n", answer.c_str()));
            if (nowait_mode()) quit(2);
            continue;
        }
        ctl.held = static_cast<int32_t>(ctl.tic.release) > now();

        ctl.send_primary = true;
        ctl.send_secondary = !pa.secondary.empty();
        if (ctl.send_secondary && find_area(pa.secondary, ctl.secondary) != 0)
            fatal(fmt("!Can't locate secondary area %s", pa.secondary.c_str()), 6);

        if (!first_dup_test(dups, ctl)) {
            console(fmt("%s has been seen before in primary (and secondary - if any) areas", ctl.tic.file.c_str()));
            if (nowait_mode()) quit(2);
            continue;
        }

        // directory of the area that holds the file
        const std::string& area_dir =
            area_table[static_cast<size_t>(ctl.send_secondary ? ctl.secondary : ctl.area)].dir;
        if (ctl.file_dir.empty()) ctl.file_dir = area_dir;
        if (ctl.held) ctl.file_dir = cfg.qdir;   // a held file must already lie in QDIR
        if (check_file(ctl)) return;
        if (nowait_mode()) quit(2);
    }
}

// A replaced-file name names a file of the area itself: no directory, no
// drive, no wildcard, no blank or control character.
bool bad_replace_name(const std::string& name) {
    for (unsigned char c : name) {
        if (c == '\\' || c == ':' || c == '/' || c == '?' || c == '*' || is_control(c) || c == ' ')
            return true;
    }
    return false;
}

void ask_replaced(tic_rec& tic) {
    for (;;) {
        tic.replaces.clear();
        if (!cfg.replace_arg.empty() && cfg.replace_arg != NO_REPLACE_NAME) {
            tic.replaces = cfg.replace_arg;
        } else if (!nowait_mode()) {
            console(PROMPT_REPLACE);
            read_answer(tic.replaces);   // the end of the input: no replaced file
        }
        // a name longer than a file name can be is refused, never cut
        if (tic.replaces.empty() || (tic.replaces.size() <= file_name_capacity() && !bad_replace_name(tic.replaces)))
            return;
        log_msg(fmt("!Bad replacement filename \"%s\"\a", tic.replaces.c_str()));
        tic.replaces.clear();
        cfg.replace_arg.clear();
        if (nowait_mode()) quit(2);
    }
}

// The description becomes the Desc line of every control file: a line end
// inside it would start a line of its own there, so it becomes a blank.
std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

void ask_description(tic_rec& tic) {
    tic.desc.clear();
    if (!cfg.desc_arg.empty()) {
        tic.desc = cfg.desc_arg;
    } else if (!nowait_mode()) {
        console(PROMPT_DESC);
        std::string answer;
        read_answer(answer);   // the end of the input: an empty description
        tic.desc = answer.substr(0, DESC_LEN);
    }
    tic.desc = one_line(tic.desc);
}

void final_checks(dup_memory& dups, ctl_state& ctl) {
    tic_rec& tic = ctl.tic;
    if (file_crc32(ctl.file_path, tic.crc) != 0) fatal("!Error generating CRC", 6);
    // The checks write nothing: the DUP lines go in once the forwarding is
    // recorded.
    ctl.dups_due.clear();
    if (cfg.stopdup) {
        dup_line_due due;
        if (ctl.send_primary) {
            if (check_stopdup(dups, tic, tic.area, ctl.dups_due, due) != 0) ctl.send_primary = false;
            else ctl.dups_due.push_back(due);
        }
        if (ctl.send_secondary) {
            if (check_stopdup(dups, tic, area_table[static_cast<size_t>(ctl.area)].secondary, ctl.dups_due, due) != 0)
                ctl.send_secondary = false;
            else ctl.dups_due.push_back(due);
        }
    }
    if (!ctl.send_primary && !ctl.send_secondary) fatal("!No active areas to send to", 6);
}

}  // namespace

size_t answer_capacity() { return ANSWER_LEN + long_name_room(); }

bool read_answer(std::string& out) {
    out.clear();
    bool any = false;
    bool ended = false;   // a NUL ends the text, as it would end a C string
    // One character more than an answer holds tells a name that is too
    // long; one more again lets a CR before the line feed be dropped.
    const size_t keep = answer_capacity() + 1;
    int c;
    while ((c = std::getc(console_in)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == '\0') ended = true;
        if (!ended && out.size() <= keep) out.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (out.size() > keep) out.resize(keep);
    return true;
}

void gather_inputs(run_state& run, ctl_state& ctl) {
    ask_release(ctl.tic);
    ask_area(ctl);
    ask_file(run.dups, ctl);
    ask_replaced(ctl.tic);
    ask_description(ctl.tic);
    // The dialogue is over: from here on the run writes, so it waits for any
    // other run to end first (never while it waits at a prompt).
    take_run_lock(run);
    final_checks(run.dups, ctl);
}
