/*
 * The attribute record every model library exports as the data symbol modelAttrs. It begins
 * with this header, shared by all kinds of model; the kind's own fields follow from byte 16.
 */
#ifndef VMI_MODEL_ATTRS_H
#define VMI_MODEL_ATTRS_H

#include "vmi/vmi_types.h"

typedef enum mdlModelType {
    MDL_PROCESSOR = 0,
    MDL_EXTENSION = 1,
    MDL_MMC = 2,
    MDL_MODULE = 3,
    MDL_PERIPHERAL = 4,
    MDL_PLATFORM = 5,
    MDL_XML = 6,
    /* A file without a readable attribute record, in the library search. */
    MDL_UNKNOWN = 7
} mdlModelType;

typedef struct modelAttrsHeaderS {
    const char *versionString; /* the interface version the model was built against */
    Uns32 modelType;           /* mdlModelType */
    Uns32 reserved;
} modelAttrsHeader, *modelAttrsHeaderP;
VMI_STATIC_ASSERT(offsetof(modelAttrsHeader, modelType) == 8, "model type at byte 8");
VMI_STATIC_ASSERT(sizeof(modelAttrsHeader) == 16, "kind's fields start at byte 16");

/* Symbols a model library exports. */
#define VMI_MODEL_ATTRS_SYMBOL "modelAttrs"
#define VMI_STUBS_SYMBOL "vmiStubs"

/* Makes a definition visible outside a model built with hidden visibility. */
#define VMI_EXPORT __attribute__((visibility("default")))

#endif /* VMI_MODEL_ATTRS_H */
