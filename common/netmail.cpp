#include "netmail.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "attached.h"
#include "dates.h"
#include "log.h"
#include "work_record.h"

namespace {

bool mail_listed(const mail_numbering& mail) { return mail.listed && mail.dir == cfg.mail_dir; }

// A message file of that number lies in MAIL now. The run takes numbers
// only above the highest one known, so only such a number is new to it.
void number_taken(mail_numbering& mail, int number) {
    if (!mail_listed(mail) || number <= mail.highest) return;
    mail.highest = number;
    mail.since.push_back(number);
}

int16_t after(int number) { return number >= MSG_NUMBER_MAX ? 0 : static_cast<int16_t>(number + 1); }

void put16(msg_header_bytes& b, size_t off, uint16_t v) {
    b[off] = static_cast<unsigned char>(v & 0xFF);
    b[off + 1] = static_cast<unsigned char>(v >> 8);
}

void put32(msg_header_bytes& b, size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[off + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

uint16_t get16(const msg_header_bytes& b, size_t off) {
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

uint32_t get32(const msg_header_bytes& b, size_t off) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[off + i]) << (8 * i);
    return v;
}

template <size_t N>
void put_text(msg_header_bytes& b, size_t off, const std::array<char, N>& field) {
    std::memcpy(b.data() + off, field.data(), N);
}

template <size_t N>
void get_text(const msg_header_bytes& b, size_t off, std::array<char, N>& field) {
    std::memcpy(field.data(), b.data() + off, N);
}

// Copies a text into a cleared field, cut so that a terminator remains.
template <size_t N>
void set_text(std::array<char, N>& field, const std::string& text) {
    field.fill(0);
    std::memcpy(field.data(), text.data(), std::min(text.size(), N - 1));
}

template <size_t N>
std::string field_text(const std::array<char, N>& field) {
    const char* end = static_cast<const char*>(std::memchr(field.data(), 0, N));
    return std::string(field.data(), end ? static_cast<size_t>(end - field.data()) : N);
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first word of a text, leading white space skipped, at most `max`
// characters (the rule of scanf's " %Ns").
std::string first_word(const std::string& s, size_t max) {
    size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && j - i < max && !is_space(s[j])) ++j;
    return s.substr(i, j - i);
}

// The number a message file name starts with; false when it does not fit a
// message number (a name without leading digits counts as 0).
bool leading_number(const std::string& name, int& number) {
    long v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > MSG_NUMBER_MAX) return false;
    }
    number = static_cast<int>(v);
    return true;
}

bool needs_intl(const node_rec& n) { return n.zone != cfg.our_zone || cfg.force_intl; }

}  // namespace

// ---- the header ---------------------------------------------------------------------------

msg_header_bytes serialize_msg_header(const msg_header& h) {
    msg_header_bytes b{};
    put_text(b, MSG_OFF_FROM, h.from);
    put_text(b, MSG_OFF_TO, h.to);
    put_text(b, MSG_OFF_SUBJECT, h.subject);
    put_text(b, MSG_OFF_DATE, h.date);
    put16(b, MSG_OFF_TIMES_READ, h.times_read);
    put16(b, MSG_OFF_DEST_NODE, h.dest_node);
    put16(b, MSG_OFF_ORIG_NODE, h.orig_node);
    put16(b, MSG_OFF_COST, h.cost);
    put16(b, MSG_OFF_ORIG_NET, h.orig_net);
    put16(b, MSG_OFF_DEST_NET, h.dest_net);
    put16(b, MSG_OFF_WRITTEN_DATE, h.written_date);
    put16(b, MSG_OFF_WRITTEN_TIME, h.written_time);
    put32(b, MSG_OFF_ARRIVED, h.arrived);
    put16(b, MSG_OFF_REPLY_TO, h.reply_to);
    put16(b, MSG_OFF_ATTR, h.attr);
    put16(b, MSG_OFF_NEXT_REPLY, h.next_reply);
    return b;
}

