#include "config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "addr.h"
#include "autocreate.h"
#include "dates.h"
#include "exec_statements.h"
#include "filefix_links.h"
#include "lock_file.h"
#include "files.h"
#include "log.h"
#include "longnames.h"
#include "usage.h"

// Stays open when read_config returns, since read_node_list reads from it later. It has one read
// position for all its users, so a caller must seek before it relies on where the next line comes
// from.
File cfg_file;

namespace {

// Where the configuration came from, part of the configuration like
// cfg_file and fixed with it (close_config forgets it): the command line as
// read_config got it, for reading the file again, and the configuration
// file as it was opened (its device, inode, size and last-write time).
std::vector<std::string> cmd_args;
struct stat cfg_opened{};
// True while the configuration is read again in a run.
bool rereading = false;
// As root, a LOGFILE that would be made in another user's directory is
// opened only once the global statements are read and HOLD's owner lets the
// run go on (refuse_root_run).
bool log_file_waits = false;

// True when a file of that path is not there and would be made in a
// directory of another user than root.
bool root_would_make_for_another(const std::string& path) {
    struct stat st;
    if (os.stat(path.c_str(), &st) == 0) return false;
    std::string dir = dir_part(path);
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return os.stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && st.st_uid != 0;
}

constexpr const char* DEFAULT_CFG = "TIC.CFG";
constexpr const char* DEFAULT_LISTFMT = "%3:-13 %1";
constexpr const char* DEFAULT_LISTNAME = "FILES.BBS";
constexpr const char* DEFAULT_ANN_TO = "All";
constexpr const char* DEFAULT_ANN_SUBJECT = "New files";
constexpr const char* ORIGIN_PREFIX = " * Origin: ";
constexpr size_t NODE_ADDR_LEN = 19;
constexpr size_t NODE_OPTS_LEN = 15;
// The /X value given without a name.
const std::string NO_REPLACE_ARG(1, '\xff');

// An error of the configuration ends the run. The setup check reports it
// and reads on, as if the statement had not been there (a directory that is
// not there stays the statement's value, for the other checks to pass by).
void config_error(const std::string& msg, int code) {
    if (!cfg.check_setup) fatal(msg, code);
    log_msg(msg);
}

// ---- words of a line ----------------------------------------------------------------------

struct line_words {
    std::string keyword;
    size_t keyword_end = 0;   // position just after the keyword
};

line_words keyword_of(const std::string& line) {
    line_words w;
    size_t pos = 0;
    w.keyword = next_word(line, pos);
    w.keyword_end = pos;
    return w;
}

// The rest of the line after the one blank or tab that ends the keyword.
std::string rest_after(const std::string& line, size_t keyword_end) {
    // Only one separator is dropped, so further blanks belong to the value: "LISTFMT  %1" with
    // keyword_end 7 gives " %1". A line that ends with its keyword gives an empty text, and the
    // test keeps substr from being called past the end.
    if (keyword_end + 1 > line.size()) return {};
    return line.substr(keyword_end + 1);
}

// ---- stage 1: the switches -------------------------------------------------------------------

// The words that ask for the usage text or the version instead of a run.
bool asks_for_help(const std::string& arg) {
    return arg == "--help" || arg == "-?" || arg == "/?" || iequals(arg, "-h") || iequals(arg, "/h");
}
bool asks_for_version(const std::string& arg) {
    return arg == "--version" || iequals(arg, "-v") || iequals(arg, "/v");
}

// An argument as it can be shown in a log line: control characters become
// '?', so that no argument can write a line of its own.
std::string shown_argument(const std::string& arg) {
    std::string s = arg.substr(0, MSG_LEN);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return s;
}

void read_switches(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "moxtp";
    std::string base = name_part(program);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (asks_for_help(arg)) {
            print_usage(base);
            quit(0);
        }
        if (asks_for_version(arg)) {
            std::fprintf(log_out, "%s %s\n", base.c_str(), PROGRAM_VERSION);
            quit(0);
        }
        if (arg == "--check") {
            cfg.check_setup = true;
            set_plain_log(true);
            continue;
        }
        // Anything but a switch the programs know is refused before anything
        // is done: a word meant as "help" must not start a run.
        char letter = arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-')
                          ? static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])))
                          : '\0';
        if (letter == '\0' || std::strchr("ACDFORX", letter) == nullptr)
            fatal(fmt("!Unknown argument %s", shown_argument(arg).c_str()), 5);
        std::string text = arg.substr(2);
        size_t pos = 0;
        switch (letter) {
        // /A, /F and /X are kept whole: the announcer refuses a value longer
        // than its capacity, which the configuration fixes, and never cuts it.
        case 'A':
            cfg.area_arg = next_word(text, pos, " ");
            break;
        case 'C':
            if (text.empty()) {
                config_error("!No CFG file specified with /C switch", 4);
                break;
            }
            cfg.cfg_name = text.substr(0, CFG_NAME_LEN);
            break;
        case 'D':
            cfg.desc_arg = text.substr(0, CMD_DESC_LEN);
            for (int j = i + 1; j < argc; ++j) {
                std::string more = argv[j];
                if (cfg.desc_arg.size() + 1 + more.size() < CMD_DESC_LEN) cfg.desc_arg += " " + more;
            }
            return;   // /D takes every remaining argument
        case 'F':
            cfg.file_arg = next_word(text, pos, " ");
            break;
        case 'O':
            for (char c : text) {
                switch (std::toupper(static_cast<unsigned char>(c))) {
                case 'N': cfg.opt_nowait = true; break;
                case 'C': cfg.opt_check = true; cfg.crc = true; break;
                case 'F': cfg.opt_force = true; break;
                case 'P': cfg.opt_purge = true; break;
                case 'R': cfg.opt_retry = true; break;
                default: break;
                }
            }
            break;
        case 'R': {
            // at most three characters, read as a signed decimal number
            std::string t = text.substr(0, 3);
            size_t k = 0;
            bool neg = false;
            if (k < t.size() && (t[k] == '-' || t[k] == '+')) neg = t[k++] == '-';
            long v = 0;
            bool digits = false;
            while (k < t.size() && t[k] >= '0' && t[k] <= '9') {
                v = v * 10 + (t[k++] - '0');
                digits = true;
            }
            if (neg) v = -v;
            cfg.release_days = (!digits || v == 0) ? -1 : static_cast<int32_t>(v);
            break;
        }
        case 'X': {
            std::string w = next_word(text, pos, " ");
            cfg.replace_arg = w.empty() ? NO_REPLACE_ARG : w;
            break;
        }
        default:
            break;
        }
    }
}

