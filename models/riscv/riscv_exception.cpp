#include "riscv_exception.h"

#include "riscv_csr.h"
#include "riscv_decode.h"
#include "riscv_disassemble.h"
#include "riscv_mmu.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_rt.h"

#include <cinttypes>

namespace {

// In dictionary order.
const vmiModeInfo modes[] = {
    {"Machine", MODE_M, "Machine mode"},
    {"Supervisor", MODE_S, "Supervisor mode"},
    {"User", MODE_U, "User mode"},
};

constexpr Uns32 INTERRUPT_CODE = 0x80000000u;

const vmiExceptionInfo exceptions[] = {
    {"InstructionAddressMisaligned", CAUSE_FETCH_MISALIGNED, "Fetch from unaligned address"},
    {"InstructionAccessFault", CAUSE_FETCH_ACCESS, "No access permission for fetch"},
    {"IllegalInstruction", CAUSE_ILLEGAL, "Undecoded, unimplemented or disabled instruction"},
    {"Breakpoint", CAUSE_BREAKPOINT, "EBREAK instruction executed"},
    {"LoadAddressMisaligned", CAUSE_LOAD_MISALIGNED, "Load from unaligned address"},
    {"LoadAccessFault", CAUSE_LOAD_ACCESS, "No access permission for load"},
    {"StoreAMOAddressMisaligned", CAUSE_STORE_MISALIGNED,
     "Store/atomic memory operation at "
     "unaligned address"},
    {"StoreAMOAccessFault", CAUSE_STORE_ACCESS,
     "No access permission for store/atomic memory "
     "operation"},
    {"EnvironmentCallFromUMode", CAUSE_ECALL_U, "ECALL instruction executed in User mode"},
    {"EnvironmentCallFromSMode", CAUSE_ECALL_S, "ECALL instruction executed in Supervisor mode"},
    {"EnvironmentCallFromMMode", CAUSE_ECALL_M, "ECALL instruction executed in Machine mode"},
    {"InstructionPageFault", CAUSE_FETCH_PAGE_FAULT, "Page fault at fetch address"},
    {"LoadPageFault", CAUSE_LOAD_PAGE_FAULT, "Page fault at load address"},
    {"StoreAMOPageFault", CAUSE_STORE_PAGE_FAULT, "Page fault at store/atomic memory operation address"},
    {"SSWInterrupt", INTERRUPT_CODE | INT_SSW, "Supervisor software interrupt"},
    {"MSWInterrupt", INTERRUPT_CODE | INT_MSW, "Machine software interrupt"},
    {"STimerInterrupt", INTERRUPT_CODE | INT_STIMER, "Supervisor timer interrupt"},
    {"MTimerInterrupt", INTERRUPT_CODE | INT_MTIMER, "Machine timer interrupt"},
    {"SExternalInterrupt", INTERRUPT_CODE | INT_SEXT, "Supervisor external interrupt"},
    {"MExternalInterrupt", INTERRUPT_CODE | INT_MEXT, "Machine external interrupt"},
};
constexpr Uns32 EXCEPTION_COUNT = sizeof exceptions / sizeof exceptions[0];

Bool hasS(riscvP cpu) { return (cpu->extensions & EXT_S) != 0; }

// Interrupts in priority order.
const Uns32 interruptOrder[] = {INT_MEXT, INT_MSW, INT_MTIMER, INT_SEXT, INT_SSW, INT_STIMER};

Uns32 leastMode(riscvP cpu) { return (cpu->extensions & EXT_U) ? MODE_U : MODE_M; }

void recordException(riscvP cpu, Uns32 code) {
    for (Uns32 i = 0; i < EXCEPTION_COUNT; i++)
        if (exceptions[i].code == code) {
            cpu->lastException = i;
            return;
        }
    cpu->lastException = NO_EXCEPTION;
}

// Whether the instruction at the current PC writes memory (a store, SC or atomic): its faults
// on reads are store/AMO faults.
Bool currentInstructionStores(riscvP cpu) {
    riscvInstr instr;
    Addr pc = vmirtGetPC(processorOf(cpu), nullptr);
    riscvFetchDecode(cpu, pc, &instr);
    if (!instr.info)
        return false;
    riscvFamily f = instr.info->family;
    return f == F_STORE || f == F_SC || f == F_AMO;
}

// A trap vector holds no handler when it cannot be fetched, or when its first parcel is 0: the
// all-zero encoding is illegal by definition, so no handler starts with it. That is where a
// trap goes while mtvec (or stvec) was never set.
Bool noHandlerAt(riscvP cpu, Addr target) {
    vmiProcessorP processor = processorOf(cpu);
    return !vmirtIsExecutable(processor, target) || vmirtFetch2Byte(processor, target) == 0;
}

// Reports a trap to a vector without a handler, naming the trap and the instruction that took
// it, so that the engine's report of where execution ends up is not all the user sees. A trap
// taken at the vector itself would be taken again for ever: the run stops there.
void reportTrapWithoutHandler(riscvP cpu, Uns32 code, Bool interrupt, Uns64 tval, Addr epc,
                              Addr target, Bool toS) {
    vmiProcessorP processor = processorOf(cpu);
    Uns32 index = cpu->lastException;
    const char *name = index < EXCEPTION_COUNT ? exceptions[index].name : "Unknown";
    const char *description = index < EXCEPTION_COUNT ? exceptions[index].description : "";
    const char *instruction = vmirtIsExecutable(processor, epc) && !interrupt
                                  ? riscvDisassemble(processor, epc, 0)
                                  : "-";
    const char *vector = toS ? "stvec" : "mtvec";
    Bool loops = !interrupt && epc == target;
    vmiMessage(loops ? "E" : "W", "RISCV_NTH",
               "Processor '%s' 0x%" PRIx64 ": %s (%s; cause %u, tval 0x%" PRIx64
               ", instruction %s) traps to 0x%" PRIx64 ", where %s points at no handler%s",
               vmirtGetProcessorName(processor), (Uns64)epc, name, description, code, tval,
               instruction, (Uns64)target, vector,
               loops ? "; the handler traps itself: the run stops" : "");
    if (loops)
        vmirtExit(processor);
}

// A load or store that missed in a virtual domain: the pages of its first and last byte are
// walked and mapped, and the engine retries the access; a fault is the RISC-V trap. Without
// simulated exceptions the engine replaces the processor bit of the attributes by its
// unsimulated bit: the access is the program's own, and a fault ends the run with the engine's
// report. An artefact access (a debugger's) is translated without side effects whether or not
// exceptions are simulated: it writes no A or D bit and never traps; what the tables do not
// give it reads as inaccessible.
Bool artefactAccess(vmiAccessAttrs attrs) {
    return !(attrs & (VMI_AA_PROCESSOR | VMI_AA_UNSIMULATED));
}

void translatedAccess(riscvP cpu, memDomainP domain, Addr address, Uns32 bytes,
                      vmiAccessAttrs attrs, Bool isStore, Uns32 *handled) {
    Addr last = riscvXlenValue(cpu, address + (bytes ? bytes - 1 : 0));
    Addr pages[2] = {address, last};
    Uns32 count = (address >> 12) == (last >> 12) ? 1 : 2;
    if (artefactAccess(attrs)) {
        for (Uns32 i = 0; i < count; i++)
            if (!riscvMmuMapDebug(cpu, domain, pages[i], isStore))
                return;
        *handled = 1;
        return;
    }
    for (Uns32 i = 0; i < count; i++) {
        Uns32 cause = riscvMmuMap(cpu, domain, pages[i], false, isStore);
        if (cause != NO_EXCEPTION) {
            if (cpu->simulateExceptions) {
                riscvTakeException(cpu, cause, i ? pages[i] : address);
                *handled = 0;
            }
            return;
        }
    }
    *handled = 1;
}

// A peripheral program has no trap handlers: what would trap is a fault of the program, which
// ends the simulation with a report naming the peripheral's core and the instruction.
void peripheralFault(riscvP cpu, Uns32 code, Uns64 tval, Addr epc) {
    vmiProcessorP processor = processorOf(cpu);
    recordException(cpu, code);
    Uns32 index = cpu->lastException;
    const char *name = index < EXCEPTION_COUNT ? exceptions[index].name : "Unknown";
    const char *description = index < EXCEPTION_COUNT ? exceptions[index].description : "";
    const char *instruction =
        vmirtIsExecutable(processor, epc) ? riscvDisassemble(processor, epc, 0) : "-";
    vmiMessage("E", "RISCV_PSEF",
               "Peripheral program on '%s' 0x%" PRIx64 ": %s (%s; tval 0x%" PRIx64
               ", instruction %s)",
               vmirtGetProcessorName(processor), (Uns64)epc, name, description, tval, instruction);
    vmirtFinish(1);
}

} // namespace

