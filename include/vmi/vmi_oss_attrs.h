/*
 * The attribute record of an intercept library (model type 1): what an extension or
 * semihosting library exports as modelAttrs. It starts with the header every model record
 * starts with; the library's intercept descriptors follow the record immediately and end at the
 * first descriptor without intercept callback and call function. Models are built apart from
 * the engine, so every field's position is part of interface version "7.48.0".
 */
#ifndef VMI_OSS_ATTRS_H
#define VMI_OSS_ATTRS_H

#include "vmi/model_attrs.h"
#include "vmi/vmi_param_spec.h"
#include "vmi/vmi_ports.h"
#include "vmi/vmi_proc_info.h"

/* Called from translated code where an intercepted address or instruction runs; name is the
   intercept's name ("(anonymous)" without one). */
typedef void (*vmiosInterceptFn)(vmiProcessorP processor, vmiosObjectP object, Addr thisPC,
                                 const char *name, void *userData, Bool atOpaqueIntercept);

typedef void (*vmiosConstructorFn)(vmiProcessorP processor, vmiosObjectP object,
                                   vmiosObjectP parent, void *parameterValues);
typedef void (*vmiosObjectFn)(vmiProcessorP processor, vmiosObjectP object);
typedef void (*vmiosSaveFn)(vmiProcessorP processor, vmiosObjectP object, vmiSaveContextP context,
                            Uns32 phase);
typedef void (*vmiosRestoreFn)(vmiProcessorP processor, vmiosObjectP object,
                               vmiRestoreContextP context, Uns32 phase);
/* Offered every instruction at translation: returns the function to call at run time where
   the instruction runs, or null; *replace set means the instruction itself is not executed. */
typedef vmiosInterceptFn (*vmiosMorphFn)(vmiProcessorP processor, vmiosObjectP object, Addr thisPC,
                                         Uns8 slotOffset, Bool firstInBlock, Bool trace,
                                         Bool *replace, const char **name, void **userData);
typedef Bool (*vmiosNextPCFn)(vmiProcessorP processor, vmiosObjectP object, Addr thisPC,
                              Addr *nextPC);
typedef const char *(*vmiosDisassFn)(vmiProcessorP processor, vmiosObjectP object, Addr thisPC,
                                     Uns32 attrs);
typedef vmiRegGroupCP (*vmiosRegGroupFn)(vmiProcessorP processor, vmiosObjectP object,
                                         vmiRegGroupCP previous);
typedef vmiRegInfoCP (*vmiosRegInfoFn)(vmiProcessorP processor, vmiosObjectP object,
                                       vmiRegInfoCP previous, Uns32 kind);
typedef void (*vmiosRegImplFn)(vmiProcessorP processor, vmiosObjectP object);
typedef Uns32 (*vmiosParamSizeFn)(vmiProcessorP processor, const void *attrs, vmiosObjectP parent);
typedef vmiBusPortP (*vmiosBusPortFn)(vmiProcessorP processor, vmiosObjectP object,
                                      vmiBusPortP previous);
typedef vmiNetPortP (*vmiosNetPortFn)(vmiProcessorP processor, vmiosObjectP object,
                                      vmiNetPortP previous);
typedef vmiFifoPortP (*vmiosFifoPortFn)(vmiProcessorP processor, vmiosObjectP object,
                                        vmiFifoPortP previous);
/* What a step-line callback is given: the kind of step (0 over, 1 into, 2 out) and the source
 * line the processor stands on. At the first request of a debugger the file is null: the call
 * only asks whether the library can step. */
typedef struct vmiosStepLineInfoS {
    Uns32 kind;
    Uns32 line;
    const char *file;
} vmiosStepLineInfo;
typedef Bool (*vmiosStepLineFn)(vmiProcessorP processor, vmiosObjectP object, void *context);
typedef Uns32 (*vmiosGetStackFn)(vmiProcessorP processor, vmiosObjectP object, void *frames,
                                 Uns32 maxFrames);
typedef Bool (*vmiosEvaluateFn)(vmiProcessorP processor, vmiosObjectP object,
                                const char *expression, char *result, Uns32 resultSize);
typedef void (*vmiosDocFn)(vmiProcessorP processor, vmiosObjectP object);

/* Flags of an intercept descriptor. */
#define VMIOS_INTERCEPT_OPAQUE 0x1u /* the intercepted instruction is replaced */
#define VMIOS_INTERCEPT_ASYNC 0x2u

typedef struct vmiosInterceptDescS {
    const char *symbol; /* empty or null: the address is used */
    Addr address;
    Uns32 flags;
    vmiosInterceptFn interceptCB;
    void *userData;
    vmiCallFn callFn;   /* called with the processor's arguments (format below) */
    const char *format; /* argument format of callFn */
    char resultFormat;  /* result format of callFn, 0 for none */
} vmiosInterceptDesc;
VMI_STATIC_ASSERT(sizeof(vmiosInterceptDesc) == 64, "intercept descriptors are 64 bytes");

typedef struct ossAttrsS {
    modelAttrsHeader header; /* version, type 1 */
    const char *defaultName;
    Uns32 objectSize; /* bytes of the per-processor object */
    Uns8 allProcessors;
    Uns8 reserved[3];
    Uns32 visibility;
    Uns32 releaseStatus;
    vmiosSaveFn saveCB;
    vmiosRestoreFn restoreCB;
    const char *modelVersion;
    vmiosConstructorFn constructorCB;
    vmiosObjectFn postConstructorCB;
    vmiosObjectFn postSimulateCB;
    vmiosObjectFn destructorCB;
    vmiosMorphFn morphCB;
    vmiosNextPCFn nextPCCB;
    vmiosDisassFn disassCB;
    vmiosRegGroupFn regGroupCB;
    vmiosRegInfoFn regInfoCB;
    vmiosRegImplFn regImplCB;
    const vmiParamSpec *paramSpecs; /* ends at an entry without name, or null */
    vmiosParamSizeFn paramSizeCB;
    vmiosBusPortFn busPortsCB;
    vmiosNetPortFn netPortsCB;
    vmiosFifoPortFn fifoPortsCB;
    vmiosStepLineFn stepLineBeginCB;
    vmiosStepLineFn stepLineIterateCB;
    vmiosGetStackFn getStackCB;
    vmiosEvaluateFn evaluateCB;
    vmiVLNV vlnv;
    vmiosDocFn docCB;
    /* the intercept descriptors follow */
} ossAttrs, vmiosAttrs;
VMI_STATIC_ASSERT(offsetof(vmiosAttrs, defaultName) == 16, "library record layout");
VMI_STATIC_ASSERT(offsetof(vmiosAttrs, saveCB) == 40, "library record layout");
VMI_STATIC_ASSERT(offsetof(vmiosAttrs, constructorCB) == 64, "library record layout");
VMI_STATIC_ASSERT(offsetof(vmiosAttrs, morphCB) == 96, "library record layout");
VMI_STATIC_ASSERT(offsetof(vmiosAttrs, paramSpecs) == 144, "library record layout");
VMI_STATIC_ASSERT(offsetof(vmiosAttrs, vlnv) == 216, "library record layout");
VMI_STATIC_ASSERT(sizeof(vmiosAttrs) == 256, "library record layout");

/* The intercept descriptors of a library. */
#define VMIOS_ATTRS_WITH_INTERCEPTS(count)                                                         \
    struct {                                                                                       \
        vmiosAttrs attrs;                                                                          \
        vmiosInterceptDesc intercepts[(count) + 1];                                                \
    }

#endif /* VMI_OSS_ATTRS_H */
