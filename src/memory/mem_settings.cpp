// The memory model's process-wide settings, read from the environment once at start.

#include "common/env.h"
#include "common/page_map.h"
#include "memory/mem_internal.h"

// Fills one shared settings object from environment variables and gives access to parts of it.
// memEnsureInit runs memInit only while the initialised flag is clear, whereas a direct memInit
// call reads the environment again. The trace setters and pattern getters use the same object
// without initialising it, so a trace value set before memInit can be overwritten by it.
memStatics memStaticsInst;

void memInit(void) {
    memStatics &s = memStaticsInst;
    // The pattern is assigned only when its variable is set; otherwise the value already in the
    // object stays.
    if (iGetEnvIsSet(CORVANE_MEM_PATTERN_NO_ACCESS)) {
        s.noAccessPattern = iGetEnvUns32(CORVANE_MEM_PATTERN_NO_ACCESS);
    }
    if (iGetEnvIsSet(CORVANE_MEM_PATTERN_UNINITIALIZED)) {
        s.uninitPattern = iGetEnvUns32(CORVANE_MEM_PATTERN_UNINITIALIZED);
    }
    uint32_t trace = iGetEnvUns32(CORVANE_DBG_TRACE_MEM);
    s.traceVirtual = trace == 2;
    // An address variable selects its own range even when the trace variable is 0. Without it, any
    // nonzero trace value selects the range from address 0 with the largest size.
    if (iGetEnvIsSet(CORVANE_DBG_TRACE_MEM_ADDR)) {
        s.traceAddress = iGetEnvUns64(CORVANE_DBG_TRACE_MEM_ADDR);
        s.traceSize = iGetEnvUns64(CORVANE_DBG_TRACE_MEM_SIZE);
        iMessage("I", "MEMTRACE", "Tracing %lu bytes starting at 0x%lx\n", s.traceSize,
                 s.traceAddress);
    } else if (trace) {
        s.traceAddress = 0;
        s.traceSize = MEM_ALL_ONES;
    }
    s.hostPageSize = uint32_t(mmpGetPageSize());
    s.regionDebug = iGetEnvUns32(CORVANE_DBG_MEM_REGIONS);
    s.vmOpt = iGetEnvUns32(CORVANE_NO_OPT_VM);
    s.noQuickRegions = iGetEnvBool(CORVANE_DBG_NO_QUICK_REGIONS);
    s.smallDemandWindows = iGetEnvBool(CORVANE_DBG_NO_WIDE_DEMAND_MAP);
    s.noHugePages = iGetEnvBool(CORVANE_DBG_NO_HUGE_PAGES);
    s.noHostAddresses = iGetEnvBool(CORVANE_DBG_NO_HOST_ADDRESS_MEMORY);
    s.wayTable = memGetMRUTable(4);
    // Row way is indexed by the current MRU state and gives the state that follows a use of that
    // way.
    for (unsigned way = 0; way < 4; way++) {
        s.nextState[way] = memGetMRUStateTable(4, way);
    }
    // The assembly routines test these bits by value.
    if (memAsmPrivXBit != MR_MEM_PRIV_X_BIT) {
        iMessage("F", "MEMOFFSET", "MR_MEM_PRIV_X_BIT value incorrect, must be 0x%08x",
                 memAsmPrivXBit);
    }
    if (memAsmInactiveBit != MR_MEM_INACTIVE_BIT) {
        iMessage("F", "MEMOFFSET", "MR_MEM_INACTIVE_BIT value incorrect, must be 0x%08x",
                 memAsmInactiveBit);
    }
    s.initialised = true;
}

void memEnsureInit(void) {
    if (!memStaticsInst.initialised) {
        memInit();
    }
}

void memSetTraceVA(bool flag) { memStaticsInst.traceVirtual = flag; }
void memSetTraceAddr(uint64_t address) { memStaticsInst.traceAddress = address; }
void memSetTraceSize(uint64_t size) { memStaticsInst.traceSize = size; }
uint32_t memGetNoAccessPattern(void) { return memStaticsInst.noAccessPattern; }
uint32_t memGetUninitializedPattern(void) { return memStaticsInst.uninitPattern; }
