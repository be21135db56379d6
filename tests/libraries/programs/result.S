# A test in the riscv-tests style that ends with an ecall after setting its result register:
# REG (gp, t3 or a0) holds VALUE, and a0 holds the same value for pk's exit.
    .text
    .globl _start
_start:
    li      REG, VALUE
    li      a0, VALUE
    li      a7, 93
    .globl  end_ecall
end_ecall:
    ecall
1:  j       1b

    .globl  terminate
terminate:
    ret
