/*
 * Run-time services of the engine as a model calls them. Each wrapper checks its handle, lets
 * a parallel worker thread synchronise first (slots 3-5) and calls its slot of the model's own
 * binding table. The wrapper of each slot is named in vmi_slots.def.
 */
#ifndef VMI_RT_H
#define VMI_RT_H

#include "vmi/vmi_stubs.h"

VMI_BEGIN_DECLS

#define VMI_RT_DECL_RT(result, wrapper, params) result wrapper params;
#define VMI_RT_DECL_MT(result, wrapper, params)
#define VMI_RT_DECL_MSG(result, wrapper, params)
#define VMI_RT_DECL_SHD(result, wrapper, params)
#define VMI_RT_DECL_RSV(result, wrapper, params)
#define VMI_SLOT(index, name, kind, sync, stub, result, params, args, binding, wrapper)           \
    VMI_RT_DECL_##kind(result, wrapper, params)
#define VMI_DATA(index, name, binding)
#include "vmi/vmi_slots.def"
#undef VMI_SLOT
#undef VMI_DATA

/* Shared data between models of one platform. Entries are named by their key, or, for the
   processor-scoped forms, by the processor's name followed by the key; every party names the
   same version. */
vmiSharedDataHandleP vmirtFindSharedData(const char *version, const char *key);
vmiSharedDataHandleP vmirtFindAddSharedData(const char *version, const char *key, Uns64 value);
vmiSharedDataHandleP vmirtFindProcessorSharedData(vmiProcessorP processor, const char *version,
                                                  const char *key);
vmiSharedDataHandleP vmirtFindAddProcessorSharedData(vmiProcessorP processor,
                                                     const char *version, const char *key,
                                                     Uns64 value);
Bool vmirtRemoveSharedData(vmiSharedDataHandleP handle);
void vmirtSetSharedDataValue(vmiSharedDataHandleP handle, Uns64 value);
Uns64 vmirtGetSharedDataValue(vmiSharedDataHandleP handle);
void *vmirtRegisterListener(vmiSharedDataHandleP handle, vmiSharedDataListenerFn callback,
                            void *userData);
Bool vmirtUnregisterListener(vmiSharedDataHandleP handle, vmiSharedDataListenerFn callback,
                             void *userData);
Uns32 vmirtWriteListeners(vmiSharedDataHandleP handle, Uns32 id, Uns64 value);

VMI_END_DECLS

#endif /* VMI_RT_H */
