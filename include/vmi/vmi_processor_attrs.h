/*
 * The attribute record of a processor model: what a processor model library exports as
 * modelAttrs (model type 0). It starts with the header every model record starts with, then
 * one pointer-sized word per slot, in the order below; a null callback means the model does not
 * provide it. Models are built apart from the engine, so every slot's position is part of
 * interface version "7.48.0". Slots 74 onwards hold the callbacks of the platform builder,
 * the intercept calls and the instruction attributes, which have no place among the first 74.
 */
#ifndef VMI_PROCESSOR_ATTRS_H
#define VMI_PROCESSOR_ATTRS_H

#include "vmi/model_attrs.h"
#include "vmi/vmi_ports.h"

/* Records the model fills and the engine reads; their layouts belong to the Parts that read
   them. */
typedef const struct vmiProcInfoS *vmiProcInfoCP;          /* processor information */
typedef const struct vmiPSEAttrsS *vmiPSEAttrsCP;          /* peripheral-program support */
typedef const struct vmiParameterS *vmiParameterCP;        /* parameter specification */
typedef struct vmiArithExceptInfoS *vmiArithExceptInfoP;   /* a faulting host operation */
typedef struct vmiInterceptCallS *vmiInterceptCallP;       /* an intercepted call being emitted */

/* Filled by the model constructor of an SMP model; passed zero-filled. */
typedef struct vmiSMPInfoS {
    Uns8 isContainer;   /* the processor only groups others */
    Uns32 numChildren;  /* children to create below it */
    Uns32 groupAsOne;   /* nonzero: the children share one slice as hardware threads */
} vmiSMPInfo, *vmiSMPInfoP;
VMI_STATIC_ASSERT(sizeof(vmiSMPInfo) == 12, "SMP information layout");

/* Results of the fetch-exception callback. */
typedef enum vmiFetchExceptResult {
    VMI_FETCH_NONE = 0,   /* no exception: the instruction may be fetched */
    VMI_FETCH_TAKEN = 1,  /* the model took an exception (and changed the PC) */
    VMI_FETCH_ABORT = 2   /* taken; the engine also raises a fetch abort when not executable */
} vmiFetchExceptResult;

/* Lifecycle. */
typedef void (*vmiSMPNameFn)(char *name, vmiProcessorP parent, Uns32 index);
typedef void (*vmiConstructorFn)(vmiProcessorP processor, Uns32 kind, vmiSMPInfoP smpInfo,
                                 void *parameterValues);
typedef void (*vmiProcessorFn)(vmiProcessorP processor);
typedef void (*vmiMemoryFn)(vmiProcessorP processor, memDomainPP codeDomains,
                            memDomainPP dataDomains);
typedef void (*vmiSaveFn)(vmiProcessorP processor, vmiSaveContextP context, Uns32 phase);
typedef void (*vmiRestoreFn)(vmiProcessorP processor, vmiRestoreContextP context, Uns32 phase);
typedef Uns32 (*vmiParamTableSizeFn)(vmiProcessorP processor, const char *variant);

/* Translation. */
typedef void (*vmiBlockFn)(vmiProcessorP processor, Addr pc, Uns8 slotOffset, Bool alias,
                           void *blockState);
typedef void (*vmiMorphFn)(vmiProcessorP processor, Addr pc, Uns8 slotOffset, Bool first,
                           Bool trace, void *blockState, void *morphState);
typedef void (*vmiMorphReplacedFn)(vmiProcessorP processor, Addr pc, Uns8 slotOffset);
typedef Addr (*vmiFetchSnapFn)(vmiProcessorP processor, Addr address);
typedef Addr (*vmiNextPCFn)(vmiProcessorP processor, Addr address);
typedef Bool (*vmiFetchFn)(vmiProcessorP processor, Addr address, void *buffer, Uns32 bytes);
typedef const char *(*vmiDisassFn)(vmiProcessorP processor, Addr address, Uns32 attrs);
typedef void (*vmiSliceFn)(vmiProcessorP processor, Bool leaving);
typedef Uns32 (*vmiSimulateFn)(vmiProcessorP processor, Uns32 count);
typedef Addr (*vmiSimulatePCFn)(vmiProcessorP processor, Uns8 *slotOffset);
typedef Uns64 (*vmiSimulateICountFn)(vmiProcessorP processor);
typedef void (*vmiInterceptReturnFn)(vmiProcessorP processor, Addr address);

