// Intercept libraries on processors: the libraries attached to a processor, one instance
// (ossObject) per library and processor, and the intercept tables (itcTable) that resolve each
// instance's intercept descriptors against the loaded program. Also the calls that intercepts
// make and the host services that libraries use.
#pragma once

#include <cstdint>

#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_reg_info.h"

struct pcSchedRoot;
struct pcInterceptLibrary;
struct itcTable;
struct itcIntercept;
typedef struct memoryAccountS *memoryAccountP;
typedef struct ofdObjDescS *ofdObjDescP;
typedef struct stringVarS *stringVar;

// ---------------------------------------------------------------------------------------------
// Call descriptors: what an intercept calls, and a row of a package list (the intercept table of
// a built-in peripheral-program interface). A package list ends at a row without name.

struct itcCallDesc {
    char resultFormat;    // 0: no result
    const char *name;
    const char *format;   // null: function holds one of the built-in codes below
    const void *function;
    uint32_t type;
};
static_assert(sizeof(itcCallDesc) == 40);

// Built-in actions of a call descriptor without format.
constexpr uintptr_t ITC_CALL_EXIT = 1;
constexpr uintptr_t ITC_CALL_FINISH = 2;
constexpr uintptr_t ITC_CALL_YIELD = 3;
constexpr uintptr_t ITC_CALL_IDLE = 4;

// Bits of an intercept's type word.
constexpr uint32_t ITC_TYPE_OPAQUE = 0x02;    // the intercepted instruction is replaced
constexpr uint32_t ITC_TYPE_INTERCEPT = 0x04; // a library descriptor
constexpr uint32_t ITC_TYPE_ASYNC = 0x10;     // may run on an asynchronous thread (PSEs only)

// The platform's record of the routines that make the platform element of an instance and fill
// its parameter block (given to pcSchedRootNew, one for processors, one for peripheral programs).
// The construct routine returns the platform element.
typedef void *(*ossPlatformConstructFn)(vmiProcessorP processor, vmiosObjectP object,
                                        const char *name, void *parameterBlock,
                                        void *parameterTree, void *header);
typedef void (*ossPlatformPostFn)(vmiProcessorP processor, vmiosObjectP object, const char *name,
                                  void *parameterBlock, void *parameterTree);
struct ossPlatformCallbacks {
    ossPlatformConstructFn construct;
    ossPlatformPostFn post; // may be null
};

// ---------------------------------------------------------------------------------------------
// Libraries attached to processors.

pcInterceptLibrary *pcCreateInterceptLibrary(vmiProcessorP processor, const ossAttrs *attrs,
                                             const char *name, void *parameterTree,
                                             bool extension);
void pcInitIntercepts(vmiProcessorP processor);
pcInterceptLibrary *pcHasInterceptLibrary(vmiProcessorP processor, const ossAttrs *attrs);
void pcInterceptPostConstructors(pcSchedRoot *root);
void pcSetPackageIntercepts(vmiProcessorP processor, const itcCallDesc *package);

const char *pcGetInterceptName(const pcInterceptLibrary *library);
const vmiVLNV *pcGetInterceptVlnv(const pcInterceptLibrary *library);
void *pcGetInterceptUserData(const pcInterceptLibrary *library);
uint32_t pcGetInterceptReleaseStatus(const pcInterceptLibrary *library);
uint32_t pcGetInterceptVisibility(const pcInterceptLibrary *library);
bool pcHasInterceptBusPort(const pcInterceptLibrary *library);
bool pcHasInterceptNetPort(const pcInterceptLibrary *library);
bool pcHasInterceptFifoPort(const pcInterceptLibrary *library);
vmiProcessorP pcGetInterceptProcessor(const pcInterceptLibrary *library);
const ossAttrs *pcGetInterceptAttrs(const pcInterceptLibrary *library);

