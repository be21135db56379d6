// An extension library that uses engine services models reach through their binding table, and
// reports what it sees. It is built three times:
// - ROLE_CREATOR renames the processor (and back), creates the shared entry "bindingProbe" with
//   value 41 and a listener that appends 1 to the result, counts the program's data writes and
//   reads through memory callbacks and changes of a0 through a register watch, registers a
//   branch notifier (and reports what it saw), finds the processor by its id, maps a data address to its
//   physical one, and creates and deletes a quantum timer;
// - ROLE_JOINER finds the same entry, changes its value to 42, adds a listener that appends 2,
//   and at the end of the run writes the listeners and reports the chained result (12 when the
//   creator's listener ran first) and the value;
// - ROLE_OTHER_VERSION asks for the entry with another version, which ends the run.
#include <cinttypes>
#include <cstdio>

#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

struct bindingObject {
    vmiSharedDataHandleP entry;
    Uns64 writes;
    Uns64 reads;
    Uns64 branches;
    Uns64 a0Changes;
    vmiWatchHandleP a0Watch;
    vmiQuantumTimerP timer;
};

// Each listener appends its own digit to the result, so the result shows the order of the calls.
#if defined(ROLE_CREATOR)
void creatorListener(void *, Uns32 *result, Uns32 id, Uns64) {
    *result = *result * 10 + 1;
    if (id != 7) {
        vmiMessage("E", "BIND_ID", "listener called with id %u", id);
    }
}

void countWrite(vmiProcessorP, memDomainP, Addr, Uns32, const void *, void *user, Addr) {
    static_cast<bindingObject *>(user)->writes++;
}

void countRead(vmiProcessorP, memDomainP, Addr, Uns32, const void *, void *user, Addr) {
    static_cast<bindingObject *>(user)->reads++;
}
void countBranch(vmiProcessorP, Addr, Addr, Uns32, void *user) {
    static_cast<bindingObject *>(user)->branches++;
}

void countA0(vmiProcessorP, vmiRegInfoCP, Addr, const void *, const void *, void *user) {
    static_cast<bindingObject *>(user)->a0Changes++;
}

void quantumEnded(vmiProcessorP, void *) {}
#elif defined(ROLE_JOINER)
void joinerListener(void *, Uns32 *result, Uns32, Uns64) { *result = *result * 10 + 2; }
#endif

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP, void *) {
    auto *o = reinterpret_cast<bindingObject *>(object);
#if defined(ROLE_CREATOR)
    char original[128];
    snprintf(original, sizeof original, "%s", vmirtGetProcessorName(processor));
    vmirtSetProcessorName(processor, "renamedByLibrary");
    vmiMessage("I", "BIND_NAME", "renamed '%s' to '%s' on platform '%s'", original,
               vmirtGetProcessorName(processor), vmirtGetPlatformName(processor));
    vmirtSetProcessorName(processor, original);

    o->entry = vmirtFindAddSharedData("1.0", "bindingProbe", 41);
    vmirtRegisterListener(o->entry, creatorListener, o);

    memDomainP data = vmirtGetProcessorDataDomain(processor);
    vmirtAddWriteCallback(data, processor, 0, ~Addr(0), countWrite, o);
    vmirtAddReadCallback(data, processor, 0, ~Addr(0), countRead, o);
    memDomainP physical = nullptr;
    Addr address = 0;
    Bool mapped = vmirtMapVAToPA(data, 0x80001000, &physical, &address);
    vmiMessage("I", "BIND_MAP", "0x80001000 maps: %u to 0x%" PRIx64 " %s", mapped, (Uns64)address,
               physical ? "in a domain" : "in no domain");

    vmiProcessorP byId = vmirtGetProcessorForId(processor, vmirtGetProcessorId(processor));
    vmiMessage("I", "BIND_ID", "found by its id: %s", byId == processor ? "yes" : "no");
    vmirtRegisterBranchNotifier(processor, countBranch, o);
    o->a0Watch = vmirtAddRegisterWatchCallback(processor, vmirtGetRegByName(processor, "a0"),
                                               countA0, o);
    o->timer = vmirtCreateQuantumTimer(processor, quantumEnded, o);
#elif defined(ROLE_JOINER)
    o->entry = vmirtFindSharedData("1.0", "bindingProbe");
    if (!o->entry) {
        vmiMessage("E", "BIND_NONE", "no shared entry");
        return;
    }
    vmiMessage("I", "BIND_FOUND", "value %" PRIu64, vmirtGetSharedDataValue(o->entry));
    vmirtSetSharedDataValue(o->entry, 42);
    vmirtRegisterListener(o->entry, joinerListener, o);
#else
    o->entry = vmirtFindSharedData("2.0", "bindingProbe");
    vmiMessage("E", "BIND_OTHER", "the other version was accepted");
#endif
}

void postSimulate(vmiProcessorP processor, vmiosObjectP object) {
    auto *o = reinterpret_cast<bindingObject *>(object);
#if defined(ROLE_CREATOR)
    vmiMessage("I", "BIND_MEM", "writes seen: %s, reads seen: %s", o->writes ? "yes" : "no",
               o->reads ? "yes" : "no");
    vmiMessage("I", "BIND_WATCH", "a0 changes seen: %s", o->a0Changes ? "yes" : "no");
    vmiMessage("I", "BIND_BRANCH", "branches seen: %" PRIu64, o->branches);
    vmirtUnregisterBranchNotifier(processor, countBranch, o);
    vmirtDeleteRegisterWatchCallback(o->a0Watch);
    vmirtDeleteQuantumTimer(processor, o->timer);
#elif defined(ROLE_JOINER)
    (void)processor;
    if (o->entry) {
        Uns32 result = vmirtWriteListeners(o->entry, 7, 0);
        vmiMessage("I", "BIND_SHD", "listeners gave %u, value %" PRIu64, result,
                   vmirtGetSharedDataValue(o->entry));
    }
#else
    (void)o;
    (void)processor;
#endif
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = LIBRARY_NAME,
            .objectSize = sizeof(bindingObject),
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .postSimulateCB = postSimulate,
            .vlnv = {"test.zlk.org", "intercept", LIBRARY_NAME, "1.0"},
        },
    .intercepts = {{}},
};
