// The hooks of the test's intercept library (async_host.cpp): each intercepted function of the
// peripheral program forwards to the hook of its index, which the test fills before the run.
#pragma once

#include "vmi/vmi_oss_attrs.h"

enum asyncHostFunction {
    ASYNC_HOST_SLEEP,
    ASYNC_HOST_UNTIL_TICKS,
    ASYNC_HOST_FOREVER,
    ASYNC_HOST_TICK,
    ASYNC_HOST_PROBE_DELAYED,
    ASYNC_HOST_PROBE_QUANTUM,
    ASYNC_HOST_FUNCTIONS
};

struct asyncHostHooks {
    vmiosInterceptFn hook[ASYNC_HOST_FUNCTIONS];
};

#define ASYNC_HOST_HOOKS_SYMBOL "asyncHostHooks"