// False when the file cannot be opened (only in the setup check, which
// then has nothing more to read).
bool open_config() {
    std::string name = cfg.cfg_name;
    if (name.empty()) {
        const char* env = std::getenv("TIC");
        name = env ? env : DEFAULT_CFG;
        cfg.cfg_name = name;
    }
    std::string path = file_exists(name) ? name : find_path_ci(name);
    if (path.empty()) path = name;
    if (!cfg_file.open(path, "rb")) {
        config_error(fmt("!Can't open %s", name.c_str()), 1);
        return false;
    }
    if (os.fstat(cfg_file.fd(), &cfg_opened) != 0) cfg_opened = {};
    if (cfg.replace_arg != NO_REPLACE_ARG && bad_replace_name(cfg.replace_arg.substr(0, CMD_REPL_LEN))) {
        config_error("!Invalid replacement filename", 5);
        cfg.replace_arg = NO_REPLACE_ARG;   // reported once
    }
    return true;
}

// The /X name checked again as far as a file name reaches, 255 characters
// with LONGNAMES (its first 13 were checked when the configuration file was
// opened). A longer name is the announcer's to refuse.
void fit_switches() {
    if (cfg.replace_arg == NO_REPLACE_ARG) return;
    if (bad_replace_name(cfg.replace_arg.substr(0, file_name_capacity())))
        config_error("!Invalid replacement filename", 5);
}

// ---- stage 2: global statements ----------------------------------------------------------------

// A directory value: separator appended, then it must exist.
bool dir_value(std::string& value) {
    // The caller's string is changed, also when the test fails. Callers store it only on success,
    // so directories kept in cfg end in a separator and a file name can be put straight behind
    // them.
    add_backslash(value);
    return testdir(value) == 0;
}

// A directory statement whose directory is not there. Its message names the
// statement alone, so a second line names the statement, the path as written
// and why; the setup check writes the second line alone and goes on.
void bad_directory(const std::string& statement, const std::string& written, const char* msg, int code) {
    std::string why = fmt("!%s %s: %s", statement.c_str(), written.c_str(), directory_fault(written).c_str());
    if (cfg.check_setup) {
        log_msg(why);
        return;
    }
    log_msg(msg);
    fatal(why, code);
}

// The value of a directory statement: separator appended, then it must exist.
void directory_statement(const char* statement, std::string& value, const char* msg, int code) {
    std::string written = value;
    if (!dir_value(value)) bad_directory(statement, written, msg, code);
}

bool net_node_value(const std::string& value) { return value.size() <= 5 && not_number(value) == 0; }

// WAITFILE: 0 to a year of hours.
constexpr long WAITFILE_MAX_HOURS = 8760;
bool waitfile_value(const std::string& value, int& hours) {
    // At most nine digits are let through, so atol cannot overflow before the range is tested. On
    // a refusal hours keeps its old value.
    if (value.size() > 9 || not_number(value) != 0) return false;
    long v = std::atol(value.c_str());
    if (v > WAITFILE_MAX_HOURS) return false;
    hours = static_cast<int>(v);
    return true;
}

bool read_cfg_line(std::string& line, const char* error) {
    // A read error never comes back to the caller: it ends the program with the message of the
    // pass that was running. False therefore means the end of the file and nothing else.
    rd r = cfg_file.read_line(line, CFG_LINE_LEN);
    if (r == rd::error) fatal(error, 1);
    if (r == rd::eof) return false;
    trim_right(line);
    return true;
}

