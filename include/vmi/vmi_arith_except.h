/*
 * What a processor model's arithmetic-exception callbacks are told about a host arithmetic fault
 * in its translated code: the kind of exception and, for an integer division, the operands of
 * the division that faulted.
 */
#ifndef VMI_ARITH_EXCEPT_H
#define VMI_ARITH_EXCEPT_H

#include "vmi/vmi_types.h"

typedef enum vmiArithExceptType {
    VMI_AE_FP_DENORMAL = 0,
    VMI_AE_FP_DIV_ZERO = 1,
    VMI_AE_FP_INVALID = 2,
    VMI_AE_FP_UNKNOWN = 3,
    VMI_AE_FP_INEXACT = 4,
    VMI_AE_FP_OVERFLOW = 5,
    VMI_AE_FP_UNDERFLOW = 6,
    VMI_AE_INT_DIV_ZERO = 7,
    VMI_AE_INT_OVERFLOW = 8,
    VMI_AE_FP_MULTIPLE = 9,
    VMI_AE_UNKNOWN = 10
} vmiArithExceptType;

typedef struct vmiArithExceptInfoS {
    Uns32 type;         /* vmiArithExceptType */
    Uns32 bits;         /* operand width of the division: 8, 16, 32 or 64 */
    Uns8 isSigned;      /* a signed division */
    Uns8 reserved[7];
    Uns64 dividendLow;  /* the dividend, extended to 128 bits by the division's signedness */
    Uns64 dividendHigh;
    Uns64 divisor;      /* extended to 64 bits */
} vmiArithExceptInfo;

VMI_STATIC_ASSERT(sizeof(vmiArithExceptInfo) == 40, "arithmetic exception record layout");

#endif /* VMI_ARITH_EXCEPT_H */
