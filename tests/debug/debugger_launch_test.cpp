// Launching debuggers: gdb's command file and argument vector, the multiprocessor debugger and the
// graphical debugger, each played by a script that writes down the arguments it was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../common/test_support.h"
#include "debug/debugger_children.h"
#include "debug/debugger_launch.h"
#include "fake_debug_console_ext.h"

namespace {

// Runs each test inside its own temporary directory, because the launchers read and write files by
// relative name. Debuggers are shell scripts that record their arguments, which the tests read
// back once the children have ended.
class Launch : public testing::Test {
  protected:
    void SetUp() override {
        // The control file is a global that tests fill in and launchers mark as used, so each test
        // starts from a fresh one.
        fakeControlFile = fakeEntries();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous = cwd;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        // Children go first, then the working directory is restored, so that nothing is left
        // working in the directory when TempDir's destructor runs after TearDown.
        dbcKillChildren();
        EXPECT_EQ(chdir(previous.c_str()), 0);
    }

    // A program that writes its arguments, one a line, to its own path with ".args" added.
    std::string recorder(const std::string &path, int status = 0) {
        // Quoting "$@" keeps an argument with blanks, or an empty one, as a single line. The
        // stream is a temporary, closed at the end of the statement, so the script is complete
        // before it is run.
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexit "
                            << status << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    // The recorder writes its file in another process, so the children are waited for before
    // reading. A program that never ran gives an empty list.
    static std::vector<std::string> argumentsOf(const std::string &program) {
        dbcWaitForChildren();
        std::ifstream in(program + ".args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    static std::string text(const std::string &path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The default content serves the cases where only the presence of the file matters.
    std::string file(const std::string &name, const std::string &content = "x\n") {
        std::string path = dir.file(name);
        std::ofstream(path) << content;
        return path;
    }

    // gdb for processor "cpu" in a batch run, with its batch file.
    dbcGdbLaunch batchLaunch(const std::string &gdb) {
        file("cpu.gdb.cmd");
        dbcGdbLaunch launch{};
        launch.gdbPath = gdb.c_str();
        launch.processorName = "cpu";
        launch.port = 7;
        launch.batchRun = true;
        return launch;
    }

    TempDir dir;
    std::string previous;
};

TEST_F(Launch, GdbInABatchRunGetsItsCommandFileAndArguments) {
    mkdir(dir.file("tools").c_str(), 0755);
    std::string gdb = recorder(dir.file("tools/gdb"));
    ScopedEnv tools("TOOLS", dir.path().c_str());
    // Null unsets the variable for the test, so a value from the user's environment cannot replace
    // the default timeout of 100.
    ScopedEnv timeout("CORVANE_GDB_TIMEOUT", nullptr);
    ScopedEnv commandFile("CORVANE_GDB_COMMAND_FILE", nullptr);
    // A slash in the processor name becomes an underscore in file names: top/cpu0 looks for
    // top_cpu0.gdb.cmd.
    file("top_cpu0.gdb.cmd");
    fakeControlFile.cmdFiles = {{file("mine.gdb"), "top/*"}, {"other.gdb", "other/*"}};
    FILE *log = fopen(dir.file("launch.log").c_str(), "w");

    dbcGdbLaunch launch{};
    launch.gdbPath = "$TOOLS/tools/gdb";
    launch.gdbFlags = "-nw";
    launch.application = "prog.elf";
    launch.processorName = "top/cpu0";
    launch.port = 1234;
    launch.log = log;
    launch.batchRun = true;
    launch.miMode = true;
    dbcPopupGdb(&launch);
    // Closing flushes the buffered text, which is read back from disk below.
    fclose(log);

    std::string commands = "s_top_cpu0_" + std::to_string(getpid()) + ".gdb";
    // The empty second line is where the initialisation commands would go; the next test fills it.
    EXPECT_EQ(text(dir.file(commands)),
              "set remotetimeout 100\n\ntarget remote localhost:1234\n\n");
    // The order matters: the user's flags come first, then the generated command file, the
    // application, the matching control file entry and finally the batch file.
    std::vector<std::string> expected = {"-nw",         "-n", "--command", commands,
                                         "prog.elf",    "--interpreter=mi2", "-x",
                                         dir.file("mine.gdb"), "-batch", "-x",
                                         "top_cpu0.gdb.cmd"};
    EXPECT_EQ(argumentsOf(gdb), expected);
    EXPECT_TRUE(fakeControlFile.cmdFiles[0].used);
    EXPECT_FALSE(fakeControlFile.cmdFiles[1].used);
    EXPECT_TRUE(text(dir.file("launch.log")).find("Launch:\n    " + gdb + "\n    -nw\n") == 0);

    // Takes just the processor name, and has to build the same file name from it as the launch
    // did.
    dbcRemoveGdbInitFile("top/cpu0");
    EXPECT_FALSE(std::ifstream(dir.file(commands)).good());
}

TEST_F(Launch, GdbTimeoutAndInitialisationCommandsGoToTheCommandFile) {
    std::string gdb = recorder(dir.file("gdb"));
    ScopedEnv timeout("CORVANE_GDB_TIMEOUT", "30");
    file("cpu.gdb.cmd");
    dbcGdbLaunch launch{};
    launch.gdbPath = gdb.c_str();
    launch.processorName = "cpu";
    launch.initCommands = "set var x = 1";
    launch.port = 7;
    launch.batchRun = true;
    dbcPopupGdb(&launch);
    // Called for its wait alone; the arguments are not looked at here.
    argumentsOf(gdb);
    std::string commands = "s_cpu_" + std::to_string(getpid()) + ".gdb";
    EXPECT_EQ(text(dir.file(commands)),
              "set remotetimeout 30\nset var x = 1\ntarget remote localhost:7\n\n");
}

// The gdb flags are split into words as a shell splits them, and reach gdb as they stand.
TEST_F(Launch, GdbFlagsAreSplitIntoWordsAsAShellSplitsThem) {
    std::string gdb = recorder(dir.file("gdb"));
    dbcGdbLaunch launch = batchLaunch(gdb);
    // Once the C++ escapes are gone, blanks and the tab separate words, '' still counts as an
    // empty word, and x'y'"z" joins into xyz. $HOME stays as text because no shell expands it.
    launch.gdbFlags = "  --nx\t-q 'two words' \"say \\\"hi\\\" $HOME\" a\\ b '' x'y'\"z\" ";
    dbcPopupGdb(&launch);
    std::vector<std::string> args = argumentsOf(gdb);
    // An assertion, since taking seven flags and then reading args[7] needs at least eight
    // entries.
    ASSERT_GE(args.size(), 8u);
    std::vector<std::string> flags(args.begin(), args.begin() + 7);
    std::vector<std::string> expected = {"--nx", "-q", "two words", "say \"hi\" $HOME", "a b", "",
                                         "xyz"};
    EXPECT_EQ(flags, expected);
    // The first argument added by the launcher follows directly, so the flags gave exactly seven
    // words.
    EXPECT_EQ(args[7], "-n");

    for (const char *bad : {"-q 'open", "\"open"}) {
        launch.gdbFlags = bad;
        // The statement runs in a child process, so the fatal exit does not end the test program.
        // The pattern is matched against standard error, which is why standard output is sent
        // there first.
        EXPECT_EXIT(
            {
                stdoutToStderr();
                dbcPopupGdb(&launch);
            },
            testing::ExitedWithCode(1), "Fatal \\(DBC_GFQ\\) Unbalanced quote in the debugger flags");
    }
    launch.gdbFlags = nullptr;
}

// The command file of a gdb that never connects is removed when the simulator ends.
TEST_F(Launch, TheCommandFileGoesWhenTheSimulatorEnds) {
    std::string gdb = recorder(dir.file("gdb"));
    dbcGdbLaunch launch = batchLaunch(gdb);
    // The child that launches writes the file under its own process id.
    EXPECT_EXIT(
        {
            dbcPopupGdb(&launch);
            std::string commands = "s_cpu_" + std::to_string(getpid()) + ".gdb";
            if (!std::ifstream(commands).good()) {
                // Leaves without running the exit handlers and with a status other than 3, so a
                // command file that was never written fails the test. The exit(3) after it ends
                // the process normally, which is when the file must be removed.
                _exit(2);
            }
            exit(3);
        },
        testing::ExitedWithCode(3), "");
    // The parent does not know the child's process id, so it looks for any name with the prefix;
    // rfind from position 0 returns 0 exactly when the name starts with it.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename().string().rfind("s_cpu_", 0), 0u) << entry.path();
    }
}

// Each case puts right what stopped the one before, or adds a new fault that is found earlier, so
// every message is reached in turn.
TEST_F(Launch, MissingExecutablesAndFilesEndTheRun) {
    dbcGdbLaunch launch{};
    launch.gdbPath = "/nowhere/no-such-gdb";
    launch.processorName = "cpu";
    launch.port = 7;
    // The middle of the pattern also matches newlines, as the two messages are on different lines.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dbcPopupGdb(&launch);
        },
        testing::ExitedWithCode(1), "Failed to find GDB 'no-such-gdb'(.|\n)*Tried location '/nowhere/no-such-gdb'");
    std::string gdb = recorder(dir.file("gdb"));
    launch.gdbPath = gdb.c_str();
    launch.batchRun = true;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dbcPopupGdb(&launch);
        },
        testing::ExitedWithCode(1), "Command file not found at 'cpu.gdb.cmd'.");
    // cpu.gdb.cmd is still absent, yet the message names the init file: that one is looked for
    // first.
    launch.gdbInit = "missing.ini";
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dbcPopupGdb(&launch);
        },
        testing::ExitedWithCode(1), "Init file not found at 'missing.ini'.");
}

