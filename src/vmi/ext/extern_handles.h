// Handles and callback types that forwarders pass between subsystems not built yet. Each handle
// is opaque here; the subsystem that owns it defines the record behind it.
#pragma once

#include <cstdint>

#include "common/model_command.h"
#include "vmi/vmi_types.h"

typedef struct cfEntryS *cfEntryP;             // an entry of the control files
typedef struct recStateS *recStateP;           // the record and replay state of a model
typedef struct recEventS *recEventP;           // the header of a replayed event
typedef struct HTTPObjectS *HTTPObjectP;       // the HTTP channels of one owner
typedef struct gdbtTargetS *gdbtTargetP;       // one connection of the RSP server
typedef struct gdbwProcessS *gdbwProcessP;     // one GDB process
typedef struct gdbwFrameInfoS *gdbwFrameInfoP; // the frame a GDB process reports
typedef struct pseRegisterS *pseRegisterP;     // a register of a peripheral program

// Called with the port of a one-shot listener before it accepts its connection.
typedef void (*gdbwExtPortAnnounceFn)(void *user, uint32_t port);
// Called when a debugger has written simulated memory.
typedef void (*gdbwExtMemNotifierFn)(vmiProcessorP processor, uint64_t address, uint32_t bytes);
// Called for every model command of the platform being debugged.
typedef void (*gdbtExtCommandFn)(cmdSpecP spec, const char *moduleName, const char *ownerName,
                                 const char *extensionName, const char *commandName,
                                 const char *help, uint32_t id, uint32_t flags, void *user);
// Called for every source file of a processor's object files.
typedef void (*gdbtExtFileFn)(const char *file, void *user);
// Told when a range of a bus port connection is mapped (added true) or unmapped.
typedef void (*pseExtBusMapFn)(void *userData, uint64_t low, uint64_t high, bool added);
