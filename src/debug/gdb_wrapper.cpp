// The GDB process driver: a GDB child on three pipes, its machine interface spoken one command at
// a time, and its private RSP connection served while the driver waits for GDB's answers.
#include "debug/gdb_wrapper.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/env.h"
#include "common/file_util.h"
#include "common/message.h"
#include "debug/gdb_mi.h"
#include "debug/mi_tree.h"
#include "host/tos_process.h"
#include "vmi/ext/gdb_wrapper_extern.h"

// Drives one GDB child per gdbwProcessS: gdbwCreateProcess starts and configures it,
// gdbwAttachTarget joins it to a processor over RSP, and gdbwExit ends both. A command is written
// by writeCommandText and answered through serviceGdbStreams, which also serves GDB's RSP
// requests, since GDB often cannot answer before it has talked to the target. The miState field
// ties the two together: a command may be written only when idle, and it must be idle again before
// the next. When a command sets the target running, the service call returns early and
// gdbwStopTarget later collects the rest of the answer.
extern char **environ;

struct gdbwProcessS {
    pid_t pid = -1;
    int commandPipe = -1; // the child's standard input
    int outputPipe = -1;  // its standard output
    int errorPipe = -1;   // its standard error
    // Null while no target is attached; attached() tests just this.
    gdbtTargetP rsp = nullptr;
    std::string processorName;
    // Handed to the console callback with every text, and to the single-processor run during an
    // evaluation; set on attach and cleared on detach.
    void *owner = nullptr;
    // Starts as if a command had been sent, because GDB prints a prompt by itself at start-up and
    // the first service call has to wait for it.
    uint32_t miState = GDBW_MI_COMMAND_SENT;
    // Set to 1 or 2 by the version probe in gdbwCreateProcess; it selects the form of many
    // commands.
    uint32_t miLevel = 2;
    // Suppresses printed console records only; errors have their own flag. Callers save and
    // restore both, because the calls nest.
    bool quiet = false;
    bool quietErrors = false;
    // Counts every command written, the set-up ones included; gdbwExpired compares it with the
    // limit.
    uint32_t commands = 0;
    uint32_t limit = UINT32_MAX;
    FILE *log = nullptr;
    // The latest "&" record. It is not printed on arrival, but kept in case
    // gdbwEvaluateCodeLocation needs it as an explanation.
    std::string lastLog;
    // Emptied by each command written, so an annotation found here belongs to the latest command.
    std::string lastAnnotation;
    miNodeP lastFrame = nullptr;
    // Where the next stop record goes, and the one held.
    std::string *stopSlot = nullptr;
    std::string stopRecord;
    bool haveStopRecord = false;
    // Bytes read from GDB's output and not yet cut into lines.
    std::string input;
    // Console text whose line end has not arrived yet; GDB may spread one line over several
    // records.
    std::string consoleLine;
    // Set once the error pipe has ended while the output goes on; the pipe is then left out of the
    // poll.
    bool errorClosed = false;
};

