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
