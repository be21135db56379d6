// Fakes of the processor core and of the forwarders the scheduler calls.
#include "sched_fakes.h"

#include "core/pc_ext.h"
#include "core/pc_save.h"
#include "core/pc_stop.h"
#include "core/sched_proc.h"
#include "core/sched_quantum.h"

// Lets the real scheduler run without any translated code. The scheduler calls pcRunProcessor with
// a budget; the call logs the run, advances the processor's count and hands back the budget it did
// not use. The reason and flags left behind are what pcGetStopReason and pcContinueDebug report
// afterwards. SchedFixture builds a root, creates leaves and groups in it and owns the processors.
// The log and the report counter are globals, so the fixture's constructor clears them for the
// next test.
std::vector<FakeRun> fakeRuns;
uint32_t fakeAbnormalReports;

namespace {
vmiProcessorP current;
}

// The save/restore test mode is tested on the product; here it only runs the processor.
uint64_t pcRunProcessorSRMode1(vmiProcessorP p, uint64_t budget) { return pcRunProcessor(p, budget); }
uint64_t pcRunProcessorSRMode2(vmiProcessorP p, uint64_t budget) { return pcRunProcessor(p, budget); }

// Returns the unused part of the budget. With count 50000, exitAt 75000 and a budget of 50000 it
// counts 25000, exits and returns 25000.
uint64_t pcRunProcessor(vmiProcessorP p, uint64_t budget) {
    // Logged ahead of the early returns, so frozen, finished and zero-budget runs appear in the
    // log too.
    fakeRuns.push_back({p->name, budget, pcSchedRootGetCurrentTime(p->object->root)});
    // Either bit of 0x21 freezes the processor; the count stays and the whole budget goes back.
    if (p->flags & 0x21) {
        pcSetFrozen(p->object);
        return budget;
    }
    if (pcStopReasonTerminal(p->reason)) {
        return budget;
    }
    // A halted processor lets time pass: it uses up the budget without looking at exitAt.
    if (p->reason == PC_SR_HALT) {
        p->count += budget;
        return 0;
    }
    uint64_t stop = p->exitAt < p->haltAt ? p->exitAt : p->haltAt;
    uint64_t n = stop - p->count < budget ? stop - p->count : budget;
    p->count += n;
    // Exit is tested before halt, so it wins when both counts are equal.
    if (p->count == p->exitAt) {
        p->reason = PC_SR_EXIT;
        pcExitObject(p->object);
        return budget - n;
    }
    if (p->count == p->haltAt) {
        p->reason = PC_SR_HALT;
        // The rest of the slice passes in the halted state, which keeps the count in step with the
        // slice end.
        p->count += budget - n;
        return 0;
    }
    p->reason = PC_SR_SCHED;
    return budget - n;
}

pcSchedObject *pcGetSchedObject(vmiProcessorP p) { return p->object; }
void pcSetSchedObject(vmiProcessorP p, pcSchedObject *o) { p->object = o; }
void pcSetProcessorParentRaw(vmiProcessorP p, vmiProcessorP parent) { p->parent = parent; }
const char *pcGetName(vmiProcessorP p) { return p->name.c_str(); }
bool pcIsLeaf(vmiProcessorP p) { return p->leaf; }
bool pcIsPSE(vmiProcessorP) { return false; }
bool pcGetExitAll(vmiProcessorP p) { return p->exitAll; }
uint32_t pcGetUID(vmiProcessorP p) { return p->uid; }
uint32_t pcGetCPUId(vmiProcessorP p) { return p->cpuId; }
// Unlike its neighbours, this accepts a null processor and answers false.
bool pcGetFlag(vmiProcessorP p, uint8_t bits) { return p && (p->flags & bits); }
void pcSetFlag(vmiProcessorP p, uint8_t bits) { p->flags |= bits; }
void pcClearFlag(vmiProcessorP p, uint8_t bits) { p->flags &= (uint8_t)~bits; }
void pcRefreshMMC(vmiProcessorP) {}
void pcInitMemoryRoot(vmiProcessorP) {}
void pcInitIntercepts(vmiProcessorP) {}
void pcInstallTrace(vmiProcessorP) {}
void pcTraceBufferPostSimulation(pcSchedRoot *) {}
void pcReportAbnormalTermination(vmiProcessorP) { fakeAbnormalReports++; }
vmiProcessorP pcGetCurrentProcessor(void) { return current; }

