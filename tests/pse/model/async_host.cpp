// An intercept library as a user writes one, attached to a peripheral by path: it serves six
// functions of the peripheral program, the first three asynchronously (they may take long on
// the host). Each forwards to the hook the test set.
#include "async_host.h"

#include "vmi/model_attrs.h"

extern "C" {
VMI_EXPORT asyncHostHooks asyncHostHooks = {};
}

namespace {

template <int I>
void forward(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, const char *name,
             void *userData, Bool atOpaqueIntercept) {
    if (vmiosInterceptFn hook = asyncHostHooks.hook[I]) {
        hook(processor, object, thisPC, name, userData, atOpaqueIntercept);
    }
}

using Attrs = VMIOS_ATTRS_WITH_INTERCEPTS(ASYNC_HOST_FUNCTIONS);

vmiosInterceptDesc intercept(const char *symbol, vmiosInterceptFn fn, bool async) {
    vmiosInterceptDesc d = {};
    d.symbol = symbol;
    d.flags = VMIOS_INTERCEPT_OPAQUE | (async ? VMIOS_INTERCEPT_ASYNC : 0);
    d.interceptCB = fn;
    return d;
}

Attrs makeAttrs() {
    Attrs a = {};
    a.attrs.header.versionString = VMI_VERSION;
    a.attrs.header.modelType = MDL_EXTENSION;
    a.attrs.defaultName = "asyncHost";
    a.attrs.objectSize = 16;
    a.attrs.vlnv = {"zlk.test", "pse", "asyncHost", "1.0"};
    a.intercepts[0] = intercept("hostSleep", forward<ASYNC_HOST_SLEEP>, true);
    a.intercepts[1] = intercept("hostUntilTicks", forward<ASYNC_HOST_UNTIL_TICKS>, true);
    a.intercepts[2] = intercept("hostForever", forward<ASYNC_HOST_FOREVER>, true);
    a.intercepts[3] = intercept("hostTick", forward<ASYNC_HOST_TICK>, false);
    a.intercepts[4] = intercept("hostProbeDelayed", forward<ASYNC_HOST_PROBE_DELAYED>, false);
    a.intercepts[5] = intercept("hostProbeQuantum", forward<ASYNC_HOST_PROBE_QUANTUM>, false);
    return a;
}

} // namespace

extern "C" {
VMI_EXPORT Attrs modelAttrs = makeAttrs();
}
