# Loads and stores through a table of pointers in a counted loop (a block that loops inside its
# host code), then in straight-line code, then a loop that rewrites an instruction of its own
# block. Pointer 3 is misaligned and pointer 7 leads outside memory: the load and the store
# through each of them trap to a handler that counts the trap in s1 and resumes after the
# access. The loop that rewrites its code adds 2, 3, 4, ... to s3. Exit 0.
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
loop:
    lw   a5, 0(a1)            # 0x1020  pointer i
    lw   a4, 0(a5)            # 0x1024  value i
    add  a0, a0, a4           # 0x1028
    sw   a0, 4(a5)            # 0x102c  the running sum beside the value
    addi a1, a1, 4            # 0x1030
    addi a2, a2, 1            # 0x1034
    bne  a2, a3, loop         # 0x1038
    li   t0, 5                # 0x103c
    addi t1, a0, 7            # 0x1040
    lw   t2, 1(a1)            # 0x1044  misaligned
    addi t0, t0, 1            # 0x1048
    sw   t1, 2(a1)            # 0x104c  misaligned
    addi t1, t1, 1            # 0x1050
    lui  s2, %hi(patch)       # 0x1054
    addi s2, s2, %lo(patch)   # 0x1058
    li   s3, 0                # 0x105c
    li   s4, 5                # 0x1060
rewrite:
    lw   t4, 0(s2)            # 0x1064
    li   t5, 0x100000         # 0x1068  1 in the immediate of an I-type instruction
    add  t4, t4, t5           # 0x106c
    sw   t4, 0(s2)            # 0x1070  into this block's code
patch:
    addi s3, s3, 1            # 0x1074
    addi s4, s4, -1           # 0x1078
    bnez s4, rewrite          # 0x107c
    li   a0, 0                # 0x1080
    li   a7, 93               # 0x1084
    ecall                     # 0x1088
handler:
    csrr t3, mepc             # 0x108c
    addi t3, t3, 4            # 0x1090
    csrw mepc, t3             # 0x1094
    addi s1, s1, 1            # 0x1098
    mret                      # 0x109c

    .org POINTERS - 0x1000
    .set i, 0
    .rept N
    .if i == 3
    .word VALUES + 8 * i + 1
    .elseif i == 7
    .word 0x80000000
    .else
    .word VALUES + 8 * i
    .endif
    .set i, i + 1
    .endr

    .org VALUES - 0x1000
    .set i, 0
    .rept N
    .word 3 * i + 1, 0
    .set i, i + 1
    .endr
