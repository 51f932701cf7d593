#include "command_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "command_runner.h"
#include "exec_statements.h"
#include "fileio.h"
#include "files.h"
#include "log.h"
#include "records.h"
#include "run_state.h"
#include "work_record.h"

namespace {

// ---- the lines of a record ------------------------------------------------------------------

std::string escaped(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (c == '%' || u < 32 || u == 127) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescaped(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return false;
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// "Keyword value": the keyword, and the value after its one blank.
void split_line(const std::string& line, std::string& key, std::string& value) {
    size_t blank = line.find(' ');
    key = line.substr(0, blank);
    value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

bool whole_number(const std::string& s, long long max, long long& v) {
    if (s.empty() || s.size() > 18 || not_number(s) != 0) return false;
    v = std::stoll(s);
    return v <= max;
}

// ---- the arrivals that records name ---------------------------------------------------------

std::string hold_path(const std::string& name) { return join_path(cfg.hold_dir, name); }

// Reads a record without taking it: false when it does not read as one.
bool peek_record(const std::string& path, command_record& r) {
    work_record_text text;
    if (read_work_record(path, text) != record_read::whole || text.kind != work_kind::commands) return false;
    return parse_command_record(text.intent, text.progress, r);
}

void read_arrivals(command_queue& q) {
    if (q.arrivals_read) return;
    q.arrivals_read = true;
    for (const auto& name : list_work_records(work_kind::commands)) {
        command_record r;
        if (peek_record(hold_path(name), r) && !r.arrival.empty()) q.arrivals.insert(r.arrival);
    }
}

// ---- running ---------------------------------------------------------------------------------

enum class record_run { done, stop };

// Takes the record at `path` and runs its commands that have not ended.
record_run run_record(const std::string& path, bool earlier) {
    work_record rec;
    if (!rec.open(path)) {
        // (gone: another run has run it meanwhile)
        if (errno != ENOENT) log_msg(fmt("!Can't open %s: %s", path.c_str(), std::strerror(errno)));
        return record_run::done;
    }
    if (!rec.try_lock()) {
        log_msg(fmt("#Passing by %s: another run holds it", path.c_str()));
        return record_run::done;
    }
    if (!rec.still_there()) return record_run::done;   // run and removed by the run that held it
    work_record_text text;
    record_read got = read_work_record(path, text);
    if (got == record_read::unreadable) {
        if (errno != ENOENT) log_msg(fmt("!Can't read %s: %s", path.c_str(), std::strerror(errno)));
        return record_run::done;
    }
    if (got == record_read::unfinished) {
        // cut short as it was written: none of its commands had begun, and
        // the file's arrival is noted again when it is handled again
        if (rec.remove() != 0) log_msg(fmt("!Can't delete %s", path.c_str()));
        return record_run::done;
    }
    command_record r;
    if (got == record_read::not_record || text.kind != work_kind::commands ||
        !parse_command_record(text.intent, text.progress, r)) {
        rec.close();
        report_bad(path);
        return record_run::done;
    }
    bool first = true;
    for (size_t i = 0; i < r.commands.size(); ++i) {
        if (r.ended[i]) continue;
        if (earlier && first) log_msg(fmt("*Running the commands left by an earlier run for %s", r.file.c_str()));
        first = false;
        if (run_command(r.commands[i], r.file, cfg.exec_timeout) == command_run::not_started) return record_run::stop;
        if (rec.note("Ended " + std::to_string(i + 1)) != record_write::done)
            log_msg(fmt("!Can't write to %s: %s", path.c_str(), std::strerror(errno)));
    }
    if (rec.remove() != 0) log_msg(fmt("!Can't delete %s", path.c_str()));
    return record_run::done;
}

}  // namespace

std::vector<std::string> command_record_lines(const command_record& r) {
    std::vector<std::string> lines;
    lines.push_back("Made " + std::to_string(r.made_sec) + " " + std::to_string(r.made_nsec));
    if (!r.arrival.empty()) lines.push_back("Arrival " + escaped(r.arrival));
    lines.push_back("File " + escaped(r.file));
    for (const auto& c : r.commands) {
        lines.push_back("Command");
        for (const auto& w : c) lines.push_back("Word " + escaped(w));
    }
    return lines;
}

bool parse_command_record(const std::vector<std::string>& intent, const std::vector<std::string>& progress,
                          command_record& out) {
    out = command_record{};
    bool made = false, file = false;
    std::string key, value, text;
    for (const auto& line : intent) {
        split_line(line, key, value);
        if (key == "Command" && value.empty() && line == key) {
            out.commands.emplace_back();
            continue;
        }
        if (!unescaped(value, text)) return false;
        if (key == "Made" && !made) {
            size_t blank = value.find(' ');
            long long sec = 0, nsec = 0;
            if (blank == std::string::npos || !whole_number(value.substr(0, blank), 1LL << 62, sec) ||
                !whole_number(value.substr(blank + 1), 999999999, nsec))
                return false;
            out.made_sec = sec;
            out.made_nsec = static_cast<long>(nsec);
            made = true;
        } else if (key == "Arrival" && out.arrival.empty() && !text.empty()) {
            out.arrival = text;
        } else if (key == "File" && !file && !text.empty()) {
            out.file = text;
            file = true;
        } else if (key == "Word" && !out.commands.empty()) {
            if (out.commands.back().empty() && (text.empty() || text[0] != '/')) return false;
            out.commands.back().push_back(text);
        } else {
            return false;
        }
    }
    if (!made || !file || out.commands.empty()) return false;
    for (const auto& c : out.commands)
        if (c.empty()) return false;
    out.ended.assign(out.commands.size(), false);
    for (const auto& line : progress) {
        split_line(line, key, value);
        long long n = 0;
        if (key != "Ended" || !whole_number(value, static_cast<long long>(out.commands.size()), n) || n < 1)
            return false;
        out.ended[static_cast<size_t>(n - 1)] = true;
    }
    return true;
}

void note_commands(run_state& run, const ctl_state& ctl, int area, const std::string& path) {
    const area_rec& a = area_table[static_cast<size_t>(area)];
    if (a.options & AREA_PASSTHRU) return;   // no file stays there
    // the file's own area, and the secondary area it may have been put into
    const area_rec& own = area_table[static_cast<size_t>(ctl.area)];
    arrived_file f{path, own.name, a.dir, ctl.tic.from.empty() ? ctl.tic.origin : ctl.tic.from,
                   ctl.area == area ? std::string() : a.name};
    std::vector<std::vector<std::string>> due = commands_due(f);
    if (due.empty()) return;
    command_queue& q = run.commands;
    if (!ctl.work_id.empty()) {
        read_arrivals(q);
        if (q.arrivals.count(ctl.work_id)) return;   // noted before this kill's replay
        q.arrivals.insert(ctl.work_id);
    }
    command_record r;
    struct timespec ts {};
    os.clock_gettime(CLOCK_REALTIME, &ts);
    r.made_sec = static_cast<long long>(ts.tv_sec);
    r.made_nsec = ts.tv_nsec;
    r.arrival = ctl.work_id;
    r.file = path;
    r.commands = due;
    noted_commands n;
    n.file = path;
    work_record rec;
    if (rec.create(run, work_kind::commands, command_record_lines(r)) == record_write::done) {
        n.record = rec.path();
    } else {
        log_msg(fmt("!Can't record the commands for %s (%s): they run at the end of this run only", path.c_str(),
                    std::strerror(errno)));
        n.commands = std::move(due);
    }
    q.noted.push_back(std::move(n));
}

std::vector<std::string> left_command_records(const run_state& run) {
    struct left {
        long long sec;
        long nsec;
        std::string path;
    };
    std::set<std::string> own;
    for (const auto& n : run.commands.noted) own.insert(n.record);
    std::vector<left> found;
    for (const auto& name : list_work_records(work_kind::commands)) {
        std::string path = hold_path(name);
        if (own.count(path)) continue;
        command_record r;
        if (!peek_record(path, r)) r = command_record{};   // set aside (or dropped) when it is taken
        found.push_back({r.made_sec, r.made_nsec, path});
    }
    std::stable_sort(found.begin(), found.end(), [](const left& a, const left& b) {
        return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
    });
    std::vector<std::string> paths;
    for (auto& l : found) paths.push_back(std::move(l.path));
    return paths;
}

void run_commands(run_state& run, const std::vector<std::string>& left) {
    auto stop = [] { log_msg("#The commands not run yet are left for the next run"); };
    for (const auto& path : left) {
        if (run_record(path, true) == record_run::stop) return stop();
    }
    for (const auto& n : run.commands.noted) {
        if (!n.record.empty()) {
            if (run_record(n.record, false) == record_run::stop) return stop();
            continue;
        }
        for (const auto& c : n.commands)
            if (run_command(c, n.file, cfg.exec_timeout) == command_run::not_started) return stop();
    }
}
