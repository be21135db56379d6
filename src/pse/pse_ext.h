// What the peripheral engine asks of the scheduler. The product links the real forwarders
// (zlk_pse_ext); tests link fakes.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct pcSchedRoot;

// Records system event index once; false when it was triggered before.
bool pseExtTriggerSystemEvent(pcSchedRoot *root, uint32_t index);
// The peripheral programs of the scheduler in scheduling order (NULL previous: the first).
vmiProcessorP pseExtNextPeripheral(pcSchedRoot *root, vmiProcessorP previous);
