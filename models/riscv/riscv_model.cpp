/*
 * The processor model "riscv": its attribute record, construction from the variant and
 * parameters, ports, processor information and documentation.
 */
#include "riscv_cpu.h"
#include "riscv_csr.h"
#include "riscv_decode.h"
#include "riscv_disassemble.h"
#include "riscv_exception.h"
#include "riscv_fp.h"
#include "riscv_intercept.h"
#include "riscv_mmu.h"
#include "riscv_morph.h"
#include "riscv_registers.h"
#include "riscv_save.h"
#include "riscv_variant.h"

#include "vmi/vmi_message.h"
#include "vmi/vmi_proc_info.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_rt.h"

#include <cstring>

namespace {

// Each mode has its own dictionary of translations, so morph code may test cpu->mode without
// validating it through the block mask. The null ends the list.
const char *const dictNames[] = {"MACHINE", "SUPERVISOR", "USER", nullptr};

constexpr Uns32 EM_RISCV = 243;

// The empty second entry ends the list, since procInfo passes it without a count.
const vmiVLNV mandatoryExtensions[] = {
    {"partner.zlk.org", "intercept", "extension", "1.0"},
    {},
};

// One constant record serves every variant, RV32 and RV64 alike, so nothing that depends on the
// parameters can go here. Its endian fields have to agree with endian() below.
const vmiProcInfo procInfo = {
    .vlnv = {"partner.zlk.org", "processor", "riscv", "1.0"},
    .defaultSemihost = {"riscv.zlk.org", "semihosting", "pk", "1.0"},
    .mandatoryExtensions = mandatoryExtensions,
    .gdbPath = "/usr/bin/gdb-multiarch",
    .gdbFlags = nullptr,
    .helper = {},
    .debugHelper = {},
    .pseSemihost = nullptr,
    .endian = 0,
    .fixedEndian = 1,
    .elfFlag = 0,
    .loadPhysical = 0,
    .parallelQualified = 1,
    .amp = 0,
    .reserved = {},
    .elfCode = EM_RISCV,
    .otherElfCodes = nullptr,
    .gdbInitCommands = nullptr,
    .family = "RISC-V",
    .groupH = nullptr,
    .groupL = nullptr,
    .alternateName = nullptr,
};

// Indexed by net number, as is netDescriptions: both must follow the order of the NET_ constants,
// with the machine nets first because netPresent() relies on that.
const char *const netNames[NET_COUNT] = {"MSWInterrupt", "MTimerInterrupt", "MExternalInterrupt",
                                         "SSWInterrupt", "STimerInterrupt", "SExternalInterrupt"};
const char *const netDescriptions[NET_COUNT] = {
    "Machine software interrupt",    "Machine timer interrupt",    "Machine external interrupt",
    "Supervisor software interrupt", "Supervisor timer interrupt", "Supervisor external interrupt"};

// Fills in the port records inside the processor state. They keep pointers to their strings, which
// is why the name tables are static. All nets are set up here, even those the variant lacks;
// netPorts() leaves those out when the engine asks.
void initPorts(riscvP cpu) {
    static const char *const names[2] = {"INSTRUCTION", "DATA"};
    static const char *const descriptions[2] = {"Instruction fetches", "Loads and stores"};
    for (Uns32 i = 0; i < 2; i++) {
        vmiBusPort &p = cpu->busPorts[i];
        p.name = names[i];
        p.type = vmi_BP_MASTER;
        p.domainType = i == 0 ? vmi_DOM_CODE : vmi_DOM_DATA;
        // The bus may be narrower than the registers, as with RV64 on the default 32 bits. Jump
        // targets beyond it are then handled by the morph code's narrowCodeBus() checks.
        p.minAddrBits = 1;
        p.maxAddrBits = 64;
        p.defaultAddrBits = 32;
        p.description = descriptions[i];
    }
    for (Uns32 n = 0; n < NET_COUNT; n++) {
        // The net callback gets a single user pointer, so this pair tells it both the hart and the
        // net. The port stores the pair's address, so the pair must live as long as the port.
        cpu->netUser[n] = {cpu, n};
        vmiNetPort &p = cpu->netPorts[n];
        p.name = netNames[n];
        p.type = vmi_NP_INPUT;
        p.userData = &cpu->netUser[n];
        p.netCB = riscvNetChange;
        p.handle = &cpu->netHandle[n];
        p.description = netDescriptions[n];
    }
}

Bool netPresent(riscvP cpu, Uns32 n) { return n < NET_SSW || (cpu->extensions & EXT_S); }

void describeConfiguration(vmiProcessorP processor, riscvP cpu) {
    // Room for 26 letters and the terminating zero. Letters come out alphabetically, not in the
    // usual ISA order: I, M, A and C print as "ACIM".
    char letters[27] = {};
    Uns32 k = 0;
    for (char c = 'A'; c <= 'Z'; c++)
        if (cpu->extensions & riscvExt(c))
            letters[k++] = c;
    vmiMessage("I", "RISCV_CFG", "Processor '%s': variant %s, RV%u, extensions %s, %s exceptions",
               vmirtGetProcessorName(processor), cpu->config->name, cpu->xlen, letters,
               cpu->simulateExceptions ? "simulated" : "not simulated");
}

// Sets up a hart in dependent steps: the variant first, then XLEN and extensions taken from it,
// then the reset state. The helpers called at the end receive only cpu, so the fields they work
// from must be final by then.
void constructor(vmiProcessorP processor, Uns32 kind, vmiSMPInfoP smpInfo, void *parameterValues) {
    riscvP cpu = riscvOf(processor);
    const riscvParams *params = static_cast<const riscvParams *>(parameterValues);
    // An index past the table falls back to the default variant: with three variants, 2 is used as
    // it is and 3 selects the default.
    Uns32 variant = params->variant < riscvVariantCount() ? params->variant : riscvDefaultVariant();
    cpu->config = &riscvVariants[variant];
    cpu->xlen = cpu->config->xlen;
    cpu->extensions = riscvApplyAddedExtensions(cpu->config, params->addExtensions);
    cpu->misa = cpu->extensions;
    // C is the only extension that may be switched at run time, and only if the hart has it. Morph
    // code relies on this: it validates BM_C but tests D and S without any validation, so making
    // another extension writable needs a block mask bit too.
    cpu->extensionsWritable = cpu->extensions & EXT_C;
    cpu->mhartid = params->mhartid;
    cpu->unaligned = params->unaligned != 0;
    cpu->verbose = params->verbose != 0;
    Bool simulate = false;
    // If the attribute cannot be read, the field keeps the value it had.
    if (vmirtGetProcessorBoolAttr(processor, "simulateexceptions", &simulate))
        cpu->simulateExceptions = simulate;
    cpu->mode = MODE_M;
    // With FS Off, every FP instruction is illegal until software enables the FP state.
    cpu->mstatus = 0;
    cpu->lastException = NO_EXCEPTION;
    riscvDecodeInit();
    initPorts(cpu);
    riscvBuildRegisters(cpu);
    // Translations are validated against this mask, so it is computed once the extensions and
    // mstatus are set.
    riscvUpdateBlockMask(cpu);
    if (cpu->extensions & EXT_F) {
        vmirtConfigureFPU(processor, &riscvFPConfig);
        riscvUpdateFPControl(cpu);
    }
    if (cpu->verbose)
        describeConfiguration(processor, cpu);
}

// Only the register tables and translation data are released: config points into the static
// variant table, and the ports are part of the processor state.
void destructor(vmiProcessorP processor) {
    riscvFreeRegisters(riscvOf(processor));
    riscvMmuFree(riscvOf(processor));
}

Uns32 paramTableSize(vmiProcessorP processor, const char *variant) { return sizeof(riscvParams); }

// Steps through a list that ends at an entry without a name. For two parameters, null gives
// list[0], that gives list[1], and that gives null. The casts require a vmiParamSpec to be usable
// through a pointer to its start, and the step is a whole vmiParamSpec.
vmiParameterCP nextParam(const vmiParamSpec *list, vmiParameterCP previous) {
    const vmiParamSpec *prev = reinterpret_cast<const vmiParamSpec *>(previous);
    const vmiParamSpec *next = prev ? prev + 1 : list;
    return next->name ? reinterpret_cast<vmiParameterCP>(next) : nullptr;
}
vmiParameterCP preParamSpecs(vmiProcessorP processor, vmiParameterCP previous) {
    return nextParam(riscvPreParamSpecs(), previous);
}
vmiParameterCP paramSpecs(vmiProcessorP processor, vmiParameterCP previous) {
    return nextParam(riscvParamSpecs(), previous);
}
// The parameters do not depend on each other, so the pre-parameter values change nothing.
void preParamValues(vmiProcessorP processor, void *parameterValues, void *preValues) {}

vmiEndian endian(vmiProcessorP processor, Bool isFetch) { return VMI_ENDIAN_LITTLE; }

// A null previous starts the iteration; otherwise previous must be a pointer returned earlier, as
// the next port is found by pointer arithmetic.
vmiBusPortP busPorts(vmiProcessorP processor, vmiBusPortP previous) {
    riscvP cpu = riscvOf(processor);
    vmiBusPort *next = previous ? previous + 1 : cpu->busPorts;
    return next < cpu->busPorts + 2 ? next : nullptr;
}

// Recovers the net number from the previous pointer and skips absent nets. Without S, the call
// after the machine external interrupt finds no further net and returns null.
vmiNetPortP netPorts(vmiProcessorP processor, vmiNetPortP previous) {
    riscvP cpu = riscvOf(processor);
    Uns32 n = previous ? (Uns32)(previous - cpu->netPorts) + 1 : 0;
    for (; n < NET_COUNT; n++)
        if (netPresent(cpu, n))
            return &cpu->netPorts[n];
    return nullptr;
}

vmiProcInfoCP procInformation(vmiProcessorP processor) {
    return reinterpret_cast<vmiProcInfoCP>(&procInfo);
}

// Reads the variant's name and description through config, so the constructor must have run.
vmiDocNodeP documentation(vmiProcessorP processor) {
    riscvP cpu = riscvOf(processor);
    vmiDocNodeP root = vmidocProcessor(processor, "Overview");
    vmiDocNodeP description = vmidocAddSection(root, "Description");
    vmidocAddText(description, "RISC-V processor model of the RV32I, RV32E and RV64I base "
                               "instruction sets with the M, A, F, D, C, Zicsr and Zifencei "
                               "extensions "
                               "and machine, supervisor and user modes.");
    vmiDocNodeP variant = vmidocAddSection(root, "Variant");
    vmidocAddText(variant, cpu->config->name);
    vmidocAddText(variant, cpu->config->description);
    vmiDocNodeP translation = vmidocAddSection(root, "Address translation");
    vmidocAddText(translation, "Sv32 (RV32) and Sv39 (RV64) in supervisor and user mode, with "
                               "MPRV, SUM and MXR; the page-table walk sets the A and D bits; "
                               "ASIDs of 9 (Sv32) and 16 (Sv39) bits.");
    return root;
}

} // namespace

