/* The FP state in machine mode: mstatus.FS Off makes every FP instruction (and the FP CSRs)
   illegal, writes of FP registers and flags make it Dirty with SD set, and a reserved rounding
   mode (in the instruction, or in frm for the dynamic mode) is illegal. */
#include "trap.h"

#define MSTATUS_FS (3 << 13)
#define FS_INITIAL (1 << 13)
#define FS_CLEAN (2 << 13)
#define FS_OFF csrc mstatus, t3
#define FS_SET(v) csrc mstatus, t3; li t0, v; csrs mstatus, t0
/* mstatus.FS, and SD moved to bit 0. */
#define READ_FS(r) csrr r, mstatus; and r, r, t3
#define READ_SD(r) csrr r, mstatus; srli r, r, XLEN - 1

TEST_BEGIN
    TRAP_INIT
    la s1, scratch
    li t3, MSTATUS_FS

    /* Off: loads, stores, moves, arithmetic, conversions, compares and the FP CSRs trap. */
    FS_OFF
    TEST_MTRAP(2, 2, flw fs2, 0(s1))
    CHECK_RECORD(machineRecord, REC_TVAL, 0x0004a907)
    TEST_MTRAP(3, 2, fsd fa0, 0(s1))
    TEST_MTRAP(4, 2, fmv.w.x fa0, zero)
    TEST_MTRAP(5, 2, fmv.x.w a0, fa0)
    TEST_MTRAP(6, 2, fadd.d fa0, fa1, fa2)
    TEST_MTRAP(7, 2, fmadd.s fa0, fa1, fa2, fa3)
    TEST_MTRAP(8, 2, fcvt.w.s a0, fa0)
    TEST_MTRAP(9, 2, feq.d a0, fa0, fa1)
    TEST_MTRAP(10, 2, fsgnj.s fa0, fa1, fa2)
    TEST_MTRAP(11, 2, fclass.d a0, fa0)
    TEST_MTRAP(12, 2, fmin.s fa0, fa1, fa2)
    TEST_MTRAP(13, 2, frflags a0)
    TEST_MTRAP(14, 2, fsrm a0)
    TEST_MTRAP(15, 2, mv a1, s1; c.fld fa0, 0(a1))
    TEST_MTRAP(16, 2, c.fsdsp fa0, 0(sp))
    TEST_CASE(17, a0, 0, READ_FS(a0))

    /* The same instruction runs once FS is on again; a register write makes FS Dirty. */
    TEST_CASE(18, a0, 0x3f800000, FS_SET(FS_INITIAL); li a1, 0x3f800000; fmv.w.x fa0, a1; fmv.x.w a0, fa0)
    TEST_CASE(19, a0, MSTATUS_FS, READ_FS(a0))
    TEST_CASE(20, a0, 1, READ_SD(a0))
    /* A store or a move to an integer register leaves FS alone; a load makes it Dirty. */
    TEST_CASE(21, a0, FS_CLEAN, FS_SET(FS_CLEAN); fsd fa0, 0(s1); fmv.x.w a1, fa0; READ_FS(a0))
    TEST_CASE(22, a0, 0, READ_SD(a0))
    TEST_CASE(23, a0, MSTATUS_FS, fld fa1, 0(s1); READ_FS(a0))
    TEST_CASE(24, a0, MSTATUS_FS, FS_SET(FS_CLEAN); fsgnj.d fa1, fa0, fa0; READ_FS(a0))
    TEST_CASE(25, a0, MSTATUS_FS, FS_SET(FS_CLEAN); fmin.d fa1, fa0, fa0; READ_FS(a0))
    TEST_CASE(26, a0, MSTATUS_FS, FS_SET(FS_INITIAL); fsflags x0; READ_FS(a0))
    TEST_CASE(27, a0, MSTATUS_FS, FS_SET(FS_INITIAL); fsrmi 0; READ_FS(a0))

    /* Reserved rounding modes: rm 5 and 6 always, the dynamic mode while frm is 5-7. */
    TEST_MTRAP(28, 2, .word 0x00c5d553) /* fadd.s fa0, fa1, fa2 with rm 5 */
    TEST_MTRAP(29, 2, .word 0x00c5e553) /* rm 6 */
    TEST_MTRAP(30, 2, .word 0xc005d553) /* fcvt.w.s a0, fa1 with rm 5 */
    TEST_CASE(31, a0, 5, fsrmi 5; frrm a0)
    TEST_MTRAP(32, 2, fadd.s fa0, fa1, fa2)
    TEST_MTRAP(33, 2, fsqrt.d fa0, fa1)
    TEST_MTRAP(34, 2, fcvt.s.w fa0, a1)
    TEST_CASE(35, a0, 7, fsrmi 7; frrm a0)
    TEST_MTRAP(36, 2, fmadd.d fa0, fa1, fa2, fa3)
    /* Instructions without a rounding mode do not care about frm. */
    TEST_CASE(37, a0, 0x3f800000, fsgnj.s fa1, fa0, fa0; fmv.x.w a0, fa1)
    TEST_CASE(38, a0, 0, fsrmi 0; frrm a0)
TEST_END

TRAP_HANDLERS

    .data
    .balign 8
scratch:
    .space 16
