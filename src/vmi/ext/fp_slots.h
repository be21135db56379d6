// Slots of the floating-point emulation: descriptor getters and lane runners. The model's
// configuration, descriptor and operation codes pass unchanged; only their types are converted.
#pragma once

#include "fp/fp_emulate.h"
#include "vmi/ext/slot_binding.h"

namespace fpSlots {

// This cast and the two below reinterpret pointers and copy nothing, so the model's structure must
// have the memory layout the engine expects. A null pointer stays null.
inline const pcFPUConfig *config(vmiFPConfigCP c) { return reinterpret_cast<const pcFPUConfig *>(c); }
inline const pcFPOpDesc *desc(vmiFPOpDescCP d) { return reinterpret_cast<const pcFPOpDesc *>(d); }
// Reverse of desc: the model holds the engine's descriptor under its own type and hands it back to
// a lane runner, which casts it again.
inline vmiFPOpDescCP out(const pcFPOpDesc *d) { return reinterpret_cast<vmiFPOpDescCP>(d); }

// Here lanes comes before the types, unlike in the unary, binary and ternary getters, and dst
// comes before src. Both are vmiFType, so the compiler would accept them swapped.
inline vmiFPOpDescCP getFConvertDesc(vmiProcessorP p, Uns8 lanes, vmiFType dst, vmiFType src,
                                     vmiFPConfigCP c, Uns8 round, Bool compound) {
    return out(pcGetFConvertDesc(p, lanes, dst, src, config(c), round, compound));
}
inline vmiFPOpDescCP getFUnopDesc(vmiProcessorP p, vmiFType type, Uns8 lanes, vmiFUnop op,
                                  vmiFPConfigCP c, Uns8 round, Bool compound) {
    return out(pcGetFUnopDesc(p, type, lanes, op, config(c), round, compound));
}
inline vmiFPOpDescCP getFBinopDesc(vmiProcessorP p, vmiFType type, Uns8 lanes, vmiFBinop op,
                                   vmiFPConfigCP c, Uns8 round, Bool compound) {
    return out(pcGetFBinopDesc(p, type, lanes, op, config(c), round, compound));
}
// unfused and compound are both Bool and follow round in that order; swapping them would still
// compile.
inline vmiFPOpDescCP getFTernopDesc(vmiProcessorP p, vmiFType type, Uns8 lanes, vmiFTernop op,
                                    vmiFPConfigCP c, Uns8 round, Bool unfused, Bool compound) {
    return out(pcGetFTernopDesc(p, type, lanes, op, config(c), round, unfused, compound));
}
// un, eq, lt and gt share one type, so their order has to be matched to the engine's parameter
// list by hand.
inline vmiFPOpDescCP getFCompareDesc(vmiProcessorP p, Uns8 bits, vmiFType type, Uns8 lanes,
                                     Bool quiet, Uns32 un, Uns32 eq, Uns32 lt, Uns32 gt,
                                     vmiFPConfigCP c, Bool compound) {
    return out(pcGetFCompareDesc(p, bits, type, lanes, quiet, un, eq, lt, gt, config(c), compound));
}
// d must be a descriptor from the matching getter, here getFConvertDesc; the cast cannot tell one
// kind of descriptor from another.
inline Uns8 fConvertSimdRR(vmiProcessorP p, vmiFPOpDescCP d, void *r, const void *a, Uns8 *f) {
    return pcFConvertSimdRR(p, desc(d), r, a, f);
}
inline Uns8 fUnopSimdRR(vmiProcessorP p, vmiFPOpDescCP d, void *r, const void *a, Uns8 *f) {
    return pcFUnopSimdRR(p, desc(d), r, a, f);
}
inline Uns8 fBinopSimdRRR(vmiProcessorP p, vmiFPOpDescCP d, void *r, const void *a, const void *b,
                          Uns8 *f) {
    return pcFBinopSimdRRR(p, desc(d), r, a, b, f);
}
inline Uns8 fTernopSimdRRRR(vmiProcessorP p, vmiFPOpDescCP d, void *r, const void *a,
                            const void *b, const void *c, Uns8 *f) {
    return pcFTernopSimdRRRR(p, desc(d), r, a, b, c, f);
}
// The slot name ends in RR but the engine function's in RRC; it takes two sources, a and b, as the
// binary runner does.
inline Uns8 fCompareSimdRR(vmiProcessorP p, vmiFPOpDescCP d, void *r, const void *a, const void *b,
                           Uns8 *f) {
    return pcFCompareSimdRRC(p, desc(d), r, a, b, f);
}

} // namespace fpSlots

VMI_BIND(getFConvertDesc, fpSlots::getFConvertDesc)
VMI_BIND(getFUnopDesc, fpSlots::getFUnopDesc)
VMI_BIND(getFBinopDesc, fpSlots::getFBinopDesc)
VMI_BIND(getFTernopDesc, fpSlots::getFTernopDesc)
VMI_BIND(getFCompareDesc, fpSlots::getFCompareDesc)
VMI_BIND(fConvertSimdRR, fpSlots::fConvertSimdRR)
VMI_BIND(fUnopSimdRR, fpSlots::fUnopSimdRR)
VMI_BIND(fBinopSimdRRR, fpSlots::fBinopSimdRRR)
VMI_BIND(fTernopSimdRRRR, fpSlots::fTernopSimdRRRR)
VMI_BIND(fCompareSimdRR, fpSlots::fCompareSimdRR)