// ANNOUNCE <echo tag> <area tag patterns...>: the patterns join those of
// an earlier statement with the same echo tag. A statement without a
// pattern, or with an echo tag too long for a message area's tag, is
// reported and left out.
void announce_statement(const std::string& line, size_t pos) {
    std::string echo = to_upper(next_word(line, pos));
    std::vector<std::string> patterns;
    for (std::string p = next_word(line, pos); !p.empty(); p = next_word(line, pos)) patterns.push_back(p);
    if (echo.empty() || patterns.empty() || echo.size() > BIGDESC_AREA_LEN) {
        log_msg(fmt("!Invalid ANNOUNCE statement \"%s\", ignored", line.c_str()));
        return;
    }
    for (auto& a : cfg.announce) {
        if (a.echo == echo) {
            a.patterns.insert(a.patterns.end(), patterns.begin(), patterns.end());
            return;
        }
    }
    cfg.announce.push_back(announce_line{echo, std::move(patterns)});
}

void global_statement(const std::string& line, const line_words& w) {
    const std::string& k = w.keyword;
    size_t pos = w.keyword_end;
    std::string value = next_word(line, pos);
    std::string rest = rest_after(line, w.keyword_end);
    auto is = [&](const char* name) { return iequals(k, name); };

    if (is("IN")) {
        if (value.empty()) return;
        directory_statement("IN", value, "!Invalid Path in 'IN'", 5);
        cfg.in_dir = value;
        cfg.in_set = true;
    } else if (is("TZ")) {
        if (value.empty() || std::getenv("TZ") || cfg.tz_set) return;
        if (!apply_tz(value)) config_error("!No room to add TZ string to environment", 3);
        cfg.tz_set = true;
    } else if (is("QUIET")) {
        cfg.quiet = true;
    } else if (is("TEMP")) {
        if (value.empty()) return;
        std::string written = value;
        if (!dir_value(value)) {
            if (cfg.check_setup) log_msg(fmt("!TEMP %s: %s", written.c_str(), directory_fault(written).c_str()));
            else log_msg(fmt("!TEMP directory %s is invalid", value.c_str()));
            return;
        }
        cfg.temp_dir = value;
    } else if (is("MAIL")) {
        if (value.empty()) return;
        directory_statement("MAIL", value, "!Invalid Path in 'MAIL'", 5);
        cfg.mail_dir = value;
        cfg.mail_set = true;
    } else if (is("NET") || is("NODE")) {
        if (value.empty()) return;
        bool net = is("NET");
        // (the setup check goes on with net or node 0)
        bool good = net_node_value(value);
        if (!good) config_error(net ? "!Invalid NET Specification" : "!Invalid NODE Specification", 4);
        if (!good) value.clear();
        int16_t v = static_cast<int16_t>(std::atol(value.c_str()));
        if (net) {
            cfg.net_text = value;
            cfg.net = v;
            cfg.net_set = true;
        } else {
            cfg.node_text = value;
            cfg.node = v;
            cfg.node_set = true;
        }
    } else if (is("FIDO")) {
        cfg.fido = true;
    } else if (is("NOWAIT")) {
        cfg.nowait = true;
    } else if (is("STOPDUP")) {
        cfg.stopdup = true;
        if (value.empty()) return;
        directory_statement("STOPDUP", value, "!Invalid Directory in STOPDUP statement", 5);
        cfg.stopdup_dir = value;
    } else if (is("REPLACE")) {
        cfg.replace = true;
        if (value.empty()) return;
        directory_statement("REPLACE", value, "!Invalid Directory in REPLACE statement", 5);
        cfg.replace_dir = value;
    } else if (is("HOLD")) {
        if (value.empty()) return;
        directory_statement("HOLD", value, "!Invalid Directory in HOLD statement", 5);
        cfg.hold_dir = value;
        cfg.hold_set = true;
    } else if (is("QDIR")) {
        if (value.empty()) return;
        directory_statement("QDIR", value, "!Invalid Directory in QDIR statement", 5);
        cfg.qdir = value;
        cfg.qdir_set = true;
    } else if (is("FLEA")) {
        cfg.flea = true;
    } else if (is("AREA")) {
        ++cfg.area_count;
    } else if (is("ZONE")) {
        ++cfg.zone_count;
    } else if (is("LOGPATH")) {
        cfg.logpath = true;
    } else if (is("LOGSEEN")) {
        cfg.logseen = true;
    } else if (is("LISTFMT")) {
        if (rest.empty() || cfg.listfmt_set) return;
        cfg.listfmt = rest;
        cfg.listfmt_set = true;
    } else if (is("LISTNAME")) {
        if (rest.empty() || cfg.listname_set) return;
        cfg.listname = rest;
        cfg.listname_set = true;
    } else if (is("SCREENLOG")) {
        cfg.screenlog = true;
    } else if (is("DUPBYCRC")) {
        cfg.dupbycrc = true;
    } else if (is("CRC")) {
        cfg.crc = true;
    } else if (is("LOGCRC")) {
        cfg.logcrc = true;
    } else if (is("CRC2DUP")) {
        cfg.crc2dup = true;
    } else if (is("AKA")) {
        if (value.empty()) return;
        fido_addr a;
        if (parse_addr(value.substr(0, 20), a) == 0) add_aka(a.zone, a.net, a.node);
    } else if (is("MailerKills")) {
        cfg.kill_prefix = '^';
    } else if (is("RAID")) {
        cfg.raid = true;
    } else if (is("FDlog")) {
        cfg.fdlog = true;
    } else if (is("ForceINTL")) {
        cfg.force_intl = true;
    } else if (is("Sysop")) {
        if (rest.empty()) return;
        cfg.sysop = rest.substr(0, SYSOP_LEN);
    } else if (is("To")) {
        if (rest.empty()) return;
        cfg.to = rest.substr(0, TO_LEN);
    } else if (is("Subject")) {
        if (rest.empty()) return;
        cfg.subject = rest.substr(0, SUBJECT_LEN);
    } else if (is("Origin")) {
        if (rest.empty()) return;
        cfg.origin = ORIGIN_PREFIX + rest;
        cfg.origin_set = true;
    } else if (is("ANNOUNCE")) {
        announce_statement(line, w.keyword_end);
    } else if (is("ANNFROM")) {
        if (rest.empty()) return;
        cfg.ann_from = rest.substr(0, SYSOP_LEN);
        cfg.ann_from_set = true;
    } else if (is("ANNTO")) {
        if (rest.empty()) return;
        cfg.ann_to = rest.substr(0, TO_LEN);
        cfg.ann_to_set = true;
    } else if (is("ANNSUBJ")) {
        if (rest.empty()) return;
        cfg.ann_subject = rest.substr(0, SUBJECT_LEN);
        cfg.ann_subject_set = true;
    } else if (is("ANNORIGIN")) {
        if (rest.empty()) return;
        cfg.ann_origin = ORIGIN_PREFIX + rest;
        cfg.ann_origin_set = true;
    } else if (is("PKTSEENBY")) {
        cfg.pktseenby = true;
    } else if (is("LONGNAMES")) {
        cfg.longnames = true;
    } else if (is("FSC87")) {
        cfg.fsc87 = true;
    } else if (is("WAITFILE")) {
        if (value.empty()) return;
        if (!waitfile_value(value, cfg.waitfile)) config_error("!Invalid WAITFILE value", 4);
    } else if (is("LOGFILE")) {
        // The first LOGFILE counts: it takes effect at once, so that what
        // follows it is logged there.
        if (value.empty() || !cfg.logfile.empty()) return;
        cfg.logfile = value;
        if (cfg.check_setup || rereading) return;   // the check creates no file; a reread keeps the log open
        if (os.geteuid() == 0 && root_would_make_for_another(value)) {
            log_file_waits = true;
            return;
        }
        if (!open_log_file(value)) fatal(fmt("!LOGFILE %s: %s", value.c_str(), std::strerror(errno)), 5);
    } else if (is("AUTOCREATE")) {
        autocreate_statement(line, w.keyword_end);
    } else if (is("AUTOCREATEPW")) {
        autocreate_password_statement(line, w.keyword_end);
    } else if (is("EXEC")) {
        if (!exec_statement_line(line, w.keyword_end))
            config_error(fmt("!Invalid EXEC statement: %s", line.c_str()), 4);
    } else if (is("EXECTIMEOUT")) {
        if (!exec_timeout_value(value, cfg.exec_timeout)) config_error("!Invalid EXECTIMEOUT value", 4);
    } else if (k.size() >= 7 && iequals(std::string_view(k).substr(0, 7), "FILEFIX")) {
        // the robot's statements note where their line ends, for its rewrite
        off_t end = cfg_file.tell();
        if (end < 0) fatal("!Error reading CFG file", 1);
        filefix_statement(k, line, w.keyword_end, static_cast<long>(end));
    }
}

