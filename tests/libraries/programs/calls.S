# Calls two functions that an intercept library replaces: triple(14), whose result is the exit
# status, and name() on a string and on a null pointer. Without the library triple() returns 0.
    .text
    .globl _start
_start:
    la      a0, text
    call    name
    li      a0, 0
    call    name
    li      a0, 14
    call    triple
    li      a7, 93
    ecall
1:  j       1b

    .globl  triple
triple:
    li      a0, 0
    ret

    .globl  name
name:
    ret

    .data
text:
    .asciz  "zlk"
