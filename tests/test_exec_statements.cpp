// EXEC and EXECTIMEOUT: the statements as TIC.CFG is read, the commands
// they make of a file's arrival, and what the setup check says of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "exec_statements.h"
#include "helpers.h"
#include "log.h"
#include "records.h"

namespace {

struct tree {
    temp_dir d;
    tree() {
        for (auto dir : {"in", "hold", "qdir", "out", "a1"}) make_dir(d / dir);
    }
    std::string p(const std::string& rel) const { return d / rel; }
    void write_cfg(const std::string& extra) const {
        write_file(p("TIC.CFG"), "IN " + p("in") + "\nNET 234\nNODE 5\nHOLD " + p("hold") + "\nQDIR " + p("qdir") +
                                     "\nZONE 1 " + p("out") + "\n" + extra + "AREA " + p("a1") +
                                     " FILES\n1:234/6 pw1 *\n");
    }
};

struct cfg_run {
    int code = 0;
    std::string log;
};
cfg_run read_cfg(const tree& t) {
    reset_globals();
    cfg_run r;
    r.log = capture_log([&] { r.code = read_config_from(t.p("TIC.CFG")); });
    return r;
}

struct ExecStatements : ::testing::Test {
    void SetUp() override { setenv("TZ", "EST5EDT", 1); }
    void TearDown() override {
        close_all_files();
        reset_globals();
    }
};

}  // namespace

TEST_F(ExecStatements, WordsAreTakenAsWrittenAndTheTimeoutHasItsDefault) {
    tree t;
    t.write_cfg("EXEC NODE* NODEDIFF.* /usr/local/bin/apply-nodediff %F %A\n"
                "exec\t*  *.ZIP\t/bin/unpack   -d%D   'two words'  %%\n");
    auto r = read_cfg(t);
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(cfg.exec_timeout, 600);
    ASSERT_EQ(exec_table.size(), 2u);
    EXPECT_EQ(exec_table[0].area_pattern, "NODE*");
    EXPECT_EQ(exec_table[0].file_pattern, "NODEDIFF.*");
    EXPECT_EQ(exec_table[0].words, (std::vector<std::string>{"/usr/local/bin/apply-nodediff", "%F", "%A"}));
    // blanks and tabs part the words; a quote is a character like any other
    EXPECT_EQ(exec_table[1].area_pattern, "*");
    EXPECT_EQ(exec_table[1].file_pattern, "*.ZIP");
    EXPECT_EQ(exec_table[1].words, (std::vector<std::string>{"/bin/unpack", "-d%D", "'two", "words'", "%%"}));

    for (const char* v : {"1", "86400", "30"}) {
        t.write_cfg(std::string("EXECTIMEOUT ") + v + "\n");
        r = read_cfg(t);
        ASSERT_EQ(r.code, 0) << v << r.log;
        EXPECT_EQ(cfg.exec_timeout, std::atoi(v));
        EXPECT_TRUE(exec_table.empty());
    }
}

TEST_F(ExecStatements, AnInvalidStatementEndsTheReading) {
    tree t;
    const char* exec_lines[] = {
        "EXEC",
        "EXEC FILES",
        "EXEC FILES *",
        "EXEC FILES * bin/apply %F",     // relative
        "EXEC FILES * ./apply",
        "EXEC FILES * %D/apply",         // a macro is no command
        "EXEC FILES * /bin/apply %X",    // unknown macro
        "EXEC FILES * /bin/apply 100%",  // a '%' at a word's end
        "EXEC FILES * /bin/apply %F%",
        "EXEC FILES * /bin/apply %%%",
    };
    for (const char* line : exec_lines) {
        SCOPED_TRACE(line);
        t.write_cfg(std::string(line) + "\n");
        auto r = read_cfg(t);
        EXPECT_EQ(r.code, 4);
        EXPECT_TRUE(has_line(r.log, std::string("! Invalid EXEC statement: ") + line)) << r.log;
    }
    for (const char* value : {"0", "86401", "abc", "-5", "10s", "9999999999", ""}) {
        SCOPED_TRACE(value);
        t.write_cfg(std::string("EXECTIMEOUT ") + value + "\n");
        auto r = read_cfg(t);
        EXPECT_EQ(r.code, 4);
        EXPECT_TRUE(has_line(r.log, "! Invalid EXECTIMEOUT value")) << r.log;
    }
    // lower-case macros are macros too
    t.write_cfg("EXEC FILES * /bin/apply %f %n %a %d %o\n");
    EXPECT_EQ(read_cfg(t).code, 0);
}