void riscvSetMode(riscvP cpu, Uns32 mode) {
    cpu->mode = (Uns8)mode;
    vmirtSetMode(processorOf(cpu), riscvDictOf(mode));
}

void riscvTakeTrap(riscvP cpu, Uns32 code, Bool interrupt, Uns64 tval, Addr epc) {
    if (cpu->peripheral && !interrupt) {
        peripheralFault(cpu, code, tval, epc);
        return;
    }
    Uns64 interruptBit = interrupt ? 1ull << (cpu->xlen - 1) : 0;
    Uns64 deleg = interrupt ? cpu->mideleg : cpu->medeleg;
    Bool toS = cpu->mode != MODE_M && hasS(cpu) && ((deleg >> code) & 1);
    Uns64 vector;
    cpu->reservationValid = 0;
    if (toS) {
        cpu->scause = interruptBit | code;
        cpu->sepc = epc;
        cpu->stval = tval;
        Uns64 s = cpu->mstatus & ~(MSTATUS_SPP | MSTATUS_SPIE | MSTATUS_SIE);
        if (cpu->mode == MODE_S)
            s |= MSTATUS_SPP;
        if (cpu->mstatus & MSTATUS_SIE)
            s |= MSTATUS_SPIE;
        cpu->mstatus = s;
        vector = cpu->stvec;
        riscvSetMode(cpu, MODE_S);
    } else {
        cpu->mcause = interruptBit | code;
        cpu->mepc = epc;
        cpu->mtval = tval;
        Uns64 s = cpu->mstatus & ~(MSTATUS_MPP | MSTATUS_MPIE | MSTATUS_MIE);
        s |= (Uns64)cpu->mode << MSTATUS_MPP_SHIFT;
        if (cpu->mstatus & MSTATUS_MIE)
            s |= MSTATUS_MPIE;
        cpu->mstatus = s;
        vector = cpu->mtvec;
        riscvSetMode(cpu, MODE_M);
    }
    Addr target = riscvXlenValue(cpu, vector & ~3ull);
    if (interrupt && (vector & 3) == 1)
        target = riscvXlenValue(cpu, target + 4ull * code);
    riscvMmuRefresh(cpu);
    recordException(cpu, interrupt ? (INTERRUPT_CODE | code) : code);
    // A translated vector whose page does not map takes a page or access fault of its own,
    // which goes where that fault is delegated: a handler may map the page on demand. Only a
    // fault that comes back to the vector it was taken at repeats for ever.
    if (riscvMmuProbeFetch(cpu, target) != NO_EXCEPTION) {
        if (!interrupt && epc == target)
            reportTrapWithoutHandler(cpu, code, interrupt, tval, epc, target, toS);
    } else if (noHandlerAt(cpu, target)) {
        reportTrapWithoutHandler(cpu, code, interrupt, tval, epc, target, toS);
    }
    vmirtSetPCException(processorOf(cpu), target);
}

