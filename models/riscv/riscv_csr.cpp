/*
 * Gives the hart's control and status registers their behaviour: one table pairs each CSR number
 * with a read and a write function, and lookups go through that table. riscvCsrFind picks the
 * entry if the configuration has it, then riscvCsrRead or riscvCsrWrite calls its function with
 * values cut to XLEN bits. Most state sits in riscvCpu, but some bits are computed on reading,
 * such as SD, the net-driven interrupts and the counters. Writers store the new value first and
 * then refresh what is derived from it: the block mask, the address mappings, the FP control or
 * the interrupt check.
 */
#include "riscv_csr.h"

#include "riscv_fp.h"

#include "riscv_exception.h"
#include "riscv_mmu.h"
#include "vmi/vmi_rt.h"

namespace {

// Frequency of the time CSR: it follows simulated time at 10 MHz.
constexpr double TIME_FREQUENCY = 10e6;

// These test the extensions fixed at construction, not misa, so clearing a letter in misa does not
// make CSRs or mstatus fields disappear.
Bool hasS(riscvP cpu) { return (cpu->extensions & EXT_S) != 0; }
Bool hasU(riscvP cpu) { return (cpu->extensions & EXT_U) != 0; }
Bool hasF(riscvP cpu) { return (cpu->extensions & EXT_F) != 0; }

// SD is the top bit of an XLEN-wide mstatus, so its place depends on the width.
Uns64 sdBit(riscvP cpu) { return cpu->xlen == 64 ? MSTATUS_SD64 : MSTATUS_SD32; }

// Bits of mstatus that software may change, for this configuration.
Uns64 mstatusWritable(riscvP cpu) {
    Uns64 mask = MSTATUS_MIE | MSTATUS_MPIE | MSTATUS_MPP;
    if (hasS(cpu))
        mask |= MSTATUS_SIE | MSTATUS_SPIE | MSTATUS_SPP | MSTATUS_SUM | MSTATUS_MXR | MSTATUS_TVM |
                MSTATUS_TSR;
    if (hasU(cpu))
        mask |= MSTATUS_MPRV | MSTATUS_TW;
    if (hasF(cpu))
        mask |= MSTATUS_FS;
    return mask;
}

// The part of mstatus that supervisor mode sees. It filters reads and also narrows writes; SD, XS
// and UXL are in it but not in mstatusWritable, so writes to them are dropped.
Uns64 sstatusMask(riscvP cpu) {
    Uns64 mask = MSTATUS_SIE | MSTATUS_SPIE | MSTATUS_SPP | MSTATUS_FS | MSTATUS_XS | MSTATUS_SUM |
                 MSTATUS_MXR | sdBit(cpu);
    if (cpu->xlen == 64)
        mask |= MSTATUS_UXL;
    return mask;
}

// Encoding 2 names no mode and is rejected on every configuration.
Bool legalMode(riscvP cpu, Uns32 mode) {
    return mode == MODE_M || (mode == MODE_S && hasS(cpu)) || (mode == MODE_U && hasU(cpu));
}

// Merges the writable bits into mstatus for both the mstatus and the sstatus writer. With MPP at
// 3, a write of 2 there keeps 3, while the other writable bits of the same write still take
// effect.
void writeMstatusBits(riscvP cpu, Uns64 value, Uns64 writable) {
    Uns64 old = cpu->mstatus;
    Uns64 next = (old & ~writable) | (value & writable);
    // MPP is WARL: a mode the hart does not have leaves the field as it was.
    if (!legalMode(cpu, (Uns32)((next & MSTATUS_MPP) >> MSTATUS_MPP_SHIFT)))
        next = (next & ~MSTATUS_MPP) | (old & MSTATUS_MPP);
    // The store must come first, because riscvUpdateBlockMask computes the mask from the stored
    // mstatus.
    cpu->mstatus = next;
    riscvUpdateBlockMask(cpu);
    riscvMmuRefresh(cpu);
    riscvCheckInterrupts(cpu);
}

void writeMstatus(riscvP cpu, Uns64 value) { writeMstatusBits(cpu, value, mstatusWritable(cpu)); }

Uns64 readSstatus(riscvP cpu) { return riscvReadMstatus(cpu) & sstatusMask(cpu); }
void writeSstatus(riscvP cpu, Uns64 value) {
    writeMstatusBits(cpu, value, mstatusWritable(cpu) & sstatusMask(cpu));
}

// The width field is the top two bits of misa: 2 in bits 63-62 on RV64, 1 in bits 31-30 on RV32.
// It is added on reading, as cpu->misa holds only the letters.
Uns64 misaMxl(riscvP cpu) { return cpu->xlen == 64 ? 2ull << 62 : 1ull << 30; }
Uns64 readMisa(riscvP cpu) { return misaMxl(cpu) | cpu->misa; }
// Letters outside extensionsWritable keep their current state, whatever is written.
void writeMisa(riscvP cpu, Uns64 value) {
    Uns32 letters = (Uns32)value & cpu->extensionsWritable;
    Uns32 next = (cpu->misa & ~cpu->extensionsWritable) | letters;
    // Clearing C is ignored when the next instruction is not 4-byte aligned.
    if ((cpu->misa & EXT_C) && !(next & EXT_C)) {
        Addr pc = vmirtGetPC(processorOf(cpu), nullptr);
        // The CSR instruction is 4 bytes long, so the next one is at pc + 4. At pc 0x1002 that is
        // 0x1006, where bit 1 is set, so C stays on.
        if ((pc + 4) & 2)
            next |= EXT_C;
    }
    cpu->misa = next;
    riscvUpdateBlockMask(cpu);
}

Uns64 readZero(riscvP) { return 0; }
Uns64 readHartid(riscvP cpu) { return cpu->mhartid; }

// The machine interrupts are bits 3, 7 and 11 (0x888); supervisor mode adds bits 1, 5 and 9
// (0x222).
Uns64 writableInterrupts(riscvP cpu) { return INT_M_MASK | (hasS(cpu) ? INT_S_MASK : 0); }

Uns64 readMedeleg(riscvP cpu) { return cpu->medeleg; }
void writeMedeleg(riscvP cpu, Uns64 value) {
    // Machine-mode ecall is never delegated.
    cpu->medeleg = value & 0xb3ffull;
}
Uns64 readMideleg(riscvP cpu) { return cpu->mideleg; }
// Only supervisor interrupts can be delegated. The check follows because delegation also affects
// how an interrupt that is already pending is handled.
void writeMideleg(riscvP cpu, Uns64 value) {
    cpu->mideleg = value & INT_S_MASK;
    riscvCheckInterrupts(cpu);
}
Uns64 readMie(riscvP cpu) { return cpu->mie; }
void writeMie(riscvP cpu, Uns64 value) {
    cpu->mie = value & writableInterrupts(cpu);
    riscvCheckInterrupts(cpu);
}
void writeMip(riscvP cpu, Uns64 value) {
    // Machine mode sets the supervisor interrupts; the machine ones come from the nets.
    Uns64 writable = hasS(cpu) ? INT_S_MASK : 0;
    // Only the stored bits change here. riscvReadMip adds the net levels, so clearing a bit whose
    // net is high still reads back as 1.
    cpu->mip = (cpu->mip & ~writable) | (value & writable);
    riscvCheckInterrupts(cpu);
}
// sie is a window on mie through mideleg. With mie 0x222 and mideleg 0x002 it reads 0x002, and
// writing 0 leaves mie at 0x220.
Uns64 readSie(riscvP cpu) { return cpu->mie & cpu->mideleg; }
void writeSie(riscvP cpu, Uns64 value) {
    cpu->mie = (cpu->mie & ~cpu->mideleg) | (value & cpu->mideleg);
    riscvCheckInterrupts(cpu);
}
Uns64 readSip(riscvP cpu) { return riscvReadMip(cpu) & cpu->mideleg; }
void writeSip(riscvP cpu, Uns64 value) {
    // The software interrupt is the one bit of sip that can be written, and only while it is
    // delegated; otherwise the mask is 0 and the write changes nothing.
    Uns64 writable = cpu->mideleg & (1u << INT_SSW);
    cpu->mip = (cpu->mip & ~writable) | (value & writable);
    riscvCheckInterrupts(cpu);
}

// Trap vectors: mode 0 (direct) or 1 (vectored); other modes keep the old one.
void writeTvec(Uns64 *tvec, Uns64 value) {
    // The base is replaced even when the mode is refused: writing 0x80000102 over a vectored
    // register stores 0x80000101.
    Uns64 mode = value & 3;
    if (mode > 1)
        mode = *tvec & 3;
    *tvec = (value & ~3ull) | mode;
}
Uns64 readMtvec(riscvP cpu) { return cpu->mtvec; }
void writeMtvec(riscvP cpu, Uns64 value) { writeTvec(&cpu->mtvec, value); }
Uns64 readStvec(riscvP cpu) { return cpu->stvec; }
void writeStvec(riscvP cpu, Uns64 value) { writeTvec(&cpu->stvec, value); }

// Exception PCs hold instruction addresses: bit 0 is zero, bit 1 too while C is off.
Uns64 epcMask(riscvP cpu) { return riscvHas(cpu, EXT_C) ? ~1ull : ~3ull; }
// Bit 1 is masked on reading, not on writing, so it survives while C is off: a stored 0x1002 reads
// as 0x1000 and becomes 0x1002 again once C is back on.
Uns64 readMepc(riscvP cpu) { return cpu->mepc & epcMask(cpu); }
void writeMepc(riscvP cpu, Uns64 value) { cpu->mepc = value & ~1ull; }
Uns64 readSepc(riscvP cpu) { return cpu->sepc & epcMask(cpu); }
void writeSepc(riscvP cpu, Uns64 value) { cpu->sepc = value & ~1ull; }

// Makes the read and write functions of a CSR that is a plain field, with no masking and no side
// effects. The table refers to the generated names.
#define PLAIN_CSR(field)                                                                           \
    Uns64 read_##field(riscvP cpu) { return cpu->field; }                                          \
    void write_##field(riscvP cpu, Uns64 value) { cpu->field = value; }
PLAIN_CSR(mscratch)
PLAIN_CSR(mcause)
PLAIN_CSR(mtval)
PLAIN_CSR(sscratch)
PLAIN_CSR(scause)
PLAIN_CSR(stval)
#undef PLAIN_CSR

// satp: Bare and Sv39 (RV64) or Sv32 (RV32); see riscv_mmu.cpp.
Uns64 readSatp(riscvP cpu) { return cpu->satp; }
void writeSatp(riscvP cpu, Uns64 value) { riscvWriteSatp(cpu, value); }

Uns64 readCounteren(Uns32 value) { return value & 7; }
Uns64 readMcounteren(riscvP cpu) { return readCounteren(cpu->mcounteren); }
void writeMcounteren(riscvP cpu, Uns64 value) {
    cpu->mcounteren = (Uns32)value & 7;
    // The enable bits are part of the block mask, so translated code that depends on them has to
    // see the change.
    riscvUpdateBlockMask(cpu);
}
Uns64 readScounteren(riscvP cpu) { return readCounteren(cpu->scounteren); }
void writeScounteren(riscvP cpu, Uns64 value) {
    cpu->scounteren = (Uns32)value & 7;
    riscvUpdateBlockMask(cpu);
}

// The floating-point CSRs; a write marks the state dirty. The flags of the engine's FP
// operations since the last write read as fflags bits too. A write of frm changes the
// rounding mode of the dynamic-rounding operations and whether they are legal.
void markFsDirty(riscvP cpu) { cpu->mstatus |= MSTATUS_FS; }
Uns64 readFflags(riscvP cpu) { return cpu->fflags | riscvFflagsOf(cpu->fpFlags); }
// Clearing fpFlags is essential: readFflags merges it in, so flags raised earlier would otherwise
// reappear after software cleared them.
void setFflags(riscvP cpu, Uns64 value) {
    cpu->fflags = (Uns32)value & 0x1f;
    cpu->fpFlags = 0;
}
// Reserved rounding modes 5-7 are stored as written; the block mask records that they are illegal.
void setFrm(riscvP cpu, Uns64 value) {
    cpu->frm = (Uns32)value & 7;
    riscvUpdateFPControl(cpu);
    riscvUpdateBlockMask(cpu);
}
void writeFflags(riscvP cpu, Uns64 value) {
    setFflags(cpu, value);
    markFsDirty(cpu);
}
Uns64 readFrm(riscvP cpu) { return cpu->frm; }
void writeFrm(riscvP cpu, Uns64 value) {
    setFrm(cpu, value);
    markFsDirty(cpu);
}
Uns64 readFcsr(riscvP cpu) { return cpu->frm << 5 | readFflags(cpu); }
// The flags are bits 0-4 and the rounding mode bits 5-7: 0x61 sets flag bit 0 and frm 3. The
// helpers mask their own parts, so higher bits are ignored.
void writeFcsr(riscvP cpu, Uns64 value) {
    setFflags(cpu, value);
    setFrm(cpu, value >> 5);
    markFsDirty(cpu);
}

// Counters: the instruction count plus an offset that writes adjust.
Uns64 readCycle(riscvP cpu) { return riscvRetired(cpu) + (Uns64)cpu->cycleOffset; }
Uns64 readInstret(riscvP cpu) { return riscvRetired(cpu) + (Uns64)cpu->instretOffset; }
// The fraction of a tick is cut off; half a simulated second reads as 5000000.
Uns64 readTime(riscvP cpu) { return (Uns64)(vmirtGetLocalTime(processorOf(cpu)) * TIME_FREQUENCY); }
Uns64 readCycleH(riscvP cpu) { return readCycle(cpu) >> 32; }
Uns64 readInstretH(riscvP cpu) { return readInstret(cpu) >> 32; }
Uns64 readTimeH(riscvP cpu) { return readTime(cpu) >> 32; }

// A write is the value the next instruction reads: the writing instruction does not count.
Uns64 countAfterWrite(riscvP cpu) { return riscvRetired(cpu) + 1; }
// On RV32 a write to the low CSR must keep the upper half of the 64-bit counter, which has a CSR
// of its own.
Uns64 withLow(riscvP cpu, Uns64 old, Uns64 value) {
    return cpu->xlen == 64 ? value : (old & ~0xffffffffull) | (value & 0xffffffffull);
}
// The offset may be negative. Writing 0 when 99 instructions have retired stores -100, and the
// next instruction, with 100 retired, reads 0.
void writeCycle(riscvP cpu, Uns64 value) {
    cpu->cycleOffset = (Int64)(withLow(cpu, readCycle(cpu), value) - countAfterWrite(cpu));
}
void writeInstret(riscvP cpu, Uns64 value) {
    cpu->instretOffset = (Int64)(withLow(cpu, readInstret(cpu), value) - countAfterWrite(cpu));
}
// The low half is taken from the counter as it reads now, so only the upper 32 bits jump.
void writeCycleH(riscvP cpu, Uns64 value) {
    Uns64 next = (readCycle(cpu) & 0xffffffffull) | (value & 0xffffffffull) << 32;
    cpu->cycleOffset = (Int64)(next - countAfterWrite(cpu));
}
void writeInstretH(riscvP cpu, Uns64 value) {
    Uns64 next = (readInstret(cpu) & 0xffffffffull) | (value & 0xffffffffull) << 32;
    cpu->instretOffset = (Int64)(next - countAfterWrite(cpu));
}

Uns64 readMip(riscvP cpu) { return riscvReadMip(cpu); }

// Last column of the table: the offset of the field that holds the CSR, or 0 where the entry names
// none. Offset 0 is x[0], so it cannot be mistaken for a CSR field.
#define FIELD(f) offsetof(riscvCpu, f)

} // namespace

