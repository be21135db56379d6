/*
 * The floating-point configuration a processor model hands to configureFPU, and the records its
 * callbacks receive. The record is twenty eight-byte words with every field at its natural
 * alignment; an all-zero record selects the engine's defaults.
 */
#ifndef VMI_FP_H
#define VMI_FP_H

#include "vmi/vmi_types.h"

VMI_BEGIN_DECLS

/* One operand of an emulated operation as a callback sees it: its vmiFType code and its value,
   zero-extended (an 80-bit value as significand then sign-and-exponent word, a bfloat16 value as
   its single-precision form sign-extended to 64 bits). */
typedef struct vmiFPOperandS {
    Uns32 type;
    Uns32 reserved[3];
    Uns64 value[2] __attribute__((aligned(16)));
} vmiFPOperand, *vmiFPOperandP;

/* An x87 extended value: 64-bit significand with explicit integer bit, then sign and exponent. */
typedef struct vmiFP80S {
    Uns64 significand;
    Uns16 signExp;
} vmiFP80;

typedef Uns16 (*vmiFPNaNResult16Fn)(vmiProcessorP processor, Uns16 result, Uns32 nanArgNum,
                                    vmiFPOperandP nanArgs, Uns32 argNum, vmiFPOperandP args);
typedef Uns32 (*vmiFPNaNResult32Fn)(vmiProcessorP processor, Uns32 result, Uns32 nanArgNum,
                                    vmiFPOperandP nanArgs, Uns32 argNum, vmiFPOperandP args);
typedef Uns64 (*vmiFPNaNResult64Fn)(vmiProcessorP processor, Uns64 result, Uns32 nanArgNum,
                                    vmiFPOperandP nanArgs, Uns32 argNum, vmiFPOperandP args);
typedef Uns8 (*vmiFPIndeterminate8Fn)(vmiProcessorP processor, Bool isSigned, vmiFPOperand value);
typedef Uns16 (*vmiFPIndeterminate16Fn)(vmiProcessorP processor, Bool isSigned,
                                        vmiFPOperand value);
typedef Uns32 (*vmiFPIndeterminate32Fn)(vmiProcessorP processor, Bool isSigned,
                                        vmiFPOperand value);
typedef Uns64 (*vmiFPIndeterminate64Fn)(vmiProcessorP processor, Bool isSigned,
                                        vmiFPOperand value);
typedef vmiFP80 (*vmiFPFlushToZeroFn)(vmiProcessorP processor, vmiFP80 value, Uns32 width,
                                      Bool intermediate, Uns8 *flags);
typedef vmiFP80 (*vmiFPSubnormalInputFn)(vmiProcessorP processor, vmiFP80 value, Uns8 *flags);
typedef Uns8 (*vmiFPResult8Fn)(vmiProcessorP processor, Uns8 result, Uns32 argNum,
                               vmiFPOperandP args, Uns8 *flags);
typedef Uns16 (*vmiFPResult16Fn)(vmiProcessorP processor, Uns16 result, Uns32 argNum,
                                 vmiFPOperandP args, Uns8 *flags);
typedef Uns32 (*vmiFPResult32Fn)(vmiProcessorP processor, Uns32 result, Uns32 argNum,
                                 vmiFPOperandP args, Uns8 *flags);
typedef Uns64 (*vmiFPResult64Fn)(vmiProcessorP processor, Uns64 result, Uns32 argNum,
                                 vmiFPOperandP args, Uns8 *flags);
typedef Uns32 (*vmiFPExceptionFn)(vmiProcessorP processor, Uns8 *flags);

/* Flag bits of emulated operations. */
#define VMI_FPF_INVALID 0x01
#define VMI_FPF_DENORMAL 0x02
#define VMI_FPF_DIVZERO 0x04
#define VMI_FPF_OVERFLOW 0x08
#define VMI_FPF_UNDERFLOW 0x10
#define VMI_FPF_INEXACT 0x20

struct vmiFPConfigS {
    Uns16 quietNaN16;
    Uns32 quietNaN32;
    Uns64 quietNaN64;
    Uns8 indeterminate8;
    Uns8 reserved0;
    Uns16 indeterminate16;
    Uns32 indeterminate32;
    Uns64 indeterminate64;
    vmiFPNaNResult16Fn nanResultCB16;
    vmiFPNaNResult32Fn nanResultCB32;
    vmiFPNaNResult64Fn nanResultCB64;
    vmiFPIndeterminate8Fn indeterminateCB8;
    vmiFPIndeterminate16Fn indeterminateCB16;
    vmiFPIndeterminate32Fn indeterminateCB32;
    vmiFPIndeterminate64Fn indeterminateCB64;
    vmiFPFlushToZeroFn flushToZeroCB;
    vmiFPSubnormalInputFn subnormalInputCB;
    vmiFPResult8Fn resultCB8;
    vmiFPResult16Fn resultCB16;
    vmiFPResult32Fn resultCB32;
    vmiFPResult64Fn resultCB64;
    vmiFPExceptionFn exceptionCB;
    Uns8 suppressFlags;
    Uns8 reserved1[3];
    Uns8 stickyFlags;
    Uns8 flushClearsInexact;
    Uns8 tininessBeforeRounding;
    Uns8 perLaneFlags;
    Uns8 halfOptions;
    Uns8 reserved2[7];
};
typedef struct vmiFPConfigS vmiFPConfig;

VMI_STATIC_ASSERT(sizeof(vmiFPOperand) == 32, "operand record layout");
VMI_STATIC_ASSERT(offsetof(vmiFPOperand, value) == 16, "operand record layout");
VMI_STATIC_ASSERT(sizeof(struct vmiFPConfigS) == 160, "FP configuration is twenty words");
VMI_STATIC_ASSERT(offsetof(struct vmiFPConfigS, indeterminate8) == 16, "FP configuration layout");
VMI_STATIC_ASSERT(offsetof(struct vmiFPConfigS, nanResultCB16) == 32, "FP configuration layout");
VMI_STATIC_ASSERT(offsetof(struct vmiFPConfigS, flushToZeroCB) == 88, "FP configuration layout");
VMI_STATIC_ASSERT(offsetof(struct vmiFPConfigS, exceptionCB) == 136, "FP configuration layout");
VMI_STATIC_ASSERT(offsetof(struct vmiFPConfigS, suppressFlags) == 144, "FP configuration layout");
VMI_STATIC_ASSERT(offsetof(struct vmiFPConfigS, stickyFlags) == 148, "FP configuration layout");
VMI_STATIC_ASSERT(offsetof(struct vmiFPConfigS, halfOptions) == 152, "FP configuration layout");

VMI_END_DECLS

#endif
