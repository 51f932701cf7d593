// Stored netmail messages as the Fido-mode passes read them back.
//
// The input's first part is the message mail/1.msg; parts "DIR/NAME" are
// further files (more messages, control files in HOLD, dog/PACKETS.DOG for
// a SEAdog mail event). The header reader runs on the first part alone; then
// the release pass's attach rewrite (for two held files in turn), the
// passthrough pass's attach check, the orphan pass and the numbering of new
// messages run over MAIL as a Fido-mode run starts them.
//
// Checked: a header read from bytes and written again gives the same bytes;
// the number for a new message is free and within the message numbers; a
// message that is not one of this system's attaches naming a held file is
// never changed, and one that is gets the released file's path as its
// subject and nothing else.
#include <cstring>
#include <map>

#include "config.h"
#include "netmail.h"
#include "records.h"
#include "release.h"
#include "scratch_node.h"

namespace {

constexpr const char* HELD = "qdir/WAIT.ZIP";
constexpr const char* FINAL = "a1/WAIT.ZIP";
constexpr const char* HELD2 = "qdir/OTHER.ZIP";
constexpr const char* FINAL2 = "a1/OTHER.ZIP";

void check_header_bytes(const std::string& bytes) {
    msg_header h = parse_msg_header(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    msg_header_bytes again = serialize_msg_header(h);
    msg_header_bytes want{};
    std::memcpy(want.data(), bytes.data(), std::min(bytes.size(), MSG_HEADER_LEN));
    if (again != want) finding("a message header does not read back as its bytes");
    std::string subject = msg_subject(h);
    if (subject.size() > MSG_SUBJECT_FIELD || subject.find('\0') != std::string::npos)
        finding("a subject beyond its field");
    if (msg_subject_word(h).size() > subject.size()) finding("a subject's first word longer than the subject");
    msg_header changed = h;
    if (set_msg_subject(changed, FINAL) != 0 || msg_subject(changed) != FINAL)
        finding("a short subject cannot be set");
    if (std::memcmp(changed.from.data(), h.from.data(), MSG_NAME_FIELD) != 0 || changed.attr != h.attr)
        finding("setting the subject changes another field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch_node node("netmail");
    node.clear();
    node.put("TIC.CFG", std::string("FIDO\nMAIL mail\n") + default_config);
    node.put("qdir/WAIT.ZIP", "waiting");
    node.put("a2/PASS.ZIP", "passing");
    node.put("hold/MX100000.tic", "");
    auto parts = node.place(split_input(data, size));
    for (const auto& p : parts) {
        if (!p.name.empty()) continue;
        node.put("mail/1.msg", p.data);
        check_header_bytes(p.data);
    }

    std::map<std::string, std::string> before;
    for (const auto& n : node.list("mail")) before[n] = node.read("mail/" + n);

    int16_t next = 0;
    isolated_run run(node);
    int code = run([&] {
        char arg0[] = "moxtp", arg1[] = "/CTIC.CFG";
        char* argv[] = {arg0, arg1, nullptr};
        read_config(2, argv);
        {
            File f;
            if (f.open("mail/1.msg", "rb")) {
                msg_header h;
                read_msg_header(f, h);
                is_own_attach(h);
            }
        }
        mail_numbering mail;
        next = find_next_msg_number(mail);
        tic_rec tic;
        tic.file = "WAIT.ZIP";
        {
            release_attaches attaches(mail);
            release_netmail_attaches(attaches, tic, HELD, FINAL);
            release_netmail_attaches(attaches, tic, HELD2, FINAL2);
        }
        {
            passthru_attaches attaches;
            attaches.names("a2/PASS.ZIP");
            attaches.names(FINAL);
        }
        kill_fido_orphans(mail, {});
    });
    if (code != 0) return 0;
    if (next < 0 || next > MSG_NUMBER_MAX) finding("a message number out of range");
    if (next > 0) {
        for (const auto& [name, text] : before) {
            if (name.size() >= 4 && iequals(name.substr(name.size() - 4), ".msg") &&
                std::atoi(name.c_str()) == next && name.find_first_not_of("0123456789") == name.size() - 4)
                finding("the next message number is taken: " + name);
        }
    }
    for (const auto& [name, text] : before) {
        std::string after = node.read("mail/" + name);
        if (after == text) continue;
        msg_header h = parse_msg_header(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        std::string subject = msg_subject(h);
        const char* final_path = iequals(subject, HELD) ? FINAL : iequals(subject, HELD2) ? FINAL2 : nullptr;
        if (!is_own_attach(h) || !final_path)
            finding("a message that is no attach of a held file is changed: " + name);
        msg_header want = h;
        set_msg_subject(want, final_path);
        msg_header got = parse_msg_header(reinterpret_cast<const unsigned char*>(after.data()), after.size());
        if (serialize_msg_header(got) != serialize_msg_header(want))
            finding("a rewritten attach differs in more than its new subject: " + name);
        if (text.size() > MSG_HEADER_LEN &&
            (after.size() != text.size() || after.compare(MSG_HEADER_LEN, std::string::npos, text, MSG_HEADER_LEN) != 0))
            finding("a rewritten message loses its text: " + name);
    }
    return 0;
}
