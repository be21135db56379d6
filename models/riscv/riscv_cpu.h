/*
 * State of one RISC-V hart as the model keeps it: the processor handle points at a riscvCpu,
 * so every field is a register of the translated code at its offset from the handle.
 */
#pragma once

#include "vmi/vmi_ports.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_types.h"

#include <cstddef>

// misa extension bits, by letter.
constexpr Uns32 riscvExt(char letter) { return 1u << (letter - 'A'); }
constexpr Uns32 EXT_A = riscvExt('A'), EXT_C = riscvExt('C'), EXT_D = riscvExt('D'),
                EXT_E = riscvExt('E'), EXT_F = riscvExt('F'), EXT_I = riscvExt('I'),
                EXT_M = riscvExt('M'), EXT_S = riscvExt('S'), EXT_U = riscvExt('U');

// Privilege modes (the encoding of mstatus.MPP) and the dictionary of each. Machine mode's is
// the first, which the engine starts in.
enum riscvMode : Uns8 { MODE_U = 0, MODE_S = 1, MODE_M = 3 };
enum riscvDict : Uns32 { DICT_M = 0, DICT_S = 1, DICT_U = 2 };
constexpr Uns32 riscvDictOf(Uns32 mode) {
    return mode == MODE_M ? DICT_M : mode == MODE_S ? DICT_S : DICT_U;
}

// Exception causes.
enum riscvCause : Uns32 {
    CAUSE_FETCH_MISALIGNED = 0,
    CAUSE_FETCH_ACCESS = 1,
    CAUSE_ILLEGAL = 2,
    CAUSE_BREAKPOINT = 3,
    CAUSE_LOAD_MISALIGNED = 4,
    CAUSE_LOAD_ACCESS = 5,
    CAUSE_STORE_MISALIGNED = 6,
    CAUSE_STORE_ACCESS = 7,
    CAUSE_ECALL_U = 8,
    CAUSE_ECALL_S = 9,
    CAUSE_ECALL_M = 11,
    CAUSE_FETCH_PAGE_FAULT = 12,
    CAUSE_LOAD_PAGE_FAULT = 13,
    CAUSE_STORE_PAGE_FAULT = 15,
};

// Interrupt numbers, which are also their bits in mip and mie.
enum riscvInterrupt : Uns32 {
    INT_SSW = 1,
    INT_MSW = 3,
    INT_STIMER = 5,
    INT_MTIMER = 7,
    INT_SEXT = 9,
    INT_MEXT = 11,
};
constexpr Uns64 INT_S_MASK = (1u << INT_SSW) | (1u << INT_STIMER) | (1u << INT_SEXT);
constexpr Uns64 INT_M_MASK = (1u << INT_MSW) | (1u << INT_MTIMER) | (1u << INT_MEXT);

// mstatus fields.
constexpr Uns64 MSTATUS_SIE = 1ull << 1, MSTATUS_MIE = 1ull << 3, MSTATUS_SPIE = 1ull << 5,
                MSTATUS_MPIE = 1ull << 7, MSTATUS_SPP = 1ull << 8, MSTATUS_MPP = 3ull << 11,
                MSTATUS_FS = 3ull << 13, MSTATUS_XS = 3ull << 15, MSTATUS_MPRV = 1ull << 17,
                MSTATUS_SUM = 1ull << 18, MSTATUS_MXR = 1ull << 19, MSTATUS_TVM = 1ull << 20,
                MSTATUS_TW = 1ull << 21, MSTATUS_TSR = 1ull << 22, MSTATUS_UXL = 3ull << 32,
                MSTATUS_SXL = 3ull << 34, MSTATUS_SD64 = 1ull << 63, MSTATUS_SD32 = 1ull << 31;
constexpr unsigned MSTATUS_MPP_SHIFT = 11, MSTATUS_FS_SHIFT = 13;

// Bits of the block mask: translated code that depends on these states validates them.
enum riscvBlockMask : Uns32 {
    BM_C = 1u << 0,      // compressed instructions enabled (misa.C)
    BM_FS_OFF = 1u << 1, // mstatus.FS is Off
    BM_TSR = 1u << 2,
    BM_TW = 1u << 3,
    BM_TVM = 1u << 4,
    BM_MCOUNTEREN_SHIFT = 5, // mcounteren CY, TM, IR in bits 5-7
    BM_SCOUNTEREN_SHIFT = 8, // scounteren CY, TM, IR in bits 8-10
    BM_FRM_BAD = 1u << 11,   // frm holds a reserved rounding mode (5-7)
};

// Interrupt input nets.
enum riscvNet : Uns32 { NET_MSW, NET_MTIMER, NET_MEXT, NET_SSW, NET_STIMER, NET_SEXT, NET_COUNT };

// The interrupt of each net.
constexpr Uns32 riscvNetInterrupt[NET_COUNT] = {INT_MSW, INT_MTIMER, INT_MEXT,
                                                INT_SSW, INT_STIMER, INT_SEXT};

// Argument words a call prepared by the engine may place on the stack.
constexpr Uns32 RISCV_CALL_STACK_WORDS = 16;

