# A loop of one block that steps a multiplicative generator in s8 and divides it by the divisor
# of its pass (unsigned remainder and signed quotient of the same dividend), storing their sum in
# a table that runs on from pass to pass. The divisors of the three passes are 7, zero and -1.
# Exit 0.
#define DIVS 0x5000
#define TABLE 0x6000
    .globl _start
_start:
    lui  s6, %hi(DIVS)        # 0x1000
    addi s7, zero, 3          # 0x1004  passes
    lui  s8, 0x12345          # 0x1008  generator state
    lui  t4, 0x41c65          # 0x100c
    addi t4, t4, -403         # 0x1010  0x41c64e6d
    addi t3, zero, 1013       # 0x1014
    lui  a1, %hi(TABLE)       # 0x1018
pass:
    lw   t0, 0(s6)            # 0x101c
    addi a2, zero, 16         # 0x1020
loop:
    mul  s8, s8, t4           # 0x1024
    add  s8, s8, t3           # 0x1028
    remu s5, s8, t0           # 0x102c
    div  s4, s8, t0           # 0x1030
    add  s5, s5, s4           # 0x1034
    sw   s5, 0(a1)            # 0x1038
    addi a1, a1, 4            # 0x103c
    addi a2, a2, -1           # 0x1040
    bnez a2, loop             # 0x1044
    addi s6, s6, 4            # 0x1048
    addi s7, s7, -1           # 0x104c
    bnez s7, pass             # 0x1050
    addi a0, zero, 0          # 0x1054
    addi a7, zero, 93         # 0x1058
    ecall                     # 0x105c

    .org DIVS - 0x1000
    .word 7, 0, -1
