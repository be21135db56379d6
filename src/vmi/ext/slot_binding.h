// How the engine's functions are bound to binding-table slots. A slot is bound by one line
// VMI_BIND(slot, function) in bound_slots.h, where function has the slot's exact type
// (vmiSlotFn_<slot>); a slot without such a line gets a forwarder that ends the run with
// "Abort reached" naming the engine function the slot is meant for, until that function's
// subsystem is built and the slot is bound.
#pragma once

#include "vmi/vmi_bindings.h"
#include "vmi/vmi_stubs.h"

template <int Slot> struct vmiBound { static constexpr bool bound = false; };

#define VMI_BIND(slot, function)                                                                   \
    template <> struct vmiBound<VMI_SLOT_##slot> {                                                 \
        static constexpr bool bound = true;                                                        \
        static constexpr vmiSlotFn_##slot *fn = function;                                          \
    };

[[noreturn]] void vmiSlotUnbound(int slot);

template <int Slot, typename F> struct vmiUnbound;
template <int Slot, typename R, typename... A> struct vmiUnbound<Slot, R(A...)> {
    [[noreturn]] static R call(A...) { vmiSlotUnbound(Slot); }
};

template <int Slot, typename F> constexpr F *vmiSlotBinding() {
    if constexpr (vmiBound<Slot>::bound) {
        return vmiBound<Slot>::fn;
    } else {
        return &vmiUnbound<Slot, F>::call;
    }
}
