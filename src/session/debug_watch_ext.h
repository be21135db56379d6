// Forwarders of the debug interface's watchpoints to the memory model and the processor core;
// tests link fakes instead.
#pragma once

#include <cstdint>

#include "session/debug_watch.h"

struct memDomain;
struct pcSchedRoot;
struct wpListNode;

// A memory watchpoint of kind 0 read, 1 write or 2 access over low..high of the domain; the
// callback gets the accessing processor's platform object when mapObject is set.
nlWatchpointP sessExtMemWatchpointNew(uint32_t kind, memDomain *domain, uint64_t low,
                                      uint64_t high, nlMemWatchpointFn callback, bool mapObject,
                                      vmiProcessorP filter, vmiProcessorP excluded,
                                      void *userData);
memDomain *sessExtProcessorDataDomain(vmiProcessorP processor, bool physical);
nlWatchpointP sessExtRegWatchpointNew(vmiProcessorP processor, vmiRegInfoCP reg, uint32_t kind,
                                      nlProcessorWatchpointFn callback, void *userData);
nlWatchpointP sessExtExceptionWatchpointNew(vmiProcessorP processor,
                                            nlProcessorWatchpointFn callback, void *userData);
uint64_t sessExtWatchpointLow(nlWatchpointP wp, bool *has);
uint64_t sessExtWatchpointHigh(nlWatchpointP wp, bool *has);
void *sessExtWatchpointReg(nlWatchpointP wp);
void *sessExtWatchpointNew(nlWatchpointP wp);
void *sessExtWatchpointOld(nlWatchpointP wp);
uint32_t sessExtWatchpointType(nlWatchpointP wp);
void *sessExtWatchpointUserData(nlWatchpointP wp);
vmiProcessorP sessExtWatchpointProcessor(nlWatchpointP wp);
void sessExtWatchpointReset(nlWatchpointP wp);
void sessExtWatchpointFree(nlWatchpointP wp);
wpListNode *sessExtTriggeredList(pcSchedRoot *sched);
wpListNode *sessExtGlobalList(pcSchedRoot *sched);
// The watchpoint of a triggered-list node (null: the list's head, its end).
nlWatchpointP sessExtTriggeredNext(wpListNode *list, nlWatchpointP previous);

// Breakpoints, freezing, the program counter, registers and disassembly of a processor.
void sessExtSetAddressBreakpoint(vmiProcessorP processor, uint64_t address);
bool sessExtClearAddressBreakpoint(vmiProcessorP processor, uint64_t address);
// An instruction-count breakpoint counted from the processor's current count.
void sessExtSetRelativeICountBreakpoint(vmiProcessorP processor, uint64_t count);
void sessExtClearICountBreakpoint(vmiProcessorP processor);
void sessExtSetProcessorFlag(vmiProcessorP processor, uint8_t bits);
void sessExtClearProcessorFlag(vmiProcessorP processor, uint8_t bits);
bool sessExtGetProcessorFlag(vmiProcessorP processor, uint8_t bits);
uint64_t sessExtFullPC(vmiProcessorP processor);
bool sessExtInDelaySlot(vmiProcessorP processor);
uint64_t sessExtNextInstruction(vmiProcessorP processor, uint64_t address);
bool sessExtFaultAddress(vmiProcessorP processor, uint64_t *address);
void sessExtSetPC(vmiProcessorP processor, uint64_t pc);
vmiRegInfoCP sessExtRegByUsage(vmiProcessorP processor, uint32_t usage);
vmiRegInfoCP sessExtRegByName(vmiProcessorP processor, const char *name);
bool sessExtReadReg(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer);
bool sessExtWriteReg(vmiProcessorP processor, vmiRegInfoCP reg, const void *buffer);
void sessExtDumpRegisters(vmiProcessorP processor);
const char *sessExtDisassemble(vmiProcessorP processor, uint64_t address, uint32_t form);
