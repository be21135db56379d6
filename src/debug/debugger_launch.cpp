// Starting debuggers: executables are looked for where they were named and next to the simulator,
// gdb's command file connects it to the simulator's port, and every process gets an argument
// vector.
#include "debug/debugger_launch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/arg_parser.h"
#include "common/env.h"
#include "common/file_util.h"
#include "common/message.h"
#include "common/strings.h"
#include "debug/debugger_children.h"
#include "host/tos_file.h"
#include "host/tos_process.h"
#include "vmi/ext/debug_console_extern.h"

// Builds argument vectors for gdb, the multiprocessor debugger and the graphical debugger and
// starts them as separate processes. A launcher resolves the executable, collects the words as
// strings, and only then turns them into the pointer form that the process calls take. Whatever
// was started passes through one function that adds it to the child list and remembers it as the
// latest, which the liveness query reads. A gdb in a window or batch run also needs a command file
// on disk; its name is computed from the processor name and the process id, so removal can compute
// it again.
extern char **environ;

namespace {

// Counts the closing null pointer too, so a command line holds at most 63 words, the program's
// path among them.
constexpr size_t MAX_ARGS = 64;
// Room for the debugger's own flags among the arguments of its command line.
constexpr size_t MAX_FLAG_WORDS = 32;

// Stays false until a launch succeeds; lastLaunched holds no real process before that.
bool launched;
// Overwritten by each successful launch; earlier processes are then known only to the child list.
tosProcess lastLaunched;
// gdb command files written and not yet removed: a gdb that never connects leaves its file to
// the exit of the simulator.
std::vector<std::string> commandFiles;

// Runs at exit, once a first command file was written. The result of unlink is ignored, so a file
// that is already gone does not matter. The names are relative, so the working directory must
// still be the one the files were written in.
void removeCommandFiles(void) {
    for (const std::string &file : commandFiles) {
        unlink(file.c_str());
    }
    commandFiles.clear();
}

// A processor name as part of a file name.
std::string fileName(const char *processorName) {
    // A null name becomes an empty one. Slashes turn into underscores so that a hierarchical name
    // stays a single file in the working directory: "top/cpu0" becomes "top_cpu0".
    std::string name = processorName ? processorName : "";
    for (char &c : name) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return name;
}

// Prefix "s", processor "top/cpu0" and process id 1234 give "s_top_cpu0_1234.gdb". The process id
// keeps simulators that share a directory apart. Writing and removing must both take the name from
// here, or the removal misses the file.
std::string gdbFileName(const char *prefix, const char *processorName) {
    return std::string(prefix) + "_" + fileName(processorName) + "_" +
           std::to_string(unsigned(getpid())) + ".gdb";
}

// stat follows symbolic links, so a link to a directory passes. A null path counts as not found
// and is printed as "(null)", because a null pointer must not reach %s.
void checkDirFound(const char *path) {
    struct stat info;
    if (!path || stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
        iMessage("F", "DBC_DNF", "Directory '%s' not found.", path ? path : "(null)");
    }
}

// Null, empty and missing paths are reported alike, the first two as "(null)". The text in what
// opens the message and tells the user which of the files was meant.
void checkFileFound(const char *what, const char *path) {
    if (!path || !*path || !ftRegularFileExists(path)) {
        iMessage("F", "DBC_FNF", "%s not found at '%s'.", what, path && *path ? path : "(null)");
    }
}

// The path when it exists, else its leaf name next to the simulator's executable; otherwise
// the run ends with status 1.
std::string searchHereAndExeDirectory(const char *kind, const char *path) {
    if (ftFileExists(path)) {
        // A bare name found in the working directory: the process is started by path, and
        // a name without a slash would be looked for on PATH instead.
        return strchr(path, '/') ? std::string(path) : "./" + std::string(path);
    }
    // Only the leaf survives for the second try: when "/opt/tools/gdb" is missing and the
    // simulator is "/sim/bin/sim.exe", the next candidate is "/sim/bin/gdb".
    const char *slash = strrchr(path, '/');
    const char *leaf = slash ? slash + 1 : path;
    char exe[4096] = "";
    tosExeName(exe, sizeof exe);
    std::string directory = exe;
    size_t end = directory.rfind('/');
    // An executable name without a slash, or an empty one, leaves "." as the directory to try.
    directory = end == std::string::npos ? "." : directory.substr(0, end);
    std::string beside = directory + "/" + leaf;
    if (ftFileExists(beside.c_str())) {
        return beside;
    }
    iMessage("E", "DBC_ENF", "Failed to find %s '%s'", kind, leaf);
    iMessage("I", "DBC_TR1", "Tried location '%s'", path);
    iMessage("I", "DBC_TR2", "Tried location '%s'", directory.c_str());
    iExit(1);
}

// Written only as a new file of this user: a name known in advance must not let anyone else
// redirect the write through a link planted there.
void writeCommandFile(const std::string &path, const std::string &text) {
    // O_EXCL makes open fail on an existing name, so the file left by an earlier launch for the
    // same processor has to go first.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    // A short write counts as a failure as well, since gdb would otherwise run a truncated command
    // file.
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        iMessage("F", "DBG_UWF", "Unable to create temporary file %s", path.c_str());
    }
    close(fd);
    static bool registered = false;
    // One registration is enough, because the handler walks the whole list as it stands at exit.
    if (!registered) {
        registered = true;
        atexit(removeCommandFiles);
    }
    // A second launch for the same processor lists the name twice; std::erase in
    // dbcRemoveGdbInitFile drops both entries.
    commandFiles.push_back(path);
}