namespace {

// A GDB that neither answers nor ends within this time is taken for hung.
constexpr int GDB_ANSWER_TIMEOUT_MS = 120000;
constexpr size_t COMMAND_MAX = 4095;
constexpr size_t CONSOLE_LINE_BYTES = 1024;

// Matched against the raw record, before its escapes are decoded, which is why the last entry
// holds a backslash and an n and not a line feed.
const char *const suppressedConsole[] = {"Continuing", "Reading symbols", "done.",
                                         "\\n    GDB is unable to find the start"};

void logLine(gdbwProcessP gdb, const char *format, ...) __attribute__((format(printf, 2, 3)));
void logLine(gdbwProcessP gdb, const char *format, ...) {
    if (!gdb->log) {
        return;
    }
    if (!gdb->processorName.empty()) {
        fprintf(gdb->log, "%s: ", gdb->processorName.c_str());
    }
    va_list ap;
    va_start(ap, format);
    vfprintf(gdb->log, format, ap);
    va_end(ap);
    // Flushed after each entry, so that the log is complete up to the last record even if the
    // simulator aborts next.
    fflush(gdb->log);
}

[[noreturn]] void fatal(gdbwProcessP gdb, const char *id, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void fatal(gdbwProcessP gdb, const char *id, const char *format, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    logLine(gdb, "ERROR: %s\n", text);
    iMessage("F", id, "%s", text);
    // Reached only if the fatal message returns; it keeps the promise of noreturn, on which
    // callers rely by having no code for the failed case.
    ZLK_ABORT("%s", "unexpected return");
}

bool attached(gdbwProcessP gdb) { return gdb->rsp != nullptr; }

bool targetRunning(gdbwProcessP gdb) { return gdb->rsp && gdbwExtIsTargetRunning(gdb->rsp); }

// Commands -------------------------------------------------------------------------------------

void writeCommandText(gdbwProcessP gdb, const std::string &command) {
    // Both conditions matter: a running target cannot serve the requests GDB would make, and a
    // second command before the first is answered would mix up the two results.
    ZLK_ASSERT(!targetRunning(gdb), "Attempting MI command but target is running");
    ZLK_ASSERT(gdb->miState == GDBW_MI_IDLE, "Attempting MI command but internal MI state is %u",
               gdb->miState);
    if (command.size() > COMMAND_MAX) {
        ZLK_ABORT("%s", "GDB MI command buffer overflow");
    }
    logLine(gdb, "> MI COMMAND\n%s\n", command.c_str());
    // A GDB that has gone must be reported, not end the simulator through SIGPIPE.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    size_t done = 0;
    int failure = 0;
    // A pipe may take only part of the text, so the loop goes on from where the last write ended.
    // An interrupted write is repeated.
    while (done < command.size()) {
        ssize_t n = write(gdb->commandPipe, command.data() + done, command.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
    }
    // The failed write left a SIGPIPE pending. It is taken off here with a zero timeout, because
    // restoring the old mask would otherwise deliver it.
    if (failure == EPIPE) {
        timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure == EPIPE) {
        fatal(gdb, "GDBW_WMC", "GDB MI command channel closed unexpectedly");
    }
    if (failure) {
        fatal(gdb, "GDBW_WME", "Error writing GDB MI command");
    }
    // Only a completely written command counts and changes the state; from here on an answer has
    // to be read before another command.
    gdb->commands++;
    gdb->miState = GDBW_MI_COMMAND_SENT;
    gdb->lastAnnotation.clear();
}

void writeCommand(gdbwProcessP gdb, const char *format, ...) __attribute__((format(printf, 2, 3)));
void writeCommand(gdbwProcessP gdb, const char *format, ...) {
    char text[COMMAND_MAX + 2];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a text cut by the buffer is
    // detected here and never sent.
    if (n < 0 || size_t(n) > COMMAND_MAX) {
        ZLK_ABORT("%s", "GDB MI command buffer overflow");
    }
    writeCommandText(gdb, text);
}

// The command, a blank and the argument as an MI C string.
void writeEscaped(gdbwProcessP gdb, const char *command, const char *argument) {
    // Quotes and backslashes get a backslash and a line feed becomes a backslash and n, since a
    // raw line feed would end the command early. The argument a"b is sent as "a\"b"; a null
    // argument is sent as "".
    std::string text = std::string(command) + " \"";
    for (const char *p = argument ? argument : ""; *p; p++) {
        if (*p == '\n') {
            text += "\\n";
            continue;
        }
        if (*p == '"' || *p == '\\') {
            text += '\\';
        }
        text += *p;
    }
    text += "\"\n";
    writeCommandText(gdb, text);
}

// Reading GDB's output --------------------------------------------------------------------------

bool containsSuppressed(const std::string &record) {
    for (const char *text : suppressedConsole) {
        if (record.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void emitConsoleLine(gdbwProcessP gdb) {
    // A line about a received signal is dropped, but the buffer is emptied all the same, so that
    // it does not lead the next line.
    if (gdb->consoleLine.find("Program received signal") == std::string::npos) {
        gdbwConsoleOutput(gdb, gdb->consoleLine.c_str());
    }
    gdb->consoleLine.clear();
}

// The text between the quotes of a "~" or "&" record, cut into console lines.
void printConsoleRecord(gdbwProcessP gdb, const std::string &record) {
    size_t open = record.find('"');
    if (open == std::string::npos) {
        return;
    }
    // The last quote closes the text. If the opening quote is the only one, the text runs to the
    // end of the record.
    size_t end = record.rfind('"');
    if (end == open) {
        end = record.size();
    }
    for (size_t i = open + 1; i < end; i++) {
        char c = record[i];
        // Decodes the escapes n, r and t; any other escaped character stands for itself. For
        // ~"ab\ncd" the line ab is emitted and cd stays in consoleLine until a later record ends
        // it.
        if (c == '\\' && i + 1 < end) {
            c = record[++i];
            if (c == 'n') {
                emitConsoleLine(gdb);
                continue;
            }
            if (c == 'r') {
                continue;
            }
            if (c == 't') {
                c = '\t';
            }
        }
        // Cuts overlong lines: with 1023 characters held, the line is emitted before the next
        // character is added.
        if (gdb->consoleLine.size() + 1 >= CONSOLE_LINE_BYTES) {
            emitConsoleLine(gdb);
        }
        gdb->consoleLine += c;
    }
}

enum class readResult { line, eof, error };

// One line of GDB's output (without its line feed); the RSP socket is served while waiting.
struct channels {
    bool rspInput = false;
    uint8_t rspByte = 0;
    bool rspClosed = false;
};

// Passes the msg of an error record to gdbwErrorOutput, which decides whether it is shown.
// Unfinished console text is dropped, so that it does not run into later output.
void handleError(gdbwProcessP gdb, const std::string &record) {
    char *message = gdbwParseErrorResult(record.c_str(), nullptr);
    if (!message) {
        iMessage("E", "GDBW_MER", "Invalid MI error response: %s", record.c_str());
        return;
    }
    gdb->consoleLine.clear();
    gdbwErrorOutput(gdb, message);
    memoryStrFree(nullptr, message);
}

void closeRsp(gdbwProcessP gdb) {
    if (gdb->rsp) {
        gdbwExtCloseGdbConnection(gdb->rsp);
        // Cleared so that attached() turns false and later waits leave the socket out.
        gdb->rsp = nullptr;
    }
}

// Waits for something to read on the MI output, the error pipe or the RSP socket. Answers the
// index of the ready channel: 0 output, 1 error, 2 RSP.
int waitForChannel(gdbwProcessP gdb, bool rspCloseAllowed) {
    // The descriptors are set up anew in each round, because the RSP connection or the error pipe
    // may have gone since the last one.
    for (;;) {
        pollfd fds[3] = {{gdb->outputPipe, POLLIN, 0},
                         {gdb->errorClosed ? -1 : gdb->errorPipe, POLLIN, 0},
                         {-1, 0, 0}};
        nfds_t count = 2;
        if (gdb->rsp) {
            int socket = gdbwExtGetRspSocket(gdb->rsp);
            // A closed socket is expected only while detaching; the connection is then dropped and
            // the wait goes on with the two pipes.
            if (socket < 0) {
                if (rspCloseAllowed) {
                    closeRsp(gdb);
                    continue;
                }
                fatal(gdb, "GDBW_TDU", "GDB disconnected target unexpectedly");
            }
            fds[2] = {socket, POLLIN, 0};
            count = 3;
        }
        int ready = poll(fds, count, GDB_ANSWER_TIMEOUT_MS);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            fatal(gdb, "GDBW_CHE", "Error reading from %s channel", "MI output");
        }
        if (ready == 0) {
            // The limit of 120 seconds applies to one wait without any activity, not to a whole
            // command: each ready channel starts a new wait.
            fatal(gdb, "GDBW_TMO", "GDB did not answer within %d seconds",
                  GDB_ANSWER_TIMEOUT_MS / 1000);
        }
        // What GDB wrote on its error stream is its own reason, reported before anything else;
        // when GDB has merely ended, its output says so.
        int waiting = 0;
        // FIONREAD tells real text from a mere hang-up, which also sets revents but leaves no
        // bytes to read.
        if (fds[1].revents && ioctl(gdb->errorPipe, FIONREAD, &waiting) == 0 && waiting > 0) {
            return 1;
        }
        // RSP comes before the output, as GDB is blocked until its request is answered. The error
        // pipe comes last and is reached here only by a hang-up without text.
        for (int i : {2, 0, 1}) {
            if (size_t(i) < count && fds[i].revents) {
                return i;
            }
        }
    }
}

// Serves one readable RSP socket; true when the target now runs.
bool serviceRsp(gdbwProcessP gdb, bool rspCloseAllowed, bool noWriteNotify, bool readErrors) {
    int socket = gdbwExtGetRspSocket(gdb->rsp);
    uint8_t byte;
    ssize_t n;
    do {
        // Reads a single byte, the start of a request; gdbwExtProcessRspCommand gets it and deals
        // with the rest.
        n = recv(socket, &byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (rspCloseAllowed) {
            closeRsp(gdb);
            return false;
        }
        fatal(gdb, "GDBW_CCU", "GDB %s channel closed unexpectedly", "RSP");
    }
    gdbwExtProcessRspCommand(gdb->rsp, true, byte, noWriteNotify, readErrors);
    // The socket is checked again first, since serving the request may have closed the connection.
    return gdbwExtGetRspSocket(gdb->rsp) >= 0 && gdbwExtIsTargetRunning(gdb->rsp);
}

// Reports what GDB wrote on its error stream. The stream's end alone is reported only when GDB's
// output goes on: a GDB that ended closes both, and its output tells more.
void reportErrorChannel(gdbwProcessP gdb) {
    char text[4096];
    ssize_t n;
    do {
        n = read(gdb->errorPipe, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        fatal(gdb, "GDBW_ECE", "Error reading from GDB error channel");
    }
    if (n == 0) {
        pollfd output{gdb->outputPipe, POLLIN, 0};
        // Gives the output half a second. poll also reports a hang-up as ready, so for a GDB that
        // ended the following read of the output finds the end and reports that instead.
        if (poll(&output, 1, 500) > 0) {
            gdb->errorClosed = true;
            return;
        }
        fatal(gdb, "GDBW_ECU", "GDB error channel closed unexpectedly");
    }
    text[n] = 0;
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) {
        text[--n] = 0;
    }
    // Any text on the error stream is fatal; trailing line ends are cut off first so the message
    // stays on one line.
    fatal(gdb, "GDBW_STE", "GDB error: %s", text);
}

// Takes one line out of what was read; false when no whole line is there yet.
bool takeLine(gdbwProcessP gdb, std::string &line) {
    size_t end = gdb->input.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    // The line keeps its line feed, because isPrompt compares it together with the prompt. An
    // incomplete rest stays in input until more is read.
    line.assign(gdb->input, 0, end + 1);
    gdb->input.erase(0, end + 1);
    return true;
}

void readOutput(gdbwProcessP gdb) {
    char buffer[4096];
    ssize_t n;
    do {
        n = read(gdb->outputPipe, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // The end of the output is fatal here. gdbwExit therefore reads the pipe by itself, since the
    // end is normal there.
    if (n == 0) {
        fatal(gdb, "GDBW_RMC", "GDB MI channel closed unexpectedly");
    }
    if (n < 0) {
        fatal(gdb, "GDBW_RME", "Error reading GDB MI record");
    }
    gdb->input.append(buffer, size_t(n));
}

// Tests the end of the line, not the whole of it, and hands back what stands before the prompt: a
// bare prompt gives an empty text, and abc in front of it gives abc.
bool isPrompt(const std::string &line, std::string &before) {
    for (const char *prompt : {"(gdb) \n", "(gdb) \r\n"}) {
        size_t n = strlen(prompt);
        if (line.size() >= n && line.compare(line.size() - n, n, prompt) == 0) {
            before.assign(line, 0, line.size() - n);
            return true;
        }
    }
    return false;
}

std::string withoutLineEnd(const std::string &line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// MI allows digits in front of a record; 12^done is read as ^done.
const char *skipToken(const char *line) {
    while (isdigit((unsigned char)*line)) {
        line++;
    }
    return line;
}

enum class recordKind { result, outOfBand, line };

// When record is null, serviceGdbStreams judges the answer itself and reports errors; otherwise
// the caller gets the text and has to do both. When console is set, it collects the console
// records undecoded, one per line, and nothing is printed.
struct serviceRequest {
    bool rspCloseAllowed = false;
    std::string *record = nullptr;
    std::string *console = nullptr;
    bool noWriteNotify = false;
    bool readErrors = false;
};

// What a call of serviceGdbStreams answers besides the record.
constexpr uint32_t SERVICE_TARGET_RUNS = 0x100;

// While a call of an evaluation runs, the slot collects the answer: the stop, then the call's own
// result. Commands sent while the call finishes (breakpoint removals) answer too; their results
// must not replace the one the evaluation waits for.
void fillStopSlot(gdbwProcessP gdb, const std::string &record) {
    if (!gdb->stopSlot) {
        return;
    }
    const char *held = skipToken(gdb->stopSlot->c_str());
    // A held result is final, while a held stop record is still replaced. The slot thus goes from
    // empty to *stopped and then to ^done with the value, and a later ^done of a breakpoint
    // removal changes nothing.
    if (*held == '^') {
        return;
    }
    *gdb->stopSlot = record;
}

// Reads records until the current command is answered. It returns SERVICE_TARGET_RUNS, with
// miState not idle, as soon as an RSP request starts the target; the caller must then let the
// processor run, and a later call picks up where this one left off.
uint32_t serviceGdbStreams(gdbwProcessP gdb, const serviceRequest &request) {
    ZLK_ASSERT(gdb->miState != GDBW_MI_IDLE, "Not expecting MI response");
    if (gdb->rsp) {
        gdbwExtServicingMI(gdb->rsp, true);
    }
    std::string record;
    bool haveRecord = false;
    bool gotStop = false;
    for (;;) {
        std::string line;
        // Lines already read are used up before waiting again. One read can bring several lines,
        // and polling for them would block although they are here.
        if (!takeLine(gdb, line)) {
            int channel = waitForChannel(gdb, request.rspCloseAllowed);
            if (channel == 2) {
                if (serviceRsp(gdb, request.rspCloseAllowed, request.noWriteNotify,
                               request.readErrors)) {
                    if (gdb->rsp) {
                        gdbwExtServicingMI(gdb->rsp, false);
                    }
                    return SERVICE_TARGET_RUNS;
                }
            } else if (channel == 1) {
                reportErrorChannel(gdb);
            } else {
                readOutput(gdb);
            }
            continue;
        }
        recordKind kind;
        std::string before;
        const char *start = skipToken(line.c_str());
        // The order of the tests matters: asynchronous records go first, then a line ending in a
        // prompt, then a result, and whatever is left is plain output of the program or of GDB.
        if (miIsOutOfBandPrefix(*start)) {
            kind = recordKind::outOfBand;
            record = withoutLineEnd(line);
        } else if (isPrompt(line, before)) {
            kind = recordKind::result;
            record = withoutLineEnd(before);
        } else if (*start == '^') {
            kind = recordKind::result;
            record = withoutLineEnd(line);
            // GDB ends after ^exit and prints no further prompt, so waiting for one would run into
            // the end of the pipe.
            if (miGetResultClass(record.c_str()) != MI_RC_EXIT) {
                // Read on to the prompt that closes the result; records between are GDB's
                // announcements of what the command started.
                std::string rest, inner;
                for (;;) {
                    while (!takeLine(gdb, rest)) {
                        int channel = waitForChannel(gdb, request.rspCloseAllowed);
                        if (channel == 1) {
                            reportErrorChannel(gdb);
                        } else if (channel == 2) {
                            // GDB may talk to the target before it prompts again.
                            if (serviceRsp(gdb, request.rspCloseAllowed, request.noWriteNotify,
                                           request.readErrors)) {
                                // The result is kept for the next call.
                                gdb->input.insert(0, line);
                                if (gdb->rsp) {
                                    gdbwExtServicingMI(gdb->rsp, false);
                                }
                                return SERVICE_TARGET_RUNS;
                            }
                        } else {
                            readOutput(gdb);
                        }
                    }
                    if (isPrompt(rest, inner)) {
                        break;
                    }
                    logLine(gdb, "< MI OOB\n%s\n", withoutLineEnd(rest).c_str());
                }
            }
        } else {
            kind = recordKind::line;
            record = withoutLineEnd(line);
        }
        logLine(gdb, "< MI %s\n%s\n",
                kind == recordKind::result      ? "RESULT"
                : kind == recordKind::outOfBand ? "OOB"
                                                : "LINE",
                record.empty() ? "<EMPTY>" : record.c_str());

        if (kind == recordKind::result) {
            uint32_t resultClass = miGetResultClass(record.c_str());
            // The state decides what a result means. After a command, ^running moves on to the
            // running state and any other result is the answer. While running, only an error or a
            // bare prompt is accepted. Once stopped, a bare prompt completes the command, and the
            // stop record seen before it becomes the answer.
            if (gdb->miState == GDBW_MI_COMMAND_SENT) {
                if (resultClass == MI_RC_RUNNING) {
                    gdb->miState = GDBW_MI_RUNNING;
                    continue;
                }
                haveRecord = true;
                break;
            }
            if (gdb->miState == GDBW_MI_RUNNING) {
                if (record.empty()) {
                    gdb->miState = GDBW_MI_IDLE;
                    return 1;
                }
                if (resultClass == MI_RC_ERROR) {
                    haveRecord = true;
                    break;
                }
                fatal(gdb, "GDBW_SGME",
                      "Unexpected MI result record received when expecting exec-sync-output : %d",
                      int(resultClass));
            }
            if (!record.empty()) {
                fatal(gdb, "GDBW_SGNE",
                      "Unexpected non-empty MI response received after exec-aync-output");
            }
            // The prompt that closes a stop is empty, so the answer is taken from the stop record
            // held since the asynchronous line.
            record = gdb->stopRecord;
            haveRecord = true;
            gotStop = true;
            break;
        }
        if (kind == recordKind::line) {
            gdbwConsoleOutput(gdb, record.c_str());
            continue;
        }
        char prefix = *skipToken(record.c_str());
        switch (prefix) {
        case '*':
            if (!miGetAsyncClass(record.c_str())) {
                // GDB announces that the target runs; only its stop matters here.
                if (record.find("*running") != std::string::npos) {
                    break;
                }
                fatal(gdb, "GDBW_SGUC", "Unexpected MI async-output class: %s", record.c_str());
            }
            // Only a resumed target changes state here. A stop seen while a command still awaits
            // its result is recorded, but the result is read as usual.
            if (gdb->miState == GDBW_MI_RUNNING) {
                gdb->miState = GDBW_MI_STOPPED;
            }
            gdb->stopRecord = record;
            gdb->haveStopRecord = true;
            fillStopSlot(gdb, record);
            break;
        case '~':
            // Annotations are taken out even in quiet mode or when console text is collected, as
            // the MI-1 output is built from them afterwards.
            if (miIsAnnotation(record.c_str())) {
                gdb->lastAnnotation = record;
            } else if (request.console) {
                request.console->append(record).append("\n");
            } else if (!gdb->quiet && !containsSuppressed(record)) {
                printConsoleRecord(gdb, record);
            }
            break;
        case '&':
            gdb->lastLog = record;
            break;
        case '=':
            // Notices about threads, changed parameters and changed memory are passed over
            // silently; other notices are reported but do not end the wait.
            if (record.find("thread") == std::string::npos &&
                record.find("cmd-param-changed") == std::string::npos &&
                record.find("memory-changed") == std::string::npos) {
                iMessage("W", "GDBW_UOOBE", "Unexpected MI OOB response: %s", record.c_str());
            }
            break;
        case '+':
            break;
        default:
            iMessage("W", "GDBW_UOOB", "Unexpected MI OOB response: %s", record.c_str());
            break;
        }
    }
    if (gdb->rsp) {
        gdbwExtServicingMI(gdb->rsp, false);
    }
    // Idle before the answer is handed out, so that the caller may send its next command at once.
    gdb->miState = GDBW_MI_IDLE;
    fillStopSlot(gdb, record);
    if (request.record) {
        *request.record = record;
        return haveRecord ? miGetResultClass(record.c_str()) : 0;
    }
    // A stop counts as success and returns 1, as its record is no result record that could be
    // classified below.
    if (gotStop) {
        return 1;
    }
    uint32_t resultClass = miGetResultClass(record.c_str());
    switch (resultClass) {
    case MI_RC_DONE:
    case MI_RC_CONNECTED:
    case MI_RC_EXIT:
        return resultClass;
    case MI_RC_ERROR:
        handleError(gdb, record);
        return resultClass;
    default:
        ZLK_ABORT("%s", "Unhandled MI response");
    }
}

uint32_t service(gdbwProcessP gdb, std::string *record = nullptr, bool rspCloseAllowed = false) {
    // The plain form for commands whose RSP traffic needs no special treatment: both the write and
    // the read flags stay off.
    serviceRequest request;
    request.record = record;
    request.rspCloseAllowed = rspCloseAllowed;
    return serviceGdbStreams(gdb, request);
}

// Sends a command quietly (and with errors quiet when asked) and reads its answer.
uint32_t quietCommand(gdbwProcessP gdb, bool quietErrors, const char *command,
                      std::string *record = nullptr) {
    bool wasQuiet = gdb->quiet, wasQuietErrors = gdb->quietErrors;
    gdb->quiet = true;
    // An outer request for quiet errors stays in force even if this call does not ask for it.
    // Without a record, an error reaches gdbwErrorOutput through handleError and is dropped there
    // if quiet.
    gdb->quietErrors = quietErrors || wasQuietErrors;
    writeCommandText(gdb, command);
    serviceRequest request;
    request.record = record;
    request.noWriteNotify = true;
    uint32_t result = serviceGdbStreams(gdb, request);
    gdb->quiet = wasQuiet;
    gdb->quietErrors = wasQuietErrors;
    return result;
}

void freeProcess(gdbwProcessP gdb) {
    // Descriptors already closed are -1, as endChild leaves the command pipe, so none is closed
    // twice.
    for (int fd : {gdb->commandPipe, gdb->outputPipe, gdb->errorPipe}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (gdb->log) {
        fprintf(gdb->log, "Closing wrapper\n");
        fclose(gdb->log);
    }
    miTreeDelete(gdb->lastFrame);
    delete gdb;
}

void endChild(gdbwProcessP gdb) {
    if (gdb->pid <= 0) {
        return;
    }
    // Closing its input lets a GDB that ignored -gdb-exit end by itself first.
    if (gdb->commandPipe >= 0) {
        close(gdb->commandPipe);
        gdb->commandPipe = -1;
    }
    int status;
    // Waits at most 50 times 10 ms, half a second, for GDB to end by itself. After that SIGKILL
    // ends it and the blocking waitpid collects it, so that no zombie is left.
    for (int i = 0; i < 50; i++) {
        if (waitpid(gdb->pid, &status, WNOHANG) == gdb->pid) {
            gdb->pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(gdb->pid, SIGKILL);
    if (waitpid(gdb->pid, &status, 0) != gdb->pid) {
        iMessage("E", "PROC_GNE", "gdb %s has not exited\n", gdb->processorName.c_str());
    }
    gdb->pid = -1;
}

// Source-path substitutions of the session, given to GDB.
void substitutePath(const char *from, const char *to, void *user) {
    auto gdb = static_cast<gdbwProcessP>(user);
    std::string command = "set substitute-path ";
    command += *from ? from : "./";
    command += " ";
    command += *to ? to : "./";
    command += "\n";
    quietCommand(gdb, false, command.c_str());
}

// Execution commands, in both forms.
bool execution(gdbwProcessP gdb, const char *mi1, const char *console, const char *argument) {
    const char *blank = argument && *argument ? " " : "";
    const char *text = argument ? argument : "";
    if (gdb->miLevel == 1) {
        writeCommand(gdb, "%s%s%s\n", mi1, blank, text);
    } else {
        writeCommand(gdb, "-interpreter-exec console \"%s%s%s\"\n", console, blank, text);
    }
    service(gdb);
    return true;
}

// Called back with the port while the connection is being accepted. It only writes the command:
// GDB's answer needs the RSP exchange, which works once gdbwAttachTarget has stored the
// connection.
void announcePort(void *user, uint32_t port) {
    auto gdb = static_cast<gdbwProcessP>(user);
    writeCommand(gdb, "-target-select remote %s:%u\n", "127.0.0.1", port);
}

} // namespace

// Starting and ending ---------------------------------------------------------------------------

gdbwProcessP gdbwCreateProcess(const char *gdbPath, const char *gdbFlags, const char *initCommands,
                               const char *executable, const char *processorName,
                               uint64_t loadOffset) {
    ZLK_ASSERT(gdbPath, "Missing GDB executable");
    std::string path = gdbPath;
    // Only a path with a dollar sign goes through variable expansion; the check for a regular file
    // then uses the expanded path.
    if (strchr(gdbPath, '$')) {
        stringVar expanded = svNew(256);
        varExpand(gdbPath, expanded);
        path = svString(expanded);
        svOld(expanded);
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        iMessage("W", "GDBW_ENF", "GDB not found: %s", path.c_str());
        return nullptr;
    }

    int command[2], output[2], error[2];
    // Close-on-exec keeps these ends out of GDBs started later. A pipe end inherited by another
    // GDB would stay open there and hide the end of this one. The copies made by dup2 in the child
    // do not carry the flag.
    if (pipe2(command, O_CLOEXEC) < 0 || pipe2(output, O_CLOEXEC) < 0 ||
        pipe2(error, O_CLOEXEC) < 0) {
        iMessage("E", "GDBW_FPU", "Unable to create new process");
        return nullptr;
    }
    std::vector<std::string> args = {path};
    if (gdbFlags) {
        std::string flags = gdbFlags;
        size_t at = 0;
        // Splits the flags at blanks, tabs and line feeds, and runs of them count as one: "-a  -b"
        // gives two arguments. Quotes have no meaning here.
        while (at < flags.size()) {
            size_t start = flags.find_first_not_of(" \t\n", at);
            if (start == std::string::npos) {
                break;
            }
            size_t end = flags.find_first_of(" \t\n", start);
            args.push_back(flags.substr(start, end - start));
            at = end == std::string::npos ? flags.size() : end;
        }
    }
    // Appended after the user's flags. MI is required by everything below, and --nx keeps start-up
    // files from changing GDB's behaviour.
    args.insert(args.end(), {"--quiet", "--nx", "--interpreter=mi"});
    std::vector<char *> argv;
    for (std::string &a : args) {
        // These pointers lead into the strings of args, so args must not grow or change from here
        // until the spawn.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The child starts with SIGINT blocked, so that an interrupt typed at the simulator does not
    // reach its GDBs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, command[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copies of the child's ends must go: while output[1] stays open here, reading
    // the output would never find its end after GDB has gone.
    close(command[0]);
    close(output[1]);
    close(error[1]);
    // posix_spawn returns the error number itself and does not use errno.
    if (failed) {
        iMessage("E", "GDBW_EPU", "Unable to launch GDB: %s", strerror(failed));
        close(command[1]);
        close(output[0]);
        close(error[0]);
        return nullptr;
    }
    trcProcessTracker(pid, path.c_str());

    auto gdb = new gdbwProcessS;
    gdb->pid = pid;
    gdb->commandPipe = command[1];
    gdb->outputPipe = output[0];
    gdb->errorPipe = error[0];
    if (iGetEnvIsSet(CORVANE_GDB_MAX_COMMANDS)) {
        gdb->limit = iGetEnvUns32(CORVANE_GDB_MAX_COMMANDS);
    }
    if (iGetEnvIsSet(CORVANE_RSP_LOG_FILE)) {
        // One log per child, named after its process id in the current directory, such as
        // 4711.gdb.log. The RSP connection gets the same file on attach.
        std::string name = std::to_string(pid) + ".gdb.log";
        gdb->log = fopen(name.c_str(), "w");
        if (!gdb->log) {
            iMessage("F", "GDBW_DLO", "Failed to open debug log file '%s' for writing",
                     name.c_str());
        }
        fprintf(gdb->log, "GDB executable: '%s'\n", path.c_str());
        fprintf(gdb->log, "GDB flags: '%s'\n", gdbFlags ? gdbFlags : "");
        fprintf(gdb->log, "Debugged executable: '%s'\n", executable ? executable : "");
        fprintf(gdb->log, "Debugging processor: '%s'\n", processorName ? processorName : "");
        fprintf(gdb->log, "\n");
    }
    gdb->processorName = processorName ? processorName : "";

    // Start-up output up to the first prompt.
    std::string record;
    service(gdb, &record);
    // Probe for the MI level: a GDB that accepts -interpreter-exec is driven at level 2, one that
    // answers with an error at level 1. Any other answer ends the child and gives null.
    writeCommand(gdb, "-interpreter-exec console \"show version\"\n");
    bool wasQuiet = gdb->quiet;
    gdb->quiet = true;
    uint32_t version = service(gdb, &record);
    gdb->quiet = wasQuiet;
    if (version == MI_RC_DONE) {
        gdb->miLevel = 2;
    } else if (version == MI_RC_ERROR) {
        gdb->miLevel = 1;
    } else {
        iMessage("W", "GDBW_MIV", "Unsupported GDB/MI version for %s", gdb->processorName.c_str());
        endChild(gdb);
        freeProcess(gdb);
        return nullptr;
    }

    // Without a terminal nobody can answer a pager or a confirmation, so both are turned off. The
    // width of 0 keeps GDB from breaking long lines.
    for (const char *setting :
         {"set width 0\n", "set height 0\n", "set confirm 0\n", "set unwindonsignal on\n"}) {
        quietCommand(gdb, false, setting);
    }
    if (gdb->miLevel == 2) {
        // Errors are kept quiet because a GDB without this setting may refuse it and still work.
        quietCommand(gdb, true, "set remote noack-packet on\n");
    }
    quietCommand(gdb, true, "set remotetimeout 100\n");
    // Level 1 needs annotations, since its stop and frame output is generated from them.
    quietCommand(gdb, false,
                 gdb->miLevel == 2 ? "set backtrace limit 100\n" : "set annotate 1\n");
    for (cfEntryP e = gdbwExtNextCFE(nullptr); e; e = gdbwExtNextCFE(e)) {
        const char *pattern = gdbwExtNextCFETargetString(e);
        const char *value = gdbwExtCFEValue(e);
        // An entry without a pattern applies to every processor, one with a pattern only where the
        // processor name matches. Only entries applied are marked as used.
        if (!value || (pattern && !strGlob(gdb->processorName.c_str(), pattern))) {
            continue;
        }
        std::string dir = std::string("dir ") + value + "\n";
        quietCommand(gdb, false, dir.c_str());
        gdbwExtCFUse(e);
    }
    if (initCommands) {
        std::string lines = initCommands;
        size_t at = 0;
        // Sends the commands one by one, each with its own line feed: "a\nb" becomes two commands,
        // and the missing line end after b is added.
        while (at < lines.size()) {
            size_t end = lines.find('\n', at);
            std::string one = lines.substr(at, end == std::string::npos ? end : end - at + 1);
            if (one.back() != '\n') {
                one += "\n";
            }
            quietCommand(gdb, false, one.c_str());
            at = end == std::string::npos ? lines.size() : end + 1;
        }
    }
    if (executable && *executable) {
        bool wasQuietLoad = gdb->quiet;
        gdb->quiet = true;
        // With an offset the symbols are added at that address; without one the file becomes GDB's
        // program, for its contents as well as its symbols.
        if (loadOffset) {
            writeCommand(gdb, "add-symbol-file %s 0x%lx\n", executable, (unsigned long)loadOffset);
        } else {
            writeEscaped(gdb, "-file-exec-and-symbols", executable);
        }
        service(gdb, &record);
        // A failed load is reported but does not stop the creation: the GDB is returned and works
        // without these symbols.
        if (miGetResultClass(record.c_str()) == MI_RC_ERROR) {
            handleError(gdb, record);
        }
        gdb->quiet = wasQuietLoad;
        quietCommand(gdb, false, "printf \"\\n\"\n");
        if (gdb->miLevel == 2) {
            quietCommand(gdb, true, "set stack-cache off\n");
        }
    }
    if (gdb->miLevel == 2) {
        pstAll(substitutePath, gdb);
    }
    return gdb;
}

// Connects an idle, unattached GDB to the processor. The connection callback sends GDB the port,
// and the answer to that command is read only after the connection is stored. After a refusal the
// connection remains, so gdbwExit still detaches it.
bool gdbwAttachTarget(gdbwProcessP gdb, vmiProcessorP processor, void *consoleOwner) {
    ZLK_ASSERT(!attached(gdb), "Target already connected");
    gdbtTargetP rsp = gdbwExtAcceptGdbConnection(true, nullptr, gdb->log, announcePort, gdb,
                                                 processor);
    if (!rsp) {
        fatal(gdb, "GDBW_ATN", "Failed to connect GDB to processor model");
    }
    if (gdbwExtGetRspSocket(rsp) < 0) {
        fatal(gdb, "GDBW_ATCC", "Failed to connect GDB to processor model");
    }
    // Must be set before the service call below: waitForChannel serves only this connection, and
    // GDB does not finish connecting until its requests are answered.
    gdb->rsp = rsp;
    const char *name = gdbwExtGetTargetName(rsp);
    gdb->processorName = name ? name : gdb->processorName;
    gdb->owner = consoleOwner;
    bool wasQuiet = gdb->quiet;
    gdb->quiet = true;
    std::string record;
    service(gdb, &record);
    gdb->quiet = wasQuiet;
    if (miGetResultClass(record.c_str()) == MI_RC_ERROR) {
        handleError(gdb, record);
        return false;
    }
    return true;
}

void gdbwDetachTarget(gdbwProcessP gdb) {
    ZLK_ASSERT(attached(gdb), "Target not connected");
    // Only an idle GDB can take a disconnect command. In any other state the socket is simply
    // closed from this side.
    if (gdb->miState == GDBW_MI_IDLE) {
        ZLK_ASSERT(!targetRunning(gdb), "Target running");
        bool wasQuiet = gdb->quiet, wasQuietErrors = gdb->quietErrors;
        gdb->quiet = gdb->quietErrors = true;
        writeCommandText(gdb, gdb->miLevel == 1 ? "kill\n" : "-target-disconnect\n");
        std::string record;
        // The last argument allows the RSP socket to close while the answer is awaited; in every
        // other command that is a fatal error.
        service(gdb, &record, true);
        gdb->quiet = wasQuiet;
        gdb->quietErrors = wasQuietErrors;
        if (gdb->miLevel == 1 && gdb->rsp && gdbwExtGetRspSocket(gdb->rsp) >= 0) {
            iMessage("W", "GDBW_TND", "GDB failed to close RSP socket. Forcing close from target.");
        }
    }
    // Does nothing if the service call above has already closed the connection. Afterwards the GDB
    // can be attached to another processor.
    closeRsp(gdb);
    gdb->owner = nullptr;
}

void gdbwExit(gdbwProcessP gdb) {
    if (!gdb) {
        return;
    }
    if (attached(gdb)) {
        gdbwDetachTarget(gdb);
    }
    if (gdb->miState == GDBW_MI_IDLE) {
        writeCommandText(gdb, "-gdb-exit\n");
        std::string record;
        // GDB answers ^exit and ends; either is fine here.
        std::string line;
        // At most 100 rounds of 50 ms, so a silent GDB is given about five seconds. Each round
        // takes one line, and the end of the pipe finishes the loop as well as ^exit does.
        for (int i = 0; i < 100; i++) {
            if (takeLine(gdb, line) && line.find("^exit") != std::string::npos) {
                break;
            }
            pollfd fd{gdb->outputPipe, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) {
                continue;
            }
            char buffer[1024];
            ssize_t n = read(gdb->outputPipe, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            gdb->input.append(buffer, size_t(n));
        }
    }
    endChild(gdb);
    logLine(gdb, "GDB exited\n");
    freeProcess(gdb);
}

// State ----------------------------------------------------------------------------------------

bool gdbwIsTargetRunning(gdbwProcessP gdb) {
    ZLK_ASSERT(attached(gdb), "Target not connected");
    return gdbwExtIsTargetRunning(gdb->rsp);
}

// Returns GDBW_MI_IDLE once the target has stopped and GDB has taken notice. Another state means
// that GDB resumed the target on its own, for instance to step over something, and that the caller
// has to let it run on.
uint32_t gdbwStopTarget(gdbwProcessP gdb, uint32_t reason, bool quiet) {
    logLine(gdb, "Stop Target. Reason=%u\n", reason);
    ZLK_ASSERT(attached(gdb), "Target not connected");
    ZLK_ASSERT(targetRunning(gdb), "Target not running");
    gdbwExtStopTarget(gdb->rsp, reason);
    // Forgets the previous stop before reading, so that gdbwGetStopRecord cannot return it for
    // this one.
    gdb->haveStopRecord = false;
    gdb->stopRecord.clear();
    bool wasQuiet = gdb->quiet;
    gdb->quiet = quiet;
    // Collects the rest of the answer to the command that set the target running. An idle GDB has
    // nothing outstanding, and servicing it would fail the assertion there.
    if (gdb->miState != GDBW_MI_IDLE) {
        service(gdb);
    }
    gdb->quiet = wasQuiet;
    if (gdb->miState != GDBW_MI_IDLE) {
        return gdb->miState;
    }
    if (targetRunning(gdb)) {
        return GDBW_MI_RUNNING;
    }
    // Without numbers this removes all breakpoints of this GDB.
    quietCommand(gdb, true, "-break-delete\n");
    if (gdb->miLevel == 1 && !quiet) {
        std::string record;
        // Level 1 gives no usable text of its own at a stop. The frame is asked for quietly, and
        // the text is made from the record and from the annotation this very command left behind.
        quietCommand(gdb, true, "frame 0\n", &record);
        gdbwGenerateMi1StopOutput(gdb, record.c_str(), gdb->lastAnnotation.c_str(),
                                  &gdb->lastFrame);
    }
    return GDBW_MI_IDLE;
}

void gdbwRefresh(gdbwProcessP gdb, bool quiet) {
    ZLK_ASSERT(attached(gdb), "Target not connected");
    ZLK_ASSERT(!targetRunning(gdb), "Target running");
    bool wasQuiet = gdb->quiet;
    gdb->quiet = quiet;
    // Resumes and stops the target at once, without letting the processor run in between, so GDB
    // gives up what it had cached and reads the state again. If the resume fails, no stop is
    // needed.
    gdbwContinue(gdb, nullptr);
    gdb->quiet = wasQuiet;
    if (targetRunning(gdb)) {
        gdbwStopTarget(gdb, 13, quiet);
    }
}

bool gdbwExpired(gdbwProcessP gdb) {
    // Both an unset limit and 0 mean no expiry. With a limit of 100 the 101st command makes this
    // true; the GDB is not ended here, that is up to the caller.
    if (gdb->limit != UINT32_MAX && gdb->limit > 0 && gdb->commands > gdb->limit) {
        logLine(gdb, "GDB deleted after %u commands\n", gdb->commands);
        return true;
    }
    return false;
}

int gdbwGetPID(gdbwProcessP gdb) { return gdb->pid; }
uint32_t gdbwGetMILevel(gdbwProcessP gdb) { return gdb->miLevel; }
uint32_t gdbwGetMIState(gdbwProcessP gdb) { return gdb->miState; }

void gdbwInstallMemNotifier(gdbwProcessP gdb, gdbwExtMemNotifierFn notifier) {
    ZLK_ASSERT(attached(gdb), "Target not connected");
    gdbwExtInstallMemNotifier(gdb->rsp, notifier);
}

bool gdbwIsTargetSingleSteppingInstruction(gdbwProcessP gdb) {
    return gdb->rsp && gdbwExtIsTargetSingleSteppingInstruction(gdb->rsp);
}

const char *gdbwGetStopRecord(gdbwProcessP gdb) {
    // The pointer leads into the process's own string and holds only until the next stop record or
    // stop request.
    return gdb->haveStopRecord ? gdb->stopRecord.c_str() : nullptr;
}

// Execution ------------------------------------------------------------------------------------

bool gdbwContinue(gdbwProcessP gdb, const char *a) { return execution(gdb, "-exec-continue", "continue", a); }
bool gdbwStep(gdbwProcessP gdb, const char *a) { return execution(gdb, "-exec-step", "step", a); }
bool gdbwNext(gdbwProcessP gdb, const char *a) { return execution(gdb, "-exec-next", "next", a); }
bool gdbwStepInstruction(gdbwProcessP gdb, const char *a) {
    return execution(gdb, "-exec-step-instruction", "stepi", a);
}
bool gdbwNextInstruction(gdbwProcessP gdb, const char *a) {
    return execution(gdb, "-exec-next-instruction", "nexti", a);
}
// The level 1 form equals the console one here, as for jump: MI has no command of its own for it.
bool gdbwAdvance(gdbwProcessP gdb, const char *a) { return execution(gdb, "advance", "advance", a); }
bool gdbwUntil(gdbwProcessP gdb, const char *a) { return execution(gdb, "-exec-until", "until", a); }
// GDB's MI finish takes no argument.
bool gdbwFinish(gdbwProcessP gdb, const char *a) {
    return execution(gdb, "-exec-finish", "finish", gdb->miLevel == 1 ? nullptr : a);
}
bool gdbwJump(gdbwProcessP gdb, const char *a) { return execution(gdb, "jump", "jump", a); }

// Queries --------------------------------------------------------------------------------------

bool gdbwEvaluateExpression(gdbwProcessP gdb, const char *expression, stringVar result,
                            bool quietErrors) {
    ZLK_ASSERT(attached(gdb), "Target not connected");
    ZLK_ASSERT(!targetRunning(gdb), "Attempt to evaluate expression on GDB with running target");
    bool wasQuietErrors = gdb->quietErrors;
    gdb->quietErrors = quietErrors;
    // Sent escaped, so the expression may contain quotes, as in a string comparison.
    writeEscaped(gdb, "-data-evaluate-expression", expression);
    std::string record;
    serviceRequest request;
    request.record = &record;
    uint32_t answer = serviceGdbStreams(gdb, request);
    if (answer == SERVICE_TARGET_RUNS) {
        // GDB calls a function of the program: the processor runs alone until it stops, and the
        // stop brings the answer.
        std::string pending;
        // The run below services GDB through other calls, whose records this function does not
        // see; the slot catches the answer for it.
        gdb->stopSlot = &pending;
        gdbwExtRunSingleProcessor(gdb, gdb->owner);
        gdb->stopSlot = nullptr;
        // If the target has stopped but GDB still owes an answer, it is read here in the normal
        // way. Otherwise the answer has already passed through the slot.
        if (gdb->miState != GDBW_MI_IDLE && !targetRunning(gdb)) {
            serviceGdbStreams(gdb, request);
        } else {
            record = pending;
        }
    }
    if (char *value = gdbwParseValueResult(record.c_str(), nullptr)) {
        gdb->quietErrors = wasQuietErrors;
        svReplaceS(result, value);
        memoryStrFree(nullptr, value);
        return true;
    }
    if (miGetResultClass(record.c_str()) == MI_RC_ERROR) {
        handleError(gdb, record);
        gdb->quietErrors = wasQuietErrors;
        return false;
    }
    gdb->quietErrors = wasQuietErrors;
    iMessage("E", "GDBW_EXU", "Unexpected MI response '%s' when evaluating expression '%s'",
             record.c_str(), expression);
    return false;
}

// Resolves a location by setting a breakpoint there and deleting it again. Returns the number of
// addresses stored, at most maximum, and 0 when nothing was found or GDB reported an error. The
// line output may be null and is written only on success.
uint32_t gdbwEvaluateCodeLocation(gdbwProcessP gdb, const char *location, uint32_t ignored,
                                  uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                  stringVar fullName, stringVar function, uint32_t *line,
                                  bool quiet) {
    (void)ignored;
    // Emptied first, so that the text printed for an unresolved location comes from this command
    // and not from an earlier one.
    gdb->lastLog.clear();
    bool wasQuiet = gdb->quiet, wasQuietErrors = gdb->quietErrors;
    gdb->quiet = gdb->quietErrors = quiet;
    writeEscaped(gdb, "-break-insert", location);
    std::string record;
    service(gdb, &record);
    gdb->quiet = wasQuiet;
    ZLK_ASSERT(!record.empty(), "Missing MI answer to -break-insert");
    uint32_t number = 0, found = 0;
    uint32_t lineOut = 0;
    if (miGetResultClass(record.c_str()) == MI_RC_DONE) {
        found = gdbwParseBreakpointResult(record.c_str(), &number, addresses, maximum, fileName,
                                          fullName, function, &lineOut, nullptr);
        if (found) {
            quietCommand(gdb, true, ("-break-delete " + std::to_string(number) + "\n").c_str());
            if (line) {
                *line = lineOut;
            }
        } else if (!quiet && !gdb->lastLog.empty()) {
            printConsoleRecord(gdb, gdb->lastLog);
        }
    } else if (miGetResultClass(record.c_str()) == MI_RC_ERROR) {
        handleError(gdb, record);
    } else {
        fatal(gdb, "GDBW_CLUR", "Unexpected MI response: %s", record.c_str());
    }
    gdb->quietErrors = wasQuietErrors;
    return found;
}

bool gdbwFrameInfo(gdbwProcessP gdb, gdbwFrameInfoS *info) {
    ZLK_ASSERT(attached(gdb), "Target not connected");
    ZLK_ASSERT(!targetRunning(gdb), "Attempting MI command but target is running");
    writeCommandText(gdb, "-stack-info-frame\n");
    std::string record;
    service(gdb, &record);
    miNodeP tree = miParseResult(record.c_str());
    // The tree is examined only for a done result. It belongs to this function and is deleted on
    // every path.
    bool ok = miGetResultClass(record.c_str()) == MI_RC_DONE && gdbwParseParseFrameInfo(tree, info);
    if (miGetResultClass(record.c_str()) == MI_RC_ERROR) {
        handleError(gdb, record);
    }
    miTreeDelete(tree);
    return ok;
}

void gdbwBacktrace(gdbwProcessP gdb, bool stopAtTopOfStack) {
    writeCommandText(gdb, "-stack-list-frames\n");
    std::string record;
    service(gdb, &record);
    if (miGetResultClass(record.c_str()) == MI_RC_ERROR) {
        handleError(gdb, record);
        return;
    }
    miNodeP tree = miParseResult(record.c_str());
    miNodeP stack = tree && miNodeHasName(tree, MI_N_STACK) && miIsList(tree) ? tree : nullptr;
    for (miNodeP frame = stack ? miGetNextListMember(stack, nullptr) : nullptr; frame;
         frame = miGetNextListMember(stack, frame)) {
        if (!miIsTuple(frame)) {
            continue;
        }
        const char *level = miGetStringValue(miGetTupleMember(frame, MI_N_LEVEL));
        const char *func = miGetStringValue(miGetTupleMember(frame, MI_N_FUNC));
        // A frame without a function name shows its address in place of the name. Frames that lack
        // a file or a line are left out altogether.
        if (!func) {
            func = miGetStringValue(miGetTupleMember(frame, MI_N_ADDR));
        }
        const char *file = miGetStringValue(miGetTupleMember(frame, MI_N_FILE));
        const char *lineText = miGetStringValue(miGetTupleMember(frame, MI_N_LINE));
        if (!level || !func || !file || !lineText) {
            continue;
        }
        // Ends the listing before this frame when asked to, so neither it nor its callers are
        // printed.
        if (stopAtTopOfStack && strcmp(func, "topOfStack") == 0) {
            break;
        }
        char head[512];
        snprintf(head, sizeof head, "#%-2s %s (", level, func);
        std::string text = head;
        // Asks for the arguments of one frame by giving its level as both ends of the range; the 1
        // requests their values too. The outer tree is already parsed, so a command in the middle
        // of the loop does no harm.
        writeCommand(gdb, "-stack-list-arguments 1 %s %s\n", level, level);
        std::string arguments;
        service(gdb, &arguments);
        miNodeP argsTree = miParseResult(arguments.c_str());
        bool first = true;
        // The callback has no captures, so the text and the flag for the first argument travel
        // through the user pointer. The result reads like "#0  main (argc=1, argv=0x0) at a.c:12".
        std::pair<std::string *, bool *> joined(&text, &first);
        miFindNodes(
            argsTree, MI_N_ARGS,
            [](miNodeP args, void *user) {
                auto *out = static_cast<std::pair<std::string *, bool *> *>(user);
                for (miNodeP a = miGetNextMember(args, nullptr); a; a = miGetNextMember(args, a)) {
                    if (!miIsTuple(a)) {
                        continue;
                    }
                    const char *name = miGetStringValue(miGetTupleMember(a, MI_N_NAME));
                    const char *value = miGetStringValue(miGetTupleMember(a, MI_N_VALUE));
                    if (!name || !value) {
                        continue;
                    }
                    if (!*out->second) {
                        *out->first += ", ";
                    }
                    *out->second = false;
                    *out->first += std::string(name) + "=" + value;
                }
                return true;
            },
            &joined);
        miTreeDelete(argsTree);
        text += std::string(") at ") + file + ":" + lineText;
        gdbwConsoleOutput(gdb, text.c_str());
    }
    miTreeDelete(tree);
}

// Runs a command that prints disassembly and takes the first two addresses at line starts as low
// and high. False means that fewer than two were found, in which case low may already have been
// written.
bool gdbwGetDisassemblyAddressRange(gdbwProcessP gdb, const char *command, uint64_t *low,
                                    uint64_t *high) {
    std::string console;
    writeCommand(gdb, "%s\n", command);
    serviceRequest request;
    std::string record;
    request.record = &record;
    request.console = &console;
    serviceGdbStreams(gdb, request);
    int found = 0;
    size_t at = 0;
    while (at < console.size() && found < 2) {
        size_t end = console.find('\n', at);
        std::string one = console.substr(at, end - at);
        at = end == std::string::npos ? console.size() : end + 1;
        if (one.size() < 2 || one[0] != '~') {
            continue;
        }
        if (one[1] != '"') {
            gdbwConsoleOutput(gdb, ("Error : expected:\" got:" + one.substr(1, 1) + "\n").c_str());
            continue;
        }
        std::string decoded;
        // The collected console text is still in record form, so each line is decoded here from
        // the character after its opening quote up to the next unescaped one.
        for (size_t i = 2; i < one.size() && one[i] != '"'; i++) {
            char c = one[i];
            if (c == '\\' && i + 1 < one.size()) {
                c = one[++i];
                c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
            }
            decoded += c;
        }
        // Skips the indent and the arrow that marks the current instruction: "=> 0x1000 <main>:"
        // gives 0x1000. Lines that do not go on with a number, such as headings, are passed over.
        size_t p = decoded.find_first_not_of(" \t=>");
        if (p == std::string::npos) {
            continue;
        }
        char *endp;
        unsigned long long value = strtoull(decoded.c_str() + p, &endp, 0);
        if (endp == decoded.c_str() + p) {
            continue;
        }
        (found == 0 ? *low : *high) = value;
        found++;
    }
    return found == 2;
}

// Symbols and sources --------------------------------------------------------------------------

namespace {

bool symbolCommand(gdbwProcessP gdb, const std::string &command, bool quiet) {
    std::string record;
    // In quiet mode the answer is not examined: the result is true even if GDB refused the
    // command.
    if (quiet) {
        quietCommand(gdb, true, command.c_str(), &record);
        return true;
    }
    writeCommandText(gdb, command);
    service(gdb, &record);
    uint32_t resultClass = miGetResultClass(record.c_str());
    if (resultClass == MI_RC_DONE) {
        return true;
    }
    if (resultClass == MI_RC_ERROR) {
        handleError(gdb, record);
    } else {
        iMessage("W", "GDBW_LSF", "Unexpected MI response: %s", record.c_str());
    }
    return false;
}

} // namespace

// A missing offset is sent as 0, since the sections follow it by position. With a.elf, no offset
// and "-s .data 0x100" the command is "add-symbol-file a.elf 0 -s .data 0x100".
bool gdbwAddSymbolFile(gdbwProcessP gdb, const char *path, const char *offset,
                       const char *sections, bool quiet) {
    std::string command = std::string("add-symbol-file ") + path + " " +
                          (offset && *offset ? offset : "0");
    if (sections && *sections) {
        command += std::string(" ") + sections;
    }
    return symbolCommand(gdb, command + "\n", quiet);
}

// A null path sends the command without an argument, which makes GDB drop its symbol table.
bool gdbwLoadSymbolFile(gdbwProcessP gdb, const char *path, bool quiet) {
    return symbolCommand(gdb, path ? std::string("symbol-file ") + path + "\n" : "symbol-file\n",
                         quiet);
}

void gdbwAddSourcePath(gdbwProcessP gdb, const char *directory) {
    if (gdb->miLevel == 1) {
        writeCommand(gdb, "directory %s\n", directory);
    } else {
        writeEscaped(gdb, "-environment-directory", directory);
    }
    service(gdb);
}

void gdbwClearSourcePath(gdbwProcessP gdb) {
    // Both forms reset the path to GDB's default. The level 1 form would ask for confirmation if
    // that had not been turned off at start-up.
    writeCommandText(gdb, gdb->miLevel == 1 ? "directory\n" : "-environment-directory -r\n");
    service(gdb);
}

// Commands -------------------------------------------------------------------------------------

bool gdbwExecuteCommand(gdbwProcessP gdb, const char *text, bool rawMI, bool noWriteNotify,
                        bool readErrors, char **consoleText) {
    if (rawMI || gdb->miLevel == 1) {
        writeCommand(gdb, "%s\n", text);
    } else {
        writeEscaped(gdb, "-interpreter-exec console", text);
    }
    std::string record, console;
    serviceRequest request;
    request.record = &record;
    // Without a request for the text, the console records are printed as they arrive.
    request.console = consoleText ? &console : nullptr;
    request.noWriteNotify = noWriteNotify;
    request.readErrors = readErrors;
    uint32_t answer = serviceGdbStreams(gdb, request);
    // Allocated even when empty, and owned by the caller, who gives it back with
    // gdbwFreeResponseString.
    if (consoleText) {
        *consoleText = strdup(console.c_str());
    }
    if (answer == SERVICE_TARGET_RUNS) {
        return true;
    }
    uint32_t resultClass = miGetResultClass(record.c_str());
    // Raw mode shows the record as it came and then, if it can be parsed, its tree with
    // indentation. An error is thus shown as a record and does not go through handleError.
    if (rawMI) {
        gdbwConsoleOutput(gdb, record.c_str());
        miNodeP tree = miParseResult(record.c_str());
        if (tree) {
            stringVar out = svNew(256);
            miTreeSerializeIndented(out, tree);
            gdbwConsoleOutput(gdb, svString(out));
            svOld(out);
        }
        miTreeDelete(tree);
    } else if (gdb->miLevel == 1) {
        gdbwGenerateMi1ResultOutput(gdb, record.c_str(), gdb->lastAnnotation.c_str(), nullptr);
    } else if (resultClass == MI_RC_ERROR) {
        handleError(gdb, record);
    }
    return resultClass == MI_RC_DONE || resultClass == MI_RC_RUNNING;
}

// For callers that examine the answer themselves: both outputs are optional copies to be freed
// with gdbwFreeResponseString, and an error record is returned without being printed. True means a
// done result only.
bool gdbwExecuteMICommand(gdbwProcessP gdb, const char *text, char **record, char **consoleText) {
    writeCommand(gdb, "%s\n", text);
    std::string answer, console;
    serviceRequest request;
    request.record = &answer;
    request.console = consoleText ? &console : nullptr;
    request.noWriteNotify = true;
    serviceGdbStreams(gdb, request);
    if (record) {
        *record = strdup(answer.c_str());
    }
    if (consoleText) {
        *consoleText = strdup(console.c_str());
    }
    return miGetResultClass(answer.c_str()) == MI_RC_DONE;
}

void gdbwShowRegisters(gdbwProcessP gdb) {
    gdbwExecuteCommand(gdb, "info registers", false, false, false, nullptr);
}

// Both bounds are optional: 0x100 and 0x120 give "disassemble 0x100,0x120", and without bounds GDB
// chooses the range itself.
void gdbwDisassemble(gdbwProcessP gdb, const char *from, const char *to) {
    std::string command = "disassemble";
    if (from && *from) {
        command += std::string(" ") + from;
    }
    if (to && *to) {
        command += std::string(",") + to;
    }
    gdbwExecuteCommand(gdb, command.c_str(), false, false, false, nullptr);
}

void gdbwShowMemory(gdbwProcessP gdb, const char *arguments) {
    std::string command = std::string("x ") + (arguments ? arguments : "");
    // Unlike the other queries, this one sets readErrors, which is passed on with every RSP
    // request served while GDB reads the memory.
    gdbwExecuteCommand(gdb, command.c_str(), false, false, true, nullptr);
}

// Counterpart of the strdup calls in gdbwExecuteCommand and gdbwExecuteMICommand, so the text must
// come from there.
void gdbwFreeResponseString(char *text) { free(text); }

// Output ---------------------------------------------------------------------------------------

void gdbwConsoleOutput(gdbwProcessP gdb, const char *text) {
    gdbwExtConsoleOutput(gdb->owner, text, false);
}

void gdbwErrorOutput(gdbwProcessP gdb, const char *text) {
    // An error is dropped when the caller asked for quiet or when the attached target reports an
    // error of its own; the console callback receives the others with its error flag set.
    if (gdb->quietErrors || (gdb->rsp && gdbwExtTargetError(gdb->rsp))) {
        return;
    }
    gdbwExtConsoleOutput(gdb->owner, text, true);
}
