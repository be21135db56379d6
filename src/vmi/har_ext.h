// What the harness needs of the subsystems it initialises. Each forwarder makes one call of
// the subsystem named, handing over the callbacks that connect it to the others in their fixed
// order; the forwarder library provides them and tests link fakes.
#pragma once

#include "common/pool.h"

void harExtDecConfigure(memoryPoolP pool);
void harExtLut256Init(memoryPoolP pool);
void harExtLut64kInit(memoryPoolP pool);
void harExtMemInit(void);
// The intermediate code, with the dictionary's breakpoint trigger and the memory model's
// volatile fetches and fetch checks.
void harExtNmiInit(memoryPoolP pool);
// The code generator, with the 83 callbacks of the memory model, the floating-point emulation,
// the processor core and the FIFO connections.
void harExtI86Init(memoryPoolP pool);
// The code generator's 24 hand-written primitives.
void harExtI86InitPrimLib(void);
void harExtAmInit(void);
// The processor core, with the code generator's null and re-translate native addresses.
void harExtPcInit(void);
