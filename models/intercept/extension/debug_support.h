/*
 * Debug support of the RISC-V processor, answered by its mandatory extension: source-line steps,
 * the call stack and expressions for a debugger of the extended protocol.
 */
#pragma once

#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

struct debugObject {
    vmiRegInfoCP x[32];
    memDomainP domain;
    Uns32 xlenBytes;
    // The line step in progress.
    Uns32 kind;
    char file[1024];
    Uns32 line;
    Addr previousPC;
    Int32 depth;   // calls entered and not yet returned from
    bool returned; // the stepped function has returned
};

void debugInit(vmiProcessorP processor, debugObject *d);
// The step-line callbacks; context is a vmiosStepLineInfo.
Bool debugStepLineBegin(vmiProcessorP processor, debugObject *d, void *context);
Bool debugStepLineIterate(vmiProcessorP processor, debugObject *d, void *context);
// Frame addresses, innermost first: the PC, then each return address.
Uns32 debugGetStack(vmiProcessorP processor, debugObject *d, void *frames, Uns32 maxFrames);
Bool debugEvaluate(vmiProcessorP processor, debugObject *d, const char *expression, char *result,
                   Uns32 resultSize);
