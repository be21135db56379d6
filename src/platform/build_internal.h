// Routines the constructors and builders of the platform share.
#pragma once

#include "platform/nl_object.h"
#include "vmi/vmi_types.h"

extern "C" {

// The parameter list handed to a constructor: a new cursor for NULL; a list that does not begin
// with a cursor is an internal fault.
nlParamP nlParamListCursor(nlParamP list);

// Enters name in the module's name space; a name already there is fatal (OP_NEX).
void nlNameRegister(nlModuleP module, const char *name);

// A connection entry naming no object is fatal (OP_PCN); kind is "bus", "net", ...
void nlConnectionNullCheck(const void *object, const char *kind, nlObjectP owner,
                           const char *portName);

// Puts conn in front of the bus's chain with its range, and gives it the bus's root.
void nlBusPortConnAttach(nlBusPortConnP conn, nlBusP bus, uint64_t low, uint64_t high);
// Finds the connection of that port name in list (an existing one is fatal, OP_PTEX) or appends
// a new one, attaches it and sets its type and parent.
nlBusPortConnP nlBusPortConnAdd(nlObjectP owner, nlObjectP *list, nlBusP bus, const char *portName,
                                uint64_t low, uint64_t high, bool slave, bool dynamic);
// Warns of decoders of the bus that share addresses with the new decoder's range (a connection
// or a bus slave); masters and buses with "nooverlapcheck" are not checked.
void nlBusDecoderOverlapCheck(nlBusP bus, nlObjectP decoder, uint64_t low, uint64_t high);
void nlBusPortConnOverlapCheck(nlBusPortConnP conn);

// Claims the port of the connection's name in the list starting at ports (fatal OP_BPNF when
// there is none) and checks the port's address width against the bus: strict checks are fatal,
// lenient ones warnings.
nlBusPortP nlBusPortConnClaim(nlBusPortConnP conn, nlBusPortP ports);
void nlBusPortWidthCheck(nlBusPortConnP conn, nlBusPortP port, bool strict);

// Connections of a peripheral's ports: a static slave reserves its range on the bus.
void nlPeripheralBusPortConnect(nlPeripheralP peripheral, nlBusPortConnP conn);
void nlPeripheralNetPortConnect(nlPeripheralP peripheral, nlNetPortConnP conn);
void nlPeripheralPacketnetPortConnect(nlPeripheralP peripheral, nlPacketnetPortConnP conn);

// Connects a net to a net port the module declares (errors OP_CNNC, OP_NPDP: NULL).
nlNetPortConnP nlModuleNetConnect(nlModuleP module, nlNetP net, const char *portName);

// Prints the "Calling <what>" line of a module callback under system diagnostics.
void nlModuleAnnounce(nlModuleP module, const char *id, const char *what);

// Whether sched is the current scheduler.
bool nlSchedRootCurrentMatches(vmiSchedRootP sched);
}
