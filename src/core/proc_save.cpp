// Saving and restoring processors. A processor section is a fixed sequence of items: the
// version, the model's identity, the core state of every leaf (PC, counts, stop reasons), its
// registers, the model's own state in four phases, a check section of register values, model
// timers and the intercept libraries. Restore reads the same sequence and then compares every
// register with the check section, so that a restore that misses a register is found.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/message.h"
#include "common/save_restore.h"
#include "core/intercept_internal.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_ext.h"
#include "core/pc_intercept.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_save.h"
#include "core/pc_stop.h"
#include "core/sched_internal.h"
#include "core/trace_internal.h"
#include "host/tos_time.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/ext/harness_extern.h"

namespace {

// pcRestore reads MODEL_VERSION and CORE2 from version 2 on, and CORE3 from version 3 on. A new
// item needs a higher number here and a matching test there, or older sections would be read out
// of step.
constexpr uint32_t SECTION_VERSION = 3;

// The save/restore test mode (below).
bool testModeOn();
void mismatchMessagesOn();

// The records are written as raw bytes, so their layout is the file format. Changing the order or
// size of a field breaks existing sections, which is why each size is asserted.
struct core1Record {
    uint64_t pc;
    uint64_t dsTarget;
    uint64_t iCountBase;
    uint32_t countdown;
    uint8_t stopReason, deferredStopReason;
    // The low nibble is stored a second time in delayNibble. pcRestore takes the high nibble from
    // delayByte and the low one from here.
    uint8_t delayByte, delayNibble;
    uint8_t dsFlag;
    uint8_t simInterrupt;
    uint8_t finished;
    // Explicit padding, cleared with the rest of the record, so that no undefined bytes reach the
    // file.
    uint8_t zero[5];
};
static_assert(sizeof(core1Record) == 40);

struct core2Record {
    double derateFactor, derateA, derateB;
    uint64_t derateBase, deratedCount, pendingSkip;
    uint8_t derateSkipActive;
    uint8_t zero[7];
};
static_assert(sizeof(core2Record) == 56);

struct core3Record {
    uint64_t skippedCount, haltedCount, skippedAtBreakpoint;
    uint8_t zero[24];
};
static_assert(sizeof(core3Record) == 48);

struct timerRecord {
    uint64_t left; // all ones when disabled
    uint8_t enabled;
    uint8_t zero[7];
};
static_assert(sizeof(timerRecord) == 16);

// Stop reasons are saved in the numbering of the first saved format: EVENTPOINT_HALT moved.
uint8_t savedReason(uint8_t r) {
    // Values up to 8 have the same number in both schemes, and out-of-range values pass unchanged
    // so that validCore can reject them on restore.
    if (r <= 8 || r >= PC_SR_LAST) {
        return r;
    }
    // The other reasons close the gap left by the moved one: a reason 12 is written as 11, and
    // restoredReason turns 11 back into 12.
    return r == PC_SR_EVENTPOINT_HALT ? 34 : uint8_t(r - 1);
}
uint8_t restoredReason(uint8_t r) {
    if (r <= 8 || r >= PC_SR_LAST) {
        return r;
    }
    return r == 34 ? uint8_t(PC_SR_EVENTPOINT_HALT) : uint8_t(r + 1);
}

// A state file is outside input: counts and factors that no run can have fail the restore
// before they are used (a countdown above the largest one set, an unknown stop reason, more
// halted and skipped instructions than counted ones, a derating factor outside 0 to 100).
bool validCore(srRestoreCxt *cxt, vmiProcessorP leaf, const core1Record &c1,
               const core2Record &c2, const core3Record &c3, double version) {
    // The comparison is written so that a NaN also fails, as both tests are false for it.
    auto factor = [](double f) { return f >= 0 && f <= 100; };
    const char *bad = nullptr;
    // One failed test is enough, so the chain names the first bad item. Its order follows the
    // records CORE1, CORE2 and CORE3.
    if (c1.countdown > PC_MAX_COUNTDOWN) {
        bad = "countdown";
    } else if (restoredReason(c1.stopReason) >= PC_SR_LAST ||
               restoredReason(c1.deferredStopReason) >= PC_SR_LAST) {
        bad = "stop reason";
    } else if (version >= 2 &&
               !(factor(c2.derateFactor) && factor(c2.derateA) && factor(c2.derateB))) {
        // The version tests matter because an older section has no such record. Its fields are
        // then zeros that were never read and should not be judged.
        bad = "derating factor";
    } else if (version >= 3 && (c3.haltedCount > c1.iCountBase ||
                                c3.skippedCount > c1.iCountBase - c3.haltedCount)) {
        // Halted is checked against the total first, so the subtraction cannot wrap, and no sum is
        // formed that could overflow. With 100 counted and 60 halted, up to 40 skipped pass and 50
        // fail.
        bad = "halted or skipped instruction count";
    }
    if (bad) {
        iMessage("E", "PC_SRBC", "Saved %s of processor '%s' is out of range - terminating restore",
                 bad, pcGetName(leaf));
        // Clearing ok stops the raw reads and model callbacks that follow, since they test it
        // first.
        cxt->ok = false;
    }
    return !bad;
}

// Needs both access bits, hence the comparison with the whole mask; a plain nonzero test would
// also accept registers with read access alone.
bool saveable(vmiRegInfoCP reg) {
    return (reg->flags & VMI_REG_ACCESS_RW) == VMI_REG_ACCESS_RW &&
           !(reg->flags & VMI_REG_NO_SAVE_RESTORE);
}
// Read access is enough here, so the check section also covers registers that are not written back
// and must come out right from the rest of the state.
bool checkable(vmiRegInfoCP reg) {
    return (reg->flags & VMI_REG_ACCESS_R) && !(reg->flags & VMI_REG_NO_SAVE_RESTORE);
}
// Rounds up to whole bytes: 1 bit takes 1 byte, 12 bits take 2 and 64 take 8.
uint32_t regBytes(vmiRegInfoCP reg) { return (reg->bits + 7) / 8; }

// A model without a name is saved as an empty string, so that the TYPE item keeps its place in the
// sequence.
const char *vlnvOf(vmiProcessorP processor) {
    const char *name = pcGetVLNVName(processor);
    return name ? name : "";
}

// The first failure stays in ok, and later calls then do nothing. Callers can therefore write a
// run of items and test once at the end.
void writeRaw(srSaveCxt *cxt, const void *data, uint32_t bytes) {
    if (cxt->ok) {
        cxt->ok = cxt->writer(data, bytes, cxt->handle);
    }
}
void readRaw(srRestoreCxt *cxt, void *data, uint32_t bytes) {
    if (cxt->ok) {
        cxt->ok = cxt->reader(data, bytes, cxt->handle);
    }
}

std::string hexOf(const std::vector<uint8_t> &bytes) {
    std::string text;
    char two[3];
    // Prints from the last byte to the first, so a register stored low byte first reads as a
    // number: bytes 34 12 become 1234.
    for (size_t i = bytes.size(); i-- > 0;) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// The model's own state; the processor is current for the call.
void modelSave(srSaveCxt *cxt, vmiProcessorP processor, uint32_t phase) {
    // Phase 0 and phase 3 go to the processor being saved, at the start and the end; phases 1 and
    // 2 go to each leaf, before and after the registers. modelRestore uses the same numbers, and
    // the two must stay in step.
    if (vmiSaveFn cb = pcAttrs(processor)->saveCB; cb && cxt->ok) {
        vmiProcessorP previous = pcSetCurrentProcessor(processor);
        cb(processor, cxt, phase);
        pcSetCurrentProcessor(previous);
    }
}
void modelRestore(srRestoreCxt *cxt, vmiProcessorP processor, uint32_t phase) {
    if (vmiRestoreFn cb = pcAttrs(processor)->restoreCB; cb && cxt->ok) {
        vmiProcessorP previous = pcSetCurrentProcessor(processor);
        cb(processor, cxt, phase);
        pcSetCurrentProcessor(previous);
    }
}

// START_CORE, START_CHECK: the SMP index, which must be the processor's own.
void saveIndex(srSaveCxt *cxt, const char *name, vmiProcessorP leaf) {
    uint32_t index = pcGetProcessorSMPIndex(leaf);
    srSaveValue(cxt, name, &index, 4);
}
void restoreIndex(srRestoreCxt *cxt, const char *name, vmiProcessorP leaf) {
    // The message is given only if the value was read, so a failed read is not also reported as a
    // mismatch.
    uint32_t index = 0;
    if (srRestoreValue(cxt, name, &index, 4) && index != pcGetProcessorSMPIndex(leaf)) {
        iMessage("E", "PC_RESTORE_IDX", "Processor SMP index mismatch - expected:%u actual:%u",
                 pcGetProcessorSMPIndex(leaf), index);
        cxt->ok = false;
    }
}

// Writes name and raw value for each register that the predicate accepts. It serves both the
// restore section, with saveable, and the check section, with checkable.
void saveRegisters(srSaveCxt *cxt, vmiProcessorP leaf, bool (*wanted)(vmiRegInfoCP)) {
    srWriteString(cxt, "START_REGISTERS");
    std::vector<uint8_t> value;
    for (vmiRegInfoCP r = pcGetNextRegInfoNoWarn(leaf, nullptr, VMI_REGLIST_ALL); r && cxt->ok;
         r = pcGetNextRegInfoNoWarn(leaf, r, VMI_REGLIST_ALL)) {
        if (!wanted(r)) {
            continue;
        }
        // Clearing first gives defined contents to bytes the read does not set. The eight spare
        // bytes leave room beyond the register's width and are not written to the file.
        value.assign(regBytes(r) + 8, 0);
        if (!pcReadReg(leaf, r, value.data())) {
            continue; // registers that cannot be read are not saved
        }
        srWriteString(cxt, "REGISTER");
        srWriteString(cxt, r->name);
        writeRaw(cxt, value.data(), regBytes(r));
    }
    srWriteString(cxt, "END_REGISTERS");
}

// Reads REGISTER entries up to END_REGISTERS; each is written to its register, or (check)
// compared with it.
bool restoreRegisters(srRestoreCxt *cxt, vmiProcessorP leaf, bool check) {
    // Differences are gathered here and not in cxt->ok, because the stream is still in step after
    // one and the remaining registers can be compared too.
    bool same = true;
    srReadString(cxt, "START_REGISTERS");
    vmiRegInfoCP previous = nullptr;
    std::vector<uint8_t> saved, current;
    while (cxt->ok && srReadAlternateString(cxt, "REGISTER", "END_REGISTERS")) {
        const char *text = srReadString(cxt, nullptr);
        if (!cxt->ok) {
            break;
        }
        std::string name = text;
        // The file follows the order in which the registers are listed, so the one after the
        // previous match is tried first. The lookup by name covers registers left out of the file
        // and a changed order.
        vmiRegInfoCP next = previous ? pcGetNextRegInfoNoWarn(leaf, previous, VMI_REGLIST_ALL)
                                     : pcGetNextRegInfoNoWarn(leaf, nullptr, VMI_REGLIST_ALL);
        vmiRegInfoCP reg = next && name == next->name
                               ? next
                               : pcGetRegDescByName(leaf, name.c_str(), VMI_REGLIST_ALL);
        // An unknown register cannot be skipped: the file holds no length for the raw value, so
        // its end could not be found.
        if (!reg) {
            iMessage("E", "PC_NO_REG", "Register '%s' not found", name.c_str());
            cxt->ok = false;
            break;
        }
        previous = reg;
        saved.assign(regBytes(reg) + 8, 0);
        readRaw(cxt, saved.data(), regBytes(reg));
        if (!cxt->ok) {
            break;
        }
        // Cutting the spare bytes off makes the vector comparison below cover exactly the
        // register's width.
        saved.resize(regBytes(reg));
        if (!check) {
            pcWriteReg(leaf, reg, saved.data());
            continue;
        }
        current.assign(regBytes(reg) + 8, 0);
        pcReadReg(leaf, reg, current.data());
        current.resize(regBytes(reg));
        if (current != saved) {
            // The test mode silences messages around its action, so they are switched on before
            // the difference is reported.
            mismatchMessagesOn();
            iMessage("E", "PC_RESTORE_CHK",
                     "Register '%s' value mismatch after restore - expected:0x%s actual:0x%s",
                     reg->name, hexOf(saved).c_str(), hexOf(current).c_str());
            // In the test mode a difference is reported as fatal at once. The suggested setting
            // adds bit 0x10, which makes messagesSwitch announce switches without making them.
            if (testModeOn()) {
                iMessage("F", "PC_RESTORE_FAIL",
                         "*** DIFFERENCE FOUND ***\n- rerun with CORVANE_DBG_SAVE_RESTORE_MODE=0x%x "
                         "to disable silent messages",
                         pcCoreStats.saveRestoreMode | 0x10);
            }
            same = false;
        }
    }
    return same;
}

// A record is written even for a missing timer, as a disabled one, so that the sequence does not
// depend on which timers exist. The count is what the timer has left, not an absolute instruction
// count.
void saveTimer(srSaveCxt *cxt, const char *name, pcModelTimer *timer) {
    pcTimerState state = timer ? getTimerState(timer) : pcTimerState{~0ull, false};
    timerRecord record = {};
    record.left = state.enabled ? state.delta : ~0ull;
    record.enabled = state.enabled;
    srSaveValue(cxt, name, &record, sizeof record);
}

// Returns whether the record was read. A null timer still consumes its record, which keeps the
// stream in step, and counts as success.
bool restoreTimer(srRestoreCxt *cxt, const char *name, pcModelTimer *timer) {
    timerRecord record = {};
    if (!srRestoreValue(cxt, name, &record, sizeof record)) {
        return false;
    }
    if (!timer) {
        return true;
    }
    // The timer is armed with the remaining count relative to the present, so the processor's
    // instruction count must already be restored. pcRestore reaches its timers after its leaf
    // passes for that reason.
    if (record.enabled) {
        pcSetModelTimer(timer, record.left);
    } else if (pcIsModelTimerEnabled(timer)) {
        pcClearModelTimer(timer);
    }
    return true;
}

// The processor's implicit model timer, made (disabled) when missing.
pcModelTimer *implicitTimer(vmiProcessorP processor) {
    // Setting an instruction-count interrupt creates the timer, and clearing it at once leaves the
    // timer disabled. Save and restore can then treat it as present.
    if (!pcInfo(processor)->sched.implicitTimer) {
        pcSetICountInterrupt(processor, 1);
        pcClearICountInterrupt(processor);
    }
    return pcInfo(processor)->sched.implicitTimer;
}

// The instruction-count breakpoint as a timer record: its expiry count, enabled by its mode.
void saveICountTimer(srSaveCxt *cxt, vmiProcessorP processor) {
    const pcICountState *state = pcInfo(processor)->sched.iCount;
    timerRecord record = {};
    // Unlike saveTimer, this keeps the expiry count even when the breakpoint is off; the mode
    // decides on restore whether it is used.
    record.left = state->breakpointCount;
    record.enabled = uint8_t(state->breakpointMode);
    srSaveValue(cxt, "ICOUNT_TIMER", &record, sizeof record);
}

void restoreICountTimer(srRestoreCxt *cxt, vmiProcessorP processor) {
    timerRecord record = {};
    if (!srRestoreValue(cxt, "ICOUNT_TIMER", &record, sizeof record)) {
        return;
    }
    pcICountState *state = pcInfo(processor)->sched.iCount;
    // The timeout depends on the breakpoint, so it is worked out again after a change. When the
    // breakpoint is off both in the record and in the processor there is nothing to do.
    if (record.enabled) {
        state->breakpointCount = record.left;
        state->breakpointMode = record.enabled;
        recalculateTimeoutCore(processor);
    } else if (state->breakpointMode) {
        state->breakpointMode = 0;
        recalculateTimeoutCore(processor);
    }
}

// The trace timers of a leaf exist whenever a full test saves it.
pcModelTimer *traceTimer(vmiProcessorP processor, bool on) {
    pcCoreSchedInfo *sched = &pcInfo(processor)->sched;
    // A reference to the field is needed, because pcCreateTraceTimers fills the field in and the
    // return below must see the new pointer. A processor that is not a leaf may still give null.
    pcModelTimer *&timer = on ? sched->traceOnTimer : sched->traceOffTimer;
    if (!timer && pcIsLeaf(processor)) {
        pcCreateTraceTimers(processor);
    }
    return timer;
}

// What a register-trace watchpoint compares the register with next.
void saveTraceBaselines(srSaveCxt *cxt, vmiProcessorP leaf) {
    // Uses the REGISTER framing of saveRegisters, but the values are the watchpoints' old values
    // and there is one entry per watchpoint, so a register can occur more than once.
    saveIndex(cxt, "START_TRACE", leaf);
    srWriteString(cxt, "START_REGISTERS");
    for (wpWatchpoint *wp : pcTraceStateOf(leaf)->regTrace) {
        auto reg = static_cast<vmiRegInfoCP>(wp->methods->getRegInfo(wp));
        srWriteString(cxt, "REGISTER");
        srWriteString(cxt, reg->name);
        writeRaw(cxt, wp->methods->getOldValue(wp), regBytes(reg));
    }
    srWriteString(cxt, "END_REGISTERS");
    srWriteString(cxt, "END_TRACE");
}

// Matches entries to watchpoints in list order. With watchpoints on a0, sp and a0, three entries
// of those names go to positions 0, 1 and 2, so that each a0 watchpoint gets its own value.
void restoreTraceBaselines(srRestoreCxt *cxt, vmiProcessorP leaf) {
    restoreIndex(cxt, "START_TRACE", leaf);
    srReadString(cxt, "START_REGISTERS");
    const std::vector<wpWatchpoint *> &list = pcTraceStateOf(leaf)->regTrace;
    auto regOf = [](wpWatchpoint *wp) {
        return static_cast<vmiRegInfoCP>(wp->methods->getRegInfo(wp));
    };
    size_t next = 0;
    std::vector<uint8_t> value;
    while (cxt->ok && srReadAlternateString(cxt, "REGISTER", "END_REGISTERS")) {
        const char *text = srReadString(cxt, nullptr);
        if (!cxt->ok) {
            break;
        }
        std::string name = text;
        wpWatchpoint *found = nullptr;
        if (next < list.size() && name == regOf(list[next])->name) {
            found = list[next++];
        } else {
            // The entry is out of order, so the list is searched from its start, and matching goes
            // on after the position found.
            for (size_t i = 0; i < list.size(); i++) {
                if (name == regOf(list[i])->name) {
                    found = list[i];
                    next = i + 1;
                    break;
                }
            }
        }
        // An entry without a watchpoint must still be read past. Its width then comes from the
        // processor's register of that name, and the value is dropped.
        vmiRegInfoCP reg = found ? regOf(found)
                                 : pcGetRegDescByName(leaf, name.c_str(), VMI_REGLIST_ALL);
        if (!reg) {
            iMessage("E", "PC_NO_REG", "Register '%s' not found", name.c_str());
            cxt->ok = false;
            break;
        }
        value.assign(regBytes(reg), 0);
        readRaw(cxt, value.data(), regBytes(reg));
        // The old value is replaced only after a complete read, so a short file does not leave a
        // partly filled value in the watchpoint.
        if (found && cxt->ok) {
            memcpy(found->methods->getOldValue(found), value.data(), value.size());
        }
    }
    srReadString(cxt, "END_TRACE");
}

// In the test mode every saved register is changed before the restore, so that a register the
// restore fails to set shows in the check: its first bits / 8 whole bytes are inverted.
void scrambleRegisters(vmiProcessorP leaf) {
    // Goes through the registers the restore will write and skips the others, whose inverted
    // values nothing would set right again.
    std::vector<uint8_t> value;
    for (vmiRegInfoCP r = pcGetNextRegInfoNoWarn(leaf, nullptr, VMI_REGLIST_ALL); r;
         r = pcGetNextRegInfoNoWarn(leaf, r, VMI_REGLIST_ALL)) {
        if (!saveable(r)) {
            continue;
        }
        value.assign(regBytes(r) + 8, 0);
        if (!pcReadReg(leaf, r, value.data())) {
            continue;
        }
        // A 12-bit register has its low byte inverted and its upper four bits kept, so bits beyond
        // the register's width are not set.
        for (uint32_t i = 0; i < r->bits / 8; i++) {
            value[i] = uint8_t(~value[i]);
        }
        pcWriteReg(leaf, r, value.data());
    }
}

uint32_t libraryVersion(const ossAttrs *attrs) {
    // A missing version counts as 0. strtoul reads leading decimal digits, so "3.1" gives 3 and
    // text without leading digits gives 0.
    return attrs->modelVersion ? uint32_t(strtoul(attrs->modelVersion, nullptr, 10)) : 0;
}

// The intercept libraries of a processor that keep state of their own.
template <typename Fn> void eachSavingLibrary(vmiProcessorP processor, Fn fn) {
    pcInterceptState *state = findInterceptState(processor);
    if (!state) {
        return;
    }
    for (itcTable *t = state->tables; t; t = t->next) {
        // A library must have both callbacks to take part. Save and restore then visit the same
        // libraries, and one with a single callback cannot put the sequence out of step.
        if (t->instance && t->attrs && t->attrs->saveCB && t->attrs->restoreCB) {
            fn(t);
        }
    }
}

// Restore expects exactly this name, so both sides must form it the same way: the instance's name,
// then the default, then an empty string.
const char *libraryName(const itcTable *t) {
    return t->name ? t->name : t->attrs->defaultName ? t->attrs->defaultName : "";
}

// Keeps the root's save-in-progress flag set for the lifetime of the guard.
struct saveInProgress {
    bool *flag;
    bool previous;
    // The earlier value is kept and put back on destruction instead of false, so guards may nest
    // and an early return leaves the flag as it was.
    explicit saveInProgress(vmiProcessorP processor)
        : flag(pcSchedRootDisableMemSaveRestore(pcGetSchedRoot(processor))), previous(*flag) {
        *flag = true;
    }
    ~saveInProgress() { *flag = previous; }
};

// Runs before either direction touches state, so that a processor that has not run yet also has
// its memory set up.
void initMemory(vmiProcessorP processor) {
    if (!(pcInfo(processor)->stateFlags & PC_STATE_MEMORY_INIT)) {
        pcInitMemory(processor);
    }
}

} // namespace

// Both callbacks are needed, since a state that can be saved but not restored is of no use.
bool pcSaveRestoreSupported(vmiProcessorP processor) {
    const pcIASAttrs *attrs = pcAttrs(processor);
    return attrs->saveCB && attrs->restoreCB;
}

void pcSaveModelTimer(srSaveCxt *cxt, const char *name, vmiModelTimerS *timer) {
    saveTimer(cxt, name, timer);
}

void pcRestoreModelTimer(srRestoreCxt *cxt, const char *name, vmiModelTimerS *timer) {
    restoreTimer(cxt, name, timer);
}

// Tells the caller whether the record was read, which pcRestoreModelTimer does not.
bool pcRestoreModelTimerResult(srRestoreCxt *cxt, const char *name, vmiModelTimerS *timer) {
    return restoreTimer(cxt, name, timer);
}

// Writes the section in a fixed order that pcRestore follows item by item, so any change here
// needs its counterpart there. Failures collect in cxt->ok, and the walk goes on to the end
// without testing each call.
bool pcSave(srSaveCxt *cxt, vmiProcessorP processor) {
    initMemory(processor);
    saveInProgress guard(processor);
    pcSchedRoot *root = pcGetSchedRoot(processor);

    pcSchedSaveHierarchy(cxt, processor);
    char version[16];
    // The version is written as text, here "3", and read back as a double.
    snprintf(version, sizeof version, "%g", double(SECTION_VERSION));
    srWriteString(cxt, "VERSION");
    srWriteString(cxt, version);
    srWriteString(cxt, "TYPE");
    srWriteString(cxt, vlnvOf(processor));
    // The item exists only for a processor with a thread name. Restore decides by its own
    // processor's name, so the two must agree on having one.
    if (const char *thread = pcInfo(processor)->threadName) {
        srWriteString(cxt, "THREAD");
        srWriteString(cxt, thread);
    }
    uint32_t modelVersion = pcAttrs(processor)->modelVersion;
    srSaveValue(cxt, "MODEL_VERSION", &modelVersion, 4);
    modelSave(cxt, processor, 0);

    // The leaves are walked once per group of items. Restore can then have the core state of all
    // leaves in place before any register is written, and all registers before model phase 2.
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        pcProcCore *core = pcGetProcCore(leaf);
        pcCoreSchedInfo *sched = &pcInfo(leaf)->sched;
        saveIndex(cxt, "START_CORE", leaf);
        // The next run of the leaf starts with a fresh lookup of its PC.
        if (!(core->delayByte & 0x10)) {
            // This moves a PC implied by a native address into core->pc and returns counted but
            // unstarted instructions to the countdown, both of which are read below. A delay slot
            // is left alone, because pcSetPC would clear its state.
            pcSetPC(leaf, pcGetPC(leaf, nullptr));
        }
        core1Record c1 = {};
        c1.pc = core->pc;
        c1.dsTarget = core->dsTarget;
        c1.iCountBase = core->targetCount;
        // The deferred countdown is saved as an ordinary one when it is the one in use. Restore
        // puts the value in countdown and clears the other field.
        c1.countdown = core->countdown ? core->countdown : core->deferredCountdown;
        c1.stopReason = savedReason(core->stopReason);
        c1.deferredStopReason = savedReason(core->deferredStopReason);
        c1.delayByte = core->delayByte;
        c1.delayNibble = core->delayByte & 0xf;
        c1.dsFlag = core->dsFlag ? 1 : 0;
        c1.simInterrupt = (core->flags & PC_CF_SYNC_INTERRUPT) ? 1 : 0;
        // This belongs to the root and not to the leaf. It is repeated in each leaf's record, and
        // on restore the last leaf's value stands.
        c1.finished = root->finished;
        srSaveValue(cxt, "CORE1", &c1, sizeof c1);
        core2Record c2 = {};
        c2.derateFactor = sched->derateFactor;
        c2.derateA = sched->derateA;
        c2.derateB = sched->derateB;
        c2.derateBase = sched->derateBase;
        c2.deratedCount = sched->deratedCount;
        c2.pendingSkip = sched->pendingSkip;
        c2.derateSkipActive = sched->derateSkipActive;
        srSaveValue(cxt, "CORE2", &c2, sizeof c2);
        core3Record c3 = {};
        c3.skippedCount = sched->iCount->skippedCount;
        c3.haltedCount = sched->iCount->haltedCount;
        c3.skippedAtBreakpoint = sched->iCount->skippedAtBreakpoint;
        srSaveValue(cxt, "CORE3", &c3, sizeof c3);
        modelSave(cxt, leaf, 1);
        srWriteString(cxt, "END_CORE");
    }
    // Registers follow only after the core records and model phase 1 of all leaves.
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        saveIndex(cxt, "START_CORE", leaf);
        saveRegisters(cxt, leaf, saveable);
        srWriteString(cxt, "END_CORE");
    }
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        saveIndex(cxt, "START_CORE", leaf);
        modelSave(cxt, leaf, 2);
        srWriteString(cxt, "END_CORE");
    }
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        // The check values are read after the model has saved its state and are for comparison;
        // restore writes none of them to a register.
        saveIndex(cxt, "START_CHECK", leaf);
        saveRegisters(cxt, leaf, checkable);
        srWriteString(cxt, "END_CHECK");
        // Mode 2 is the full test's mode, in which the trial run moves the baselines and restore
        // must put them back.
        if (cxt->mode == 2) {
            saveTraceBaselines(cxt, leaf);
        }
    }
    // From here the walk covers the whole hierarchy and not just the leaves, because timers and
    // intercept libraries can belong to any level.
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        saveTimer(cxt, "IMPLICIT_TIMER", implicitTimer(p));
        pcSchedSaveMTState(cxt, p);
        // These items are present only during the full test. The flag must have the same value
        // when the section is restored, or the reader would look for items that are not there.
        if (root->saveRestoreTest) {
            saveICountTimer(cxt, p);
            if (pcIsLeaf(p)) {
                uint8_t trace = (pcGetSimAttrs(p) & PC_TA_TRACE) ? 1 : 0;
                srSaveValue(cxt, "TRACE", &trace, 1);
            }
            if (pcModelTimer *on = traceTimer(p, true)) {
                saveTimer(cxt, "TRACE_ON_TIMER", on);
            }
            if (pcModelTimer *off = traceTimer(p, false)) {
                saveTimer(cxt, "TRACE_OFF_TIMER", off);
            }
        }
        eachSavingLibrary(p, [&](itcTable *t) {
            srWriteString(cxt, "START_INTERCEPT");
            srWriteString(cxt, libraryName(t));
            uint32_t version = libraryVersion(t->attrs);
            srSaveValue(cxt, "MODEL_VERSION", &version, 4);
            if (cxt->ok) {
                // The library's callback runs with its processor current, as the model's callbacks
                // do, and the previous one is put back afterwards.
                vmiProcessorP previous = pcSetCurrentProcessor(p);
                t->attrs->saveCB(p, t->instance, cxt, version);
                pcSetCurrentProcessor(previous);
            }
            srWriteString(cxt, "END_INTERCEPT");
        });
    }
    modelSave(cxt, processor, 3);
    srWriteString(cxt, "END");
    return cxt->ok;
}

