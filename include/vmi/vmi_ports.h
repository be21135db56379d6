/*
 * Descriptors of the bus, net and FIFO ports that processor models and memory-model components
 * return from their port iterators. A model builds and owns them; the engine reads them
 * through the accessors below and writes connection handles through their handle pointers.
 */
#ifndef VMI_PORTS_H
#define VMI_PORTS_H

#include "vmi/vmi_types.h"

typedef enum vmiBusPortType { vmi_BP_MASTER, vmi_BP_SLAVE, vmi_BP_MASTER_SLAVE } vmiBusPortType;
typedef enum vmiDomainType { vmi_DOM_CODE, vmi_DOM_DATA, vmi_DOM_OTHER } vmiDomainType;
typedef enum vmiNetPortType { vmi_NP_INPUT, vmi_NP_OUTPUT, vmi_NP_INOUT } vmiNetPortType;
typedef enum vmiFifoPortType { vmi_FIFO_INPUT, vmi_FIFO_OUTPUT } vmiFifoPortType;

typedef struct vmiBusPortS {
    const char *name;
    Uns32 type;           /* vmiBusPortType */
    Uns32 domainType;     /* vmiDomainType */
    Uns8 minAddrBits;
    Uns8 maxAddrBits;     /* 0: the minimum */
    Uns8 defaultAddrBits; /* 0: the minimum */
    Uns8 mustBeConnected;
    const char *description;
    void *modelData[2]; /* the model's own; the engine does not read it */
    void *address;
    void *modelData2;
} vmiBusPort;
VMI_STATIC_ASSERT(offsetof(vmiBusPort, type) == 8, "bus port layout");
VMI_STATIC_ASSERT(offsetof(vmiBusPort, domainType) == 12, "bus port layout");
VMI_STATIC_ASSERT(offsetof(vmiBusPort, minAddrBits) == 16, "bus port layout");
VMI_STATIC_ASSERT(offsetof(vmiBusPort, mustBeConnected) == 19, "bus port layout");
VMI_STATIC_ASSERT(offsetof(vmiBusPort, description) == 24, "bus port layout");
VMI_STATIC_ASSERT(offsetof(vmiBusPort, address) == 48, "bus port layout");
VMI_STATIC_ASSERT(sizeof(vmiBusPort) == 64, "bus port layout");

typedef struct vmiNetPortS {
    const char *name;
    Uns32 type; /* vmiNetPortType */
    void *userData;
    vmiNetChangeFn netCB;
    Uns32 *handle; /* where the engine writes the connected net's handle, or null */
    const char *description;
} vmiNetPort;
VMI_STATIC_ASSERT(offsetof(vmiNetPort, userData) == 16, "net port layout");
VMI_STATIC_ASSERT(offsetof(vmiNetPort, netCB) == 24, "net port layout");
VMI_STATIC_ASSERT(offsetof(vmiNetPort, handle) == 32, "net port layout");
VMI_STATIC_ASSERT(offsetof(vmiNetPort, description) == 40, "net port layout");

typedef struct vmiFifoPortS {
    const char *name;
    Uns32 type; /* vmiFifoPortType */
    Uns32 bits;
    void **handle; /* where the engine writes the FIFO connection handle */
    void *userData;
    const char *description;
} vmiFifoPort;
VMI_STATIC_ASSERT(offsetof(vmiFifoPort, bits) == 12, "FIFO port layout");
VMI_STATIC_ASSERT(offsetof(vmiFifoPort, handle) == 16, "FIFO port layout");
VMI_STATIC_ASSERT(offsetof(vmiFifoPort, userData) == 24, "FIFO port layout");
VMI_STATIC_ASSERT(offsetof(vmiFifoPort, description) == 32, "FIFO port layout");

VMI_BEGIN_DECLS

const char *vmipGetBusPortName(vmiBusPortP port);
Uns32 vmipGetBusPortType(vmiBusPortP port);
Uns32 vmipGetBusPortDomainType(vmiBusPortP port);
Uns8 vmipGetBusPortMinAddrBits(vmiBusPortP port);
Uns8 vmipGetBusPortMaxAddrBits(vmiBusPortP port);
Uns8 vmipGetBusPortDefaultAddrBits(vmiBusPortP port);
Bool vmipGetBusPortMustBeConnected(vmiBusPortP port);
const char *vmipGetBusPortDesc(vmiBusPortP port);
void *vmipGetBusPortAddress(vmiBusPortP port);

const char *vmipGetNetPortName(vmiNetPortP port);
Uns32 vmipGetNetPortType(vmiNetPortP port);
void *vmipGetNetPortUserData(vmiNetPortP port);
vmiNetChangeFn vmipGetNetPortCB(vmiNetPortP port);
Uns32 *vmipGetNetPortOffset(vmiNetPortP port);
const char *vmipGetNetPortDesc(vmiNetPortP port);

const char *vmipGetFifoPortName(vmiFifoPortP port);
Uns32 vmipGetFifoPortType(vmiFifoPortP port);
Uns32 vmipGetFifoPortWidth(vmiFifoPortP port);
void **vmipGetFifoPortOffset(vmiFifoPortP port);
void *vmipGetFifoPortUserData(vmiFifoPortP port);
const char *vmipGetFifoPortDesc(vmiFifoPortP port);

VMI_END_DECLS

#endif /* VMI_PORTS_H */
