// The record of one run of either program: what lives from one control file
// to the next. Each program's run function makes one and passes it, or the
// part a routine needs, down to what it calls; it is torn down in one place,
// when the run function ends, also when a fatal error unwinds to main.
#pragma once

#include "busy_flag.h"
#include "ctlfile.h"
#include "descpkt.h"
#include "dup.h"
#include "filelist.h"
#include "kept_attaches.h"
#include "lock_file.h"
#include "name_listing.h"
#include "names.h"
#include "netmail.h"

struct run_state {
    run_lock lock;         // declared first, so the last to go: held while the rest is torn down
    temporaries tmp;       // TIC.$$$, PATH.$$$ and SEEN.$$$, kept open between control files
    mail_numbering mail;   // Fido mode: MAIL as listed, and the next message number
    hold_listing hold;     // the names taken in HOLD
    name_counter names;    // where make_name has got to
    spelling_watch watch;  // busy flags in other spellings, as seen in the outbounds
    kept_attaches kept;    // the attaches kept for busy systems under HOLD/BUSY/
    dup_memory dups;       // the DUP files read, as they were read
    list_wrap wrap;        // the file lists' wrap indent and character (code 100)
    desc_packet desc;      // the packet of description messages, once the first is written
};
