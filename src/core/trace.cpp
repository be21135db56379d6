// Instruction, register and memory tracing. Translated code calls a trace routine before every
// traced instruction; register changes come through register watchpoints checked after each
// instruction, memory accesses through watch callbacks on the processor's domains. Every line
// goes to the trace output (the trace file when one is open, else the console).
#include <cstring>

#include "common/log.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_stop.h"
#include "core/pc_trace.h"
#include "core/proc_internal.h"
#include "core/trace_internal.h"

namespace {

// Produces the trace text of a processor: instruction lines, register dumps or changes, memory
// accesses and call/return lines. The simulation attributes say what is wanted, and a lazily made
// state object holds the installed watches, held-back memory accesses and on/off status. Switching
// routines change the attributes first and then call reinstall, which brings watchpoints and
// callbacks into line with them. During a run instructionLine prints the pending register dump,
// the instruction and then its held-back accesses. Public setters apply these steps to each leaf
// processor, at once or through a timer.
pcTraceState *stateOf(vmiProcessorP processor) { return pcTraceStateOf(processor); }

} // namespace

// Creates the state on first use, so callers need no null check. The core info owns it until
// pcTraceFree deletes it.
pcTraceState *pcTraceStateOf(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(processor);
    if (!info->trace) {
        info->trace = new pcTraceState();
    }
    return info->trace;
}

