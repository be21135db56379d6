// Forwarders of the harness initialisation to the subsystems it brings up.
#include "common/lut_table.h"
#include "common/message.h"
#include "dict/dict.h"
#include "memory/memory.h"
#include "nmi/dec_table.h"
#include "vmi/har_ext.h"

void harExtDecConfigure(memoryPoolP pool) { decConfigure(pool); }
// The lookup tables take their pages from their own allocator, not from the pool.
void harExtLut256Init(memoryPoolP) { lut256Init(); }
void harExtLut64kInit(memoryPoolP) { lut64kInit(); }
void harExtMemInit(void) { memInit(); }
// nmiInit with amTriggerBreakpoint, memFetchVolatile1..8 and memCheckVolatileFetch1..8.
void harExtNmiInit(memoryPoolP) { ZLK_ABORT("%s", __func__); }
// i86Init with the memory model's access paths, the floating-point entries, the processor
// core's run-time services, the FIFO accesses and pcUpdateTraceBufferCurrent.
void harExtI86Init(memoryPoolP) { ZLK_ABORT("%s", __func__); }
// i86InitPrimLib with the core's and the memory model's hand-written primitives.
void harExtI86InitPrimLib(void) { ZLK_ABORT("%s", __func__); }
void harExtAmInit(void) { amInit(); }
// pcInit with i86GetNullNatPC and i86GetRemorphNatPC.
void harExtPcInit(void) { ZLK_ABORT("%s", __func__); }
