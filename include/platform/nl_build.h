// The platform builder: turns platform objects into the simulation structures of the lower
// subsystems (scheduler, memory domains, processors, model libraries, programs), runs the checks
// and the build step before simulation, and destroys platforms.
#pragma once

#include <stdint.h>

#include "platform/op_types.h"
#ifdef __cplusplus
#include "common/model_command.h"
#else
// The model commands' own types (common/model_command.h) as C sees them.
typedef struct cmdSpecS *cmdSpecP;
struct cmdArgValue;
typedef const char *(*cmdRawFn)(void *user, int argc, const char **argv);
typedef const char *(*cmdParsedFn)(void *user, uint32_t argc, struct cmdArgValue *values);
#endif
#include "platform/nl_object.h"
#include "vmi/vmi_types.h"

NL_EXTERN_C_BEGIN

// ---------------------------------------------------------------------------------------------
// Root modules and the current scheduler.

// Once per root module: log and trace files, root flags, scheduler attributes, time settings,
// view root, banner, HTTP visualisation.
void nlRootModuleBuild(nlModuleP root);
// The scheduler of the root module made last; an internal fault before there is one.
vmiSchedRootP nlSchedRootCurrent(void);
void nlSchedRootCurrentSet(vmiSchedRootP sched);
// The intercept configurations handed to the scheduler and the memory model.
const void *nlGetProcessorInterceptConfig(void);
const void *nlGetMMCInterceptConfig(void);
const void *nlGetPeriphInterceptConfig(void);

// ---------------------------------------------------------------------------------------------
// Buses, memories, bridges and bus ports.

void nlBusBuild(nlBusP bus);
void nlMemoryConnect(nlMemoryP memory, nlBusPortConnP conn);
// The memory's domain, made on first use for a memory that no bus connects.
memDomainP nlMemoryGetCreateDomain(nlMemoryP memory);
void nlBridgeBuild(nlBridgeP bridge, nlBusPortConnP master, nlBusPortConnP slave);
// The engine side of a model's alias and unalias calls. An ASID mask 0 matches any ASID and 1
// none; a user-data argument of all ones means none.
bool nlDefineBridge(memDomainP target, memDomainP source, uint64_t targetLow, uint64_t targetHigh,
                    uint64_t sourceLow, void *user, bool isVM, uint32_t priv, uint64_t asidMask,
                    uint64_t asid, const char *name);
bool nlUndefineBridge(memDomainP domain, uint64_t low, uint64_t high, bool isVM, uint64_t asidMask,
                      uint64_t asid, const char *name);
// Minimum and maximum become the default when both are 0; the default the minimum when only
// the limits are set.
void nlCorrectBusPort(nlBusPortP port);

// Before simulation: the connection checks, then (after the programs are loaded) the build.
void nlModuleChecks(nlModuleP root);
void nlModuleBuild(nlModuleP root);
// Attaches the extension libraries that waited for elaboration.
void nlModuleExtLibs(nlModuleP root);

// ---------------------------------------------------------------------------------------------
// Processors.

// Loads the model, creates the processors and attaches their libraries; false when there is
// no model. Errors during the build end the process.
bool nlProcRootBuild(nlProcRootP procRoot);
void nlProcRootCopyBusPorts(nlProcRootP procRoot);
void nlProcRootCopyNetPorts(nlProcRootP procRoot);
void nlProcRootCopyFIFOPorts(nlProcRootP procRoot);
void nlProcRootBusPortConnect(nlProcRootP procRoot, nlBusPortConnP conn);
void nlProcRootNetPortConnect(nlProcRootP procRoot, nlNetPortConnP conn);
// Calls the model's pre-parameter-values callback with the processor's parameter block.
void nlProcessorSetTable(nlProcessorP processor, vmiProcessorP vmiProc, void *parameterBlock);
// A command a model registers, as a Command object of the processor or extension instance.
cmdSpecP nlProcessorCommandAdd(vmiProcessorP vmiProc, const char *name, const char *help,
                               cmdRawFn raw, cmdParsedFn parsed, void *user, uint32_t flags);
cmdSpecP nlExtElabCommandAdd(vmiProcessorP vmiProc, nlExtElabP extElab, const char *name,
                             const char *help, cmdRawFn raw, cmdParsedFn parsed, void *user,
                             uint32_t flags);
cmdSpecP nlMMCCommandAdd(void *component, nlMMCP mmc, const char *name, const char *help,
                         cmdRawFn raw, cmdParsedFn parsed, uint32_t flags);
void *nlGetInstructionAttrs(vmiProcessorP vmiProc, uint64_t address, uint32_t select,
                            uint32_t flags);
// The program loaded on the processor and its load offset; else the one the flags name, at 0.
const char *nlProcessorGetApplication(vmiProcessorP vmiProc, uint64_t *offset);
// The processor object of a core handle, or NULL.
nlProcessorP nlProcessorFromVmiProc(vmiProcessorP vmiProc);