msg_header parse_msg_header(const unsigned char* bytes, size_t n) {
    msg_header_bytes b{};
    std::memcpy(b.data(), bytes, std::min(n, MSG_HEADER_LEN));
    msg_header h;
    get_text(b, MSG_OFF_FROM, h.from);
    get_text(b, MSG_OFF_TO, h.to);
    get_text(b, MSG_OFF_SUBJECT, h.subject);
    get_text(b, MSG_OFF_DATE, h.date);
    h.times_read = get16(b, MSG_OFF_TIMES_READ);
    h.dest_node = get16(b, MSG_OFF_DEST_NODE);
    h.orig_node = get16(b, MSG_OFF_ORIG_NODE);
    h.cost = get16(b, MSG_OFF_COST);
    h.orig_net = get16(b, MSG_OFF_ORIG_NET);
    h.dest_net = get16(b, MSG_OFF_DEST_NET);
    h.written_date = get16(b, MSG_OFF_WRITTEN_DATE);
    h.written_time = get16(b, MSG_OFF_WRITTEN_TIME);
    h.arrived = get32(b, MSG_OFF_ARRIVED);
    h.reply_to = get16(b, MSG_OFF_REPLY_TO);
    h.attr = get16(b, MSG_OFF_ATTR);
    h.next_reply = get16(b, MSG_OFF_NEXT_REPLY);
    return h;
}

// ---- reading back -----------------------------------------------------------------------------

