// Programs for several harts sharing one memory, chosen by MODE; every hart runs the same image
// and tells itself apart by mhartid, then exits through the semihost.
//   0: independent work: a long arithmetic loop per hart, its result to results[hartid]
//   1: a counter incremented ITER times per hart under an LR/SC spin lock, and a second one
//      incremented with AMOADD
//   2: unsynchronised sharing, ITER times over: every hart writes `shared`; hart 0 writes
//      `flag`, the others read it
#ifndef MODE
#define MODE 0
#endif
#ifndef ITER
#define ITER 1000
#endif
    .option norelax
    .text
    .globl _start
_start:
    csrr    s0, mhartid
#if MODE == 0
    li      t0, ITER
    addi    t1, s0, 1
    li      t2, 1664525
    li      t3, 1013904223
1:  mul     t1, t1, t2
    add     t1, t1, t3
    srli    t4, t1, 7
    xor     t1, t1, t4
    addi    t0, t0, -1
    bnez    t0, 1b
    la      t4, results
    slli    t5, s0, 2
    add     t4, t4, t5
    sw      t1, 0(t4)
#elif MODE == 1
    li      t0, ITER
    la      a1, lock
    la      a2, counter
    la      a3, amocount
    li      t5, 1
1:  lr.w    t1, (a1)
    bnez    t1, 1b
    sc.w    t3, t5, (a1)
    bnez    t3, 1b
    lw      t4, 0(a2)
    addi    t4, t4, 1
    sw      t4, 0(a2)
    amoswap.w zero, zero, (a1)
    amoadd.w zero, t5, (a3)
    addi    t0, t0, -1
    bnez    t0, 1b
#elif MODE == 2
    li      t0, ITER
    la      a1, shared
    la      a2, flag
2:  sw      s0, 0(a1)
    bnez    s0, 3f
    li      t1, 1
    sw      t1, 0(a2)
    j       4f
3:  lw      t1, 0(a2)
4:  addi    t0, t0, -1
    bnez    t0, 2b
#endif
    li      a0, 0
    li      a7, 93
    ecall
5:  j       5b

    .data
    .align  4
    .globl  lock, counter, amocount, shared, flag, results
lock:       .word 0
counter:    .word 0
amocount:   .word 0
shared:     .word 0
flag:       .word 0
    .align  4
results:    .space 64