namespace {

uint32_t attrsOf(vmiProcessorP processor) { return pcGetSimAttrs(processor); }

// True once an instruction has passed through instructionLine since tracing began or since the
// last after-run dump. The register dumps use it to know that there is a previous instruction
// whose results can be shown.
bool lineEmitted(vmiProcessorP processor) {
    return pcGetProcCore(processor)->flags & PC_CF_TRACE_EMITTED;
}
void setLineEmitted(vmiProcessorP processor, bool on) {
    pcProcCore *core = pcGetProcCore(processor);
    // The bit operations promote to int, hence the casts back to the width of the flags.
    core->flags = on ? uint8_t(core->flags | PC_CF_TRACE_EMITTED)
                     : uint8_t(core->flags & ~PC_CF_TRACE_EMITTED);
}

// A model that leaves the unit at zero gets 1, which keeps the divisions by it valid.
uint32_t addressUnit(vmiProcessorP processor) {
    uint8_t unit = pcAttrs(processor)->addressUnit;
    return unit ? unit : 1;
}

bool modelDumpsRegisters(vmiProcessorP processor) { return pcAttrs(processor)->regDumpCB; }
// Passing nullptr asks for the first register, so one call is enough to learn whether there is
// one.
bool modelHasRegisters(vmiProcessorP processor) {
    return pcGetNextRegInfoNoWarn(processor, nullptr, VMI_REGLIST_ALL) != nullptr;
}

// The line prefix: "Info " with the count when asked, then the trace context. Inside an
// instruction's trace routine that instruction is already counted, so delta is -1 there.
void printPrefix(vmiProcessorP processor, int delta = 0) {
    if (attrsOf(processor) & PC_TA_ICOUNT) {
        // The signed delta is widened before the addition, so -1 steps back by one: a count of 101
        // prints as 100.
        ipcTrace("Info %lu: '%s', ", (unsigned long)(pcGetExactICount(processor) + int64_t(delta)),
                 pcTraceContext(processor));
    } else {
        ipcTrace("Info '%s', ", pcTraceContext(processor));
    }
}

// Change and memory lines start with the full prefix only with traceshowcpuname.
void printShortPrefix(vmiProcessorP processor) {
    if (attrsOf(processor) & PC_TA_CPU_NAME) {
        printPrefix(processor);
    } else {
        ipcTrace("Info ");
    }
}

// Bytes as hex text, the last byte first.
void hexValue(stringVar text, const void *value, uint32_t bytes) {
    const uint8_t *b = static_cast<const uint8_t *>(value);
    // Testing before decrementing lets an unsigned index run down through 0. The bytes 78 56 34 12
    // become "12345678", the usual reading of a little-endian value; zero bytes add nothing.
    for (uint32_t i = bytes; i-- > 0;) {
        svPrintf(text, "%02x", b[i]);
    }
}

// The register dump step; delta is added to the instruction count while it runs.
void dumpStep(vmiProcessorP processor, int delta, bool fetchException) {
    const pcIASAttrs *model = pcAttrs(processor);
    bool first = !lineEmitted(processor);
    // The model is asked first, with 1 as the last argument to mark a register dump. A nonzero
    // result means it has dealt with the step, so nothing more is printed.
    if (model->traceCB &&
        model->traceCB(processor, pcGetPC(processor, nullptr), fetchException, first, 1)) {
        return;
    }
    ipcTrace("Info '%s' REGISTERS\n", pcTraceContext(processor));
    if (model->regDumpCB) {
        // The redirect is on just around the model's callback and has to be switched off again
        // before returning.
        ipcRedirectVMI(true);
        model->regDumpCB(processor, 1, fetchException, first);
        ipcRedirectVMI(false);
        return;
    }
    uint64_t count = pcGetExactICount(processor) + int64_t(delta);
    ipcTrace("CPU %s (instruction %lu):\n", pcTraceContext(processor), (unsigned long)count);
    // With no dump callback the processor structure itself is shown as 32-bit words. Bytes past
    // the last full word of stateSize are left out.
    const uint32_t *words = reinterpret_cast<const uint32_t *>(processor);
    uint32_t n = model->stateSize / 4;
    stringVar line = svTemp();
    for (uint32_t i = 0; i < n; i++) {
        // Four words go on a row, headed by the byte offset: word 4 starts the second row with 16.
        // The newline comes before each later row, so the last one is closed after the loop.
        if (!(i & 3)) {
            svPrintf(line, "%s%8u:", i ? "\n" : "", i * 4);
        }
        svPrintf(line, " %08x", words[i]);
    }
    svAppendC(line, '\n');
    ipcTrace("%s", svString(line));
}

// Runs ahead of each instruction line. "Registers after" is printed here too, since the state
// before this instruction is the state after the previous one; that is why it needs an emitted
// line. The last instruction has no successor and gets its dump from registersAfterLast or
// pcTraceRegistersAfterRun. Change tracing replaces full dumps altogether.
void registersBefore(vmiProcessorP processor, bool fetchException) {
    uint32_t a = attrsOf(processor);
    if ((a & PC_TA_TRACE) && (a & PC_TA_CHANGE)) {
        return;
    }
    if ((a & PC_TA_REGS_BEFORE) || ((a & PC_TA_REGS_AFTER) && lineEmitted(processor))) {
        dumpStep(processor, -1, fetchException);
    }
}

void printMemoryLine(vmiProcessorP processor, const pcDeferredMem &m, bool marker) {
    stringVar text = svTemp();
    hexValue(text, m.value.data(), m.bytes);
    const char *kind = m.kind == 1 ? "R" : m.kind == 2 ? "W" : "X";
    memDomain *own = m.kind == 4 ? pcGetCodeDomain(processor) : pcGetDataDomain(processor);
    // Fetches are compared with the code domain, other accesses with the data domain. An access
    // through another domain has that domain's name added in parentheses; a null domain counts as
    // the processor's own.
    bool foreign = m.domain && m.domain != own;
    printShortPrefix(processor);
    ipcTrace("  MEM%s%s 0x%lx 0x%lx %u %s%s%s%s%s%s\n", kind, marker ? "M" : "",
             (unsigned long)m.va, (unsigned long)m.address, m.bytes, svString(text),
             m.annotation.empty() ? "" : " ", m.annotation.c_str(), foreign ? " (" : "",
             foreign ? pcExtGetDomainName(m.domain) : "", foreign ? ")" : "");
}

// The instruction line for processor P at address A with the text T (null: the disassembly).
void instructionLine(vmiProcessorP processor, uint64_t address, const char *text) {
    pcRestoreFPEnvCurrent(processor);
    // A failed fetch is recognized by its text, so pcTraceFetchException has to pass exactly this
    // constant.
    bool fetchException = text && !strcmp(text, PC_FETCH_EXCEPTION_TEXT);
    registersBefore(processor, fetchException);
    pcTraceState *s = stateOf(processor);
    if (!pcCoreStats.traceNull) {
        uint32_t unit = addressUnit(processor);
        // The range test and the printed address use address units: with a unit of 2, byte address
        // 0x100 becomes 0x80. The model callback, label and disassembly take the undivided
        // address.
        uint64_t pcu = address / unit;
        if (pcTraceInRange(processor, pcu)) {
            const pcIASAttrs *model = pcAttrs(processor);
            bool first = !lineEmitted(processor);
            // Here the last argument is 0, for the instruction line. A nonzero result replaces the
            // line below, but the held-back memory accesses are still printed.
            if (!(model->traceCB && model->traceCB(processor, address, fetchException, first, 0))) {
                const char *label = pcGetLabel(processor, address);
                // The label sits in a temporary string, so it is copied before later calls take
                // temporary strings of their own.
                std::string labelText = label;
                const char *body = text ? text : pcDisassemble(processor, address, 0);
                if (!body || !*body) {
                    body = "???";
                }
                const char *mode = "";
                if (attrsOf(processor) & PC_TA_MODE) {
                    vmiModeInfoCP info = pcGetModeInfo(processor);
                    if (info && info->name) {
                        mode = info->name;
                    }
                }
                // A failed fetch has not been counted, so its count is printed unchanged.
                printPrefix(processor, fetchException ? 0 : -1);
                ipcTrace("0x%016lx%s: %s%s%s\n", (unsigned long)pcu, labelText.c_str(), mode,
                         *mode ? " " : "", body);
            }
            // These accesses were made before the instruction's line could be printed; showing
            // them now puts them under the instruction they belong to.
            for (const pcDeferredMem &m : s->deferred) {
                printMemoryLine(processor, m, true);
            }
        }
        // Also done when the address is out of range, so that held-back accesses do not turn up
        // under a later instruction.
        s->deferred.clear();
    }
    // Set last, because the register dump and the model callback above must see whether an earlier
    // line exists. It is set even when range or traceNull kept the line from being printed.
    setLineEmitted(processor, true);
}

// The three routines of ordinary instructions and the one of intercepted instructions.
void traceAlways(vmiProcessorP processor, uint64_t pc) { instructionLine(processor, pc, nullptr); }
// Tests dsFlag when the instruction is reached, as the outcome is not known when the routine is
// chosen; traceUnlessCondition is its opposite.
void traceIfCondition(vmiProcessorP processor, uint64_t pc) {
    if (pcGetProcCore(processor)->dsFlag) {
        instructionLine(processor, pc, nullptr);
    }
}
void traceUnlessCondition(vmiProcessorP processor, uint64_t pc) {
    if (!pcGetProcCore(processor)->dsFlag) {
        instructionLine(processor, pc, nullptr);
    }
}
void traceIntercept(vmiProcessorP processor, uint64_t pc, const char *name) {
    // The string lives until instructionLine returns, which is as long as the pointer passed on is
    // used. A null name gives empty parentheses.
    std::string text = std::string("*** INTERCEPT *** (") + (name ? name : "") + ")";
    instructionLine(processor, pc, text.c_str());
}

// ---------------------------------------------------------------------------------------------
// Register-change trace: a register watchpoint per traced register.

bool registerTraceCallback(wpWatchpoint *wp, void *object, void *) {
    auto processor = static_cast<vmiProcessorP>(object);
    if (pcCoreStats.traceNull || !pcTraceInRange(processor, pcGetPC(processor, nullptr))) {
        return true;
    }
    vmiRegInfoCP reg = static_cast<vmiRegInfoCP>(wp->methods->getRegInfo(wp));
    // Rounds up to whole bytes: 1 bit takes 1 byte, 33 bits take 5.
    uint32_t bytes = (reg->bits + 7) / 8;
    stringVar oldText = svTemp();
    stringVar newText = svTemp();
    hexValue(oldText, wp->methods->getOldValue(wp), bytes);
    hexValue(newText, wp->methods->getNewValue(wp), bytes);
    printShortPrefix(processor);
    ipcTrace("  %s %s -> %s\n", reg->name, svString(oldText), svString(newText));
    return true;
}

// Adds watchpoints only when tracing is on with change or write tracing wanted. A list that is
// already filled is left alone, so repeated calls do not produce double lines.
void installRegisterTrace(vmiProcessorP processor) {
    uint32_t a = attrsOf(processor);
    pcTraceState *s = stateOf(processor);
    if (!(a & PC_TA_TRACE) || !(a & (PC_TA_CHANGE | PC_TA_WRITE)) || !s->regTrace.empty()) {
        return;
    }
    for (vmiRegInfoCP reg = pcGetNextRegInfoNoWarn(processor, nullptr, VMI_REGLIST_ALL); reg;
         reg = pcGetNextRegInfoNoWarn(processor, reg, VMI_REGLIST_ALL)) {
        // The program counter moves with every instruction and is already on the instruction line.
        if (VMI_REG_USAGE(reg) == vmi_REG_PC) {
            continue;
        }
        bool isVolatile = reg->flags & VMI_REG_VOLATILE;
        uint32_t kind;
        // Change alone gives kind 1, write alone 2 and both 3. A volatile register is not followed
        // by change: it gets kind 2 when writes are traced and is skipped otherwise.
        if (a & PC_TA_WRITE) {
            kind = (a & PC_TA_CHANGE) && !isVolatile ? 3 : 2;
        } else {
            if (isVolatile) {
                continue;
            }
            kind = 1;
        }
        wpWatchpoint *wp =
            pcAddRegisterWatchpoint(processor, reg, registerTraceCallback, nullptr, kind, nullptr);
        // A register that could not be watched is passed over, so the list holds no null pointers.
        if (wp) {
            s->regTrace.push_back(wp);
        }
    }
}

// Does nothing while the attributes still ask for register tracing, which lets reinstall call it
// unconditionally.
void removeRegisterTrace(vmiProcessorP processor) {
    uint32_t a = attrsOf(processor);
    if ((a & PC_TA_TRACE) && (a & (PC_TA_CHANGE | PC_TA_WRITE))) {
        return;
    }
    pcTraceState *s = stateOf(processor);
    std::vector<wpWatchpoint *> list;
    // Empties the shared list before freeing, so the state never holds pointers to freed
    // watchpoints.
    list.swap(s->regTrace);
    for (wpWatchpoint *wp : list) {
        pcExtWPFree(wp);
    }
}

// ---------------------------------------------------------------------------------------------
// Memory trace.

constexpr uint32_t MEM_BITS = PC_TA_MEM_A | PC_TA_MEM_X | PC_TA_MEM_S;

// Common end of the three memory callbacks: filters the access by attributes and fetch-check
// state, records it, then prints it or holds it back for instructionLine. The context is the
// domain that was given when the callback was installed.
void memoryAccess(vmiProcessorP processor, void *context, uint64_t va, uint64_t address,
                  uint32_t bytes, const void *value, uint32_t kind) {
    if (!processor || pcCoreStats.traceNull ||
        !pcTraceInRange(processor, pcGetPC(processor, nullptr))) {
        return;
    }
    uint32_t a = attrsOf(processor);
    pcTraceState *s = stateOf(processor);
    uint32_t mode = pcGetCoreSchedInfo(processor)->fetchCheckState;
    bool marker = s->exceptionContext;
    bool defer = false;
    // In state 0 fetches need PC_TA_MEM_X, and reads and writes need PC_TA_MEM_A. PC_TA_MEM_S
    // alone therefore prints nothing here.
    if (mode == 0) {
        if (kind == 4 ? !(a & PC_TA_MEM_X) : !(a & PC_TA_MEM_A)) {
            return;
        }
    } else {
        // In the other states PC_TA_MEM_S is required, and fetches need PC_TA_MEM_X as well. State
        // 2 is dropped, state 1 is marked and held back, and what remains is printed at once.
        if (!(a & PC_TA_MEM_S) || (kind == 4 && !(a & PC_TA_MEM_X)) || mode == 2) {
            return;
        }
        if (mode == 1) {
            marker = true;
            defer = true;
        }
    }
    pcDeferredMem m;
    m.domain = static_cast<memDomain *>(context);
    m.va = va;
    m.address = address;
    m.bytes = bytes;
    m.kind = kind;
    // The bytes are copied because a held-back record outlives this callback and its value
    // pointer.
    m.value.assign(static_cast<const uint8_t *>(value), static_cast<const uint8_t *>(value) + bytes);
    if (vmiMemTraceAnnotationFn annotate = pcAttrs(processor)->memTraceAnnotationCB) {
        // The model may return null for no note; the annotation then stays empty and the line gets
        // no extra space.
        if (const char *note = annotate(processor, m.domain, va, context, address, bytes, kind,
                                        s->exceptionContext)) {
            m.annotation = note;
        }
    }
    if (defer) {
        s->deferred.push_back(std::move(m));
    } else {
        printMemoryLine(processor, m, marker);
    }
}

// The callbacks receive the address before va, while memoryAccess takes va first. The last
// argument is the access kind: 1 read, 2 write, 4 fetch.
void memRead(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *value, void *user,
             uint64_t va) {
    memoryAccess(processor, user, va, address, bytes, value, 1);
}
void memWrite(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *value,
              void *user, uint64_t va) {
    memoryAccess(processor, user, va, address, bytes, value, 2);
}
void memFetch(vmiProcessorP processor, uint64_t address, uint32_t bytes, void *value,
              void *user, uint64_t va) {
    memoryAccess(processor, user, va, address, bytes, value, 4);
}

// The installed mark keeps a second call from adding the callbacks twice.
void installMemoryTrace(vmiProcessorP processor) {
    uint32_t a = attrsOf(processor);
    pcTraceState *s = stateOf(processor);
    if (!(a & PC_TA_TRACE) || !(a & MEM_BITS) || s->memInstalled) {
        return;
    }
    s->memInstalled = true;
    memDomain *data = pcGetDataDomain(processor);
    memDomain *code = pcGetCodeDomain(processor);
    // The domains are remembered so that removal names the same ones, even if the processor uses
    // others by then.
    s->memData = data;
    s->memCode = code;
    pcAddReadCallback(processor, data, 0, ~0ull, memRead, nullptr, data, "trace");
    pcAddWriteCallback(processor, data, 0, ~0ull, memWrite, nullptr, data, "trace");
    pcAddFetchCallback(processor, code, 0, ~0ull, memFetch, nullptr, code, "trace");
}

// Mirror of installMemoryTrace: leaves the callbacks in place while they are still wanted, and
// otherwise removes them with the same range, function, domain and name they were added with.
void removeMemoryTrace(vmiProcessorP processor) {
    uint32_t a = attrsOf(processor);
    pcTraceState *s = stateOf(processor);
    if (((a & PC_TA_TRACE) && (a & MEM_BITS)) || !s->memInstalled) {
        return;
    }
    s->memInstalled = false;
    pcRemoveReadCallback(processor, s->memData, 0, ~0ull, memRead, nullptr, s->memData, "trace");
    pcRemoveWriteCallback(processor, s->memData, 0, ~0ull, memWrite, nullptr, s->memData,
                          "trace");
    pcRemoveFetchCallback(processor, s->memCode, 0, ~0ull, memFetch, nullptr, s->memCode,
                          "trace");
    // Accesses still held back belong to the trace that just ended and must not show up in the
    // next one.
    s->deferred.clear();
}

// Call it after changing the attributes, since all four steps read them. Each decides for itself,
// so a trace that is still wanted stays installed.
void reinstall(vmiProcessorP processor) {
    removeRegisterTrace(processor);
    installRegisterTrace(processor);
    removeMemoryTrace(processor);
    installMemoryTrace(processor);
}

void setAttrs(vmiProcessorP processor, uint32_t bits) { pcAddSimAttrs(processor, bits); }
void clearAttrs(vmiProcessorP processor, uint32_t bits) { pcRemoveSimAttrs(processor, bits); }

// Registers after the last traced instruction, when tracing stops.
void registersAfterLast(vmiProcessorP processor, int delta) {
    // Has to run before the trace bits are cleared, because it reads them to decide whether a dump
    // is due.
    uint32_t a = attrsOf(processor);
    if ((a & PC_TA_TRACE) && (a & PC_TA_REGS_AFTER) && !(a & PC_TA_CHANGE) &&
        lineEmitted(processor)) {
        dumpStep(processor, delta, false);
    }
}

// A request for register dumps becomes change tracing when the model cannot print its registers
// but does describe them. registersBefore then skips the dumps, so the raw word dump is left for
// models that offer neither.
uint32_t withChange(vmiProcessorP processor, uint32_t flags) {
    if ((flags & (PC_TA_REGS_BEFORE | PC_TA_REGS_AFTER)) && !modelDumpsRegisters(processor) &&
        modelHasRegisters(processor)) {
        flags |= PC_TA_CHANGE;
    }
    return flags;
}

void traceOnRoutine(vmiProcessorP processor) {
    if (attrsOf(processor) & PC_TA_TRACE) {
        return;
    }
    // A fresh trace has no previous instruction, so its first line must not be preceded by an
    // "after" dump.
    setLineEmitted(processor, false);
    setAttrs(processor, PC_TA_TRACE);
    reinstall(processor);
}

void traceOffRoutine(vmiProcessorP processor) {
    if (!(attrsOf(processor) & PC_TA_TRACE)) {
        return;
    }
    // The final dump needs PC_TA_TRACE still set, so it comes before the clearing; reinstall then
    // finds the bit gone and takes the watches out.
    registersAfterLast(processor, 0);
    clearAttrs(processor, PC_TA_TRACE);
    reinstall(processor);
}

void featuresOnRoutine(vmiProcessorP processor, uint32_t flags) {
    // Nothing happens when all requested bits are already set, which includes a request for no
    // bits at all.
    if ((attrsOf(processor) & flags) == flags) {
        return;
    }
    if (flags & PC_TA_TRACE) {
        setLineEmitted(processor, false);
    }
    // The request replaces the feature set instead of adding to it: features set earlier and not
    // named in flags are dropped.
    clearAttrs(processor, PC_TA_FEATURES);
    setAttrs(processor, withChange(processor, flags));
    reinstall(processor);
}

void featuresOffRoutine(vmiProcessorP processor) {
    if (!(attrsOf(processor) & PC_TA_FEATURES)) {
        return;
    }
    // Same order as in traceOffRoutine: dump while the bits are set, then clear, then remove.
    registersAfterLast(processor, 0);
    clearAttrs(processor, PC_TA_FEATURES);
    reinstall(processor);
}

void onTimerExpired(vmiProcessorP processor, vmiModelTimerP, uint32_t, void *) {
    pcTraceState *s = stateOf(processor);
    // One callback serves both kinds of request: a feature set with its stored flags, or the plain
    // trace bit.
    if (s->onFeatures) {
        featuresOnRoutine(processor, s->onFlags);
    } else {
        traceOnRoutine(processor);
    }
}

void offTimerExpired(vmiProcessorP processor, vmiModelTimerP, uint32_t, void *) {
    if (stateOf(processor)->offFeatures) {
        featuresOffRoutine(processor);
    } else {
        traceOffRoutine(processor);
    }
}

void armOn(vmiProcessorP processor, uint64_t count, bool features, uint32_t flags) {
    pcCoreSchedInfo *info = pcGetCoreSchedInfo(processor);
    pcTraceState *s = stateOf(processor);
    if (!info->traceOnTimer) {
        info->traceOnTimer = pcCreateModelTimer(processor, onTimerExpired, 1, nullptr, false,
                                                features ? "pcSetTraceOn" : "pcSetTraceOnICount");
        // Without a timer there is nothing to arm, and the request ends here without effect.
        if (!info->traceOnTimer) {
            return;
        }
        info->traceOnTimer->noWake = 1;
        s->onFeatures = features;
    }
    s->onFlags = flags;
    // Each processor has a single on-timer, so a later request sets the same timer with its own
    // count and flags.
    pcSetModelTimer(info->traceOnTimer, count);
}

void armOff(vmiProcessorP processor, uint64_t count, bool features) {
    pcCoreSchedInfo *info = pcGetCoreSchedInfo(processor);
    pcTraceState *s = stateOf(processor);
    if (!info->traceOffTimer) {
        info->traceOffTimer = pcCreateModelTimer(processor, offTimerExpired, 1, nullptr, false,
                                                 features ? "pcSetTraceOff" : "pcSetTraceOffICount");
        if (!info->traceOffTimer) {
            return;
        }
        info->traceOffTimer->noWake = 1;
        s->offFeatures = features;
    }
    // The off-timer is separate from the on-timer, so a start and a stop can both be pending.
    pcSetModelTimer(info->traceOffTimer, count);
}

template <class Fn> void eachLeaf(vmiProcessorP processor, Fn fn) {
    // A null leaf starts the walk, and a null result ends it.
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        fn(leaf);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

const char *pcTraceContext(vmiProcessorP processor) {
    const char *name = pcGetName(processor);
    // A missing or empty name falls back to the hierarchical name. With a thread the result is
    // like "cpu0:main", held in a temporary string, so use it promptly.
    const char *base = name && *name ? name : pcGetHierName(processor);
    const char *thread = pcInfo(processor)->threadName;
    if (!thread) {
        return base;
    }
    stringVar text = svTemp();
    svPrintf(text, "%s:%s", base, thread);
    return svString(text);
}

// Not a pure test: passing the on or off address switches the suppressed state, and that lasts for
// later calls. The off address itself is not traced, the on address is. If both are the same, on
// wins because it is checked second. The low and high bounds are both inclusive.
bool pcTraceInRange(vmiProcessorP processor, uint64_t pc) {
    pcCoreInfo *info = pcInfo(processor);
    pcTraceState *s = stateOf(processor);
    if (pc == info->traceOffPC) {
        s->suppressed = true;
    }
    if (pc == info->traceOnPC) {
        s->suppressed = false;
    }
    return !s->suppressed && info->traceLowPC <= pc && pc <= info->traceHighPC;
}

void pcTraceSetOnOffPC(vmiProcessorP processor, uint64_t pc, bool on) {
    pcCoreInfo *info = pcInfo(processor);
    (on ? info->traceOnPC : info->traceOffPC) = pc;
    // After an on address is set, lines are suppressed until pcTraceInRange meets that address,
    // unless it equals the off address.
    stateOf(processor)->suppressed = on ? pc != info->traceOffPC : pc != info->traceOnPC;
}

// The result is untyped because the signatures differ: the intercept routine takes a name as third
// argument, the others only processor and address. The caller must match the call to the routine
// it asked for.
void *pcGetTraceCallback(bool intercept, uint32_t kind) {
    if (intercept) {
        return reinterpret_cast<void *>(traceIntercept);
    }
    switch (kind) {
    case 1:
        return reinterpret_cast<void *>(traceIfCondition);
    case 2:
        return reinterpret_cast<void *>(traceUnlessCondition);
    default:
        return reinterpret_cast<void *>(traceAlways);
    }
}

void pcTraceFetchException(vmiProcessorP processor, uint64_t address) {
    if (attrsOf(processor) & PC_TA_TRACE) {
        instructionLine(processor, address, PC_FETCH_EXCEPTION_TEXT);
    }
}

void pcEmitTraceProcessor(vmiProcessorP processor) {
    // With tracing on, the instruction gets its line from the trace routine, so one here would
    // repeat it.
    if (!(attrsOf(processor) & PC_TA_TRACE)) {
        instructionLine(processor, pcGetPC(processor, nullptr), nullptr);
    }
}

const char *pcGetLabel(vmiProcessorP processor, uint64_t address) {
    stringVar text = svTemp();
    uint64_t offset = 0;
    const char *name = pcSymbolLookup(processor, address, &offset);
    if (name) {
        int64_t distance = int64_t(offset);
        uint64_t magnitude = distance < 0 ? uint64_t(-distance) : uint64_t(distance);
        // An exact hit gives "(name)". Offset 0x10 gives "(name+10)" with a unit of 1 and
        // "(name+8)" with a unit of 2. Symbols more than 0xfffff bytes away give no label, as does
        // a failed lookup.
        if (offset == 0) {
            svPrintf(text, "(%s)", name);
        } else if (magnitude <= 0xfffff) {
            svPrintf(text, "(%s+%lx)", name, (unsigned long)(offset / addressUnit(processor)));
        }
    }
    return svString(text);
}

void pcDumpRegisters(vmiProcessorP processor) {
    const pcIASAttrs *model = pcAttrs(processor);
    // The model's own dump is preferred; the zeros tell this direct request from a trace step,
    // where dumpStep passes 1 first.
    if (model->regDumpCB) {
        model->regDumpCB(processor, 0, 0, 0);
        return;
    }
    const uint32_t *words = reinterpret_cast<const uint32_t *>(processor);
    stringVar line = svTemp();
    svPrintf(line, "CPU %s (instruction %lu):\n", pcTraceContext(processor),
             (unsigned long)pcGetExactICount(processor));
    for (uint32_t i = 0; i < model->stateSize / 4; i++) {
        if (!(i & 3)) {
            svPrintf(line, "%s%8u:", i ? "\n" : "", i * 4);
        }
        svPrintf(line, " %08x", words[i]);
    }
    svAppendC(line, '\n');
    ipcTrace("%s", svString(line));
}

void pcTraceRegistersAfterRun(vmiProcessorP processor) {
    uint32_t a = attrsOf(processor);
    if ((a & PC_TA_TRACE) && (a & PC_TA_REGS_AFTER) && lineEmitted(processor)) {
        if (!(a & PC_TA_CHANGE)) {
            dumpStep(processor, 0, false);
        }
        // Cleared with change tracing too, so the first instruction of the next run does not
        // repeat a dump for the instruction already finished here.
        setLineEmitted(processor, false);
    }
}

void pcSetTraceOn(vmiProcessorP processor, uint64_t after, uint32_t flags) {
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        // A zero count acts at once; otherwise the change waits for the timer.
        if (after) {
            armOn(leaf, after, true, flags);
        } else {
            featuresOnRoutine(leaf, flags);
        }
    });
}

