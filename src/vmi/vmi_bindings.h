// What the engine binds into binding tables. The forwarder library provides both tables (tests
// link fakes): each slot of vmiEngineBindings holds the engine function of that slot (slot 2
// and the reserved slots are not read), and harRunTimeTable holds the 80 run-time library
// entries followed by a null.
#pragma once

#include "vmi/vmi_stubs.h"

extern vmiStubsT vmiEngineBindings;
extern const vmiRunTimeFn harRunTimeTable[VMI_RUNTIME_COUNT + 1];

// The engine function bound to each slot, by index ("none" for the reserved ones).
extern const char *const vmiSlotBindingName[VMI_SLOT_COUNT];
// The slot names, by index.
extern const char *const vmiSlotName[VMI_SLOT_COUNT];

// Whether each slot, and each run-time entry, is bound to its engine function (the others end
// the run with "Abort reached" naming it). Only the engine's own forwarder library defines these.
extern const bool vmiSlotBound[VMI_SLOT_COUNT];
extern const bool harRunTimeEntryBound[VMI_RUNTIME_COUNT];
