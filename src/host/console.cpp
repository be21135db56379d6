// The interactive console over libtecla: the terminal is read with line editing while the same
// wait serves a listening socket and up to four clients.
#include "host/console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <libtecla.h>

#include "common/env.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/message.h"
#include "host/tos_socket.h"
#include "host/tos_system.h"
#include "host/tos_time.h"

namespace {

// Upper limit on simultaneous clients. It sizes the descriptor table of tosConsoleS, whose
// initialiser lists one -1 per slot, so a change here needs the same change there: a slot left out
// would start as 0, which does not mean free.
constexpr uint32_t SLOTS = 4;
// clientReady drops this byte from a command line, while tosConsoleInterrupt looks for it in input
// that has not been read yet.
constexpr char INTERRUPT_CHAR = 1;
// Indexed by Route, so both lists must keep the same order. The names are padded to six characters
// to keep the log columns aligned.
constexpr const char *routeStringTable[] = {"notify", "print ", "std   ",
                                            "nostd ", "cmd   ", "batch "};
enum Route { R_NOTIFY, R_PRINT, R_STD, R_NOSTD, R_CMD, R_BATCH };

// Null means that tracing is off. tosConsoleInitialize gives both pointers the same stream, so
// reader and console entries interleave in one file.
FILE *readLineDebug;
FILE *consoleDebug;

// Debug entries show control characters so that a trace of raw socket bytes stays readable.
void debugRaw(FILE *file, const char *text) {
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\t': fputs("\\t", file); break;
        case '\n': fputs("\\n", file); break;
        case '\v': fputs("\\v", file); break;
        case '\f': fputs("\\f", file); break;
        case '\r': fputs("\\r", file); break;
        default:
            // Adding 64 turns a control code into its letter: byte 1 prints as (ctrl A), byte 26
            // as (ctrl Z). Tab to carriage return were taken by the cases above, and codes from 27
            // up are written unchanged.
            if (c <= 26) {
                fprintf(file, "(ctrl %c)", c + 64);
            } else {
                fputc(c, file);
            }
        }
    }
}

void debugf(const char *format, ...) ZLK_PRINTF(1, 2);
// Formats into a fixed buffer first, so that control characters coming from the arguments are made
// visible too. An entry longer than 4095 characters is cut. The flush keeps the trace complete up
// to the last call if the process dies.
void debugf(const char *format, ...) {
    if (!consoleDebug) {
        return;
    }
    char buffer[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    debugRaw(consoleDebug, buffer);
    fputc('\n', consoleDebug);
    fflush(consoleDebug);
}

} // namespace

// Owns the libtecla object, which tosReadLineDelete frees. The creation time is the zero point of
// the times in the trace.
struct tosReadLineS {
    GetLine *gl;
    long double created;
};

namespace {

void readLineTrace(tosReadLineP reader, const char *format, ...) ZLK_PRINTF(2, 3);
void readLineTrace(tosReadLineP reader, const char *format, ...) {
    if (!readLineDebug) {
        return;
    }
    fprintf(readLineDebug, "%-6u:",
            static_cast<uint32_t>((tosGetTimestamp() - reader->created) * 1000));
    va_list ap;
    va_start(ap, format);
    vfprintf(readLineDebug, format, ap);
    va_end(ap);
    fputc('\n', readLineDebug);
    fflush(readLineDebug);
}

tosReadLineP checked(tosReadLineP reader) {
    ZLK_ASSERT(reader, "rl is null");
    return reader;
}

// What libtecla hands back as its data pointer: the caller's callback together with the caller's
// own data.
struct Watch {
    tosReadLineWatchFn callback;
    void *data;
};

// Translates between the two callback conventions: true lets the pending gl_get_line go on
// waiting, false makes it give up and return null to tosReadLineBlocking.
GL_FD_EVENT_FN(watchAdapter) {
    auto *watch = static_cast<Watch *>(data);
    return watch->callback(fd, watch->data) ? GLFD_CONTINUE : GLFD_ABORT;
}

} // namespace