// Restores in passes over the leaves: core records and counts, registers, PC and remaining core
// state, model phase 2, then the check. Success needs both a complete read and a clean comparison.
bool pcRestore(srRestoreCxt *cxt, vmiProcessorP processor) {
    initMemory(processor);
    saveInProgress guard(processor);
    pcSchedRoot *root = pcGetSchedRoot(processor);
    // A register difference is kept apart from cxt->ok, so that the rest of the section is still
    // read and restored before false is returned.
    bool checked = true;

    pcSchedRestoreHierarchy(cxt, processor);
    srReadString(cxt, "VERSION");
    const char *versionText = srReadString(cxt, nullptr);
    // A failed read gives version 0, which switches off the optional items below.
    double version = cxt->ok && versionText ? strtod(versionText, nullptr) : 0;
    srReadString(cxt, "TYPE");
    srReadString(cxt, vlnvOf(processor));
    if (const char *thread = pcInfo(processor)->threadName) {
        srReadString(cxt, "THREAD");
        srReadString(cxt, thread);
    }
    uint32_t modelVersion = 0;
    // For an older section the version simply stays 0 and is not read.
    if (version >= 2) {
        srRestoreValue(cxt, "MODEL_VERSION", &modelVersion, 4);
    }
    modelRestore(cxt, processor, 0);

    // The records are held here until the registers have been written, since a register write can
    // itself change the PC and other core state.
    struct leafState {
        vmiProcessorP leaf;
        core1Record c1;
        core2Record c2;
        core3Record c3;
    };
    std::vector<leafState> leaves;
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf && cxt->ok;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        // The records start as zeros, so items an old section lacks have defined contents.
        leafState s = {leaf, {}, {}, {}};
        restoreIndex(cxt, "START_CORE", leaf);
        srRestoreValue(cxt, "CORE1", &s.c1, sizeof s.c1);
        if (version >= 2) {
            srRestoreValue(cxt, "CORE2", &s.c2, sizeof s.c2);
        }
        if (version >= 3) {
            srRestoreValue(cxt, "CORE3", &s.c3, sizeof s.c3);
        }
        // The values are judged before any of them reaches the core, and a bad record ends the
        // loop for the remaining leaves as well.
        if (!cxt->ok || !validCore(cxt, leaf, s.c1, s.c2, s.c3, version)) {
            break;
        }
        pcProcCore *core = pcGetProcCore(leaf);
        // The post-slot callback is a host function address, which is not part of the record, so
        // no old one may survive the restore.
        core->postSlotCB = 0;
        // The trace timers keep the instructions they had left across the new count base.
        pcCoreSchedInfo *sched = &pcInfo(leaf)->sched;
        // What the timers have left must be read before the count base below changes, and they are
        // armed again after it. With 200 instructions left beforehand a timer again has 200 left.
        pcTimerState on = sched->traceOnTimer ? getTimerState(sched->traceOnTimer)
                                              : pcTimerState{0, false};
        pcTimerState off = sched->traceOffTimer ? getTimerState(sched->traceOffTimer)
                                                : pcTimerState{0, false};
        // The base and both countdown fields change together; an old deferred countdown would
        // otherwise be used beside the restored one.
        core->targetCount = s.c1.iCountBase;
        core->deferredCountdown = 0;
        core->countdown = s.c1.countdown;
        if (on.enabled) {
            pcSetModelTimer(sched->traceOnTimer, on.delta);
        }
        if (off.enabled) {
            pcSetModelTimer(sched->traceOffTimer, off.delta);
        }
        // Only the simple mode scrambles: writing scrambled values can make a model create
        // objects of its own (the RISC-V model makes its translation domains when satp turns
        // translation on), which the platform restore of the full mode does not expect.
        if ((pcCoreStats.saveRestoreMode & 3) == 1) {
            scrambleRegisters(leaf);
        }
        leaves.push_back(s);
        modelRestore(cxt, leaf, 1);
        srReadString(cxt, "END_CORE");
    }
    for (leafState &s : leaves) {
        restoreIndex(cxt, "START_CORE", s.leaf);
        restoreRegisters(cxt, s.leaf, false);
        srReadString(cxt, "END_CORE");
    }
    // A failed read ends the restore before the saved PCs, derating and stop reasons are applied.
    if (!cxt->ok) {
        return false;
    }
    for (leafState &s : leaves) {
        vmiProcessorP leaf = s.leaf;
        pcProcCore *core = pcGetProcCore(leaf);
        pcCoreSchedInfo *sched = &pcInfo(leaf)->sched;
        // The next run looks the restored PC up afresh.
        pcSetPC(leaf, s.c1.pc);
        // pcSetPC clears the delay slot fields, so they are filled in after it; the other order
        // would lose them.
        core->dsFlag = s.c1.dsFlag;
        core->dsTarget = s.c1.dsTarget;
        // A saved delayByte of 0x11 gives 0x10 from its upper half and 1 from delayNibble,
        // together 0x11 again.
        core->delayByte = uint8_t((s.c1.delayByte & 0xf0) | (s.c1.delayNibble & 0xf));
        // Derating settings from a section older than version 2 were never read, so the processor
        // keeps its current ones.
        if (version >= 2) {
            sched->derateFactor = s.c2.derateFactor;
            sched->derateA = s.c2.derateA;
            sched->derateB = s.c2.derateB;
            sched->derateBase = s.c2.derateBase;
            sched->deratedCount = s.c2.deratedCount;
            sched->pendingSkip = s.c2.pendingSkip;
            sched->derateSkipActive = s.c2.derateSkipActive;
        }
        if (version >= 3) {
            sched->iCount->skippedCount = s.c3.skippedCount;
            sched->iCount->haltedCount = s.c3.haltedCount;
            sched->iCount->skippedAtBreakpoint = s.c3.skippedAtBreakpoint;
        }
        // Translated back from the saved numbering; validCore has already made sure that the
        // result is below PC_SR_LAST.
        core->stopReason = restoredReason(s.c1.stopReason);
        core->deferredStopReason = restoredReason(s.c1.deferredStopReason);
        if (s.c1.simInterrupt) {
            core->flags |= PC_CF_SYNC_INTERRUPT;
        } else {
            // The flag is cleared as well as set, so that an interrupt pending before the restore
            // does not carry over into the restored state.
            core->flags &= uint8_t(~PC_CF_SYNC_INTERRUPT);
        }
        root->finished = s.c1.finished;
    }
    // Phase 2 runs when the leaf's registers, PC and counts hold their restored values.
    for (leafState &s : leaves) {
        restoreIndex(cxt, "START_CORE", s.leaf);
        modelRestore(cxt, s.leaf, 2);
        srReadString(cxt, "END_CORE");
    }
    for (leafState &s : leaves) {
        restoreIndex(cxt, "START_CHECK", s.leaf);
        // The comparison comes last among the leaf passes, so it sees the effect of all model
        // phases but the final one.
        if (!restoreRegisters(cxt, s.leaf, true)) {
            checked = false;
        }
        srReadString(cxt, "END_CHECK");
        // The baselines are first taken from the restored registers, so that the restore itself
        // does not count as a change. In mode 2 the saved baselines then replace them.
        if (cxt->mode == 1 || cxt->mode == 2) {
            pcRefreshRegisterTraceBaselines(s.leaf);
        }
        if (cxt->mode == 2) {
            restoreTraceBaselines(cxt, s.leaf);
        }
    }
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p && cxt->ok;
         p = pcGetNextHierProcessor(processor, p)) {
        restoreTimer(cxt, "IMPLICIT_TIMER", implicitTimer(p));
        pcSchedRestoreMTState(cxt, p);
        if (root->saveRestoreTest) {
            restoreICountTimer(cxt, p);
            if (pcIsLeaf(p)) {
                uint8_t trace = 0;
                bool tracing = pcGetSimAttrs(p) & PC_TA_TRACE;
                // Tracing is switched only when the saved state differs from the current one.
                if (srRestoreValue(cxt, "TRACE", &trace, 1) && bool(trace) != tracing) {
                    pcSetInstructionTrace(p, trace);
                }
            }
            if (pcModelTimer *on = traceTimer(p, true)) {
                restoreTimer(cxt, "TRACE_ON_TIMER", on);
            }
            if (pcModelTimer *off = traceTimer(p, false)) {
                restoreTimer(cxt, "TRACE_OFF_TIMER", off);
            }
        }
        // The libraries must be the same and in the same order as at the save, because each name
        // is read as an expected string.
        eachSavingLibrary(p, [&](itcTable *t) {
            srReadString(cxt, "START_INTERCEPT");
            srReadString(cxt, libraryName(t));
            // Stays 0 for a section older than version 2, and the library is told so.
            uint32_t libVersion = 0;
            if (version >= 2) {
                srRestoreValue(cxt, "MODEL_VERSION", &libVersion, 4);
            }
            if (cxt->ok) {
                vmiProcessorP previous = pcSetCurrentProcessor(p);
                t->attrs->restoreCB(p, t->instance, cxt, libVersion);
                pcSetCurrentProcessor(previous);
            }
            srReadString(cxt, "END_INTERCEPT");
        });
    }
    modelRestore(cxt, processor, 3);
    srReadString(cxt, "END");
    // The root's follow-up runs after the last item has been read, with the restored state of the
    // processor in place.
    pcSchedRootPostRestore(root);
    // Translated code belongs to the state before the restore.
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        pcFlushAllDicts(leaf);
    }
    // False can mean a broken section or a register that differs; in the second case the whole
    // section has still been applied.
    return cxt->ok && checked;
}