// A null write function makes a CSR read-only. The column after the flags gives a counter's bit in
// mcounteren and scounteren: 0 for cycle, 1 for time, 2 for instret. The run-time calls identify
// an entry by its position here.
const riscvCsr riscvCsrs[] = {
    {0x001, "fflags", CSR_NEEDS_F, 0, readFflags, writeFflags, 0},
    {0x002, "frm", CSR_NEEDS_F, 0, readFrm, writeFrm, FIELD(frm)},
    {0x003, "fcsr", CSR_NEEDS_F, 0, readFcsr, writeFcsr, 0},
    {0xc00, "cycle", CSR_COUNTER, 0, readCycle, nullptr, 0},
    {0xc01, "time", CSR_COUNTER, 1, readTime, nullptr, 0},
    {0xc02, "instret", CSR_COUNTER, 2, readInstret, nullptr, 0},
    {0xc80, "cycleh", CSR_COUNTER | CSR_RV32ONLY, 0, readCycleH, nullptr, 0},
    {0xc81, "timeh", CSR_COUNTER | CSR_RV32ONLY, 1, readTimeH, nullptr, 0},
    {0xc82, "instreth", CSR_COUNTER | CSR_RV32ONLY, 2, readInstretH, nullptr, 0},
    {0x100, "sstatus", CSR_NEEDS_S, 0, readSstatus, writeSstatus, 0},
    {0x104, "sie", CSR_NEEDS_S, 0, readSie, writeSie, 0},
    {0x105, "stvec", CSR_NEEDS_S, 0, readStvec, writeStvec, FIELD(stvec)},
    {0x106, "scounteren", CSR_NEEDS_S, 0, readScounteren, writeScounteren, 0},
    {0x140, "sscratch", CSR_NEEDS_S, 0, read_sscratch, write_sscratch, FIELD(sscratch)},
    {0x141, "sepc", CSR_NEEDS_S, 0, readSepc, writeSepc, 0},
    {0x142, "scause", CSR_NEEDS_S, 0, read_scause, write_scause, FIELD(scause)},
    {0x143, "stval", CSR_NEEDS_S, 0, read_stval, write_stval, FIELD(stval)},
    {0x144, "sip", CSR_NEEDS_S, 0, readSip, writeSip, 0},
    {0x180, "satp", CSR_NEEDS_S, 0, readSatp, writeSatp, FIELD(satp)},
    {0x300, "mstatus", 0, 0, riscvReadMstatus, writeMstatus, 0},
    {0x301, "misa", 0, 0, readMisa, writeMisa, 0},
    {0x302, "medeleg", CSR_NEEDS_S, 0, readMedeleg, writeMedeleg, FIELD(medeleg)},
    {0x303, "mideleg", CSR_NEEDS_S, 0, readMideleg, writeMideleg, FIELD(mideleg)},
    {0x304, "mie", 0, 0, readMie, writeMie, FIELD(mie)},
    {0x305, "mtvec", 0, 0, readMtvec, writeMtvec, FIELD(mtvec)},
    {0x306, "mcounteren", 0, 0, readMcounteren, writeMcounteren, 0},
    {0x310, "mstatush", CSR_RV32ONLY | CSR_NO_ASM_NAME, 0, readZero, nullptr, 0},
    {0x340, "mscratch", 0, 0, read_mscratch, write_mscratch, FIELD(mscratch)},
    {0x341, "mepc", 0, 0, readMepc, writeMepc, 0},
    {0x342, "mcause", 0, 0, read_mcause, write_mcause, FIELD(mcause)},
    {0x343, "mtval", 0, 0, read_mtval, write_mtval, FIELD(mtval)},
    {0x344, "mip", 0, 0, readMip, writeMip, 0},
    {0xb00, "mcycle", 0, 0, readCycle, writeCycle, 0},
    {0xb02, "minstret", 0, 0, readInstret, writeInstret, 0},
    {0xb80, "mcycleh", CSR_RV32ONLY, 0, readCycleH, writeCycleH, 0},
    {0xb82, "minstreth", CSR_RV32ONLY, 0, readInstretH, writeInstretH, 0},
    {0xf11, "mvendorid", 0, 0, readZero, nullptr, 0},
    {0xf12, "marchid", 0, 0, readZero, nullptr, 0},
    {0xf13, "mimpid", 0, 0, readZero, nullptr, 0},
    {0xf14, "mhartid", 0, 0, readHartid, nullptr, 0},
};