// The due commands: the patterns ignore case, every statement that matches
// gives one in the order they stand, and every macro is replaced inside its
// word, whatever the name holds.
TEST_F(ExecStatements, CommandsDueForAnArrival) {
    reset_globals();
    for (const char* line : {"EXEC NODE* NODEDIFF.A?? /bin/first %F",
                             "EXEC nodediff * /bin/second %N %A %D %O %% x%Ny 100%%",
                             "EXEC OTHER * /bin/never %F",
                             "EXEC * *.zip /bin/third"}) {
        std::string l = line;
        ASSERT_TRUE(exec_statement_line(l, 4)) << line;
    }
    arrived_file f{"/srv/files/nodediff/nodediff.a24", "NODEDIFF", "/srv/files/nodediff/", "1:234/1", ""};
    EXPECT_EQ(commands_due(f), (std::vector<std::vector<std::string>>{
                                   {"/bin/first", "/srv/files/nodediff/nodediff.a24"},
                                   {"/bin/second", "nodediff.a24", "NODEDIFF", "/srv/files/nodediff/", "1:234/1", "%",
                                    "xnodediff.a24y", "100%"},
                               }));
    // a name made to be split, expanded or quoted stays one word
    std::string odd = "a b;c$(id)`id`|&'q\"%F.zip";
    f.path = "/srv/files/nodediff/" + odd;
    auto due = commands_due(f);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0], (std::vector<std::string>{"/bin/second", odd, "NODEDIFF", "/srv/files/nodediff/", "1:234/1",
                                                "%", "x" + odd + "y", "100%"}));
    EXPECT_EQ(due[1], std::vector<std::string>{"/bin/third"});
    f.area = "FILES";
    EXPECT_EQ(commands_due(f), std::vector<std::vector<std::string>>{{"/bin/third"}});
    f.path = "/srv/files/README.TXT";
    EXPECT_TRUE(commands_due(f).empty());
    // put into a secondary area: the statements of either area match, %A
    // stays the file's own
    f.path = "/srv/files/nodediff/nodediff.a24";
    f.area = "NETDIFF";
    f.stored_area = "NODEDIFF";
    due = commands_due(f);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0], (std::vector<std::string>{"/bin/first", "/srv/files/nodediff/nodediff.a24"}));
    EXPECT_EQ(due[1][2], "NETDIFF");
}

// The setup check names each program that cannot be run, once, and goes on
// past an invalid statement.
TEST_F(ExecStatements, TheSetupCheckReportsProgramsThatCannotRun) {
    tree t;
    write_file(t.p("run.sh"), "#!/bin/sh\n");
    ::chmod(t.p("run.sh").c_str(), 0755);
    write_file(t.p("plain.sh"), "#!/bin/sh\n");
    ::chmod(t.p("plain.sh").c_str(), 0644);
    make_dir(t.p("adir"));
    t.write_cfg("EXEC * * " + t.p("run.sh") + " %F\n" + "EXEC * * " + t.p("gone.sh") + "\n" + "EXEC * * " +
                t.p("plain.sh") + "\n" + "EXEC * * " + t.p("adir") + "\n" + "EXEC * * relative.sh\n" +
                "EXEC A* * " + t.p("gone.sh") + " again\n" + "EXECTIMEOUT 0\n");
    ::chmod(t.p("TIC.CFG").c_str(), 0640);
    auto r = run_program(MOXTP_EXE, {"--check", "/C" + t.p("TIC.CFG")}, t.d.path);
    EXPECT_EQ(r.code, 4);
    std::vector<std::string> lines;
    for (size_t b = 0, e; (e = r.out.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(r.out.substr(b, e - b));
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], "!Invalid EXEC statement: EXEC * * relative.sh");
    EXPECT_EQ(lines[1], "!Invalid EXECTIMEOUT value");
    EXPECT_EQ(lines[2], "!EXEC " + t.p("gone.sh") + ": no such file");
    EXPECT_EQ(lines[3].substr(0, lines[3].find(" by ")), "!EXEC " + t.p("plain.sh") + ": not executable");
    EXPECT_EQ(lines[4], "!EXEC " + t.p("adir") + ": not a regular file");
    EXPECT_EQ(lines[5], "5 problem(s)");
}
