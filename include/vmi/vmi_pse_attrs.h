/*
 * What a processor model that runs peripheral programs supplies in slot 73 of its attribute
 * record: the operations through which the engine calls a function of the program (a callback,
 * an iterator, a thread's start routine) and reads its result, the stack pointer of an instance,
 * and two constants. A call is begun on an instance whose PC already is the function's address,
 * given its arguments in the callee's order, started and run; it returns into the return address
 * given when it was begun (the program's bhmFuncExit), and its result is then readable.
 */
#ifndef VMI_PSE_ATTRS_H
#define VMI_PSE_ATTRS_H

#include "vmi/vmi_types.h"

VMI_BEGIN_DECLS

/* A call being prepared on one instance; valid from its begin to its start. */
typedef struct vmipseCallS *vmipseCallP;

/* The stack pointer value that keeps the instance's current one. */
#define VMIPSE_KEEP_SP 0xffffffffu

/* Run codes of the restart notification. */
#define VMIPSE_RESUMED 0       /* the wait ended normally */
#define VMIPSE_EVENT_DELETED 1 /* the event waited on was deleted */
#define VMIPSE_NEW_THREAD 3    /* a new thread: never notified */

typedef vmipseCallP (*vmipseCallBeginFn)(vmiProcessorP instance, Uns32 stackPointer,
                                         Uns32 returnAddress);
typedef void (*vmipseCallStartFn)(vmipseCallP call);
typedef Uns32 (*vmipseResult32Fn)(vmiProcessorP instance);
typedef void (*vmipseRestartFn)(vmiProcessorP instance, Uns8 runCode);
typedef Addr (*vmipseResultAddressFn)(vmiProcessorP instance);
typedef Uns32 (*vmipseGetSPFn)(vmiProcessorP instance);
typedef void (*vmipseSetSPFn)(vmiProcessorP instance, Uns32 stackPointer);
typedef void (*vmipsePushUns32Fn)(vmipseCallP call, Uns32 value);
typedef void (*vmipsePushUns64Fn)(vmipseCallP call, Uns64 value);
typedef void (*vmipsePushAddressFn)(vmipseCallP call, Addr address);
typedef Addr (*vmipseReserveFn)(vmipseCallP call, Uns32 bytes);

typedef struct vmiPSEAttrsS {
    vmipseCallBeginFn callBegin;         /* 1: (instance, sp or VMIPSE_KEEP_SP, return) */
    vmipseCallStartFn callStart;         /* 2 */
    vmipseResult32Fn result32;           /* 3: the callee's 32-bit result */
    vmipseRestartFn restart;             /* 4: the instance resumes after a blocking call */
    vmipseResultAddressFn resultAddress; /* 5: the callee's pointer-sized result */
    vmipseGetSPFn getSP;                 /* 6 */
    vmipseSetSPFn setSP;                 /* 7 */
    vmipsePushUns32Fn pushUns32;         /* 8 */
    vmipsePushUns64Fn pushUns64;         /* 9 */
    vmipsePushAddressFn pushAddress;     /* 10 */
    vmipseReserveFn reserve;             /* 11: n bytes on the call's stack, also pushed */
    Uns32 defaultStackTop;
    Uns32 ptrSize;                       /* the program's pointer size in bytes: 4 or 8 */
} vmipseAttrs, vmiPSEAttrs;

VMI_STATIC_ASSERT(sizeof(vmipseAttrs) == 11 * sizeof(void *) + 8, "eleven operations and two words");

VMI_END_DECLS

#endif /* VMI_PSE_ATTRS_H */