struct riscvConfig; // riscv_variant.h
struct riscvCpu;

// What a net's change callback is given.
struct riscvNetPort {
    riscvCpu *cpu;
    Uns32 net;
};

struct riscvCpu {
    // Integer registers; x[0] is never written. Each is 64 bits wide; RV32 uses the low half.
    Uns64 x[32];
    // Floating-point registers, 64 bits each; a single-precision value is NaN-boxed (upper
    // half all ones).
    Uns64 f[32];

    // Machine and supervisor CSRs, as XLEN-wide values.
    Uns64 mstatus;
    Uns64 misa;
    Uns64 medeleg, mideleg;
    Uns64 mie, mip;
    Uns64 mtvec, mscratch, mepc, mcause, mtval;
    Uns64 stvec, sscratch, sepc, scause, stval;
    Uns64 satp;
    Uns32 mcounteren, scounteren, mcountinhibit;
    Uns32 fflags, frm;
    // Exception flags the engine's FP operations have raised since fflags was last written, in
    // the engine's bit order (sticky); fflags reads as both together.
    Uns8 fpFlags;
    Uns32 mhartid;
    Int64 cycleOffset, instretOffset; // mcycle and minstret as the instruction count plus these

    Uns8 mode; // riscvMode
    Uns8 netLevel[NET_COUNT];
    Uns32 netHandle[NET_COUNT]; // written by the engine when a net is connected

    // Load reservation of LR/SC.
    Uns64 reservation;
    Uns64 reservationValue; // what the LR read, compared again by the SC
    Uns8 reservationValid;

    // Per-instruction temporaries of translated code.
    Uns8 flag0, flag1;
    Uns64 tmp[4];
    Uns64 ftmp[4]; // FP operands and results (NaN-unboxed singles, results before boxing)

    // Configuration, fixed at construction.
    Uns32 xlen;
    Uns32 extensions; // misa letters the variant has; misa itself may clear some
    Uns32 extensionsWritable;
    Bool simulateExceptions;
    Bool unaligned;
    Bool verbose;
    const riscvConfig *config;
    Uns32 lastException; // index into the exception descriptions, or none

    vmiRegInfo *regs; // register descriptions, made at construction
    Uns32 regCount;

    vmiBusPort busPorts[2];
    vmiNetPort netPorts[NET_COUNT];
    riscvNetPort netUser[NET_COUNT];

    // Address translation: the physical code and data domains and the virtual ones of
    // supervisor (index 0) and user (index 1) mode, made when translation is first enabled;
    // the domains last given to each mode's dictionary and the SUM/MXR bits its data pages were
    // mapped under.
    memDomainP physCode, physData;
    memDomainP virtCode[2], virtData[2];
    memDomainP appliedCode[3], appliedData[3];
    Uns64 appliedSumMxr;
    // The superpages mapped into the virtual domains (riscv_mmu.cpp), or null before the first.
    struct riscvSuperpages *superpages;

    // A core that runs a peripheral program: every trap ends the run with a report.
    Bool peripheral;
    // The call the engine prepares on a peripheral core (its arguments so far: argument words
    // in registers, then stack words of XLEN bits staged until the call starts).
    Uns32 callWords;
    Uns32 callStackWords;
    Uns64 callStack[RISCV_CALL_STACK_WORDS];
};
typedef riscvCpu *riscvP;

inline riscvP riscvOf(vmiProcessorP processor) { return reinterpret_cast<riscvP>(processor); }
inline vmiProcessorP processorOf(riscvP cpu) { return reinterpret_cast<vmiProcessorP>(cpu); }

// The register of a field of the state, for the morph-time interface.
#define RISCV_REG(field) vmiRegMake((Int64)offsetof(riscvCpu, field), VMI_REG_KIND_REG)
#define RISCV_TEMP(field)                                                                          \
    vmiRegMake((Int64)offsetof(riscvCpu, field), VMI_REG_KIND_REG | VMI_REG_TEMP)

inline Bool riscvHas(riscvP cpu, Uns32 ext) { return (cpu->misa & ext) != 0; }
inline Uns64 riscvXlenMask(riscvP cpu) { return cpu->xlen == 64 ? ~0ull : 0xffffffffull; }
// A value cut to XLEN bits.
inline Uns64 riscvXlenValue(riscvP cpu, Uns64 value) { return value & riscvXlenMask(cpu); }
// Register n as an XLEN-wide value: on RV32 only the low half of the slot is the register.
inline Uns64 riscvGetX(riscvP cpu, Uns32 n) { return cpu->x[n] & riscvXlenMask(cpu); }
inline void riscvSetX(riscvP cpu, Uns32 n, Uns64 value) {
    if (n)
        cpu->x[n] = value & riscvXlenMask(cpu);
}
// An XLEN-wide value sign-extended to 64 bits.
inline Int64 riscvSigned(riscvP cpu, Uns64 value) {
    return cpu->xlen == 64 ? (Int64)value : (Int64)(Int32)value;
}
