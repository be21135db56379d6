// A small processor model that stands in for the RISC-V model in the product's tests. It is not
// translated: it interprets three RV32 instructions itself. ADDI writes a register, ECALL ends
// the run with the status in a0 (an error when it is not 0), JAL x0,0 spins until the run is
// stopped; anything else is reported as an error and ends the run. Its formals are what the
// product and its documentation writers rely on: the variant enumeration, add_Extensions and the
// version enumerations.
#include <cstddef>
#include <cstring>

#include "vmi/vmi_message.h"
#include "vmi/vmi_param_spec.h"
#include "vmi/vmi_proc_info.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

// The host is told where each field lies through the offsets in buildSpecs and how large the block
// is through paramTableSize. A new formal therefore needs a field here and a matching spec there.
struct params {
    Uns32 variant;
    Uns8 variantSet;
    const char *addExtensions;
    // Slot 0 holds user_version, slot 1 priv_version, and slots 2 to 6 follow the order of
    // otherFormals.
    Uns32 versions[7];
};

struct cpuState {
    Uns32 regs[32];
    vmiBusPort ports[2];
    const char *variantName;
};

// The processor handle is used directly as the address of cpuState, which is why modelAttrs must
// report sizeof(cpuState) as the state size.
cpuState *stateOf(vmiProcessorP processor) { return reinterpret_cast<cpuState *>(processor); }

// Each value equals its entry's index, because the constructor uses the value to index this table.
// A new variant must keep that and also raise the bound of 3 tested there. The empty entry marks
// the end, as the spec carries no length.
vmiEnumParameter variants[] = {
    {"TESTA", 0, 0, "The first test variant", nullptr},
    {"TESTB", 1, 0, "The second test variant", nullptr},
    {"QX32R70N", 2, 0, "The variant the documentation writers choose", nullptr},
    {},
};
vmiEnumParameter userVersions[] = {
    {"2.2", 0, 0, "User-level ISA version 2.2", nullptr},
    {"20191213", 1, 0, "User-level ISA version 20191213", nullptr},
    {},
};
vmiEnumParameter privVersions[] = {{"1.12", 0, 0, "Privileged architecture 1.12", nullptr}, {}};
vmiEnumParameter otherVersions[] = {{"1.0", 0, 0, "Not implemented", nullptr}, {}};
// The loop in buildSpecs runs over exactly these five names; adding one also means enlarging specs
// and params::versions.
const char *const otherFormals[] = {"vector_version", "bitmanip_version", "hypervisor_version",
                                    "crypto_version", "dsp_version"};

vmiParamSpec enumSpec(const char *name, Uns32 offset, Uns32 setOffset, vmiEnumParameter *values) {
    vmiParamSpec spec = {};
    spec.name = name;
    spec.type = VMI_PT_ENUM;
    spec.valueOffset = offset;
    spec.setOffset = setOffset;
    spec.description = "test enumeration";
    spec.u.enumParam.legalValues = values;
    // The first table entry becomes the default, so reordering a table changes the default: TESTA
    // for variants, 2.2 for userVersions.
    spec.u.enumParam.defaultValue = &values[0];
    return spec;
}

// Static storage starts zeroed, and each array has one element more than buildSpecs fills. That
// spare element's null name is what ends the walk in next.
vmiParamSpec preSpecs[2];
vmiParamSpec specs[10];

void buildSpecs() {
    // Either spec callback may come first, and both run once per step of a walk, so the tables are
    // filled on the first call only.
    if (specs[0].name) {
        return;
    }
    // The variant goes into both lists with the same offsets, so either pass stores it in the same
    // field.
    preSpecs[0] = specs[0] = enumSpec("variant", offsetof(params, variant), offsetof(params, variantSet), variants);
    specs[1].name = "add_Extensions";
    specs[1].type = VMI_PT_STRING;
    specs[1].valueOffset = offsetof(params, addExtensions);
    specs[1].description = "Extension letters (ignored by this model)";
    specs[2] = enumSpec("user_version", offsetof(params, versions[0]), 0, userVersions);
    specs[3] = enumSpec("priv_version", offsetof(params, versions[1]), 0, privVersions);
    for (Uns32 i = 0; i < 5; i++) {
        // With i = 0 this fills specs[4] for versions[2]; with i = 4 it fills specs[8] for
        // versions[6], leaving specs[9] empty as the end mark.
        specs[4 + i] = enumSpec(otherFormals[i], offsetof(params, versions) + (2 + i) * sizeof(Uns32), 0, otherVersions);
    }
}

