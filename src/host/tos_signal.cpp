/*
 * Gives eight host signals portable numbers and routes them through one common handler.
 * Installation fills the tables that genericHandler reads on delivery: it maps the native number
 * back, offers the signal to the installed handler and, if that declines, falls back on the saved
 * host disposition. tosSigInit must come first, since installation and delivery both assert its
 * flag. The accessors at the end read the context that genericHandler builds on its own stack, so
 * a handler must not keep the pointer after it returns.
 */
#include "host/tos_signal.h"

#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "common/message.h"

namespace {

// Indexed by portable number, so the order must follow the TOS_SIG values; nameOf keeps the same
// order.
constexpr int nativeOf[] = {SIGSEGV, SIGFPE, SIGINT, SIGIO, SIGUSR1, SIGUSR2, SIGPROF, SIGCHLD};
constexpr const char *nameOf[] = {"SIGSEGV", "SIGFPE",  "SIGINT",  "SIGIO",
                                  "SIGUSR1", "SIGUSR2", "SIGPROF", "SIGCHLD"};
constexpr tosSignal PORTABLE_COUNT = 8;
constexpr int NATIVE_LIMIT = 64;

// Process-wide; written by installation, read by the handler.
tosSigHandlerFn handlers[PORTABLE_COUNT];
struct sigaction saved[PORTABLE_COUNT];  // host disposition found at the first installation
// The inverse of nativeOf, filled at installation; an entry not yet filled reads 0, which is also
// TOS_SIGSEGV.
tosSignal portableOf[NATIVE_LIMIT];
bool initialised;

int mapSigNum(tosSignal signal) {
    if (signal >= PORTABLE_COUNT) {
        ZLK_ABORT("%s: unimplemented signal %u", "mapSigNum", signal);
    }
    return nativeOf[signal];
}

void genericHandler(int native, siginfo_t *info, void *uc) {
    ZLK_ASSERT(native < NATIVE_LIMIT, "%s: nativeSigNum out of range", "genericHandler");
    ZLK_ASSERT(initialised, "%s: not initialized", "genericHandler");

    tosSignal signal = portableOf[native];
    tosSigContext context{signal, info, static_cast<ucontext_t *>(uc)};
    tosSigHandlerFn handler = handlers[signal];
    if (handler && handler(signal, &context)) {
        return;
    }

    const struct sigaction &previous = saved[signal];
    // SA_SIGINFO tells which of the two handler members was set; they may share storage, so only
    // the matching one is read.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(native, info, uc);
            return;
        }
    } else if (previous.sa_handler == SIG_IGN) {
        return;
    } else if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(native);
        return;
    }

    // Reached only under the host's default action. The status is 128 + 2 = 130, as shells report
    // a death by SIGINT.
    if (signal == TOS_SIGINT) {
        // An interrupted run is not a successful one.
        iExit(128 + SIGINT);
    }
    if (signal == TOS_SIGCHLD) {
        return;  // the host's default for it is to ignore it
    }
    void *pc = context.context ? reinterpret_cast<void *>(context.context->uc_mcontext.gregs[REG_RIP])
                               : nullptr;
    ZLK_ABORT("\nUncaught Exception (%s) at %p\n\n", nameOf[signal], pc);
}

}  // namespace

void tosSigInit(void) { initialised = true; }

tosSigHandlerFn tosSigHandlerInstall(tosSignal signal, tosSigHandlerFn handler) {
    int native = mapSigNum(signal);
    ZLK_ASSERT(initialised, "%s: not initialized", "tosSigHandlerInstall");
    tosSigHandlerFn previous = handlers[signal];
    // Only the step from no handler to some handler touches the host. Replacing one handler by
    // another just swaps the table entry, so that saved keeps the host's disposition and not
    // genericHandler itself.
    if (handler && !previous) {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = genericHandler;
        action.sa_flags = SA_SIGINFO;
        // Profiling samples arrive every few milliseconds: the host calls they interrupt
        // (the program's own file and console input and output among them) resume.
        if (signal == TOS_SIGPROF) {
            action.sa_flags |= SA_RESTART;
        }
        // Blocks the other signals in this thread while genericHandler runs, so that handlers do
        // not nest unless one unblocks signals itself.
        sigfillset(&action.sa_mask);
        portableOf[native] = signal;
        sigaction(native, &action, &saved[signal]);
    } else if (!handler && previous) {
        // The host disposition goes back before the table entry is cleared, so a signal arriving
        // in between still finds its handler.
        sigaction(native, &saved[signal], nullptr);
    }
    handlers[signal] = handler;
    return previous;
}

