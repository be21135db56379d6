# A counted loop whose body keeps more registers across its back edge than the five that every
# host loop has: it reads and writes a0, a1, a2, s0, t0 and t2, reads t1 and a3 only and loads
# a4 and a5 before reading them. It walks a table of N pointers; pointer 3 is misaligned, and
# the load and the store through it trap to a handler that counts the trap in s1 and resumes
# after the access. Then a loop of seven registers that rewrites an instruction of its own block
# through its store: it adds 2, 3, 4, 5, 6 to s3. Exit 0.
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
    lui  s2, %hi(patch)       # 0x1058
    addi s2, s2, %lo(patch)   # 0x105c
    li   s3, 0                # 0x1060
    li   s4, 5                # 0x1064
    lui  t1, 0x100            # 0x1068  1 in the immediate of an I-type instruction
    li   s5, 0                # 0x106c
    li   s6, 7                # 0x1070
rewrite:
    lw   t4, 0(s2)            # 0x1074
    add  t4, t4, t1           # 0x1078
    add  s5, s5, s6           # 0x107c
    xor  s6, s6, s4           # 0x1080
    sub  s7, s7, s5           # 0x1084
    addi s8, s8, 3            # 0x1088
    sw   t4, 0(s2)            # 0x108c  into this block's code
patch:
    addi s3, s3, 1            # 0x1090
    addi s4, s4, -1           # 0x1094
    bnez s4, rewrite          # 0x1098
    li   a0, 0                # 0x109c
    li   a7, 93               # 0x10a0
    ecall                     # 0x10a4
handler:
    csrr t3, mepc             # 0x10a8
    addi t3, t3, 4            # 0x10ac
    csrw mepc, t3             # 0x10b0
    addi s1, s1, 1            # 0x10b4
    mret                      # 0x10b8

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
