# A counted loop whose body keeps more registers across its back edge than the five that every
# host loop has: it reads and writes a0, a1, a2, s0, t0 and t2, reads t1 and a3 only and loads
# a4 and a5 before reading them. It walks a table of N pointers; pointer 3 is misaligned, and
# the load and the store through it trap to a handler that counts the trap in s1 and resumes
# after the access. Exit 0.
#define POINTERS 0x2000
#define VALUES 0x3000
    .globl _start
_start:
    lui  t0, %hi(handler)     # 0x1000
    addi t0, t0, %lo(handler) # 0x1004
    csrw mtvec, t0            # 0x1008
    lui  a1, 0x2              # 0x100c  pointers
    li   a3, N                # 0x1010
    li   a0, 0                # 0x1014
    li   a2, 0                # 0x1018
    li   s1, 0                # 0x101c
    li   s0, 5                # 0x1020
    li   t0, 1                # 0x1024
    li   t1, 3                # 0x1028
    li   t2, 0                # 0x102c
loop:
    lw   a5, 0(a1)            # 0x1030  pointer i
    lw   a4, 0(a5)            # 0x1034  value i
    add  a0, a0, a4           # 0x1038
    xor  s0, s0, a2           # 0x103c
    add  t0, t0, t1           # 0x1040
    sub  t2, t2, s0           # 0x1044
    sw   a0, 4(a5)            # 0x1048  the running sum beside the value
    addi a1, a1, 4            # 0x104c
    addi a2, a2, 1            # 0x1050
    bne  a2, a3, loop         # 0x1054
    li   a0, 0                # 0x1058
    li   a7, 93               # 0x105c
    ecall                     # 0x1060
handler:
    csrr t3, mepc             # 0x1064
    addi t3, t3, 4            # 0x1068
    csrw mepc, t3             # 0x106c
    addi s1, s1, 1            # 0x1070
    mret                      # 0x1074

    .org POINTERS - 0x1000
    .set i, 0
    .rept N
    .if i == 3
    .word VALUES + 8 * i + 1
    .else
    .word VALUES + 8 * i
    .endif
    .set i, i + 1
    .endr

    .org VALUES - 0x1000
    .set i, 0
    .rept N
    .word 3 * i + 1
    .word 0
    .set i, i + 1
    .endr
