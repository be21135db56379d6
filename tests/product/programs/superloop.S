# A loop built of a jump back to its test: the body's block goes on through the jump into the
# test, and the test's fall-through is the body's start. It fills a table of N words (3 * i + 1)
# and stores the running sum to `out` on every iteration. Then exit 0 with the sum in s0.
    .globl _start
_start:
    lui  a1, 0x2          # 0x1000  the table at 0x2000
    li   a3, N            # 0x1004
    li   t0, 1            # 0x1008
    li   a2, 0            # 0x100c
    li   a0, 0            # 0x1010
    lui  a5, 0x3          # 0x1014  out at 0x3000
test:
    beq  a2, a3, done     # 0x1018
    sw   t0, 0(a1)        # 0x101c
    add  a0, a0, t0       # 0x1020
    sw   a0, 0(a5)        # 0x1024
    addi t0, t0, 3        # 0x1028
    addi a1, a1, 4        # 0x102c
    addi a2, a2, 1        # 0x1030
    j    test             # 0x1034
done:
    mv   s0, a0           # 0x1038
    li   a0, 0            # 0x103c
    li   a7, 93           # 0x1040
    ecall                 # 0x1044
