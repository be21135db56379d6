// Memory and fetch exceptions: the memory model and the run-time calls planted by the translator
// ask the core what to do about a failed access or fetch; the model's exception callbacks may
// handle it, otherwise the processor stops with a terminal reason and the fault is recorded.
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_stop.h"
#include "core/pc_trace.h"
#include "core/sched_quantum.h"

// Decides the outcome of failed data accesses and fetches, and reads instruction bytes for models.
// The read and write entry points share one helper per kind of fault, which takes the current
// processor, consults the model's callbacks and otherwise calls raise. That records the address
// and goes through processorException, where stop handlers may still take the exception before a
// stop is set. Fetch checks pass state through fetchCheckState and fetchCheckResult, which
// testIFetchException sets and doIFetchExceptionActions reads. The byte fetchers prefer the
// running block's stored bytes to memory.
static_assert(PC_ACCESS_UNSIMULATED == VMI_AA_UNSIMULATED && PC_ACCESS_RAISES == VMI_AA_PROCESSOR,
              "access attributes as models see them");

namespace {

pcCoreSchedInfo *infoOf(vmiProcessorP h) { return &pcInfo(h)->sched; }

// Without this attribute the alignment, device and abort callbacks are bypassed and the fault is
// raised; a privilege callback is still called, but without the raise attribute.
bool callbacksActive(vmiProcessorP h) { return pcGetSimAttrs(h) & PC_SA_EXCEPTION_CB; }

void recordFault(vmiProcessorP h, uint64_t address, uint32_t size) {
    infoOf(h)->faultAddress = address;
    infoOf(h)->faultSize = size;
}

void raise(vmiProcessorP h, uint64_t address, uint32_t size, pcStopReason reason) {
    // The fault is recorded first, so that stop handlers run by processorException can already
    // read it through pcGetFaultAddress.
    recordFault(h, address, size);
    processorException(h, reason);
}

// Inside a model privilege-exception callback a mode or block-mask change only records the
// invalidation of the running block; it is carried out when the callback returns.
void enterRWContext(vmiProcessorP h) {
    pcInfo(h)->modeFlags |= PC_MODE_IN_PRIV_CB;
    // Starts each callback context with no pending action, so that leaveRWContext acts on nothing
    // left from an earlier one.
    infoOf(h)->deferredRWAction = PC_RW_NONE;
}

void leaveRWContext(vmiProcessorP h) {
    // The flag is dropped and the pending action taken out before freeResumeBlock runs, so the
    // block is released outside the callback context.
    pcInfo(h)->modeFlags &= (uint8_t)~PC_MODE_IN_PRIV_CB;
    uint32_t action = infoOf(h)->deferredRWAction;
    infoOf(h)->deferredRWAction = PC_RW_NONE;
    switch (action) {
    case PC_RW_SET_MODE_BLOCK:
    case PC_RW_SET_MASK_BLOCK:
        freeResumeBlock(h, action);
        break;
    case PC_RW_NONE:
        break;
    default:
        ZLK_ABORT("unexpected deferred reason %u", action);
    }
}

// Returns true when the access should be tried again, and false when the model dealt with it, a
// fault was raised or no processor is current.
bool privException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                   uint32_t attrs, bool write) {
    vmiProcessorP h = pcGetCurrentProcessor();
    if (!h) {
        return false;
    }
    const pcIASAttrs *a = pcAttrs(h);
    vmiPrivExceptFn cb = write ? a->wrPrivExceptCB : a->rdPrivExceptCB;
    bool active = callbacksActive(h);
    bool retry = false;
    enterRWContext(h);
    // A single-pass loop: each break lands on leaveRWContext, which must run on every path after
    // enterRWContext or the flag would stay set.
    do {
        if (active && cb) {
            Uns32 handled = 0;
            cb(h, domain, address, size, value, attrs, &handled);
            if (!handled) {
                break; // the model dealt with the access
            }
        } else if (cb) {
            // The model may only map what is missing: it must raise nothing.
            uint32_t unsimulated = (attrs & PC_ACCESS_RAISES) ? PC_ACCESS_UNSIMULATED : 0;
            Uns32 handled = 0;
            // The raise attribute is removed and, where it was present, replaced by the
            // unsimulated one. The value left in handled is not looked at; the privilege lookup
            // below decides.
            cb(h, domain, address, size, value, (attrs & ~PC_ACCESS_RAISES) | unsimulated,
               &handled);
        }
        if (!(attrs & PC_ACCESS_RAISES)) {
            // An artefact access asks for no privilege: the memory model's second lookup tells
            // whether the callback mapped the range (a page the model maps for a debugger
            // without rights, so that the program's own access still reaches the model).
            retry = true;
            break;
        }
        // Privileges are looked up again after the callback, which may have changed the mapping.
        // Bit 0x1 is needed for a read and 0x2 for a write, so a write to a range that yields just
        // 0x1 is not retried.
        uint32_t privileges =
            pcExtGetDomainPrivilegesRangeTBI(domain, address, size, pcGetASIDP(h));
        if (privileges & (write ? 0x2 : 0x1)) {
            retry = true;
            break;
        }
        // The range is still not accessible. An active abort callback takes the place of the
        // privilege stop; its result is ignored and the access is not retried.
        if (active && !write && a->rdAbortExceptCB) {
            a->rdAbortExceptCB(h, address, (attrs & PC_ACCESS_ABORT_ARG) != 0);
        } else if (active && write && a->wrAbortExceptCB) {
            a->wrAbortExceptCB(h, address);
        } else {
            raise(h, address, size, write ? PC_SR_WR_PRIV : PC_SR_RD_PRIV);
        }
    } while (false);
    leaveRWContext(h);
    return retry;
}

