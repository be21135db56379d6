/*
 * The attribute record of a memory-model component (model type 2): what a component that sits
 * between buses (a cache, an address translator, a transparent observer) exports as
 * modelAttrs. A component has slave ports, to which its clients' buses connect, and master
 * ports towards the memory behind it. A transparent component lets every access pass and is
 * told of each one; a non-transparent one serves the accesses of its slave buses itself. Models
 * are built apart from the engine, so every field's position is part of interface "7.48.0".
 */
#ifndef VMI_MMC_ATTRS_H
#define VMI_MMC_ATTRS_H

#include "vmi/model_attrs.h"
#include "vmi/vmi_param_spec.h"
#include "vmi/vmi_ports.h"
#include "vmi/vmi_proc_info.h"

/* The handle of one connected port, passed as user data to the component's access callbacks:
   the port's name and the component it belongs to. */
typedef struct vmimmcPortS {
    const char *name;
    vmimmcComponentP component;
} vmimmcPort;

typedef void (*vmimmcConstructorFn)(vmimmcComponentP component, Bool isTransparent,
                                    void *parameterValues);
typedef void (*vmimmcComponentFn)(vmimmcComponentP component);
typedef void (*vmimmcSaveFn)(vmimmcComponentP component, vmiSaveContextP context,
                             Uns32 modelVersion);
typedef void (*vmimmcRestoreFn)(vmimmcComponentP component, vmiRestoreContextP context,
                                Uns32 savedModelVersion);
/* Told when the buses a component serves change hands (for instance when another processor
   becomes the active one): the argument is the caller's, previous the result of the component
   refreshed before it in the same call (0 for the first). */
typedef Uns64 (*vmimmcRefreshFn)(vmimmcComponentP component, Uns64 argument, Uns64 previous);
/* Called after each access of a client of a transparent component, with the port as user data.
   A fetch is reported through the read callback. */
typedef void (*vmimmcTransparentFn)(vmiProcessorP processor, Addr address, Uns32 bytes,
                                    const void *value, void *userData, Addr va);
typedef const vmiParamSpec *(*vmimmcParamSpecFn)(vmimmcComponentP component,
                                             const vmiParamSpec *previous);
typedef Uns32 (*vmimmcParamSizeFn)(vmimmcComponentP component);
/* Bus-port descriptors: type vmi_BP_MASTER for a master port, any other for a slave port. */
typedef vmiBusPortP (*vmimmcBusPortFn)(vmimmcComponentP component, vmiBusPortP previous);

typedef struct mmcAttrsS {
    modelAttrsHeader header; /* version, type 2 */
    Uns32 instanceSize;      /* bytes of the component's own data, zeroed at creation */
    Uns32 visibility;
    Uns32 releaseStatus;
    Uns32 reserved;
    vmimmcSaveFn saveCB;
    vmimmcRestoreFn restoreCB;
    Uns32 modelVersion;
    Uns32 reserved2;
    vmimmcConstructorFn constructorCB;
    vmimmcComponentFn postConstructorCB; /* once, before the simulation starts */
    vmimmcComponentFn destructorCB;
    vmimmcRefreshFn refreshCB;
    /* A non-transparent component's slave buses: the port is the user data. */
    vmiMemReadFn readCB;
    vmiMemWriteFn writeCB;
    /* A transparent component's view of its clients' accesses. */
    vmimmcTransparentFn transparentReadCB;
    vmimmcTransparentFn transparentWriteCB;
    vmimmcParamSpecFn paramSpecsCB;
    vmimmcParamSizeFn paramValueSizeCB;
    vmimmcBusPortFn busPortsCB;
    vmiVLNV vlnv;
} mmcAttrs, vmimmcAttrs;
VMI_STATIC_ASSERT(offsetof(vmimmcAttrs, instanceSize) == 16, "component record layout");
VMI_STATIC_ASSERT(offsetof(vmimmcAttrs, saveCB) == 32, "component record layout");
VMI_STATIC_ASSERT(offsetof(vmimmcAttrs, modelVersion) == 48, "component record layout");
VMI_STATIC_ASSERT(offsetof(vmimmcAttrs, constructorCB) == 56, "component record layout");
VMI_STATIC_ASSERT(offsetof(vmimmcAttrs, readCB) == 88, "component record layout");
VMI_STATIC_ASSERT(offsetof(vmimmcAttrs, transparentReadCB) == 104, "component record layout");
VMI_STATIC_ASSERT(offsetof(vmimmcAttrs, busPortsCB) == 136, "component record layout");
VMI_STATIC_ASSERT(offsetof(vmimmcAttrs, vlnv) == 144, "component record layout");
VMI_STATIC_ASSERT(sizeof(vmimmcAttrs) == 176, "component record layout");

#endif /* VMI_MMC_ATTRS_H */
