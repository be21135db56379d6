// View objects of processors and peripheral programs: each publishes itself in the debug
// view-object tree, with a few values and, for processor models, its mode-switch and exception
// events.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

typedef struct dvObjectS *dvObjectP;

extern "C" {

// The processor's view object, made on first request.
dvObjectP opiViewObjectGet(vmiProcessorP processor);
// Once per processor after construction: the view object and its children; the "parent" child,
// or NULL when the processor has no parent processor.
dvObjectP opiCreateDVobjects(vmiProcessorP processor);
void opiViewObjectRename(vmiProcessorP processor, const char *name);
}
