/*
 * The calling convention of intercepted functions: arguments in a0-a7 and then on the stack,
 * the result in a0 (a0 and a1 for a 64-bit result on RV32), and the return of a function that
 * an intercept replaced.
 */
#pragma once

#include "vmi/vmi_processor_attrs.h"

void riscvInterceptArgs(vmiProcessorP processor, vmiInterceptCallP call, const char *format,
                        const char *resultFormat);
void riscvInterceptResult(vmiProcessorP processor, vmiInterceptCallP call, char resultFormat);
void riscvInterceptReturn(vmiProcessorP processor, Addr address);
