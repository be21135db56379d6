/*
 * The processor-information record a processor model returns from its information callback:
 * what the platform builder and the run-time interface need to know of the model before and
 * after it is built (its name, the libraries it wants attached, its debugger, its ELF codes).
 * The model owns the record; the engine only reads it.
 */
#ifndef VMI_PROC_INFO_H
#define VMI_PROC_INFO_H

#include "vmi/vmi_types.h"

/* A model library named by vendor, library, name and version; a null field matches any. */
typedef struct vmiVLNVS {
    const char *vendor;
    const char *library;
    const char *name;
    const char *version;
} vmiVLNV, *vmiVLNVP;
VMI_STATIC_ASSERT(sizeof(vmiVLNV) == 32, "VLNV record layout");

typedef struct vmiProcInfoS {
    vmiVLNV vlnv;                       /* the model itself */
    vmiVLNV defaultSemihost;            /* attached when "defaultsemihost" is set */
    const vmiVLNV *mandatoryExtensions; /* attached always; ends at an entry without name */
    const char *gdbPath;                /* the debugger of the architecture */
    const char *gdbFlags;               /* extra debugger arguments */
    vmiVLNV helper;                     /* the tool library ("enabletools") */
    vmiVLNV debugHelper;                /* the debug-support library */
    const vmiVLNV *pseSemihost;         /* peripheral-program models: their native semihost */
    Uns32 endian;                       /* 0 little, otherwise big */
    Uns8 fixedEndian;                   /* 0: the model works in either endianness */
    Uns8 elfFlag;                       /* returned with the ELF codes */
    Uns8 loadPhysical;                  /* programs load at their physical addresses */
    Uns8 parallelQualified;             /* qualified for parallel simulation */
    Uns8 amp;                           /* asymmetric multiprocessor */
    Uns8 reserved[3];
    Uns32 elfCode;               /* principal ELF machine code, or 0 */
    const Uns32 *otherElfCodes;  /* further accepted codes ending with 0, or null */
    const char *gdbInitCommands; /* commands given to the debugger at its start */
    const char *family;
    const char *groupH;
    const char *groupL;
    const char *alternateName;
    Uns32 gdbSnapAddress;        /* reported to debugger front ends; 0 when none */
} vmiProcInfo;
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, defaultSemihost) == 32, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, mandatoryExtensions) == 64, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, helper) == 88, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, debugHelper) == 120, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, pseSemihost) == 152, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, endian) == 160, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, fixedEndian) == 164, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, loadPhysical) == 166, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, amp) == 168, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, elfCode) == 172, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, otherElfCodes) == 176, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, family) == 192, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, alternateName) == 216, "processor information layout");
VMI_STATIC_ASSERT(offsetof(vmiProcInfo, gdbSnapAddress) == 224, "processor information layout");
VMI_STATIC_ASSERT(sizeof(vmiProcInfo) == 232, "processor information layout");

#endif /* VMI_PROC_INFO_H */