// The debugger's flags split into words as a shell splits them (blanks separate words; quotes
// and backslashes keep them together), but nothing else of the shell: the words reach gdb as
// they stand.
std::vector<std::string> splitFlags(const char *flags) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a pair of quotes with nothing between them still
    // yields an empty word.
    bool inWord = false;
    char quote = 0;
    for (const char *c = flags; *c; c++) {
        // Inside single quotes a backslash is an ordinary character; nothing but the closing quote
        // is special.
        if (quote == '\'') {
            if (*c == '\'') {
                quote = 0;
            } else {
                word.push_back(*c);
            }
        } else if (quote == '"') {
            // Inside double quotes a backslash escapes only a double quote, a backslash, a dollar
            // sign or a backquote; before other characters it is kept. c[1] is tested before
            // strchr because strchr also finds the terminating zero, and the loop would then step
            // past the end of the text.
            if (*c == '"') {
                quote = 0;
            } else if (*c == '\\' && c[1] && strchr("\"\\$`", c[1])) {
                word.push_back(*++c);
            } else {
                word.push_back(*c);
            }
        } else if (*c == ' ' || *c == '\t' || *c == '\n') {
            // Pushing only an open word means that runs of blanks, and blanks at the start,
            // produce no empty words.
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            inWord = true;
            // A quote may open in the middle of a word, so --a="b c" becomes the single word --a=b
            // c. A backslash at the very end has nothing to escape and is kept as a character.
            if (*c == '\'' || *c == '"') {
                quote = *c;
            } else if (*c == '\\' && c[1]) {
                word.push_back(*++c);
            } else {
                word.push_back(*c);
            }
        }
    }
    if (quote) {
        iMessage("F", "DBC_GFQ", "Unbalanced quote in the debugger flags '%s'", flags);
    }
    // The last word has no blank after it to close it, so it is pushed here.
    if (inWord) {
        words.push_back(word);
    }
    // Exactly 32 words still pass; the limit leaves the other half of the 64 entries to the
    // arguments that the launcher adds itself.
    if (words.size() > MAX_FLAG_WORDS) {
        iMessage("F", "DBC_GFN", "Too many words in the debugger flags '%s' (at most %zu)", flags,
                 MAX_FLAG_WORDS);
    }
    return words;
}

// Writes one argument per line, so words that contain blanks can still be told apart. The flush
// puts the record into the file at once, even if the simulator later ends abnormally.
void recordLaunch(FILE *log, const std::vector<std::string> &args) {
    if (!log) {
        return;
    }
    fprintf(log, "Launch:\n");
    for (const std::string &a : args) {
        fprintf(log, "    %s\n", a.c_str());
    }
    fprintf(log, "\n");
    fflush(log);
}

