/*
 * Builds one table of register descriptions per hart and answers the engine's questions from it.
 * riscvBuildRegisters must run first: it leaves the table in cpu->regs and its length in
 * cpu->regCount, which riscvRegInfo and riscvRegImpl then walk until riscvFreeRegisters drops it.
 * Integer and floating-point registers are described by their offset in riscvCpu and need no code
 * to access, while pc and the CSRs go through callbacks. The name map and the register dump work
 * without the table.
 */
#include "riscv_registers.h"

#include "riscv_csr.h"
#include "riscv_disassemble.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_rt.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The order matters: riscvRegGroup steps through this array by pointer, and groups are told apart
// by address, not by name.
const vmiRegGroup groups[] = {{"cpu"}, {"fpu"}, {"csr"}};
const vmiRegGroup *const CPU = &groups[0];
const vmiRegGroup *const FPU = &groups[1];
const vmiRegGroup *const CSR = &groups[2];

const char *const fpNames[32] = {
    "ft0", "ft1", "ft2", "ft3", "ft4",  "ft5",  "ft6", "ft7", "fs0",  "fs1",  "fa0",
    "fa1", "fa2", "fa3", "fa4", "fa5",  "fa6",  "fa7", "fs2", "fs3",  "fs4",  "fs5",
    "fs6", "fs7", "fs8", "fs9", "fs10", "fs11", "ft8", "ft9", "ft10", "ft11",
};

// Debugger numbers run on without a gap: x registers 0-31, pc 32, f registers 33-64, then each CSR
// at 65 plus its own number, so CSR 0x300 (768) gets 833.
constexpr Uns32 GDB_PC = 32, GDB_F0 = 33, GDB_CSR0 = 65;

// Any width other than 64 writes just 4 bytes and drops the upper half of the value. memcpy is
// used because the buffer need not be aligned.
void store(void *buffer, Uns32 bits, Uns64 value) {
    if (bits == 64)
        memcpy(buffer, &value, 8);
    else {
        Uns32 v = (Uns32)value;
        memcpy(buffer, &v, 4);
    }
}
// The counterpart of store: a 32-bit value comes back zero-extended, not sign-extended.
Uns64 load(const void *buffer, Uns32 bits) {
    if (bits == 64) {
        Uns64 v;
        memcpy(&v, buffer, 8);
        return v;
    }
    Uns32 v;
    memcpy(&v, buffer, 4);
    return v;
}

Bool readPC(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer) {
    store(buffer, reg->bits, vmirtGetPC(processor, nullptr));
    return true;
}
// Instructions lie at even addresses: an odd PC is refused, never run from.
Bool writePC(vmiProcessorP processor, vmiRegInfoCP reg, const void *buffer) {
    Uns64 pc = load(buffer, reg->bits);
    if (pc & 1)
        return false;
    vmirtSetPC(processor, pc);
    return true;
}
Bool readCsr(vmiProcessorP processor, vmiRegInfoCP reg, void *buffer) {
    // userData holds the CSR's entry in riscvCsrs, put there by riscvBuildRegisters, so one
    // callback serves all CSRs.
    store(buffer, reg->bits, riscvCsrRead(riscvOf(processor), (const riscvCsr *)reg->userData));
    return true;
}
Bool writeCsr(vmiProcessorP processor, vmiRegInfoCP reg, const void *buffer) {
    riscvCsrWrite(riscvOf(processor), (const riscvCsr *)reg->userData, load(buffer, reg->bits));
    return true;
}

// The register callbacks write through a const buffer; the record's type has one signature.
vmiRegAccessFn writer(Bool (*fn)(vmiProcessorP, vmiRegInfoCP, const void *)) {
    return reinterpret_cast<vmiRegAccessFn>(fn);
}

Bool inGPacket(const vmiRegInfo *reg) { return reg->group == CPU; }

} // namespace

