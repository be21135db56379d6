/*
 * Traps: exceptions and interrupts, delegation, the return instructions, WFI, the mode and
 * exception descriptions and the callbacks through which the engine reports memory and fetch
 * faults.
 */
#pragma once

#include "riscv_cpu.h"

#include "vmi/vmi_reg_info.h"

constexpr Uns32 NO_EXCEPTION = ~0u;

void riscvSetMode(riscvP cpu, Uns32 mode);

// Takes an exception (interrupt false) or interrupt at epc; the PC becomes the trap vector.
void riscvTakeTrap(riscvP cpu, Uns32 code, Bool interrupt, Uns64 tval, Addr epc);
// Takes an exception at the current instruction.
void riscvTakeException(riscvP cpu, Uns32 cause, Uns64 tval);

// The interrupt that would be taken now, or -1.
Int32 riscvPendingInterrupt(riscvP cpu);
// Makes the engine take a pending interrupt at the next instruction boundary.
void riscvCheckInterrupts(riscvP cpu);

// Entry points of translated code.
void riscvIllegalInstructionRT(vmiProcessorP processor, Uns32 bits);
void riscvExceptionRT(vmiProcessorP processor, Uns32 cause, Uns64 tval);
void riscvEcallRT(vmiProcessorP processor);
void riscvMretRT(vmiProcessorP processor);
void riscvSretRT(vmiProcessorP processor);
void riscvWfiRT(vmiProcessorP processor);
// The second parcel of a 4-byte instruction is not executable.
void riscvFetchFaultRT(vmiProcessorP processor, Uns64 address);
// A jump to an address beyond the instruction bus: the PC takes the full address.
void riscvJumpBeyondBusRT(vmiProcessorP processor, Uns64 target);

// Interrupt net inputs.
void riscvNetChange(void *userData, Uns64 value);

// Callbacks of the attribute record.
Uns32 riscvIFetchExcept(vmiProcessorP processor, memDomainP domain, Addr address, Bool complete,
                        Bool annul);
void riscvRdPrivExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                       void *value, vmiAccessAttrs attrs, Uns32 *handled);
void riscvWrPrivExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                       void *value, vmiAccessAttrs attrs, Uns32 *handled);
Uns32 riscvRdAlignExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                         void *value);
Uns32 riscvWrAlignExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                         void *value);
Uns32 riscvRdAbortExcept(vmiProcessorP processor, Addr address, Bool isFetch);
Uns32 riscvWrAbortExcept(vmiProcessorP processor, Addr address);
Uns32 riscvRdDeviceExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                          void *value);
Uns32 riscvWrDeviceExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                          void *value);

vmiExceptionInfoCP riscvNextException(vmiProcessorP processor, vmiExceptionInfoCP previous);
vmiExceptionInfoCP riscvGetException(vmiProcessorP processor);
vmiModeInfoCP riscvNextMode(vmiProcessorP processor, vmiModeInfoCP previous);
vmiModeInfoCP riscvGetMode(vmiProcessorP processor);
