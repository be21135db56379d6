// The legacy platform interface (version "2.5.0"): one implicit platform built and simulated
// through global functions, exported as the olx family and carried out by the current platform
// interface. The operations are listed once, in olx_entries.def.
#pragma once

#include <cstdarg>

#include "platform/op.h"
#include "session/debug_control.h"
#include "session/debug_watch.h"
#include "session/nets.h"
#include "session/op_session.h"
#include "session/save_restore.h"

extern "C" {

// The interface version legacy platforms are compiled against.
#define OLX_VERSION "2.5.0"

// The legacy notifiers, in the order of the legacy record.
typedef void (*olxRootNotifierFn)(void *userData, nlModuleP root);
typedef bool (*olxProcessorNotifierFn)(void *processor, void *userData);
typedef bool (*olxPeripheralNotifierFn)(void *peripheral, void *userData);
typedef bool (*olxAdvanceNotifierFn)(uint32_t stopTimeCode, void *userData);
typedef void (*olxFinishNotifierFn)(void *object, void *userData);
typedef struct olxNotifiersS {
    olxRootNotifierFn simulationStart;
    olxRootNotifierFn endPeripheralConstruction;
    olxRootNotifierFn endPlatformConstruction;
    olxRootNotifierFn endConstruction;
    olxProcessorNotifierFn afterProcessor;
    olxPeripheralNotifierFn afterPeripheral;
    olxAdvanceNotifierFn timeAdvance;
    olxFinishNotifierFn finish;
    void *userData;
} olxNotifiers;

// A timed trigger: called once with its user data and the simulated time.
typedef void (*olxTriggerFn)(void *userData, long double time);

// One model command: the hierarchical name of the module holding its owner (NULL when empty),
// the owner's name, the extension's name (NULL for a command of the processor itself), the
// command's name and help text.
typedef void (*olxCommandFn)(const char *module, const char *owner, const char *extension,
                             const char *command, const char *help, void *userData);

// Bits of the initialisation attributes of olxInitPlatform.
#define OLX_ATTR_ENABLE_INTERCEPTS 0x1u
#define OLX_ATTR_VERBOSE 0x4u
// Bits of the processor attributes of the processor constructors.
#define OLX_PROC_TRACE 0x1u
#define OLX_PROC_ENABLE_INTERCEPTS 0x10000u
#define OLX_PROC_DEFAULT_SEMIHOST 0x8000u
// The legacy loader flag that becomes NL_LDR_SIGN_EXTEND_ADDR.
#define OLX_LDR_SIGN_EXTEND 0x40u

#define OLX_ENTRY(result, name, parameters, flags, expression) result olx##name parameters;
#define OLX_OWN(result, name, parameters) result olx##name parameters;
#define OLX_NOTHING(name, parameters) void olx##name parameters;
#define OLX_NOT_IMPLEMENTED(name, parameters) void olx##name parameters;
#include "session/olx_entries.def"
#undef OLX_NOT_IMPLEMENTED
#undef OLX_NOTHING
#undef OLX_OWN
#undef OLX_ENTRY
}
