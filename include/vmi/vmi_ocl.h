/*
 * The run-time library offered to models: instruction attributes, HTTP page output, tables of
 * 64-bit keys, symbol tables and growable strings. The engine's entries are the oci functions;
 * a model calls its ocl wrappers, which reach entry k of the table whose address the binding
 * table holds at byte 3856.
 */
#ifndef VMI_OCL_H
#define VMI_OCL_H

#include "vmi/vmi_stubs.h"

typedef struct octiaAttrS *octiaAttrP;
typedef struct octiaFetchRecordS *octiaFetchRecordP;
typedef struct octiaMemAccessS *octiaMemAccessP;
typedef struct octiaNextPCS *octiaNextPCP;
typedef struct octiaAddrRangeS *octiaAddrRangeP;
typedef struct octiaRegListS *octiaRegListP;
typedef struct octiaAddrExpS *octiaAddrExpP;
typedef struct vmiHash64TableS *vmiHash64TableP;
typedef struct vmiHash64EntryS *vmiHash64EntryP;
typedef struct vmiSymbolTableS *vmiSymbolTableP;
typedef struct vmiSymbolEntryS *vmiSymbolEntryP;
typedef struct vmiStringS *vmiStringP;
typedef void (*vmiHash64IterFn)(vmiHash64EntryP entry, void *userData);
typedef int (*vmiSymbolIterFn)(vmiSymbolEntryP entry, void *userData);

/* Type and index of each entry: vmiOciFn_<name>, VMI_OCI_<name>. */
#define VMI_OCL(index, name, kind, result, params, args) typedef result vmiOciFn_##name params;
#include "vmi/vmi_ocl.def"
#undef VMI_OCL

enum vmiOciIndex {
#define VMI_OCL(index, name, kind, result, params, args) VMI_OCI_##name = index,
#include "vmi/vmi_ocl.def"
#undef VMI_OCL
    VMI_OCI_COUNT
};
VMI_STATIC_ASSERT(VMI_OCI_COUNT == VMI_RUNTIME_COUNT, "the run-time table has 80 entries");

VMI_BEGIN_DECLS

#define VMI_OCL(index, name, kind, result, params, args) result ocl##name params;
#include "vmi/vmi_ocl.def"
#undef VMI_OCL

VMI_END_DECLS

#endif /* VMI_OCL_H */