/* Memory, fetch and arithmetic exceptions. */
typedef Uns32 (*vmiSnapFn)(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes);
typedef vmiEndian (*vmiEndianFn)(vmiProcessorP processor, Bool isFetch);
typedef void (*vmiPrivExceptFn)(vmiProcessorP processor, memDomainP domain, Addr address,
                                Uns32 bytes, void *value, vmiAccessAttrs attrs, Uns32 *handled);
typedef Uns32 (*vmiAccessExceptFn)(vmiProcessorP processor, memDomainP domain, Addr address,
                                   Uns32 bytes, void *value);
typedef Uns32 (*vmiReadAbortFn)(vmiProcessorP processor, Addr address, Bool isFetch);
typedef Uns32 (*vmiWriteAbortFn)(vmiProcessorP processor, Addr address);
typedef Uns32 (*vmiFetchExceptFn)(vmiProcessorP processor, memDomainP domain, Addr address,
                                  Bool complete, Bool annul);
typedef Bool (*vmiArithExceptFn)(vmiProcessorP processor, vmiArithExceptInfoP info,
                                 Uns64 *result0, Uns64 *result1);
typedef Uns32 (*vmiArithResultFn)(vmiProcessorP processor, Uns32 integerCode, Uns32 kind,
                                  vmiArithExceptInfoP info);

/* Registers, modes and exceptions. */
typedef vmiRegGroupCP (*vmiRegGroupFn)(vmiProcessorP processor, vmiRegGroupCP previous);
typedef const char *(*vmiRegNameMapFn)(vmiProcessorP processor, const char *name);
typedef vmiRegInfoCP (*vmiRegInfoFn)(vmiProcessorP processor, vmiRegInfoCP previous, Uns32 kind);
typedef void (*vmiRegImplFn)(vmiProcessorP processor);
typedef Bool (*vmiRegAccessFn)(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer);
typedef Uns32 (*vmiRegCacheFn)(vmiProcessorP processor, Uns8 command, void *data);
typedef vmiExceptionInfoCP (*vmiNextExceptionFn)(vmiProcessorP processor,
                                                 vmiExceptionInfoCP previous);
typedef vmiModeInfoCP (*vmiNextModeFn)(vmiProcessorP processor, vmiModeInfoCP previous);
typedef vmiExceptionInfoCP (*vmiGetExceptionFn)(vmiProcessorP processor);
typedef vmiModeInfoCP (*vmiGetModeFn)(vmiProcessorP processor);
typedef Bool (*vmiConditionFn)(vmiProcessorP processor, vmiInstructionCondition condition);

/* Tracing and queries. */
typedef Bool (*vmiTraceFn)(vmiProcessorP processor, Addr pc, Bool fetchException, Bool first,
                           Bool registers);
typedef const char *(*vmiMemTraceAnnotationFn)(vmiProcessorP processor, memDomainP domain,
                                               Addr va, void *context, Addr address,
                                               Uns32 bytes, Uns32 kind, Bool exceptionContext);
typedef void (*vmiRegDumpFn)(vmiProcessorP processor, Bool inTrace, Bool fetchException,
                             Bool first);
typedef const char *(*vmiDescriptionFn)(vmiProcessorP processor, void *a, void *b, void *c,
                                        void *d, void *e);
