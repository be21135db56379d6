// Host signals under portable numbers, one common handler, and accessors for the signal
// information and the interrupted register context.
//
// A handler is called as handler(portable signal, context) and returns true when it has dealt
// with the signal; then the interrupted code resumes with the registers held in the context.
// Otherwise the signal goes to the host disposition found when its first handler was installed:
// a handler function is called, an ignored signal is dropped, and under the default action an
// interrupt ends the run through iExit, a child-status change is dropped and any other signal
// aborts the run.
#pragma once

#include <csignal>
#include <cstdint>
#include <ucontext.h>

typedef uint32_t tosSignal;

enum : tosSignal {
    TOS_SIGSEGV = 0,
    TOS_SIGFPE = 1,
    TOS_SIGINT = 2,
    TOS_SIGIO = 3,
    TOS_SIGUSR1 = 4,
    TOS_SIGUSR2 = 5,
    TOS_SIGPROF = 6,
    TOS_SIGCHLD = 7,
};

struct tosSigContext {
    tosSignal signal;
    siginfo_t *info;
    ucontext_t *context;
};
typedef tosSigContext *tosSigContextP;

typedef bool (*tosSigHandlerFn)(tosSignal signal, tosSigContextP context);

// Results of tosGetNumericException.
enum tosNumericException : uint32_t {
    TOS_NE_FLT_DIV_ZERO = 1,
    TOS_NE_FLT_INVALID = 2,
    TOS_NE_FLT_SUBSCRIPT = 3,
    TOS_NE_FLT_INEXACT = 4,
    TOS_NE_FLT_OVERFLOW = 5,
    TOS_NE_FLT_UNDERFLOW = 6,
    TOS_NE_INT_DIV_ZERO = 7,
    TOS_NE_INT_OVERFLOW = 8,
    TOS_NE_UNKNOWN = 9,
    TOS_NE_NOT_ARITHMETIC = 10,
};

// Register numbers of tosGetSigRegRef: 0-7 RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI; 8-15 R8-R15;
// 16 RIP; 17 RFLAGS; 18 x87 control word; 19 x87 status word; 20 x87 tag word; 21 x87 last
// instruction pointer; 22-29 ST0-ST7 (16-byte slots); 30 MXCSR; 31-46 XMM0-XMM15.
enum : uint32_t {
    TOS_REG_RSP = 4,
    TOS_REG_RBP = 5,
    TOS_REG_RIP = 16,
    TOS_REG_RFLAGS = 17,
    TOS_REG_FCW = 18,
    TOS_REG_FSW = 19,
    TOS_REG_FTW = 20,
    TOS_REG_FIP = 21,
    TOS_REG_ST0 = 22,
    TOS_REG_MXCSR = 30,
    TOS_REG_XMM0 = 31,
    TOS_REG_LAST = 46,
};

void tosSigInit(void);
tosSigHandlerFn tosSigHandlerInstall(tosSignal signal, tosSigHandlerFn handler);
int tosSigRaise(tosSignal signal);
int tosSigGetNative(tosSignal signal);

void tosEnableSignals(void);
void tosDisableSignals(void);
void tosIgnoreSigPipe(void);
void tosNoCldWait(void);

void *tosGetSigFaultAddress(tosSigContextP context);
int tosGetSigFile(tosSigContextP context);
int tosGetSigChildPid(tosSigContextP context);
int tosGetSigChildStatus(tosSigContextP context);
tosNumericException tosGetNumericException(tosSigContextP context);
// The address of the register's saved value; writing through it changes the register when the
// handler returns. NULL for a number outside 0-46.
void *tosGetSigRegRef(tosSigContextP context, uint32_t reg);
