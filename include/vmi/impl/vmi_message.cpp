/*
 * Message entry points and port-descriptor accessors. Compiled into the engine and into every
 * model; the messages go through slots 6-8 of the unit's binding table.
 */
#include "vmi/vmi_message.h"
#include "vmi/vmi_ports.h"
#include "vmi/vmi_stubs.h"

/* Bit (c - 'A') is set for the severity letters a model may use: A, E, F, I, P, T, W and a. */
#define VMI_SEVERITY_LETTERS 0x100488131ULL

const char *vmiMessageSeverity(const char *severity) {
    if (severity) {
        unsigned delta = (unsigned char)severity[0] - (unsigned)'A';
        if (delta <= 32 && ((VMI_SEVERITY_LETTERS >> delta) & 1)) {
            return severity;
        }
    }
    return "E";
}

void vmiVMessage(const char *severity, const char *id, const char *format, va_list ap) {
    vmiStubs.vMessage(vmiMessageSeverity(severity), id, format, ap);
}

void vmiMessage(const char *severity, const char *id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vmiVMessage(severity, id, format, ap);
    va_end(ap);
}

void vmiVPrintf(const char *format, va_list ap) { vmiStubs.vPrintf(format, ap); }

void vmiPrintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vmiStubs.vPrintf(format, ap);
    va_end(ap);
}

void vmiAbort(const char *id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vmiStubs.vAbort(id, format, ap);
    va_end(ap);
    /* The engine's abort ends the process; a table that was never filled has a default stub
       here, which ends it too. */
    __builtin_trap();
}

const char *vmipGetBusPortName(vmiBusPortP port) { return port->name; }
Uns32 vmipGetBusPortType(vmiBusPortP port) { return port->type; }
Uns32 vmipGetBusPortDomainType(vmiBusPortP port) { return port->domainType; }
Uns8 vmipGetBusPortMinAddrBits(vmiBusPortP port) { return port->minAddrBits; }
Uns8 vmipGetBusPortMaxAddrBits(vmiBusPortP port) {
    return port->maxAddrBits ? port->maxAddrBits : port->minAddrBits;
}
Uns8 vmipGetBusPortDefaultAddrBits(vmiBusPortP port) {
    return port->defaultAddrBits ? port->defaultAddrBits : port->minAddrBits;
}
Bool vmipGetBusPortMustBeConnected(vmiBusPortP port) { return port->mustBeConnected != 0; }
const char *vmipGetBusPortDesc(vmiBusPortP port) { return port->description; }
void *vmipGetBusPortAddress(vmiBusPortP port) { return port->address; }

const char *vmipGetNetPortName(vmiNetPortP port) { return port->name; }
Uns32 vmipGetNetPortType(vmiNetPortP port) { return port->type; }
void *vmipGetNetPortUserData(vmiNetPortP port) { return port->userData; }
vmiNetChangeFn vmipGetNetPortCB(vmiNetPortP port) { return port->netCB; }
Uns32 *vmipGetNetPortOffset(vmiNetPortP port) { return port->handle; }
const char *vmipGetNetPortDesc(vmiNetPortP port) { return port->description; }

const char *vmipGetFifoPortName(vmiFifoPortP port) { return port->name; }
Uns32 vmipGetFifoPortType(vmiFifoPortP port) { return port->type; }
Uns32 vmipGetFifoPortWidth(vmiFifoPortP port) { return port->bits; }
void **vmipGetFifoPortOffset(vmiFifoPortP port) { return port->handle; }
void *vmipGetFifoPortUserData(vmiFifoPortP port) { return port->userData; }
const char *vmipGetFifoPortDesc(vmiFifoPortP port) { return port->description; }