// Sent to the whole process: any thread that does not block the signal may take it.
int tosSigRaise(tosSignal signal) { return kill(getpid(), mapSigNum(signal)); }

int tosSigGetNative(tosSignal signal) { return mapSigNum(signal); }

void tosEnableSignals(void) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
}

void tosDisableSignals(void) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void tosIgnoreSigPipe(void) { signal(SIGPIPE, SIG_IGN); }

// Keeps the current disposition and adds one flag, so that ended children leave no zombies.
// Installing the first SIGCHLD handler later replaces the flags and drops this one.
void tosNoCldWait(void) {
    struct sigaction action;
    sigaction(SIGCHLD, nullptr, &action);
    action.sa_flags |= SA_NOCLDWAIT;
    sigaction(SIGCHLD, &action, nullptr);
}

void *tosGetSigFaultAddress(tosSigContextP context) {
    return context->signal == TOS_SIGSEGV ? context->info->si_addr : nullptr;
}

int tosGetSigFile(tosSigContextP context) {
    return context->signal == TOS_SIGIO ? context->info->si_fd : 0;
}

int tosGetSigChildPid(tosSigContextP context) {
    return context->signal == TOS_SIGCHLD ? context->info->si_pid : 0;
}

int tosGetSigChildStatus(tosSigContextP context) {
    return context->signal == TOS_SIGCHLD ? context->info->si_status : 0;
}

tosNumericException tosGetNumericException(tosSigContextP context) {
    if (context->signal != TOS_SIGFPE) {
        return TOS_NE_NOT_ARITHMETIC;
    }
    switch (context->info->si_code) {
    case FPE_INTDIV: return TOS_NE_INT_DIV_ZERO;
    case FPE_INTOVF: return TOS_NE_INT_OVERFLOW;
    case FPE_FLTDIV: return TOS_NE_FLT_DIV_ZERO;
    case FPE_FLTOVF: return TOS_NE_FLT_OVERFLOW;
    case FPE_FLTUND: return TOS_NE_FLT_UNDERFLOW;
    case FPE_FLTRES: return TOS_NE_FLT_INEXACT;
    case FPE_FLTINV: return TOS_NE_FLT_INVALID;
    case FPE_FLTSUB: return TOS_NE_FLT_SUBSCRIPT;
    default: return TOS_NE_UNKNOWN;
    }
}

void *tosGetSigRegRef(tosSigContextP context, uint32_t reg) {
    // Maps register numbers 0-17 to gregs indexes, whose order differs: number 4 picks REG_RSP.
    static constexpr int general[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                      REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                      REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
    mcontext_t &m = context->context->uc_mcontext;
    if (reg <= TOS_REG_RFLAGS) {
        return &m.gregs[general[reg]];
    }
    if (reg > TOS_REG_LAST || !m.fpregs) {
        return nullptr;
    }
    _libc_fpstate *fp = m.fpregs;
    switch (reg) {
    case TOS_REG_FCW: return &fp->cwd;
    case TOS_REG_FSW: return &fp->swd;
    case TOS_REG_FTW: return &fp->ftw;
    case TOS_REG_FIP: return &fp->rip;
    case TOS_REG_MXCSR: return &fp->mxcsr;
    default: break;
    }
    // The switch has taken 18-21 and 30, which leaves 22-29 and 31-46: 24 gives _st[2], 33 gives
    // _xmm[2].
    if (reg < TOS_REG_MXCSR) {
        return &fp->_st[reg - TOS_REG_ST0];
    }
    return &fp->_xmm[reg - TOS_REG_XMM0];
}