void pcSetTraceOff(vmiProcessorP processor, uint64_t after) {
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        if (after) {
            armOff(leaf, after, true);
        } else {
            featuresOffRoutine(leaf);
        }
    });
}

// The trace timers of a leaf, made disabled when missing (a checkpoint keeps them).
void pcCreateTraceTimers(vmiProcessorP leaf) {
    pcCoreSchedInfo *info = pcGetCoreSchedInfo(leaf);
    // A timer that exists is kept, so a count already running is not disturbed.
    if (!info->traceOnTimer) {
        info->traceOnTimer =
            pcCreateModelTimer(leaf, onTimerExpired, 1, nullptr, false, "pcSetTraceOnICount");
        if (info->traceOnTimer) {
            info->traceOnTimer->noWake = 1;
        }
    }
    if (!info->traceOffTimer) {
        info->traceOffTimer =
            pcCreateModelTimer(leaf, offTimerExpired, 1, nullptr, false, "pcSetTraceOffICount");
        if (info->traceOffTimer) {
            info->traceOffTimer->noWake = 1;
        }
    }
}

// Switches only PC_TA_TRACE. Other feature bits stay as they are and take effect whenever tracing
// is on.
void pcSetInstructionTrace(vmiProcessorP leaf, bool on) {
    on ? traceOnRoutine(leaf) : traceOffRoutine(leaf);
}