extern "C" {

// The flag is ignored. Lines may be up to 4096 characters, and history is bounded twice: by a
// 2048-byte buffer and by 100 lines.
tosReadLineP tosReadLineInit(bool) {
    auto *reader = new tosReadLineS{new_GetLine(4096, 2048), tosGetTimestamp()};
    gl_limit_history(reader->gl, 100);
    readLineTrace(reader, "tosReadLineInit");
    return reader;
}

// Callbacks of watched descriptors run inside this call, on the same thread, while the terminal
// waits for a key. The returned text belongs to the GetLine object and is overwritten by the next
// read; null means end of input, an error or a watch callback that returned false.
char *tosReadLineBlocking(tosReadLineP reader, const char *prompt) {
    return gl_get_line(checked(reader)->gl, prompt, nullptr, 0);
}

// Takes both signals out of the set that libtecla traps while it reads, so that the process's own
// handling of them stays in force.
void tosReadLineIgnoreSignals(tosReadLineP reader) {
    gl_ignore_signal(checked(reader)->gl, SIGWINCH);
    gl_ignore_signal(reader->gl, SIGINT);
}

// A null callback ends the watch. Failure is reported as a message and not returned, so a caller
// cannot tell from the call that a descriptor goes unserved.
void tosReadLineWatchFd(tosReadLineP reader, int descriptor, tosReadLineEvent event,
                        tosReadLineWatchFn callback, void *data) {
    checked(reader);
    readLineTrace(reader, "tosReadLineWatchFd %d %s", descriptor, callback ? "fn" : "nl");
    // Indexed by the caller's event value, so the order must match the tosReadLineEvent constants.
    static const GlFdEvent events[] = {GLFD_READ, GLFD_WRITE, GLFD_URGENT};
    // libtecla keeps the data pointer it is given, so each watch owns a small record until the
    // descriptor is unwatched.
    static Watch watches[1024];
    Watch *watch = nullptr;
    if (descriptor >= 0 && descriptor < 1024) {
        watch = &watches[descriptor];
        watch->callback = callback;
        watch->data = data;
    }
    // A descriptor outside 0 to 1023 has no record, so no adapter is passed for it, and the test
    // below reports the failure even if libtecla returns success.
    int failed = gl_watch_fd(reader->gl, descriptor, events[event],
                             callback && watch ? watchAdapter : nullptr, watch);
    if (failed || (callback && !watch)) {
        iMessage("I", "RL_NLIS", "Unable to monitor fd %d", descriptor);
    }
}

void tosReadLineReplacePrompt(tosReadLineP reader, const char *prompt) {
    gl_replace_prompt(checked(reader)->gl, prompt);
}

void tosReadLineDelete(tosReadLineP reader) {
    del_GetLine(checked(reader)->gl);
    delete reader;
}

void tosReadLineDebug(FILE *file) {
    readLineDebug = file;
    if (file) {
        fputs("tosReadLineDebug\n", file);
        fflush(file);
    }
}

} // extern "C"

// State of one console. Terminal lines are returned by tosConsoleGetLine, whereas client lines go
// to lineCB from inside that same wait. Whichever source spoke last becomes active, and
// tosConsolePrint sends its replies there. Without a reader there is neither line editing nor any
// socket.
struct tosConsoleS {
    tosReadLineP reader = nullptr;
    tosConsoleLineFn lineCB = nullptr;
    tosConsolePromptFn promptCB = nullptr;
    tosConsoleConnectFn connectCB = nullptr;
    // Shared by the connect and line callbacks: whichever setter runs last decides the pointer
    // that both receive.
    void *user = nullptr;
    int listenSocket = -1;
    // -1 marks a free slot. The slot index is the channel number shown in the log.
    int clients[SLOTS] = {-1, -1, -1, -1};
    uint32_t clientCount = 0;
    // Descriptor that receives replies. 0 is the terminal, and values above 1 are treated as a
    // client.
    int active = 0;
    uint32_t port = 0;
    long double logStart = 0;
    // Text logged since the last newline, kept across calls until the line is complete.
    std::string logLine;
    // Holds the command passed to lineCB, so the pointer given there is valid only until the next
    // client line is read.
    std::string input;
    bool notifySTD = false;
    bool testMode = false;
    FILE *log = nullptr;
    // True only for a log opened here; the main log belongs to others and must not be closed on
    // release.
    bool ownsLog = false;
};

