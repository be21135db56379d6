// The debug interface's watchpoints: on address ranges of buses, memories and processors, on
// registers, mode changes and exceptions, the questions asked of a watchpoint and the lists of
// the watchpoints that have triggered.
#pragma once

#include <cstdint>

#include "platform/nl_object.h"
#include "platform/nl_session.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_types.h"

extern "C" {

// Watches the bus's domain, whichever processor makes the access. The callback may be handed the
// accessing processor's platform object, not its model handle.
nlWatchpointP opiBusReadWatchpointNew(nlBusP bus, uint64_t low, uint64_t high, void *userData,
                                      nlMemWatchpointFn callback);
nlWatchpointP opiBusWriteWatchpointNew(nlBusP bus, uint64_t low, uint64_t high, void *userData,
                                       nlMemWatchpointFn callback);
nlWatchpointP opiBusAccessWatchpointNew(nlBusP bus, uint64_t low, uint64_t high, void *userData,
                                        nlMemWatchpointFn callback);
nlWatchpointP opiMemoryReadWatchpointNew(nlMemoryP memory, uint64_t low, uint64_t high,
                                         void *userData, nlMemWatchpointFn callback);
nlWatchpointP opiMemoryWriteWatchpointNew(nlMemoryP memory, uint64_t low, uint64_t high,
                                          void *userData, nlMemWatchpointFn callback);
nlWatchpointP opiMemoryAccessWatchpointNew(nlMemoryP memory, uint64_t low, uint64_t high,
                                           void *userData, nlMemWatchpointFn callback);
// With physical set, low and high are addresses in the processor's external data domain, otherwise
// in its own data domain. The processor selects the domain and does not restrict who triggers the
// watchpoint.
nlWatchpointP opiProcessorReadWatchpointNew(nlProcessorP processor, bool physical, uint64_t low,
                                            uint64_t high, void *userData,
                                            nlMemWatchpointFn callback);
nlWatchpointP opiProcessorWriteWatchpointNew(nlProcessorP processor, bool physical, uint64_t low,
                                             uint64_t high, void *userData,
                                             nlMemWatchpointFn callback);
nlWatchpointP opiProcessorAccessWatchpointNew(nlProcessorP processor, bool physical,
                                              uint64_t low, uint64_t high, void *userData,
                                              nlMemWatchpointFn callback);
// The debugger's watchpoint: mode 'a', 'r' or 'w'; the two words go to the memory model as the
// processor the watchpoint is confined to and the processor it ignores (0: none).
nlWatchpointP nlWatchpointAdd(vmiProcessorP processor, uint8_t mode, uint64_t low,
                              uint64_t high, uint64_t word1, uint64_t word2, bool physical);

// The mode is the core's kind of register watch, for example NL_RWP_CHANGE. The callback works
// with the platform's processor object.
nlWatchpointP opiProcessorRegWatchpointNew(nlProcessorP processor, vmiRegInfoCP reg,
                                           uint32_t mode, void *userData,
                                           nlProcessorWatchpointFn callback);
nlWatchpointP opiProcessorModeWatchpointNew(nlProcessorP processor, void *userData,
                                            nlProcessorWatchpointFn callback);
nlWatchpointP opiProcessorExceptionWatchpointNew(nlProcessorP processor, void *userData,
                                                 nlProcessorWatchpointFn callback);

// Gives 0 when the watchpoint has no address, as can be the case for one on a register.
uint64_t opiWatchpointAddressLo(nlWatchpointP watchpoint);
uint64_t opiWatchpointAddressHi(nlWatchpointP watchpoint);
// Null when the watchpoint's method table offers no register.
vmiRegInfoCP opiWatchpointReg(nlWatchpointP watchpoint);
// Points at the value and gives no length; the width has to come from the register that
// opiWatchpointReg returns. Null when there is no such value.
void *opiWatchpointRegCurrentValue(nlWatchpointP watchpoint);
void *opiWatchpointRegPreviousValue(nlWatchpointP watchpoint);
uint32_t opiWatchpointType(nlWatchpointP watchpoint);
void *opiWatchpointUserData(nlWatchpointP watchpoint);
// Null when no processor is recorded, or when the processor's user object is not a platform
// processor.
nlProcessorP opiWatchpointTriggeredBy(nlWatchpointP watchpoint);
void opiWatchpointReset(nlWatchpointP watchpoint);
// The watchpoint must not be used afterwards. In a walk over the triggered list, fetch the next
// one before deleting the current one, because the step reads the current one's own node.
void opiWatchpointDelete(nlWatchpointP watchpoint);

// Returns the front of the triggered list and does not advance by itself; use
// nlTriggeredWatchpointNext to walk on.
nlWatchpointP opiRootModuleWatchpointNext(nlModuleP root);
// A null processor means the first triggered watchpoint of any processor.
nlWatchpointP nlTriggeredWatchpointFirst(vmiProcessorP processor, nlModuleP root);
nlWatchpointP nlTriggeredWatchpointNext(nlModuleP root, nlWatchpointP previous);
// Returns the list's head, which is a marker and not an entry: the watchpoints begin at its next
// node, and reaching the head again ends the walk.
struct wpListNode *opiWatchpointTriggeredList(nlModuleP root);
struct wpListNode *opiWatchpointGlobalList(nlModuleP root);

// Declares one op function per entry of the definitions file. The source file expands the same
// entries into bodies that call the opi function of the same name, so a new entry needs a matching
// opi function.
#define OP_ENTRY(result, name, parameters, arguments) result op##name parameters;
#include "platform/op_watchpoint_entries.def"
#undef OP_ENTRY
}
