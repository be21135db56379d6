# Four counted loops that each end in a branch back to their own start: the first fills a table
# of N words (3 * i + 1), the second sums it and stores the running sum to `out` on every
# iteration, the third mixes the sum in registers only (t0 written before it is read), the fourth
# stores the low byte of t1 to N bytes at 0x3100. Then exit 0 with the sum, mixed, in s0.
    .globl _start
_start:
    lui  a1, 0x2          # 0x1000  the table at 0x2000
    li   a3, N            # 0x1004
    li   t0, 1            # 0x1008
    li   t2, 0            # 0x100c
    mv   t1, a1           # 0x1010
fill:
    sw   t0, 0(t1)        # 0x1014
    addi t0, t0, 3        # 0x1018
    addi t1, t1, 4        # 0x101c
    addi t2, t2, 1        # 0x1020
    bne  t2, a3, fill     # 0x1024
    li   a0, 0            # 0x1028
    li   a2, 0            # 0x102c
    lui  a5, 0x3          # 0x1030  out at 0x3000
sum:
    lw   a4, 0(a1)        # 0x1034
    add  a0, a0, a4       # 0x1038
    sw   a0, 0(a5)        # 0x103c
    addi a1, a1, 4        # 0x1040
    addi a2, a2, 1        # 0x1044
    bne  a2, a3, sum      # 0x1048
    mv   s0, a0           # 0x104c
    li   t1, 7            # 0x1050
    li   t2, N            # 0x1054
mix:
    srli t0, s0, 3        # 0x1058
    xor  s0, s0, t0       # 0x105c
    add  t1, t1, s0       # 0x1060
    addi t2, t2, -1       # 0x1064
    bnez t2, mix          # 0x1068
    lui  a1, 0x3          # 0x106c
    addi a1, a1, 0x100    # 0x1070  bytes at 0x3100
    li   t2, N            # 0x1074
bytes:
    sb   t1, 0(a1)        # 0x1078  the low byte of a register the loop only reads
    addi a1, a1, 1        # 0x107c
    addi t2, t2, -1       # 0x1080
    bnez t2, bytes        # 0x1084
    li   a0, 0            # 0x1088
    li   a7, 93           # 0x108c
    ecall                 # 0x1090