namespace {

// Writes whole lines only. Printing "ab" and then "c\n" gives a single entry "abc", labelled with
// the route and descriptor of the call that brought the newline.
void logText(tosConsoleP console, Route route, int descriptor, const char *text) {
    if (!console->log) {
        return;
    }
    for (const char *p = text; *p; p++) {
        // Keeps seven bits of each byte, so 0xC3 is logged as 'C'.
        char c = static_cast<char>(*p & 0x7f);
        console->logLine += c;
        if (c != '\n') {
            continue;
        }
        // Test mode leaves out the elapsed time and the descriptor, which differ between runs.
        if (console->testMode) {
            fprintf(console->log, "(%s) ", routeStringTable[route]);
        } else {
            auto ms = static_cast<uint32_t>((tosGetTimestamp() - console->logStart) * 1000);
            fprintf(console->log, "%-6u: %s (fd=%-2d) ", ms, routeStringTable[route], descriptor);
        }
        fputs(console->logLine.c_str(), console->log);
        fflush(console->log);
        console->logLine.clear();
    }
}

void writeToStream(tosConsoleP console, Route route, int descriptor, const char *text) {
    debugf("tosConsole writeToStream from %s fd=%d  [%s]", routeStringTable[route], descriptor,
           text);
    // Bytes with the top bit set are not part of the exchange.
    std::string clean;
    for (const char *p = text; *p; p++) {
        if (!(*p & 0x80)) {
            clean += *p;
        }
    }
    // Descriptor 0 counts as output too, because an active value of 0 stands for the terminal.
    if (descriptor == 0 || descriptor == 1) {
        fputs(clean.c_str(), stdout);
        fflush(stdout);
    } else {
        // MSG_NOSIGNAL turns a write to a departed client into an error return instead of a
        // SIGPIPE, which would end the process by default. The slot is not released here:
        // clientReady does that when its receive reports the close or an error.
        ssize_t sent = tosSendWithIntr(descriptor, clean.data(), clean.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            debugf("tosConsole writeToStream  tosSendWithIntr=%d (err=%d)", static_cast<int>(sent),
                   errno);
        }
    }
    logText(console, route, descriptor, text);
}

void setActive(tosConsoleP console, int descriptor) {
    debugf("    setActiveFD %d", descriptor);
    console->active = descriptor;
}

bool clientReady(int descriptor, void *data);

void closeConnection(tosConsoleP console, uint32_t slot) {
    ZLK_ASSERT(slot < SLOTS, "closeConnection : illegal channel number");
    int descriptor = console->clients[slot];
    if (console->log) {
        char line[64];
        if (console->testMode) {
            snprintf(line, sizeof line, "Closing channel %u (fd=XX)\n", slot);
        } else {
            snprintf(line, sizeof line, "Closing channel %u (fd=%d)\n", slot, descriptor);
        }
        logText(console, R_NOTIFY, descriptor, line);
    }
    // The watch must end before the close: the system may give the same number to the next
    // connection, and libtecla must not keep polling a closed descriptor.
    if (console->reader) {
        tosReadLineWatchFd(console->reader, descriptor, TOS_RL_READ, nullptr, nullptr);
    }
    close(descriptor);
    console->clients[slot] = -1;
    // Back to the terminal, so that later prints are not sent to a descriptor number that is
    // closed or already reused.
    setActive(console, 0);
    console->clientCount--;
}

void closeDescriptor(tosConsoleP console, int descriptor) {
    for (uint32_t slot = 0; slot < SLOTS; slot++) {
        if (console->clients[slot] == descriptor) {
            closeConnection(console, slot);
            return;
        }
    }
}

// Runs when the listening socket is readable. Each path returns true, so a failed or refused
// connection does not interrupt the line being typed at the terminal.
bool acceptClient(int, void *data) {
    auto *console = static_cast<tosConsoleP>(data);
    debugf("socketAccept:%d", console->listenSocket);
    int descriptor;
    do {
        descriptor = tosAcceptWithIntr(console->listenSocket, nullptr, nullptr);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        iMessage("F", "TC_AAS", "Failed to establish GDB RSP connection on fd=%d",
                 console->listenSocket);
        return true;
    }
    int one = 1;
    // Sends short replies at once instead of holding them back to be merged with later data. The
    // connection is still usable without the option, hence only a warning.
    if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        iMessage("W", "TC_NDL", "Failed to set NODELAY socket option for GDB RSP connection");
    }
    uint32_t slot = 0;
    while (slot < SLOTS && console->clients[slot] != -1) {
        slot++;
    }
    // A fifth client is accepted first and then closed, which takes it off the listen queue; left
    // there, it would keep the socket readable and call this function again and again.
    if (slot == SLOTS) {
        debugf("Too many connections: rejected");
        iMessage("I", "TC_UAC", "Too many connections");
        close(descriptor);
        return true;
    }
    debugf("    acceptNewConnection fd=%d", descriptor);
    iMessage("I", "TC_CN", "New client (fd=%d)", descriptor);
    console->clients[slot] = descriptor;
    if (console->log) {
        char line[64];
        if (console->testMode) {
            snprintf(line, sizeof line, "Connecting channel %u (fd=XX)\n", slot);
        } else {
            snprintf(line, sizeof line, "Connecting channel %u (fd=%d)\n", slot, descriptor);
        }
        logText(console, R_NOTIFY, descriptor, line);
    }
    console->clientCount++;
    // The new client is made active before the callback, so that anything the callback prints
    // reaches that client. Without a callback the active descriptor stays as it was until the
    // client sends a line.
    if (console->connectCB) {
        setActive(console, descriptor);
        console->connectCB(console, console->user);
    }
    if (console->reader) {
        tosReadLineWatchFd(console->reader, descriptor, TOS_RL_READ, clientReady, console);
    }
    return true;
}