// Adds an installation tree with recorders in the place of both debuggers. Tests point
// CORVANE_HOME at the directory, and the launchers find the programs under bin/Linux64.
class QdxLaunch : public Launch {
  protected:
    void SetUp() override {
        Launch::SetUp();
        // mkdir makes one level at a time, so bin has to come before bin/Linux64.
        mkdir(dir.file("bin").c_str(), 0755);
        mkdir(dir.file("bin/Linux64").c_str(), 0755);
        qdx = recorder(dir.file("bin/Linux64/qdx.exe"));
        tavlin = recorder(dir.file("bin/Linux64/tavlin.exe"));
    }
    std::string qdx, tavlin;
};

TEST_F(QdxLaunch, TheMultiprocessorDebuggerInABatchRun) {
    ScopedEnv home("CORVANE_HOME", dir.path().c_str());
    fakeControlFile.searchPaths = {{"/s1"}, {"/s2"}};
    fakeControlFile.batchFiles = {{file("b1.tcl")}};
    // A batch run needs this file in the working directory; the next test leaves it out and the
    // launch ends the process.
    file("qdx.tcl");
    // The list carries no count, so the null marks its end.
    const char *further[] = {"-extra", nullptr};
    dbcQdxLaunch launch{};
    launch.port = 99;
    launch.consolePort = 7;
    launch.miMode = true;
    launch.quiet = true;
    launch.batchRun = true;
    launch.furtherArguments = further;
    dbcPopupQdx(&launch);
    // Each search path gets its own -searchpath, in the order of the control file. The further
    // arguments go before the batch options, and the control file's batch files before qdx.tcl.
    std::vector<std::string> expected = {"-p", "99", "-mi", "-quiet", "-consoleport", "7",
                                         "-searchpath", "/s1", "-searchpath", "/s2", "-extra",
                                         "-nobanner", "-batch", dir.file("b1.tcl"), "qdx.tcl",
                                         "-output", "qdx.log"};
    EXPECT_EQ(argumentsOf(qdx), expected);
    EXPECT_TRUE(fakeControlFile.searchPaths[1].used);
    EXPECT_EQ(dbcChildCount(), 0u) << "waited for";
}

