/*
 * Tail of the random programs: prints the registers saved at data+512+8*n, one line
 * "xNN <hex>" each, then a checksum of the 512-byte data area, and exits with status 0.
 */
#if __riscv_xlen == 64
#define LREG ld
#define HEXDIGITS 16
#else
#define LREG lw
#define HEXDIGITS 8
#endif

dump:
    la s0, data
    li s1, 1                    /* register number */
1:  slli t0, s1, 3
    add t0, t0, s0
    LREG a0, 512(t0)
    call printLine
    addi s1, s1, 1
    li t0, 32
    bne s1, t0, 1b
    /* Checksum: h = h * 31 + byte over the data area. */
    li a0, 0
    mv t0, s0
    addi t1, s0, 512
2:  lbu t2, 0(t0)
    slli t3, a0, 5
    sub a0, t3, a0
    add a0, a0, t2
    addi t0, t0, 1
    bne t0, t1, 2b
    li s1, 99
    call printLine
    li a0, 0
    SYS_EXIT_A0

/* Prints "x<s1 as two decimal digits> <a0 in hex>\n". */
printLine:
    la t0, lineBuffer
    li t1, 'x'
    sb t1, 0(t0)
    li t1, 10
    divu t2, s1, t1
    remu t3, s1, t1
    addi t2, t2, '0'
    addi t3, t3, '0'
    sb t2, 1(t0)
    sb t3, 2(t0)
    li t1, ' '
    sb t1, 3(t0)
    addi t1, t0, 4 + HEXDIGITS - 1 /* last digit */
    li t4, HEXDIGITS
3:  andi t2, a0, 15
    li t3, 10
    blt t2, t3, 4f
    addi t2, t2, 'a' - 10 - '0'
4:  addi t2, t2, '0'
    sb t2, 0(t1)
    srli a0, a0, 4
    addi t1, t1, -1
    addi t4, t4, -1
    bnez t4, 3b
    li t1, '\n'
    sb t1, 4 + HEXDIGITS(t0)
    li a0, 1
    mv a1, t0
    li a2, 5 + HEXDIGITS
    li a7, SYS_write
    ecall
    ret

    .data
    .balign 8
data:
    .fill 512 + 32 * 8, 1, 0
lineBuffer:
    .fill 32, 1, 0