// One line per readiness; the receive waits for the rest of a partly sent line.
bool clientReady(int descriptor, void *data) {
    auto *console = static_cast<tosConsoleP>(data);
    std::string &line = console->input;
    line.clear();
    for (;;) {
        unsigned char byte;
        // Reads one byte at a time so that nothing past the newline is consumed. Further commands
        // stay in the socket, where they make it readable again and where tosConsoleInterrupt can
        // still peek at them.
        ssize_t got = tosRecvWithIntr(descriptor, &byte, 1, 0);
        if (got <= 0) {
            if (got < 0) {
                debugf("        %d:(socket error %d)", descriptor, errno);
                iMessage("E", "TC_SE", "socket=%d error=%d  = %d", descriptor,
                         static_cast<int>(got), errno);
            } else {
                debugf("        %d:(socket closed)", descriptor);
            }
            iMessage("I", "TC_ON", "Client disconnected (fd=%d)", descriptor);
            closeDescriptor(console, descriptor);
            // A lost client is not a reason to abort the terminal's wait, so the result is true
            // here as well.
            return true;
        }
        if (byte == INTERRUPT_CHAR || byte == '\r') {
            continue;
        }
        // A byte with the top bit set ends the line without being stored. The text before it is
        // still handled as a command; if there was none, the line is empty and is dropped below.
        if (byte >= 0x80) {
            break;
        }
        line += static_cast<char>(byte);
        if (byte == '\n') {
            break;
        }
    }
    debugf("socketRead: [%s]", line.c_str());
    if (line.empty()) {
        return true;
    }
    setActive(console, descriptor);
    char first = line[0];
    // A machine interface command starts with a numeric token or a dash: "12-exec-run" and
    // "-exec-run" pass, while "help" or a bare newline is refused with a warning.
    if (!((first >= '0' && first <= '9') || first == '-')) {
        iMessage("W", "TC_CI", "Non MI command from socket was ignored:[%s]", line.c_str());
        return true;
    }
    // A line cut short by a high byte has no newline, and logText would hold it back until one
    // arrives, so one is added.
    logText(console, R_CMD, descriptor, (line.back() == '\n' ? line : line + "\n").c_str());
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) {
        line.pop_back();
    }
    debugf("socketRead after cleanup : [%s]", line.c_str());
    // The callback's answer decides whether the pending terminal read continues: false makes
    // tosConsoleGetLine return null. Without a callback the line is dropped and the wait goes on.
    bool keep = console->lineCB ? console->lineCB(line.c_str(), console->user) : true;
    debugf("socketRead: DONE");
    return keep;
}