Uns32 riscvCsrCount() { return sizeof riscvCsrs / sizeof riscvCsrs[0]; }

// Decides by configuration and width alone. CSR_COUNTER is not looked at, so a counter exists here
// even while its enable bit is clear.
Bool riscvCsrExists(riscvP cpu, const riscvCsr *csr) {
    if ((csr->needs & CSR_NEEDS_S) && !hasS(cpu))
        return false;
    if ((csr->needs & CSR_NEEDS_F) && !hasF(cpu))
        return false;
    if ((csr->needs & CSR_RV32ONLY) && cpu->xlen != 32)
        return false;
    return true;
}

// Null means either an unknown number or a CSR that this configuration lacks. The first entry with
// the number settles it, so a number must not appear twice in the table.
const riscvCsr *riscvCsrFind(riscvP cpu, Uns32 number) {
    for (Uns32 i = 0; i < riscvCsrCount(); i++)
        if (riscvCsrs[i].number == number)
            return riscvCsrExists(cpu, &riscvCsrs[i]) ? &riscvCsrs[i] : nullptr;
    return nullptr;
}

// The cut matters for the counters on RV32: readCycle returns 64 bits, of which cycle shows the
// low 32 and cycleh the rest.
Uns64 riscvCsrRead(riscvP cpu, const riscvCsr *csr) { return riscvXlenValue(cpu, csr->read(cpu)); }

