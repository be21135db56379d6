// The processor core: the run-time side of every simulated processor. A processor is known by
// its handle; the core's state lies below it (core/pc_proc_core.h), its bookkeeping in the core
// information record (core/pc_core_info.h), and the model's own state above it.
//
// This header holds processors and their lifecycle, address spaces, modes and dictionaries, the
// program counter and resume state, the run loop with the entry and exit stubs of translated
// code, and translation requests. Stop reasons, counting, exceptions and the scheduler are in
// core/pc_stop.h, core/pc_count.h, core/pc_except.h and core/pc_sched.h.
#pragma once

#include <cstdint>

#include "core/pc_proc_core.h"
#include "core/pc_sched.h"
#include "vmi/vmi_processor_attrs.h"

struct amDict;
struct amBlock;
struct amBlockRequest;
struct memDomain;
struct nmiContext;
struct pcCoreInfo;
struct pcFPUConfig;

typedef vmiSMPInfo pcSMPInfo;

// Simulation-attribute bits (pcSimAttrs) that the core reads or sets.
constexpr uint32_t PC_SA_NO_PROFILE = 0x1;
constexpr uint32_t PC_SA_PHYSICAL = 0x4;
constexpr uint32_t PC_SA_TRACE_INSTRUCTIONS = 0x8;
constexpr uint32_t PC_SA_TRACE_REGS_BEFORE = 0x40;
constexpr uint32_t PC_SA_TRACE_REGS_AFTER = 0x80;
constexpr uint32_t PC_SA_TRACE_CHANGE = 0x400;
constexpr uint32_t PC_SA_INTERCEPT_TRACE = 0x8000;
constexpr uint32_t PC_SA_REG_WATCHPOINTS = 0x10000;
constexpr uint32_t PC_SA_MODEL_EXCEPTIONS = 0x80000;
constexpr uint32_t PC_SA_NATIVE_MEM_CHECK = 0x8000000;
constexpr uint32_t PC_SA_REPARENTED = 0x40000000;

// The creation record given to pcCreate by the platform and peripheral builders.
typedef uint32_t (*pcPreConstructFn)(vmiProcessorP processor, void *parameterValues,
                                     void *userData);
typedef void (*pcPostConstructFn)(vmiProcessorP processor, void *parameterValues,
                                  void *userData, bool isLeaf);
struct pcCreateAttrs {
    const pcIASAttrs *modelAttrs;
    const char *variant;
    pcPreConstructFn preConstruct;
    pcPostConstructFn postConstruct;
    void *userData;
    void *userObject;
    double mips; // 0: the default rate
    uint32_t cpuId;
    uint32_t extraHeaderSize;
    uint32_t modelFlags;
    uint32_t addressBits; // 0: not given
    uint8_t isPSE;
    uint8_t symbolicTrace;
    uint8_t exitAll;
};

// PC information record (pcGetPCInfo, pcApplyPCInfo).
struct pcPCInfo {
    uint64_t pc;
    uint64_t dsTarget;
    uint64_t postSlotCB;
    uint8_t delayByte;
    uint8_t dsFlag;
};

// ---------------------------------------------------------------------------------------------
// Creation, deletion and small accessors.

// Once, after the code generator's primitive library exists.
void pcInit(void *nullNativeAddress, void *remorphNativeAddress);
vmiProcessorP pcCreate(const char *name, pcSchedObject *group, const pcCreateAttrs *attrs,
                       bool runPostConstructor);
void pcDelete(vmiProcessorP processor);
void pcDestructor(vmiProcessorP processor);
void pcPostSimulation(vmiProcessorP processor);

const pcIASAttrs *pcGetIASAttrs(vmiProcessorP processor);
pcSchedObject *pcGetSchedObject(vmiProcessorP processor);
void pcSetSchedObject(vmiProcessorP processor, pcSchedObject *object);
pcSchedRoot *pcGetSchedRoot(vmiProcessorP processor);
i86PlatformData *pcGetPlatformData(vmiProcessorP processor);
nmiContext *pcGetNMIContext(vmiProcessorP processor);