int read_msg_header(File& f, msg_header& h) {
    h = msg_header{};
    msg_header_bytes b{};
    size_t got = 0;
    while (got < MSG_HEADER_LEN) {
        long n = f.read(b.data() + got, MSG_HEADER_LEN - got);
        if (n < 0) return 1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    h = parse_msg_header(b.data(), got);
    return 0;
}

head_read read_msg_header(const dir_handle& mail, const std::string& name, msg_header& h) {
    msg_header_bytes b{};
    size_t got = 0;
    head_read st = read_file_head(mail, name, b.data(), b.size(), got);
    h = parse_msg_header(b.data(), got);
    return st;
}

bool is_own_attach(const msg_header& h) {
    if ((h.attr & MSG_OWN_ATTACH) != MSG_OWN_ATTACH) return false;
    return iequals(first_word(field_text(h.from), MSG_FROM_WORD_LEN), PRODUCT_ID);
}

std::string msg_subject(const msg_header& h) { return field_text(h.subject); }

std::string msg_from_name(const msg_header& h) { return field_text(h.from); }
std::string msg_to_name(const msg_header& h) { return field_text(h.to); }

void set_msg_names(msg_header& h, const std::string& from, const std::string& to) {
    set_text(h.from, from);
    set_text(h.to, to);
}

void set_msg_date(msg_header& h, int32_t when) {
    struct tm t = local_time(when);
    std::string month = date_text(t).substr(4, 3);
    set_text(h.date, fmt("%02d %3.3s %02d %02d:%02d:%02d", t.tm_mday, month.c_str(), t.tm_year % 100, t.tm_hour,
                         t.tm_min, t.tm_sec));
    h.date[MSG_DATE_FIELD - 1] = static_cast<char>(0xFF);
    h.written_date = static_cast<uint16_t>((((t.tm_year - 80) & 0x7F) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    h.written_time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

std::string msg_subject_word(const msg_header& h) {
    return first_word(msg_subject(h), MSG_SUBJECT_FIELD);
}

int set_msg_subject(msg_header& h, const std::string& text) {
    if (text.size() > MSG_SUBJECT_MAX) return 1;
    set_text(h.subject, text);
    return 0;
}

int write_msg_header(File& f, const msg_header& h) {
    if (!f.rewind()) return 1;
    msg_header_bytes b = serialize_msg_header(h);
    if (!f.write(b.data(), b.size())) return 1;
    return f.flush() ? 0 : 1;
}

// ---- writing ----------------------------------------------------------------------------------

std::string msg_path(int number) { return join_path(cfg.mail_dir, std::to_string(number) + ".msg"); }

namespace {

void list_mail(mail_numbering& mail) {
    if (mail_listed(mail)) return;
    int highest = 0;
    std::vector<std::string> names;
    list_files(join_path(cfg.mail_dir, "*.MSG"), names);
    for (const auto& name : names) {
        int number = 0;
        // a number too large for a message number is not one of ours
        if (leading_number(name, number)) highest = std::max(highest, number);
    }
    mail.listed = true;
    mail.dir = cfg.mail_dir;
    mail.highest = highest;
    mail.names = std::move(names);
    mail.since.clear();
}

}  // namespace

int16_t find_next_msg_number(mail_numbering& mail) {
    list_mail(mail);
    // with MSG_NUMBER_MAX taken no number is left (0)
    return after(mail.highest);
}

std::vector<std::string> mail_messages(mail_numbering& mail) {
    list_mail(mail);
    std::vector<std::string> names = mail.names;
    for (int number : mail.since) names.push_back(name_part(msg_path(number)));
    return names;
}

namespace {

// Creates message `number` in MAIL exclusively, moving the number on past
// every one that another program has taken meanwhile: a message is only
// ever created, never written over. False (logged) when no file was made.
bool create_msg_file(mail_numbering& mail, File& f, int16_t& number, std::string& path) {
    for (;;) {
        if (number < 1) {
            log_msg(fmt("!No netmail message number left in %s", cfg.mail_dir.c_str()));
            return false;
        }
        path = msg_path(number);
        if (f.open(path, "wbx")) break;
        if (errno != EEXIST) {
            log_msg(fmt("!Can't open %s", path.c_str()));
            return false;
        }
        number_taken(mail, number);
        number = after(number);
    }
    number_taken(mail, number);
    return true;
}

}  // namespace

int write_stored_msg(mail_numbering& mail, const msg_header& h, const std::string& text, int16_t& number,
                     std::string& path) {
    File f;
    if (!create_msg_file(mail, f, number, path)) return 1;
    number = after(number);
    msg_header_bytes b = serialize_msg_header(h);
    f.write(b.data(), b.size());
    f.write(text);
    f.write("\0", 1);
    if (f.close() != 0) {
        log_msg(fmt("!Can't write %s", path.c_str()));
        remove_file(path);
        return 1;
    }
    return 0;
}

namespace {

// An attach message is written whole under this name in MAIL, then given
// its number's name in one rename that never replaces: no program ever
// reads part of one, and a killed run leaves none under a message's name.
constexpr const char* MSG_TEMP_NAME = "MOXTMSG.$$$";

}  // namespace

int write_netmail_msg(mail_numbering& mail, const msg_header& msg, const node_list& list, int index) {
    const node_rec& n = list[static_cast<size_t>(index)];
    if (mail.next_msg_number < 1) {
        log_msg(fmt("!No netmail message number left in %s", cfg.mail_dir.c_str()));
        return 1;
    }
    std::string temp = join_path(cfg.mail_dir, MSG_TEMP_NAME);
    // One that a killed run left has no message's name: it goes.
    if (!mail.temp_checked) {
        remove_file(temp);
        mail.temp_checked = true;
    }
    File f;
    if (!f.open(temp, "wbx")) {
        int e = errno;
        log_msg(fmt("!Can't open %s", msg_path(mail.next_msg_number).c_str()));
        return no_room(e) ? 2 : 1;
    }
    msg_header_bytes b = serialize_msg_header(msg);
    f.write(b.data(), b.size());
    if (needs_intl(n)) {
        f.write(fmt("%cINTL %d:%d/%d %d:%d/%d\r\n", 1, n.zone, n.net, n.node, cfg.our_zone, cfg.net,
                    cfg.node));
    }
    f.write("\0", 1);
    if (f.close() != 0) {
        log_msg(fmt("!Can't close %s ... Disk full?", msg_path(mail.next_msg_number).c_str()));
        remove_file(temp);
        return 2;
    }
    // The number moves on past every one that another program has taken
    // meanwhile: a message is only ever made, never written over.
    for (;;) {
        if (mail.next_msg_number < 1) {
            log_msg(fmt("!No netmail message number left in %s", cfg.mail_dir.c_str()));
            remove_file(temp);
            return 1;
        }
        std::string path = msg_path(mail.next_msg_number);
        if (rename_file(temp, path, name_match::exact) == 0) break;
        if (errno != EEXIST) {
            int e = errno;
            log_msg(fmt("!Can't open %s", path.c_str()));
            remove_file(temp);
            return no_room(e) ? 2 : 1;
        }
        number_taken(mail, mail.next_msg_number);
        mail.next_msg_number = after(mail.next_msg_number);
    }
    number_taken(mail, mail.next_msg_number);
    mail.next_msg_number = after(mail.next_msg_number);
    return 0;
}

int attach_by_netmail(mail_numbering& mail, const ctl_state& ctl, const node_list& list, int index,
                      const std::string& ctl_path, bool separate, bool file_sent) {
    const tic_rec& tic = ctl.tic;
    const node_rec& n = list[static_cast<size_t>(index)];

    // The header of the system's first message is used again for its
    // second one with only the subject changed.
    msg_header current_msg;
    set_text(current_msg.from, MSG_FROM_NAME);
    set_text(current_msg.to, MSG_TO_NAME);
    current_msg.orig_net = static_cast<uint16_t>(cfg.net);
    current_msg.orig_node = static_cast<uint16_t>(cfg.node);
    current_msg.dest_net = static_cast<uint16_t>(n.net);
    current_msg.dest_node = static_cast<uint16_t>(n.node);

    set_msg_date(current_msg, now());

    current_msg.attr = MSG_OWN_ATTACH;
    if (n.marks & NODE_CRASH) current_msg.attr |= MSG_CRASH;
    if (n.marks & NODE_HOLD) current_msg.attr |= MSG_HOLD;

    // The control file as the attach names it: none for a system marked T.
    const std::string ctl_attach = (n.marks & NODE_NOTIC) ? std::string() : ctl_path;
    const std::string file_path = attached_file_path(ctl);
    size_t total = file_path.size() + ctl_attach.size() + 2;

    auto not_sent = [&](int r) {
        log_msg(fmt("!%s not sent to %d:%d/%d", tic.file.c_str(), n.zone, n.net, n.node));
        return r;
    };
    int r = 0;

    if (total <= MSG_SUBJECT_FIELD && !separate) {
        set_msg_subject(current_msg, file_path + " " + ctl_attach);
        if ((r = write_netmail_msg(mail, current_msg, list, index)) != 0) return not_sent(r);
    } else {
        // Both subjects are checked before anything is written, so that a
        // path that cannot be named leaves no half attach behind.
        for (const std::string* subject : {&file_path, &ctl_attach}) {
            if (subject->size() > MSG_SUBJECT_MAX) {
                log_msg(fmt("!Attach path too long for netmail subject: %s", subject->c_str()));
                return not_sent(1);
            }
        }
        set_msg_subject(current_msg, file_path);
        if (!file_sent && (r = write_netmail_msg(mail, current_msg, list, index)) != 0) return not_sent(r);
        if (!ctl_attach.empty()) {
            set_msg_subject(current_msg, ctl_attach);
            if ((r = write_netmail_msg(mail, current_msg, list, index)) != 0) return not_sent(r);
        }
    }

    if (!ctl_attach.empty()) mail.attached.insert(to_upper(name_part(ctl_attach)));
    std::string line = fmt(" Sending %s to %d:%d/%d ", tic.file.c_str(), n.zone, n.net, n.node);
    if (n.fle) line += "Flea ";
    if (n.marks & NODE_CRASH) line += "Crash ";
    else if (n.marks & NODE_HOLD) line += "Hold ";
    log_msg(line);
    return 0;
}