// A write to a read-only CSR is silently dropped here.
void riscvCsrWrite(riscvP cpu, const riscvCsr *csr, Uns64 value) {
    if (csr->write)
        csr->write(cpu, riscvXlenValue(cpu, value));
}

// The index is a position in riscvCsrs, not a CSR number, and must be below riscvCsrCount().
Uns64 riscvCsrReadRT(vmiProcessorP processor, Uns32 index) {
    return riscvCsrRead(riscvOf(processor), &riscvCsrs[index]);
}

void riscvCsrWriteRT(vmiProcessorP processor, Uns32 index, Uns64 value) {
    riscvCsrWrite(riscvOf(processor), &riscvCsrs[index], value);
}

// Adds the bits that are never writable: SD when FS is 3 (dirty), and on RV64 the value 2, meaning
// 64 bits, in UXL and SXL for the modes the hart has.
Uns64 riscvReadMstatus(riscvP cpu) {
    Uns64 value = cpu->mstatus;
    if ((value & MSTATUS_FS) == MSTATUS_FS)
        value |= sdBit(cpu);
    if (cpu->xlen == 64) {
        if (hasU(cpu))
            value |= 2ull << 32;
        if (hasS(cpu))
            value |= 2ull << 34;
    }
    return value;
}

// A pending bit is set if it is stored in mip or its net is high. For example, a high NET_MEXT
// sets bit 11, 0x800.
Uns64 riscvReadMip(riscvP cpu) {
    Uns64 value = cpu->mip;
    for (Uns32 n = 0; n < NET_COUNT; n++)
        if (cpu->netLevel[n])
            value |= 1ull << riscvNetInterrupt[n];
    return value;
}