// ---------------------------------------------------------------------------------------------
// Memory-model components and extension libraries.

bool nlMMCBuild(nlMMCP mmc);
void nlMMCCopyBusPorts(nlMMCP mmc);
void nlMMCBusPortConnect(nlMMCP mmc, nlBusPortConnP conn);
// The attribute record of the Extension's library, or NULL (also once it was tried).
void *loadExtLib(nlExtensionP extension);
bool nlProcessorExtensionCreate(nlProcessorP processor, nlExtensionP extension, bool portsOnly,
                                bool coreFlag);
bool nlPeripheralExtensionCreate(nlPeripheralP peripheral, nlExtensionP extension);
nlExtensionP nlProcessorExtensionNew(nlProcessorP processor, const char *path, const char *name,
                                     nlParamP params, bool portsOnly, bool mandatory,
                                     bool coreFlag);
// The intercept configuration routines the core calls while it attaches a library; each returns
// the elaboration object, which the core keeps as the instance's platform object.
void *processorInterceptsAndParameters(vmiProcessorP vmiProc, void *library,
                                       const char *instanceName, void *parameterBlock,
                                       nlExtensionP extension);
void *periphInterceptsAndParameters(vmiProcessorP vmiProc, void *library, const char *instanceName,
                                    void *parameterBlock, nlExtensionP extension);
uint32_t mmcPreConstructor(const void *attrs, void *component, const char *name,
                           void *parameterBlock, nlMMCP mmc);

// ---------------------------------------------------------------------------------------------
// Peripherals (the peripheral engine builds them).

void nlPeripheralBuild(nlPeripheralP peripheral);
// Tells the peripheral's serial notifier (opiPeripheralSerialNotify) the port a serial channel
// listens on; its result, or 0 without a notifier.
uint32_t nlPeripheralSerialConnect(struct vmiProcessorS *processor, uint32_t channel,
                                   uint32_t port);

// Memory-mapped registers of the program, attached to the slave port whose window holds them.
nlMMRegisterP nlPeripheralAddMMRegister(vmiProcessorP vmiProc, uint64_t address, uint64_t offset,
                                        const char *name, uint32_t bits, bool isVolatile,
                                        bool readable, bool writable, bool nByte,
                                        const char *description, void *handle);
nlMMRegisterFieldP nlPeripheralAddMMRegisterField(nlMMRegisterP reg, const char *name,
                                                  const char *description, uint32_t bitOffset,
                                                  uint32_t bits, bool readable, bool writable,
                                                  uint64_t reset);
// Masks of one bit per register bit: the read mask clears the bits of fields that are not
// readable, the write mask sets those of writable fields.
void nlPeripheralMMRegisterReadMask(nlMMRegisterP reg, uint8_t *mask);
void nlPeripheralMMRegisterWriteMask(nlMMRegisterP reg, uint8_t *mask);
bool nlPeripheralMMRegisterHasReadMask(nlMMRegisterP reg);
bool nlPeripheralMMRegisterHasWriteMask(nlMMRegisterP reg);

// ---------------------------------------------------------------------------------------------
// Programs.

// The loaded object file, or NULL.
void *nlProcessorApplicationLoad(nlProcessorP processor, const char *path, uint32_t controls,
                                 uint64_t offset);
void *nlMemoryApplicationLoad(nlMemoryP memory, const char *path, uint32_t controls,
                              uint64_t offset);
void *nlBusApplicationLoad(nlBusP bus, const char *path, uint32_t controls, uint64_t offset);
// A model's request to load a program; the result of setting the initial PC, NULL on failure.
void *nlProcessorLoadProgram(vmiProcessorP vmiProc, const char *path, void *unused, bool physical,
                             bool loadAll);
// Once per process: plug-in readers named by objectloader flags, then the built-in readers.
void nlApplicationReadersInstall(void);

// ---------------------------------------------------------------------------------------------
// Program-callable intercepts and destruction.

// The table of _krv* functions a simulated program may call.
const void *nlCorvaneIntercepts(void);
// Swaps the two 32-bit words at the two addresses of the processor's data domain.
bool exchange(vmiProcessorP vmiProc, uint64_t first, uint64_t second);

// Deletes every root module and clears the holder; frees the model loader's records and the
// path substitution rules.
void nlDestructAll(void);

// ---------------------------------------------------------------------------------------------
// Session state kept with the platform: the model-load report and memory statistics.

void nlSetShowLoad(bool flag);
bool nlShowLoadEnabled(void);
// One information line "kind name path" under id when the report is on.
void nlShowLoad(const char *id, const char *kind, const char *name, const char *path);
void nlMemStatsSet(bool flag);
bool nlMemStats(void);
NL_EXTERN_C_END
