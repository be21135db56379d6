// Processors that only count, for testing the scheduler on its own: each run takes the whole
// budget unless the processor is scripted to exit or halt on the way, and every run is logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pc_sched.h"
#include "core/sched_internal.h"

struct vmiProcessorS {
    std::string name;
    pcSchedObject *object = nullptr;
    vmiProcessorS *parent = nullptr;
    uint64_t count = 0;
    uint64_t skipped = 0;
    pcStopReason reason = PC_SR_SCHED;
    uint8_t flags = 0;
    bool leaf = true;
    bool exitAll = false;
    uint32_t uid = 0;
    uint32_t cpuId = 0;
    uint64_t exitAt = ~0ull; // count at which the processor exits
    uint64_t haltAt = ~0ull; // count at which it halts
};

struct FakeRun {
    std::string name;
    uint64_t budget;
    long double sliceEnd;
};

// The runs since the last clear.
extern std::vector<FakeRun> fakeRuns;
// Messages of fatal/abort paths are not exercised; report counts of calls instead.
extern uint32_t fakeAbnormalReports;

// A scheduler root of processors that only count. Processors are owned by the fixture.
struct SchedFixture {
    SchedFixture();
    ~SchedFixture();
    vmiProcessorS *leaf(const char *name, double mips = 0, pcSchedObject *parent = nullptr);
    vmiProcessorS *group(const char *name, uint32_t threads, uint32_t orderKey,
                         pcSchedObject *parent = nullptr);
    pcSchedRoot *root;
    std::vector<vmiProcessorS *> processors;
};