void riscvTakeException(riscvP cpu, Uns32 cause, Uns64 tval) {
    Addr epc = vmirtGetPC(processorOf(cpu), nullptr);
    riscvTakeTrap(cpu, cause, false, riscvXlenValue(cpu, tval), epc);
}

Int32 riscvPendingInterrupt(riscvP cpu) {
    Uns64 pending = riscvReadMip(cpu) & cpu->mie;
    if (!pending)
        return -1;
    // Interrupts for machine mode are enabled below it and in it with MIE; delegated ones
    // below supervisor mode and in it with SIE, never in machine mode.
    Bool mEnabled = cpu->mode != MODE_M || (cpu->mstatus & MSTATUS_MIE);
    Bool sEnabled = cpu->mode == MODE_U || (cpu->mode == MODE_S && (cpu->mstatus & MSTATUS_SIE));
    Uns64 enabled =
        (mEnabled ? pending & ~cpu->mideleg : 0) | (sEnabled ? pending & cpu->mideleg : 0);
    for (Uns32 code : interruptOrder)
        if ((enabled >> code) & 1)
            return (Int32)code;
    return -1;
}

void riscvCheckInterrupts(riscvP cpu) {
    if (riscvPendingInterrupt(cpu) >= 0)
        vmirtDoSynchronousInterrupt(processorOf(cpu));
}