// A new area entry: global DUPBYCRC and REPLACE give every area their option.
area_rec blank_area() {
    // Valid only after the whole first pass: a DUPBYCRC or REPLACE below an AREA statement still
    // applies to that area, and the area's Local lines then change the copied options.
    area_rec a;
    if (cfg.dupbycrc) a.options |= AREA_DUPBYCRC;
    if (cfg.replace) a.options |= AREA_REPLACE;
    return a;
}

void global_pass() {
    std::string line;
    while (read_cfg_line(line, "!Error reading CFG file")) {
        line_words w = keyword_of(line);
        if (w.keyword.empty()) continue;
        global_statement(line, w);
    }
    if (log_file_waits) {
        log_file_waits = false;
        refuse_root_run();
        if (!open_log_file(cfg.logfile)) fatal(fmt("!LOGFILE %s: %s", cfg.logfile.c_str(), std::strerror(errno)), 5);
    }
    show_banner();   // the log's place is known now
    if (cfg.fdlog && !cfg.check_setup && !rereading) log_header();
    if (!cfg.listfmt_set) cfg.listfmt = DEFAULT_LISTFMT;
    if (cfg.listname_set) make_fbbsname(cfg.listname);
    else cfg.listname = DEFAULT_LISTNAME;

    if (cfg.area_count == 0 || cfg.zone_count == 0) config_error("!Missing ZONE or AREA statement", 4);
    if (!cfg.in_set || !cfg.net_set || !cfg.node_set) config_error("!Must set IN, NET, and NODE", 4);
    if (cfg.fido && !cfg.mail_set) config_error("!Must set MAIL for FIDO mode", 4);
    if (filefix_declared() && !cfg.mail_set) config_error("!Must set MAIL for FILEFIX", 4);
    if (!cfg.hold_set) config_error("!Must set HOLD directory", 4);
    if (!cfg.qdir_set) config_error("!Must set QDIR directory", 4);
    if (!std::getenv("TZ") && !cfg.tz_set) config_error("!TZ variable is not set", 4);

    if (cfg.fido) {
        if (const char* t = std::getenv("TEMP")) {
            cfg.fido_temp_dir = t;
            add_backslash(cfg.fido_temp_dir);
            cfg.fido_temp_set = true;
        }
        if (const char* s = std::getenv("SEADOG")) {
            cfg.seadog_dir = s;
            add_backslash(cfg.seadog_dir);
            cfg.seadog_set = true;
        }
    }
    area_table.assign(static_cast<size_t>(cfg.area_count), blank_area());
    zone_table.clear();
    zone_table.reserve(static_cast<size_t>(cfg.zone_count));
}