bool pcGetFlag(vmiProcessorP processor, uint8_t bits);
void pcSetFlag(vmiProcessorP processor, uint8_t bits);
void pcClearFlag(vmiProcessorP processor, uint8_t bits);
bool pcIsSchedulable(vmiProcessorP processor);
bool pcIsLeaf(vmiProcessorP processor);
bool pcIsPSE(vmiProcessorP processor);
bool pcGetExitAll(vmiProcessorP processor);
vmiProcessorP pcGetProcessorParentRaw(vmiProcessorP processor);
void pcSetProcessorParentRaw(vmiProcessorP processor, vmiProcessorP parent);
const char *pcGetName(vmiProcessorP processor);
void pcSetName(vmiProcessorP processor, const char *name);
const char *pcGetVariant(vmiProcessorP processor);
uint32_t pcGetThreadId(vmiProcessorP processor);
uint32_t pcGetUID(vmiProcessorP processor);
uint32_t pcGetCPUId(vmiProcessorP processor);
uint32_t pcGetModelFlags(vmiProcessorP processor);
void *pcGetUserObject(vmiProcessorP processor);
void pcSetUserObject(vmiProcessorP processor, void *object);
uint32_t pcGetSIMDMaxUnroll(vmiProcessorP processor);
void pcSetSIMDMaxUnroll(vmiProcessorP processor, uint32_t unroll);
void *pcGetFPScratch(vmiProcessorP processor, uint32_t *size);
uint64_t pcGetPostSlotCB(vmiProcessorP processor);
void pcSetPostSlotCB(vmiProcessorP processor, uint64_t callback);
void pcSetRWAbort(vmiProcessorP processor, bool on);
bool pcGetRWAbort(vmiProcessorP processor);
// Simulation attributes: the current dictionary's once memory exists, else the core info's.
uint32_t pcGetSimAttrs(vmiProcessorP processor);
void pcAddSimAttrs(vmiProcessorP processor, uint32_t bits);

// The processor whose code or callbacks run on this host thread, or null.
vmiProcessorP pcGetCurrentProcessor(void);
// Makes the processor current (initialising its memory); returns the previous one.
vmiProcessorP pcSetCurrentProcessor(vmiProcessorP processor);

// The processor's view object and the view events triggered when it takes an exception and on
// every mode change (none when on is false).
void *pcGetViewObject(vmiProcessorP processor);
void pcSetViewObject(vmiProcessorP processor, void *object);
void pcUpdateExceptionEvent(vmiProcessorP processor, vmiViewEventP event, bool on);
void pcUpdateModeSwitchEvent(vmiProcessorP processor, vmiViewEventP event, bool on);
// Triggers the event's listeners inside the call-out bracket of the current processor.
void pcTriggerViewEvent(vmiViewEventP event);
// Propagates a value a model writes to its net port, inside the same call-out bracket.
void pcWriteNet(vmiProcessorP processor, uint32_t netPort, uint64_t value, void *argument);

// Bounds (inclusive) of the traced PC range, and the PCs that switch tracing on and off.
void pcSetTraceLowPC(vmiProcessorP processor, uint64_t pc);
void pcSetTraceHighPC(vmiProcessorP processor, uint64_t pc);
void pcSetTraceOnPC(vmiProcessorP processor, uint64_t pc);
void pcSetTraceOffPC(vmiProcessorP processor, uint64_t pc);
// Tracing switched on or off after count more instructions (instruction tracing is not built:
// both end the run).
void pcSetTraceOnICount(vmiProcessorP processor, uint64_t count);
void pcSetTraceOffICount(vmiProcessorP processor, uint64_t count);

// ---------------------------------------------------------------------------------------------
// Address spaces, modes and dictionaries.

