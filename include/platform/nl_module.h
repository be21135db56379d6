// Modules: the attribute record of a module model, the specification and connection records that
// module models hand to the constructors, and module instantiation.
//
// These records are compiled into module models built elsewhere, so their layouts are fixed byte
// for byte. A module is empty (a container the platform fills through the interface) or made
// from a module model that exports its nlModuleAttrs as modelAttrs; the engine calls the model
// back through the record's slots, any of which may be NULL.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/nl_object.h"

NL_EXTERN_C_BEGIN

// A formal a module model declares. The default and limits share one area by type.
typedef struct opEnumSpecS {
    const char *name; // NULL ends a list
    const char *description;
    uint32_t value; // 0 after the first entry: one more than the entry before
    uint32_t reserved;
} opEnumSpec;
VMI_STATIC_ASSERT(sizeof(opEnumSpec) == 24, "enumeration specification");

typedef struct opParamSpecS {
    const char *name;
    const char *description;
    const void *reserved;
    uint32_t type; // nlParamType
    uint32_t reserved2;
    union {
        struct {
            uint8_t dflt;
        } boolSpec;
        struct {
            int32_t dflt, min, max;
        } int32Spec;
        struct {
            uint32_t dflt, min, max;
        } uns32Spec;
        struct {
            int64_t dflt, min, max;
        } int64Spec;
        struct {
            uint64_t dflt, min, max;
        } uns64Spec;
        struct {
            double dflt, min, max;
        } doubleSpec;
        struct {
            const char *dflt;
            uint32_t maxLength;
        } stringSpec; // maxLength 0: any
        struct {
            const opEnumSpec *values;
            const opEnumSpec *dflt;
        } enumSpec;
    } u;
} opParamSpec;
VMI_STATIC_ASSERT(offsetof(opParamSpec, type) == 24, "parameter specification");
VMI_STATIC_ASSERT(offsetof(opParamSpec, u.int32Spec.min) == 36, "parameter specification");
VMI_STATIC_ASSERT(offsetof(opParamSpec, u.int32Spec.max) == 40, "parameter specification");
VMI_STATIC_ASSERT(offsetof(opParamSpec, u.int64Spec.min) == 40, "parameter specification");
VMI_STATIC_ASSERT(offsetof(opParamSpec, u.int64Spec.max) == 48, "parameter specification");
VMI_STATIC_ASSERT(offsetof(opParamSpec, u.stringSpec.maxLength) == 40, "parameter specification");
VMI_STATIC_ASSERT(offsetof(opParamSpec, u.enumSpec.dflt) == 40, "parameter specification");

// Ports a module model declares.
typedef struct opBusPortSpecS {
    const char *name;
    const char *description;
    uint8_t mustConnect;
} opBusPortSpec;
typedef struct opNetPortSpecS {
    const char *name;
    const char *description;
    uint32_t type; // nlNetPortType
    uint8_t mustConnect;
} opNetPortSpec;
typedef struct opPacketnetPortSpecS {
    const char *name;
    const char *description;
    uint32_t reserved;
    uint8_t mustConnect;
} opPacketnetPortSpec;
typedef opPacketnetPortSpec opFIFOPortSpec;
VMI_STATIC_ASSERT(offsetof(opBusPortSpec, mustConnect) == 16, "bus port specification");
VMI_STATIC_ASSERT(offsetof(opNetPortSpec, mustConnect) == 20, "net port specification");
VMI_STATIC_ASSERT(offsetof(opPacketnetPortSpec, mustConnect) == 20, "port specification");

// Connections given to module, processor and peripheral constructors. Each array ends at the
// first entry without port name.
typedef struct opBusConnectionS {
    nlBusP bus;
    const char *portName;
    uint64_t addrLo;
    uint64_t addrHi;
    uint8_t slave; // zero: master
    uint8_t dynamic;
} opBusConnection;
VMI_STATIC_ASSERT(sizeof(opBusConnection) == 40, "bus connection");
VMI_STATIC_ASSERT(offsetof(opBusConnection, slave) == 32, "bus connection");

typedef struct opNetConnectionS {
    nlNetP net;
    const char *portName;
} opNetConnection;
typedef struct opPacketnetConnectionS {
    nlPacketnetP packetnet;
    const char *portName;
} opPacketnetConnection;
typedef struct opFIFOConnectionS {
    nlFIFOP fifo;
    const char *portName;
} opFIFOConnection;
VMI_STATIC_ASSERT(sizeof(opNetConnection) == 16, "net connection");

typedef struct opConnectionsS {
    const opBusConnection *busConnections;
    const opNetConnection *netConnections;
    const opPacketnetConnection *packetnetConnections;
    const opFIFOConnection *FIFOConnections;
} opConnections;

// A model's vendor, library, name and version (owned copies in a platform record).
typedef struct vlnvRecordS {
    const char *vendor;
    const char *library;
    const char *name;
    const char *version;
} vlnvRecord, *vlnvRecordP;

