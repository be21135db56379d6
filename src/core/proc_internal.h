// Helpers shared by the processor core's own files.
#pragma once

#include "core/pc_core_info.h"

void pcSetCurrentProcessorRaw(vmiProcessorP processor);
// The run entry of models without a morph callback.
void simulateEncapsulated(vmiProcessorP processor);
const char *pcGetHierName(vmiProcessorP processor);

// The watchpoint lists of a new processor, and their release.
void pcWatchpointListsInit(pcCoreInfo *info, memoryAccountP account);
void pcWatchpointListsFree(pcCoreInfo *info);

// The physical-info header below the core state (processors that are not peripheral programs).
void pcPhysicalInfoClear(vmiProcessorP processor);
// Whether a mapping is recorded (and the processor has the header at all).
bool pcPhysicalInfoValid(vmiProcessorP processor);
// A simulated address of translated code as the PC sees it: minus the recorded mapping offset.
uint64_t pcPhysicalToPC(vmiProcessorP processor, uint64_t address);

// The countdown that translated code is running on: the countdown, or the deferred one while the
// countdown is held at 0 for a pending request. Adding to it keeps the raw count unchanged.
void pcAddToCountdown(pcProcCore *core, uint32_t n);

// The block that owns the resume address, null when that address is null or special.
amBlock *pcResumeBlockOwner(vmiProcessorP processor);
// A block's start address as the PC sees it.
uint64_t pcBlockStartPC(vmiProcessorP processor, amBlock *block);
// Records the physical mapping of a block found or made for the resume address.
void setDictVMMode(vmiProcessorP processor, amBlock *block, uint64_t address);
// The block at which the processor resumes, translated when missing.
amBlock *getResumeBlock(vmiProcessorP processor, bool resolve);
// Translates a block for the request (the request's dictionary is filled in).
amBlock *morphBlockCommon(vmiProcessorP processor, amBlockRequest *request);

// Makes the processor the last switched one and publishes its ASID to its domains.
void switchProcessor(vmiProcessorP processor);
// A domain of the processor changed: tell the memory model now or at the next switch.
void publishDomainChange(vmiProcessorP processor, memDomain *domain);
// Invalidates the running block after a mode, domain or ASID change, or a block-mask change.
void validateSetModeBlock(vmiProcessorP processor);
void validateTagLastBlock(vmiProcessorP processor);

// Writes the PC as the program loader and pcSetPCHier/pcSetPCInitial do.
bool pcWritePCRegister(vmiProcessorP processor, uint64_t pc);
void pcTraceRegistersAfterRun(vmiProcessorP processor);

