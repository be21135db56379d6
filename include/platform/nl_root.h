// The record of a root module: the settings and state that belong to a whole platform.
#pragma once

#include <stdint.h>

#include "platform/nl_object.h"
#include "vmi/vmi_types.h"

struct nlRootDataS {
    uint64_t reserved;
    uint64_t flags;              // bit i: root boolean formal i is on
    void *schedRoot;             // the scheduler of the platform
    uint32_t parallelThreads;
    uint32_t peripheralsBuilt;
    uint8_t built;               // the build ran
    uint8_t stageDone[7];        // the once-only stages of the simulation driver
    uint8_t quantumGiven;
    void *debuggerNotifiers;
    void *debuggerUserData;
    uint32_t phase;              // nlSimulatorPhase
    void *freeList;              // records freed with the platform
    void *flatNets;
    void *flatPacketnets;
    void *flatFIFOs;
    void *httpObject;
    uint8_t reservedTail[136];
};
typedef struct nlRootDataS nlRootData;
VMI_STATIC_ASSERT(sizeof(nlRootData) == 248, "root record size");