typedef vmiBusPortP (*vmiBusPortFn)(vmiProcessorP processor, vmiBusPortP previous);
typedef vmiNetPortP (*vmiNetPortFn)(vmiProcessorP processor, vmiNetPortP previous);
typedef vmiFifoPortP (*vmiFifoPortFn)(vmiProcessorP processor, vmiFifoPortP previous);
typedef vmiProcInfoCP (*vmiProcInfoFn)(vmiProcessorP processor);
typedef vmiDocNodeP (*vmiDocFn)(vmiProcessorP processor);

/* Platform builder and intercepted calls. */
typedef vmiParameterCP (*vmiParameterFn)(vmiProcessorP processor, vmiParameterCP previous);
typedef void (*vmiParameterValuesFn)(vmiProcessorP processor, void *parameterValues,
                                     void *preValues);
typedef void (*vmiArgsFn)(vmiProcessorP processor, vmiInterceptCallP call, const char *format,
                          const char *resultFormat);
typedef void (*vmiResultFn)(vmiProcessorP processor, vmiInterceptCallP call, char resultFormat);
typedef void (*vmiSemihostFn)(vmiProcessorP processor, void *data);

typedef struct pcIASAttrs {
    /* 0-2 */
    const char *versionString;
    Uns32 modelType;           /* 0: processor */
    Uns32 visibility;
    Uns32 releaseStatus;
    Uns32 reserved2;
    /* 3-5: at least one dictionary (mode) name; sizes of the model's states */
    const char *const *dictNames;
    Uns32 stateSize;           /* bytes of the processor state above the handle */
    Uns32 blockStateSize;      /* bytes kept while a block is translated */
    Uns32 morphStateSize;      /* bytes kept while one instruction is translated */
    Uns32 reserved5;
    /* 6-8: save and restore */
    vmiSaveFn saveCB;
    vmiRestoreFn restoreCB;
    Uns32 modelVersion;
    Uns32 reserved8;
    /* 9-14: lifecycle */
    vmiSMPNameFn smpNameCB;
    vmiConstructorFn constructorCB;
    vmiProcessorFn postConstructorCB;
    vmiMemoryFn memoryCB;
    vmiProcessorFn postSimulateCB;
    vmiProcessorFn destructorCB;
    /* 15-20: translation */
    vmiBlockFn startBlockCB;
    vmiBlockFn endBlockCB;
    vmiMorphFn preMorphCB;
    vmiMorphFn morphCB;        /* present: the model is translated, else it simulates */
    vmiMorphFn postMorphCB;
    vmiMorphReplacedFn morphReplacedCB;
    /* 21-28 */
    vmiFetchSnapFn fetchSnapCB;
    vmiSnapFn rdSnapCB;
    vmiSnapFn wrSnapCB;
    vmiEndianFn endianCB;
    vmiNextPCFn nextPCCB;
    vmiFetchFn fetchCB;
    vmiDisassFn disassCB;
    vmiSliceFn sliceCB;        /* entering (false) and leaving (true) a run */
    /* 29-40: exceptions */
    vmiPrivExceptFn rdPrivExceptCB;
    vmiPrivExceptFn wrPrivExceptCB;
    vmiAccessExceptFn rdAlignExceptCB;
    vmiAccessExceptFn wrAlignExceptCB;
    vmiReadAbortFn rdAbortExceptCB;
    vmiWriteAbortFn wrAbortExceptCB;
    vmiAccessExceptFn rdDeviceExceptCB;
    vmiAccessExceptFn wrDeviceExceptCB;
    vmiFetchExceptFn ifetchExceptCB;
    vmiArithExceptFn arithExceptCB;
    vmiArithResultFn arithResultCB;
    vmiProcessorFn icountExceptCB;
    /* 41-45: register descriptions */
    vmiRegGroupFn regGroupCB;
    vmiRegNameMapFn regNameMapCB;
    vmiRegInfoFn regInfoCB;
    vmiRegImplFn regImplCB;
    void *reserved45;
    /* 46-51: exceptions, modes, default register access */
    vmiNextExceptionFn nextExceptionCB;
    vmiNextModeFn nextModeCB;
    vmiGetExceptionFn getExceptionCB;
    vmiGetModeFn getModeCB;
    vmiRegAccessFn regReadDefaultCB;
    vmiRegAccessFn regWriteDefaultCB;
    /* 52-60: tracing and queries */
    vmiTraceFn traceCB;
    vmiMemTraceAnnotationFn memTraceAnnotationCB;
    vmiRegDumpFn regDumpCB;    /* the model's own register trace */
    vmiDescriptionFn descriptionCB;
    Uns8 instructionGrain;     /* bytes per instruction unit; 0 means 1 */
    Uns8 addressUnit;          /* bytes per address unit; 0 means 1 */
    Uns8 reserved56[6];
    vmiParamTableSizeFn paramTableSizeCB;
    vmiConditionFn conditionCB;
    void *reserved59;
    void *reserved60;
    /* 61-66: ports and intercepts */
    vmiBusPortFn busPortCB;
    vmiNetPortFn netPortCB;
    vmiFifoPortFn fifoPortCB;
    vmiInterceptReturnFn interceptReturnCB;
    vmiSemihostFn semihostReturnCB;
    vmiSemihostFn semihostResultCB;
    /* 67-69: models without translation */
    vmiSimulateFn simulateCB;  /* runs up to count instructions, returns how many ran */
    vmiSimulatePCFn simulatePCCB;
    vmiSimulateICountFn simulateICountCB;
    /* 70-73 */
    vmiProcInfoFn procInfoCB;
    vmiRegCacheFn regCacheCB;
    vmiDocFn docCB;
    vmiPSEAttrsCP pseAttrs;    /* null: cannot run peripheral programs */
    /* 74-79 */
    vmiParameterFn preParamSpecsCB;
    vmiParameterFn paramSpecsCB;
    vmiParameterValuesFn preParamValuesCB;
    vmiArgsFn argsCB;          /* fetches the arguments of an intercepted call */
    vmiResultFn resultCB;      /* assigns the result of an intercepted call */
    Uns32 attrsScratchSize;    /* bytes of scratch state for instruction attributes */
    Uns32 reserved79;
} pcIASAttrs, *pcIASAttrsP;
typedef const pcIASAttrs *pcIASAttrsCP;

