// What the platform object model asks of other subsystems.
#pragma once

#include "platform/nl_object.h"

// The processor core's full name of a processor instance handle, or NULL.
const char *nlExtProcessorCoreName(void *vmiProc);

// Fill the port lists of a processor instance or memory-model component from its model.
void nlExtProcRootCopyBusPorts(nlProcRootP procRoot);
void nlExtProcRootCopyNetPorts(nlProcRootP procRoot);
void nlExtProcRootCopyFIFOPorts(nlProcRootP procRoot);
void nlExtMMCCopyBusPorts(nlMMCP mmc);

// The holder of all root modules, made at session start.
nlModuleP nlExtRoot(void);

// The override text that the command line and control files give the formal of an object, or
// NULL; report asks for a report when several entries apply.
const char *nlExtObjectParameterString(nlObjectP object, const char *formal, bool report);

// The next parameter specification of a processor model (the pre-parameter list on the first
// pass), an intercept library on a processor, or a memory-model component; NULL after the last.
struct vmiParamSpecS;
const struct vmiParamSpecS *nlExtProcessorParamSpecNext(void *vmiProc,
                                                        const struct vmiParamSpecS *previous,
                                                        void *parameterBlock, bool firstPass);
const struct vmiParamSpecS *nlExtInterceptParamSpecNext(void *vmiProc, void *library,
                                                        const struct vmiParamSpecS *previous);
const struct vmiParamSpecS *nlExtMMCParamSpecNext(void *component,
                                                  const struct vmiParamSpecS *previous);

// The simulator's standard flags and control files, for the command-line parser interface.
typedef struct argParserS *argParserP;
void nlExtCmdAddStandardFlags(argParserP parser);
bool nlExtCmdReadControlFiles(argParserP parser);
void nlExtCmdActions(void);
const char *nlExtCmdDefaultApplication(void);
