/*
 * Parameter specifications of processor models, intercept libraries and memory-model components.
 * A model describes each of its parameters with one vmiParamSpec; the engine makes a formal of it
 * and, once the value is resolved, stores the value at valueOffset in the model's parameter block
 * and the byte 1 at setOffset (when non-zero) if an override or a platform parameter gave it.
 */
#ifndef VMI_PARAM_SPEC_H
#define VMI_PARAM_SPEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VMI_PARAM_ASSERT(c, m) static_assert(c, m)
#else
#define VMI_PARAM_ASSERT(c, m) _Static_assert(c, m)
#endif

typedef enum vmiParamType {
    VMI_PT_BOOL = 0,
    VMI_PT_INT32 = 1,
    VMI_PT_INT64 = 2,
    VMI_PT_UNS32 = 3,
    VMI_PT_UNS64 = 4,
    VMI_PT_DOUBLE = 5,
    VMI_PT_STRING = 6,
    VMI_PT_ENUM = 7,
    VMI_PT_ENDIAN = 8,
    VMI_PT_PTR = 9
} vmiParamType;

/* One legal value of an enumerated parameter; a list of them ends at a NULL name. */
typedef struct vmiEnumParameterS {
    const char *name;
    uint32_t value;
    uint32_t reserved;
    const char *description;
    const void *reserved2;
} vmiEnumParameter, *vmiEnumParameterP;

/* A named group of parameters, shown together in listings. */
typedef struct vmiParameterGroupS {
    const char *name;
} vmiParameterGroup, *vmiParameterGroupP;

typedef struct vmiParamSpecS {
    const char *name;
    uint32_t type; /* vmiParamType */
    uint32_t reserved;
    uint32_t valueOffset;
    uint32_t setOffset; /* 0: no set flag */
    const char *description;
    const void *reserved2;
    vmiParameterGroupP group;
    union {
        struct { uint8_t defaultValue; } boolParam;
        struct { int32_t defaultValue, min, max; } int32Param;
        struct { uint32_t defaultValue, min, max; } uns32Param;
        struct { int64_t defaultValue, min, max; } int64Param;
        struct { uint64_t defaultValue, min, max; } uns64Param;
        struct { double defaultValue, min, max; } doubleParam;
        struct { const char *defaultValue; } stringParam;
        struct { vmiEnumParameterP legalValues; vmiEnumParameterP defaultValue; } enumParam;
    } u;
} vmiParamSpec, *vmiParamSpecP;

VMI_PARAM_ASSERT(sizeof(vmiEnumParameter) == 32, "enumeration entry size");
VMI_PARAM_ASSERT(offsetof(vmiEnumParameter, value) == 8, "enumeration value offset");
VMI_PARAM_ASSERT(offsetof(vmiEnumParameter, description) == 16, "enumeration description offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, type) == 8, "type offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, valueOffset) == 16, "value offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, setOffset) == 20, "set-flag offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, description) == 24, "description offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, group) == 40, "group offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, u.int32Param.min) == 52, "32-bit minimum offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, u.int32Param.max) == 56, "32-bit maximum offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, u.int64Param.min) == 56, "64-bit minimum offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, u.doubleParam.max) == 64, "64-bit maximum offset");
VMI_PARAM_ASSERT(offsetof(vmiParamSpec, u.enumParam.defaultValue) == 56, "enum default offset");

#endif /* VMI_PARAM_SPEC_H */