// Zero tells the caller that the access is not to go on; a nonzero value from the snap or
// alignment callback is passed back unchanged. The snap callback is asked first, and the alignment
// callback only if it declines with zero.
uint32_t alignException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                        uint32_t attrs, bool write) {
    vmiProcessorP h = pcGetCurrentProcessor();
    if (!h) {
        return 0;
    }
    const pcIASAttrs *a = pcAttrs(h);
    // Kept for comparison after the callbacks, which may change the PC.
    void *resume = pcGetReturnPC(h);
    vmiSnapFn snap = write ? a->wrSnapCB : a->rdSnapCB;
    uint32_t r = snap ? snap(h, domain, address, size) : 0;
    if (!r) {
        // An access that may not raise goes on with 1 when no snap was given, without reaching the
        // exception callback.
        if (!(attrs & PC_ACCESS_RAISES)) {
            r = 1;
        } else {
            vmiAccessExceptFn cb = write ? a->wrAlignExceptCB : a->rdAlignExceptCB;
            if (!cb || !callbacksActive(h)) {
                raise(h, address, size, write ? PC_SR_WR_ALIGN : PC_SR_RD_ALIGN);
                return 0;
            }
            r = cb(h, domain, address, size, value);
            if (!r) {
                return 0;
            }
        }
    }
    // Reached only with a nonzero result. Going on with the access and also moving the PC
    // contradict each other, so this is raised as a separate reason. An alignment callback that
    // returns 0 may move the PC, since it has returned above.
    if (pcGetReturnPC(h) != resume) {
        // The model moved the PC while asking for the address to be snapped.
        raise(h, address, size, write ? PC_SR_WR_ALIGN_SNAP : PC_SR_RD_ALIGN_SNAP);
    }
    return r;
}

uint32_t deviceException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                         uint32_t attrs, bool write) {
    vmiProcessorP h = pcGetCurrentProcessor();
    if (!h) {
        return 0;
    }
    // Accesses that may not raise are let through with 1 and the model is not asked.
    if (!(attrs & PC_ACCESS_RAISES)) {
        return 1;
    }
    vmiAccessExceptFn cb = write ? pcAttrs(h)->wrDeviceExceptCB : pcAttrs(h)->rdDeviceExceptCB;
    if (cb && callbacksActive(h)) {
        return cb(h, domain, address, size, value);
    }
    raise(h, address, size, write ? PC_SR_WR_DEVICE : PC_SR_RD_DEVICE);
    return 0;
}

} // namespace

// The instruction count is corrected before the stop handlers run, so a handler that reads it sees
// the corrected value. A handler that returns true has taken the exception, and no stop is set.
void processorException(vmiProcessorP processor, pcStopReason reason) {
    pcCorrectICount(processor, countedNotStarted(processor));
    remorphInstruction(processor);
    if (pcRunStopHandlers(processor, reason)) {
        return;
    }
    setStopNextBreakpoint(processor, reason);
}

