// The test's native library of a peripheral (alias_host.cpp): it keeps the handle of the
// peripheral it is attached to and offers the test two calls that it makes through its own
// binding table, as a peripheral's native library does.
#pragma once

#include "vmi/vmi_types.h"

struct aliasHostTable {
    vmiProcessorP peripheral; // set by the library's constructor
    // Shows the peripheral program's memory from 0 in the window low..high of its bus port.
    Bool (*alias)(vmiProcessorP peripheral, const char *port, Addr low, Addr high);
    // Writes the net of the peripheral's net port of that name.
    void (*writeNet)(vmiProcessorP peripheral, const char *port, Uns64 value);
};

#define ALIAS_HOST_CALLS_SYMBOL "aliasHostCalls"
