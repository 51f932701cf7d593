// The record of one run of either program: what lives from one control file
// to the next. Each program's main function makes one and hands it to its
// run function, which passes it, or the part a routine needs, down to what
// it calls. It is torn down in one place, when the main function ends, after
// every file of the run has been closed (also when a fatal error ended the
// run): it closes nothing that is still in use. Each part is declared by the
// module it belongs to.
//
// What the run keeps true:
//  1. The lock (run_lock) is taken by the processor before it touches any
//     file but TIC.CFG, and by the announcer as soon as its dialogue is over
//     (the dialogue's duplicate test records nothing); it lasts until every
//     other part is done, and is released before the run's commands (EXEC)
//     are run, which change nothing but their own records.
//  2. A FLO line is appended only while the run holds that system's busy
//     flag (`flags`, taken through `watch`); a busy system's lines go to its
//     kept flow file under HOLD/BUSY/ instead, and move into the real one
//     only under its flag. The run holds a flag across its consecutive
//     changes to the system's flow files, about a second at a time (each
//     change begins with flags.begin_change()); release_flags() removes
//     them all at the end of each pass and before any wait, and the run's
//     end removes them however it ends (a fatal error included); only the
//     signal handler's list of held flags is process-wide.
//  3. A name from make_name is in the HOLD listing (`hold`) before its file
//     exists, and a name that any flow-file line names is never given out.
//  4. A message number is taken only by creating its file exclusively in
//     MAIL, and `mail` knows every number the run has taken.
//  5. The temporaries are emptied for every control file that needs them,
//     so none reads what another left; they are removed once the passes (in
//     the announcer: the distribution) are done. A fatal error closes them
//     with every open file and leaves them where they are.
//  6. The description packet keeps its "$$$" name until close_desc_packet
//     gives it its ".pkt" name at the end of the run: a run that ends on a
//     fatal error never hands a half-written packet to the tosser.
//  7. TIC.CFG as it was before the run's first FileFix change is kept as
//     its .bak copy once (`cfg_bak`): later changes of the run leave it.
//  8. A new file's announcement entries are in the spool (`announce`)
//     before its control file goes, and the spool goes only once the packet
//     holding its messages has its ".pkt" name (post_announcements).
#pragma once

#include "announce_spool.h"
#include "busy_flag.h"
#include "cfg_rewrite.h"
#include "command_records.h"
#include "ctlfile.h"
#include "descpkt.h"
#include "dup.h"
#include "filelist.h"
#include "forward_record.h"
#include "kept_attaches.h"
#include "lock_file.h"
#include "name_listing.h"
#include "names.h"
#include "netmail.h"
#include "purge.h"

struct run_state {
    run_lock lock;         // MOXT.LCK, held to the end of the run
    // The DUP files read, as they were read. Declared early, so freed late:
    // its many small entries, freed after the other parts' large blocks,
    // cost the allocator no sweep over them all.
    dup_memory dups;
    temporaries tmp;       // TIC.$$$, PATH.$$$ and SEEN.$$$, kept open between control files
    mail_numbering mail;   // MAIL as listed (FileFix, Fido mode), and the next attach's number
    hold_listing hold;     // the names taken in HOLD
    name_counter names;    // where make_name has got to
    // ... for the work records (work_record.h): counted apart, so that a
    // record never moves the names of the control files it names
    name_counter work_names;
    spelling_watch watch;  // busy flags in other spellings, as seen in the outbounds
    busy_flags flags{watch};   // the busy flags the run holds across its changes to flow files
    kept_attaches kept;    // the attaches kept for busy systems under HOLD/BUSY/
    list_wrap wrap;        // the file lists' wrap indent and character (code 100)
    desc_packet desc;      // the packet of description messages, once the first is written
    announce_spool announce;   // the new files to announce, and what the run knows of them
    cfg_backup cfg_bak;    // FileFix: TIC.CFG before the run's first change, kept as .bak
    forwarding_records forwardings;   // the records left standing, and the one to use next
    command_queue commands;   // EXEC: the commands noted for the files put in place
    purge_due purge;       // Keep and Purge: the areas that got a file in the run

    // Removes every busy flag the run holds: at the end of each pass, before
    // any wait or command, and when the run ends.
    void release_flags() { flags.release(); }
};