// ---------------------------------------------------------------------------------------------
// The save/restore test mode (CORVANE_DBG_SAVE_RESTORE_MODE): processors are saved and restored
// again and again between ever larger chunks of their run, so that any state a restore fails to
// reproduce changes the run or fails the register check at once.

namespace {

struct testCounts {
    // The number of test actions made for the processor. It also sets the size of the next chunk,
    // so it grows by one for each.
    uint64_t saves;
    // Instructions run on trial by fullAction, which were then run a second time for real.
    uint64_t twice;
};
std::unordered_map<vmiProcessorP, testCounts> testCountsOf;

// One state for all processors: the time allowed for testing starts with the first tested chunk of
// any of them.
struct testState {
    bool started;
    bool expired;
    long double start;
};
testState test;

// A bit of saveRestoreMode. The two lowest bits turn the test mode on, and the bits from 0x100 up
// limit the chunk size in runTested.
constexpr uint32_t TEST_BANNERS = 0x10;

// Switches messages on or off; with banners the switch is shown instead of made.
bool messagesSwitch(bool on) {
    if (pcCoreStats.saveRestoreMode & TEST_BANNERS) {
        iPrintf("\n");
        iPrintf("*** MESSAGES %s ***\n", on ? "ON" : "OFF");
        iPrintf("\n");
        // Nothing was switched, so the current setting is returned.
        return iEnabled();
    }
    return iEnable(on);
}

vmiProcessorP topmost(vmiProcessorP processor) {
    while (vmiProcessorP parent = pcGetProcessorParentRaw(processor)) {
        processor = parent;
    }
    return processor;
}

// A file that cannot be opened is passed over without a message, since the caller is about to
// abort with one of its own.
void writeText(const char *path, const char *text) {
    if (FILE *f = fopen(path, "w")) {
        fputs(text, f);
        fclose(f);
    }
}

bool testModeOn() { return pcCoreStats.saveRestoreMode & 3; }
void mismatchMessagesOn() { messagesSwitch(true); }

// A test restore that does not end consistently leaves the saved text and a save of the state
// it produced for comparison.
[[noreturn]] void checkpointRestoreError(const char *savedText, vmiProcessorP top) {
    writeText("checkpoint1.tmp", savedText);
    srSaveCxt again;
    // If the second file cannot be started, the first still holds the saved text and the abort
    // follows all the same.
    if (srStartSaveFile(&again, "checkpoint2.tmp", 0)) {
        pcSave(&again, top);
        srEndSaveFile(&again);
    }
    ZLK_ABORT("%s", "*** CHECKPOINT RESTORE ERROR ***");
}

// Saves the processor into a string and restores it at once.
void simpleAction(pcSchedRoot *, vmiProcessorP top, vmiProcessorP, uint64_t) {
    // The processor and chunk arguments go unused, as no trial run is made; they are there to
    // match testActionFn.
    srSaveCxt save;
    srStartSaveString(&save, 0);
    pcSave(&save, top);
    stringVar text = srEndSaveString(&save);
    // The result of pcSave is not looked at, because a failed save shows here as a missing text.
    if (!text) {
        ZLK_ABORT("%s", "*** CHECKPOINT SAVE ERROR ***");
    }
    srRestoreCxt restore;
    srStartRestoreString(&restore, text, 0);
    bool good = pcRestore(&restore, top);
    // The end call stands first in the expression, so it is made even when the restore has failed.
    good = srEndRestoreString(&restore) && good;
    if (!good) {
        checkpointRestoreError(svString(text), top);
    }
    svOld(text);
}

// Saves the whole platform, runs the chunk once on trial with the code of intercepted
// instructions left out, and restores the platform: the chunk then runs again for real, and must
// do exactly what it would have done without the trial.
void fullAction(pcSchedRoot *root, vmiProcessorP top, vmiProcessorP processor, uint64_t chunk) {
    // Adds the breakpoint and trace items to the section. It must stay set until the restore has
    // read them back, and is cleared after that.
    root->saveRestoreTest = true;
    srSaveCxt save;
    srStartSaveString(&save, 2);
    pcExtRootModuleStateSaveCxt(&save, root->platformRoot);
    stringVar text = srEndSaveString(&save);
    if (!text) {
        ZLK_ABORT("%s", "*** CHECKPOINT SAVE ERROR ***");
    }
    // The trial uses code that leaves intercepted instructions out, so existing blocks are dropped
    // before it. The flush after the run keeps the trial's blocks from being used by the real one.
    pcFlushAllDicts(processor);
    uint64_t before = pcGetExactICount(processor);
    // A stop for the debugger on trial comes again when the chunk runs for real.
    pcSchedObject *debugObject = root->debugObject;
    pcRunProcessor(processor, chunk);
    root->debugObject = debugObject;
    pcFlushAllDicts(processor);
    // Must be read before the restore, which sets the instruction count back to its value before
    // the trial.
    testCountsOf[processor].twice += pcGetExactICount(processor) - before;
    srRestoreCxt restore;
    srStartRestoreString(&restore, text, 2);
    bool good = pcExtRootModuleStateRestoreCxt(&restore, root->platformRoot);
    good = srEndRestoreString(&restore) && good;
    root->saveRestoreTest = false;
    if (!good) {
        checkpointRestoreError(svString(text), top);
    }
    svOld(text);
}

typedef void (*testActionFn)(pcSchedRoot *root, vmiProcessorP top, vmiProcessorP processor,
                             uint64_t chunk);

// The run entry of both test modes: the processor runs its budget in ever larger chunks, with
// the test action before each.
uint64_t runTested(vmiProcessorP processor, uint64_t budget, testActionFn action) {
    pcSchedRoot *root = pcGetSchedRoot(processor);
    // With a parallel root the processor simply runs its budget and no test action is made.
    if (root->parallel) {
        return pcRunProcessor(processor, budget);
    }
    // The low byte holds mode bits and is masked off. Mode 0x1002 limits chunks to 4096
    // instructions, and mode 0x02 gives 0, meaning no limit.
    uint64_t limit = pcCoreStats.saveRestoreMode & ~0xffu;
    for (;;) {
        pcStopReason reason = pcGetStopReason(processor);
        // Once the time is up, or with the processor halted, the rest of the budget runs in one
        // piece without a test.
        if (test.expired || reason == PC_SR_HALT) {
            return pcRunProcessor(processor, budget);
        }
        testCounts &counts = testCountsOf[processor];
        // The chunks are 1, 2, 4 and so on. The remainder keeps the shift below 64, where it is
        // defined, so after 64 saves the size starts again at 1.
        uint64_t chunk = uint64_t(1) << (counts.saves % 64);
        if (limit && chunk > limit) {
            chunk = limit;
        }
        if (pcCoreStats.saveRestoreMode & TEST_BANNERS) {
            iPrintf("*** SAVE/RESTORE SLICE %lu ***\n", (unsigned long)chunk);
        }
        long double now = tosGetTimestamp();
        if (!test.started) {
            test.started = true;
            test.start = now;
        } else if (now - test.start > pcCoreStats.saveRestoreTime) {
            test.expired = true;
        }
        // The action can change the root's memFence, and the real run must start with the value it
        // had before.
        bool fence = root->memFence;
        messagesSwitch(false);
        // The last chunk is cut to the budget that is left. While a derating skip is active the
        // whole budget is taken at once instead of being divided.
        if (budget <= chunk || pcInfo(processor)->sched.derateSkipActive) {
            chunk = budget;
        }
        action(root, topmost(processor), processor, chunk);
        root->memFence = fence;
        messagesSwitch(true);
        testCountsOf[processor].saves++;
        uint64_t left = pcRunProcessor(processor, chunk);
        // The run returns the part of the chunk it did not use. With budget 100, chunk 16 and 6
        // left over, 90 remain.
        budget = budget - chunk + left;
        reason = pcGetStopReason(processor);
        // The loop goes on only after stops that leave the processor free to use its budget. After
        // a halt outside a multithreaded group it goes round once more, and the test at the top
        // then runs the rest in one call.
        bool goOn = reason == PC_SR_SCHED || reason == PC_SR_RUN ||
                    (reason == PC_SR_HALT && !pcIsMTGroupMember(processor));
        if (!budget || !goOn) {
            return budget;
        }
    }
}

} // namespace

uint64_t pcGetSaveRestoreCount(vmiProcessorP processor) {
    // Uses find and not the index operator, so that asking about an untested processor does not
    // add an entry for it.
    auto it = testCountsOf.find(processor);
    return it == testCountsOf.end() ? 0 : it->second.saves;
}

uint64_t pcGetSaveRestoreTwice(vmiProcessorP processor) {
    auto it = testCountsOf.find(processor);
    return it == testCountsOf.end() ? 0 : it->second.twice;
}

// Entry for the simple mode, in which each chunk is preceded by a save and restore of the top
// processor alone.
uint64_t pcRunProcessorSRMode1(vmiProcessorP processor, uint64_t budget) {
    return runTested(processor, budget, simpleAction);
}

// Entry for the full mode, in which each chunk first runs on trial between a save and a restore of
// the whole platform.
uint64_t pcRunProcessorSRMode2(vmiProcessorP processor, uint64_t budget) {
    return runTested(processor, budget, fullAction);
}