typedef void (*nlModuleFn)(nlModuleP module, void *object);
typedef void (*nlModuleSaveFn)(nlModuleP module, void *object, void *context);
typedef const opBusPortSpec *(*nlBusPortSpecFn)(nlModuleP module, void *object,
                                                const opBusPortSpec *previous);
typedef const opFIFOPortSpec *(*nlFIFOPortSpecFn)(nlModuleP module, void *object,
                                                  const opFIFOPortSpec *previous);
typedef const opNetPortSpec *(*nlNetPortSpecFn)(nlModuleP module, void *object,
                                                const opNetPortSpec *previous);
typedef const opPacketnetPortSpec *(*nlPacketnetPortSpecFn)(nlModuleP module, void *object,
                                                            const opPacketnetPortSpec *previous);
typedef const opParamSpec *(*nlParamSpecFn)(nlModuleP module, const opParamSpec *previous);
typedef void (*nlDiagnosticLevelFn)(nlModuleP module, void *object, uint32_t level);

typedef struct nlModuleAttrsS {
    const char *versionString; // "3.7.0"
    uint32_t type;             // 3: module
    uint32_t reserved;
    const char *name;    // default instance name
    uint32_t objectSize; // bytes of zeroed instance data, 0 for none
    uint32_t visibility;
    uint32_t releaseStatus;
    uint32_t purpose;
    uint8_t saveRestore;
    uint8_t reserved2[7];
    vlnvRecord vlnv;
    nlModuleFn constructCB;
    nlModuleFn postConstructCB;
    nlModuleFn preSimulateCB;
    nlModuleFn simulateCB;
    nlModuleFn postSimulateCB;
    nlModuleFn destructCB;
    nlModuleSaveFn saveCB;
    nlModuleSaveFn restoreCB;
    nlBusPortSpecFn busPortSpecsCB;
    nlFIFOPortSpecFn FIFOPortSpecCB;
    nlNetPortSpecFn netPortSpecsCB;
    nlPacketnetPortSpecFn packetnetPortSpecCB;
    nlParamSpecFn paramSpecsCB;
    nlDiagnosticLevelFn diagnosticLevelCB;
} nlModuleAttrs;
VMI_STATIC_ASSERT(offsetof(nlModuleAttrs, objectSize) == 24, "module attributes");
VMI_STATIC_ASSERT(offsetof(nlModuleAttrs, saveRestore) == 40, "module attributes");
VMI_STATIC_ASSERT(offsetof(nlModuleAttrs, vlnv) == 48, "module attributes");
VMI_STATIC_ASSERT(offsetof(nlModuleAttrs, constructCB) == 80, "module attributes");
VMI_STATIC_ASSERT(offsetof(nlModuleAttrs, saveCB) == 128, "module attributes");
VMI_STATIC_ASSERT(offsetof(nlModuleAttrs, paramSpecsCB) == 176, "module attributes");
VMI_STATIC_ASSERT(sizeof(nlModuleAttrs) == 192, "module attributes");

// The interface version of platforms and module models.
#define NL_OP_VERSION "3.7.0"

// A root module under the holder of all root modules; attributes and name may be NULL.
nlModuleP opiRootModuleNew(const nlModuleAttrs *attrs, const char *name, nlParamP params);
// A module made from the model at path (an empty module when it cannot be loaded).
nlModuleP opiModuleNew(nlModuleP parent, const char *path, const char *name,
                       const opConnections *connections, nlParamP params);
nlModuleP opiModuleNewFromAttrs(nlModuleP parent, const nlModuleAttrs *attrs, const char *name,
                                const opConnections *connections, nlParamP params);
// A root module made from a module model; a NULL path is fatal (OP_NFP).
nlModuleP opiFixedModuleNew(const char *path, void *ignored, nlParamP params);
// A bare module with its own name space.
nlModuleP nlEmptyModuleNew(void);
void opiModuleNameChange(nlModuleP module, const char *name);

vlnvRecordP opiVLNVNew(const char *vendor, const char *library, const char *name,
                       const char *version);
void opiVLNVOld(vlnvRecordP vlnv);
const char *opiVLNVVendor(vlnvRecordP vlnv);
const char *opiVLNVLibrary(vlnvRecordP vlnv);
const char *opiVLNVName(vlnvRecordP vlnv);
const char *opiVLNVVersion(vlnvRecordP vlnv);
// The path of the one model of the kind that matches (NULL when none); mode is nlVLNVError.
const char *opiVLNVString(const char *root, const char *vendor, const char *library,
                          const char *name, const char *version, uint32_t kind,
                          uint32_t searchOption, uint32_t mode);
typedef void (*nlVLNVIterFn)(const char *path, const char *vendor, const char *library,
                             const char *name, const char *version, void *user);
void opiVLNVIter(const char *root, const char *vendor, const char *library, const char *name,
                 const char *version, uint32_t kind, nlVLNVIterFn callback, void *user);

// ORs mask into the flags word of the object's root module.
void opiSessionFeaturesSet(nlObjectP object, uint64_t mask);
NL_EXTERN_C_END
