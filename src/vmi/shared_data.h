// Data shared between models of one platform: named entries with a 64-bit value, a version
// every party must agree on, and listeners that any party can call. One table per scheduler
// root; a handle is the entry of the table.
#pragma once

#include "common/pool.h"
#include "common/symtab.h"
#include "vmi/vmi_types.h"

typedef struct nlObjectS *nlObjectP;

symbolTableP shdNewSharedTable(memoryAccountP account);
void shdFreeSharedTable(memoryAccountP account, symbolTableP table);

// The name is a null-terminated list of components joined with "/".
vmiSharedDataHandleP shdFindSharedData(vmiSchedRootP root, const char *version,
                                       const char *const *nameParts);
vmiSharedDataHandleP shdFindAddSharedData(vmiSchedRootP root, const char *version,
                                          const char *const *nameParts, Uns64 value);
Bool shdRemoveSharedData(vmiSchedRootP root, vmiSharedDataHandleP handle);
void shdSetSharedDataValue(vmiSharedDataHandleP handle, Uns64 value);
Uns64 shdGetSharedDataValue(vmiSharedDataHandleP handle);
void *shdRegisterListener(vmiSchedRootP root, vmiSharedDataHandleP handle,
                          vmiSharedDataListenerFn callback, void *userData);
Bool shdUnregisterListener(vmiSchedRootP root, vmiSharedDataHandleP handle,
                           vmiSharedDataListenerFn callback, void *userData);
Uns32 shdWriteListeners(vmiSharedDataHandleP handle, Uns32 id, Uns64 value);

// The platform interface's forms: any object of a platform names its scheduler root; the name
// is one component.
extern "C" {
vmiSharedDataHandleP opiSharedDataFind(nlObjectP object, const char *version, const char *name);
vmiSharedDataHandleP opiSharedDataFindAdd(nlObjectP object, const char *version, const char *name,
                                          Uns64 value);
Bool opiSharedDataDelete(nlObjectP object, vmiSharedDataHandleP handle);
Uns64 opiSharedDataValueGet(vmiSharedDataHandleP handle);
void opiSharedDataValueSet(vmiSharedDataHandleP handle, Uns64 value);
void *opiSharedDataListenerRegister(nlObjectP object, vmiSharedDataHandleP handle,
                                    vmiSharedDataListenerFn callback, void *userData);
Bool opiSharedDataListenerUnregister(nlObjectP object, vmiSharedDataHandleP handle,
                                     vmiSharedDataListenerFn callback, void *userData);
Uns32 opiSharedDataListenersWrite(vmiSharedDataHandleP handle, Uns32 id, Uns64 value);
}
