/* The same machine-mode code run in turn through physical memory and, with MPRV, through the
   user mappings, where the page of one address is another physical page: each store and load
   must reach the page of the domain in force at that moment, however often the code ran in the
   other one before (the range its access sites last used belongs to the other domain). Also
   after a remapping with SFENCE.VMA, and with translation switched off and on again under MPRV.
   Sv39 on RV64, Sv32 on RV32; machine-mode fetches are never translated, so that the tables map
   only the one page. */
#include "trap.h"

    .option norelax

#define PTE_V 0x1
#define PTE_R 0x2
#define PTE_W 0x4
#define PTE_U 0x10
#define PTE_A 0x40
#define PTE_D 0x80
#define LEAF (PTE_V | PTE_R | PTE_W | PTE_U | PTE_A | PTE_D)
#define MSTATUS_MPRV (1 << 17)
#define WORDS 16

#if XLEN == 64
#define PTESIZE 8
#define SPTE sd
#define PTESHIFT 3
#define SATP_MODE (8 << 60)
#else
#define PTESIZE 4
#define SPTE sw
#define PTESHIFT 2
#define SATP_MODE (1 << 31)
#endif

/* reg := the PTE of the page at the physical address in reg with flags. */
#define MAKE_PTE(reg, flags) \
    srli reg, reg, 12;       \
    slli reg, reg, 10;       \
    ori reg, reg, flags;

/* Stores the PTE of label with flags at index (of address va, shifted right by shift, masked)
   in table; t3 := the address of the entry. */
#define SET_ENTRY(table, va, shift, mask, label, flags) \
    srli t0, va, shift;                                 \
    andi t0, t0, mask;                                  \
    slli t0, t0, PTESHIFT;                              \
    la t3, table;                                       \
    add t3, t3, t0;                                     \
    la t2, label;                                       \
    MAKE_PTE(t2, flags)                                 \
    SPTE t2, 0(t3);

#define MPRV_ON             \
    li t0, MSTATUS_MPRV;    \
    csrs mstatus, t0;
#define MPRV_OFF            \
    li t0, MSTATUS_MPRV;    \
    csrc mstatus, t0;

/* a0 := the sum of the words of the page at label (physically: MPRV must be off). */
#define SUM_OF(label)   \
    la a0, label;       \
    li a2, WORDS;       \
    call sumWords;

/* Fails test n unless the words of the page at label add up to total. */
#define CHECK_SUM(n, label, total) \
    li TESTNUM, n;                 \
    SUM_OF(label)                  \
    li t2, total;                  \
    bne a0, t2, fail;

TEST_BEGIN
    TRAP_INIT
    /* The tables: pageA's address maps to pageB, for user mode. */
    la s0, pageA
#if XLEN == 64
    SET_ENTRY(root, s0, 30, 0x1ff, mid, PTE_V)
    SET_ENTRY(mid, s0, 21, 0x1ff, leaf, PTE_V)
    SET_ENTRY(leaf, s0, 12, 0x1ff, pageB, LEAF)
#else
    SET_ENTRY(root, s0, 22, 0x3ff, leaf, PTE_V)
    SET_ENTRY(leaf, s0, 12, 0x3ff, pageB, LEAF)
#endif
    mv s1, t3 /* the leaf entry */
    la t0, root
    srli t0, t0, 12
    li t1, SATP_MODE
    or t0, t0, t1
    mv s3, t0
    csrw satp, t0
    /* MPRV accesses are made as user mode. */
    li t0, MSTATUS_MPP
    csrc mstatus, t0

    /* Round after round, the same routines store and load through both domains. */
    li s2, 0
round:
    li TESTNUM, 2
    la a0, pageA
    mv a1, s2
    call storeLoad
    slli t2, s2, 1
    bne a0, t2, fail
    li TESTNUM, 3
    la a0, pageA
    mv a1, s2
    li a2, WORDS
    call fillWords
    la a0, pageA
    li a2, WORDS
    call sumWords
    slli t2, s2, 4
    bne a0, t2, fail

    MPRV_ON
    li TESTNUM, 4
    la a0, pageA
    addi a1, s2, 100
    call storeLoad
    addi t2, s2, 100
    slli t2, t2, 1
    bne a0, t2, fail
    li TESTNUM, 5
    la a0, pageA
    addi a1, s2, 100
    li a2, WORDS
    call fillWords
    la a0, pageA
    li a2, WORDS
    call sumWords
    addi t2, s2, 100
    slli t2, t2, 4
    bne a0, t2, fail
    MPRV_OFF

    /* Each page holds what was stored through its own domain. */
    li TESTNUM, 6
    SUM_OF(pageA)
    slli t2, s2, 4
    bne a0, t2, fail
    li TESTNUM, 7
    SUM_OF(pageB)
    addi t2, s2, 100
    slli t2, t2, 4
    bne a0, t2, fail
    addi s2, s2, 1
    li t0, 32
    blt s2, t0, round

    /* pageA's address now maps to pageC. */
    la t2, pageC
    MAKE_PTE(t2, LEAF)
    SPTE t2, 0(s1)
    sfence.vma
    MPRV_ON
    la a0, pageA
    li a1, 7
    li a2, WORDS
    call fillWords
    MPRV_OFF
    CHECK_SUM(8, pageC, 7 * WORDS)
    CHECK_SUM(9, pageB, 131 * WORDS)
    CHECK_SUM(10, pageA, 31 * WORDS)

    /* Without translation MPRV changes nothing; with it again, the mapping holds. */
    csrw satp, zero
    MPRV_ON
    la a0, pageA
    li a1, 9
    li a2, WORDS
    call fillWords
    MPRV_OFF
    CHECK_SUM(11, pageA, 9 * WORDS)
    CHECK_SUM(12, pageC, 7 * WORDS)
    csrw satp, s3
    MPRV_ON
    la a0, pageA
    li a1, 5
    li a2, WORDS
    call fillWords
    MPRV_OFF
    CHECK_SUM(13, pageC, 5 * WORDS)
    CHECK_SUM(14, pageA, 9 * WORDS)
    CHECK_SUM(15, pageB, 131 * WORDS)
    j pass

/* Stores a1 in the two words at a0; a0 := their sum, read back (one window of accesses). */
storeLoad:
    SREG a1, 0(a0)
    SREG a1, REGBYTES(a0)
    LREG t0, 0(a0)
    LREG a0, REGBYTES(a0)
    add a0, a0, t0
    ret

/* Stores a1 in a2 words from a0 on. */
fillWords:
    SREG a1, 0(a0)
    addi a0, a0, REGBYTES
    addi a2, a2, -1
    bnez a2, fillWords
    ret

/* a0 := the sum of a2 words from a0 on. */
sumWords:
    li t1, 0
1:
    LREG t0, 0(a0)
    add t1, t1, t0
    addi a0, a0, REGBYTES
    addi a2, a2, -1
    bnez a2, 1b
    mv a0, t1
    ret

TEST_END
TRAP_HANDLERS

    .data
    .balign 4096
pageA:
    .fill 4096 / 8, 8, 0
pageB:
    .fill 4096 / 8, 8, 0
pageC:
    .fill 4096 / 8, 8, 0
root:
    .fill 4096 / 8, 8, 0
#if XLEN == 64
mid:
    .fill 4096 / 8, 8, 0
#endif
leaf:
    .fill 4096 / 8, 8, 0
