/*
 * The binding table vmiStubs: 481 slots, the host floating-point control words captured when
 * the table was filled, and the address of the run-time function table. Every model exports
 * one, and the engine fills it before any code of the model runs. The layout is fixed by
 * interface version "7.48.0".
 */
#ifndef VMI_STUBS_H
#define VMI_STUBS_H

#include "vmi/vmi_types.h"

/* Function type and index of each slot: vmiSlotFn_<name>, VMI_SLOT_<name>. */
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper)           \
    typedef result vmiSlotFn_##name params;
#define VMI_DATA(index, name, binding)
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA

enum vmiSlotIndex {
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper)           \
    VMI_SLOT_##name = index,
#define VMI_DATA(index, name, binding) VMI_SLOT_##name = index,
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA
    VMI_SLOT_COUNT
};

/* One entry of the run-time function table; the model-side library wrappers cast it back to
   the entry's own type (vmi_ocl.h). */
typedef void (*vmiRunTimeFn)(void);
#define VMI_RUNTIME_COUNT 80

typedef struct vmiStubsS {
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper)           \
    vmiSlotFn_##name *name;
#define VMI_DATA(index, name, binding) Uns32 *name;
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA
    Uns32 mxcsr;
    Uns16 x87ControlWord;
    Uns16 zero;
    const vmiRunTimeFn *runTime;
} vmiStubsT, *vmiStubsP;

VMI_STATIC_ASSERT(VMI_SLOT_COUNT == 481, "the binding table has 481 slots");
VMI_STATIC_ASSERT(offsetof(vmiStubsT, async) == 16, "slot 2 at byte 16");
VMI_STATIC_ASSERT(offsetof(vmiStubsT, httpOpen) == 480 * 8, "slot 480 at byte 3840");
VMI_STATIC_ASSERT(offsetof(vmiStubsT, mxcsr) == 3848, "MXCSR word at byte 3848");
VMI_STATIC_ASSERT(offsetof(vmiStubsT, x87ControlWord) == 3852, "x87 control word at byte 3852");
VMI_STATIC_ASSERT(offsetof(vmiStubsT, zero) == 3854, "zero half-word at byte 3854");
VMI_STATIC_ASSERT(offsetof(vmiStubsT, runTime) == 3856, "run-time table pointer at byte 3856");
VMI_STATIC_ASSERT(sizeof(vmiStubsT) == 3864, "the binding table is 3864 bytes");

VMI_BEGIN_DECLS

/* This unit's copy of the table: the engine's own, or the model's. */
extern vmiStubsT vmiStubs;

/* Stores each non-null value into its slot (a null keeps what the slot holds) and captures
   the host's MXCSR and x87 control word. The version is checked when a model is loaded, not
   here. Takes exactly 481 values in slot order after the version. */
void vmiInit(vmiStubsP table, const char *version, ...);

VMI_END_DECLS

#endif /* VMI_STUBS_H */