TEST_F(QdxLaunch, ABatchRunWithoutItsTestFileEndsTheRun) {
    ScopedEnv home("CORVANE_HOME", dir.path().c_str());
    dbcQdxLaunch launch{};
    launch.port = 99;
    launch.consolePort = -1;
    launch.batchRun = true;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dbcPopupQdx(&launch);
        },
        testing::ExitedWithCode(1), "QDX test file not found at 'qdx.tcl'.");
}

TEST_F(QdxLaunch, TheGraphicalDebuggerWithGdb) {
    ScopedEnv home("CORVANE_HOME", dir.path().c_str());
    std::string gdb = recorder(dir.file("gdb"));
    file("prog.elf");
    // An empty pattern fits this processor too, so the file is passed on as -source.
    fakeControlFile.cmdFiles = {{file("t.src"), ""}};
    dbcGdbLaunch launch{};
    launch.gdbPath = gdb.c_str();
    launch.application = "prog.elf";
    launch.processorName = "cpu";
    launch.port = 5;
    dbcGdbTavlin(&launch, "opt=1", "-x y");
    char cwd[4096];
    // The launcher makes the application's path absolute from the working directory. Asking getcwd
    // gives the same spelling, which can differ from dir.path() when a symbolic link is involved.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Everything for the debugger is joined into one argument after --cli, with the caller's extra
    // text last, while the options stay a separate pair.
    std::vector<std::string> expected = {
        "--cli",
        "-port 5 -mode GDB -debugger " + gdb + " -program " + cwd + "/prog.elf -source " +
            dir.file("t.src") + " -x y",
        "--tavlinoptions", "opt=1"};
    EXPECT_EQ(argumentsOf(tavlin), expected);

    // Replaces the script at the same path with one that exits with status 1. Nothing else
    // changes, so it is gdb's exit status that makes the launcher refuse it.
    recorder(gdb, 1);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dbcGdbTavlin(&launch, nullptr, nullptr);
        },
        testing::ExitedWithCode(1), "cannot be used with the graphical debugger");
}