// The register-change trace compares with the registers as they are now.
void pcRefreshRegisterTraceBaselines(vmiProcessorP leaf) {
    // Overwrites the stored old value of each watchpoint with the current register. Otherwise a
    // change made outside traced execution would be shown as the work of the next instruction.
    for (wpWatchpoint *wp : stateOf(leaf)->regTrace) {
        auto reg = static_cast<vmiRegInfoCP>(wp->methods->getRegInfo(wp));
        pcReadReg(leaf, reg, wp->methods->getOldValue(wp));
    }
}

// Unlike pcSetTraceOn, a count of zero also goes through the timer.
void pcSetTraceOnICount(vmiProcessorP processor, uint64_t count) {
    eachLeaf(processor, [&](vmiProcessorP leaf) { armOn(leaf, count, false, PC_TA_TRACE); });
}

void pcSetTraceOffICount(vmiProcessorP processor, uint64_t count) {
    eachLeaf(processor, [&](vmiProcessorP leaf) { armOff(leaf, count, false); });
}

void pcEnableTraceBuffer(vmiProcessorP processor) {
    eachLeaf(processor, [](vmiProcessorP leaf) { setAttrs(leaf, PC_TA_BUFFER); });
}
void pcDisableTraceBuffer(vmiProcessorP processor) {
    eachLeaf(processor, [](vmiProcessorP leaf) { clearAttrs(leaf, PC_TA_BUFFER); });
}