// A null previous starts the list; otherwise previous must be a pointer this function returned for
// the same list, since the step is plain pointer arithmetic. The entry without a name gives null,
// which ends the walk.
vmiParameterCP next(const vmiParamSpec *list, vmiParameterCP previous) {
    auto prev = reinterpret_cast<const vmiParamSpec *>(previous);
    const vmiParamSpec *n = prev ? prev + 1 : list;
    return n->name ? reinterpret_cast<vmiParameterCP>(n) : nullptr;
}
vmiParameterCP preParamSpecs(vmiProcessorP, vmiParameterCP previous) {
    buildSpecs();
    return next(preSpecs, previous);
}
vmiParameterCP paramSpecs(vmiProcessorP, vmiParameterCP previous) {
    buildSpecs();
    return next(specs, previous);
}
void preParamValues(vmiProcessorP, void *, void *) {}
Uns32 paramTableSize(vmiProcessorP, const char *) { return sizeof(params); }

void constructor(vmiProcessorP processor, Uns32, vmiSMPInfoP, void *parameterValues) {
    cpuState *cpu = stateOf(processor);
    auto p = static_cast<const params *>(parameterValues);
    // A value outside the table falls back to entry 0: 2 gives QX32R70N, while 7 gives TESTA.
    cpu->variantName = variants[p->variant < 3 ? p->variant : 0].name;
    static const char *const names[2] = {"INSTRUCTION", "DATA"};
    for (Uns32 i = 0; i < 2; i++) {
        // Clearing the port first leaves every field not set below at zero or null.
        cpu->ports[i] = {};
        cpu->ports[i].name = names[i];
        cpu->ports[i].type = vmi_BP_MASTER;
        // Port 0 serves fetches and port 1 data, in step with the names above.
        cpu->ports[i].domainType = i ? vmi_DOM_DATA : vmi_DOM_CODE;
        cpu->ports[i].minAddrBits = 1;
        cpu->ports[i].maxAddrBits = 64;
        cpu->ports[i].defaultAddrBits = 32;
    }
}

vmiBusPortP busPorts(vmiProcessorP processor, vmiBusPortP previous) {
    cpuState *cpu = stateOf(processor);
    vmiBusPort *n = previous ? previous + 1 : cpu->ports;
    // The ports have no end mark, so the array bound ends the walk: after DATA, previous + 1
    // equals ports + 2 and the result is null.
    return n < cpu->ports + 2 ? n : nullptr;
}

vmiEndian endian(vmiProcessorP, Bool) { return VMI_ENDIAN_LITTLE; }

// Takes the whole instruction, not the extracted field: the immediate sits in bits 31 to 20, so
// the arithmetic shift both moves it down and copies its sign. 0x00550513 gives 5 and 0xfff50513
// gives -1.
Int32 signExtend12(Uns32 value) { return static_cast<Int32>(value) >> 20; }

