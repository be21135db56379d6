// The engine function of every slot, as harConfigureVmiStubs binds it.
#include "common/message.h"
#include "vmi/ext/bound_slots.h"
#include "vmi/ext/slot_binding.h"

void vmiSlotUnbound(int slot) { ZLK_ABORT("%s", vmiSlotBindingName[slot]); }

#define VMI_BINDING_ENTRY(index, name) vmiSlotBinding<index, vmiSlotFn_##name>()
vmiStubsT vmiEngineBindings = {
#include "vmi/vmi_binding_entries.inc"
};

// Which slots are bound, so that a check can list the rest with the functions they wait for.
const bool vmiSlotBound[VMI_SLOT_COUNT] = {
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper)           \
    vmiBound<index>::bound,
#define VMI_DATA(index, name, binding) true,
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA
};