#define VMI_IAS_SLOT(field) (offsetof(pcIASAttrs, field) / sizeof(void *))
VMI_STATIC_ASSERT(offsetof(pcIASAttrs, modelType) == offsetof(modelAttrsHeader, modelType),
                  "processor record starts with the common header");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(dictNames) == 3, "slot 3");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(stateSize) == 4, "slot 4");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(morphStateSize) == 5, "slot 5");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(modelVersion) == 8, "slot 8");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(constructorCB) == 10, "slot 10");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(memoryCB) == 12, "slot 12");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(destructorCB) == 14, "slot 14");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(morphCB) == 18, "slot 18");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(fetchSnapCB) == 21, "slot 21");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(nextPCCB) == 25, "slot 25");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(sliceCB) == 28, "slot 28");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(rdPrivExceptCB) == 29, "slot 29");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(ifetchExceptCB) == 37, "slot 37");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(icountExceptCB) == 40, "slot 40");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(regInfoCB) == 43, "slot 43");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(nextExceptionCB) == 46, "slot 46");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(getModeCB) == 49, "slot 49");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(regWriteDefaultCB) == 51, "slot 51");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(regDumpCB) == 54, "slot 54");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(instructionGrain) == 56, "slot 56");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(paramTableSizeCB) == 57, "slot 57");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(busPortCB) == 61, "slot 61");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(interceptReturnCB) == 64, "slot 64");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(simulateCB) == 67, "slot 67");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(procInfoCB) == 70, "slot 70");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(pseAttrs) == 73, "slot 73");
VMI_STATIC_ASSERT(VMI_IAS_SLOT(attrsScratchSize) == 79, "slot 79");
VMI_STATIC_ASSERT(sizeof(pcIASAttrs) == 80 * sizeof(void *), "80 slots");

#endif /* VMI_PROCESSOR_ATTRS_H */