// ---- stage 3: zones, areas and local options ------------------------------------------------------

void zone_statement(const std::string& line, size_t pos) {
    std::string number = next_word(line, pos);
    if (number.empty()) return config_error("!Bad ZONE statement", 4);
    long z = std::atol(number.c_str());
    if (z < 1) return config_error("!Invalid ZONE number", 4);
    std::string dir = next_word(line, pos);
    if (dir.empty()) return config_error("!Bad ZONE Statement", 4);
    std::string written = dir;
    if (!dir_value(dir)) bad_directory(fmt("ZONE %ld", z), written, "!Bad path in ZONE statement", 5);
    if (zone_table.empty()) cfg.our_zone = static_cast<int16_t>(z);
    zone_table.push_back(zone_entry{static_cast<int16_t>(z), dir});
}

long cfg_position(const char* error) {
    // Taken right after a line was read, this is where the next line starts.
    off_t p = cfg_file.tell();
    if (p < 0) fatal(error, 1);
    return static_cast<long>(p);
}

enum class local_opt { listname, listfmt, dupbycrc, nodupbycrc, passthru, replace, noreplace, stopdup, bigdesc, keep, purge };
struct local_entry {
    const char* name;
    local_opt opt;
    // BigDesc is marked false although it takes words, because local_line checks its pattern and
    // its areas separately.
    bool needs_value;
};
constexpr local_entry local_options[] = {
    {"ListName", local_opt::listname, true}, {"ListFmt", local_opt::listfmt, true},
    {"DupByCRC", local_opt::dupbycrc, false}, {"NoDupByCRC", local_opt::nodupbycrc, false},
    {"PassThru", local_opt::passthru, false}, {"Replace", local_opt::replace, false},
    {"NoReplace", local_opt::noreplace, false}, {"Stopdup", local_opt::stopdup, true},
    {"BigDesc", local_opt::bigdesc, false}, {"Keep", local_opt::keep, true},
    {"Purge", local_opt::purge, true},
};

// The number of Local Keep or Local Purge: 1 to `max`.
bool count_value(const std::string& word, int max, int& value) {
    if (word.size() > 9 || not_number(word) != 0) return false;
    long v = std::atol(word.c_str());
    if (v < 1 || v > max) return false;
    value = static_cast<int>(v);
    return true;
}
constexpr int KEEP_MAX = 1000000;     // files
constexpr int PURGE_MAX = 36500;      // days: a hundred years