// The extern "C" gives this const object external linkage and an unmangled name, so that it can be
// found by name. stateSize must cover the whole of riscvCpu, which the callbacks reach through
// riscvOf().
extern "C" VMI_EXPORT const pcIASAttrs modelAttrs = {
    .versionString = VMI_VERSION,
    .modelType = MDL_PROCESSOR,
    .dictNames = dictNames,
    .stateSize = sizeof(riscvCpu),
    .saveCB = riscvSave,
    .restoreCB = riscvRestore,
    .constructorCB = constructor,
    .memoryCB = riscvMmuMemory,
    .destructorCB = destructor,
    .morphCB = riscvMorph,
    .endianCB = endian,
    .nextPCCB = riscvNextPC,
    .disassCB = riscvDisassemble,
    .rdPrivExceptCB = riscvRdPrivExcept,
    .wrPrivExceptCB = riscvWrPrivExcept,
    .rdAlignExceptCB = riscvRdAlignExcept,
    .wrAlignExceptCB = riscvWrAlignExcept,
    .rdAbortExceptCB = riscvRdAbortExcept,
    .wrAbortExceptCB = riscvWrAbortExcept,
    .rdDeviceExceptCB = riscvRdDeviceExcept,
    .wrDeviceExceptCB = riscvWrDeviceExcept,
    .ifetchExceptCB = riscvIFetchExcept,
    .regGroupCB = riscvRegGroup,
    .regNameMapCB = riscvRegNameMap,
    .regInfoCB = riscvRegInfo,
    .regImplCB = riscvRegImpl,
    .nextExceptionCB = riscvNextException,
    .nextModeCB = riscvNextMode,
    .getExceptionCB = riscvGetException,
    .getModeCB = riscvGetMode,
    .regDumpCB = riscvRegDump,
    .paramTableSizeCB = paramTableSize,
    .busPortCB = busPorts,
    .netPortCB = netPorts,
    .interceptReturnCB = riscvInterceptReturn,
    .procInfoCB = procInformation,
    .docCB = documentation,
    .preParamSpecsCB = preParamSpecs,
    .paramSpecsCB = paramSpecs,
    .preParamValuesCB = preParamValues,
    .argsCB = riscvInterceptArgs,
    .resultCB = riscvInterceptResult,
};
