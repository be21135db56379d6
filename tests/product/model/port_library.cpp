// An extension library with ports of its own, for a platform to wire: a master bus port
// "LibraryBus", an output FIFO port "LibraryFifo" and an input net "LibraryKick". When the net is
// written with an address, the library reads the word at that address through its bus and puts
// it into its FIFO.
#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_ports.h"
#include "vmi/vmi_rt.h"

namespace {

struct portObject {
    vmiBusPort bus;
    vmiNetPort kick;
    vmiFifoPort fifo;
    Uns32 kickHandle;
    void *fifoConn;
};

void kicked(void *userData, Uns64 address) {
    auto *o = static_cast<portObject *>(userData);
    auto domain = static_cast<memDomainP>(o->bus.modelData[0]);
    if (!domain || !o->fifoConn) {
        vmiMessage("E", "PORTLIB_NC", "bus or FIFO port not connected");
        return;
    }
    Uns32 word = vmirtRead4ByteDomain(domain, address, VMI_ENDIAN_LITTLE, 0);
    if (!vmirtConnPut(static_cast<vmiConnOutputP>(o->fifoConn), &word)) {
        vmiMessage("E", "PORTLIB_FULL", "FIFO full");
    }
}

void constructor(vmiProcessorP, vmiosObjectP object, vmiosObjectP, void *) {
    auto *o = reinterpret_cast<portObject *>(object);
    o->bus.name = "LibraryBus";
    o->bus.type = vmi_BP_MASTER;
    o->bus.domainType = vmi_DOM_OTHER;
    o->bus.minAddrBits = 32;
    o->bus.description = "the library's own bus";
    o->kick.name = "LibraryKick";
    o->kick.type = vmi_NP_INPUT;
    o->kick.userData = o;
    o->kick.netCB = kicked;
    o->kick.handle = &o->kickHandle;
    o->kick.description = "an address to read and pass on";
    o->fifo.name = "LibraryFifo";
    o->fifo.type = vmi_FIFO_OUTPUT;
    o->fifo.bits = 32;
    o->fifo.handle = &o->fifoConn;
    o->fifo.description = "the words read";
}

vmiBusPortP busPorts(vmiProcessorP, vmiosObjectP object, vmiBusPortP previous) {
    return previous ? nullptr : &reinterpret_cast<portObject *>(object)->bus;
}
vmiNetPortP netPorts(vmiProcessorP, vmiosObjectP object, vmiNetPortP previous) {
    return previous ? nullptr : &reinterpret_cast<portObject *>(object)->kick;
}
vmiFifoPortP fifoPorts(vmiProcessorP, vmiosObjectP object, vmiFifoPortP previous) {
    return previous ? nullptr : &reinterpret_cast<portObject *>(object)->fifo;
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "ports",
            .objectSize = sizeof(portObject),
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .busPortsCB = busPorts,
            .netPortsCB = netPorts,
            .fifoPortsCB = fifoPorts,
            .vlnv = {"test.zlk.org", "intercept", "ports", "1.0"},
        },
    .intercepts = {{}},
};
