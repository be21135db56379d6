/* Loads and stores through one base register split by a branch inside the block and then by a
   node that no window stays open across (a branch out of the block, a division), before the
   label the first branch jumps to: the accesses on the fall-through path still go through the
   window the first access opened. Each guard runs many times on three frames so that its block
   is translated once and entered from each path, with other windows run between its calls. */
#include "test.h"

    .option norelax

#define ROUNDS 60

/* Frames: the guards read the words at -24 and -20 from s0 = frame + 32 and write -16, -12.
   Their values are set once, in the data: code that writes them through s0 here would leave
   the right base in the window slot for the guard. */
#define FRAME(f, w0, w1) la s0, f + 32

TEST_BEGIN
    test_2:
    li TESTNUM, 2
    li s1, ROUNDS
1:  FRAME(frameA, 5, 7)
    call guardExit
    li t2, 5
    bne a4, t2, fail
    FRAME(frameB, 0, 7)
    call guardExit
    bnez a4, fail
    FRAME(frameC, 0, 0)
    call guardExit
    li t2, -1
    bne a4, t2, fail
    call otherWindow
    addi s1, s1, -1
    bnez s1, 1b

    test_3:
    li TESTNUM, 3
    li s1, ROUNDS
1:  FRAME(frameA, 5, 7)
    call guardDivide
    li t2, 5 + 0            /* 5 on the taken path, a6 = 0 */
    bne a4, t2, fail
    FRAME(frameE, 0, 6)
    call guardDivide
    li t2, -1               /* 0 + (6 / 0 = -1) */
    bne a4, t2, fail
    call otherWindow
    addi s1, s1, -1
    bnez s1, 1b

    test_4:
    li TESTNUM, 4
    li s1, ROUNDS
1:  FRAME(frameA, 5, 7)
    sw zero, -16(s0)
    sw zero, -12(s0)
    call guardStores
    lw t1, -12(s0)
    li t2, 7
    bne t1, t2, fail
    lw t1, -16(s0)
    bnez t1, fail
    li t2, 5
    bne a4, t2, fail
    FRAME(frameF, 0, 9)
    sw zero, -16(s0)
    sw zero, -12(s0)
    call guardStores
    lw t1, -16(s0)
    li t2, 9
    bne t1, t2, fail
    lw t1, -12(s0)
    li t2, 9
    bne t1, t2, fail
    bne a4, zero, fail
    FRAME(frameC, 0, 0)
    li t0, 77
    sw t0, -12(s0)
    call guardStores
    lw t1, -12(s0)
    li t2, 77
    bne t1, t2, fail
    call otherWindow
    addi s1, s1, -1
    bnez s1, 1b
    /* otherWindow's frame is untouched by the guards' stores. */
    la t0, frameD
    lw t1, 0(t0)
    li t2, 0x11
    bne t1, t2, fail
    lw t1, 12(t0)
    li t2, 0x44
    bne t1, t2, fail
TEST_END

/* The shape as found: a5 = [-24]; if a5 != 0 goto 2; a4 = [-20]; if a4 == 0 goto out (leaves
   the block); 2: a4 = [-24]. */
guardExit:
    lw a5, -24(s0)
    bnez a5, 2f
    lw a4, -20(s0)
    beqz a4, 3f
2:  lw a4, -24(s0)
    ret
3:  li a4, -1
    ret

/* A division between the fall-through access and the label. */
guardDivide:
    li a6, 0
    lw a5, -24(s0)
    bnez a5, 2f
    lw a4, -20(s0)
    div a6, a4, a5
2:  lw a4, -24(s0)
    add a4, a4, a6
    ret

/* Stores on both paths. */
guardStores:
    lw a5, -24(s0)
    bnez a5, 2f
    lw a4, -20(s0)
    sw a4, -16(s0)
    beqz a4, 3f
2:  lw a4, -20(s0)
    sw a4, -12(s0)
    lw a4, -24(s0)
3:  ret

/* Another window over other memory, so that a stale window base would point there. */
otherWindow:
    la t0, frameD
    lw t1, 0(t0)
    lw t2, 4(t0)
    add t1, t1, t2
    lw t2, 8(t0)
    add t1, t1, t2
    lw t2, 12(t0)
    add t1, t1, t2
    ret

    .data
    .balign 16
frameA: .word 0, 0, 5, 7
        .fill 12, 4, 0
frameB: .word 0, 0, 0, 7
        .fill 12, 4, 0
frameC: .word 0, 0, 0, 0
        .fill 12, 4, 0
frameE: .word 0, 0, 0, 6
        .fill 12, 4, 0
frameF: .word 0, 0, 0, 9
        .fill 12, 4, 0
frameD: .word 0x11, 0x22, 0x33, 0x44
