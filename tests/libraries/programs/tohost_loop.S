# The end of a test in the riscv-tests style: the result in gp, then a jump to write_tohost,
# which stores it to tohost and loops to itself. Finishing there must end the run with the
# result, although the run stops inside a block whose registers are not all written back.
    .option norvc
    .text
    .globl _start
_start:
    li      gp, VALUE
    j       write_tohost

    .globl  write_tohost
write_tohost:
    sw      gp, tohost, t5
    j       write_tohost

    .data
    .align  3
    .globl  tohost
tohost: .dword 0
