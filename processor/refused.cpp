// Refused control files tried again (/OR): after the sysop has fixed a
// password or added an area, the control files set aside in IN go through
// the run once more, without renaming by hand.
//
// Each "*.BAD" in IN whose content reads as a control file (a TIC with its
// Area and File lines; with FLEA an FLE) gets a control-file name again:
// its own with the extension TIC or FLE (in the case of its name), or, when
// a file of that name lies in IN in any case, the first free one of
// <name>-1, <name>-2, ... The file that was set aside with it
// (<file>.BAD, or <file>.<n>.BAD when that was taken; of several, the one
// whose CRC its control file gives) gets its own name back first; while
// that name is taken in IN, both stay set aside. The companion <name>.why
// goes. Then the run goes on as usual: what is still refused is set aside
// again, with its reason.
#include <algorithm>
#include <set>

#include "ctlfile.h"
#include "files.h"
#include "log.h"
#include "moxtp.h"

namespace {

constexpr int OTHER_NAMES_MAX = 1000;
constexpr const char* BAD_SUFFIX = ".BAD";

// A control file set aside, as it reads.
struct refused_control {
    std::string name;   // in IN, "<name>.BAD"
    ctl_kind kind = ctl_kind::tic;
    tic_rec tic;              // its lines
    bool crc_given = false;   // it has a CRC line
};

// True when the file reads as a control file: a TIC with Area and File
// lines, or with FLEA an FLE.
bool reads_as_control(const std::string& path, refused_control& r) {
    File f;
    struct stat st;
    if (!f.open(path, "r", links::refuse) || os.fstat(f.fd(), &st) != 0 ||
        st.st_size > static_cast<off_t>(CTL_FILE_MAX))
        return false;
    for (ctl_kind kind : {ctl_kind::fle, ctl_kind::tic}) {
        if (kind == ctl_kind::fle && !cfg.flea) continue;
        if (!f.rewind()) return false;
        ctl_state ctl;
        ctl.kind = kind;
        int rc = kind == ctl_kind::fle ? read_fle(ctl, f) : read_tic(ctl, f, tic_mode::received);
        if (rc != 0 || ctl.tic.area.empty() || ctl.tic.file.empty()) continue;
        r.kind = kind;
        r.tic = ctl.tic;
        r.crc_given = ctl.crc_given;
        return true;
    }
    return false;
}

bool ends_with_ci(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && iequals(std::string_view(s).substr(s.size() - tail.size()), tail);
}

// The name a file set aside as `bad` had: "<name>.BAD" or "<name>.<n>.BAD"
// whose <name> is `file` (case ignored); "" when it is none of those.
std::string own_name_of(const std::string& bad, const std::string& file) {
    if (file.empty() || !ends_with_ci(bad, BAD_SUFFIX)) return {};
    std::string stem = bad.substr(0, bad.size() - 4);
    if (iequals(stem, file)) return stem;
    size_t dot = stem.rfind('.');
    if (dot == std::string::npos || dot + 1 == stem.size() || not_number(stem.substr(dot + 1)) != 0) return {};
    return iequals(stem.substr(0, dot), file) ? stem.substr(0, dot) : std::string();
}

// The file set aside with the control file, among `bads`: "" for none.
std::string set_aside_with(const refused_control& r, const std::vector<std::string>& bads) {
    std::vector<std::string> candidates;
    for (const auto& b : bads) {
        if (b == r.name) continue;
        if (!own_name_of(b, r.tic.file).empty() || !own_name_of(b, r.tic.lfile).empty())
            candidates.push_back(b);
    }
    // its own name first, then by the number before .BAD
    std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& c : candidates) {
        if (!r.crc_given) return c;
        uint32_t crc = 0;
        if (file_crc32(join_path(cfg.in_dir, c), crc, links::refuse) == 0 && crc == r.tic.crc) return c;
    }
    return {};
}

// Gives the control file a control-file name: its new path, or "" (logged).
std::string name_again(const refused_control& r) {
    std::string stem = r.name.substr(0, r.name.size() - 4);   // without ".BAD"
    bool small = std::any_of(stem.begin(), stem.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
                 std::none_of(stem.begin(), stem.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    std::string ext = r.kind == ctl_kind::fle ? (small ? ".fle" : ".FLE") : (small ? ".tic" : ".TIC");
    std::string from = join_path(cfg.in_dir, r.name);
    for (int n = 0; n < OTHER_NAMES_MAX; ++n) {
        std::string to = join_path(cfg.in_dir, stem + (n == 0 ? std::string() : "-" + std::to_string(n)) + ext);
        if (rename_file(from, to) == 0) return to;
        if (errno != EEXIST) {
            log_msg(fmt("!Unable to rename %s to %s", from.c_str(), to.c_str()));
            return {};
        }
    }
    log_msg(fmt("!Unable to rename %s to %s", from.c_str(), join_path(cfg.in_dir, stem + ext).c_str()));
    return {};
}

}  // namespace

void retry_refused(run_state&) {
    std::vector<std::string> bads;
    if (!list_files(cfg.in_dir + "*.BAD", bads)) return;
    bads = oldest_first(cfg.in_dir, std::move(bads));   // as they came, for the log
    std::vector<refused_control> controls;
    for (const auto& b : bads) {
        refused_control r;
        r.name = b;
        if (reads_as_control(join_path(cfg.in_dir, b), r)) controls.push_back(std::move(r));
    }
    // A file set aside with a control file is that control file's, even
    // when it reads as one itself.
    std::vector<std::string> with(controls.size());
    std::set<std::string> claimed;
    for (size_t i = 0; i < controls.size(); ++i) {
        with[i] = set_aside_with(controls[i], bads);
        if (!with[i].empty()) claimed.insert(with[i]);
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        const refused_control& r = controls[i];
        if (claimed.count(r.name)) continue;
        std::string bad_path = join_path(cfg.in_dir, r.name);
        if (!with[i].empty()) {
            std::string from = join_path(cfg.in_dir, with[i]);
            std::string to = join_path(cfg.in_dir, own_name_of(with[i], r.tic.file).empty()
                                                       ? own_name_of(with[i], r.tic.lfile)
                                                       : own_name_of(with[i], r.tic.file));
            if (rename_file(from, to) != 0) {
                if (errno == EEXIST)
                    log_msg(fmt("*%s stays set aside: %s lies in IN", bad_path.c_str(), to.c_str()));
                else
                    log_msg(fmt("!Unable to rename %s to %s", from.c_str(), to.c_str()));
                continue;
            }
            log_msg(fmt("*%s back as %s", from.c_str(), to.c_str()));
        }
        std::string again = name_again(r);
        if (again.empty()) continue;
        log_msg(fmt("*Trying %s again as %s", bad_path.c_str(), again.c_str()));
        remove_file(why_path(bad_path));
    }
    log_flush();
}