bool pcReadPrivException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                         uint32_t attrs) {
    return privException(domain, address, size, value, attrs, false);
}

bool pcWritePrivException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                          uint32_t attrs) {
    return privException(domain, address, size, value, attrs, true);
}

uint32_t pcReadAlignException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                              uint32_t attrs) {
    return alignException(domain, address, size, value, attrs, false);
}

uint32_t pcWriteAlignException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                               uint32_t attrs) {
    return alignException(domain, address, size, value, attrs, true);
}

uint32_t pcReadDeviceException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                               uint32_t attrs) {
    return deviceException(domain, address, size, value, attrs, false);
}

uint32_t pcWriteDeviceException(memDomain *domain, uint64_t address, uint32_t size, void *value,
                                uint32_t attrs) {
    return deviceException(domain, address, size, value, attrs, true);
}

// The callback's result is passed on; without an active callback the processor stops and 0 is
// returned. The recorded size is 0, so pcGetFaultAddress gives no address for aborts.
uint32_t pcReadAbortException(vmiProcessorP processor, uint64_t address, bool isFetch) {
    if (!processor) {
        return 0;
    }
    vmiReadAbortFn cb = pcAttrs(processor)->rdAbortExceptCB;
    if (cb && callbacksActive(processor)) {
        return cb(processor, address, isFetch);
    }
    raise(processor, address, 0, isFetch ? PC_SR_FE_ABORT : PC_SR_RD_ABORT);
    return 0;
}

uint32_t pcReadOrFetchAbortException(vmiProcessorP processor, uint64_t address) {
    // The null test comes first because the core's flags are read through the processor. The flag
    // then decides whether the abort is reported as a fetch or as a read.
    bool isFetch = processor && (pcGetProcCore(processor)->flags & PC_CF_FETCH);
    return pcReadAbortException(processor, address, isFetch);
}

uint32_t pcWriteAbortException(vmiProcessorP processor, uint64_t address) {
    if (!processor) {
        return 0;
    }
    vmiWriteAbortFn cb = pcAttrs(processor)->wrAbortExceptCB;
    if (cb && callbacksActive(processor)) {
        return cb(processor, address);
    }
    raise(processor, address, 0, PC_SR_WR_ABORT);
    return 0;
}

// A recorded size of 0 means no address: the output is set to 0 and false returned. This covers
// aborts and the fetch faults below, which pass 0, as well as the state before a data fault.
bool pcGetFaultAddress(vmiProcessorP processor, uint64_t *address) {
    const pcCoreSchedInfo *info = infoOf(processor);
    *address = info->faultSize ? info->faultAddress : 0;
    return info->faultSize != 0;
}

const char *pcGetArithDescription(vmiProcessorP processor) {
    return infoOf(processor)->arithDescription;
}

// ---------------------------------------------------------------------------------------------
// Fetch.

void fetchUnmapped(vmiProcessorP processor) {
    // The address recorded is the full PC, as the instruction being fetched is itself what failed.
    raise(processor, pcGetFullPC(processor), 0, PC_SR_FE_UNMAPPED);
}

void fetchNoPermission(vmiProcessorP processor) {
    raise(processor, pcGetFullPC(processor), 0, PC_SR_FE_PRIV);
}

void fetchUninitialized(vmiProcessorP processor) {
    raise(processor, pcGetFullPC(processor), 0, PC_SR_FE_UNINIT);
}

void warnFetchUninitialized(vmiProcessorP processor) {
    pcCoreSchedInfo *info = infoOf(processor);
    // The counter runs from 0, so ten warnings are printed in full. The next call finds 10, prints
    // the suppression notice and sets 11, after which both tests fail and nothing more is printed.
    if (info->fetchWarnings <= 9) {
        info->fetchWarnings++;
        uint64_t pc = pcGetFullPC(processor);
        vmiDisassFn disass = pcAttrs(processor)->disassCB;
        // The disassembler callback is optional, and it may return null; both cases print question
        // marks.
        const char *text = disass ? disass(processor, pc, 0) : nullptr;
        iMessage("W", "PC_FIX", "Processor '%s' executing at uninitialized address 0x%lx: %s",
                 pcGetName(processor), pc, text ? text : "???");
    } else if (info->fetchWarnings == 10) {
        info->fetchWarnings = 11;
        iMessage("W", "PC_FIX", "(similar messages suppressed)");
    }
}