TEST_F(QdxLaunch, TheGraphicalDebuggerWithTheMultiprocessorDebugger) {
    ScopedEnv home("CORVANE_HOME", dir.path().c_str());
    // The substitution goes through as written, without being split at the equals sign.
    fakeControlFile.substPaths = {{"/a=/b"}};
    dbcQdxLaunch launch{};
    launch.port = 5;
    launch.consolePort = 7;
    // With null options the --tavlinoptions pair is left out altogether.
    dbcQdxTavlin(&launch, nullptr, "go");
    std::vector<std::string> expected = {
        "--cli", "-port 5 -mode QDX --substitutepath /a=/b --enhancedconsole --consoleport 7 go"};
    EXPECT_EQ(argumentsOf(tavlin), expected);
}

TEST_F(QdxLaunch, WithoutAnInstallationRootNothingStarts) {
    ScopedEnv home("CORVANE_HOME", nullptr);
    std::string gdb = recorder(dir.file("gdb"));
    file("prog.elf");
    dbcGdbLaunch launch{};
    launch.gdbPath = gdb.c_str();
    launch.application = "prog.elf";
    launch.processorName = "cpu";
    launch.port = 5;
    // Without the root, the gdb variant prints a message and returns, so it can run in this
    // process. The multiprocessor variant below ends the process and needs a child.
    std::string out = captureStdout([&] { dbcGdbTavlin(&launch, nullptr, nullptr); });
    EXPECT_NE(out.find("CORVANE_HOME is not set"), std::string::npos) << out;
    EXPECT_EQ(dbcChildCount(), 0u);
    dbcQdxLaunch qdxLaunch{};
    qdxLaunch.port = 5;
    qdxLaunch.consolePort = -1;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dbcQdxTavlin(&qdxLaunch, nullptr, nullptr);
        },
        testing::ExitedWithCode(1), "Unable to find tavlin executable. Cannot run.");
}

} // namespace