void local_line(area_rec& a, const std::string& line, const line_words& w) {
    size_t pos = w.keyword_end;
    std::string option = next_word(line, pos);
    if (option.empty()) {
        log_msg(fmt("!Invalid %s in area \"%s\", Ignoreing", w.keyword.c_str(), a.name.c_str()));
        return;
    }
    const local_entry* e = nullptr;
    for (const auto& le : local_options)
        if (iequals(option, le.name)) e = &le;
    if (!e) {
        log_msg(fmt("!Invalid LOCAL Keyword: %s in area \"%s\", Ignoreing", option.c_str(), a.name.c_str()));
        return;
    }
    std::string value = rest_after(line, pos);
    if (e->needs_value && value.empty()) {
        log_msg(fmt("!Invalid Local %s in area \"%s\", Ignoreing", e->name, a.name.c_str()));
        return;
    }
    switch (e->opt) {
    case local_opt::listname:
        a.listname = value;
        make_fbbsname(a.listname);
        break;
    case local_opt::listfmt: a.listfmt = value; break;
    case local_opt::dupbycrc: a.options |= AREA_DUPBYCRC; break;
    case local_opt::nodupbycrc: a.options ^= AREA_DUPBYCRC; break;
    case local_opt::passthru: a.options |= AREA_PASSTHRU; break;
    case local_opt::replace: a.options |= AREA_REPLACE; break;
    case local_opt::noreplace: a.options ^= AREA_REPLACE; break;
    // A Stopdup name stands for the area's tag in the DUP file's name.
    case local_opt::stopdup: a.stopdup = value.substr(0, long_names() ? area_tag_capacity() : STOPDUP_NAME_LEN); break;
    case local_opt::keep: {
        // Keep <n> [<pattern>]: a pattern longer than a name is no name's
        size_t at = pos;
        std::string n = next_word(line, at);
        std::string pattern = next_word(line, at);
        int count = 0;
        if (!count_value(n, KEEP_MAX, count) || pattern.size() > name_pattern_capacity() || !next_word(line, at).empty()) {
            log_msg(fmt("!Invalid Local %s in area \"%s\", Ignoreing", e->name, a.name.c_str()));
            break;
        }
        a.keep = count;
        a.keep_pattern = pattern.empty() ? "*" : pattern;
        break;
    }
    case local_opt::purge: {
        size_t at = pos;
        int days = 0;
        if (!count_value(next_word(line, at), PURGE_MAX, days) || !next_word(line, at).empty()) {
            log_msg(fmt("!Invalid Local %s in area \"%s\", Ignoreing", e->name, a.name.c_str()));
            break;
        }
        a.purge_days = days;
        break;
    }
    case local_opt::bigdesc: {
        const char* delims = " \t\n";
        std::string pattern = next_word(line, pos, delims);
        if (pattern.empty()) {
            log_msg(fmt("!Invalid Local BigDesc in area\"%s\", Ignoreing", a.name.c_str()));
            break;
        }
        std::vector<std::string> areas;
        for (std::string tag = next_word(line, pos, delims); !tag.empty(); tag = next_word(line, pos, delims))
            areas.push_back(to_upper(tag.substr(0, BIGDESC_AREA_LEN)));
        if (areas.empty()) {
            log_msg(fmt("!Invalid Local BigDesc in area\"%s\", Ignoreing", a.name.c_str()));
            a.bigdesc_pattern.clear();
            a.bigdesc_areas.clear();
            break;
        }
        a.bigdesc_pattern = to_upper(pattern.substr(0, name_pattern_capacity()));
        a.bigdesc_areas = std::move(areas);
        break;
    }
    }
}

// Reads the Local lines that directly follow an AREA statement. Any other line ends the block, an
// empty one too.
void local_block(area_rec& a) {
    std::string line;
    for (;;) {
        if (!read_cfg_line(line, "!Error reading CFG file, Pass 2")) return;
        line_words w = keyword_of(line);
        if (!iequals(w.keyword, "Local")) {
            // The line just read is not ours and may be the next AREA or ZONE, so the file goes
            // back to the last accepted position and second_pass reads that line again.
            if (!seek_cfg(a.inpos)) fatal("!Can't reposition CFG file seeking locals", 6);
            return;
        }
        // Moved forward after each Local line, so at the end inpos points at the first line behind
        // the block.
        a.inpos = cfg_position("!Error Setting inpos 2");
        local_line(a, line, w);
    }
}

void area_statement(area_rec& a, const std::string& line, size_t pos) {
    enum { good, bad_path, bad } state = good;
    std::string dir = next_word(line, pos);
    while (!dir.empty() && (dir.back() == '\r' || dir.back() == '\n')) dir.pop_back();
    if (dir.empty()) {
        log_msg("!Bad AREA statement");
        a.options |= AREA_BAD;
        return;
    }
    std::string written = dir;
    add_backslash(dir);
    if (testdir(dir) != 0) {
        if (cfg.check_setup) {   // named by its tag, as the check names areas
            size_t at = pos;
            std::string label = "AREA " + next_word(line, at);
            if (label.back() != ' ') label += ' ';
            log_msg(fmt("!%s%s: %s", label.c_str(), written.c_str(), directory_fault(written).c_str()));
        } else {
            log_msg(fmt("!Bad path in AREA statement: \"%s\"", dir.c_str()));
        }
        state = bad_path;
    }
    a.dir = dir;
    std::string name = next_word(line, pos);
    if (name.empty()) {
        log_msg("!Need area name in AREA statement");
        a.options |= AREA_BAD;
        return;
    }
    trim_right(name);
    if (name.size() > area_tag_capacity() || name.empty()) {
        log_msg(fmt("!Invalid area name \"%s\" in AREA statement", name.c_str()));
        state = bad;
    }
    a.name = name.substr(0, area_tag_capacity());
    if (state != good) {
        a.options |= AREA_BAD;
        return;
    }
    a.secondary.clear();
    std::string second = next_word(line, pos);
    if (!second.empty()) {
        trim_right(second);
        if (second.size() > area_tag_capacity() || second.empty()) {
            log_msg(fmt("!Invalid secondary area \"%s\" name in AREA statement", second.c_str()));
            a.options |= AREA_BAD;
            return;
        }
        a.secondary = second;
    }
    a.inpos = cfg_position("!Error setting INPOS, Please report this.");
    a.listfmt.clear();
    a.listname.clear();
    a.stopdup.clear();
    a.keep = 0;
    a.keep_pattern = "*";
    a.purge_days = 0;
    local_block(a);
}

void report_deactivated(const area_rec& a) {
    if (cfg.check_setup) return;   // the check has said what is wrong with it
    if (a.name.empty()) log_msg("!Deactivating incorrectly defined AREA");
    else log_msg(fmt("!Deactivating area \"%s\"", a.name.c_str()));
}