void riscvIllegalInstructionRT(vmiProcessorP processor, Uns32 bits) {
    riscvTakeException(riscvOf(processor), CAUSE_ILLEGAL, bits);
}

void riscvExceptionRT(vmiProcessorP processor, Uns32 cause, Uns64 tval) {
    riscvTakeException(riscvOf(processor), cause, tval);
}

void riscvEcallRT(vmiProcessorP processor) {
    riscvP cpu = riscvOf(processor);
    Uns32 cause = cpu->mode == MODE_M   ? CAUSE_ECALL_M
                  : cpu->mode == MODE_S ? CAUSE_ECALL_S
                                        : CAUSE_ECALL_U;
    riscvTakeException(cpu, cause, 0);
}

void riscvFetchFaultRT(vmiProcessorP processor, Uns64 address) {
    riscvP cpu = riscvOf(processor);
    if (cpu->simulateExceptions) {
        riscvTakeException(cpu, CAUSE_FETCH_ACCESS, address);
        return;
    }
    Addr pc = vmirtGetPC(processor, nullptr);
    vmiMessage("E", "RISCV_FXP",
               "Processor '%s' 0x%lx: the second half of the instruction, at 0x%lx, is not "
               "executable",
               vmirtGetProcessorName(processor), (unsigned long)pc, (unsigned long)address);
    vmirtExit(processor);
}

void riscvJumpBeyondBusRT(vmiProcessorP processor, Uns64 target) {
    // The engine fetches at the full address, which no memory of the bus holds: a fetch access
    // fault, or the engine's report when exceptions are not simulated.
    vmirtSetPC(processor, target);
}

void riscvMretRT(vmiProcessorP processor) {
    riscvP cpu = riscvOf(processor);
    Uns32 previous = (Uns32)((cpu->mstatus & MSTATUS_MPP) >> MSTATUS_MPP_SHIFT);
    Uns64 s = cpu->mstatus & ~(MSTATUS_MIE | MSTATUS_MPP);
    if (cpu->mstatus & MSTATUS_MPIE)
        s |= MSTATUS_MIE;
    s |= MSTATUS_MPIE | (Uns64)leastMode(cpu) << MSTATUS_MPP_SHIFT;
    if (previous != MODE_M)
        s &= ~MSTATUS_MPRV;
    cpu->mstatus = s;
    cpu->reservationValid = 0;
    riscvSetMode(cpu, previous);
    riscvMmuRefresh(cpu);
    Uns64 mask = riscvHas(cpu, EXT_C) ? ~1ull : ~3ull;
    vmirtSetPC(processor, riscvXlenValue(cpu, cpu->mepc & mask));
    riscvCheckInterrupts(cpu);
}

