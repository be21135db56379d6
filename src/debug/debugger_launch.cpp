// Starting gdb: the executable is looked for where it was named and next to the simulator, the
// command file connects it to the simulator's port, and the process gets an argument vector.
#include "debug/debugger_launch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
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

namespace {

constexpr size_t MAX_ARGS = 64;

bool launched;
tosProcess lastLaunched;

// A processor name as part of a file name.
std::string fileName(const char *processorName) {
    std::string name = processorName ? processorName : "";
    for (char &c : name) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return name;
}

std::string gdbFileName(const char *prefix, const char *processorName) {
    return std::string(prefix) + "_" + fileName(processorName) + "_" +
           std::to_string(unsigned(getpid())) + ".gdb";
}

void checkFileFound(const char *what, const char *path) {
    if (!path || !*path || !ftRegularFileExists(path)) {
        iMessage("F", "DBC_FNF", "%s not found at '%s'.", what, path && *path ? path : "(null)");
    }
}

// The path when it exists, else its leaf name next to the simulator's executable; otherwise
// the run ends with status 1.
std::string searchHereAndExeDirectory(const char *kind, const char *path) {
    if (ftFileExists(path)) {
        return path;
    }
    const char *slash = strrchr(path, '/');
    const char *leaf = slash ? slash + 1 : path;
    char exe[4096] = "";
    tosExeName(exe, sizeof exe);
    std::string directory = exe;
    size_t end = directory.rfind('/');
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
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        iMessage("F", "DBG_UWF", "Unable to create temporary file %s", path.c_str());
    }
    close(fd);
}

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

std::vector<char *> argumentVector(std::vector<std::string> &args) {
    if (args.size() + 1 > MAX_ARGS) {
        ZLK_ABORT("%s", "Please increase argument array");
    }
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace

void dbcPopupGdb(const dbcGdbLaunch *launch) {
    if (!launch->port) {
        ZLK_ABORT("%s", "Zero port number given to gdb");
    }
    stringVar expanded = svNew(256);
    varExpand(launch->gdbPath, expanded);
    std::string gdb = searchHereAndExeDirectory("GDB", svString(expanded));
    svOld(expanded);

    std::string commandFile = gdbFileName("s", launch->processorName);
    std::string text = "set remotetimeout ";
    const char *timeout = iGetEnvString(CORVANE_GDB_TIMEOUT);
    text += timeout ? timeout : "100";
    text += "\n";
    if (launch->initCommands) {
        stringVar commands = svNew(256);
        varExpand(launch->initCommands, commands);
        text += svString(commands);
        svOld(commands);
    }
    text += "\ntarget remote localhost:" + std::to_string(launch->port) + "\n\n";
    writeCommandFile(commandFile, text);

    std::vector<std::string> args = {gdb};
    if (launch->gdbFlags && *launch->gdbFlags) {
        args.push_back(launch->gdbFlags);
    }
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
        const char *pattern = dbcExtCmdfileTarget(e);
        if (pattern && *pattern && !strGlob(launch->processorName, pattern)) {
            continue;
        }
        const char *file = dbcExtCmdfile(e);
        checkFileFound("Batch file", file);
        args.insert(args.end(), {"-x", file});
        dbcExtUseCmdfile(e);
    }

    tosProcess process;
    if (launch->batchRun) {
        std::string batch = fileName(launch->processorName) + ".gdb.cmd";
        checkFileFound("Command file", batch.c_str());
        args.insert(args.end(), {"-batch", "-x", batch});
        std::string logFile = fileName(launch->processorName) + ".gdb.log";
        std::vector<char *> argv = argumentVector(args);
        process = tosForkExec(argv.data(), logFile.c_str(), false);
        dbcAddChild(process);
    } else {
        std::string title = std::string("GDB: ") + launch->processorName;
        std::vector<char *> argv = argumentVector(args);
        process = tosCreateWindow(title.c_str(), launch->width, launch->height, argv.data());
        dbcAddChild(process);
    }
    if (argVerboseOption("debugger")) {
        iMessage("I", "DBC_LGDB", "Starting Debugger %s", gdb.c_str());
    }
    recordLaunch(launch->log, args);
    launched = true;
    lastLaunched = process;
}

void dbcRemoveGdbInitFile(const char *processorName) {
    std::string command = gdbFileName("s", processorName);
    if (ftRegularFileExists(command.c_str())) {
        unlink(command.c_str());
    }
    std::string init = gdbFileName("i", processorName);
    if (ftFileExists(init.c_str())) {
        unlink(init.c_str());
    }
}

bool dbcLastLaunchedAlive(void) { return !launched || tosProcessAlive(lastLaunched); }
