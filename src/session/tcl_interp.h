// The command interpreter layer over Tcl: one interpreter per process, commands of the system's
// own with flag-style arguments and generated help, model commands as interpreter commands
// (under their full name and a short name shared by every instance), scripts and the
// interactive loop.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/model_command.h"
#include "host/console.h"

extern "C" {

typedef struct tclCommandS *tclCommandP;

// A registered command's handler: the mask of the arguments given (bit n for the argument of
// bit n), the argument block, the command's user data and client data. False is an error.
typedef bool (*tclCommandFn)(uint64_t given, void *arguments, void *userData, void *clientData);
// A model command: its specification and the command's words.
typedef const char *(*tclModelCommandFn)(cmdSpecP spec, int argc, const char **argv);
// A plain command: its user data.
typedef const char *(*tclSimpleCommandFn)(void *userData);
// Asked on a keyboard interrupt: false lets the evaluation go on.
typedef bool (*tclInterruptQueryFn)(void *data);

// Argument type codes.
enum tclArgType : uint32_t {
    TCL_AT_BOOL = 1,       // byte 0/1: the next word when it is a boolean, else 1
    TCL_AT_BOOL2 = 2,
    TCL_AT_BOOLEXPR = 3,   // text: the next word, else "1"
    TCL_AT_STRING = 4,     // 4..12: text
    TCL_AT_STRING6 = 6,
    TCL_AT_STRING12 = 12,
    TCL_AT_NAME = 13,      // text without blanks
    TCL_AT_INT32 = 14,     // 14, 16: int32
    TCL_AT_INTEXPR = 15,   // 15, 17: text
    TCL_AT_INT32B = 16,
    TCL_AT_INTEXPR2 = 17,
    TCL_AT_UNS64 = 18,     // 18..20: uint64
    TCL_AT_UNS64B = 19,
    TCL_AT_ADDRESS = 20,
    TCL_AT_ADDREXPR = 21,  // text
    TCL_AT_DOUBLE = 22,    // 22, 23: double
    TCL_AT_DOUBLE2 = 23,
    TCL_AT_REALEXPR = 24,  // text
    TCL_AT_TIME = 25,      // long double
};

// Once per process; a second call only updates the verbose flag.
void tclInit(const char *argv0, bool verbose);
void tclTerminate(void);
bool tclInitialised(void);

tclCommandP tclAddCommand(const char *prefix, const char *name, const char *shortDescription,
                          const char *longDescription, void *userData, tclCommandFn handler,
                          void *clientData);
tclCommandP tclAddHiddenCommand(const char *prefix, const char *name, tclCommandFn handler,
                                void *clientData);
void tclAddArgument(tclCommandP command, const char *name, uint32_t type, const char *description,
                    bool mandatory, bool exclusive, uint16_t offset, uint32_t bit);
// False when no interpreter exists.
bool tclAddSimpleCommand(const char *nameSpace, const char *instance, const char *name,
                         tclSimpleCommandFn callback, void *userData);
bool tclAddModelCommand(const char *nameSpace, const char *instance, const char *name,
                        tclModelCommandFn callback, cmdSpecP spec);

// The result text ("" when none), or NULL on error.
const char *tclEvaluate(const char *script);
bool tclEvaluateResult(const char *script, bool print);
bool tclEvaluateResultNoLog(const char *script, bool print);
bool tclEvaluateBool(const char *expression, bool *out);
bool tclEvaluateFile(const char *path);
bool tclEvaluateFileWithArgs(const char *path, int argc, const char *const *argv);
void tclInteractive(const char *prompt);
bool tclIsCompleteCommand(const char *text);
const char *tclGetErrorInfo(void);
void tclSetVariable(const char *name, const char *value);
void tclSetArrayElement(const char *array, const char *element, const char *value);
void tclSetLogfile(FILE *file);
void tclSetConsole(tosConsoleP console);
void tclSetUnionSize(uint32_t size);
void tclInstallInterruptQueryCallback(tclInterruptQueryFn callback, void *data);
void tclShowCommands(const char *title, bool html);
void tclShowCommand(const char *pattern, const char *title, bool html);
// The result of the command being run, for handlers of registered commands.
void tclSetResult(const char *text);
}

// What the layer asks of the system that hosts it.
void tclExtMessage(const char *severity, const char *id, const char *text);
void tclExtPrintf(const char *text);
void tclExtAbort(const char *text);
uint32_t tclExtErrors(void);
void *tclExtAllCommands(void);
const char *tclExtCurrentProcName(void);
void tclExtSigHandlerInstall(void);
void tclExtCacheCommands(void);
