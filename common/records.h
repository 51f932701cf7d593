// Plain records and the process-wide tables shared by moxtp and ovadop.
//
// Everything here is filled while the configuration is read and is
// read-only afterwards, as the comments say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- capacities -----------------------------------------------------------
constexpr size_t MSG_LEN = 255;          // one log message
constexpr size_t CFG_LINE_LEN = 255;     // configuration line, read at once
constexpr size_t CTL_LINE_LEN = 254;     // node-list line, read at once
constexpr size_t CTL_FILE_MAX = 1024 * 1024;   // received control file, refused unread above it
constexpr size_t AREA_LEN = 8;           // area tag (LONGNAMES: longnames.h)
constexpr size_t FILE_LEN = 13;          // 8.3 file name (LONGNAMES: longnames.h)
constexpr size_t DESC_LEN = 255;         // description
constexpr size_t LDESC_MAX = 4096;       // the Ldesc lines of a control file, in all
constexpr size_t ADDR_FIELD_LEN = 19;    // origin/from address text
constexpr size_t ADDR_READ_LEN = 15;     // origin/from taken from a TIC
constexpr size_t PW_LEN = 8;             // password
constexpr size_t CFG_NAME_LEN = 159;     // /C value
constexpr size_t CMD_DESC_LEN = 80;      // /D value
constexpr size_t CMD_REPL_LEN = 13;      // /X value
constexpr size_t SYSOP_LEN = 35;
constexpr size_t TO_LEN = 35;
constexpr size_t SUBJECT_LEN = 71;
constexpr size_t ORIGIN_LINE_LEN = 79;
constexpr size_t BIGDESC_PAT_LEN = 12;
constexpr size_t BIGDESC_AREA_LEN = 40;
constexpr size_t STOPDUP_NAME_LEN = 8;
constexpr size_t WORK_RECORD_MAX = 4 * 1024 * 1024;   // a work record read back (work_record.h)
constexpr int MAX_AKAS = 16;
constexpr int MAX_NODES = 100;

constexpr const char* PRODUCT_ID = "MOXT";
constexpr const char* BANNER_NAME = "MOXT v2.10";
constexpr const char* OVADO_NAME = "Ovado v2.10";
constexpr const char* PROGRAM_VERSION = "2.10";
// The banner lines, also written into "Created by" lines of control files.
constexpr const char* PROCESSOR_BANNER = "MOXT v2.10 File Echo Processor";
constexpr const char* ANNOUNCER_BANNER = "Ovado v2.10 File Echo Announcer";

// ---- addresses --------------------------------------------------------------
struct fido_addr {
    int16_t zone = 0;
    int16_t net = 0;
    int16_t node = 0;
};

inline bool same_addr(const fido_addr& a, const fido_addr& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node;
}

struct zone_entry {
    int16_t zone = 0;
    std::string outbound;   // prefix ending in '/'
};

// ---- node lists -------------------------------------------------------------
constexpr uint16_t NODE_CRASH = 0x01;
constexpr uint16_t NODE_HOLD = 0x02;
constexpr uint16_t NODE_PRERELEASE = 0x04;
constexpr uint16_t NODE_NOTHING = 0x08;   // only while the line is read
constexpr uint16_t NODE_NOTIC = 0x20;

struct node_rec {
    int16_t zone = 0;
    int16_t net = 0;
    int16_t node = 0;
    int16_t fle = 0;          // 1: takes FLE control files
    uint16_t marks = 0;       // NODE_* bits
    int16_t aka = -1;         // -1 main address, else aka_table slot
    std::string pw;           // at most PW_LEN characters
};

// A node list of one area: at most MAX_NODES entries.
using node_list = std::vector<node_rec>;

// ---- areas --------------------------------------------------------------------
constexpr unsigned AREA_DUPBYCRC = 1;
constexpr unsigned AREA_PASSTHRU = 2;
constexpr unsigned AREA_BAD = 4;       // only while the configuration is read
constexpr unsigned AREA_REPLACE = 8;

struct area_rec {
    std::string dir;          // prefix ending in '/'
    std::string name;         // area tag, 1 to area_tag_capacity() characters
    std::string secondary;    // secondary area tag or empty
    long inpos = 0;           // where the node list begins in the CFG file
    std::string listfmt;      // empty: global LISTFMT
    std::string listname;     // empty: global LISTNAME
    std::string stopdup;      // empty: the area's name
    std::string bigdesc_pattern;              // empty: none
    std::vector<std::string> bigdesc_areas;   // message area tags
    unsigned options = 0;     // AREA_* bits
    // Local Keep and Local Purge (purge.h): the newest files kept of those
    // whose names match the pattern, and the days a file stays; 0 for none.
    int keep = 0;
    std::string keep_pattern = "*";
    int purge_days = 0;
};

// ---- new-file announcements ------------------------------------------------------
// An ANNOUNCE statement: the echo tag of the message area and the area tag
// patterns ("*" and "?", case ignored) of the file areas whose new files are
// announced there. Statements with the same echo tag make one.
struct announce_line {
    std::string echo;                    // upper case, at most BIGDESC_AREA_LEN
    std::vector<std::string> patterns;   // as written
};