// Runs at most count instructions and returns how many were executed. The program counter lives in
// the host, so it is read afresh on each turn and a later call resumes where this one stopped. A
// count of 0 fetches nothing.
Uns32 simulate(vmiProcessorP processor, Uns32 count) {
    cpuState *cpu = stateOf(processor);
    memDomainP code = vmirtGetProcessorCodeDomain(processor);
    Uns32 done = 0;
    while (done < count) {
        Uns8 delay = 0;
        Addr pc = vmirtGetPC(processor, &delay);
        Uns32 insn = 0;
        // A failed fetch returns before done is raised, so it does not count as an instruction.
        if (vmirtReadNByteDomain(code, pc, &insn, 4, nullptr, 0) != VMI_MAP_FULL) {
            vmiMessage("E", "TP_FETCH", "Fetch from 0x%llx failed", static_cast<unsigned long long>(pc));
            vmirtFinish(1);
            return done;
        }
        // Counting comes before decoding, so the ECALL or unknown instruction that ends the run is
        // included in the result.
        done++;
        Uns32 rd = (insn >> 7) & 31, rs1 = (insn >> 15) & 31;
        // The mask keeps the opcode and funct3. Other immediate operations share opcode 0x13 but
        // have a nonzero funct3, so they reach the error branch.
        if ((insn & 0x707f) == 0x13) { // addi
            // Writes to x0 are dropped, but the program counter still advances.
            if (rd) {
                // The sum is unsigned, so it wraps modulo 2 to the power 32: 5 plus an immediate
                // of -1 gives 4.
                cpu->regs[rd] = cpu->regs[rs1] + static_cast<Uns32>(signExtend12(insn));
            }
            vmirtSetPC(processor, pc + 4);
        } else if (insn == 0x73) { // ecall: exit with a0
            Uns32 status = cpu->regs[10];
            if (status) {
                vmiMessage("E", "TP_EXIT", "Program failed with status %u", status);
            }
            vmirtFinish(static_cast<Int32>(status));
            return done;
        } else if (insn == 0x6f) { // jal x0, 0: spin
            // The program counter is left alone, so the same instruction is fetched again; each
            // spin uses up one of count, which bounds the loop.
            if (done == count) {
                return done;
            }
        } else {
            vmiMessage("E", "TP_ILL", "Instruction 0x%08x at 0x%llx is not known", insn,
                       static_cast<unsigned long long>(pc));
            vmirtFinish(1);
            return done;
        }
    }
    return done;
}

// Programs in the two COFF variants (machine codes 40 and 1750) run here too.
const Uns32 coffMachines[] = {40, 1750, 0};

// The elfCode field holds one machine code and otherElfCodes points to further ones, in a list
// closed by 0.
const vmiProcInfo procInfo = {
    .vlnv = {"test.zlk.org", "processor", "testcpu", "1.0"},
    .defaultSemihost = {},
    .mandatoryExtensions = nullptr,
    .gdbPath = nullptr,
    .gdbFlags = nullptr,
    .helper = {},
    .debugHelper = {},
    .pseSemihost = nullptr,
    .endian = 0,
    .fixedEndian = 1,
    .elfFlag = 0,
    .loadPhysical = 0,
    .parallelQualified = 0,
    .amp = 0,
    .reserved = {},
    .elfCode = 243,
    .otherElfCodes = coffMachines,
    .gdbInitCommands = nullptr,
    .family = "test",
    .groupH = nullptr,
    .groupL = nullptr,
    .alternateName = nullptr,
};

vmiProcInfoCP procInformation(vmiProcessorP) { return reinterpret_cast<vmiProcInfoCP>(&procInfo); }

const char *const dictNames[] = {"NORMAL", nullptr};

} // namespace

// The C linkage keeps the symbol name unmangled and gives this const object external linkage,
// which a namespace-scope const would otherwise lack.
extern "C" VMI_EXPORT const pcIASAttrs modelAttrs = {
    .versionString = VMI_VERSION,
    .modelType = 0,
    .dictNames = dictNames,
    .stateSize = sizeof(cpuState),
    .constructorCB = constructor,
    .endianCB = endian,
    .paramTableSizeCB = paramTableSize,
    .busPortCB = busPorts,
    .simulateCB = simulate,
    .procInfoCB = procInformation,
    .preParamSpecsCB = preParamSpecs,
    .paramSpecsCB = paramSpecs,
    .preParamValuesCB = preParamValues,
};
