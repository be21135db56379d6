// The run statistics printed when a platform reports: per processor its type, rate, final
// program counter, instruction counts and simulated MIPS, the totals and the simulation times.
// The scheduler's figures are gathered into a record first, so that the text depends on the
// record alone.
#pragma once

#include <cstdint>
#include <vector>

struct nlStatsProcessor {
    const char *name;
    const char *type;    // the model's VLNV name
    const char *variant; // NULL without variant
    double ips;
    uint64_t finalPC;
    uint64_t executed;
    uint64_t threaded;
    uint64_t saveRestoreTests;
    uint64_t runTwice;
    // Prints the processor's dictionary statistics (NULL when it has none).
    void (*showDictionaries)(void *processor);
    void *processor;
};

struct nlStatsPeripheral {
    const char *name;
    bool thread; // a thread of a peripheral program
    double elapsed;
    uint64_t terminatedThreads;
    uint64_t terminatedCallbacks;
    uint64_t executed;
    void (*showDictionaries)(void *program);
    void *program;
};

struct nlRunStats {
    bool started;
    double user, system, elapsed, sleep; // host seconds since the start of simulation
    long double simulated;               // the end of the last slice
    bool threadStatistics;               // CORVANE_DBG_THREAD bit 0
    bool conservativeMode;               // volatile native memory was switched on during the run
    std::vector<nlStatsProcessor> processors; // leaf processors that executed instructions
    std::vector<nlStatsPeripheral> peripherals;
    void (*warnDictFull)(bool showStats, void *user);
    void *warnUser;
};

// Prints the report and fills times with user, system, user+system, sleep and elapsed seconds.
extern "C" void nlShowRunStatistics(const nlRunStats &stats, bool showStats, bool showDictionaries,
                         double times[5]);