Uns64 riscvRetired(riscvP cpu) {
    // Inside translated code the current instruction is counted but has not retired yet.
    Uns64 count = vmirtGetICount(processorOf(cpu));
    // The test of count keeps a count of 0 from wrapping to the largest 64-bit value.
    return vmirtGetCurrentProcessor() == processorOf(cpu) && count ? count - 1 : count;
}

// Builds the whole mask anew from misa, mstatus, frm and the counter enables, so a caller must
// have stored its change before calling.
void riscvUpdateBlockMask(riscvP cpu) {
    Uns32 mask = 0;
    // This asks misa rather than the fixed extensions, since C can be switched off at run time.
    if (riscvHas(cpu, EXT_C))
        mask |= BM_C;
    if (!(cpu->mstatus & MSTATUS_FS))
        mask |= BM_FS_OFF;
    if (cpu->frm > 4)
        mask |= BM_FRM_BAD;
    if (cpu->mstatus & MSTATUS_TSR)
        mask |= BM_TSR;
    if (cpu->mstatus & MSTATUS_TW)
        mask |= BM_TW;
    if (cpu->mstatus & MSTATUS_TVM)
        mask |= BM_TVM;
    // Each group of three enable bits moves to its own place: mcounteren 5 (CY and IR) becomes
    // 0xa0, scounteren 7 becomes 0x700.
    mask |= (cpu->mcounteren & 7) << BM_MCOUNTEREN_SHIFT;
    mask |= (cpu->scounteren & 7) << BM_SCOUNTEREN_SHIFT;
    vmirtSetBlockMask(processorOf(cpu), mask);
}
