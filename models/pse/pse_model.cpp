/*
 * The peripheral-program models "pse_RV32" and "pse_RV64": user-level RV32IMAC and RV64IMAC
 * cores of the RISC-V model's decoder and translator, linked into the program. A peripheral
 * program is compiled for the soft-float ABI (ilp32, lp64), so doubles travel like 64-bit
 * integers. The engine calls the program's functions through the operations of vmipseAttrs,
 * which follow the RISC-V calling convention: arguments in a0-a7 and then on the stack, the
 * result in a0 (a0 and a1 for 64 bits on RV32), the return address in ra.
 */
#include "pse_models.h"

#include "../riscv/riscv_cpu.h"
#include "../riscv/riscv_decode.h"
#include "../riscv/riscv_disassemble.h"
#include "../riscv/riscv_exception.h"
#include "../riscv/riscv_intercept.h"
#include "../riscv/riscv_morph.h"
#include "../riscv/riscv_registers.h"
#include "../riscv/riscv_save.h"
#include "../riscv/riscv_variant.h"
#include "../riscv/riscv_csr.h"

#include "vmi/vmi_message.h"
#include "vmi/vmi_proc_info.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_pse_attrs.h"
#include "vmi/vmi_rt.h"

#include <cstring>

namespace {

constexpr Uns32 EM_RISCV = 243;
constexpr Uns32 A0 = 10, ARG_REGS = 8, SP = 2, RA = 1;

// Peripheral programs run in user mode only, so one dictionary serves them.
const char *const dictNames[] = {"USER", nullptr};

const vmiProcInfo procInfo32 = {
    .vlnv = {PSE_MODEL_VENDOR, PSE_MODEL_LIBRARY, "pse_RV32", "1.0"},
    .gdbPath = "/usr/bin/gdb-multiarch",
    .fixedEndian = 1,
    .elfCode = EM_RISCV,
    .family = "RISC-V",
};
const vmiProcInfo procInfo64 = {
    .vlnv = {PSE_MODEL_VENDOR, PSE_MODEL_LIBRARY, "pse_RV64", "1.0"},
    .gdbPath = "/usr/bin/gdb-multiarch",
    .fixedEndian = 1,
    .elfCode = EM_RISCV,
    .family = "RISC-V",
};

// Register descriptions are the same for every core of one width and are never freed: threads
// of a program are raw copies of its core, so no copy may own them.
struct sharedRegisters {
    vmiRegInfo *regs = nullptr;
    Uns32 count = 0;
};
sharedRegisters registers32, registers64;

const riscvConfig *configNamed(const char *name) {
    for (Uns32 i = 0; i < riscvVariantCount(); i++)
        if (!strcmp(riscvVariants[i].name, name))
            return &riscvVariants[i];
    return nullptr;
}

void construct(vmiProcessorP processor, Uns32 xlen) {
    riscvP cpu = riscvOf(processor);
    cpu->config = configNamed(xlen == 64 ? "RV64IMAC" : "RV32IMAC");
    cpu->xlen = xlen;
    cpu->extensions = (cpu->config->extensions & ~EXT_S) | EXT_U;
    cpu->misa = cpu->extensions;
    cpu->extensionsWritable = 0;
    cpu->unaligned = true;
    cpu->simulateExceptions = false;
    cpu->peripheral = true;
    cpu->mode = MODE_U;
    cpu->lastException = NO_EXCEPTION;
    riscvDecodeInit();
    sharedRegisters &shared = xlen == 64 ? registers64 : registers32;
    if (!shared.regs) {
        riscvBuildRegisters(cpu);
        shared.regs = cpu->regs;
        shared.count = cpu->regCount;
    }
    cpu->regs = shared.regs;
    cpu->regCount = shared.count;
    riscvUpdateBlockMask(cpu);
}

void constructor32(vmiProcessorP processor, Uns32, vmiSMPInfoP, void *) { construct(processor, 32); }
void constructor64(vmiProcessorP processor, Uns32, vmiSMPInfoP, void *) { construct(processor, 64); }

Uns32 paramTableSize(vmiProcessorP, const char *) { return 8; }

vmiEndian endian(vmiProcessorP, Bool) { return VMI_ENDIAN_LITTLE; }

vmiProcInfoCP procInformation32(vmiProcessorP) { return &procInfo32; }
vmiProcInfoCP procInformation64(vmiProcessorP) { return &procInfo64; }

vmiDocNodeP documentation(vmiProcessorP processor) {
    riscvP cpu = riscvOf(processor);
    vmiDocNodeP root = vmidocProcessor(processor, "Overview");
    vmiDocNodeP description = vmidocAddSection(root, "Description");
    vmidocAddText(description,
                  cpu->xlen == 64 ? "User-level RV64IMAC core that runs peripheral programs."
                                  : "User-level RV32IMAC core that runs peripheral programs.");
    vmidocAddText(description,
                  "Calls follow the RISC-V calling convention of the soft-float ABI. An illegal "
                  "instruction, ecall, ebreak or inaccessible address ends the simulation with a "
                  "report naming the peripheral.");
    return root;
}

// ---------------------------------------------------------------------------------------------
// Calls into the program.

riscvP cpuOfCall(vmipseCallP call) { return reinterpret_cast<riscvP>(call); }

// The next argument word, as the ABI extends it to XLEN bits.
void pushWord(riscvP cpu, Uns64 value) {
    if (cpu->callWords < ARG_REGS) {
        riscvSetX(cpu, A0 + cpu->callWords++, value);
        return;
    }
    if (cpu->callStackWords == RISCV_CALL_STACK_WORDS) {
        vmiMessage("F", "RISCV_PSEA", "Peripheral program on '%s': a call with more than %u "
                   "stack argument words", vmirtGetProcessorName(processorOf(cpu)),
                   RISCV_CALL_STACK_WORDS);
        return;
    }
    cpu->callStack[cpu->callStackWords++] = riscvXlenValue(cpu, value);
}

vmipseCallP callBegin(vmiProcessorP instance, Uns32 stackPointer, Uns32 returnAddress) {
    riscvP cpu = riscvOf(instance);
    if (stackPointer != VMIPSE_KEEP_SP)
        riscvSetX(cpu, SP, stackPointer);
    riscvSetX(cpu, RA, returnAddress);
    cpu->callWords = 0;
    cpu->callStackWords = 0;
    return reinterpret_cast<vmipseCallP>(cpu);
}

// Stack arguments go below everything reserved for the call, at the 16-byte aligned stack
// pointer the callee starts with.
void callStart(vmipseCallP call) {
    riscvP cpu = cpuOfCall(call);
    Uns32 wordBytes = cpu->xlen / 8;
    Uns64 bytes = ((Uns64)cpu->callStackWords * wordBytes + 15) & ~15ull;
    Uns64 sp = riscvXlenValue(cpu, riscvGetX(cpu, SP) - bytes);
    riscvSetX(cpu, SP, sp);
    memDomainP domain = vmirtGetProcessorDataDomain(processorOf(cpu));
    for (Uns32 i = 0; i < cpu->callStackWords; i++) {
        Uns64 word = cpu->callStack[i];
        if (vmirtWriteNByteDomain(domain, sp + i * wordBytes, &word, wordBytes, nullptr,
                                  VMI_AA_ARTEFACT) != VMI_MAP_FULL)
            vmiMessage("W", "RISCV_PSES",
                       "Peripheral program on '%s': cannot write a call argument at 0x%lx",
                       vmirtGetProcessorName(processorOf(cpu)),
                       (unsigned long)(sp + i * wordBytes));
    }
    cpu->callWords = 0;
    cpu->callStackWords = 0;
}

void pushUns32(vmipseCallP call, Uns32 value) {
    riscvP cpu = cpuOfCall(call);
    // 32-bit values are sign-extended in RV64 registers, unsigned ones too.
    pushWord(cpu, (Uns64)(Int64)(Int32)value);
}

void pushUns64(vmipseCallP call, Uns64 value) {
    riscvP cpu = cpuOfCall(call);
    if (cpu->xlen == 64) {
        pushWord(cpu, value);
        return;
    }
    // RV32: a register pair, low word first; split between a7 and the stack when only a7 is
    // left; 8-byte aligned when wholly on the stack.
    if (cpu->callWords >= ARG_REGS && (cpu->callStackWords & 1))
        cpu->callStackWords++;
    pushWord(cpu, (Uns32)value);
    pushWord(cpu, (Uns32)(value >> 32));
}

void pushAddress(vmipseCallP call, Addr address) { pushWord(cpuOfCall(call), address); }

Addr reserve(vmipseCallP call, Uns32 bytes) {
    riscvP cpu = cpuOfCall(call);
    Uns64 sp = riscvXlenValue(cpu, (riscvGetX(cpu, SP) - bytes) & ~15ull);
    riscvSetX(cpu, SP, sp);
    pushWord(cpu, sp);
    return sp;
}

Uns32 result32(vmiProcessorP instance) { return (Uns32)riscvOf(instance)->x[A0]; }

Addr resultAddress(vmiProcessorP instance) { return riscvGetX(riscvOf(instance), A0); }

Uns32 getSP(vmiProcessorP instance) { return (Uns32)riscvGetX(riscvOf(instance), SP); }

void setSP(vmiProcessorP instance, Uns32 stackPointer) {
    riscvSetX(riscvOf(instance), SP, stackPointer);
}

// A wait that returned 0 when it began reports the deletion of its event as 1.
void restart(vmiProcessorP instance, Uns8 runCode) {
    if (runCode == VMIPSE_EVENT_DELETED)
        riscvSetX(riscvOf(instance), A0, 1);
}

// Below the top the engine cuts one-megabyte stacks for threads and callbacks; programs are
// linked from 0x10000 up.
constexpr Uns32 DEFAULT_STACK_TOP = 0xf0000000u;

const vmipseAttrs pseOperations32 = {callBegin,  callStart, result32,    restart,
                                     resultAddress, getSP, setSP,      pushUns32,
                                     pushUns64,  pushAddress, reserve,   DEFAULT_STACK_TOP,
                                     4};
const vmipseAttrs pseOperations64 = {callBegin,  callStart, result32,    restart,
                                     resultAddress, getSP, setSP,      pushUns32,
                                     pushUns64,  pushAddress, reserve,   DEFAULT_STACK_TOP,
                                     8};

pcIASAttrs makeAttrs(Uns32 xlen) {
    pcIASAttrs a = {};
    a.versionString = VMI_VERSION;
    a.modelType = MDL_PROCESSOR;
    a.dictNames = dictNames;
    a.stateSize = sizeof(riscvCpu);
    a.saveCB = riscvSave;
    a.restoreCB = riscvRestore;
    a.constructorCB = xlen == 64 ? constructor64 : constructor32;
    a.morphCB = riscvMorph;
    a.endianCB = endian;
    a.nextPCCB = riscvNextPC;
    a.disassCB = riscvDisassemble;
    a.rdPrivExceptCB = riscvRdPrivExcept;
    a.wrPrivExceptCB = riscvWrPrivExcept;
    a.rdAlignExceptCB = riscvRdAlignExcept;
    a.wrAlignExceptCB = riscvWrAlignExcept;
    a.rdAbortExceptCB = riscvRdAbortExcept;
    a.wrAbortExceptCB = riscvWrAbortExcept;
    a.rdDeviceExceptCB = riscvRdDeviceExcept;
    a.wrDeviceExceptCB = riscvWrDeviceExcept;
    a.ifetchExceptCB = riscvIFetchExcept;
    a.regGroupCB = riscvRegGroup;
    a.regNameMapCB = riscvRegNameMap;
    a.regInfoCB = riscvRegInfo;
    a.regImplCB = riscvRegImpl;
    a.nextExceptionCB = riscvNextException;
    a.nextModeCB = riscvNextMode;
    a.getExceptionCB = riscvGetException;
    a.getModeCB = riscvGetMode;
    a.regDumpCB = riscvRegDump;
    a.paramTableSizeCB = paramTableSize;
    a.interceptReturnCB = riscvInterceptReturn;
    a.procInfoCB = xlen == 64 ? procInformation64 : procInformation32;
    a.docCB = documentation;
    a.pseAttrs = xlen == 64 ? &pseOperations64 : &pseOperations32;
    a.argsCB = riscvInterceptArgs;
    a.resultCB = riscvInterceptResult;
    return a;
}

} // namespace

extern "C" const pcIASAttrs psemodelAttrsRV32 = makeAttrs(32);
extern "C" const pcIASAttrs psemodelAttrsRV64 = makeAttrs(64);
