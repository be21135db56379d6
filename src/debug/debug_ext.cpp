// Forwarders of the debug subsystem to the others.
#include "core/pc_sched.h"
#include "debug/debug_ext.h"

// A view event raised on a parallel worker thread waits until that thread runs alone.
void dvExtThreadSuspend(void) { pcThreadSync(); }