// A log file named in the environment takes precedence over the main log. If it cannot be opened,
// logging stays off even when logToMainLog is set.
void openLog(tosConsoleP console, bool logToMainLog) {
    if (const char *path = iGetEnvString(CORVANE_MI_LOG_FILE)) {
        console->log = fopen(path, "w");
        console->ownsLog = console->log != nullptr;
    } else if (logToMainLog) {
        console->log = iLogFile();
    }
    if (!console->log) {
        return;
    }
    console->testMode = tmTestMode();
    if (console->testMode) {
        fputs("MI log\n", console->log);
    } else {
        fprintf(console->log, "MI log : %s\n", tosGetHostDateTime());
        // Needed only outside test mode, where logText prints times relative to it.
        console->logStart = tosGetTimestamp();
    }
    fprintf(console->log, "%s\n", std::string(37, '-').c_str());
    fflush(console->log);
}

// Each failure closes the socket and leaves listenSocket at -1, so tosConsoleRelease sees either a
// fully working listener or none. The reader must already exist, as the accept callback is
// registered with it.
void openListener(tosConsoleP console, int32_t port, const char *portFile) {
    setActive(console, 0);
    int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) {
        iMessage("F", "TC_ACS", "Failed to create server socket: %s", strerror(errno));
        return;
    }
    int one = 1;
    // Lets a restarted program bind the same port while old connections on it are still in
    // TIME_WAIT.
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Clients are front ends on this machine: the console answers the loopback address only.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (port == 0) {
            iMessage("F", "TC_ASS", "Failed to bind any server socket");
        } else {
            iMessage("F", "TC_SS", "Failed to bind server socket %u", static_cast<uint32_t>(port));
        }
        close(descriptor);
        return;
    }
    if (listen(descriptor, 2) != 0) {
        iMessage("F", "TC_ALS", "Failed to listen on server socket");
        close(descriptor);
        return;
    }
    socklen_t length = sizeof address;
    // With port 0 the system picks a free port, and only this query tells which one. The result,
    // converted from network byte order, is what tosConsolePort returns and plfWrite receives.
    if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        iMessage("F", "TC_AGS", "Failed to get server socket information");
        close(descriptor);
        return;
    }
    console->listenSocket = descriptor;
    console->port = ntohs(address.sin_port);
    static const envIndex portVariables[] = {CORVANE_DEBUG_CONSOLE_PORT_FILE,
                                             static_cast<envIndex>(0)};
    plfWrite(console->port, portVariables, portFile);
    tosReadLineWatchFd(console->reader, descriptor, TOS_RL_READ, acceptClient, console);
    debugf("tosConsole listening on %u", console->port);
    iMessage("I", "TC_LIS", "Listening for console connections on port %u", console->port);
}

} // namespace

