// TIC and FLE control files: the readers, the copy pass into the
// temporaries, and the writers of outbound control files.
#pragma once

#include <string>

#include "ctl_state.h"
#include "fileio.h"
#include "records.h"

// The common-lines, path and seen-by temporaries ("TIC.$$$", "PATH.$$$",
// "SEEN.$$$" in TEMP) of a run, opened and removed by the distributing caller.
struct temporaries {
    File tic;    // the lines every outbound control file of the file shares
    File path;   // the path lines of the received control file
    File seen;   // its seen-by lines, then those of the systems it goes to
};
constexpr const char* TMP_TIC_NAME = "TIC.$$$";
constexpr const char* TMP_PATH_NAME = "PATH.$$$";
constexpr const char* TMP_SEEN_NAME = "SEEN.$$$";

enum class tic_mode { received, prerelease };

// Fills ctl.tic (and ctl.crc_given) from the TIC keyword lines: 0, or 1
// when a keyword line that needs a value has none.
int read_tic(ctl_state& ctl, File& f, tic_mode mode);
// Reads the five lines of an FLE into ctl.tic: 0, or 1.
int read_fle(ctl_state& ctl, File& f);
// The described file (tic.file) as it lies in `dir`, found ignoring case,
// or "" when it is not there. With LONGNAMES, when the File name is not in
// `dir` but the long name of an Lfile or Fullname line (tic.lfile) is, the
// long name is the file's name: tic.file becomes it and tic.short_file
// keeps the File line's name.
std::string find_described_file(tic_rec& tic, const std::string& dir);
// Sorts the lines of a control file of that kind (or of a pre-release
// record, read as a TIC) into the three temporaries: 0, or 1 on a read
// error.
int copy_control_lines(temporaries& tmp, ctl_kind kind, File& ctl);

// File, (FSC87: Size,) Desc, CRC, (announcer: Replaces,) Created by: into
// the common-lines temporary `out`. The Size line gives the size of the file
// at ctl.file_path; false when that cannot be had (reported).
bool write_tic_body(File& out, const ctl_state& ctl);
// "Path %d:%s/%s %ld %s GMT" for the time t.
std::string path_line(int32_t t);
// The lines that every outbound TIC of one file shares, read once for all
// its systems: the rest of tmp.tic from where it stands and, in the
// processor, the seen-by lines of tmp.seen. false on a read error.
bool read_tic_shared(temporaries& tmp, std::string& shared);
// One complete outbound TIC for list[index], its shared lines read from the
// temporaries (with FSC87 a To line names list[index]): 0, or 1.
int write_tic_head(temporaries& tmp, const tic_rec& tic, File& out, const node_list& list, const std::string& area,
                   int index);
// The same with the shared lines given, for the announcer's control file
// (its Origin through the AKA it uses towards the system) when `announcer`.
// The whole control file is written at once; 1 when it cannot be
// (reported, the caller removes it).
int write_tic_head(const tic_rec& tic, File& out, const node_list& list, const std::string& area, int index,
                   const std::string& shared, bool announcer);
// One complete outbound FLE for list[index] (the announcer's when
// ctl.announcer, its seen-by lines from ctl.combined_list): 0, or 1.
int write_fle(temporaries& tmp, const ctl_state& ctl, File& out, const node_list& list, int index,
              const std::string& area);
// Seenby lines of an FLE from tmp.seen: 0, or 1.
int append_fle_seenbys(temporaries& tmp, File& out);

// The address of a seen-by line: "seenby" in any case, one character, then
// an address token. false when the line does not give one.
bool seenby_address(const std::string& line, fido_addr& a);
