// Saving and restoring processors and the scheduler on the save/restore stream.
#pragma once

#include <cstdint>

#include "core/pc_sched.h"

struct srSaveCxt;
struct srRestoreCxt;
struct vmiModelTimerS;

// One processor with all its SMP children; restore is true when the stream stayed consistent and
// every register check passed.
bool pcSave(srSaveCxt *cxt, vmiProcessorP processor);
bool pcRestore(srRestoreCxt *cxt, vmiProcessorP processor);
// Every top-level processor of the root, in scheduler order, while the earlier ones succeeded.
bool pcSaveAll(srSaveCxt *cxt, pcSchedRoot *root);
bool pcRestoreAll(srRestoreCxt *cxt, pcSchedRoot *root);
// A model timer under the model's own name.
void pcSaveModelTimer(srSaveCxt *cxt, const char *name, vmiModelTimerS *timer);
void pcRestoreModelTimer(srRestoreCxt *cxt, const char *name, vmiModelTimerS *timer);
bool pcRestoreModelTimerResult(srRestoreCxt *cxt, const char *name, vmiModelTimerS *timer);
bool pcSaveRestoreSupported(vmiProcessorP processor);
// The save/restore test mode: test saves made, and instructions the full test ran twice.
uint64_t pcGetSaveRestoreCount(vmiProcessorP processor);
uint64_t pcGetSaveRestoreTwice(vmiProcessorP processor);
// The run entry of the simple test mode: the processor is saved and restored before each of
// ever larger chunks of its budget; returns the budget left over.
uint64_t pcRunProcessorSRMode1(vmiProcessorP processor, uint64_t budget);
// The run entry of the full test mode: before each chunk the whole platform is saved, the chunk
// is run once on trial and the platform restored, and then the chunk runs for real.
uint64_t pcRunProcessorSRMode2(vmiProcessorP processor, uint64_t budget);

// The scheduler's part of a platform save: its times, the platform's own state through the
// callback, then nets, processors, memory and the pending peripheral events.
typedef void (*pcSchedSaveFn)(srSaveCxt *cxt, void *userData);
typedef void (*pcSchedRestoreFn)(srRestoreCxt *cxt, void *userData);
bool pcSchedRootSave(srSaveCxt *cxt, pcSchedRoot *root, pcSchedSaveFn callback, void *userData);
bool pcSchedRootRestore(srRestoreCxt *cxt, pcSchedRoot *root, pcSchedRestoreFn callback,
                        void *userData);
void pcSchedSaveHierarchy(srSaveCxt *cxt, vmiProcessorP processor);
void pcSchedRestoreHierarchy(srRestoreCxt *cxt, vmiProcessorP processor);
void pcSchedSaveMTState(srSaveCxt *cxt, vmiProcessorP processor);
void pcSchedRestoreMTState(srRestoreCxt *cxt, vmiProcessorP processor);
