/*
 * The types of the session's part of the published platform interface: the debugger's hook
 * table, triggers, stop handlers, command visits, monitors of nets and packet networks, and the
 * watchpoints of the debug interface.
 */
#ifndef PLATFORM_NL_SESSION_H
#define PLATFORM_NL_SESSION_H

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

/* The debugger's hook table. The first four are called with the root module; the scheduler
   calls the others with its own arguments. */
typedef void (*nlRootHookFn)(nlModuleP root, void *user);
typedef bool (*nlProcHookFn)(void *processorObject, void *user);
typedef bool (*nlPeriphHookFn)(void *description, void *user);
typedef bool (*nlAdvanceHookFn)(uint32_t stopTimeCode, void *user);
typedef void (*nlFinishHookFn)(void *processorObject, void *user);
typedef struct nlDebuggerNotifiersS {
    nlRootHookFn simStart;
    nlRootHookFn endPeripheralCons;
    nlRootHookFn endPlatformCons;
    nlRootHookFn endCons;
    nlProcHookFn postProc;
    nlPeriphHookFn postPeriph;
    nlAdvanceHookFn advance;
    nlFinishHookFn finish;
    void *userData;
} nlDebuggerNotifiers;

typedef void (*nlTriggerFn)(nlModuleP module, void *user);
typedef struct nlTriggerS *nlTriggerP;

typedef void (*nlStopHandlerFn)(nlProcessorP processor, uint32_t reason, void *user);
typedef uint32_t (*nlCommandVisitFn)(nlCommandP command, void *user);

/* A platform-interface monitor of net writes. */
typedef void (*nlNetWriteFn)(void *userData, uint64_t value);
typedef struct nlPacketnetReceiverS *nlPacketnetReceiverP;
typedef void (*nlPacketnetWriteFn)(void *data, uint32_t bytes, void *userData);

/* Watchpoints of the debug interface. */
typedef struct wpWatchpoint *nlWatchpointP;
/* An access in a watched range, with the accessing processor's platform object; true means the
   access is ignored, false triggers the watchpoint and stops the processor. */
typedef bool (*nlMemWatchpointFn)(nlProcessorP processor, nlWatchpointP watchpoint,
                                  uint64_t address, uint64_t va, uint32_t bytes, void *userData,
                                  void *value);
/* A register or mode change or an exception of a processor; true accepts it without a stop. */
typedef bool (*nlProcessorWatchpointFn)(nlWatchpointP watchpoint, nlProcessorP processor,
                                        void *userData);

NL_EXTERN_C_END

#endif /* PLATFORM_NL_SESSION_H */
