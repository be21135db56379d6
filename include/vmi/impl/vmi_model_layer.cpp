/*
 * The stub layer of a model library: the model's own binding table vmiStubs (exported, filled
 * by the engine when it loads the model), its default stubs, the run-time wrappers of
 * vmi_rt.h and the library wrappers of vmi_ocl.h. Compiled into every model together with
 * vmi_mt.cpp and vmi_message.cpp; models are built with hidden visibility, so only modelAttrs
 * and vmiStubs leave the library.
 */
#include <cstdio>
#include <cstdlib>

#include "vmi/model_attrs.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_ocl.h"
#include "vmi/vmi_rt.h"

/* A model linked into the program (VMI_LINKED_MODEL) has no table of its own: its wrappers
   call through the engine's table, filled at session start like every model's. */
#ifndef VMI_LINKED_MODEL
/* A reserved slot, or any slot of a table the engine never filled. The model cannot reach the
   engine's exit path by itself; the host exit runs the handlers the engine registered for it
   (log, result file, temporary model files). */
[[noreturn]] static void modelStubUndefined(const char *name) {
    printf("%s\n: callback undefined\n\n", name);
    fflush(stdout);
    exit(1);
}

#define VMI_STUB_UNDEFINED(name) modelStubUndefined(name)
#define VMI_STUB_TABLE_STORAGE VMI_EXPORT
#include "vmi/impl/vmi_stub_table.inc"
#endif

/* Synchronisation of run-time wrappers called on a parallel worker thread. */
static inline bool parallelWorker(void) {
    return __atomic_load_n(vmiStubs.async, __ATOMIC_RELAXED) != 0;
}

static inline void checkHandle(const void *handle, const char *wrapper, const char *argument) {
    if (!handle) {
        vmiAbort("VMIRT_NULL", "%s : NULL %s", wrapper, argument);
    }
}

#define VMI_FIRST_(first, ...) first
#define VMI_FIRST(...) VMI_FIRST_(__VA_ARGS__, 0)
#define VMI_FIRST_NAME(...) VMI_FIRST_NAME_(__VA_ARGS__, 0)
#define VMI_FIRST_NAME_(first, ...) #first
#define VMI_APPLY(macro, args) macro args

#define VMI_RT_SYNC_NONE(wrapper, args)
#define VMI_RT_SYNC_ALL(wrapper, args)                                                             \
    if (parallelWorker())                                                                          \
        vmiStubs.sync();
