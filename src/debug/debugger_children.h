// Debugger processes the simulator started (gdb, the multiprocessor debugger, the graphical
// debugger): listed from their start until the driver kills them or the session end waits for
// them. Also the multiprocessor-debug layer's platform record, made only while such a debugger
// works with the simulator.
#pragma once

#include "host/tos_process.h"

// Lists a started debugger process.
void dbcAddChild(tosProcess process);
// Kills every listed child and empties the list.
void dbcKillChildren(void);
// Waits for every listed child to end and empties the list.
void dbcWaitForChildren(void);
// The number of listed children.
unsigned dbcChildCount(void);

// Frees the multiprocessor-debug platform: its pool of debugger processes, its result text and
// its memory; nothing when there is none.
void qdxFreePlatform(void);
