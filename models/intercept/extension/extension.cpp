/*
 * The partner's mandatory extension of the RISC-V processor: two input nets that signal bus
 * faults. While the instruction-bus net is high every fetch faults, while the data-bus net is
 * high every load and store faults, as accesses to memory that is not there: the processor's
 * code or data domain is replaced by an empty one, so that the faults take the engine's
 * memory-exception path and become RISC-V access faults (or stop the run when the processor
 * does not simulate exceptions). The extension adds no memory callbacks.
 *
 * It also carries the processor's debug support (debug_support.cpp): source-line steps, call
 * stacks and expressions for a debugger of the extended protocol.
 */
#include "debug_support.h"

#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

enum BusNet { NET_INSTRUCTION, NET_DATA, NET_COUNT };

struct extensionObject;

struct netUser {
    extensionObject *object;
    BusNet net;
};

struct extensionObject {
    vmiProcessorP processor;
    vmiNetPort ports[NET_COUNT];
    netUser users[NET_COUNT];
    Uns32 handles[NET_COUNT]; // written by the engine when a net is connected
    Bool faulting[NET_COUNT];
    memDomainP saved[NET_COUNT];
    memDomainP empty[NET_COUNT];
    debugObject debug;
};

extensionObject *objectOf(vmiosObjectP object) {
    return reinterpret_cast<extensionObject *>(object);
}

void setFaulting(extensionObject *e, BusNet net, Bool fault) {
    if (e->faulting[net] == fault)
        return;
    e->faulting[net] = fault;
    vmiProcessorP processor = e->processor;
    if (fault) {
        memDomainP current = net == NET_INSTRUCTION ? vmirtGetProcessorCodeDomain(processor)
                                                    : vmirtGetProcessorDataDomain(processor);
        if (!e->empty[net])
            e->empty[net] =
                vmirtNewDomain(net == NET_INSTRUCTION ? "instructionBusFault" : "dataBusFault",
                               vmirtGetDomainAddressBits(current));
        e->saved[net] = current;
        if (net == NET_INSTRUCTION)
            vmirtSetProcessorCodeDomain(processor, e->empty[net]);
        else
            vmirtSetProcessorDataDomain(processor, e->empty[net]);
    } else {
        if (net == NET_INSTRUCTION)
            vmirtSetProcessorCodeDomain(processor, e->saved[net]);
        else
            vmirtSetProcessorDataDomain(processor, e->saved[net]);
    }
}

void netChange(void *userData, Uns64 value) {
    netUser *user = static_cast<netUser *>(userData);
    setFaulting(user->object, user->net, value != 0);
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP parent,
                 void *parameterValues) {
    extensionObject *e = objectOf(object);
    e->processor = processor;
    static const char *const names[NET_COUNT] = {"InstructionBusFault", "DataBusFault"};
    static const char *const descriptions[NET_COUNT] = {
        "While high, every instruction fetch raises an instruction access fault",
        "While high, every load and store raises a load or store access fault"};
    for (Uns32 n = 0; n < NET_COUNT; n++) {
        e->users[n] = {e, (BusNet)n};
        vmiNetPort &p = e->ports[n];
        p.name = names[n];
        p.type = vmi_NP_INPUT;
        p.userData = &e->users[n];
        p.netCB = netChange;
        p.handle = &e->handles[n];
        p.description = descriptions[n];
    }
}

vmiNetPortP netPorts(vmiProcessorP processor, vmiosObjectP object, vmiNetPortP previous) {
    extensionObject *e = objectOf(object);
    vmiNetPort *next = previous ? previous + 1 : e->ports;
    return next < e->ports + NET_COUNT ? next : nullptr;
}

Bool stepLineBegin(vmiProcessorP processor, vmiosObjectP object, void *context) {
    return debugStepLineBegin(processor, &objectOf(object)->debug, context);
}
Bool stepLineIterate(vmiProcessorP processor, vmiosObjectP object, void *context) {
    return debugStepLineIterate(processor, &objectOf(object)->debug, context);
}
Uns32 getStack(vmiProcessorP processor, vmiosObjectP object, void *frames, Uns32 maxFrames) {
    return debugGetStack(processor, &objectOf(object)->debug, frames, maxFrames);
}
Bool evaluate(vmiProcessorP processor, vmiosObjectP object, const char *expression, char *result,
              Uns32 resultSize) {
    return debugEvaluate(processor, &objectOf(object)->debug, expression, result, resultSize);
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "extension",
            .objectSize = sizeof(extensionObject),
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .netPortsCB = netPorts,
            .stepLineBeginCB = stepLineBegin,
            .stepLineIterateCB = stepLineIterate,
            .getStackCB = getStack,
            .evaluateCB = evaluate,
            .vlnv = {"partner.zlk.org", "intercept", "extension", "1.0"},
        },
    .intercepts = {{}},
};
