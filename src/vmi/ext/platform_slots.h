// Slots served by the platform layer.
#pragma once

#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "session/runtime_control.h"
#include "session/view_objects.h"
#include "vmi/ext/slot_binding.h"

namespace platformSlots {

// Parameters of a processor's platform object: true when the parameter was set, the value then
// written through value.
inline nlObjectP paramObject(vmiProcessorP processor) {
    // The getters in this header take a generic nlObjectP, so the processor's platform object is
    // cast to one here. param and stringAttr both go through this function, which keeps the null
    // test below in one place.
    nlObjectP object = reinterpret_cast<nlObjectP>(nlProcessorFromVmiProc(processor));
    // A processor without a platform object has no parameters to ask for, so this case is reported
    // by name before a getter is handed the null.
    if (!object) {
        ZLK_ABORT("%s", "Trying to get vmi object");
    }
    return object;
}
// T is the type the model stores and V the type the getter returns. Both are deduced from the
// arguments, so one body serves the Bool, Uns32, Uns64 and Flt64 slots; the getter passed in
// decides which kind of parameter is read.
template <class T, class V>
inline Bool param(vmiProcessorP processor, const char *name, T *value,
                  V (*get)(nlObjectP, const char *, bool *)) {
    // Starts as false so that a getter which leaves the flag alone counts as "not set".
    bool set = false;
    V v = get(paramObject(processor), name, &set);
    // An unset parameter leaves *value untouched, so a default the model stored there first
    // survives: with 4 in *value, an unset parameter returns false and keeps 4, while a parameter
    // set to 8 returns true and writes 8. A null value asks just whether the parameter was set.
    if (set && value) {
        *value = T(v);
    }
    return set;
}
inline Bool boolAttr(vmiProcessorP p, const char *name, Bool *value) {
    return param(p, name, value, opiObjectParamBoolValue);
}
inline Bool uns32Attr(vmiProcessorP p, const char *name, Uns32 *value) {
    return param(p, name, value, opiObjectParamUns32Value);
}
inline Bool uns64Attr(vmiProcessorP p, const char *name, Uns64 *value) {
    return param(p, name, value, opiObjectParamUns64Value);
}
inline Bool flt64Attr(vmiProcessorP p, const char *name, Flt64 *value) {
    return param(p, name, value, opiObjectParamDoubleValue);
}
// Strings do not go through param because their getter has no flag: a non-null pointer is the sign
// that the parameter was set. An empty but non-null string therefore counts as set.
inline Bool stringAttr(vmiProcessorP p, const char *name, const char **value) {
    const char *v = opiObjectParamStringValue(paramObject(p), name);
    // The pointer is handed over and no characters are copied here, so the model does not receive
    // a buffer of its own to free.
    if (v && value) {
        *value = v;
    }
    return v != nullptr;
}

inline vmiInstructionAttrsP instructionAttrs(vmiProcessorP processor, Addr address, Uns32 kind,
                                             Bool physical) {
    return static_cast<vmiInstructionAttrsP>(
        nlGetInstructionAttrs(processor, address, kind, physical));
}

// A model's MMU maps and unmaps pages of a virtual domain: every alias it makes is a VM page.
inline Bool aliasMemory(memDomainP physicalDomain, memDomainP virtualDomain, Addr physicalLow,
                        Addr physicalHigh, Addr virtualLow, vmiPriv priv, Uns64 asidMask,
                        Uns64 asid) {
    return nlDefineBridge(physicalDomain, virtualDomain, physicalLow, physicalHigh, virtualLow,
                          nullptr, true, priv, asidMask, asid, "vmirtAliasMemory");
}
// Undoing an alias takes the virtual range alone; no physical domain or address is given. The ASID
// mask and value are passed again, as in aliasMemory, to say which address spaces are meant.
inline void unaliasMemory(memDomainP virtualDomain, Addr low, Addr high, Uns64 asidMask,
                          Uns64 asid) {
    nlUndefineBridge(virtualDomain, low, high, true, asidMask, asid, "vmirtUnaliasMemory");
}

// The CPU id is looked up in the current root module's scheduler, whichever processor asks.
inline vmiProcessorP processorForId(vmiProcessorP, Uns32 id) { return opiProcessorForCPUId(id); }
inline vmiViewObjectP processorViewObject(vmiProcessorP processor) {
    return reinterpret_cast<vmiViewObjectP>(opiViewObjectGet(processor));
}

} // namespace platformSlots

// Each line pairs a slot's name with the function that serves it. Entries in platformSlots are the
// adapters above, which change arguments or results; the others are platform functions bound as
// they stand.
VMI_BIND(getMemAccount, nlAcctStructs)
VMI_BIND(getSchedRoot, nlSchedRootCurrent)
VMI_BIND(getProcessorStringAttr, platformSlots::stringAttr)
VMI_BIND(getProcessorBoolAttr, platformSlots::boolAttr)
VMI_BIND(getProcessorUns32Attr, platformSlots::uns32Attr)
VMI_BIND(getProcessorUns64Attr, platformSlots::uns64Attr)
VMI_BIND(getProcessorFlt64Attr, platformSlots::flt64Attr)
VMI_BIND(iaGetAttrs, platformSlots::instructionAttrs)
VMI_BIND(aliasMemory, platformSlots::aliasMemory)
VMI_BIND(unaliasMemory, platformSlots::unaliasMemory)
VMI_BIND(getProcessorForId, platformSlots::processorForId)
VMI_BIND(setProcessorName, nlProcessorChangeName)
VMI_BIND(getPlatformName, nlPlatformName)
VMI_BIND(getProcessorViewObject, platformSlots::processorViewObject)