void pcSetTraceRegsAfter(vmiProcessorP processor, bool on) {
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        // Computed the same way for on and off, so a change bit that withChange adds when
        // switching on is removed again when switching off.
        uint32_t bits = withChange(leaf, PC_TA_REGS_AFTER);
        on ? setAttrs(leaf, bits) : clearAttrs(leaf, bits);
    });
}

void pcSetTraceIntercept(vmiProcessorP processor, uint32_t bits, bool on) {
    eachLeaf(processor, [&](vmiProcessorP leaf) {
        uint32_t all = withChange(leaf, bits);
        on ? setAttrs(leaf, all) : clearAttrs(leaf, all);
    });
}

bool pcGetTraceIntercept(vmiProcessorP processor) {
    // One leaf with the attribute is enough for a true result.
    bool any = false;
    eachLeaf(processor, [&](vmiProcessorP leaf) { any |= (attrsOf(leaf) & PC_TA_INTERCEPT) != 0; });
    return any;
}

// Only adds what the current attributes ask for; leaves that already have their watches are
// unaffected.
void pcTraceInstall(vmiProcessorP processor) {
    eachLeaf(processor, [](vmiProcessorP leaf) {
        installRegisterTrace(leaf);
        installMemoryTrace(leaf);
    });
}

void pcTraceFree(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(processor);
    if (!info->trace) {
        return;
    }
    // The register-trace watchpoints went with the processor's watchpoint lists.
    pcScopeFreeAll(processor);
    delete info->trace;
    // Reset so that a second call returns early and a later pcTraceStateOf starts with a new
    // state.
    info->trace = nullptr;
}

