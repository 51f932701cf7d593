// The records of held and passthrough files in HOLD, as the release pass and
// the passthrough pass read them.
//
// The input's first part is a pre-release record (hold/MX000000.TOK), a part
// "pt" a passthrough record (hold/MX000000.PT); parts "DIR/NAME" are further
// files of the node (more records, FLO files, the files they name); a part
// "longnames" makes the configuration hold LONGNAMES. The node
// always holds the file WAIT.ZIP waiting in QDIR, named by a FLO file of
// 1:234/2 together with its control file, and a tossed passthrough file
// a2/PASS.ZIP. Then the release pass and the passthrough pass run as a
// processor run starts them.
#include "config.h"
#include "moxtp.h"
#include "records.h"
#include "scratch_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch_node node("records");
    node.clear();
    node.put("qdir/WAIT.ZIP", "waiting");
    node.put("hold/MX100000.tic", "Area FILES\r\n");
    node.put("out/00EA0002.FLO", "qdir/WAIT.ZIP\r\n#hold/MX100000.tic\r\n");
    node.put("a2/PASS.ZIP", "passing");
    auto parts = node.place(split_input(data, size));
    node.put("TIC.CFG", find_part(parts, "longnames") ? std::string("LONGNAMES\n") + default_config : default_config);
    for (const auto& p : parts) {
        if (p.name.empty()) node.put("hold/MX000000.TOK", p.data);
        else if (p.name == "pt" && safe_record(p.data)) node.put("hold/MX000000.PT", p.data);
    }
    // A record placed by name must not lead outside the tree either.
    for (const auto& name : node.list("hold")) {
        if (name.size() > 3 && iequals(name.substr(name.size() - 3), ".PT") && !safe_record(node.read("hold/" + name)))
            node.put("hold/" + name, "");
    }
    isolated_run isolated(node);
    isolated([&] {
        char arg0[] = "moxtp", arg1[] = "/CTIC.CFG";
        char* argv[] = {arg0, arg1, nullptr};
        read_config(2, argv);
        run_state run;
        release_files(run);
        std::vector<std::string> hold_names;
        if (!list_names(cfg.hold_dir, hold_names)) hold_names.clear();
        test_passthru_files(run, hold_names);
    });
    return 0;
}
