// DUP files: the line reader and the duplicate check that keeps a DUP file in
// memory between checks.
//
// The input's first part is the DUP file of the area FILES, which the area
// MIRROR shares through its Stopdup name; every part "grow" (at most three)
// is appended to it, in order, between the checks; a part "opts" may hold the
// words CRC2DUP, DUPBYCRC and LONGNAMES (global statements) and NoDupByCRC
// (MIRROR's local option). Before and after each growth, the names of the DUP
// file's own lines (and a few others) are checked in both areas by turns,
// with the CRC their line gives and with another one.
//
// The memory must change no answer: every check is made twice, once in a run
// that keeps the DUP file in memory across all the checks, once in a run that
// starts afresh and reads the whole file for that check alone; the answers,
// the messages and the DUP file left behind must be the same.
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "dup.h"
#include "files.h"
#include "log.h"
#include "records.h"
#include "scratch_node.h"

namespace {

constexpr const char* DUP = "dup/FILES.DUP";

constexpr const char* DUP_CONFIG =
    "IN in\nNET 234\nNODE 5\nHOLD hold\nQDIR qdir\nSTOPDUP dup\nZONE 1 out\n"
    "AREA a1 FILES\nAREA a3 MIRROR\nLocal Stopdup FILES\n";

struct check {
    std::string name;
    uint32_t crc;
    const char* area;
};

// The checks for the DUP file's text: the first word of each line as the
// name (whole, however long) with the CRC of its second word and with
// another one, and names it does not hold.
std::vector<check> checks_for(const std::string& text) {
    std::vector<check> v = {{"NEW.ZIP", 1, "FILES"}, {"new.zip", 0xFFFFFFFFu, "MIRROR"}};
    for (const auto& line : part_lines(text)) {
        if (v.size() >= 16) break;
        size_t p = 0;
        std::string name = next_word(line, p, " \t\r\v\f");
        if (!plain_file_name(name)) continue;
        uint32_t crc = static_cast<uint32_t>(std::strtoul(next_word(line, p, " \t\r\v\f").c_str(), nullptr, 16));
        const char* area = v.size() % 4 ? "FILES" : "MIRROR";
        v.push_back({name, crc, area});
        v.push_back({name, crc + 1, area});
    }
    return v;
}

struct outcome {
    std::vector<int> answers;
    std::string log;
    std::string file;
};

void open_config() {
    char arg0[] = "moxtp", arg1[] = "/CTIC.CFG";
    char* argv[] = {arg0, arg1, nullptr};
    read_config(2, argv);
}

// Runs every check of every step; with `fresh` each check starts a run of
// its own, so that nothing is remembered between checks.
outcome run_checks(scratch_node& node, const std::string& first, const std::vector<std::string>& growth,
                   const std::string& config, bool fresh) {
    node.clear();
    node.put("TIC.CFG", config);
    node.put(DUP, first);
    node.put("log", "");
    outcome o;
    dup_memory kept_dups;   // the one run's memory when checks are not fresh
    std::FILE* log = std::fopen((node.root() + "log").c_str(), "w");
    auto one_step = [&](const std::vector<check>& cs) {
        for (const auto& c : cs) {
            if (fresh) {
                isolated_run run(node);
                log_out = log;
                int r = -1;
                int code = run([&] {
                    open_config();
                    dup_memory dups;
                    tic_rec tic;
                    tic.file = c.name;
                    tic.crc = c.crc;
                    r = ck_stopdup(dups, tic, c.area);
                });
                o.answers.push_back(code ? -code : r);
            } else {
                tic_rec tic;
                tic.file = c.name;
                tic.crc = c.crc;
                int r = -1;
                try {
                    r = ck_stopdup(kept_dups, tic, c.area);
                } catch (const fatal_exit& e) {
                    r = -e.code;
                }
                o.answers.push_back(r);
            }
        }
    };
    std::string text = first;
    auto step_checks = [&] { return checks_for(text); };
    if (fresh) {
        for (size_t step = 0; step <= growth.size(); ++step) {
            if (step > 0) {
                node.append(DUP, growth[step - 1]);
                text += growth[step - 1];
            }
            one_step(step_checks());
            text = node.read(DUP);
        }
    } else {
        isolated_run run(node);
        log_out = log;
        int code = run([&] {
            open_config();
            for (size_t step = 0; step <= growth.size(); ++step) {
                if (step > 0) {
                    node.append(DUP, growth[step - 1]);
                    text += growth[step - 1];
                }
                one_step(step_checks());
                text = node.read(DUP);
            }
        });
        if (code) o.answers.push_back(-code);
    }
    std::fclose(log);
    o.log = node.read("log");
    o.file = node.read(DUP);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch_node node("dup");
    auto parts = split_input(data, size);
    std::string first;
    std::vector<std::string> growth;
    std::string config = DUP_CONFIG;
    for (const auto& p : parts) {
        if (p.name.empty()) first = p.data;
        else if (p.name == "grow" && growth.size() < 3) growth.push_back(p.data);
        else if (p.name == "opts") {
            for (const char* w : {"CRC2DUP", "DUPBYCRC", "LONGNAMES"})
                if (p.data.find(w) != std::string::npos) config = std::string(w) + "\n" + config;
            if (p.data.find("NoDupByCRC") != std::string::npos) config += "Local NoDupByCRC\n";
        }
    }
    // The line reader on its own, on every line of the input.
    for (const auto& line : part_lines(std::string_view(reinterpret_cast<const char*>(data), size))) {
        std::string name;
        uint32_t crc = 0;
        int n = parse_dup_line(line, name, crc);
        if (n < 0 || n > 2 || name.size() > DUP_NAME_LEN) finding("parse_dup_line out of range");
    }
    outcome kept = run_checks(node, first, growth, config, false);
    outcome fresh = run_checks(node, first, growth, config, true);
    if (kept.answers != fresh.answers) finding("a DUP file kept in memory answers otherwise than a fresh reading");
    if (kept.file != fresh.file) finding("a DUP file kept in memory leaves another DUP file");
    if (kept.log != fresh.log) finding("a DUP file kept in memory logs otherwise than a fresh reading");
    return 0;
}