#define VMI_RT_SYNC_ALL1(wrapper, args)                                                            \
    checkHandle(VMI_APPLY(VMI_FIRST, args), #wrapper, VMI_APPLY(VMI_FIRST_NAME, args));            \
    if (parallelWorker())                                                                          \
        vmiStubs.sync();
#define VMI_RT_SYNC_PROC(wrapper, args)                                                            \
    checkHandle(VMI_APPLY(VMI_FIRST, args), #wrapper, VMI_APPLY(VMI_FIRST_NAME, args));            \
    if (parallelWorker())                                                                          \
        vmiStubs.syncOrSelf(VMI_APPLY(VMI_FIRST, args));
#define VMI_RT_SYNC_TIMER(wrapper, args)                                                           \
    checkHandle(VMI_APPLY(VMI_FIRST, args), #wrapper, VMI_APPLY(VMI_FIRST_NAME, args));            \
    if (parallelWorker())                                                                          \
        vmiStubs.syncOrSelfTimer(VMI_APPLY(VMI_FIRST, args));

#define VMI_RT_DEF_RT(name, sync, result, params, args, wrapper)                                   \
    result wrapper params { VMI_RT_SYNC_##sync(wrapper, args) return vmiStubs.name args; }
#define VMI_RT_DEF_MT(name, sync, result, params, args, wrapper)
#define VMI_RT_DEF_MSG(name, sync, result, params, args, wrapper)
#define VMI_RT_DEF_SHD(name, sync, result, params, args, wrapper)
#define VMI_RT_DEF_RSV(name, sync, result, params, args, wrapper)
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper)            \
    VMI_RT_DEF_##kind(name, sync, result, params, args, wrapper)
#define VMI_DATA(index, name, binding)
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA

/* Shared data: the scheduler root of the model's platform names the table. */
static vmiSharedDataHandleP findShared(vmiProcessorP processor, const char *version,
                                       const char *key, bool add, Uns64 value) {
    const char *parts[3] = {key, nullptr, nullptr};
    if (processor) {
        parts[0] = vmirtGetProcessorName(processor);
        parts[1] = key;
    }
    vmiSchedRootP root = vmirtGetSchedRoot();
    if (parallelWorker())
        vmiStubs.sync();
    return add ? vmiStubs.findAddSharedData(root, version, parts, value)
               : vmiStubs.findSharedData(root, version, parts);
}

vmiSharedDataHandleP vmirtFindSharedData(const char *version, const char *key) {
    return findShared(nullptr, version, key, false, 0);
}
vmiSharedDataHandleP vmirtFindAddSharedData(const char *version, const char *key, Uns64 value) {
    return findShared(nullptr, version, key, true, value);
}
vmiSharedDataHandleP vmirtFindProcessorSharedData(vmiProcessorP processor, const char *version,
                                                  const char *key) {
    checkHandle(processor, "vmirtFindProcessorSharedData", "processor");
    return findShared(processor, version, key, false, 0);
}
vmiSharedDataHandleP vmirtFindAddProcessorSharedData(vmiProcessorP processor, const char *version,
                                                     const char *key, Uns64 value) {
    checkHandle(processor, "vmirtFindAddProcessorSharedData", "processor");
    return findShared(processor, version, key, true, value);
}
Bool vmirtRemoveSharedData(vmiSharedDataHandleP handle) {
    checkHandle(handle, "vmirtRemoveSharedData", "handle");
    vmiSchedRootP root = vmirtGetSchedRoot();
    if (parallelWorker())
        vmiStubs.sync();
    return vmiStubs.removeSharedData(root, handle);
}
void vmirtSetSharedDataValue(vmiSharedDataHandleP handle, Uns64 value) {
    checkHandle(handle, "vmirtSetSharedDataValue", "handle");
    if (parallelWorker())
        vmiStubs.sync();
    vmiStubs.setSharedDataValue(handle, value);
}
Uns64 vmirtGetSharedDataValue(vmiSharedDataHandleP handle) {
    checkHandle(handle, "vmirtGetSharedDataValue", "handle");
    if (parallelWorker())
        vmiStubs.sync();
    return vmiStubs.getSharedDataValue(handle);
}
void *vmirtRegisterListener(vmiSharedDataHandleP handle, vmiSharedDataListenerFn callback,
                            void *userData) {
    checkHandle(handle, "vmirtRegisterListener", "handle");
    vmiSchedRootP root = vmirtGetSchedRoot();
    if (parallelWorker())
        vmiStubs.sync();
    return vmiStubs.registerListener(root, handle, callback, userData);
}
Bool vmirtUnregisterListener(vmiSharedDataHandleP handle, vmiSharedDataListenerFn callback,
                             void *userData) {
    checkHandle(handle, "vmirtUnregisterListener", "handle");
    vmiSchedRootP root = vmirtGetSchedRoot();
    if (parallelWorker())
        vmiStubs.sync();
    return vmiStubs.unregisterListener(root, handle, callback, userData);
}
Uns32 vmirtWriteListeners(vmiSharedDataHandleP handle, Uns32 id, Uns64 value) {
    checkHandle(handle, "vmirtWriteListeners", "handle");
    if (parallelWorker())
        vmiStubs.sync();
    return vmiStubs.writeListeners(handle, id, value);
}

/* The run-time library. */
#define VMI_OCL_GEN(index, name, result, params, args)                                             \
    result ocl##name params { return ((vmiOciFn_##name *)vmiStubs.runTime[index])args; }
#define VMI_OCL_VAR(index, name, result, params, args)
#define VMI_OCL(index, name, kind, result, params, args)                                           \
    VMI_OCL_##kind(index, name, result, params, args)
#include "vmi/vmi_ocl.def"
#undef VMI_OCL

/* The variable-argument entries are given the text formatted here, so that no argument list
   crosses the table. */
static char *formatText(const char *format, va_list ap) {
    va_list count;
    va_copy(count, ap);
    int length = vsnprintf(nullptr, 0, format, count);
    va_end(count);
    if (length < 0) {
        length = 0;
    }
    char *text = (char *)malloc((size_t)length + 1);
    if (!text) {
        vmiAbort("VMIRT_MEM", "out of memory formatting %d bytes", length);
    }
    vsnprintf(text, (size_t)length + 1, format, ap);
    return text;
}

void oclHTTPKeyPrintf(vmiHTTPChannelP channel, const char *name, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *text = formatText(format, ap);
    va_end(ap);
    ((vmiOciFn_HTTPKeyPrintf *)vmiStubs.runTime[VMI_OCI_HTTPKeyPrintf])(channel, name, "%s", text);
    free(text);
}

void oclHTTPPrintf(vmiHTTPChannelP channel, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *text = formatText(format, ap);
    va_end(ap);
    ((vmiOciFn_HTTPPrintf *)vmiStubs.runTime[VMI_OCI_HTTPPrintf])(channel, "%s", text);
    free(text);
}

Int32 oclSVprintf(vmiStringP sv, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *text = formatText(format, ap);
    va_end(ap);
    Int32 result = ((vmiOciFn_SVprintf *)vmiStubs.runTime[VMI_OCI_SVprintf])(sv, "%s", text);
    free(text);
    return result;
}