// A terminal reason shows through a freeze; otherwise the freeze hides the stored reason without
// changing it.
pcStopReason pcGetStopReason(vmiProcessorP p) {
    if (!pcStopReasonTerminal(p->reason) && (p->flags & 0x21)) {
        return PC_SR_FREEZE;
    }
    return p->reason;
}
void pcSetStopReason(vmiProcessorP p, pcStopReason r) { p->reason = r; }
// For a frozen processor the caller's flag decides, for others a property of the stop reason.
bool pcContinueDebug(vmiProcessorP p, bool flag) {
    return (p->flags & 0x21) ? flag : pcStopReasonHas(p->reason, PC_RS_CONTINUE);
}
bool pcMigrateMT(vmiProcessorP) { return false; }
bool pcSigIntPending(void) { return false; }
uint64_t pcGetExactICount(vmiProcessorP p) { return p->count; }
// Skipped instructions are part of count, so skipped must not exceed it or the difference wraps.
uint64_t pcGetExecutedICount(vmiProcessorP p) { return p->count - p->skipped; }
long double pcGetLocalTime(vmiProcessorP p) {
    return (long double)p->count / (long double)pcSchedObjectGetIPS(p->object);
}
bool pcGetNextTimeout(vmiProcessorP, uint64_t *distance) {
    *distance = ~0ull;
    return false;
}
void pcAddSkipCount(vmiProcessorP p, uint64_t n, bool) { p->skipped += n; }
uint64_t pcGetSkipCount(vmiProcessorP p, uint32_t) { return p->skipped; }
void pcAdvanceMTProcessor(vmiProcessorP p, uint64_t n, bool) { p->count += n; }
void pcInstallSignalHandlersRoot(pcSchedRoot *) {}
void pcUninstallSignalHandlersRoot(pcSchedRoot *) {}

symbolTableP pcExtNewSharedTable(memoryAccountP) { return nullptr; }
void pcExtFreeSharedTable(memoryAccountP, symbolTableP) {}
i86PlatformData *pcExtAllocPlatformData(uint32_t, int32_t) { return nullptr; }
void pcExtFreePlatformData(i86PlatformData *) {}
void pcExtRunScheduledThreads(pcSchedRoot *) {}
void pcExtActivateQuantumThreads(pcSchedRoot *) {}
void pcExtFreeEvents(pcSchedRoot *) {}
void pcExtSystemEventTrigger(pcSchedRoot *root, uint32_t event) { pcSchedRootTriggerSystemEvent(root, event); }
// Profiling, hot blocks and the quantum trace run on the real core (tests/product).
void pcSchedProfileCreate(pcSchedRoot *) {}
void pcSchedHotBlocksStart(pcSchedRoot *) {}
void pcSchedQuantumTraceStart(pcSchedRoot *) {}
void pcSchedProfileStartSampling(pcSchedRoot *) {}
void pcSchedProfileSleep(pcSchedRoot *, bool) {}
void pcSchedProfileEnd(pcSchedRoot *) {}

SchedFixture::SchedFixture() {
    root = pcSchedRootNew(nullptr, nullptr, nullptr);
    fakeRuns.clear();
    fakeAbnormalReports = 0;
}

SchedFixture::~SchedFixture() {
    // The root goes first, while the processors its objects were created with still exist.
    pcSchedRootFree(root);
    for (vmiProcessorS *p : processors) {
        delete p;
    }
}

vmiProcessorS *SchedFixture::leaf(const char *name, double mips, pcSchedObject *parent) {
    auto *p = new vmiProcessorS;
    p->name = name;
    // Taken before the push, so the uid is the index in processors.
    p->uid = (uint32_t)processors.size();
    processors.push_back(p);
    pcSchedLeafNew(parent ? parent : pcSchedRootGetGroup(root), p, mips);
    return p;
}

vmiProcessorS *SchedFixture::group(const char *name, uint32_t threads, uint32_t orderKey,
                                   pcSchedObject *parent) {
    auto *p = new vmiProcessorS;
    p->name = name;
    // leaf defaults to true, so it is changed before pcSchedGroupNew sees the processor.
    p->leaf = false;
    p->uid = (uint32_t)processors.size();
    processors.push_back(p);
    pcSchedGroupNew(parent ? parent : pcSchedRootGetGroup(root), p, threads, orderKey, 0);
    return p;
}

// The core services of host threads; the counting processors run on whichever thread calls.
bool pcIsKZQualified(vmiProcessorP) { return true; }
bool pcRunInThread(vmiProcessorP) { return true; }
uint64_t pcGetFullPC(vmiProcessorP) { return 0; }
void pcSetCurrentProcessorRaw(vmiProcessorP p) { current = p; }
void pcScheduleProcessor(vmiProcessorP p) { current = p; }
void pcRestoreFPEnvCurrent(vmiProcessorP) {}
void pcYieldNext(vmiProcessorP) {}
