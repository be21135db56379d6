// Forwarders the harness supplies to other subsystems, which call them for services that belong
// to the product. Each calls the one function that serves the request; one whose service is not
// built yet ends the run with "Abort reached" naming it.
#pragma once

#include <cstdint>

#include "common/pool.h"
#include "vmi/vmi_types.h"

// Memory model.
vmiSchedRootP memExtGetSchedRoot(void);

// Memory-model components.
const char *mmcExtGetComponentName(vmimmcComponentP component);
vmiCommandP mmcExtInstallCommand(vmimmcComponentP component, const char *name, const char *help,
                                 const char *argSpec, vmiCommandFn callback, void *userData,
                                 uint32_t flags);

// Object-file readers.
void ofdExtInstallReaders(void);

// Run-time library of models: the account of the tables models create.
memoryAccountP oclAccount(void);

// Intercept libraries: installs a command on the library's platform object; NULL when it has
// none.
vmiCommandP ossExtInstallCommand(vmiProcessorP processor, vmiosObjectP object, const char *name,
                                 const char *help, const char *argSpec, vmiCommandFn callback,
                                 void *userData, uint32_t flags);

// Processor core.
void *pcExtAddIntercepts(void *attributes, vmiosObjectP instance, memoryAccountP account,
                         void *nextTable, const char *name, void *library);
bool pcExtEndInstructionIntercept(void);
vmiCommandP pcExtInstallCommand(vmiProcessorP processor, void *unused, const char *name,
                                const char *help, void *callback, void *userValue,
                                vmiProcessorP owner, uint32_t flags);
vmiCommandArgP pcExtInstallCommandArg(vmiCommandP command, const char *name, const char *help,
                                      uint32_t type, uint32_t flags, bool mandatory,
                                      void *accessor);
void pcExtInstallCommandArgEnum(vmiCommandArgP argument, const char *name, const char *help,
                                uint32_t value);
void pcExtTriggerViewEvent(vmiViewEventP event);
void pcExtWriteNet(vmiProcessorP processor, uint32_t netPort, uint64_t value, void *argument);
bool pcExtNetSaveAll(void *stream, vmiSchedRootP root);
bool pcExtNetRestoreAll(void *stream, vmiSchedRootP root);
bool pcExtConnSaveAll(void *stream, vmiSchedRootP root);
bool pcExtConnRestoreAll(void *stream, vmiSchedRootP root);
bool pcExtMMCSaveAll(void *stream, vmiSchedRootP root);
bool pcExtMMCRestoreAll(void *stream, vmiSchedRootP root);
bool pcExtRootModuleStateSaveCxt(void *stream, void *rootModule);
bool pcExtRootModuleStateRestoreCxt(void *stream, void *rootModule);

// Command-interpreter layer.
void tclExtMessage(const char *severity, const char *id, const char *text);
void tclExtPrintf(const char *text);
void tclExtAbort(const char *text);
uint32_t tclExtErrors(void);
void *tclExtAllCommands(void);
const char *tclExtCurrentProcName(void);
void tclExtSigHandlerInstall(void);
void tclExtCacheCommands(void);