extern "C" {

tosConsoleP tosConsoleInitialize(int32_t port, const char *portFile, bool logToMainLog) {
    auto *console = new tosConsoleS;
    // Without line editing no reader is created and no port is opened, because sockets are served
    // only from within the reader's wait. tosConsoleGetLine then falls back to fgets.
    if (!iGetEnvBool(CORVANE_NO_LINE_EDIT)) {
        if (const char *path = iGetEnvString(CORVANE_DBG_MULT_PORT_LOG_FILE)) {
            consoleDebug = fopen(path, "w");
            tosReadLineDebug(consoleDebug);
        }
        debugf("tosConsoleInitialize");
        // The environment variable overrides the port argument, including a -1 that would
        // otherwise mean no listener.
        if (iGetEnvIsSet(CORVANE_DEBUG_CONSOLE_PORT)) {
            port = static_cast<int32_t>(iGetEnvUns32(CORVANE_DEBUG_CONSOLE_PORT));
        }
        console->reader = tosReadLineInit(true);
        tosReadLineIgnoreSignals(console->reader);
        if (port != -1) {
            openListener(console, port, portFile);
        }
    }
    openLog(console, logToMainLog);
    return console;
}

// Accepts null. The order matters: closing a client needs both the reader, to end its watch, and
// the log, to record it, so these two go after the connections.
void tosConsoleRelease(tosConsoleP console) {
    if (!console) {
        return;
    }
    if (console->listenSocket != -1) {
        iMessage("I", "TC_CAC", "closing all connections");
        for (uint32_t slot = 0; slot < SLOTS; slot++) {
            if (console->clients[slot] != -1) {
                closeConnection(console, slot);
            }
        }
        tosReadLineWatchFd(console->reader, console->listenSocket, TOS_RL_READ, nullptr, nullptr);
        close(console->listenSocket);
    }
    if (console->reader) {
        tosReadLineDelete(console->reader);
    }
    if (console->ownsLog) {
        fclose(console->log);
    }
    delete console;
}

void tosConsoleConnectCB(tosConsoleP console, tosConsoleConnectFn callback, void *user) {
    console->connectCB = callback;
    console->user = user;
}

void tosConsoleLineCB(tosConsoleP console, tosConsoleLineFn line, tosConsolePromptFn prompt,
                      void *user) {
    console->lineCB = line;
    console->promptCB = prompt;
    console->user = user;
}

// Blocks until the terminal delivers a line, serving clients meanwhile if there is a reader. The
// result is owned by the reader or by a static buffer; copy it before the next call, which
// overwrites it.
const char *tosConsoleGetLine(tosConsoleP console, const char *prompt) {
    debugf("tosConsoleGetLine prompt: [%s]  %s", prompt, console->reader ? "getline" : "fgets");
    const char *line;
    if (console->reader) {
        line = tosReadLineBlocking(console->reader, prompt);
    } else {
        static char buffer[4096];
        fputs(prompt, stdout);
        fflush(stdout);
        line = fgets(buffer, sizeof buffer, stdin);
    }
    // Clients may have become active during the wait, but this line came from the terminal, so
    // replies go back there.
    setActive(console, 0);
    debugf("tosConsoleGetLine result : [%s]", line ? line : "");
    if (line) {
        logText(console, R_CMD, 0, line);
    } else {
        logText(console, R_CMD, 0, "[EOF]\n");
    }
    return line;
}

// Only the first character counts: "yes" is true, while " y" or an empty line asks again. The
// default is used when no line can be read, not for an empty answer.
bool tosConsoleConfirm(tosConsoleP console, const char *question, bool defaultAnswer) {
    std::string prompt = std::string(question) + " (y or n) ";
    for (;;) {
        const char *answer = tosConsoleGetLine(console, prompt.c_str());
        if (!answer) {
            return defaultAnswer;
        }
        if (answer[0] == 'y' || answer[0] == 'Y') {
            return true;
        }
        if (answer[0] == 'n' || answer[0] == 'N') {
            return false;
        }
        tosConsolePrint(console, "Please answer y or n.\n");
    }
}

void tosConsolePrint(tosConsoleP console, const char *text) {
    writeToStream(console, R_PRINT, console->active, text);
}

void tosConsolePrintSTD(tosConsoleP console, const char *text) {
    writeToStream(console, R_STD, 1, text);
}

// Prints nothing while the terminal is active; otherwise the active client gets the text.
void tosConsolePrintExceptSTD(tosConsoleP console, const char *text) {
    if (console->active > 1) {
        writeToStream(console, R_NOSTD, console->active, text);
    }
}

// Tells the other parties: each client except the active one, and the terminal if that was enabled
// and a client is active. The active party itself is left out.
void tosConsoleNotify(tosConsoleP console, const char *text) {
    for (int client : console->clients) {
        if (client != -1 && client != console->active) {
            writeToStream(console, R_NOTIFY, client, text);
        }
    }
    if (console->notifySTD && console->active > 1) {
        writeToStream(console, R_NOTIFY, 1, text);
    }
}

void tosConsoleNotifySTD(tosConsoleP console, bool flag) { console->notifySTD = flag; }

void tosConsoleLogBatch(tosConsoleP console, const char *text) {
    logText(console, R_BATCH, console->active, text);
}

bool tosConsoleHasSockets(tosConsoleP console) { return console->clientCount != 0; }

// Polls the active client without blocking, for use while a command is running and no terminal
// read is serving the sockets. The terminal itself is not checked.
bool tosConsoleInterrupt(tosConsoleP console) {
    int descriptor = console->active;
    if (descriptor <= 1) {
        return false;
    }
    pollfd waiting{descriptor, POLLIN, 0};
    // A timeout of 0 makes this a pure test: no pending input means an immediate false.
    if (poll(&waiting, 1, 0) <= 0 || !(waiting.revents & POLLIN)) {
        return false;
    }
    char buffer[4096];
    // Peeking leaves the data in the socket, so commands already queued survive a search that
    // finds nothing. Only the first 4096 pending bytes are examined, and a failed peek gives a
    // negative count that skips the loop.
    ssize_t got = recv(descriptor, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    for (ssize_t i = 0; i < got; i++) {
        if (buffer[i] == INTERRUPT_CHAR) {
            // Removes the input up to and including the interrupt. With "-a", a newline, the
            // interrupt and "-b" pending, it sits at index 3, so four bytes are consumed and "-b"
            // remains for clientReady.
            tosRecvWithIntr(descriptor, buffer, static_cast<size_t>(i + 1), 0);
            char line[64];
            snprintf(line, sizeof line, "Received interrupt character '%c'\n", INTERRUPT_CHAR);
            logText(console, R_CMD, descriptor, line);
            debugf("tosConsoleInterrupt found INT CHAR");
            return true;
        }
    }
    return false;
}

// Does nothing if there is no prompt callback or if it returns null. Without a reader the new
// prompt is simply printed on a fresh line.
void tosConsoleReplacePrompt(tosConsoleP console) {
    const char *prompt = console->promptCB ? console->promptCB(console) : nullptr;
    if (!prompt) {
        return;
    }
    if (console->reader) {
        tosReadLineReplacePrompt(console->reader, prompt);
    } else {
        fputs("\n", stdout);
        fputs(prompt, stdout);
        fflush(stdout);
    }
}

// 0 if no listener was opened.
uint32_t tosConsolePort(tosConsoleP console) { return console->port; }

} // extern "C"
