// The reader of FileFix requests: a stored message from outside, read as
// hostile.
#include <gtest/gtest.h>

#include "filefix_request.h"
#include "helpers.h"

namespace {

// A stored message from 1:234/20 (net and node in the header) to FileFix at
// 1:234/5 with that subject and text, and its zero byte.
std::string message(const std::string& subject, const std::string& text, const std::string& tail = std::string(1, '\0')) {
    msg_header h;
    set_msg_names(h, "Sysop B", "FileFix");
    set_msg_subject(h, subject);
    h.orig_net = 234;
    h.orig_node = 20;
    h.dest_net = 234;
    h.dest_node = 5;
    auto b = serialize_msg_header(h);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size()) + text + tail;
}

filefix_request read(const std::string& bytes) {
    filefix_request r;
    EXPECT_TRUE(read_filefix_request(bytes, 1, r));
    return r;
}

using lines = std::vector<std::string>;

}  // namespace

TEST(FileFixRequest, CommandsPasswordAndAddresses) {
    filefix_request r = read(message("  FixPw please link me",
                                     "\x01MSGID: 1:234/20 12345678\r+NODEDIFF\r  -NETDIFF \t\r\r\t\r%QUERY\r\x01Via x\r"));
    EXPECT_EQ(r.password, "FixPw");
    EXPECT_EQ(r.commands, (lines{"+NODEDIFF", "-NETDIFF", "%QUERY"}));
    EXPECT_FALSE(r.too_long);
    EXPECT_EQ(netmail_addr_text(r.from), "1:234/20");
    EXPECT_EQ(netmail_addr_text(r.to), "1:234/5");
    EXPECT_EQ(msg_from_name(r.header), "Sysop B");

    // INTL gives both zones, FMPT and TOPT the points
    r = read(message("pw", "\x01INTL 2:280/1 1:234/20\r\x01" "FMPT 3\r\x01TOPT 7\r+A\r"));
    EXPECT_EQ(netmail_addr_text(r.to), "2:280/1.7");
    EXPECT_EQ(netmail_addr_text(r.from), "1:234/20.3");
    // the first of each counts; INTL without zones and points that are no numbers are none
    r = read(message("pw", "\x01INTL 280/1 234/20\r\x01" "FMPT x\r\x01TOPT 99999999\r\x01TOPT 2\r+A\r"));
    EXPECT_EQ(netmail_addr_text(r.to), "1:234/5.2");
    EXPECT_EQ(netmail_addr_text(r.from), "1:234/20");
    EXPECT_EQ(r.commands, lines{"+A"});
    // no subject: an empty password
    EXPECT_EQ(read(message("", "+A\r")).password, "");
}

TEST(FileFixRequest, TheCommandsEndAtATearOrOriginLineOrTheTextsEnd) {
    const struct {
        const char* name;
        std::string text;
        lines commands;
    } cases[] = {
        {"tear line", "+A\r---\r+B\r", {"+A"}},
        {"tear line with a program", "+A\r--- GoldED+\r+B\r", {"+A"}},
        {"dashes", "+A\r----------\r+B\r", {"+A"}},
        {"origin", "+A\r * Origin: a node (1:234/20)\r+B\r", {"+A"}},
        {"origin without blank", "+A\r* Origin: x\r+B\r", {"+A"}},
        {"zero byte", std::string("+A\r+B\0+C\r", 9), {"+A", "+B"}},
        {"LF line ends", "+A\n+B\n", {"+A", "+B"}},
        {"CR LF line ends", "+A\r\n+B\r\n\r\n+C", {"+A", "+B", "+C"}},
        {"a kludge is never a command", "\x01+A\r+B\r \x01+C\r", {"+B"}},
        {"two dashes are a command", "--A\r", {"--A"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(message("pw", c.text, "")).commands, c.commands) << c.name;
}

TEST(FileFixRequest, LongRequestsAreCutAndMarked) {
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += "+A" + std::to_string(i) + "\r";
    filefix_request r = read(message("pw", thousand));
    EXPECT_EQ(r.commands.size(), 1000u);
    EXPECT_FALSE(r.too_long);
    r = read(message("pw", thousand + "\r\x01kludge\r+MORE\r+AND MORE\r"));
    EXPECT_EQ(r.commands.size(), 1000u);
    EXPECT_EQ(r.commands.back(), "+A999");
    EXPECT_TRUE(r.too_long);
    // the 1,001st line after the end is none
    EXPECT_FALSE(read(message("pw", thousand + "---\r+MORE\r")).too_long);

    // 64 KiB of text: a line that the limit cuts belongs to the rest
    std::string line = "%LIST" + std::string(58, ' ') + "\r";   // 64 bytes
    std::string full;
    while (full.size() < FILEFIX_TEXT_MAX) full += line;
    ASSERT_EQ(full.size(), FILEFIX_TEXT_MAX);
    r = read(message("pw", full));
    EXPECT_EQ(r.commands.size(), 1000u);   // 1,024 lines: the line count ends it first
    EXPECT_TRUE(r.too_long);
    std::string big = std::string(FILEFIX_TEXT_MAX - 10, '\r') + "+ABCDEFGHIJKLMNOP\r";
    r = read(message("pw", big));
    EXPECT_TRUE(r.commands.empty());
    EXPECT_TRUE(r.too_long);
    r = read(message("pw", std::string(FILEFIX_TEXT_MAX - 6, '\r') + "+ABCD\r"));   // just fits
    EXPECT_EQ(r.commands, lines{"+ABCD"});
    EXPECT_FALSE(r.too_long);
    r = read(message("pw", std::string(FILEFIX_TEXT_MAX - 6, '\r') + "+ABCD\r---\r" + std::string(100000, 'x')));
    EXPECT_EQ(r.commands, lines{"+ABCD"});
    EXPECT_TRUE(r.too_long);   // its end lies beyond what is read
    r = read(message("pw", "+ABCD\r---\r" + std::string(100000, 'x')));
    EXPECT_FALSE(r.too_long);
}

TEST(FileFixRequest, AShortFileIsNoMessage) {
    filefix_request r;
    std::string m = message("pw", "+A\r");
    EXPECT_FALSE(read_filefix_request(m.substr(0, MSG_HEADER_LEN - 1), 1, r));
    EXPECT_FALSE(read_filefix_request("", 1, r));
    ASSERT_TRUE(read_filefix_request(m.substr(0, MSG_HEADER_LEN), 1, r));
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(r.password, "pw");
}
