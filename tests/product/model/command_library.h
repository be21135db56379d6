// The instance of the command library (command_library.cpp), which tests read directly.
#pragma once

#include "vmi/vmi_types.h"

struct commandLibraryObject {
    vmiosObjectP self;       // the instance the constructor was given
    vmiProcessorP processor; // the processor it was made for
    vmiCommandP show, set;   // what adding the commands returned
    Uns32 times;             // the arguments of "set"
    const char *label;
    char answer[256];
};