// Every bad area is reported once and removed; the hole it leaves is filled
// with the area that was last in the table.
void remove_bad_areas() {
    bool any_good = false;
    for (const auto& a : area_table)
        if (!(a.options & AREA_BAD)) any_good = true;
    if (!any_good) {
        config_error("!There are no valid AREAs to process", 4);
        area_table.clear();
        return;
    }
    auto bad = [](size_t i) { return (area_table[i].options & AREA_BAD) != 0; };
    size_t j = 0;
    while (j < area_table.size()) {
        if (!bad(j)) {
            ++j;
            continue;
        }
        report_deactivated(area_table[j]);
        while (area_table.size() - 1 > j && bad(area_table.size() - 1)) {
            report_deactivated(area_table.back());
            area_table.pop_back();
        }
        if (area_table.size() - 1 > j) {
            area_table[j] = std::move(area_table.back());
            area_table.pop_back();
            ++j;
        } else {
            area_table.erase(area_table.begin() + static_cast<long>(j));
        }
    }
}

// An origin line as a statement gave it, cut so that with the address part
// appended it is at most ORIGIN_LINE_LEN characters, and the address part.
void complete_origin(std::string& origin, const std::string& addr) {
    size_t room = ORIGIN_LINE_LEN > addr.size() ? ORIGIN_LINE_LEN - addr.size() : 0;
    if (origin.size() > room) origin.resize(room);
    origin += addr;
}

void second_pass() {
    if (!cfg_file.rewind()) fatal("!Error reading CFG file, Pass 2", 1);
    std::string line;
    size_t next_area = 0;
    while (read_cfg_line(line, "!Error reading CFG file, Pass 2")) {
        line_words w = keyword_of(line);
        if (w.keyword.empty()) continue;
        if (iequals(w.keyword, "ZONE")) {
            zone_statement(line, w.keyword_end);
        } else if (iequals(w.keyword, "AREA")) {
            if (next_area >= area_table.size()) area_table.push_back(blank_area());
            area_statement(area_table[next_area++], line, w.keyword_end);
        }
    }
    area_table.resize(next_area);

    remove_bad_areas();
    for (const auto& a : area_table) {
        int idx;
        if (!a.secondary.empty() && find_area(a.secondary, idx) != 0)
            config_error("!Can't find secondary AREA definition", 4);
    }
    for (auto& a : aka_table) {
        if (a.net == 0) break;
        if (a.zone == 0) a.zone = cfg.our_zone;
    }
    filefix_statements_done();
    std::string addr = fmt(" (%d:%d/%d)", cfg.our_zone, cfg.net, cfg.node);
    if (!cfg.origin_set) cfg.origin = ORIGIN_PREFIX + std::string("Lazy Sysop") + addr;
    else complete_origin(cfg.origin, addr);
    // The announcements take the description messages' settings unless
    // their own statements say otherwise.
    if (cfg.ann_origin_set) complete_origin(cfg.ann_origin, addr);
    else cfg.ann_origin = cfg.origin;
    if (!cfg.ann_from_set) cfg.ann_from = cfg.sysop;
    if (!cfg.ann_to_set) cfg.ann_to = DEFAULT_ANN_TO;
    if (!cfg.ann_subject_set) cfg.ann_subject = DEFAULT_ANN_SUBJECT;
}

}  // namespace

void close_config() {
    cfg_file.close();
    cmd_args.clear();
    cfg_opened = {};
    rereading = false;
    log_file_waits = false;
}

std::string directory_fault(const std::string& path) {
    struct stat st;
    std::string p = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    if (os.stat(p.empty() ? "." : p.c_str(), &st) != 0)
        return errno == ENOENT ? "no such directory" : std::strerror(errno);
    return S_ISDIR(st.st_mode) ? "a directory" : "not a directory";
}

bool seek_cfg(long pos) { return cfg_file.seek(static_cast<off_t>(pos), SEEK_SET); }

// Returns 0 when found and 1 when not, so the result must not be read as a truth value. Case is
// ignored and the first match wins. When nothing matches, index is the table size, which is not a
// valid entry.
int find_area(const std::string& name, int& index) {
    for (size_t i = 0; i < area_table.size(); ++i) {
        if (iequals(area_table[i].name, name)) {
            index = static_cast<int>(i);
            return 0;
        }
    }
    index = static_cast<int>(area_table.size());
    return 1;
}

// Returns 0 for a usable name: an existing directory, or a file whose directory part, if it has
// one, exists. The file itself need not exist. A name such as ".BBS", with nothing before the
// point and no directory, gives 1.
int validate_name(const std::string& name) {
    if (testdir(name) == 0) return 0;
    std::string dir = dir_part(name);
    std::string file = name_part(name);
    size_t dot = file.find('.');
    std::string base = file.substr(0, dot).substr(0, 8);
    if (base.empty() && dir.empty()) return 1;
    if (!dir.empty() && testdir(dir) != 0) return 1;
    return 0;
}

void make_fbbsname(std::string& name) {
    if (validate_name(name) != 0) config_error(fmt("!Bad LISTNAME: %s", name.c_str()), 4);
    if (testdir(name) != 0) return;
    add_backslash(name);
    name += DEFAULT_LISTNAME;
}

