// A node tree of a fuzz target's own, and the state of a fresh run for every
// input.
//
// The tree lies in a private directory (below MOXT_FUZZ_DIR, else /dev/shm,
// else /tmp) and is emptied before every input. Every path a target gives the
// programs is relative: the tree is the current directory while an input is
// worked on, so whatever names the input holds, the programs only ever touch
// files inside the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input_parts.h"
#include "log.h"

// The directories of every scratch tree.
extern const char* const node_dirs[];

// The configuration most targets run with: this system is 1:234/5 (and
// 2:280/50), three areas (FILES with a pre-release, a crash and an FLE system;
// NEWS passthrough; MIRROR with FILES as its secondary area), every
// directory relative to the tree.
extern const char* const default_config;

// The clock of every run stands still at 01:07:09 EST, 4 March 2024.
constexpr int32_t fuzz_now = 1709618829;

class scratch_node {
public:
    explicit scratch_node(const char* target);
    ~scratch_node();
    scratch_node(const scratch_node&) = delete;
    scratch_node& operator=(const scratch_node&) = delete;

    const std::string& root() const { return root_; }   // ends in '/'
    // Removes everything in the tree and makes its directories again.
    void clear();
    // Writes a file below the tree (the directory must exist).
    void put(const std::string& rel, std::string_view content) const;
    // Appends to a file below the tree.
    void append(const std::string& rel, std::string_view content) const;
    std::string read(const std::string& rel) const;
    // The names in a directory below the tree, sorted.
    std::vector<std::string> list(const std::string& rel) const;
    bool has(const std::string& rel) const;
    // Puts every part whose name is "DIR/FILE" (DIR one of node_dirs, FILE a
    // plain name) into the tree; returns the parts it did not take.
    std::vector<input_part> place(const std::vector<input_part>& parts) const;

private:
    std::string root_;
};

// A name that place() takes for a file of a directory: not empty, not "." or
// "..", at most 64 bytes, no '/' and no NUL.
bool plain_name(std::string_view name);

// A passthrough record names a file that the passthrough pass may delete:
// only a relative path without ".." is sure to lie inside the tree.
bool safe_record(std::string_view content);

// Configuration text from an input: lines that could name a place outside the
// tree (a word beginning with '/', or "..") are left out.
std::string tree_config(std::string_view text);

// One input's work as a run of its own: every process-wide value back at its
// start, the log and the console thrown away (shown on standard error with
// MOXT_FUZZ_LOG set), the clock standing still, the faults of the plan in the
// file layer (fault_plan.h), the tree the current directory. A fatal error
// ends the work with its code as it ends a program. Returns that code, or 0.
class isolated_run {
public:
    explicit isolated_run(const scratch_node& node);
    ~isolated_run();
    isolated_run(const isolated_run&) = delete;
    isolated_run& operator=(const isolated_run&) = delete;

    template <class F>
    int operator()(F&& work) {
        try {
            work();
        } catch (const fatal_exit& e) {
            return e.code;
        }
        return 0;
    }

private:
    std::string old_cwd_;
};

// Runs moxtp_main on the tree with the arguments (the configuration "TIC.CFG"
// comes first); returns its exit code.
int run_moxtp(const scratch_node& node, const std::vector<std::string>& args = {});

// Ends the fuzzing with a report when an invariant does not hold.
[[noreturn]] void finding(const std::string& what);
