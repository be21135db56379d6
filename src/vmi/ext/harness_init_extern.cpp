// Forwarders of the harness initialisation to the subsystems it brings up.
#include "common/message.h"
#include "vmi/har_ext.h"

// decConfigure: the decode-table builder.
void harExtDecConfigure(memoryPoolP) { ZLK_ABORT("%s", __func__); }
// lut256Init, lut64kInit: the ordered lookup tables.
void harExtLut256Init(memoryPoolP) { ZLK_ABORT("%s", __func__); }
void harExtLut64kInit(memoryPoolP) { ZLK_ABORT("%s", __func__); }
// memInit: the memory model.
void harExtMemInit(void) { ZLK_ABORT("%s", __func__); }
// nmiInit with amTriggerBreakpoint, memFetchVolatile1..8 and memCheckVolatileFetch1..8.
void harExtNmiInit(memoryPoolP) { ZLK_ABORT("%s", __func__); }
// i86Init with the memory model's access paths, the floating-point entries, the processor
// core's run-time services, the FIFO accesses and pcUpdateTraceBufferCurrent.
void harExtI86Init(memoryPoolP) { ZLK_ABORT("%s", __func__); }
// i86InitPrimLib with the core's and the memory model's hand-written primitives.
void harExtI86InitPrimLib(void) { ZLK_ABORT("%s", __func__); }
// amInit: the dictionary of translated blocks.
void harExtAmInit(void) { ZLK_ABORT("%s", __func__); }
// pcInit with i86GetNullNatPC and i86GetRemorphNatPC.
void harExtPcInit(void) { ZLK_ABORT("%s", __func__); }
