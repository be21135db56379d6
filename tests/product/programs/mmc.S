# Adds up the eight words of `values`, storing the running sum after each word in `sums`, with
# the total left in s0; then waits at `done`. The data sits at fixed addresses so that a test
# can tell which accesses belong to it.
    .globl _start
_start:
    li   t0, 0x1100
    li   t1, 0x1120
    li   t2, 8
    li   t3, 0
loop:
    lw   t4, 0(t0)
    add  t3, t3, t4
    sw   t3, 0(t1)
    addi t0, t0, 4
    addi t1, t1, 4
    addi t2, t2, -1
    bnez t2, loop
    mv   s0, t3
done:
    j    done
    .org 0x100
values: .word 1, 2, 3, 4, 5, 6, 7, 8
sums:   .space 32
