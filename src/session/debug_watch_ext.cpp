// The debug interface's watchpoints on the memory model's and the processor core's objects.
#include "session/debug_watch_ext.h"

#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_query.h"
#include "core/pc_registers.h"
#include "core/pc_sched.h"
#include "core/pc_trace.h"
#include "memory/watchpoint.h"

namespace {

// Adapts pcGetUserObject, whose result needs a cast, to the mapping signature the memory model
// expects. The returned pointer is the platform object despite its type and must not be used as a
// processor handle.
vmiProcessorP userObject(vmiProcessorP processor) {
    return static_cast<vmiProcessorP>(pcGetUserObject(processor));
}

} // namespace

nlWatchpointP sessExtMemWatchpointNew(uint32_t kind, memDomain *domain, uint64_t low,
                                      uint64_t high, nlMemWatchpointFn callback, bool mapObject,
                                      vmiProcessorP filter, vmiProcessorP excluded,
                                      void *userData) {
    // The callback takes the platform object where the memory model passes the processor.
    auto notifier = reinterpret_cast<memWatchNotifierFn>(callback);
    // Without a mapping the memory model has no conversion to make from processor to platform
    // object; the debugger's own watchpoints, which have no callback, are made this way.
    memWatchProcessorMapFn map = mapObject ? userObject : nullptr;
    // Callers pass NL_WP_ constants while the cases use the memory model's WP_ ones, so the two
    // sets must keep the same values: 0 read, 1 write, 2 access.
    switch (kind) {
    case WP_MEM_READ:
        return memAddReadWatchPoint(domain, low, high, notifier, map, filter, excluded, userData);
    case WP_MEM_WRITE:
        return memAddWriteWatchPoint(domain, low, high, notifier, map, filter, excluded, userData);
    // Access is also the fallback, so a kind other than read or write is watched for both.
    default:
        return memAddAccessWatchPoint(domain, low, high, notifier, map, filter, excluded,
                                      userData);
    }
}

// Both branches give a data domain; the flag decides only between the external one and the
// processor's own.
memDomain *sessExtProcessorDataDomain(vmiProcessorP processor, bool physical) {
    return physical ? pcGetExternalDataDomain(processor) : pcGetDataDomain(processor);
}

nlWatchpointP sessExtRegWatchpointNew(vmiProcessorP processor, vmiRegInfoCP reg, uint32_t kind,
                                      nlProcessorWatchpointFn callback, void *userData) {
    // The core is given pcGetUserObject directly as its mapping, with no switch to turn it off,
    // unlike the memory watchpoints above. The callback is cast to the core's type, so the two
    // signatures must stay compatible.
    return pcAddRegisterWatchpoint(processor, reg, reinterpret_cast<pcWatchChangeFn>(callback),
                                   pcGetUserObject, kind, userData);
}

nlWatchpointP sessExtExceptionWatchpointNew(vmiProcessorP processor,
                                            nlProcessorWatchpointFn callback, void *userData) {
    return pcAddExceptionWatchpoint(processor, reinterpret_cast<pcWatchChangeFn>(callback),
                                    pcGetUserObject, userData);
}

// A method slot may be empty, so it is tested before the call. The flag is written on both paths
// and its pointer must not be null; it lets a caller tell a real address 0 from no address.
uint64_t sessExtWatchpointLow(nlWatchpointP wp, bool *has) {
    *has = wp->methods->getLowAddress;
    return *has ? wp->methods->getLowAddress(wp) : 0;
}
uint64_t sessExtWatchpointHigh(nlWatchpointP wp, bool *has) {
    *has = wp->methods->getHighAddress;
    return *has ? wp->methods->getHighAddress(wp) : 0;
}
// An empty slot gives null, as it does for the new and old values below.
void *sessExtWatchpointReg(nlWatchpointP wp) {
    return wp->methods->getRegInfo ? wp->methods->getRegInfo(wp) : nullptr;
}
void *sessExtWatchpointNew(nlWatchpointP wp) {
    return wp->methods->getNewValue ? wp->methods->getNewValue(wp) : nullptr;
}
void *sessExtWatchpointOld(nlWatchpointP wp) {
    return wp->methods->getOldValue ? wp->methods->getOldValue(wp) : nullptr;
}
// The type, user data and processor are plain fields present in each watchpoint, so they need no
// test of the method table.
uint32_t sessExtWatchpointType(nlWatchpointP wp) { return wp->type; }
void *sessExtWatchpointUserData(nlWatchpointP wp) { return wp->userData; }
vmiProcessorP sessExtWatchpointProcessor(nlWatchpointP wp) { return wp->processor; }
void sessExtWatchpointReset(nlWatchpointP wp) { wpResetTriggeredWatchpoint(wp); }
// Ends the watchpoint's life; a pointer still held by the caller, including one kept as the
// previous entry of a walk, is dead after this.
void sessExtWatchpointFree(nlWatchpointP wp) { wpFree(wp); }