void riscvSretRT(vmiProcessorP processor) {
    riscvP cpu = riscvOf(processor);
    Uns32 previous = (cpu->mstatus & MSTATUS_SPP) ? MODE_S : MODE_U;
    Uns64 s = cpu->mstatus & ~(MSTATUS_SIE | MSTATUS_SPP);
    if (cpu->mstatus & MSTATUS_SPIE)
        s |= MSTATUS_SIE;
    s |= MSTATUS_SPIE;
    s &= ~MSTATUS_MPRV;
    cpu->mstatus = s;
    cpu->reservationValid = 0;
    riscvSetMode(cpu, previous);
    riscvMmuRefresh(cpu);
    Uns64 mask = riscvHas(cpu, EXT_C) ? ~1ull : ~3ull;
    vmirtSetPC(processor, riscvXlenValue(cpu, cpu->sepc & mask));
    riscvCheckInterrupts(cpu);
}

void riscvWfiRT(vmiProcessorP processor) {
    riscvP cpu = riscvOf(processor);
    // Wait only while an enabled interrupt is not yet pending and one can still arrive.
    if (riscvReadMip(cpu) & cpu->mie)
        return;
    for (Uns32 n = 0; n < NET_COUNT; n++)
        if (cpu->netHandle[n] && ((cpu->mie >> riscvNetInterrupt[n]) & 1)) {
            vmirtHalt(processor);
            return;
        }
}

void riscvNetChange(void *userData, Uns64 value) {
    riscvNetPort *port = static_cast<riscvNetPort *>(userData);
    riscvP cpu = port->cpu;
    cpu->netLevel[port->net] = value != 0;
    if (riscvReadMip(cpu) & cpu->mie) {
        if (vmirtIsHalted(processorOf(cpu)))
            vmirtRestartNext(processorOf(cpu));
        riscvCheckInterrupts(cpu);
    }
}

Uns32 riscvIFetchExcept(vmiProcessorP processor, memDomainP domain, Addr address, Bool complete,
                        Bool annul) {
    riscvP cpu = riscvOf(processor);
    Int32 pending = riscvPendingInterrupt(cpu);
    if (pending >= 0) {
        riscvTakeTrap(cpu, (Uns32)pending, true, 0, address);
        return VMI_FETCH_TAKEN;
    }
    // Translated fetches map their page first; a page fault is always a trap.
    if (riscvMmuFetchTranslated(cpu) && riscvMmuIsVirtual(cpu, domain)) {
        Addr faulting = address;
        Uns32 cause = NO_EXCEPTION;
        if (!vmirtIsExecutable(processor, address))
            cause = riscvMmuMap(cpu, domain, address, true, false);
        if (cause == NO_EXCEPTION && vmirtIsExecutable(processor, address) &&
            (vmirtFetch2Byte(processor, address) & 3) == 3 &&
            !vmirtIsExecutable(processor, address + 2)) {
            faulting = riscvXlenValue(cpu, address + 2);
            cause = riscvMmuMap(cpu, domain, faulting, true, false);
        }
        if (cause != NO_EXCEPTION) {
            riscvTakeTrap(cpu, cause, false, faulting, address);
            return VMI_FETCH_TAKEN;
        }
    }
    // Fetch faults become traps only when the processor simulates exceptions; otherwise the
    // engine stops the run when it reaches the address.
    if (!cpu->simulateExceptions)
        return VMI_FETCH_NONE;
    if (!vmirtIsExecutable(processor, address)) {
        riscvTakeTrap(cpu, CAUSE_FETCH_ACCESS, false, address, address);
        return VMI_FETCH_TAKEN;
    }
    Uns32 first = vmirtFetch2Byte(processor, address);
    if ((first & 3) == 3 && !vmirtIsExecutable(processor, address + 2)) {
        riscvTakeTrap(cpu, CAUSE_FETCH_ACCESS, false, riscvXlenValue(cpu, address + 2), address);
        return VMI_FETCH_TAKEN;
    }
    return VMI_FETCH_NONE;
}