// The pointers refer to the characters inside args, so args must outlive the result and must not
// change while it is in use. Callers therefore convert after adding their last word. With 63 words
// the sum is 64 and passes; with 64 words it aborts.
std::vector<char *> argumentVector(std::vector<std::string> &args) {
    if (args.size() + 1 > MAX_ARGS) {
        ZLK_ABORT("%s", "Please increase argument array");
    }
    std::vector<char *> argv;
    // The loop variable has to be a reference: with a copy, the stored pointer would refer to a
    // string destroyed at the end of the pass.
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// A started process joins the children and becomes the last launched one.
void launched_(tosProcess process) {
    // Zero or a negative value means that nothing was started; the child list and the last
    // launched process then stay as they were.
    if (process <= 0) {
        return;
    }
    dbcAddChild(process);
    launched = true;
    lastLaunched = process;
}

std::string workingDirectory() {
    char cwd[4096];
    // When getcwd fails, for instance because the path does not fit the buffer, "." still names
    // the same directory.
    return getcwd(cwd, sizeof cwd) ? cwd : ".";
}

// A null path is expanded as empty text. The search returns its own std::string, so the expansion
// buffer can be freed before the result is used.
std::string expandedGdbPath(const char *path) {
    stringVar expanded = svNew(256);
    varExpand(path ? path : "", expanded);
    std::string gdb = searchHereAndExeDirectory("GDB", svString(expanded));
    svOld(expanded);
    return gdb;
}

// The graphical debugger's executable; empty when there is no installation root.
std::string tavlinPath(void) {
    // Unset and empty are treated alike. Callers must test for the empty result, as there is then
    // no executable to put in the argument vector.
    const char *home = iGetEnvString(CORVANE_HOME);
    if (!home || !*home) {
        iMessage("E", "DBC_IH",
                 "The environment variable %s is not set which suggests you do not have an "
                 "installation that supports the graphical debugger",
                 iGetEnvName(CORVANE_HOME));
        return "";
    }
    std::string path = std::string(home) + "/bin/Linux64/tavlin.exe";
    if (!ftRegularFileExists(path.c_str())) {
        iMessage("F", "DBC_ENF", "%s was not found at '%s'. Please check your installation.",
                 "TAVLIN", path.c_str());
    }
    return path;
}

// Runs the gdb with "-i mi2 -version", its output discarded; true when it exits with 0.
bool gdbSpeaksMI(const std::string &gdb) {
    // A trial run that is waited for right here, so it is not added to the child list and does not
    // become the last launched process. posix_spawn takes the path as it is, without a search on
    // PATH.
    std::vector<std::string> args = {gdb, "-i", "mi2", "-version"};
    std::vector<char *> argv = argumentVector(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output and standard error are redirected; standard input is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int failed = posix_spawn(&pid, gdb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated; otherwise status would be examined
    // before the child had ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A gdb killed by a signal has no exit status and counts as unusable.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The launch is logged before the start, so the log also shows the command line of a process that
// failed to start.
void startInBackground(FILE *log, std::vector<std::string> &args, const char *output) {
    recordLaunch(log, args);
    std::vector<char *> argv = argumentVector(args);
    launched_(tosForkExec(argv.data(), output, false));
}

} // namespace

void dbcPopupGdb(const dbcGdbLaunch *launch) {
    // The port becomes part of the "target remote" line below, and zero is no port that gdb could
    // connect to.
    if (!launch->port) {
        ZLK_ABORT("%s", "Zero port number given to gdb");
    }
    stringVar expanded = svNew(256);
    varExpand(launch->gdbPath, expanded);
    std::string gdb = searchHereAndExeDirectory("GDB", svString(expanded));
    svOld(expanded);

    std::string commandFile = gdbFileName("s", launch->processorName);
    std::string text = "set remotetimeout ";
    // Number of seconds gdb waits for an answer from the simulator. The environment's text goes
    // into the file as it is, and 100 is used when the variable is unset.
    const char *timeout = iGetEnvString(CORVANE_GDB_TIMEOUT);
    text += timeout ? timeout : "100";
    text += "\n";
    if (launch->initCommands) {
        stringVar commands = svNew(256);
        varExpand(launch->initCommands, commands);
        text += svString(commands);
        svOld(commands);
    }
    // For port 1234 the line reads "target remote localhost:1234". The newline in front ends
    // initial commands that lack one of their own, and their place before this line makes them run
    // before gdb connects.
    text += "\ntarget remote localhost:" + std::to_string(launch->port) + "\n\n";
    writeCommandFile(commandFile, text);

    std::vector<std::string> args = {gdb};
    if (launch->gdbFlags) {
        for (const std::string &word : splitFlags(launch->gdbFlags)) {
            args.push_back(word);
        }
    }
    // -n keeps gdb from reading its usual init files. gdb runs command files in the order of its
    // options, so the connection file has to stand before the -x files added below if they are to
    // find a connected target.
    args.insert(args.end(), {"-n", "--command", commandFile});
    if (launch->application) {
        args.push_back(launch->application);
    }
    if (launch->gdbInit) {
        checkFileFound("Init file", launch->gdbInit);
        args.insert(args.end(), {"-x", launch->gdbInit});
    }
    if (const char *file = iGetEnvString(CORVANE_GDB_COMMAND_FILE)) {
        checkFileFound("Command file", file);
        args.insert(args.end(), {"-x", file});
    }
    if (launch->miMode) {
        args.push_back("--interpreter=mi2");
    }
    for (cfEntryP e = dbcExtNextCmdfile(nullptr); e; e = dbcExtNextCmdfile(e)) {
        // An entry without a pattern applies to all processors; otherwise the pattern must match
        // the name, so "cpu1*" leaves out "cpu0".
        const char *pattern = dbcExtCmdfileTarget(e);
        if (pattern && *pattern && !strGlob(launch->processorName, pattern)) {
            continue;
        }
        const char *file = dbcExtCmdfile(e);
        checkFileFound("Batch file", file);
        args.insert(args.end(), {"-x", file});
        // Reached only by entries whose file was put on this command line, not by those skipped
        // for their pattern.
        dbcExtUseCmdfile(e);
    }

    tosProcess process;
    if (launch->batchRun) {
        // For "cpu0" the script is cpu0.gdb.cmd and the output goes to cpu0.gdb.log, both in the
        // working directory. The script is added last so that it runs after the other command
        // files.
        std::string batch = fileName(launch->processorName) + ".gdb.cmd";
        checkFileFound("Command file", batch.c_str());
        args.insert(args.end(), {"-batch", "-x", batch});
        std::string logFile = fileName(launch->processorName) + ".gdb.log";
        std::vector<char *> argv = argumentVector(args);
        process = tosForkExec(argv.data(), logFile.c_str(), false);
    } else {
        std::string title = std::string("GDB: ") + launch->processorName;
        std::vector<char *> argv = argumentVector(args);
        process = tosCreateWindow(title.c_str(), launch->width, launch->height, argv.data());
    }
    if (argVerboseOption("debugger")) {
        iMessage("I", "DBC_LGDB", "Starting Debugger %s", gdb.c_str());
    }
    recordLaunch(launch->log, args);
    launched_(process);
}

// Works only from the process that wrote the file, since the name contains the process id. Files
// that do not exist are passed over.
void dbcRemoveGdbInitFile(const char *processorName) {
    std::string command = gdbFileName("s", processorName);
    if (ftRegularFileExists(command.c_str())) {
        unlink(command.c_str());
    }
    // Taken off the list so that the exit handler does not try to unlink the name again.
    std::erase(commandFiles, command);
    std::string init = gdbFileName("i", processorName);
    if (ftFileExists(init.c_str())) {
        unlink(init.c_str());
    }
}

bool dbcLastLaunchedAlive(void) { return !launched || tosProcessAlive(lastLaunched); }

// Collects the options common to both kinds of run, then splits: a batch run starts in the
// background and returns early, while an interactive one opens a window.
void dbcPopupQdx(const dbcQdxLaunch *launch) {
    const char *home = iGetEnvString(CORVANE_HOME);
    // Without an installation root the bare name is searched for, first in the working directory
    // and then next to the simulator.
    std::string exe = home ? std::string(home) + "/bin/Linux64/qdx.exe" : "qdx.exe";
    std::string path = searchHereAndExeDirectory("QDX", exe.c_str());

    std::vector<std::string> args = {path, "-p", std::to_string(launch->port)};
    if (launch->miMode) {
        args.push_back("-mi");
    }
    if (launch->quiet) {
        args.push_back("-quiet");
    }
    if (launch->noBanner) {
        args.push_back("-nobanner");
    }
    if (launch->consoleLogFile) {
        args.insert(args.end(), {"-output", launch->consoleLogFile});
    }
    // Only -1 means that there is no console port; 0 is passed on as a value.
    if (launch->consolePort != -1) {
        args.insert(args.end(), {"-consoleport", std::to_string(launch->consolePort)});
    }
    for (cfEntryP e = dbcExtNextSearchpath(nullptr); e; e = dbcExtNextSearchpath(e)) {
        const char *searchPath = dbcExtSearchpathString(e);
        // A null string still adds a word, because otherwise the option would take the next
        // argument as its value.
        args.insert(args.end(), {"-searchpath", searchPath ? searchPath : ""});
        dbcExtUseSearchpath(e);
    }
    // The first test covers a null array, the second its terminating null entry.
    for (const char *const *a = launch->furtherArguments; a && *a; a++) {
        args.push_back(*a);
    }

    if (launch->batchRun) {
        args.insert(args.end(), {"-nobanner", "-batch"});
        // With configured batch files, qdx.tcl is optional and follows them. Without any, it is
        // the test itself and must exist.
        bool batchFiles = false;
        for (cfEntryP e = dbcExtNextBatchFile(nullptr); e; e = dbcExtNextBatchFile(e)) {
            const char *file = dbcExtBatchFilePath(e);
            checkFileFound("QDX batch file", file);
            args.push_back(file);
            batchFiles = true;
        }
        if (batchFiles) {
            if (ftRegularFileExists("qdx.tcl")) {
                args.push_back("qdx.tcl");
            }
        } else {
            checkFileFound("QDX test file", "qdx.tcl");
            args.push_back("qdx.tcl");
        }
        // The background process writes its standard output to /dev/null, so a batch run gets a
        // default log file when none was named.
        if (!launch->consoleLogFile) {
            args.insert(args.end(), {"-output", "qdx.log"});
        }
        if (argVerboseOption("debugger")) {
            iMessage("I", "DBC_QDX", "Starting separate QDX process");
        }
        startInBackground(launch->log, args, "/dev/null");
        return;
    }
    // One -batch introduces all the files and -interactive follows them: a.tcl and b.tcl give
    // "-batch a.tcl b.tcl -interactive". With no files neither option appears.
    bool batchFiles = false;
    for (cfEntryP e = dbcExtNextBatchFile(nullptr); e; e = dbcExtNextBatchFile(e)) {
        if (!batchFiles) {
            args.push_back("-batch");
            batchFiles = true;
        }
        const char *file = dbcExtBatchFilePath(e);
        args.push_back(file ? file : "");
    }
    if (batchFiles) {
        args.push_back("-interactive");
    }
    if (argVerboseOption("debugger")) {
        iMessage("I", "DBC_QDXW", "Starting QDX window");
    }
    recordLaunch(launch->log, args);
    std::vector<char *> argv = argumentVector(args);
    launched_(tosCreateWindow("Corvane Multiprocessor Debugger", launch->width, launch->height,
                              argv.data()));
}

// Does not start gdb for the session itself: its path and the port are handed to the graphical
// debugger inside one command text. The application is required here, unlike in dbcPopupGdb,
// because its first character is examined below.
void dbcGdbTavlin(const dbcGdbLaunch *launch, const char *options, const char *commands) {
    checkFileFound("Program", launch->application);
    std::string gdb = expandedGdbPath(launch->gdbPath);
    std::string tavlin = tavlinPath();
    if (tavlin.empty()) {
        return;
    }
    std::string cwd = workingDirectory();
    checkDirFound(cwd.c_str());
    if (!gdbSpeaksMI(gdb)) {
        iMessage("F", "DBC_GDBV", "GDB '%s' cannot be used with the graphical debugger",
                 gdb.c_str());
    }
    std::string text = "-port " + std::to_string(launch->port) + " -mode GDB -debugger " + gdb;
    // A relative program name is made absolute: "app.elf" in "/work" becomes "/work/app.elf".
    if (launch->application[0] == '/') {
        text += std::string(" -program ") + launch->application;
    } else {
        text += " -program " + cwd + "/" + launch->application;
    }
    if (cfEntryP e = dbcExtNextCmdfile(nullptr)) {
        const char *pattern = dbcExtCmdfileTarget(e);
        if (!pattern || !*pattern || strGlob(launch->processorName, pattern)) {
            const char *file = dbcExtCmdfile(e);
            checkFileFound("Tavlin batch file", file);
            text += std::string(" -source ") + file;
        }
    }
    if (commands) {
        text += std::string(" ") + commands;
    }
    std::vector<std::string> args = {tavlin};
    if (argVerboseOption("debugger")) {
        args.push_back("--verbose");
    }
    // The text is a single argument, blanks included; split into words, its parts would be read as
    // options of the executable itself.
    args.insert(args.end(), {"--cli", text});
    if (options) {
        args.insert(args.end(), {"--tavlinoptions", options});
    }
    if (argVerboseOption("debugger")) {
        iMessage("I", "DBC_ECL", "Starting Eclipse with GDB");
    }
    startInBackground(launch->log, args, nullptr);
}

// Follows the same pattern as dbcGdbTavlin, but needs neither a gdb nor an application, as the
// multiprocessor debugger is reached by its port.
void dbcQdxTavlin(const dbcQdxLaunch *launch, const char *options, const char *commands) {
    std::string tavlin = tavlinPath();
    if (tavlin.empty()) {
        iMessage("F", "DBC_ENF", "Unable to find tavlin executable. Cannot run.");
        return;
    }
    std::string text = "-port " + std::to_string(launch->port) + " -mode QDX";
    // Only the first configured batch file is used. The default tavlin.src is taken, and must
    // exist, only in a batch run with no configured file.
    if (cfEntryP e = dbcExtNextBatchFile(nullptr)) {
        const char *file = dbcExtBatchFilePath(e);
        checkFileFound("Tavlin batch file", file);
        text += std::string(" -source ") + file;
    } else if (launch->batchRun) {
        checkFileFound("Tavlin test file", "tavlin.src");
        text += " -source tavlin.src";
    }
    for (cfEntryP e = dbcExtNextSubstPath(nullptr); e; e = dbcExtNextSubstPath(e)) {
        const char *rule = dbcExtSubstPath(e);
        text += std::string(" --substitutepath ") + (rule ? rule : "");
    }
    text += " --enhancedconsole";
    if (launch->consolePort != -1) {
        text += " --consoleport " + std::to_string(launch->consolePort);
    }
    if (commands) {
        text += std::string(" ") + commands;
    }
    std::vector<std::string> args = {tavlin};
    if (argVerboseOption("debugger")) {
        args.push_back("-verbose");
    }
    args.insert(args.end(), {"--cli", text});
    if (options) {
        args.insert(args.end(), {"--tavlinoptions", options});
    }
    // These become arguments of the executable in their own right, outside the --cli text.
    for (const char *const *a = launch->furtherArguments; a && *a; a++) {
        args.push_back(*a);
    }
    if (argVerboseOption("debugger")) {
        iMessage("I", "DBC_ECL", "Starting Eclipse with QDX");
    }
    startInBackground(launch->log, args, nullptr);
}
