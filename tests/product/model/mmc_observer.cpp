// A memory-model component as a user writes one, built against the model interface alone:
// transparent, with one slave port "sp" and one master port "mp". It records every access its
// clients make (reads and fetches through its read callback, writes through its write
// callback) and charges each access "delay" cycles of the processor that made it. It saves and
// restores the number of accesses it saw, and answers the command "count".
#include <cstdio>
#include <cstring>

#include "mmc_observer.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_mmc_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

struct observerParams {
    Uns32 delay;
    Bool delaySet;
};

mmcObserver *observerOf(vmimmcComponentP component) {
    return reinterpret_cast<mmcObserver *>(component);
}

void record(char kind, vmiProcessorP processor, Addr address, Uns32 bytes, const void *value,
            void *userData) {
    auto *port = static_cast<vmimmcPort *>(userData);
    mmcObserver *o = observerOf(port->component);
    if (o->count < MMC_OBSERVER_MAX) {
        mmcObserverAccess &a = o->accesses[o->count];
        a.kind = kind;
        a.bytes = bytes;
        a.address = address;
        a.value = 0;
        memcpy(&a.value, value, bytes < 8 ? bytes : 8);
        a.port = port->name;
        a.byProcessor = processor != nullptr;
    }
    o->count++;
    if (o->delay && processor) {
        vmirtAddSkipCount(processor, o->delay, false);
        o->charged++;
    }
}

void onRead(vmiProcessorP processor, Addr address, Uns32 bytes, const void *value,
            void *userData, Addr) {
    record('r', processor, address, bytes, value, userData);
}
void onWrite(vmiProcessorP processor, Addr address, Uns32 bytes, const void *value,
             void *userData, Addr) {
    record('w', processor, address, bytes, value, userData);
}

void constructor(vmimmcComponentP component, Bool isTransparent, void *parameterValues) {
    mmcObserver *o = observerOf(component);
    o->self = component;
    o->transparent = isTransparent;
    o->delay = static_cast<observerParams *>(parameterValues)->delay;
    // The engine's text is not the component's to keep.
    snprintf(o->name, sizeof o->name, "%s", vmimmcGetHierName(component));
    vmimmcAddCommand(
        component, "count", "the number of accesses seen",
        [](vmimmcComponentP c, Int32, const char **) -> const char * {
            mmcObserver *self = observerOf(c);
            snprintf(self->answer, sizeof self->answer, "%s %u", self->name, self->count);
            return self->answer;
        },
        0);
}

void postConstructor(vmimmcComponentP component) { observerOf(component)->initialised++; }

void save(vmimmcComponentP component, vmiSaveContextP context, Uns32) {
    vmirtSave(context, "count", &observerOf(component)->count, sizeof(Uns32));
}
void restore(vmimmcComponentP component, vmiRestoreContextP context, Uns32 version) {
    mmcObserver *o = observerOf(component);
    vmirtRestore(context, "count", &o->count, sizeof(Uns32));
    o->restoredVersion = version;
}

vmiBusPort ports[] = {
    {"sp", vmi_BP_SLAVE, vmi_DOM_OTHER, 32, 32, 32, 1, "the clients' bus"},
    {"mp", vmi_BP_MASTER, vmi_DOM_OTHER, 32, 32, 32, 1, "the memory's bus"},
};

vmiBusPortP nextPort(vmimmcComponentP, vmiBusPortP previous) {
    if (!previous) {
        return &ports[0];
    }
    return previous + 1 < ports + sizeof ports / sizeof ports[0] ? previous + 1 : nullptr;
}

const vmiParamSpec params[] = {
    {"delay", VMI_PT_UNS32, 0, offsetof(observerParams, delay), offsetof(observerParams, delaySet),
     "cycles charged for each access", nullptr, nullptr, {}},
    {},
};

const vmiParamSpec *nextParam(vmimmcComponentP, const vmiParamSpec *previous) {
    const vmiParamSpec *next = previous ? previous + 1 : params;
    return next->name ? next : nullptr;
}

Uns32 paramSize(vmimmcComponentP) { return sizeof(observerParams); }

} // namespace

extern "C" VMI_EXPORT const mmcAttrs modelAttrs = {
    .header = {VMI_VERSION, MDL_MMC, 0},
    .instanceSize = sizeof(mmcObserver),
    .saveCB = save,
    .restoreCB = restore,
    .modelVersion = 3,
    .constructorCB = constructor,
    .postConstructorCB = postConstructor,
    .transparentReadCB = onRead,
    .transparentWriteCB = onWrite,
    .paramSpecsCB = nextParam,
    .paramValueSizeCB = paramSize,
    .busPortsCB = nextPort,
    .vlnv = {"test.zlk.org", "mmc", "observer", "1.0"},
};