// The core hands the list over untyped; the cast gives it the node type that sessExtTriggeredNext
// walks.
wpListNode *sessExtTriggeredList(pcSchedRoot *sched) {
    return static_cast<wpListNode *>(pcGetTriggeredList(sched));
}
wpListNode *sessExtGlobalList(pcSchedRoot *sched) {
    return static_cast<wpListNode *>(pcGetGlobalList(sched));
}

nlWatchpointP sessExtTriggeredNext(wpListNode *list, nlWatchpointP previous) {
    // The list is a ring through its head. With list, A, B: null gives A, A gives B, and after B
    // the next node is the head, so the answer is null. An empty ring, whose head points to
    // itself, gives null at once. The step uses triggeredNode, so previous must still be linked in
    // the triggered list.
    wpListNode *node = previous ? previous->triggeredNode.next : list->next;
    return node && node != list ? static_cast<nlWatchpointP>(node->owner) : nullptr;
}

void sessExtSetAddressBreakpoint(vmiProcessorP processor, uint64_t address) {
    pcSetProcessorBreakpoint(processor, address);
}
bool sessExtClearAddressBreakpoint(vmiProcessorP processor, uint64_t address) {
    return pcClearProcessorBreakpoint(processor, address);
}
// The count is relative to the processor's present position, so a caller must not pass an absolute
// instruction number.
void sessExtSetRelativeICountBreakpoint(vmiProcessorP processor, uint64_t count) {
    pcSetInstructionCountBreakpoint(processor, count, 1);
}
void sessExtClearICountBreakpoint(vmiProcessorP processor) {
    pcClearInstructionCountBreakpoint(processor);
}
// The bits are a mask, and the clear and get functions take the same one; freezing uses them with
// a single bit.
void sessExtSetProcessorFlag(vmiProcessorP processor, uint8_t bits) { pcSetFlag(processor, bits); }
void sessExtClearProcessorFlag(vmiProcessorP processor, uint8_t bits) {
    pcClearFlag(processor, bits);
}
bool sessExtGetProcessorFlag(vmiProcessorP processor, uint8_t bits) {
    return pcGetFlag(processor, bits);
}
uint64_t sessExtFullPC(vmiProcessorP processor) { return pcGetFullPC(processor); }
bool sessExtInDelaySlot(vmiProcessorP processor) { return pcInDelaySlot(processor); }
uint64_t sessExtNextInstruction(vmiProcessorP processor, uint64_t address) {
    return pcNextInstruction(processor, address);
}
bool sessExtFaultAddress(vmiProcessorP processor, uint64_t *address) {
    return pcGetFaultAddress(processor, address);
}
void sessExtSetPC(vmiProcessorP processor, uint64_t pc) { pcSetPC(processor, pc); }
// Searches with VMI_REGLIST_ALL, as the lookup by name does. A null result is an ordinary answer:
// opiProcessorPCSet then sets the program counter through sessExtSetPC.
vmiRegInfoCP sessExtRegByUsage(vmiProcessorP processor, uint32_t usage) {
    return pcGetRegDescByUsage(processor, usage, VMI_REGLIST_ALL);
}
vmiRegInfoCP sessExtRegByName(vmiProcessorP processor, const char *name) {
    return pcGetRegDescByName(processor, name, VMI_REGLIST_ALL);
}
// The register description alone tells how many bytes are copied, so the caller must size the
// buffer from it.
bool sessExtReadReg(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer) {
    return pcReadReg(processor, reg, buffer);
}
bool sessExtWriteReg(vmiProcessorP processor, vmiRegInfoCP reg, const void *buffer) {
    return pcWriteReg(processor, reg, buffer);
}
void sessExtDumpRegisters(vmiProcessorP processor) { pcDumpRegisters(processor); }
// The form is passed on unchecked; opiProcessorDisassemble has already replaced unknown ones.
const char *sessExtDisassemble(vmiProcessorP processor, uint64_t address, uint32_t form) {
    return pcDisassemble(processor, address, form);
}
