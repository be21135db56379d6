// The instance data of the test memory-model component (model/mmc_observer.cpp), read by the
// tests through the component's handle.
#pragma once

#include "vmi/vmi_types.h"

constexpr Uns32 MMC_OBSERVER_MAX = 4096;

struct mmcObserverAccess {
    char kind; // 'r' a read or fetch, 'w' a write
    Uns32 bytes;
    Addr address;
    Uns64 value;
    const char *port;
    Bool byProcessor; // made by a processor (else by the engine, such as the program loader)
};

struct mmcObserver {
    vmimmcComponentP self;
    char name[64];
    Bool transparent;
    Uns32 delay;
    Uns32 initialised; // calls of the post-initialisation callback
    Uns32 restoredVersion;
    Uns32 count;       // every access, also those past the record's end
    Uns32 charged;     // the accesses whose processor was charged the delay
    char answer[128];
    mmcObserverAccess accesses[MMC_OBSERVER_MAX];
};