// The library records that apply to the processor: its owner's first, then those of each
// ancestor's owner; null previous gives the first.
pcInterceptLibrary *getNextInterceptHier(vmiProcessorP processor, pcInterceptLibrary *previous);
// The instance of the library on the processor, or null.
vmiosObjectP getInterceptObject(vmiProcessorP processor, const pcInterceptLibrary *library);

// Which instance supplied a key (a register group, a register, a port).
void setInterceptContext(vmiProcessorP processor, const void *key, vmiosObjectP object);
vmiosObjectP pcGetInterceptContext(vmiProcessorP processor, const void *key);

// The processor's intercept tables, newest first, and their instances.
itcTable *pcGetInterceptTables(vmiProcessorP processor);

// Resolves the intercepts for the program holding the address (before a lookup there).
void elaborateIntercepts(vmiProcessorP processor, uint64_t address);
bool pcIsAddressIntercepted(vmiProcessorP processor, uint64_t address);
bool pcIsScopedInterceptAddress(vmiProcessorP processor, uint64_t address);
// An encapsulated processor's call at an intercepted address; 0 when nothing is intercepted.
uint64_t pcEncapIntercept(vmiProcessorP processor, uint64_t address, void *arguments);

// What the translation of one instruction does with intercepts, between the start and the end
// of its intercept pass: the accumulated type word (4 for a scoped address when nothing else).
uint32_t pcMorphInterceptPass(vmiProcessorP processor, uint64_t pc, uint8_t delayOffset,
                              bool first, bool trace);
// The next instruction's address as an intercept library gives it; false when none does.
bool pcInterceptNextPC(vmiProcessorP processor, uint64_t address, uint64_t *next);
// The first disassembly that an intercept library supplies, or null.
const char *pcInterceptDisassemble(vmiProcessorP processor, uint64_t address, uint32_t attrs);

// Source-level services answered by the processor's intercept libraries, in table order: line
// stepping (kind 0 over, 1 into, 2 out; a null file only asks for support), the call stack
// (return addresses, innermost first) and expressions. 0 or false when no library answers.
uint32_t pcLineStepBegin(vmiProcessorP processor, uint32_t kind, const char *file, uint32_t line);
uint32_t pcLineStepIterate(vmiProcessorP processor, uint32_t kind, const char *file, uint32_t line);
uint32_t pcGetStack(vmiProcessorP processor, uint64_t *frames, uint32_t maximum);
bool pcEvaluateExpression(vmiProcessorP processor, const char *expression, stringVar result);

// Lifecycle hooks of the processor record.
void pcInterceptsPostSimulate(vmiProcessorP processor);
void pcInterceptsDestruct(vmiProcessorP processor);
void pcInterceptsDelete(vmiProcessorP processor);

// ---------------------------------------------------------------------------------------------
// Instances.

vmiosObjectP ossAlloc(memoryAccountP account, vmiProcessorP processor, const ossAttrs *attrs,
                      vmiosObjectP parent, pcInterceptLibrary *library, const char *name,
                      const ossPlatformCallbacks *platform, void *parameterTree);
void ossPostConstruction(vmiProcessorP processor, vmiosObjectP object);
void ossPostSimulate(vmiProcessorP processor, vmiosObjectP object);
void ossFree(memoryAccountP account, vmiProcessorP processor, vmiosObjectP object);

const ossAttrs *ossGetAttrs(vmiosObjectP object);
vmiosObjectP ossGetParent(vmiosObjectP object);
const char *ossGetName(vmiosObjectP object);
vmiProcessorP ossGetProcessor(vmiosObjectP object);
pcInterceptLibrary *ossGetObject(vmiosObjectP object);
void *ossGetPlatformObject(vmiosObjectP object);
void ossInstallInterceptNotifier(vmiosObjectP object, vmiosInterceptNotifierFn callback,
                                 void *userData);
