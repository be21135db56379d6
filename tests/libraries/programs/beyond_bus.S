# An access or a jump at an address 4 GiB above memory, on RV64 with the default 32-bit bus:
# ACCESS 1 loads, 2 stores, 3 jumps. Without simulated exceptions the run must end with the
# engine's report of the full address; a run that goes on reached the address cut to 32 bits
# and exits through pk with status 1.
    .option norvc
    .text
    .globl _start
_start:
    la      t0, data
    li      t1, 1
    slli    t1, t1, 32
    add     t2, t0, t1
#if ACCESS == 1
    lw      a0, 0(t2)
#elif ACCESS == 2
    sw      t1, 0(t2)
#else
    la      t0, target
    add     t2, t0, t1
    jr      t2
#endif
target:
    li      a0, 1
    li      a7, 93
    ecall

    .data
    .align  3
data: .dword 0