void pcInitMemory(vmiProcessorP processor);
// The translation statistics of each of the processor's dictionaries (with their memory).
void pcShowDictStats(vmiProcessorP processor);
void pcInitMemoryRoot(vmiProcessorP processor);
memDomain *pcGetCodeDomain(vmiProcessorP processor);
memDomain *pcGetDataDomain(vmiProcessorP processor);
memDomain *pcGetExternalCodeDomain(vmiProcessorP processor);
memDomain *pcGetExternalDataDomain(vmiProcessorP processor);
memDomain *pcGetInternalCodeDomain(vmiProcessorP processor);
memDomain *pcGetInternalDataDomain(vmiProcessorP processor);
void pcSetInternalCodeDomain(vmiProcessorP processor, memDomain *domain);
void pcSetInternalDataDomain(vmiProcessorP processor, memDomain *domain);
void pcSetCodeDomain(vmiProcessorP processor, memDomain *domain, const char *name);
void pcSetDataDomain(vmiProcessorP processor, memDomain *domain, const char *name);
void pcSetCodeDomains(vmiProcessorP processor, memDomain **domains, const char *name);
void pcSetDataDomains(vmiProcessorP processor, memDomain **domains);
uint64_t pcGetASID(vmiProcessorP processor);
uint64_t *pcGetASIDP(vmiProcessorP processor);
void pcSetASID(vmiProcessorP processor, uint64_t asid);
void pcSetCreateDomainContext(vmiProcessorP processor);
vmiProcessorP pcGetCreateDomainContext(pcSchedRoot *root);
void pcRefreshMMC(vmiProcessorP processor);

uint32_t pcGetMode(vmiProcessorP processor);
const char *pcGetModeName(vmiProcessorP processor, uint32_t mode);
amDict *pcGetNthDict(vmiProcessorP processor, uint32_t mode);
amDict *pcGetCurrentDict(vmiProcessorP processor);
// The dictionary field itself, which page checks switch between a virtual dictionary and its
// physical pair, and the physically mapped page they record.
amDict *pcGetDict(vmiProcessorP processor);
void pcSetDict(vmiProcessorP processor, amDict *dict);
void pcSetPhysicalWindow(vmiProcessorP processor, uint64_t low, uint64_t high, uint64_t offset);
bool pcSetMode(vmiProcessorP processor, uint32_t mode);
void pcFlushDict(vmiProcessorP processor);
void pcFlushAllDicts(vmiProcessorP processor);
void pcFlushTarget(vmiProcessorP processor, uint64_t address);
void pcFlushTargetMode(vmiProcessorP processor, uint64_t address, uint32_t mode);
void pcFlushTargetModeTagged(vmiProcessorP processor, uint64_t address, uint32_t mode,
                             uint32_t tag);
