// The peripheral engine: peripheral models run as programs on instances of the engine's own
// processor core.
#pragma once

#include <cstdint>

// Reads the engine's debug settings; called once by the harness initialisation. True when the
// engine can run peripheral programs.
bool pseInit(void);

// Debug settings read by pseInit: operations on peripheral threads are traced; the intercept
// table of peripheral programs is taken from a library instead of the built-in one.
bool pseTraceThreads(void);
bool pseInterceptsFromLibrary(void);

// Triggers system event index (0 start of simulation, 1 end, 2 end of pre-simulation) for every
// peripheral program of the scheduler, once per event and run: the scheduler records the trigger
// and tells its notifier; a repeated trigger does nothing.
struct pcSchedRoot;
void pseSystemEventTrigger(pcSchedRoot *root, uint32_t index);
