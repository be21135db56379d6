/*
 * Descriptions that a processor model hands to the engine and owns: registers and their
 * groups, processor modes and exceptions. The engine reads them through the model's iterators
 * and never copies them; their layouts are part of interface version "7.48.0".
 */
#ifndef VMI_REG_INFO_H
#define VMI_REG_INFO_H

#include "vmi/vmi_types.h"

/* Default register access of a model, and the read and write callbacks of one register. */
typedef Bool (*vmiRegAccessFn)(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer);

/* The callback value that selects raw access through the second raw offset. */
#define VMI_REG_RAW_CB ((vmiRegAccessFn)(~(uintptr_t)0))

typedef struct vmiRegGroupS {
    const char *name;
} vmiRegGroup;

/* Register usage (bits 0-2 of the flags byte). */
typedef enum vmiRegUsage {
    vmi_REG_NONE = 0,
    vmi_REG_PC = 1,
    vmi_REG_SP = 2,
    vmi_REG_FP = 3,
    vmi_REG_LR = 4
} vmiRegUsage;

/* Register access (bits 3-4 of the flags byte). */
#define VMI_REG_ACCESS_R 0x08u
#define VMI_REG_ACCESS_W 0x10u
#define VMI_REG_ACCESS_RW 0x18u
#define VMI_REG_NO_SAVE_RESTORE 0x20u
#define VMI_REG_VOLATILE 0x40u
#define VMI_REG_NO_MAP 0x80u
/* Bits of the second flags byte. */
#define VMI_REG_GIVE_WAY 0x01u
#define VMI_REG_EXTENSION 0x02u

typedef struct vmiRegInfoS {
    const char *name;
    const char *description;
    vmiRegGroupCP group;
    Uns32 gdbIndex; /* 0: none */
    Uns8 flags;     /* usage | access | VMI_REG_NO_SAVE_RESTORE ... */
    Uns8 flags2;    /* VMI_REG_GIVE_WAY | VMI_REG_EXTENSION */
    Uns16 reserved;
    Uns32 bits;
    Uns32 reserved2;
    vmiRegAccessFn readCB;  /* null: the model's default read; VMI_REG_RAW_CB: raw2 */
    vmiRegAccessFn writeCB; /* null: the model's default write; VMI_REG_RAW_CB: raw2 */
    vmiReg raw;             /* kind VMI_REG_KIND_REG: the register lives at raw.offset */
    Int64 raw2;             /* second raw offset */
    void *userData;
} vmiRegInfo;
VMI_STATIC_ASSERT(offsetof(vmiRegInfo, group) == 16, "register description layout");
VMI_STATIC_ASSERT(offsetof(vmiRegInfo, gdbIndex) == 24, "register description layout");
VMI_STATIC_ASSERT(offsetof(vmiRegInfo, flags) == 28, "register description layout");
VMI_STATIC_ASSERT(offsetof(vmiRegInfo, flags2) == 29, "register description layout");
VMI_STATIC_ASSERT(offsetof(vmiRegInfo, bits) == 32, "register description layout");
VMI_STATIC_ASSERT(offsetof(vmiRegInfo, readCB) == 40, "register description layout");
VMI_STATIC_ASSERT(offsetof(vmiRegInfo, raw) == 56, "register description layout");
VMI_STATIC_ASSERT(offsetof(vmiRegInfo, raw2) == 72, "register description layout");
VMI_STATIC_ASSERT(sizeof(vmiRegInfo) == 88, "register description layout");

#define VMI_REG_USAGE(info) ((info)->flags & 7u)
#define VMI_REG_ACCESS(info) (((info)->flags >> 3) & 3u)

/* Register-list kinds of the register iterator. */
typedef enum vmiRegListKind {
    VMI_REGLIST_ALL = 0,     /* every register */
    VMI_REGLIST_GPACKET = 1, /* the debugger's general-register packet */
    VMI_REGLIST_PPACKET = 2  /* the debugger's single-register accesses */
} vmiRegListKind;

typedef struct vmiModeInfoS {
    const char *name;
    Uns32 code;
    const char *description;
} vmiModeInfo;
VMI_STATIC_ASSERT(offsetof(vmiModeInfo, code) == 8, "mode description layout");
VMI_STATIC_ASSERT(offsetof(vmiModeInfo, description) == 16, "mode description layout");

typedef struct vmiExceptionInfoS {
    const char *name;
    Uns32 code;
    const char *description;
} vmiExceptionInfo;
VMI_STATIC_ASSERT(offsetof(vmiExceptionInfo, code) == 8, "exception description layout");
VMI_STATIC_ASSERT(offsetof(vmiExceptionInfo, description) == 16, "exception description layout");

#endif /* VMI_REG_INFO_H */
