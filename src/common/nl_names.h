// Enumerations of the platform interface that the foundation's command-line parser and the
// memory model use, with their name functions.
#pragma once

// They are part of the published interface, which declares them in a form C reads too.
#include "platform/op_types.h"
