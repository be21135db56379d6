// Applying the standard flags to a platform. Most flags supply the value of a formal: the
// parameter readers ask cfObjectParameterString first, which answers from --override entries
// and from the flags that the flag-to-formal table maps onto formals. The others are applied by
// name at fixed moments of building and starting a platform.
#pragma once

#include <cstdint>

#include "platform/nl_object.h"
#include "session/control_file.h"
#include "vmi/vmi_types.h"

extern "C" {

// The text value the command line and control files give an object's formal, or NULL. report
// asks for the report of several applying entries (CF_PMM, CF_FMM). The record and replay file
// names live in one buffer that the next such call overwrites.
const char *cfObjectParameterString(nlObjectP object, const char *formal, bool report);

// One row of the flag-to-formal table.
typedef struct cfInfoRowS {
    uint32_t type;
    uint32_t mask; // kinds of object the formal belongs to
    const char *formal;
} cfInfoRow;
// The row of an entry type 0..130.
const cfInfoRow *cfInfoRowOf(uint32_t type);

// Appliers, each called at its moment of the build and the start of simulation.
void cfProcRootApplyExtLibs(nlProcRootP procRoot);
void cfExtLibOnPeripheral(nlPeripheralP peripheral);
void cfApplyPostBuild(nlModuleP root);
void cfRegisterSet(nlModuleP root);
void cfApplicationLoad(nlModuleP root);
void cfApplyDebugProcessors(nlModuleP root);
void cfApplyDebugProcessorGroups(nlModuleP root);
void cfShowHierarchy(nlModuleP root);
void cfNetMonitor(nlModuleP root);
void cfCallCommands(nlModuleP root);

// Whether any listing entry exists (the simulation is then skipped).
bool cfWillShowHierarchy(void);
// The program for a processor: the first symbol file whose target matches it, else the first
// object file that matches; NULL for none.
const char *cfProcessorApplication(nlProcessorP processor);
// The leading processor of the processor's debug group (NULL without group, and for the leader).
nlProcessorP cfGetProcessorGroupReference(nlProcessorP processor);
vmiProcessorP cfGetVmiProcessorGroupReference(vmiProcessorP processor);
}

// Target matching of processor and peripheral values: the target's parts against the object's
// name and its enclosing modules. With inside set the last part names something inside the
// object (a register, an extension instance).
bool cfMatchProcPeriph(nlObjectP object, const char *const *parts, uint32_t count, bool inside);
// Parameter targets: the parts against the object's name and its naming parents, a short target
// matching at any depth. override marks an override (for the CF_PMP warning).
bool cfMatchObject(nlObjectP object, const char *const *parts, uint32_t count, cfEntryP override);