// While on, memory lines carry the "M" marker, and the model's annotation callback is told of the
// context.
void pcTraceSetExceptionContext(vmiProcessorP processor, bool on) {
    stateOf(processor)->exceptionContext = on;
}

// Lets callers tell the watchpoints of the register trace from others by their callback.
bool pcIsRegisterTraceCallback(pcWatchChangeFn fn) { return fn == registerTraceCallback; }

// ---------------------------------------------------------------------------------------------
// The return-address predictor's debug lines, one bar per open call.

namespace {

constexpr uint32_t MAX_CALL_DEPTH = 32;
// Stands for "no block"; blockLow returns it for null, and both line printers report it as
// uninitialized.
constexpr uint64_t EMPTY_BLOCK_LOW = ~0ull;

std::string bars(uint32_t depth) { return std::string(depth, '|'); }

// A call site whose return block was never looked up passes no block.
uint64_t blockLow(amBlock *block) {
    return block ? pcExtGetCodeBlockSimLow(block) : EMPTY_BLOCK_LOW;
}

} // namespace

void pcTraceCall(vmiProcessorP processor, amBlock *block) {
    if (!iEnabled()) {
        return;
    }
    pcTraceState *s = stateOf(processor);
    // The depth is raised before printing, so an outermost call shows one bar. It stops at 32,
    // which bounds the line length: the 33rd nested call also shows 32 bars.
    if (s->callDepth < MAX_CALL_DEPTH) {
        s->callDepth++;
    }
    uint64_t pc = pcGetPC(processor, nullptr);
    uint64_t hint = blockLow(block);
    if (hint == EMPTY_BLOCK_LOW) {
        ipcTrace("%s 0x%lx: CALL (uninitialized)\n", bars(s->callDepth).c_str(),
                 (unsigned long)pc);
    } else {
        ipcTrace("%s 0x%lx: CALL hint=0x%lx\n", bars(s->callDepth).c_str(), (unsigned long)pc,
                 (unsigned long)hint);
    }
}

void pcTraceReturn(vmiProcessorP processor, amBlock *block, uint64_t target) {
    if (!iEnabled()) {
        return;
    }
    pcTraceState *s = stateOf(processor);
    uint64_t pc = pcGetPC(processor, nullptr);
    uint64_t predicted = blockLow(block);
    // Taken before the depth is lowered, so a return lines up with the call it ends.
    std::string run = bars(s->callDepth);
    if (predicted == target) {
        ipcTrace("%s 0x%lx: RETURN 0x%lx\n", run.c_str(), (unsigned long)pc,
                 (unsigned long)target);
    } else if (predicted == EMPTY_BLOCK_LOW) {
        ipcTrace("%s 0x%lx: RETURN 0x%lx (uninitialized)\n", run.c_str(), (unsigned long)pc,
                 (unsigned long)target);
    } else {
        ipcTrace("%s 0x%lx: RETURN 0x%lx (*** mismatch block=0x%lx ***)\n", run.c_str(),
                 (unsigned long)pc, (unsigned long)target, (unsigned long)predicted);
    }
    // A return without a recorded call, for example when output was enabled in the middle of a
    // function, leaves the unsigned depth at 0 instead of wrapping.
    if (s->callDepth) {
        s->callDepth--;
    }
}
