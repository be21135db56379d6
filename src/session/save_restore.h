// The save/restore front end: saving one processor or memory, or a whole root module, into a
// file or through caller-supplied callbacks, and restoring it later (into a new run).
#pragma once

#include <cstdint>

#include "common/save_restore.h"
#include "platform/nl_enums.h"
#include "platform/nl_object.h"

extern "C" {

// Each returns NL_SAVE_OK exactly when the stream stayed good to the end.
nlSaveRestoreStatus opiRootModuleStateSave(nlModuleP root, srWriteFn writer, void *userData);
nlSaveRestoreStatus opiRootModuleStateSaveFile(nlModuleP root, const char *path);
nlSaveRestoreStatus opiRootModuleStateRestore(nlModuleP root, srReadFn reader, void *userData);
nlSaveRestoreStatus opiRootModuleStateRestoreFile(nlModuleP root, const char *path);
nlSaveRestoreStatus opiProcessorStateSave(nlProcessorP processor, srWriteFn writer,
                                          void *userData);
nlSaveRestoreStatus opiProcessorStateSaveFile(nlProcessorP processor, const char *path);
nlSaveRestoreStatus opiProcessorStateRestore(nlProcessorP processor, srReadFn reader,
                                             void *userData);
nlSaveRestoreStatus opiProcessorStateRestoreFile(nlProcessorP processor, const char *path);
nlSaveRestoreStatus opiMemoryStateSave(nlMemoryP memory, srWriteFn writer, void *userData);
nlSaveRestoreStatus opiMemoryStateSaveFile(nlMemoryP memory, const char *path);
nlSaveRestoreStatus opiMemoryStateRestore(nlMemoryP memory, srReadFn reader, void *userData);
nlSaveRestoreStatus opiMemoryStateRestoreFile(nlMemoryP memory, const char *path);
nlSaveRestoreStatus opiNetStateSave(nlNetP net, srWriteFn writer, void *userData);
nlSaveRestoreStatus opiNetStateSaveFile(nlNetP net, const char *path);
nlSaveRestoreStatus opiNetStateRestore(nlNetP net, srReadFn reader, void *userData);
nlSaveRestoreStatus opiNetStateRestoreFile(nlNetP net, const char *path);
nlSaveRestoreStatus opiFIFOStateSave(nlFIFOP fifo, srWriteFn writer, void *userData);
nlSaveRestoreStatus opiFIFOStateSaveFile(nlFIFOP fifo, const char *path);
nlSaveRestoreStatus opiFIFOStateRestore(nlFIFOP fifo, srReadFn reader, void *userData);
nlSaveRestoreStatus opiFIFOStateRestoreFile(nlFIFOP fifo, const char *path);
nlSaveRestoreStatus opiMMCStateSave(nlMMCP mmc, srWriteFn writer, void *userData);
nlSaveRestoreStatus opiMMCStateSaveFile(nlMMCP mmc, const char *path);
nlSaveRestoreStatus opiMMCStateRestore(nlMMCP mmc, srReadFn reader, void *userData);
nlSaveRestoreStatus opiMMCStateRestoreFile(nlMMCP mmc, const char *path);
// A memory-model component's own state, and every component below a root module in pre-order
// (the scheduler's part of a whole-platform save); true when the stream stayed good.
bool nlMMCSave(srSaveCxt *cxt, nlMMCP mmc);
bool nlMMCRestore(srRestoreCxt *cxt, nlMMCP mmc);
bool nlMMCSaveHier(srSaveCxt *cxt, nlModuleP root);
bool nlMMCRestoreHier(srRestoreCxt *cxt, nlModuleP root);
// One named value of a module's own state, from its save or restore callback.
nlSaveRestoreStatus opiStateItemSave(srSaveCxt *cxt, const char *name, uint32_t bytes,
                                     const void *pointer);
nlSaveRestoreStatus opiStateItemRestore(srRestoreCxt *cxt, const char *name, uint32_t bytes,
                                        void *pointer);

// The same for the debugger's checkpoints, true on success; the paths are confined
// (session/debugger_state.h).
bool nlRootModuleStateSaveFile(nlModuleP root, const char *path);
bool nlRootModuleStateRestoreFile(nlModuleP root, const char *path);
// Into and from a stream the caller opened: no peripheral start and no support warnings.
bool nlRootModuleStateSaveCxt(nlModuleP root, srSaveCxt *cxt);
bool nlRootModuleStateRestoreCxt(nlModuleP root, srRestoreCxt *cxt);

// Runs the root module until the processor has executed `count` instructions in all; false
// when the simulation ended (or stopped for another reason) first.
bool nlRootModuleSimulateToICount(nlModuleP root, nlProcessorP processor, uint64_t count);
// The instruction count at which the processor's time reaches `seconds` of simulated time.
uint64_t nlProcessorICountAtTime(nlProcessorP processor, long double seconds);

#define OP_ENTRY(result, name, parameters, arguments) result op##name parameters;
#include "platform/save_restore_entries.def"
#undef OP_ENTRY
}
