# Two loops whose store steps by 4 (blocks that loop inside their host code) through the top of
# the address space: eight stores of 0x55 up from 0xfffffff0, the last four at 0, 4, 8 and 12
# after the address wraps; then eight stores of 0x66 down from 12, the last four at 0xfffffffc
# down to 0xfffffff0. Exit 0.
    .globl _start
_start:
    addi a1, zero, -16        # 0x1000
    addi a2, zero, 8          # 0x1004
    addi t1, zero, 0x55       # 0x1008
up:
    sw   t1, 0(a1)            # 0x100c
    addi a1, a1, 4            # 0x1010
    addi a2, a2, -1           # 0x1014
    bnez a2, up               # 0x1018
    addi a1, zero, 12         # 0x101c
    addi a2, zero, 8          # 0x1020
    addi t1, zero, 0x66       # 0x1024
down:
    sw   t1, 0(a1)            # 0x1028
    addi a1, a1, -4           # 0x102c
    addi a2, a2, -1           # 0x1030
    bnez a2, down             # 0x1034
    addi a0, zero, 0          # 0x1038
    addi a7, zero, 93         # 0x103c
    ecall                     # 0x1040
