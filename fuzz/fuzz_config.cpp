// The configuration file and the node lists of its areas.
//
// The input's first part is TIC.CFG; a part "args" holds further command-line
// arguments, one a line. Directories named relative to the tree exist (in,
// hold, qdir, out, out.002, a1, a2, a3, dup, repl, tmp, mail, dog). After the
// configuration is read, every area's node list is read from its position in
// the file, as the forwarding does, and the pre-release systems picked out.
//
// Checked: what the reader builds keeps to its capacities (area tags of at
// most eight characters, 40 with LONGNAMES, at most 16 AKAs, node lists of at most 100 systems,
// passwords of at most eight characters) and every secondary area exists.
#include "config.h"
#include "longnames.h"
#include "records.h"
#include "scratch_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch_node node("config");
    node.clear();
    auto parts = node.place(split_input(data, size));
    std::vector<std::string> args = {"moxtp", "/CTIC.CFG"};
    bool have_cfg = false;
    for (const auto& p : parts) {
        if (p.name.empty() && !have_cfg) {
            node.put("TIC.CFG", p.data);
            have_cfg = true;
        } else if (p.name == "args") {
            for (const auto& a : part_lines(p.data))
                if (args.size() < 12) args.push_back(a);
        }
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    isolated_run run(node);
    run([&] {
        read_config(static_cast<int>(args.size()), argv.data());
        // The setup check reads on past every error to report them all; its
        // tables are reported on, never used for a run.
        if (cfg.check_setup) return;
        for (const auto& a : area_table) {
            if (a.name.empty() || a.name.size() > area_tag_capacity()) finding("an area tag beyond its capacity");
            int index = 0;
            if (!a.secondary.empty() && find_area(a.secondary, index) != 0) finding("a secondary area that does not exist");
            if (find_area(a.name, index) != 0) finding("an area that find_area does not find");
        }
        int akas = 0;
        for (const auto& k : aka_table) akas += k.net != 0;
        if (akas > MAX_AKAS) finding("too many AKAs");
        for (size_t i = 0; i < area_table.size(); ++i) {
            if (!seek_cfg(area_table[i].inpos)) continue;
            node_list list;
            if (read_node_list(list) != 0) continue;
            if (list.size() > static_cast<size_t>(MAX_NODES)) finding("a node list beyond its capacity");
            for (const auto& n : list)
                if (n.pw.empty() || n.pw.size() > PW_LEN) finding("a node's password beyond its capacity");
            keep_prerelease_nodes(list);
            for (const auto& n : list)
                if (!(n.marks & NODE_PRERELEASE)) finding("keep_prerelease_nodes keeps another system");
        }
    });
    return 0;
}