void riscvBuildRegisters(riscvP cpu) {
    Uns32 xcount = riscvHas(cpu, EXT_E) ? 16 : 32;
    Bool fp = (cpu->extensions & EXT_F) != 0;
    // An upper bound: CSRs that this hart lacks are counted here but skipped below, so n may end
    // up smaller.
    Uns32 max = xcount + 1 + (fp ? 32 : 0) + riscvCsrCount();
    // Zeroed memory matters, since the fields left unset below must read as null; riscvRegImpl,
    // for one, compares readCB in every entry.
    vmiRegInfo *regs = static_cast<vmiRegInfo *>(calloc(max, sizeof(vmiRegInfo)));
    Uns32 n = 0;
    for (Uns32 i = 0; i < xcount; i++) {
        vmiRegInfo &r = regs[n++];
        r.name = riscvABINames[i];
        r.group = CPU;
        r.gdbIndex = i;
        r.bits = cpu->xlen;
        Uns8 usage = i == 2 ? vmi_REG_SP : i == 8 ? vmi_REG_FP : i == 1 ? vmi_REG_LR : vmi_REG_NONE;
        // x0 reads 0 and ignores writes.
        r.flags = usage | (i ? VMI_REG_ACCESS_RW : VMI_REG_ACCESS_R);
        // Register slots are 8 bytes apart whatever xlen is, so x5 lies 40 bytes into x on RV32 as
        // well.
        r.raw = vmiRegMake((Int64)(offsetof(riscvCpu, x) + 8 * i), VMI_REG_KIND_REG);
    }
    {
        vmiRegInfo &r = regs[n++];
        r.name = "pc";
        r.description = "Program counter";
        r.group = CPU;
        r.gdbIndex = GDB_PC;
        r.bits = cpu->xlen;
        r.flags = vmi_REG_PC | VMI_REG_ACCESS_RW;
        r.readCB = readPC;
        r.writeCB = writer(writePC);
    }
    if (fp) {
        Uns32 flen = (cpu->extensions & EXT_D) ? 64 : 32;
        for (Uns32 i = 0; i < 32; i++) {
            vmiRegInfo &r = regs[n++];
            r.name = fpNames[i];
            r.group = FPU;
            r.gdbIndex = GDB_F0 + i;
            r.bits = flen;
            r.flags = VMI_REG_ACCESS_RW;
            r.raw = vmiRegMake((Int64)(offsetof(riscvCpu, f) + 8 * i), VMI_REG_KIND_REG);
        }
    }
    // The floating-point CSRs belong to fpu (once, not again under csr).
    for (Uns32 pass = 0; pass < 2; pass++)
        for (Uns32 i = 0; i < riscvCsrCount(); i++) {
            const riscvCsr *csr = &riscvCsrs[i];
            Bool fpCsr = (csr->needs & CSR_NEEDS_F) != 0;
            // Pass 0 takes just the floating-point CSRs and pass 1 the others, which keeps the fpu
            // entries together, right after the f registers.
            if (fpCsr != (pass == 0) || !riscvCsrExists(cpu, csr))
                continue;
            vmiRegInfo &r = regs[n++];
            r.name = csr->name;
            r.group = fpCsr ? FPU : CSR;
            r.gdbIndex = GDB_CSR0 + csr->number;
            r.bits = fpCsr ? 32 : cpu->xlen;
            // Counters and mip change on their own.
            Bool isVolatile = (csr->needs & CSR_COUNTER) || csr->number == 0x344 ||
                              (csr->number & 0xf7d) == 0xb00;
            // Bits 11:10 of a CSR number are both set for read-only CSRs: 0xc00 >> 10 is 3, while
            // 0x300 >> 10 is 0. A CSR without a write function is read-only too.
            r.flags = (Uns8)(((csr->number >> 10) & 3) == 3 || !csr->write ? VMI_REG_ACCESS_R
                                                                           : VMI_REG_ACCESS_RW);
            // In the test above, the mask 0xf7d ignores bits 1 and 7, so it matches 0xb00, 0xb02,
            // 0xb80 and 0xb82: the machine cycle and instret counters and their upper halves.
            if (isVolatile)
                r.flags |= VMI_REG_VOLATILE;
            r.readCB = readCsr;
            r.writeCB = writer(writeCsr);
            r.userData = const_cast<riscvCsr *>(csr);
        }
    // The hart now owns the table. An earlier one is overwritten, not freed, so riscvFreeRegisters
    // has to come before a second build.
    cpu->regs = regs;
    cpu->regCount = n;
}

