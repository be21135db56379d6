# A loop that reads one word in every iteration, its address the sum of two registers that the
# loop never writes (a block that loops inside its host code), run in six passes of six
# iterations from the register pairs at TABLE. After each pass the word read takes the pass's sum
# plus one. The passes read: the word at DATA; the same word from another pair, as the first pass
# rewrote it; a word of the second memory, which starts at 0x80000; a word past the end of
# memory at 1 MB, whose loads and final store each trap to a handler that counts the trap in s1
# and resumes after the access; the word at DATA again; the word after it. Exit 0.
#define TABLE 0x5000
#define DATA 0x6000
    .globl _start
_start:
    lui  t0, %hi(handler)     # 0x1000
    addi t0, t0, %lo(handler) # 0x1004
    csrw mtvec, t0            # 0x1008
    lui  s6, %hi(TABLE)       # 0x100c
    addi s7, zero, 6          # 0x1010  passes
    addi s1, zero, 0          # 0x1014
pass:
    lw   s0, 0(s6)            # 0x1018
    lw   a5, 4(s6)            # 0x101c
    addi a4, zero, 6          # 0x1020  iterations
    addi s2, zero, 0          # 0x1024
loop:
    addi a4, a4, -1           # 0x1028
    add  a2, s0, a5           # 0x102c
    lw   a3, 0(a2)            # 0x1030
    add  s2, s2, a3           # 0x1034
    bnez a4, loop             # 0x1038
    addi s2, s2, 1            # 0x103c
    sw   s2, 0(a2)            # 0x1040
    addi s6, s6, 8            # 0x1044
    addi s7, s7, -1           # 0x1048
    bnez s7, pass             # 0x104c
    addi a0, zero, 0          # 0x1050
    addi a7, zero, 93         # 0x1054
    ecall                     # 0x1058
handler:
    csrr t3, mepc             # 0x105c
    addi t3, t3, 4            # 0x1060
    csrw mepc, t3             # 0x1064
    addi s1, s1, 1            # 0x1068
    mret                      # 0x106c

    .org TABLE - 0x1000
    .word DATA, 0, DATA - 0x40, 0x40, 0x90000, -0x10, 0x100000, 8, DATA + 4, -4, 0x4ff0, 0x1014

    .org DATA - 0x1000
    .word 3, 5