// Asks the model whether fetching at the address raises an exception, and returns true for any
// answer but VMI_FETCH_NONE. fetchCheckState is 2 for a complete check and 1 otherwise while the
// callback runs, and 0 again afterwards.
bool testIFetchException(vmiProcessorP processor, uint64_t address, bool complete, bool annul) {
    pcCoreSchedInfo *info = infoOf(processor);
    info->fetchCheckState = complete ? 2 : 1;
    info->fetchCheckResult = 0;
    bool taken = false;
    if (vmiFetchExceptFn cb = pcAttrs(processor)->ifetchExceptCB) {
        Uns32 r = cb(processor, pcGetCodeDomain(processor), address, complete, annul);
        taken = r != VMI_FETCH_NONE;
        // With callbacks inactive an abort answer would have no visible effect, so for a
        // non-executable address it is raised here. The result of 1 makes doIFetchExceptionActions
        // repeat the check.
        if (r == VMI_FETCH_ABORT && !callbacksActive(processor) &&
            !pcIsExecutable(processor, address)) {
            pcReadAbortException(processor, address, true);
            info->fetchCheckResult = 1;
        }
    }
    info->fetchCheckState = 0;
    return taken;
}

void doIFetchExceptionActions(vmiProcessorP processor, uint64_t pc, uint8_t delayOffset) {
    pcProcCore *core = pcGetProcCore(processor);
    // A deferred stop reason is set aside while the exception is entered and applied again once
    // the counts are up to date.
    pcStopReason deferred = (pcStopReason)core->deferredStopReason;
    core->deferredStopReason = PC_SR_SCHED;
    pcEnterFetchExceptionNode(processor);
    // The faulting fetch takes the time of one instruction, which an instruction-count
    // breakpoint does not count (as halted time).
    pcICountState *counts = pcGetICountState(processor);
    // The three counters move together, and the countdown is recalculated after them because it
    // depends on the target count.
    counts->haltedCount++;
    counts->breakpointCount++;
    core->targetCount++;
    recalculateTimeoutCore(processor);
    if (deferred != PC_SR_SCHED) {
        setStopNextBreakpoint(processor, deferred);
    }
    if (pcHasBranchNotifiers(processor)) {
        // Notifiers are activated with the PC at the instruction that failed: for pc 0x1000 and a
        // delay offset of 4 that is 0x1004, the address the trace calls below report too.
        pcSetPC(processor, pc + delayOffset);
        pcActivateBranchNotifiers(processor, delayOffset != 0);
    }
    uint32_t attrs = pcGetSimAttrs(processor);
    if (attrs & PC_TA_TRACE) {
        pcTraceFetchException(processor, pc + delayOffset);
    }
    if (attrs & PC_TA_BUFFER) {
        pcTraceBufferFetchException(processor, pc + delayOffset);
    }
    // The earlier check raised an abort itself, so it is run once more as a complete check. That
    // run clears the result before asking the model again.
    if (infoOf(processor)->fetchCheckResult == 1) {
        testIFetchException(processor, pc + delayOffset, true, false);
    }
}

bool pcIsExecutable(vmiProcessorP processor, uint64_t address) {
    uint32_t permission = pcExtGetExecutePermission(pcGetCodeDomain(processor), address);
    return permission == 0 || permission == 3;
}

// ---------------------------------------------------------------------------------------------
// Instruction fetch for models.