// The engine calls the memory callbacks of a real access with attribute bit 0 set only when
// the processor simulates exceptions; then the access becomes a RISC-V trap.
void riscvRdPrivExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                       void *value, vmiAccessAttrs attrs, Uns32 *handled) {
    riscvP cpu = riscvOf(processor);
    if (riscvMmuIsVirtual(cpu, domain)) {
        // An AMO misses here first and walks with the store's rights; a debugger only reads.
        Bool stores = !artefactAccess(attrs) && currentInstructionStores(cpu);
        translatedAccess(cpu, domain, address, bytes, attrs, stores, handled);
        return;
    }
    if (!(attrs & VMI_AA_PROCESSOR))
        return;
    riscvTakeException(cpu, currentInstructionStores(cpu) ? CAUSE_STORE_ACCESS : CAUSE_LOAD_ACCESS,
                       address);
    *handled = 0;
}

void riscvWrPrivExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                       void *value, vmiAccessAttrs attrs, Uns32 *handled) {
    riscvP cpu = riscvOf(processor);
    if (riscvMmuIsVirtual(cpu, domain)) {
        translatedAccess(cpu, domain, address, bytes, attrs, true, handled);
        return;
    }
    if (!(attrs & VMI_AA_PROCESSOR))
        return;
    riscvTakeException(riscvOf(processor), CAUSE_STORE_ACCESS, address);
    *handled = 0;
}

Uns32 riscvRdAlignExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                         void *value) {
    riscvP cpu = riscvOf(processor);
    riscvTakeException(
        cpu, currentInstructionStores(cpu) ? CAUSE_STORE_MISALIGNED : CAUSE_LOAD_MISALIGNED,
        address);
    return 0;
}

Uns32 riscvWrAlignExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                         void *value) {
    riscvTakeException(riscvOf(processor), CAUSE_STORE_MISALIGNED, address);
    return 0;
}

Uns32 riscvRdAbortExcept(vmiProcessorP processor, Addr address, Bool isFetch) {
    riscvP cpu = riscvOf(processor);
    if (isFetch) {
        Addr pc = vmirtGetPC(processor, nullptr);
        riscvTakeTrap(cpu, CAUSE_FETCH_ACCESS, false, riscvXlenValue(cpu, address), pc);
    } else {
        riscvTakeException(
            cpu, currentInstructionStores(cpu) ? CAUSE_STORE_ACCESS : CAUSE_LOAD_ACCESS, address);
    }
    return 0;
}

Uns32 riscvWrAbortExcept(vmiProcessorP processor, Addr address) {
    riscvTakeException(riscvOf(processor), CAUSE_STORE_ACCESS, address);
    return 0;
}

Uns32 riscvRdDeviceExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                          void *value) {
    riscvRdAbortExcept(processor, address, false);
    return 0;
}

Uns32 riscvWrDeviceExcept(vmiProcessorP processor, memDomainP domain, Addr address, Uns32 bytes,
                          void *value) {
    return riscvWrAbortExcept(processor, address);
}

vmiExceptionInfoCP riscvNextException(vmiProcessorP processor, vmiExceptionInfoCP previous) {
    Uns32 next = previous ? (Uns32)(previous - exceptions) + 1 : 0;
    return next < EXCEPTION_COUNT ? &exceptions[next] : nullptr;
}

vmiExceptionInfoCP riscvGetException(vmiProcessorP processor) {
    Uns32 last = riscvOf(processor)->lastException;
    return last < EXCEPTION_COUNT ? &exceptions[last] : nullptr;
}

vmiModeInfoCP riscvNextMode(vmiProcessorP processor, vmiModeInfoCP previous) {
    riscvP cpu = riscvOf(processor);
    Uns32 i = previous ? (Uns32)(previous - modes) + 1 : 0;
    for (; i < 3; i++) {
        Uns32 m = modes[i].code;
        if (m == MODE_M || (m == MODE_S && hasS(cpu)) || (m == MODE_U && (cpu->extensions & EXT_U)))
            return &modes[i];
    }
    return nullptr;
}

vmiModeInfoCP riscvGetMode(vmiProcessorP processor) {
    return &modes[riscvDictOf(riscvOf(processor)->mode)];
}
