// A node tree in a temporary directory with a TIC.CFG, for running moxtp
// on received control files.
#pragma once

#include <string>
#include <vector>

#include "crc32.h"
#include "fileio.h"
#include "helpers.h"

struct node_tree {
    temp_dir d;
    std::string extra;   // global statements in front of the defaults
    std::string areas;   // AREA statements with their node lists

    node_tree() {
        for (auto dir : {"in", "hold", "qdir", "out", "out.002", "a1", "a2", "a3", "dup", "repl", "tmp"})
            make_dir(d / dir);
        areas = "AREA " + p("a1") + " FILES\n1:234/1 pw1 *\n1:234/2 pw2\n1:234/3 pw3 C\n";
    }
    std::string p(const std::string& rel) const { return d / rel; }
    std::string cfg_path() const { return p("TIC.CFG"); }
    void write_cfg() const {
        write_file(cfg_path(), extra + "IN " + p("in") + "\nNET 234\nNODE 5\nHOLD " + p("hold") + "\nQDIR " +
                                   p("qdir") + "\nTEMP " + p("tmp") + "\nZONE 1 " + p("out") + "\nZONE 2 " +
                                   p("out.002") + "\n" + areas);
    }
    // A received file in IN and its CRC in capitals.
    std::string received(const std::string& name, const std::string& content) const {
        write_file(p("in/" + name), content);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", crc32_of(content.data(), content.size()));
        return buf;
    }
    // A control file in IN from lines, each ended with CR LF.
    void control(const std::string& name, const std::vector<std::string>& lines) const {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        write_file(p("in/" + name), text);
    }
    // The usual TIC from 1:234/1 for a file in IN.
    void tic(const std::string& ctl, const std::string& file, const std::string& content,
             const std::vector<std::string>& more = {}, const std::string& area = "FILES") const {
        std::string crc = received(file, content);
        std::vector<std::string> lines = {"Area " + area, "File " + file, "Desc A test file", "Origin 1:234/1",
                                          "From 1:234/1", "CRC " + crc};
        lines.insert(lines.end(), more.begin(), more.end());
        lines.push_back("Path 1:234/1 1700000000 Tue Nov 14 22:13:20 2023 GMT");
        lines.push_back("Seenby 1:234/1");
        lines.push_back("Pw pw1");
        control(ctl, lines);
    }
    run_result run(const std::vector<std::string>& args = {}) const {
        write_cfg();
        std::vector<std::string> all = {"/C" + cfg_path()};
        all.insert(all.end(), args.begin(), args.end());
        return run_moxtp_inproc(all, d.path);
    }
    std::vector<std::string> files(const std::string& dir) const { return list_dir(p(dir)); }
};

// The log lines in the "C text" form.
inline std::vector<std::string> texts(const run_result& r) { return log_texts(r.out); }

// The last log line of a run, without the bell of a fatal error.
inline std::string last_msg(const run_result& r) {
    auto lines = texts(r);
    while (!lines.empty() && lines.back() == "\a") lines.pop_back();
    return lines.empty() ? std::string() : lines.back();
}