namespace {

// Reads N bytes, first from the bytes kept with the running block, then from the code domain, and
// returns them in the model's code byte order.
template <typename T> T fetch(vmiProcessorP h, uint64_t address) {
    constexpr uint32_t N = sizeof(T);
    T value = 0;
    bool done = false;
    if (pcInsideTranslatedCode(h)) {
        if (amBlock *block = pcGetBlock(h)) {
            uint64_t low = pcExtGetCodeBlockSimLow(block);
            uint64_t size = pcExtGetCodeBlockSimSize(block);
            uint32_t stored = 0;
            const uint8_t *bytes = pcExtGetCodeBlockFetchedBytes(block, &stored);
            // The whole access must lie inside the block and inside its stored bytes, which may be
            // fewer. With low 0x1000 and 8 bytes stored, a 4-byte fetch at 0x1004 ends at 8 and is
            // served; one at 0x1006 ends at 10 and goes to memory. The lower bound is tested first
            // so that the subtraction can't wrap.
            if (bytes && address >= low && address + N <= low + size &&
                address - low + N <= stored) {
                __builtin_memcpy(&value, bytes + (address - low), N);
                // This copy bypasses the memory fetch calls below, so the monitor is told of it
                // explicitly.
                pcExtMemFetchMonitor(address, N, bytes + (address - low));
                done = true;
            }
        }
    }
    if (!done) {
        // In physical mode the address belongs to the external code domain, not to the one the
        // processor normally fetches through.
        memDomain *domain = (pcInfo(h)->modeFlags & PC_MODE_PHYSICAL) ? pcGetExternalCodeDomain(h)
                                                                       : pcGetCodeDomain(h);
        if constexpr (N == 1) {
            value = pcExtMemFetch1Byte(domain, address);
        } else if constexpr (N == 2) {
            value = pcExtMemFetch2Byte(domain, address);
        } else if constexpr (N == 4) {
            value = pcExtMemFetch4Byte(domain, address);
        } else {
            value = pcExtMemFetch8Byte(domain, address);
        }
    }
    if constexpr (N > 1) {
        // Both paths leave the value in host order, which is little-endian on x86, so a big-endian
        // model needs a swap: bytes 12 34 load as 0x3412 and become 0x1234. Single bytes skip the
        // test and with it the endian callback.
        if (pcGetProcessorCodeEndian(h) == VMI_ENDIAN_BIG) {
            if constexpr (N == 2) {
                value = __builtin_bswap16(value);
            } else if constexpr (N == 4) {
                value = __builtin_bswap32(value);
            } else {
                value = __builtin_bswap64(value);
            }
        }
    }
    return value;
}

vmiEndian endian(vmiProcessorP h, bool isFetch) {
    if (vmiEndianFn cb = pcAttrs(h)->endianCB) {
        return cb(h, isFetch);
    }
    pcCoreInfo *ci = pcInfo(h);
    // Code and data queries share this flag, so the warning appears once per processor whichever
    // is asked first; later calls return big endian silently.
    if (!(ci->modeFlags & PC_MODE_NO_ENDIAN_CB)) {
        ci->modeFlags |= PC_MODE_NO_ENDIAN_CB;
        iMessage("W", "PC_NE", "No endian callback for processor '%s' - assuming big endian",
                 pcGetName(h));
    }
    return VMI_ENDIAN_BIG;
}

} // namespace

uint8_t pcFetch1Byte(vmiProcessorP processor, uint64_t address) {
    return fetch<uint8_t>(processor, address);
}

uint16_t pcFetch2Byte(vmiProcessorP processor, uint64_t address) {
    return fetch<uint16_t>(processor, address);
}

uint32_t pcFetch4Byte(vmiProcessorP processor, uint64_t address) {
    return fetch<uint32_t>(processor, address);
}

uint64_t pcFetch8Byte(vmiProcessorP processor, uint64_t address) {
    return fetch<uint64_t>(processor, address);
}

// Hands the request to the model's own fetch callback. Without one it returns false, leaves the
// buffer unwritten and warns once per processor.
bool pcFetch(vmiProcessorP processor, uint64_t address, void *buffer, uint32_t bytes) {
    if (vmiFetchFn cb = pcAttrs(processor)->fetchCB) {
        return cb(processor, address, buffer, bytes);
    }
    pcCoreInfo *ci = pcInfo(processor);
    if (!(ci->stateFlags & PC_STATE_NO_FETCH_CB)) {
        ci->stateFlags |= PC_STATE_NO_FETCH_CB;
        iMessage("W", "PC_NFC", "No instruction fetch callback given for processor '%s'",
                 pcGetName(processor));
    }
    return false;
}

vmiEndian pcGetProcessorCodeEndian(vmiProcessorP processor) { return endian(processor, true); }

vmiEndian pcGetProcessorDataEndian(vmiProcessorP processor) { return endian(processor, false); }