vmiosInterceptNotifierFn ossGetInterceptNotifier(vmiosObjectP object, void **userData);
bool ossUpdateScope(vmiosObjectP object, const char *scope);
const char *ossGetScope(vmiosObjectP object);
bool ossMatchScope(vmiProcessorP processor, vmiosObjectP object);
// The library's parameter specifications, one after another (null previous gives the first).
const vmiParamSpec *ossParamSpecNext(vmiosObjectP object, const vmiParamSpec *previous);

bool ossStepLineSupported(vmiosObjectP object);
bool ossStepLineBegin(vmiProcessorP processor, vmiosObjectP object, void *context);
bool ossStepLineIterate(vmiProcessorP processor, vmiosObjectP object, void *context);
uint32_t ossGetStack(vmiProcessorP processor, vmiosObjectP object, void *frames,
                     uint32_t maxFrames);
bool ossEvaluateExpression(vmiProcessorP processor, vmiosObjectP object, const char *expression,
                           stringVar result);
void ossCreateDoc(vmiProcessorP processor, vmiosObjectP object);
vmiCommandP ossAddCommand(vmiosObjectP object, const char *name, const char *help,
                          vmiosCommandFn function, uint32_t kind);
vmiCommandP ossAddCommandParse(vmiosObjectP object, const char *name, const char *help,
                               vmiosCommandParseFn function, uint32_t kind);
int32_t ossGetStdin(void);
int32_t ossGetStdout(void);
int32_t ossGetStderr(void);

// ---------------------------------------------------------------------------------------------
// Intercept tables.

itcTable *itcInitIntercepts(const itcCallDesc *package, memoryAccountP account);
itcTable *itcAddIntercepts(const ossAttrs *attrs, vmiosObjectP instance, memoryAccountP account,
                           itcTable *next, const char *name, pcInterceptLibrary *library);
itcTable *itcFindIntercepts(itcTable *chain, const pcInterceptLibrary *library);
void itcResolveIntercepts(uint64_t loadOffset, memoryAccountP account, ofdObjDescP program,
                          itcTable *table);
typedef void (*itcAddressFn)(uint64_t address, void *user);
void itcIterateInterceptAddresses(ofdObjDescP program, itcTable *table, itcAddressFn function,
                                  void *user);
itcIntercept *itcGetInterceptByAddress(itcTable *table, uint64_t address);
void itcFreeIntercepts(memoryAccountP account, itcTable *table);

itcTable *itcGetNextTable(itcTable *table);
vmiosObjectP itcGetOSSObject(itcTable *table);
uint32_t itcGetEntryCount(itcTable *table);
itcIntercept *itcGetEntry(itcTable *table, uint32_t index);
uint64_t itcGetInterceptAddress(const itcIntercept *entry);
vmiosInterceptFn itcGetOSSIntercept(const itcIntercept *entry);
const itcCallDesc *itcGetCallDesc(const itcIntercept *entry);
uint32_t itcGetInterceptType(const itcIntercept *entry);
const char *itcGetInterceptName(const itcIntercept *entry);
void *itcGetInterceptUserData(const itcIntercept *entry);

vmiosInterceptFn itcOverrideMorphCB(itcTable *table, vmiProcessorP processor, uint64_t address,
                                    uint8_t delayOffset, bool first, bool trace, bool *replace,
                                    const char **name, void **userData);
bool itcOverrideNextPCCB(itcTable *table, vmiProcessorP processor, uint64_t address,
                         uint64_t *next);
const char *itcOverrideDisassCB(itcTable *table, vmiProcessorP processor, uint64_t address,
                                uint32_t attrs);

// ---------------------------------------------------------------------------------------------
// Intercept calls.

// Emits, at translation time, the call an intercept describes (with its trace when asked).
void pcMorphInterceptNative(vmiProcessorP processor, vmiosObjectP instance, const char *name,
                            const itcCallDesc *call, bool trace);
// Makes the call at once for an encapsulated processor, taking its arguments from words.
uint32_t pcCallInterceptEncap(vmiProcessorP processor, vmiosObjectP instance, const char *name,
                              const itcCallDesc *call, const uint32_t *words);
