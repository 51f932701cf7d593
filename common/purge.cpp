/*
 * Deletes files that have outgrown an area's count or age limits. purge_areas picks the areas due
 * and purge_area takes each through the same steps: the list gives the candidates, choose_purged
 * decides without touching the disk, still attached files drop out, and the rest lose their list
 * entries before they are deleted.
 */
#include "purge.h"

#include <algorithm>
#include <map>

#include "dates.h"
#include "filelist.h"
#include "files.h"
#include "log.h"
#include "pending_attaches.h"
#include "run_state.h"

namespace {

constexpr long long SECONDS_A_DAY = 86400;

bool earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The name in the area's directory that an entry's first word gives: a
// bare name, or a path whose directory is the area's; "" for none.
std::string named_in(const area_rec& a, const std::string& word) {
    // A word with a directory counts only when that directory is the area's own, so a list entry
    // pointing elsewhere does not make a file there a candidate.
    std::string dir = dir_part(word);
    if (!dir.empty() && !same_file(dir, a.dir)) return {};
    std::string name = name_part(word);
    if (!plain_file_name(name)) return {};
    return find_name_ci(a.dir, name);
}

void purge_area(const area_rec& a, pending_attaches& pending) {
    std::vector<listed_file> files;
    if (!listed_files(a, files)) return;
    std::vector<purge_choice> chosen = choose_purged(a, std::move(files), now());
    std::vector<purge_choice> going;
    for (auto& c : chosen) {
        std::string path = join_path(a.dir, c.name);
        // The choice is not made again after this: with Keep 3 and five matching files, an
        // attached one among the two oldest just stays, and no newer file goes in its place.
        if (pending.names(path)) {
            log_msg(fmt("*%s is still attached: purged once its attaches are gone", path.c_str()));
            continue;
        }
        going.push_back(std::move(c));
    }
    if (going.empty()) return;
    std::vector<std::string> names;
    for (const auto& c : going) names.push_back(c.name);
    area_list list = list_of_area(a);
    // The entries first: the list never names a file that is gone.
    if (remove_list_entries(list.path, names, list.wrap_char) < 0) return;
    for (const auto& c : going) {
        std::string path = join_path(a.dir, c.name);
        log_msg(fmt("#Purging %s from %s %s", c.name.c_str(), a.name.c_str(), c.why.c_str()));
        if (remove_file(path) != 0) log_msg(fmt("!Unable to delete %s", path.c_str()));
    }
}

}  // namespace

void note_area_got_file(purge_due& due, const area_rec& a) { due.areas.insert(to_upper(a.name)); }

bool listed_files(const area_rec& a, std::vector<listed_file>& out) {
    out.clear();
    area_list list = list_of_area(a);
    std::vector<std::string> words;
    if (!read_list_entries(list.path, list.wrap_char, words)) return false;
    // Empty when the list lies outside the area's directory; otherwise it lets an entry for the
    // list itself be passed over below.
    std::string list_name = same_file(dir_part(list.path), a.dir) ? name_part(list.path) : std::string();
    std::map<std::string, size_t> at;   // a name's place in `out`
    for (size_t place = 0; place < words.size(); ++place) {
        std::string name = named_in(a, words[place]);
        if (name.empty() || name == list_name) continue;
        struct stat st;
        if (os.stat(join_path(a.dir, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto it = at.find(name);
        if (it != at.end()) {   // named again: its place is the later one
            // For the words A, B, A the result holds A with place 2 and B with place 1, so
            // choose_purged takes B as the older.
            out[it->second].place = place;
            continue;
        }
        at[name] = out.size();
        out.push_back(listed_file{name, place, st.st_ctim});
    }
    return true;
}

std::vector<purge_choice> choose_purged(const area_rec& a, std::vector<listed_file> files, time_t now) {
    std::stable_sort(files.begin(), files.end(), [](const listed_file& x, const listed_file& y) {
        return x.place != y.place ? x.place < y.place : earlier(x.put, y.put);
    });
    std::vector<purge_choice> out;
    size_t matching = 0;
    if (a.keep > 0)
        for (const auto& f : files) matching += wild_match(a.keep_pattern, f.name) ? 1 : 0;
    // The comparison comes before the subtraction because size_t would wrap: five matches with
    // Keep 3 give 2, two matches give 0.
    size_t over = matching > static_cast<size_t>(a.keep) ? matching - static_cast<size_t>(a.keep) : 0;
    for (const auto& f : files) {
        if (a.keep > 0 && over > 0 && wild_match(a.keep_pattern, f.name)) {
            --over;
            out.push_back({f.name, fmt("(keep %d)", a.keep)});
        } else if (a.purge_days > 0 &&
                   static_cast<long long>(now) - static_cast<long long>(f.put.tv_sec) > a.purge_days * SECONDS_A_DAY) {
            // Reached also by files that Keep lets stay, so age can remove even the newest. With
            // 30 days the limit is 2592000 seconds: a file of exactly that age stays, one a second
            // older goes.
            out.push_back({f.name, fmt("(older than %d days)", a.purge_days)});
        }
    }
    return out;
}

void purge_areas(run_state& run) {
    if (cfg.opt_check) return;
    pending_attaches pending;   // MAIL and the kept attaches read once for every area
    for (const auto& a : area_table) {
        if ((a.keep == 0 && a.purge_days == 0) || (a.options & AREA_PASSTHRU)) continue;
        if (!cfg.opt_purge && run.purge.areas.count(to_upper(a.name)) == 0) continue;
        purge_area(a, pending);
    }
}
