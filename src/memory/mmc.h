// Memory-model components: loaded models that sit between buses. A component's slave ports take
// its clients' buses, its master ports lead to the memory behind it. A transparent component is
// bridged through and told of every access; a non-transparent one serves its slave buses as a
// device.
#pragma once

#include <cstdint>

#include "memory/mem_records.h"
#include "vmi/vmi_mmc_attrs.h"

struct srSaveCxt;
struct srRestoreCxt;

// What the platform is called with while a component is made: first before the model's
// constructor (it fills the parameter values), second after it; either may be null. The layout
// is the platform's intercept configuration record.
typedef uint32_t (*mmcPlatformFn)(const void *attrs, void *component, const char *name,
                                  void *parameterValues, void *platformData);
struct mmcPlatformCallbacks {
    mmcPlatformFn first;
    mmcPlatformFn second;
};

vmimmcComponentP mmcAllocComponent(pcSchedRoot *root, const char *name, void *object,
                                   const mmcAttrs *attrs, const mmcPlatformCallbacks *platform,
                                   void *platformData, bool transparent);
// Frees a component when its platform goes, after the scheduler whose list holds it.
void mmcFreeComponent(vmimmcComponentP component);
void mmcConnectPort(const char *name, vmimmcComponentP component, const char *portName,
                    memDomain *domain, bool isMaster);
bool mmcSave(srSaveCxt *stream, vmimmcComponentP component);
bool mmcRestore(srRestoreCxt *stream, vmimmcComponentP component);

// Refresh callbacks: of the component owning the domain's slave port, of the port's component,
// and of both domains' components (the second given the first's result). Each returns the last
// result, 0 when no callback ran.
uint64_t mmcRefreshFull(memDomain *domain, uint64_t argument, uint64_t previous);
uint64_t mmcRefreshOverlay(vmimmcPortP port, uint64_t argument, uint64_t previous);
uint64_t mmcRefreshPair(memDomain *domain, memDomain *other, uint64_t argument);
// What a component asks for its own master side: the components on the buses of its master
// ports are refreshed (only the transparent ones when transparentOnly).
void mmcRefreshNext(vmimmcComponentP component, bool transparentOnly);

// Queries.
vmiBusPortP mmcGetNextBusPort(vmimmcComponentP component, vmiBusPortP previous);
const vmiParamSpec *mmcGetNextParameter(vmimmcComponentP component, const vmiParamSpec *previous);
const vmiVLNV *mmcGetVLNV(vmimmcComponentP component);
uint32_t mmcGetReleaseStatus(vmimmcComponentP component);
uint32_t mmcGetVisibility(vmimmcComponentP component);
const mmcAttrs *mmcGetAttrs(vmimmcComponentP component);
void *mmcGetPortAttrsImpl(vmimmcPortP port);
const char *mmcGetComponentNameImpl(vmimmcComponentP component);
// The platform object the component was made for.
void *mmcGetComponentObject(vmimmcComponentP component);
vmimmcPortP mmcGetNextPortImpl(vmimmcComponentP component, const char *portName);
memDomain *mmcGetNextDomainImpl(vmimmcComponentP component, const char *portName);
vmimmcPortP mmcGetDomainSlavePort(memDomain *domain);

// Model commands under the component.
vmiCommandP mmcAddCommand(vmimmcComponentP component, const char *name, const char *help,
                          vmimmcCommandFn callback, uint32_t flags);
vmiCommandP mmcAddCommandParse(vmimmcComponentP component, const char *name, const char *help,
                               vmimmcCommandParseFn callback, uint32_t flags);