void read_config(int argc, char** argv, const std::string& banner) {
    init_tz();
    cmd_args.assign(argv, argv + argc);
    read_switches(argc, argv);
    if (!banner.empty() && !cfg.check_setup) hold_banner(banner);
    if (!open_config()) return;
    global_pass();
    fit_switches();
    second_pass();
}

void reload_config() {
    std::string name = cfg.cfg_name;
    std::string path = cfg_file.path();
    cfg_file.close();
    clear_config_tables();
    std::vector<char*> argv;
    for (auto& a : cmd_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    read_switches(static_cast<int>(cmd_args.size()), argv.data());
    cfg.cfg_name = name;
    if (!cfg_file.open(path, "rb")) fatal(fmt("!Can't open %s", name.c_str()), 1);
    if (os.fstat(cfg_file.fd(), &cfg_opened) != 0) cfg_opened = {};
    rereading = true;
    global_pass();
    fit_switches();
    second_pass();
    rereading = false;
}

bool cfg_file_unchanged() {
    struct stat now_open, on_disk;
    if (!cfg_file.is_open() || os.fstat(cfg_file.fd(), &now_open) != 0) return false;
    if (os.stat(cfg_file.path().c_str(), &on_disk) != 0) return false;
    return now_open.st_dev == on_disk.st_dev && now_open.st_ino == on_disk.st_ino &&
           now_open.st_ino == cfg_opened.st_ino && now_open.st_dev == cfg_opened.st_dev &&
           now_open.st_size == cfg_opened.st_size && now_open.st_mtim.tv_sec == cfg_opened.st_mtim.tv_sec &&
           now_open.st_mtim.tv_nsec == cfg_opened.st_mtim.tv_nsec;
}

// ---- node lists ---------------------------------------------------------------------------------------

bool node_line_address(const std::string& line, fido_addr& a) {
    size_t pos = 0;
    std::string addr = next_word(line, pos).substr(0, NODE_ADDR_LEN);
    return !addr.empty() && parse_addr(addr, a) == 0;
}

int read_node_list(node_list& list) {
    list.clear();
    std::string line;
    for (;;) {
        rd r = cfg_file.read_line(line, CTL_LINE_LEN);
        if (r == rd::eof) return 0;
        if (r == rd::error) {
            log_msg("!Error reading CFG file while processing new TIC");
            return 1;
        }
        trim_right(line);
        size_t pos = 0;
        fido_addr a;
        if (!node_line_address(line, a)) return 0;
        next_word(line, pos);
        std::string pw = next_word(line, pos).substr(0, PW_LEN);
        node_rec n;
        n.zone = a.zone;
        n.net = a.net;
        n.node = a.node;
        // a link that has paused its files through FileFix gets none
        if (filefix_paused(a)) {
            log_msg(fmt("#%d:%d/%d is paused - Bypassed", n.zone, n.net, n.node));
            continue;
        }
        if (pw.empty()) {
            log_msg(fmt("!No Password listed for %d:%d/%d - Bypassed", n.zone, n.net, n.node));
            continue;
        }
        n.pw = pw;
        std::string opts = to_upper(next_word(line, pos).substr(0, NODE_OPTS_LEN));
        for (size_t i = 0; i < opts.size(); ++i) {
            switch (opts[i]) {
            case 'C': n.marks |= NODE_CRASH; break;
            case 'H': n.marks |= NODE_HOLD; break;
            case 'P': n.marks |= NODE_PRERELEASE; break;
            case 'T': n.marks |= NODE_NOTIC; break;
            case 'F': n.fle = 1; break;
            case '&': n.marks |= NODE_NOTHING; break;
            case 'A': {
                if (++i >= opts.size()) break;
                char c = opts[i];
                int slot = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                if (slot >= 0 && aka_table[slot].net != 0) n.aka = static_cast<int16_t>(slot);
                break;
            }
            default: break;
            }
        }
        if (n.marks & NODE_NOTHING) continue;
        if ((n.marks & NODE_CRASH) && (n.marks & NODE_HOLD)) {
            n.marks &= static_cast<uint16_t>(~NODE_CRASH);
            if (cfg.check_setup) {   // one line for one problem
                log_msg(fmt("!%d:%d/%d has both Crash and Hold (C and H): it gets Hold", n.zone, n.net, n.node));
            } else {
                log_msg("!Can't use Crash and Hold at the same time");
                log_msg(fmt("!%d:%d/%d changed to HOLD", n.zone, n.net, n.node));
            }
        }
        list.push_back(n);
        if (list.size() >= static_cast<size_t>(MAX_NODES)) return 0;
    }
}

void keep_prerelease_nodes(node_list& list) {
    size_t i = 0;
    while (i < list.size()) {
        if (list[i].marks & NODE_PRERELEASE) {
            ++i;
            continue;
        }
        // The last node fills the gap and i stays, so that node is tested in turn. With a plain, b
        // and c marked, c takes the place of a and the list becomes c, b: the order is not kept.
        list[i] = list.back();
        list.pop_back();
    }
}