// Clearing the pointer and the count makes a second call harmless and lets riscvRegInfo report an
// empty list.
void riscvFreeRegisters(riscvP cpu) {
    free(cpu->regs);
    cpu->regs = nullptr;
    cpu->regCount = 0;
}

vmiRegGroupCP riscvRegGroup(vmiProcessorP processor, vmiRegGroupCP previous) {
    riscvP cpu = riscvOf(processor);
    // A null previous starts the walk. Without F the fpu group is stepped over, so cpu is followed
    // directly by csr.
    const vmiRegGroup *next = previous ? previous + 1 : groups;
    if (next == FPU && !(cpu->extensions & EXT_F))
        next++;
    return next < groups + 3 ? next : nullptr;
}

vmiRegInfoCP riscvRegInfo(vmiProcessorP processor, vmiRegInfoCP previous, Uns32 kind) {
    riscvP cpu = riscvOf(processor);
    // previous has to be an entry of this same hart's table, because its index comes from pointer
    // subtraction. For VMI_REGLIST_GPACKET the loop passes over everything outside the cpu group,
    // so the walk ends after pc.
    Uns32 i = previous ? (Uns32)(previous - cpu->regs) + 1 : 0;
    for (; i < cpu->regCount; i++)
        if (kind != VMI_REGLIST_GPACKET || inGPacket(&cpu->regs[i]))
            return &cpu->regs[i];
    return nullptr;
}

// Other names the registers are known by: xN, fN and fp.
const char *riscvRegNameMap(vmiProcessorP processor, const char *name) {
    if (!strcasecmp(name, "fp"))
        return "s0";
    char *end;
    // The test of name[1] keeps a bare "x" or "f" out: strtol would turn the empty rest into 0 and
    // the name would pass for register 0.
    if ((name[0] == 'x' || name[0] == 'X' || name[0] == 'f' || name[0] == 'F') && name[1]) {
        long n = strtol(name + 1, &end, 10);
        // The whole rest must be a number: "x10" gives a0 and "f10" gives fa0, but "fa0" stops at
        // the letter and "x32" is out of range, so both return null.
        if (!*end && n >= 0 && n < 32)
            return (name[0] == 'x' || name[0] == 'X') ? riscvABINames[n] : fpNames[n];
    }
    return nullptr;
}

// CSRs kept whole in one field are mapped to it, so that the engine sees which instructions
// change them.
void riscvRegImpl(vmiProcessorP processor) {
    riscvP cpu = riscvOf(processor);
    for (Uns32 i = 0; i < cpu->regCount; i++) {
        const vmiRegInfo *r = &cpu->regs[i];
        // The callback identifies the CSR entries; in the others userData is null and must not be
        // followed.
        if (r->readCB != readCsr)
            continue;
        const riscvCsr *csr = static_cast<const riscvCsr *>(r->userData);
        if (csr->field) {
            Uns32 bits = (csr->number == 0x001 || csr->number == 0x002) ? 32 : 64;
            vmirtRegImplRaw(processor, r, vmiRegMake((Int64)csr->field, VMI_REG_KIND_REG), bits);
        } else if (csr->number == 0x001) {
            // Floating-point operations raise their flags in fpFlags, which fflags reads.
            vmirtRegImplRaw(processor, r,
                            vmiRegMake((Int64)offsetof(riscvCpu, fpFlags), VMI_REG_KIND_REG), 8);
        }
    }
}

// The register dump of --traceregs: the integer registers four to a line, then pc.
void riscvRegDump(vmiProcessorP processor, Bool inTrace, Bool fetchException, Bool first) {
    riscvP cpu = riscvOf(processor);
    Uns32 digits = cpu->xlen / 4;
    Uns32 xcount = riscvHas(cpu, EXT_E) ? 16 : 32;
    // Both possible counts, 16 and 32, are multiples of four, so the last row is complete and pc
    // starts on a new line.
    for (Uns32 i = 0; i < xcount; i++) {
        vmiPrintf(" %4s %0*lx", riscvABINames[i], (int)digits, (unsigned long)riscvGetX(cpu, i));
        if ((i & 3) == 3)
            vmiPrintf("\n");
    }
    vmiPrintf("   pc %0*lx\n", (int)digits, (unsigned long)vmirtGetPC(processor, nullptr));
}
