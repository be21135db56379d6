// Test stand-in for the subsystems behind the debug forwarders.
#include "debug/debug_ext.h"

int fakeThreadSuspends;

void dvExtThreadSuspend(void) { fakeThreadSuspends++; }
