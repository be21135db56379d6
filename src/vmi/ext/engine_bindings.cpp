// The engine function of every slot, as harConfigureVmiStubs binds it.
#include "common/message.h"
#include "vmi/ext/bound_slots.h"
#include "vmi/ext/slot_binding.h"

void vmiSlotUnbound(int slot) { ZLK_ABORT("%s", vmiSlotBindingName[slot]); }

#define VMI_BINDING_ENTRY(index, name) vmiSlotBinding<index, vmiSlotFn_##name>()
vmiStubsT vmiEngineBindings = {
#include "vmi/vmi_binding_entries.inc"
};