void pcSetPhysicalMode(vmiProcessorP processor, bool on);
void pcSetBlockMask(vmiProcessorP processor, uint32_t mask);
void pcSetBlockMask32(vmiProcessorP processor, uint32_t *cell, uint32_t value);
void pcSetBlockMask64(vmiProcessorP processor, uint64_t *cell, uint64_t value);
uint32_t pcGetBlockMask(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Program counter and resume state.

uint64_t pcGetPC(vmiProcessorP processor, uint8_t *delayOffset);
uint64_t pcGetFullPC(vmiProcessorP processor);
uint64_t pcGetGrainPC(vmiProcessorP processor, uint32_t *remainder);
void pcGetPCInfo(vmiProcessorP processor, pcPCInfo *info);
void pcApplyPCInfo(vmiProcessorP processor, const pcPCInfo *info);
void pcSetPC(vmiProcessorP processor, uint64_t pc);
void pcSetPCDS(vmiProcessorP processor, uint64_t pc, uint64_t target, vmiPostSlotFn postSlot);
void pcSetPCFlushTarget(vmiProcessorP processor, uint64_t pc);
void pcSetPCFlushDict(vmiProcessorP processor, uint64_t pc);
void pcSetPCException(vmiProcessorP processor, uint64_t pc);
bool pcIsPCSet(vmiProcessorP processor);
void pcSetPCHier(vmiProcessorP processor, uint64_t pc);
void pcSetPCInitial(vmiProcessorP processor, uint64_t pc);
uint64_t pcNextInstruction(vmiProcessorP processor, uint64_t address);
uint8_t pcInstructionBytes(vmiProcessorP processor, uint64_t address);
void pcValidateDS(vmiProcessorP processor, bool delaySlotBlock);
bool pcInDelaySlot(vmiProcessorP processor);

// Whether the processor is inside translated code (its resume slot is a host-stack word).
bool pcInsideTranslatedCode(vmiProcessorP processor);
// Inside translated code at a resume address that is neither null nor a special one.
bool pcAtRealResumeAddress(vmiProcessorP processor);
// Instructions of the running block counted but not started (0 outside translated code).
uint32_t countedNotStarted(vmiProcessorP processor);
// Captures the current instruction so that it is looked up (and translated) again.
void remorphInstruction(vmiProcessorP processor);
// Frees the block that owns the resume address with the ejection reason; nothing outside
// translated code.
void freeResumeBlock(vmiProcessorP processor, uint32_t reason);

// ---------------------------------------------------------------------------------------------
// Running.

uint64_t pcRunProcessor(vmiProcessorP processor, uint64_t budget);
void pcResumeScheduleProcessor(vmiProcessorP processor, vmiProcessorP previous);
void pcScheduleProcessor(vmiProcessorP processor);
void pcEnterProtectedRegion(vmiProcessorP processor);
void pcExitProtectedRegion(vmiProcessorP processor);
void pcDbgRunSingleProcessor(vmiProcessorP processor);
void *pcGetReturnPC(vmiProcessorP processor);
amBlock *pcGetBlock(vmiProcessorP processor);
void *pcGetNativeAddress(vmiProcessorP processor);
// The null and remorph native addresses given to pcInit.
void *pcGetNullNativeAddress(void);
void *pcGetRemorphNativeAddress(void);

// Engine routines that translated code calls directly (the code generator's run-time callbacks)
// must run under the simulator's floating-point environment, not the guest's: each routine is
// replaced by a thunk that restores it when translated code changed it and jumps on. Null entries
// stay null; at most PC_FP_SAFE_THUNKS routines.
constexpr unsigned PC_FP_SAFE_THUNKS = 96;
void pcFPSafeWrap(void *const *routines, void **wrapped, unsigned count);

// The assembly stubs, in primitive-library order (core/run_stubs.S).
extern "C" {
void pcProcessorRunIASASM(vmiProcessorP processor);
void pcProcessorReturnImmD0ASM(void);
void pcProcessorReturnImmDNASM(void);
void pcFeatureDisabledASM(void);
void pcProcessorReturn1ASM(void);
void pcProcessorReturnNASM(void);
void pcJumpSimAddressASM(void);
void pcInJumpSimAddressASM(void);
void pcSelectPolymorphicASM(void);
void pcJumpIndirect32IntASM(void);
void pcJumpIndirect64IntASM(void);
void pcFixJumpIndirect32ASM(void);
void pcFixJumpIndirect64ASM(void);
void pcResolveJumpASM(void);
void pcResolveJumpCondIASM(void);
void pcResolveJumpCondASM(void);
void pcNoWriteBackASM(void);
void pcHandleFPExceptionASM(void);
void pcRestoreFPEnvCurrentASM(void);
void pcTraceCallASM(void);
void pcTraceReturnASM(void);
}

// The indirect-jump cache in front of the block index: the blocks the run-time lookup found,
// direct-mapped by (start >> 1). An entry serves only a jump to its start from its own
// dictionary, still enterable with the expected slot delta; a block leaving a dictionary's index
// is forgotten, so no entry outlives its block. CORVANE_DBG_NO_JUMP_CACHE keeps it empty.
extern "C" {
extern amBlock *pcJumpCache[PC_JUMP_CACHE_ENTRIES];
extern uint8_t pcJumpCacheOff;
}
void pcJumpCacheForget(amBlock *block);
void pcJumpCacheInit(void);
// The cache for the code generator's indirect-jump stubs to probe themselves before they call
// the run-time lookup; NULL when the cache is off or CORVANE_DBG_NO_STUB_JUMP_CACHE is set.
amBlock **pcJumpCacheForStubs(void);

// ---------------------------------------------------------------------------------------------
// Translation requests and jump resolution.

bool pcMorph(vmiProcessorP processor, uint64_t pc, uint8_t delayOffset, bool first,
             bool alternative);
void pcPostMorph(vmiProcessorP processor, void *context, uint64_t pc);
void *pcRunBlock(vmiProcessorP processor, amBlock *block);
// Reached from the stubs, for the current processor; each returns the native address to
// continue at (also stored where the stub returns to).
extern "C" {
void *pcGetNativeCode(void);
void *pcResolveJump(int32_t bytes);
void *pcResolveJumpCond(int32_t otherBytes, int32_t thisBytes, uint8_t condition);
[[noreturn]] void pcNoWriteBack(void);
void *pcMorphIndirect(uint64_t target);
amBlock *pcMorphPairBlock(amBlock *block);
void *pcSwitchPairBlockFeature(amBlock *block);
void *pcMorphPolymorphicBlock(amBlock *block);
uint32_t pcStubHandleFPException(vmiProcessorP processor, const pcFPUConfig *config,
                                 uint32_t flags);
void pcStubTraceCall(vmiProcessorP processor, void *target);
void pcStubTraceReturn(vmiProcessorP processor, uint64_t first, uint64_t second);
}
void *pcSwitchPairBlockWindow(vmiProcessorP processor, amBlock *block);
void pcRemorphMapPhysical(void);
void pcRemorphBlockMask(void);
void pcRemorphParent(void);
void pcRemorphVolatile(void);
void pcRemorphVolatileCheckNative(void);
void pcRemorphNext(vmiProcessorP processor);
void pcAbortRepeat(vmiProcessorP processor);
bool pcCheckNative(vmiProcessorP processor);
void **pcRemoveCodeBlockFromProcessor(vmiProcessorP processor, uint8_t *low, uint8_t *high);
amBlock *pcRemoveSimRangeFromProcessor(vmiProcessorP processor, amDict *dict, uint64_t low,
                                       uint64_t high);
uint64_t pcValidateVMMode(vmiProcessorP processor);
bool pcInSyncRange(vmiProcessorP processor, uint64_t address);

// ---------------------------------------------------------------------------------------------
// Peripheral programs (PSEs) and their threads.

struct vmiPSEAttrsS;
// Runs a PSE or PSE thread until its code yields, exits or finishes. mode: 0 normal, 1 artifact
// scope, 2 debugger. A detached run has no run processor.
void pcRunPSE(vmiProcessorP pse, uint32_t mode, bool detached);
// A thread of the PSE made from the source's state (or a reused terminated one), starting at
// startPC; the name is kept by reference.
vmiProcessorP pcCreatePSEThread(vmiProcessorP pse, vmiProcessorP source, const char *name,
                                uint64_t startPC, bool idFlag);
void pcClonePSEState(vmiProcessorP destination, vmiProcessorP source);
void pcTerminatePSEThread(vmiProcessorP thread, vmiProcessorP pse, bool isCallback);
void pcDeleteDeadPSEThreads(vmiProcessorP pse);
// The processor on whose behalf the PSE last ran, or null.
vmiProcessorP pcGetRunProcessor(vmiProcessorP pse);
bool pcInArtifactPSEScope(vmiProcessorP processor);
// The PSE a thread belongs to (the processor itself for a PSE or an ordinary processor).
vmiProcessorP pcGetPSEMain(vmiProcessorP processor);
// The extra header area in front of the processor's core state.
void *pcGetPSEHeader(vmiProcessorP processor);
void pcSetThreadName(vmiProcessorP processor, const char *name);
// The model's peripheral-program operations; fatal when it has none.
const struct vmiPSEAttrsS *pcGetPSEAttrs(vmiProcessorP processor);
