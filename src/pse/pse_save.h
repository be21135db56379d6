// Peripheral programs in a platform checkpoint: each peripheral's core state, the threads that
// hold a blocked processor, the registers of its other threads, the model's own values through
// its save and restore callbacks, and the peripheral events with their waiting threads and
// pending delays.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct pcSchedRoot;
struct pcSchedEvent;
struct srSaveCxt;
struct srRestoreCxt;

// The passes in which the scheduler saves the peripherals: the first, before nets, processors
// and memories, saves everything; the second, after the memories, runs only the model's
// callbacks. The pass is the argument of the model's save and restore callbacks.
constexpr uint32_t PSE_SAVE_FIRST = 0;
constexpr uint32_t PSE_SAVE_SECOND = 1;

// Every peripheral in scheduling order, while the stream stays good; the stream's status.
bool pseSave(srSaveCxt *cxt, pcSchedRoot *root, uint32_t phase);
bool pseRestore(srRestoreCxt *cxt, pcSchedRoot *root, uint32_t phase, double fileVersion);

// The events of every peripheral with the threads waiting on each, in queue order.
bool pseEventSave(srSaveCxt *cxt, pcSchedRoot *root);
bool pseEventRestore(srRestoreCxt *cxt, pcSchedRoot *root);

// Scheduler events of the engine: 1 a delay's restart, 2 a delayed trigger, 0 any other.
typedef void (*pseSchedEventFn)(void *userData, void *object, long double time);
uint32_t pseGetDynamicEventCode(pseSchedEventFn callback);
void pseSaveDynamicEventDetail(srSaveCxt *cxt, pseSchedEventFn callback, void *userData);
void pseRestoreDynamicEventDetail(srRestoreCxt *cxt, pcSchedRoot *root, uint32_t code,
                                  long double time);
// Deletes a restart or delayed trigger left by the run before a restore (others stay).
void pseRestoreEventDelete(pcSchedRoot *root, pcSchedEvent *event, pseSchedEventFn callback,
                           void *userData);

// The program's bhmSave, bhmRestore, bhmSaveElement and bhmRestoreElement.
uint32_t pseSaveValue(vmiProcessorP instance, const char *functionName, uint64_t nameAddress,
                      uint64_t dataAddress, uint32_t bytes);
uint32_t pseRestoreValue(vmiProcessorP instance, const char *functionName, uint64_t nameAddress,
                         uint64_t dataAddress, uint32_t bytes);
uint32_t pseSaveElement(vmiProcessorP instance, const char *functionName, uint64_t nameAddress,
                        uint64_t absentNameAddress, uint64_t dataAddress, uint32_t bytes);
uint32_t pseRestoreElement(vmiProcessorP instance, const char *functionName, uint64_t nameAddress,
                           uint64_t absentNameAddress, uint64_t dataAddress, uint32_t bytes);