// ---- global settings ------------------------------------------------------------
struct cfg_globals {
    // command line
    std::string area_arg;         // /A
    std::string cfg_name;         // /C, TIC, or "TIC.CFG"
    std::string desc_arg;         // /D
    std::string file_arg;         // /F
    bool opt_nowait = false;      // /O N
    bool opt_check = false;       // /O C: check-only mode
    bool opt_force = false;       // /O F: sender and password not checked
    bool opt_purge = false;       // /O P: every area with Keep or Purge is purged, not only those that got a file
    bool opt_retry = false;       // /O R: the refused control files in IN are tried again
    int32_t release_days = 0;     // /R: 0 not given, -1 given as 0 or unreadable
    std::string replace_arg;      // /X; "\xff" when given without a name
    bool check_setup = false;     // --check: report the setup's problems, change nothing

    // global statements
    std::string in_dir, mail_dir, hold_dir, qdir, temp_dir;
    bool in_set = false, net_set = false, node_set = false;
    bool mail_set = false, hold_set = false, qdir_set = false;
    std::string net_text, node_text;
    int16_t net = 0, node = 0;
    bool tz_set = false;          // a TZ statement acted
    bool fido = false, nowait = false, flea = false;
    bool quiet = false, screenlog = false, fdlog = false;
    bool logpath = false, logseen = false, logcrc = false;
    bool crc = false, crc2dup = false, dupbycrc = false;
    bool stopdup = false, replace = false, raid = false;
    bool force_intl = false, pktseenby = false;
    bool longnames = false;       // LONGNAMES: long file names and area tags
    bool fsc87 = false;           // FSC87: Size and To lines in our TICs, a received Size checked
    int waitfile = 0;             // WAITFILE: hours a control file waits for its file; 0 none
    int exec_timeout = 600;       // EXECTIMEOUT: seconds each EXEC command may take
    std::string logfile;          // LOGFILE: the log's own file; empty: standard output
    std::string stopdup_dir;      // empty: current directory
    std::string replace_dir;      // empty: replaced files are deleted
    char kill_prefix = '#';       // '^' with MailerKills
    std::string listfmt;          // default "%3:-13 %1"
    std::string listname;         // default "FILES.BBS"
    bool listfmt_set = false, listname_set = false;
    std::string sysop = BANNER_NAME;
    std::string to = "All";
    std::string subject;
    std::string origin;           // full origin line
    bool origin_set = false;
    // ANNOUNCE and the sender, addressee, subject and origin line of its
    // messages (the defaults are filled in at the end of read_config)
    std::vector<announce_line> announce;
    std::string ann_from, ann_to, ann_subject;
    std::string ann_origin;       // full origin line
    bool ann_from_set = false, ann_to_set = false, ann_subject_set = false, ann_origin_set = false;
    std::string fido_temp_dir;    // env TEMP in Fido mode
    std::string seadog_dir;       // env SEADOG in Fido mode
    bool fido_temp_set = false, seadog_set = false;
    int area_count = 0, zone_count = 0;

    int16_t our_zone = 0;         // zone of the first ZONE statement
};

// ---- process-wide state -----------------------------------------------------------
// Only the configuration lives process-wide: cfg and the area, zone and AKA
// tables below, the FileFix links, the robot's names and FILEFIXKILL
// (filefix_links.h), the EXEC statements (exec_statements.h), the
// AUTOCREATE and AUTOCREATEPW statements (autocreate.h), the
// configuration file cfg_file (config.h, open for the whole run: the node
// lists are read from it) with what it was read from
// (the command line and the file as opened, kept for reload_config and
// cfg_file_unchanged, and the flag of that second reading) and
// announcer_mode, all fixed once TIC.CFG has been read (the announcer's
// dialogue alone forgets a refused /A or /X value, and takes /O C for its
// first duplicate test; a FileFix rewrite of TIC.CFG has it all read again
// by reload_config). What the readers of the file gather only while it is
// read (the FileFix statements before the zones are known) is part of that
// reading. Beside them only the file layer's table `os` (fileio.h) and the
// log streams (log.h) with the log's own state (its file of its own from
// LOGFILE, the banner held until the log's place is known, the setup
// check's plain lines, the count of '!' messages it reports and the last
// '!' line, until a refused control file set aside takes it), and what
// can be nowhere else: the list of busy flags held, which a signal handler
// walks (busy_flag.cpp), the mapped window that the CRC's SIGBUS handler
// guards (filecrc.cpp), the list of open files that a fatal error closes
// (fileio.cpp), and what only saves work without changing an answer (the
// last local times found, the one stream buffer of copies and CRCs). The
// state of a run is its run_state (run_state.h), that of the control file
// in hand its ctl_state (ctl_state.h): both are passed to what uses them.
extern cfg_globals cfg;
extern std::vector<area_rec> area_table;
extern std::vector<zone_entry> zone_table;
extern fido_addr aka_table[MAX_AKAS];
extern bool announcer_mode;           // true in ovadop

// Empties what TIC.CFG filled: the configuration and its tables (areas,
// zones, AKAs, FileFix links, EXEC and AUTOCREATE statements).
void clear_config_tables();
// Puts the configuration back to its start value (each run starts so): the
// settings and tables, the FileFix links, the configuration file closed and
// what it was read from forgotten, announcer_mode off; and the log as a
// program starts it (reset_log).
void reset_globals();
