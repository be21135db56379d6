// An extension library that follows a program through PC callbacks. Its constructor puts, relative
// to the program's symbol _start:
// - "twice" at +4, which removes itself after its second call;
// - "always" at +0x14;
// - "never" at +0x14 too, whose condition names a mode the processor never runs in;
// and reports the condition texts it reads back. Each call reports its name, the address and
// the processor, so that beside the instruction trace a test sees which callbacks fired, where
// and before which instruction.
#include <cinttypes>
#include <cstdio>

#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

struct pcCallbackObject {
    Addr start;
    Uns32 twiceCalls;
};

pcCallbackObject *objectOf(void *user) { return static_cast<pcCallbackObject *>(user); }

void report(const char *name, vmiProcessorP processor, Addr address) {
    vmiMessage("I", "PCCB_AT", "%s at 0x%" PRIx64 " on %s", name, (Uns64)address,
               vmirtGetProcessorName(processor));
}

void twice(void *user, vmiProcessorP processor, Addr address);

void always(void *, vmiProcessorP processor, Addr address) { report("always", processor, address); }
void never(void *, vmiProcessorP processor, Addr address) { report("never", processor, address); }

void twice(void *user, vmiProcessorP processor, Addr address) {
    report("twice", processor, address);
    if (++objectOf(user)->twiceCalls == 2) {
        vmirtRemovePCCallback(processor, address, twice, user);
    }
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP, void *) {
    auto *o = reinterpret_cast<pcCallbackObject *>(object);
    if (!vmirtAddressLookup(processor, "_start", &o->start)) {
        vmiMessage("E", "PCCB_NS", "no _start in the program");
        return;
    }
    vmirtAddPCCallback(processor, o->start + 4, twice, o);
    vmirtAddPCCallback(processor, o->start + 0x14, always, o);
    vmirtAddPCCallback(processor, o->start + 0x14, never, o);
    Bool accepted = vmirtUpdatePCCallbackCondition(processor, o->start + 0x14, never, o, "+99");
    Bool refused = vmirtUpdatePCCallbackCondition(processor, o->start + 0x14, never, o, "3x");
    Bool missing = vmirtUpdatePCCallbackCondition(processor, o->start + 0x8, never, o, "+1");
    const char *none = vmirtGetPCCallbackCondition(processor, o->start + 0x8, never, o);
    // The texts share one buffer of the processor: each is copied before the next is asked.
    char neverText[32], alwaysText[32];
    snprintf(neverText, sizeof neverText, "%s",
             vmirtGetPCCallbackCondition(processor, o->start + 0x14, never, o));
    snprintf(alwaysText, sizeof alwaysText, "%s",
             vmirtGetPCCallbackCondition(processor, o->start + 0x14, always, o));
    vmiMessage("I", "PCCB_COND", "never: %s (accepted %u, bad text %u, no entry %u %s), always: %s",
               neverText, accepted, refused, missing, none ? none : "(none)", alwaysText);
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "pccallbacks",
            .objectSize = sizeof(pcCallbackObject),
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .vlnv = {"test.zlk.org", "intercept", "pccallbacks", "1.0"},
        },
    .intercepts = {{}},
};
