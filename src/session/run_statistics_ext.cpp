// The end-of-run report gathered from the scheduler and the processor core: the record that the
// statistics text is printed from, and the simulation-speed line.
#include "common/env.h"
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_ext.h"
#include "core/pc_save.h"
#include "core/pc_sched.h"
#include "host/tos_time.h"
#include "session/run_statistics.h"
#include "session/session_ext.h"

namespace {

// Collects the end-of-run figures from the scheduler and the processor core into one nlRunStats
// record and passes it to nlShowRunStatistics for printing. Times are taken as the difference
// between now and the recorded start, and processorRecord converts each selected processor. The
// record is a local that lives just for that call, and its callbacks get back to the core through
// untyped pointers stored beside them.
nlStatsProcessor processorRecord(vmiProcessorP processor) {
    nlStatsProcessor p{};
    p.name = pcGetName(processor);
    p.type = sessExtProcessorVLNVName(processor);
    p.variant = pcGetVariant(processor);
    p.ips = pcGetProcessorIPS(processor);
    uint8_t offset = 0;
    p.finalPC = pcGetPC(processor, &offset);
    p.executed = pcGetExecutedICount(processor);
    p.saveRestoreTests = pcGetSaveRestoreCount(processor);
    p.runTwice = pcGetSaveRestoreTwice(processor);
    p.processor = processor;
    // The lambda captures nothing, so it converts to the plain function pointer of the record; the
    // processor comes back through the void pointer set above.
    p.showDictionaries = [](void *proc) { pcShowDictStats(static_cast<vmiProcessorP>(proc)); };
    return p;
}

} // namespace

void sessExtShowStatistics(pcSchedRoot *sched, bool showStats, bool showDictionaries,
                           double times[5]) {
    nlRunStats stats;
    double startUser = 0, startSystem = 0, user = 0, system = 0;
    long double startElapsed = 0, now = 0;
    stats.started = pcSchedRootGetStartTimes(sched, &startUser, &startSystem, &startElapsed);
    tosGetTimes(&user, &system, &now);
    stats.user = user - startUser;
    stats.system = system - startSystem;
    stats.elapsed = static_cast<double>(now - startElapsed);
    stats.sleep = static_cast<double>(pcSchedRootGetSleepTime(sched));
    stats.simulated = pcSchedRootGetCurrentTime(sched);
    stats.threadStatistics = iGetEnvUns32(CORVANE_DBG_THREAD) & 1;
    stats.conservativeMode = pcSchedRootGetConservativeMode(sched);
    // A null processor starts the walk and a null result ends it. Only leaves that are not
    // peripheral processors get a record.
    for (vmiProcessorP p = pcGetNextProcessorInOrder(sched, nullptr); p;
         p = pcGetNextProcessorInOrder(sched, p)) {
        if (pcIsLeaf(p) && !pcIsPSE(p)) {
            stats.processors.push_back(processorRecord(p));
        }
    }
    // The code generator warns when its dictionary filled during the run.
    stats.warnDictFull = [](bool atMaximum, void *user) {
        if (i86PlatformData *pd = pcSchedGetPlatformData(static_cast<pcSchedRoot *>(user))) {
            pcExtWarnDictFull(pd, atMaximum);
        }
    };
    // This must be the scheduler root, because the lambda above casts the pointer back to that
    // type.
    stats.warnUser = sched;
    nlShowRunStatistics(stats, showStats, showDictionaries, times);
}

void sessExtShowSimulatorSpeed(pcSchedRoot *) {
    if (iGetEnvBool(CORVANE_DBG_SHOW_SPEED)) {
        iMessage("I", "PC_SSP", "FULL Simulation speed");
    }
}
