// The interactive console: lines typed at the terminal, read with line editing and history, and
// at the same time up to four TCP clients (front ends sending machine-interface commands) served
// while the terminal read waits. Output goes to the party that sent the last line; notifications
// go to the others; every exchange can be kept in a machine-interface log.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

typedef struct tosReadLineS *tosReadLineP;
typedef struct tosConsoleS *tosConsoleP;

// The line editor.
tosReadLineP tosReadLineInit(bool flag);
// One line with its newline; NULL at end of input or when a watch callback aborted the read.
char *tosReadLineBlocking(tosReadLineP reader, const char *prompt);
void tosReadLineIgnoreSignals(tosReadLineP reader);
// While a line is read, callback(descriptor, data) runs when the descriptor is ready; it answers
// true to go on reading, false to end the pending read. A NULL callback ends the watch.
typedef bool (*tosReadLineWatchFn)(int descriptor, void *data);
enum tosReadLineEvent : uint32_t { TOS_RL_READ = 0, TOS_RL_WRITE = 1, TOS_RL_URGENT = 2 };
void tosReadLineWatchFd(tosReadLineP reader, int descriptor, tosReadLineEvent event,
                        tosReadLineWatchFn callback, void *data);
void tosReadLineReplacePrompt(tosReadLineP reader, const char *prompt);
void tosReadLineDelete(tosReadLineP reader);
void tosReadLineDebug(FILE *file);

// A line from a client; true to keep reading.
typedef bool (*tosConsoleLineFn)(const char *line, void *user);
// A new prompt, or NULL to keep the one shown.
typedef const char *(*tosConsolePromptFn)(tosConsoleP console);
typedef void (*tosConsoleConnectFn)(tosConsoleP console, void *user);

// port -1: no listening socket; 0: any free port. The socket listens on the loopback address.
tosConsoleP tosConsoleInitialize(int32_t port, const char *portFile, bool logToMainLog);
void tosConsoleRelease(tosConsoleP console);
void tosConsoleConnectCB(tosConsoleP console, tosConsoleConnectFn callback, void *user);
void tosConsoleLineCB(tosConsoleP console, tosConsoleLineFn line, tosConsolePromptFn prompt,
                      void *user);
// One terminal line with its newline, or NULL at end of input.
const char *tosConsoleGetLine(tosConsoleP console, const char *prompt);
bool tosConsoleConfirm(tosConsoleP console, const char *question, bool defaultAnswer);
void tosConsolePrint(tosConsoleP console, const char *text);
void tosConsolePrintSTD(tosConsoleP console, const char *text);
void tosConsolePrintExceptSTD(tosConsoleP console, const char *text);
void tosConsoleNotify(tosConsoleP console, const char *text);
void tosConsoleNotifySTD(tosConsoleP console, bool flag);
void tosConsoleLogBatch(tosConsoleP console, const char *text);
bool tosConsoleHasSockets(tosConsoleP console);
bool tosConsoleInterrupt(tosConsoleP console);
void tosConsoleReplacePrompt(tosConsoleP console);
// The bound port of the listening socket (0 when none).
uint32_t tosConsolePort(tosConsoleP console);
}
