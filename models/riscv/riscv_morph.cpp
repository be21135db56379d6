/*
 * Each instruction family has one morph function that reads like the ISA manual's description
 * of the family, parameterised by the family's table entry (operation, width, sign). State that
 * a translation depends on (C enabled, FS off, the trap and counter-enable bits) is validated
 * through the block mask; the mode is the dictionary's.
 */
#include "riscv_morph.h"

#include <cstdlib>
#include <initializer_list>
#include <strings.h>

#include "riscv_csr.h"
#include "riscv_decode.h"
#include "riscv_exception.h"
#include "riscv_mmu.h"
#include "riscv_fp.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_mt.h"
#include "vmi/vmi_rt.h"

namespace {

struct morphContext {
    riscvP cpu;
    riscvInstr in;
    Uns32 xlen;
    Addr next; // address of the following instruction
};

typedef void (*morphFn)(morphContext &m);

vmiReg X(Uns32 n) {
    return n ? vmiRegMake((Int64)(offsetof(riscvCpu, x) + 8 * n), VMI_REG_KIND_REG) : VMI_NOREG;
}
const vmiReg FLAG = RISCV_TEMP(flag0);
const vmiReg TMP0 = RISCV_TEMP(tmp[0]);
const vmiReg TMP1 = RISCV_TEMP(tmp[1]);
const vmiReg RESERVATION = RISCV_REG(reservation);
const vmiReg RESERVATION_VALID = RISCV_REG(reservationValid);
const vmiReg RESERVATION_VALUE = RISCV_REG(reservationValue);

Uns64 mask(Uns32 bits) { return bits == 64 ? ~0ull : (1ull << bits) - 1; }
Uns32 opWidth(const morphContext &m) { return m.in.info->width ? m.in.info->width : m.xlen; }
vmiConstraint dataConstraint(const morphContext &m, Uns32 bytes) {
    return (bytes > 1 && !m.cpu->unaligned) ? VMI_CONSTRAINT_ALIGNED : VMI_CONSTRAINT_NONE;
}

// Register n as a source operand of the operations that need a register: x0 becomes a
// temporary holding 0.
vmiReg source(Uns32 bits, vmiReg temp, Uns32 n) {
    if (n)
        return X(n);
    vmimtMoveRC(bits, temp, 0);
    return temp;
}

// Compares two registers into FLAG. With x0 as the first operand the operands are exchanged,
// so that the engine always sees a register first.
void compareRR(Uns32 bits, vmiCondition cond, Uns32 rs1, Uns32 rs2) {
    if (!rs1 && rs2) {
        static const vmiCondition swapped[] = {
            [vmi_COND_O] = vmi_COND_O,   [vmi_COND_NO] = vmi_COND_NO, [vmi_COND_B] = vmi_COND_NBE,
            [vmi_COND_NB] = vmi_COND_BE, [vmi_COND_Z] = vmi_COND_Z,   [vmi_COND_NZ] = vmi_COND_NZ,
            [vmi_COND_BE] = vmi_COND_NB, [vmi_COND_NBE] = vmi_COND_B, [vmi_COND_S] = vmi_COND_S,
            [vmi_COND_NS] = vmi_COND_NS, [vmi_COND_P] = vmi_COND_P,   [vmi_COND_NP] = vmi_COND_NP,
            [vmi_COND_L] = vmi_COND_NLE, [vmi_COND_NL] = vmi_COND_LE, [vmi_COND_LE] = vmi_COND_NL,
            [vmi_COND_NLE] = vmi_COND_L,
        };
        vmimtCompareRC(bits, swapped[cond], X(rs2), 0, FLAG);
    } else if (!rs1) {
        vmimtMoveRC(bits, TMP1, 0);
        vmimtCompareRC(bits, cond, TMP1, 0, FLAG);
    } else {
        vmimtCompareRR(bits, cond, X(rs1), X(rs2), FLAG);
    }
}

// Writes a 32-bit result to rd sign-extended, as the W instructions of RV64 do.
void signExtendWord(Uns32 rd) { vmimtMoveExtendRR(64, X(rd), 32, X(rd), true); }

// A call that always takes a trap (so always changes the PC); nothing after it runs.
void callTrap(vmiCallFn fn) {
    vmimtCallResultAttrs(fn, 0, VMI_NOREG, VMCA_EXCEPTION);
    vmimtEndBlock();
}

void callException(Uns32 cause, Uns64 tval) {
    vmimtArgProcessor();
    vmimtArgUns32(cause);
    vmimtArgUns64(tval);
    callTrap((vmiCallFn)riscvExceptionRT);
}

void illegal(morphContext &m) {
    vmimtArgProcessor();
    vmimtArgUns32(m.in.bits);
    callTrap((vmiCallFn)riscvIllegalInstructionRT);
}

// Whether compressed instructions are enabled; the translation depends on the answer.
Bool cEnabled(morphContext &m) {
    vmimtValidateBlockMask(BM_C);
    return riscvHas(m.cpu, EXT_C);
}

// A jump target that is not 4-byte aligned is misaligned while C is off.
Bool targetMisaligned(morphContext &m, Addr target) { return (target & 2) && !cEnabled(m); }

void morphLui(morphContext &m) {
    if (m.in.rd)
        vmimtMoveRC(m.xlen, X(m.in.rd), (Uns64)m.in.imm & mask(m.xlen));
}

void morphAuipc(morphContext &m) {
    if (m.in.rd)
        vmimtMoveRC(m.xlen, X(m.in.rd), (m.in.pc + (Uns64)m.in.imm) & mask(m.xlen));
}

// The width of the instruction bus when it is narrower than the registers, else 0. Translated
// jumps carry only the bus's bits of their target, so a target beyond it is given to the PC in
// full by a call instead (its fetch then faults).
Uns32 narrowCodeBus(const morphContext &m) {
    memDomainP domain = vmirtGetProcessorCodeDomain(processorOf(m.cpu));
    Uns32 bits = vmirtGetDomainAddressBits(domain);
    return bits < m.xlen ? bits : 0;
}

Bool beyondCodeBus(const morphContext &m, Addr target) {
    Uns32 bits = narrowCodeBus(m);
    return bits && (target >> bits);
}

void jumpBeyondBus(Uns64 target) {
    vmimtArgProcessor();
    vmimtArgUns64(target);
    callTrap((vmiCallFn)riscvJumpBeyondBusRT);
}

vmiJumpHint callHint(Uns32 rd) { return (rd == 1 || rd == 5) ? vmi_JH_CALL : vmi_JH_NONE; }

void morphJal(morphContext &m) {
    Addr target = (m.in.pc + (Uns64)m.in.imm) & mask(m.xlen);
    if (targetMisaligned(m, target)) {
        callException(CAUSE_FETCH_MISALIGNED, target);
        return;
    }
    if (m.in.rd)
        vmimtMoveRC(m.xlen, X(m.in.rd), m.next & mask(m.xlen));
    if (beyondCodeBus(m, target)) {
        jumpBeyondBus(target);
        return;
    }
    vmimtUncondJump(m.next, target, VMI_NOREG, callHint(m.in.rd));
}

void morphJalr(morphContext &m) {
    Uns32 xlen = m.xlen;
    // The target comes from rs1 before rd is written.
    vmimtBinopRRC(xlen, vmi_ADD, TMP0, X(m.in.rs1), (Uns64)m.in.imm & mask(xlen), nullptr);
    vmimtBinopRC(xlen, vmi_AND, TMP0, ~1ull & mask(xlen), nullptr);
    if (!cEnabled(m)) {
        vmiLabelP aligned = vmimtNewLabel();
        vmimtTestRCJumpLabel(xlen, vmi_COND_Z, TMP0, 2, aligned);
        vmimtArgProcessor();
        vmimtArgUns32(CAUSE_FETCH_MISALIGNED);
        vmimtArgReg(xlen, TMP0);
        vmimtCallResultAttrs((vmiCallFn)riscvExceptionRT, 0, VMI_NOREG, VMCA_EXCEPTION);
        vmimtInsertLabel(aligned);
    }
    if (xlen == 32)
        vmimtMoveExtendRR(64, TMP0, 32, TMP0, false);
    if (m.in.rd)
        vmimtMoveRC(xlen, X(m.in.rd), m.next & mask(xlen));
    if (Uns32 bits = narrowCodeBus(m)) {
        vmiLabelP inBus = vmimtNewLabel();
        // Below 2^bits, unsigned: no shifted copy of the target to keep across the label.
        vmimtCompareRCJumpLabel(xlen, vmi_COND_B, TMP0, 1ull << bits, inBus);
        vmimtArgProcessor();
        vmimtArgReg(xlen, TMP0);
        vmimtCallResultAttrs((vmiCallFn)riscvJumpBeyondBusRT, 0, VMI_NOREG, VMCA_EXCEPTION);
        vmimtInsertLabel(inBus);
    }
    vmiJumpHint hint = callHint(m.in.rd);
    if (!m.in.rd && (m.in.rs1 == 1 || m.in.rs1 == 5))
        hint = vmi_JH_RETURN;
    vmimtUncondJumpReg(m.next, TMP0, VMI_NOREG, hint);
}

void morphBranch(morphContext &m) {
    Addr target = (m.in.pc + (Uns64)m.in.imm) & mask(m.xlen);
    compareRR(m.xlen, (vmiCondition)m.in.info->op, m.in.rs1, m.in.rs2);
    if (targetMisaligned(m, target)) {
        // The exception is taken only when the branch is taken.
        vmiLabelP notTaken = vmimtNewLabel();
        vmimtCondJumpLabel(FLAG, false, notTaken);
        callException(CAUSE_FETCH_MISALIGNED, target);
        vmimtInsertLabel(notTaken);
        return;
    }
    if (beyondCodeBus(m, target)) {
        vmiLabelP notTaken = vmimtNewLabel();
        vmimtCondJumpLabel(FLAG, false, notTaken);
        jumpBeyondBus(target);
        vmimtInsertLabel(notTaken);
        return;
    }
    vmimtCondJump(FLAG, true, target, 0, VMI_NOREG, vmi_JH_NONE);
}

// Data addresses are XLEN bits wide whatever the width of the bus: RV32 addresses wrap at
// 32 bits, and an RV64 address beyond a narrower bus faults instead of wrapping onto low memory.
void fullAddress(const morphContext &m) { vmimtSetAddressMask(mask(m.xlen)); }

void morphLoad(morphContext &m) {
    Uns32 memBits = m.in.info->width;
    // A load into x0 still reads memory (and may fault).
    vmiReg rd = m.in.rd ? X(m.in.rd) : TMP0;
    fullAddress(m);
    vmimtLoadRRO(m.xlen, memBits, m.in.imm, rd, X(m.in.rs1), VMI_ENDIAN_LITTLE, (Bool)m.in.info->op,
                 dataConstraint(m, memBits / 8));
}

void morphStore(morphContext &m) {
    Uns32 memBits = m.in.info->width;
    fullAddress(m);
    vmimtStoreRRO(memBits, m.in.imm, X(m.in.rs1), X(m.in.rs2), VMI_ENDIAN_LITTLE,
                  dataConstraint(m, memBits / 8));
}

// Register-immediate operations (arithmetic, logic and shifts by an amount).
void morphAluI(morphContext &m) {
    if (!m.in.rd)
        return;
    Uns32 bits = opWidth(m);
    vmimtBinopRRC(bits, (vmiBinop)m.in.info->op, X(m.in.rd), X(m.in.rs1),
                  (Uns64)m.in.imm & mask(bits), nullptr);
    if (bits != m.xlen)
        signExtendWord(m.in.rd);
}

void morphAluR(morphContext &m) {
    if (!m.in.rd)
        return;
    Uns32 bits = opWidth(m);
    vmimtBinopRRR(bits, (vmiBinop)m.in.info->op, X(m.in.rd), X(m.in.rs1), X(m.in.rs2), nullptr);
    if (bits != m.xlen)
        signExtendWord(m.in.rd);
}

void setLessThan(morphContext &m, Bool immediate) {
    if (!m.in.rd)
        return;
    vmiCondition cond = (vmiCondition)m.in.info->op;
    if (immediate)
        vmimtCompareRC(m.xlen, cond, source(m.xlen, TMP1, m.in.rs1), (Uns64)m.in.imm & mask(m.xlen),
                       FLAG);
    else
        compareRR(m.xlen, cond, m.in.rs1, m.in.rs2);
    vmimtMoveExtendRR(m.xlen, X(m.in.rd), 8, FLAG, false);
}
void morphSltI(morphContext &m) { setLessThan(m, true); }
void morphSltR(morphContext &m) { setLessThan(m, false); }

// The upper half of a product.
void morphMulh(morphContext &m) {
    if (!m.in.rd)
        return;
    if (!m.in.rs1 || !m.in.rs2)
        vmimtMoveRC(m.xlen, X(m.in.rd), 0);
    else
        vmimtMulopRRR(m.xlen, (vmiBinop)m.in.info->op, X(m.in.rd), VMI_NOREG, X(m.in.rs1),
                      X(m.in.rs2), nullptr);
}

// Division and remainder with the RISC-V results for a zero divisor (quotient all ones,
// remainder the dividend) and for the overflowing signed division (quotient the dividend,
// remainder zero), which the host division would trap on.
void morphDiv(morphContext &m) {
    if (!m.in.rd)
        return;
    Uns32 bits = opWidth(m);
    vmiBinop op = (vmiBinop)m.in.info->op;
    Bool isSigned = op == vmi_IDIV || op == vmi_IREM;
    Bool isRem = op == vmi_IREM || op == vmi_REM;
    Uns64 minValue = 1ull << (bits - 1);
    vmiReg dividend = source(bits, TMP1, m.in.rs1);
    if (!m.in.rs2) {
        // A division by x0 always divides by zero.
        if (isRem)
            vmimtMoveRR(bits, TMP0, dividend);
        else
            vmimtMoveRC(bits, TMP0, mask(bits));
        if (bits == m.xlen)
            vmimtMoveRR(bits, X(m.in.rd), TMP0);
        else
            vmimtMoveExtendRR(64, X(m.in.rd), 32, TMP0, true);
        return;
    }
    vmiReg divisor = X(m.in.rs2);
    vmiLabelP done = vmimtNewLabel();
    vmiLabelP byZero = vmimtNewLabel();
    vmimtCompareRCJumpLabel(bits, vmi_COND_Z, divisor, 0, byZero);
    vmiLabelP overflow = nullptr;
    if (isSigned) {
        vmiLabelP ordinary = vmimtNewLabel();
        overflow = vmimtNewLabel();
        vmimtCompareRCJumpLabel(bits, vmi_COND_NZ, divisor, mask(bits), ordinary);
        vmimtCompareRCJumpLabel(bits, vmi_COND_Z, dividend, minValue, overflow);
        vmimtInsertLabel(ordinary);
    }
    vmimtBinopRRR(bits, op, TMP0, dividend, divisor, nullptr);
    vmimtUncondJumpLabel(done);
    vmimtInsertLabel(byZero);
    if (isRem)
        vmimtMoveRR(bits, TMP0, dividend);
    else
        vmimtMoveRC(bits, TMP0, mask(bits));
    if (isSigned) {
        vmimtUncondJumpLabel(done);
        vmimtInsertLabel(overflow);
        vmimtMoveRC(bits, TMP0, isRem ? 0 : minValue);
    }
    vmimtInsertLabel(done);
    if (bits == m.xlen)
        vmimtMoveRR(bits, X(m.in.rd), TMP0);
    else
        vmimtMoveExtendRR(64, X(m.in.rd), 32, TMP0, true);
}

// Load-reserved: the load, then the reservation of its address and of the value read. Both
// halves of LR/SC run alone when processors run on several host threads.
void morphLr(morphContext &m) {
    Uns32 bits = m.in.info->width;
    vmimtAtomic();
    vmimtMoveRR(m.xlen, TMP1, source(m.xlen, TMP1, m.in.rs1));
    fullAddress(m);
    vmimtLoadRRO(m.xlen, bits, 0, TMP0, TMP1, VMI_ENDIAN_LITTLE, true, VMI_CONSTRAINT_ALIGNED);
    if (m.in.rd)
        vmimtMoveRR(m.xlen, X(m.in.rd), TMP0);
    vmimtMoveRR(m.xlen, RESERVATION_VALUE, TMP0);
    vmimtMoveRR(m.xlen, RESERVATION, TMP1);
    vmimtMoveRC(8, RESERVATION_VALID, 1);
}

// Store-conditional: stores and gives 0 while the reservation holds its address and memory
// still holds the value the LR read (another hart may have stored there since: the reservation
// alone cannot see that), else gives 1 without storing (a misaligned or inaccessible address
// still traps, as a store). Either way the reservation ends.
void morphSc(morphContext &m) {
    Uns32 bits = m.in.info->width;
    vmiReg address = X(m.in.rs1);
    vmiLabelP fail = vmimtNewLabel();
    vmiLabelP done = vmimtNewLabel();
    vmimtAtomic();
    vmimtCompareRCJumpLabel(8, vmi_COND_Z, RESERVATION_VALID, 0, fail);
    vmimtCompareRRJumpLabel(m.xlen, vmi_COND_NZ, RESERVATION, source(m.xlen, TMP1, m.in.rs1), fail);
    fullAddress(m);
    vmimtTryStoreRC(bits, 0, address, VMI_CONSTRAINT_ALIGNED);
    fullAddress(m);
    vmimtLoadRRO(m.xlen, bits, 0, TMP0, address, VMI_ENDIAN_LITTLE, true, VMI_CONSTRAINT_ALIGNED);
    vmimtCompareRRJumpLabel(m.xlen, vmi_COND_NZ, TMP0, RESERVATION_VALUE, fail);
    fullAddress(m);
    vmimtStoreRRO(bits, 0, address, X(m.in.rs2), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_ALIGNED);
    if (m.in.rd)
        vmimtMoveRC(m.xlen, X(m.in.rd), 0);
    vmimtUncondJumpLabel(done);
    vmimtInsertLabel(fail);
    fullAddress(m);
    vmimtTryStoreRC(bits, 0, address, VMI_CONSTRAINT_ALIGNED);
    if (m.in.rd)
        vmimtMoveRC(m.xlen, X(m.in.rd), 1);
    vmimtInsertLabel(done);
    vmimtMoveRC(8, RESERVATION_VALID, 0);
}

// Atomic memory operations: old value from memory, the operation with rs2 stored back, the old
// value (sign-extended) to rd. The store is probed first so that store faults come first.
void morphAmo(morphContext &m) {
    Uns32 bits = m.in.info->width;
    vmiReg address = X(m.in.rs1);
    vmimtAtomic();
    fullAddress(m);
    vmimtTryStoreRC(bits, 0, address, VMI_CONSTRAINT_ALIGNED);
    fullAddress(m);
    vmimtLoadRRO(bits, bits, 0, TMP0, address, VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_ALIGNED);
    vmiReg value = X(m.in.rs2);
    if (m.in.info->op != AMO_SWAP) {
        vmimtBinopRRR(bits, (vmiBinop)m.in.info->op, TMP1, TMP0, value, nullptr);
        value = TMP1;
    }
    fullAddress(m);
    vmimtStoreRRO(bits, 0, address, value, VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_ALIGNED);
    if (!m.in.rd)
        return;
    if (bits == m.xlen)
        vmimtMoveRR(bits, X(m.in.rd), TMP0);
    else
        vmimtMoveExtendRR(64, X(m.in.rd), 32, TMP0, true);
}

// Whether the current mode may access a CSR; dynamic conditions are validated.
Bool csrAccessible(morphContext &m, const riscvCsr *csr, Bool writes) {
    riscvP cpu = m.cpu;
    Uns32 mode = cpu->mode;
    if (((csr->number >> 8) & 3) > mode)
        return false;
    if (writes && ((csr->number >> 10) & 3) == 3)
        return false;
    if (csr->needs & CSR_NEEDS_F) {
        vmimtValidateBlockMask(BM_FS_OFF);
        if (!(cpu->mstatus & MSTATUS_FS))
            return false;
    }
    if ((csr->needs & CSR_COUNTER) && mode != MODE_M) {
        Uns32 mbit = 1u << (BM_MCOUNTEREN_SHIFT + csr->counterBit);
        vmimtValidateBlockMask(mbit);
        if (!((cpu->mcounteren >> csr->counterBit) & 1))
            return false;
        if (mode == MODE_U && (cpu->extensions & EXT_S)) {
            vmimtValidateBlockMask(1u << (BM_SCOUNTEREN_SHIFT + csr->counterBit));
            if (!((cpu->scounteren >> csr->counterBit) & 1))
                return false;
        }
    }
    if (csr->number == CSR_SATP && mode == MODE_S) {
        vmimtValidateBlockMask(BM_TVM);
        if (cpu->mstatus & MSTATUS_TVM)
            return false;
    }
    return true;
}

// CSRRW, CSRRS, CSRRC and their immediate forms: the old value to rd, the new one through the
// CSR's write, which applies its WARL rules and side effects.
void morphCsr(morphContext &m) {
    riscvP cpu = m.cpu;
    const riscvCsr *csr = riscvCsrFind(cpu, m.in.csr);
    Uns32 op = m.in.info->op;
    Bool immediate = m.in.info->format == FMT_CSRI;
    Bool sourceZero = immediate ? m.in.imm == 0 : m.in.rs1 == 0;
    Bool writes = op == CSROP_W || !sourceZero;
    Bool reads = op != CSROP_W || m.in.rd != 0;
    if (!csr || !csrAccessible(m, csr, writes)) {
        illegal(m);
        return;
    }
    Uns32 xlen = m.xlen;
    Uns32 index = (Uns32)(csr - riscvCsrs);
    // The helpers reach the CSR out of the engine's sight: say which one, for the instruction's
    // attributes (nothing is emitted).
    if (vmirtGetRegByName(processorOf(cpu), csr->name)) {
        if (reads)
            vmimtRegReadImpl(csr->name);
        if (writes)
            vmimtRegWriteImpl(csr->name);
    }
    if (reads) {
        vmimtArgProcessor();
        vmimtArgUns32(index);
        vmimtCallResultAttrs((vmiCallFn)riscvCsrReadRT, xlen, TMP0, VMCA_NA);
    }
    if (writes) {
        if (immediate || !m.in.rs1)
            vmimtMoveRC(xlen, TMP1, immediate ? (Uns64)m.in.imm : 0);
        else
            vmimtMoveRR(xlen, TMP1, X(m.in.rs1));
        if (op == CSROP_S)
            vmimtBinopRR(xlen, vmi_OR, TMP1, TMP0, nullptr);
        else if (op == CSROP_C)
            vmimtBinopRRR(xlen, vmi_ANDN, TMP1, TMP0, TMP1, nullptr);
    }
    // rd takes the old value before the write's call: no value is kept across a call.
    if (m.in.rd)
        vmimtMoveRR(xlen, X(m.in.rd), TMP0);
    if (writes) {
        vmimtArgProcessor();
        vmimtArgUns32(index);
        vmimtArgReg(xlen, TMP1);
        vmimtCallResultAttrs((vmiCallFn)riscvCsrWriteRT, 0, VMI_NOREG, VMCA_NA);
    }
    // A write may change what later instructions are translated under.
    if (writes)
        vmimtEndBlock();
}

void morphFence(morphContext &m) {}

// Code written by the program is noticed by the engine; the block ends so that the next
// instruction is looked up afresh.
void morphFenceI(morphContext &m) { vmimtEndBlock(); }

void morphEcall(morphContext &m) {
    vmimtArgProcessor();
    callTrap((vmiCallFn)riscvEcallRT);
}

void morphEbreak(morphContext &m) { callException(CAUSE_BREAKPOINT, m.in.pc); }

void callReturn(vmiCallFn fn) {
    vmimtArgProcessor();
    callTrap(fn);
}

void morphMret(morphContext &m) {
    if (m.cpu->mode != MODE_M)
        illegal(m);
    else
        callReturn((vmiCallFn)riscvMretRT);
}

void morphSret(morphContext &m) {
    riscvP cpu = m.cpu;
    Bool legal = (cpu->extensions & EXT_S) && cpu->mode != MODE_U;
    if (legal && cpu->mode == MODE_S) {
        vmimtValidateBlockMask(BM_TSR);
        legal = !(cpu->mstatus & MSTATUS_TSR);
    }
    if (!legal)
        illegal(m);
    else
        callReturn((vmiCallFn)riscvSretRT);
}

// WFI is for machine mode, and for supervisor mode unless TW traps it; in user mode it is
// illegal.
void morphWfi(morphContext &m) {
    riscvP cpu = m.cpu;
    Bool legal = cpu->mode == MODE_M;
    if (cpu->mode == MODE_S) {
        vmimtValidateBlockMask(BM_TW);
        legal = !(cpu->mstatus & MSTATUS_TW);
    }
    if (!legal) {
        illegal(m);
        return;
    }
    vmimtArgProcessor();
    vmimtCallResultAttrs((vmiCallFn)riscvWfiRT, 0, VMI_NOREG, VMCA_NA);
    vmimtEndBlock();
}

// SFENCE.VMA unmaps the pages it names (all for x0 operands); the block ends so that the next
// instruction is fetched through the mappings that remain.
void morphSfenceVma(morphContext &m) {
    riscvP cpu = m.cpu;
    Bool legal = cpu->mode != MODE_U;
    if (cpu->mode == MODE_S) {
        vmimtValidateBlockMask(BM_TVM);
        legal = !(cpu->mstatus & MSTATUS_TVM);
    }
    if (!legal) {
        illegal(m);
        return;
    }
    // Whole 64-bit slots: the run-time call cuts the values to XLEN.
    vmimtArgProcessor();
    if (m.in.rs1)
        vmimtArgReg(64, X(m.in.rs1));
    else
        vmimtArgUns64(0);
    if (m.in.rs2)
        vmimtArgReg(64, X(m.in.rs2));
    else
        vmimtArgUns64(0);
    vmimtArgUns32((m.in.rs1 ? 1u : 0u) | (m.in.rs2 ? 2u : 0u));
    vmimtCallResultAttrs((vmiCallFn)riscvSfenceVmaRT, 0, VMI_NOREG, VMCA_NA);
    vmimtEndBlock();
}


// ---------------------------------------------------------------------------------------------
// F and D. Every FP instruction is illegal while mstatus.FS is Off. FP registers are 64 bits;
// a single value is NaN-boxed: an operand whose upper half is not all ones reads as the
// canonical NaN, and a result gets an all-ones upper half. Writing an FP register or the
// flags makes the FP state dirty.

const vmiReg FP_FLAGS = RISCV_REG(fpFlags);
const vmiReg MSTATUS = RISCV_REG(mstatus);

vmiReg F(Uns32 n) { return vmiRegMake((Int64)(offsetof(riscvCpu, f) + 8 * n), VMI_REG_KIND_REG); }
vmiReg FHigh(Uns32 n) {
    return vmiRegMake((Int64)(offsetof(riscvCpu, f) + 8 * n + 4), VMI_REG_KIND_REG);
}
vmiReg FT(Uns32 i) {
    return vmiRegMake((Int64)(offsetof(riscvCpu, ftmp) + 8 * i), VMI_REG_KIND_REG | VMI_REG_TEMP);
}

vmiFType fpType(Uns32 width) { return width == 32 ? vmi_FT_32_IEEE_754 : vmi_FT_64_IEEE_754; }
Uns32 fpWidth(const morphContext &m) { return m.in.info->width; }
const vmiFPConfig *fpConfig() { return &riscvFPConfig; }

Bool fpEnabled(morphContext &m) {
    vmimtValidateBlockMask(BM_FS_OFF);
    return (m.cpu->mstatus & MSTATUS_FS) != 0;
}

// The rounding mode of the instruction: its rm field, or frm for the dynamic mode. False for
// a reserved mode, which makes the instruction illegal.
Bool rounding(morphContext &m, vmiFPRC &mode) {
    Uns32 rm = m.in.rm;
    if (rm == 5 || rm == 6)
        return false;
    if (rm == 7) {
        vmimtValidateBlockMask(BM_FRM_BAD);
        if (m.cpu->frm > 4)
            return false;
        mode = vmi_FPR_CURRENT;
        return true;
    }
    mode = riscvRounding(rm);
    return true;
}

void markDirty() { vmimtBinopRC(64, vmi_OR, MSTATUS, MSTATUS_FS, nullptr); }

// FP register n as an operand of the given width; singles are unboxed into temporary i.
vmiReg fpSource(morphContext &m, Uns32 width, Uns32 n, Uns32 i) {
    if (width == 64)
        return F(n);
    if (!(m.cpu->extensions & EXT_D))
        return F(n);
    vmiLabelP unboxed = vmimtNewLabel();
    vmimtMoveRC(32, FT(i), RISCV_QNAN32);
    vmimtCompareRCJumpLabel(32, vmi_COND_NZ, FHigh(n), 0xffffffffu, unboxed);
    vmimtMoveRR(32, FT(i), F(n));
    vmimtInsertLabel(unboxed);
    return FT(i);
}

// Completes the write of a result to FP register rd (its low half for a single).
void fpWritten(Uns32 width, Uns32 rd) {
    if (width == 32)
        vmimtMoveRC(32, FHigh(rd), 0xffffffffu);
    markDirty();
}

void fpResultFrom(Uns32 width, Uns32 rd, vmiReg value) {
    vmimtMoveRR(width, F(rd), value);
    fpWritten(width, rd);
}

// Integer register n as an operand: x0 reads as 0.
vmiReg intSource(Uns32 bits, Uns32 n) { return source(bits, TMP1, n); }

// An integer result of the given width to rd, sign-extended to XLEN.
void intResultFrom(morphContext &m, Uns32 bits, vmiReg value) {
    if (!m.in.rd)
        return;
    if (bits < m.xlen)
        vmimtMoveExtendRR(m.xlen, X(m.in.rd), bits, value, true);
    else
        vmimtMoveRR(m.xlen, X(m.in.rd), value);
}

void morphFLoad(morphContext &m) {
    if (!fpEnabled(m))
        return illegal(m);
    Uns32 width = fpWidth(m);
    fullAddress(m);
    vmimtLoadRRO(width, width, m.in.imm, F(m.in.rd), X(m.in.rs1), VMI_ENDIAN_LITTLE, false,
                 dataConstraint(m, width / 8));
    fpWritten(width, m.in.rd);
}

void morphFStore(morphContext &m) {
    if (!fpEnabled(m))
        return illegal(m);
    Uns32 width = fpWidth(m);
    fullAddress(m);
    vmimtStoreRRO(width, m.in.imm, X(m.in.rs1), F(m.in.rs2), VMI_ENDIAN_LITTLE,
                  dataConstraint(m, width / 8));
}

void morphFma(morphContext &m) {
    vmiFPRC mode;
    if (!fpEnabled(m) || !rounding(m, mode))
        return illegal(m);
    Uns32 w = fpWidth(m);
    vmiReg a = fpSource(m, w, m.in.rs1, 0), b = fpSource(m, w, m.in.rs2, 1),
           c = fpSource(m, w, m.in.rs3, 2);
    vmimtFSetRounding(mode);
    vmimtFTernopRRRR(fpType(w), (vmiFTernop)m.in.info->op, FT(3), a, b, c, FP_FLAGS, false,
                     fpConfig());
    fpResultFrom(w, m.in.rd, FT(3));
}

void morphFArith(morphContext &m) {
    vmiFPRC mode;
    if (!fpEnabled(m) || !rounding(m, mode))
        return illegal(m);
    Uns32 w = fpWidth(m);
    vmiReg a = fpSource(m, w, m.in.rs1, 0), b = fpSource(m, w, m.in.rs2, 1);
    vmimtFSetRounding(mode);
    vmimtFBinopRRR(fpType(w), (vmiFBinop)m.in.info->op, FT(3), a, b, FP_FLAGS, fpConfig());
    fpResultFrom(w, m.in.rd, FT(3));
}

void morphFSqrt(morphContext &m) {
    vmiFPRC mode;
    if (!fpEnabled(m) || !rounding(m, mode))
        return illegal(m);
    Uns32 w = fpWidth(m);
    vmiReg a = fpSource(m, w, m.in.rs1, 0);
    vmimtFSetRounding(mode);
    vmimtFUnopRR(fpType(w), vmi_FSQRT, FT(3), a, FP_FLAGS, fpConfig());
    fpResultFrom(w, m.in.rd, FT(3));
}

// Sign injection is bit manipulation: no flags, NaNs pass unchanged.
void morphFSgnj(morphContext &m) {
    if (!fpEnabled(m))
        return illegal(m);
    Uns32 w = fpWidth(m);
    Uns64 sign = 1ull << (w - 1);
    vmiReg a = fpSource(m, w, m.in.rs1, 0), b = fpSource(m, w, m.in.rs2, 1);
    vmimtMoveRR(w, FT(2), a);
    vmimtMoveRR(w, FT(3), b);
    switch (m.in.info->op) {
    case 0: // the sign of rs2
        vmimtBinopRC(w, vmi_AND, FT(3), sign, nullptr);
        vmimtBinopRC(w, vmi_AND, FT(2), sign - 1, nullptr);
        vmimtBinopRR(w, vmi_OR, FT(2), FT(3), nullptr);
        break;
    case 1: // the opposite sign of rs2
        vmimtBinopRC(w, vmi_XOR, FT(3), sign, nullptr);
        vmimtBinopRC(w, vmi_AND, FT(3), sign, nullptr);
        vmimtBinopRC(w, vmi_AND, FT(2), sign - 1, nullptr);
        vmimtBinopRR(w, vmi_OR, FT(2), FT(3), nullptr);
        break;
    default: // the exclusive-or of the signs
        vmimtBinopRC(w, vmi_AND, FT(3), sign, nullptr);
        vmimtBinopRR(w, vmi_XOR, FT(2), FT(3), nullptr);
        break;
    }
    fpResultFrom(w, m.in.rd, FT(2));
}

// Whether a CORVANE_DBG_ switch of the engine's environment registry is on (set, and not one
// of its words for false).
bool debugSwitch(const char *name) {
    const char *v = std::getenv(name);
    if (!v)
        return false;
    for (const char *no : {"0", "n", "no", "f", "false", "off", "disable"})
        if (strcasecmp(v, no) == 0)
            return false;
    return true;
}

// FMIN and FMAX are the model's own (minimumNumber and maximumNumber, -0 below +0). The engine's
// operations agree on ordered operands that differ, so those take them; a quiet compare first
// (which raises invalid for a signalling NaN, as these instructions do) sends equal operands and
// unordered ones to integer code: equal operands differ at most in the sign of a zero (the
// minimum has a sign bit if either has, the maximum only if both have), and of unordered ones
// the result is the one that is not a NaN, else the canonical NaN. Each way writes the result
// register itself when it is neither operand (a temporary joined after the ways would go
// through memory once more).
void morphFMinMax(morphContext &m) {
    if (!fpEnabled(m))
        return illegal(m);
    Uns32 w = fpWidth(m);
    Uns32 isMax = m.in.info->op;
    Uns64 magnitude = mask(w) >> 1, infinity = w == 32 ? 0x7f800000u : 0x7ff0000000000000ull;
    vmiReg a = fpSource(m, w, m.in.rs1, 0), b = fpSource(m, w, m.in.rs2, 1);
    static const bool keepTemporary = debugSwitch("CORVANE_DBG_NO_DIRECT_MINMAX");
    // Singles are read from temporaries (fpSource) where D is there: rd may be an operand then.
    bool copied = w == 32 && (m.cpu->extensions & EXT_D);
    bool direct = (copied || (m.in.rd != m.in.rs1 && m.in.rd != m.in.rs2)) && !keepTemporary;
    vmiReg r = direct ? F(m.in.rd) : FT(3);
    vmimtFCompareRRC(32, fpType(w), TMP0, a, b, FP_FLAGS, true, 2, 1, 0, 0, fpConfig());
    vmiLabelP special = vmimtNewLabel(), aNaN = vmimtNewLabel(), done = vmimtNewLabel();
    vmimtCompareRCJumpLabel(32, vmi_COND_NZ, TMP0, 0, special);
    vmimtFBinopRRR(fpType(w), isMax ? vmi_FMAX : vmi_FMIN, r, a, b, FP_FLAGS, fpConfig());
    vmimtUncondJumpLabel(done);
    vmimtInsertLabel(special);
    vmimtBinopRRR(w, isMax ? vmi_AND : vmi_OR, r, a, b, nullptr);
    vmimtCompareRCJumpLabel(32, vmi_COND_Z, TMP0, 1, done);
    vmimtMoveRC(w, r, w == 32 ? RISCV_QNAN32 : RISCV_QNAN64);
    vmimtBinopRRC(w, vmi_AND, TMP1, a, magnitude, nullptr);
    vmimtCompareRCJumpLabel(w, vmi_COND_NBE, TMP1, infinity, aNaN);
    vmimtMoveRR(w, r, a);
    vmimtUncondJumpLabel(done);
    vmimtInsertLabel(aNaN);
    vmimtBinopRRC(w, vmi_AND, TMP1, b, magnitude, nullptr);
    vmimtCompareRCJumpLabel(w, vmi_COND_NBE, TMP1, infinity, done);
    vmimtMoveRR(w, r, b);
    vmimtInsertLabel(done);
    if (direct)
        fpWritten(w, m.in.rd);
    else
        fpResultFrom(w, m.in.rd, FT(3));
}

// FEQ is a quiet comparison (only signalling NaNs raise invalid), FLT and FLE signalling.
void morphFCmp(morphContext &m) {
    if (!fpEnabled(m))
        return illegal(m);
    Uns32 w = fpWidth(m);
    Uns32 op = m.in.info->op;
    vmiReg a = fpSource(m, w, m.in.rs1, 0), b = fpSource(m, w, m.in.rs2, 1);
    vmimtFCompareRRC(32, fpType(w), TMP0, a, b, FP_FLAGS, op == 0, 0, op != 1, op != 0, 0,
                     fpConfig());
    markDirty();
    intResultFrom(m, 32, TMP0);
}

void morphFClass(morphContext &m) {
    if (!fpEnabled(m))
        return illegal(m);
    Uns32 w = fpWidth(m);
    vmiReg a = fpSource(m, w, m.in.rs1, 0);
    vmimtArgUns32(w);
    vmimtArgReg(w, a);
    vmimtCallResultAttrs((vmiCallFn)riscvFClassRT, 64, TMP0, VMCA_PURE);
    intResultFrom(m, m.xlen, TMP0);
}

Uns32 intBits(vmiFType t) { return t & 0xfff; }

// FP to integer; out-of-range values saturate through the configuration's callbacks.
void morphFCvtIF(morphContext &m) {
    vmiFPRC mode;
    if (!fpEnabled(m) || !rounding(m, mode))
        return illegal(m);
    Uns32 w = fpWidth(m);
    vmiFType it = (vmiFType)m.in.info->op;
    vmiReg a = fpSource(m, w, m.in.rs1, 0);
    vmimtFConvertRR(it, TMP0, fpType(w), a, mode, FP_FLAGS, fpConfig());
    markDirty();
    intResultFrom(m, intBits(it), TMP0);
}

void morphFCvtFI(morphContext &m) {
    vmiFPRC mode;
    if (!fpEnabled(m) || !rounding(m, mode))
        return illegal(m);
    Uns32 w = fpWidth(m);
    vmiFType it = (vmiFType)m.in.info->op;
    vmiReg a = intSource(intBits(it), m.in.rs1);
    vmimtFConvertRR(fpType(w), FT(3), it, a, mode, FP_FLAGS, fpConfig());
    fpResultFrom(w, m.in.rd, FT(3));
}

void morphFCvtFF(morphContext &m) {
    vmiFPRC mode;
    if (!fpEnabled(m) || !rounding(m, mode))
        return illegal(m);
    Uns32 w = fpWidth(m), from = m.in.info->op;
    vmiReg a = fpSource(m, from, m.in.rs1, 0);
    vmimtFConvertRR(fpType(w), FT(3), fpType(from), a, mode, FP_FLAGS, fpConfig());
    fpResultFrom(w, m.in.rd, FT(3));
}

// Moves of the raw bits: FMV.X.W sign-extends the single's bits, FMV.W.X boxes them.
void morphFMvXF(morphContext &m) {
    if (!fpEnabled(m))
        return illegal(m);
    intResultFrom(m, fpWidth(m), F(m.in.rs1));
}

void morphFMvFX(morphContext &m) {
    if (!fpEnabled(m))
        return illegal(m);
    Uns32 w = fpWidth(m);
    fpResultFrom(w, m.in.rd, intSource(w, m.in.rs1));
}

const morphFn morphFunctions[] = {
    [F_LUI] = morphLui,
    [F_AUIPC] = morphAuipc,
    [F_JAL] = morphJal,
    [F_JALR] = morphJalr,
    [F_BRANCH] = morphBranch,
    [F_LOAD] = morphLoad,
    [F_STORE] = morphStore,
    [F_ALU_I] = morphAluI,
    [F_SLT_I] = morphSltI,
    [F_ALU_R] = morphAluR,
    [F_SLT_R] = morphSltR,
    [F_MULH] = morphMulh,
    [F_DIV] = morphDiv,
    [F_LR] = morphLr,
    [F_SC] = morphSc,
    [F_AMO] = morphAmo,
    [F_CSR] = morphCsr,
    [F_FENCE] = morphFence,
    [F_FENCE_I] = morphFenceI,
    [F_ECALL] = morphEcall,
    [F_EBREAK] = morphEbreak,
    [F_MRET] = morphMret,
    [F_SRET] = morphSret,
    [F_WFI] = morphWfi,
    [F_SFENCE_VMA] = morphSfenceVma,
    [F_FLOAD] = morphFLoad,
    [F_FSTORE] = morphFStore,
    [F_FMA] = morphFma,
    [F_FARITH] = morphFArith,
    [F_FSQRT] = morphFSqrt,
    [F_FSGNJ] = morphFSgnj,
    [F_FMINMAX] = morphFMinMax,
    [F_FCMP] = morphFCmp,
    [F_FCLASS] = morphFClass,
    [F_FCVT_IF] = morphFCvtIF,
    [F_FCVT_FI] = morphFCvtFI,
    [F_FCVT_FF] = morphFCvtFF,
    [F_FMV_XF] = morphFMvXF,
    [F_FMV_FX] = morphFMvFX,
};

} // namespace

void riscvMorph(vmiProcessorP processor, Addr pc, Uns8 slotOffset, Bool first, Bool trace,
                void *blockState, void *morphState) {
    morphContext m;
    m.cpu = riscvOf(processor);
    m.xlen = m.cpu->xlen;
    Bool complete = riscvFetchDecode(m.cpu, pc, &m.in);
    m.next = pc + m.in.bytes;
    if (!complete) {
        vmimtArgProcessor();
        vmimtArgUns64(pc + 2);
        vmimtCallResultAttrs((vmiCallFn)riscvFetchFaultRT, 0, VMI_NOREG, VMCA_NA);
        vmimtEndBlock();
        return;
    }
    // A 2-byte encoding is an instruction only while C is enabled.
    if (m.in.bytes == 2)
        cEnabled(m);
    if (!m.in.info) {
        illegal(m);
        return;
    }
    morphFunctions[m.in.info->family](m);
}

Addr riscvNextPC(vmiProcessorP processor, Addr address) {
    Uns32 parcel = vmirtFetch2Byte(processor, address);
    return address + ((parcel & 3) == 3 ? 4 : 2);
}
