# Run with memory only at 0x80000000-0x8fffffff: system calls given pointers to memory that
# is not there (below it, or a path or record that runs past its end) fail with -EFAULT (-14).
# Exits with 0, or with the number of the first failing case.
#define EFAULT 14
#define CHECK(case, expected) li s1, case; li t1, expected; bne a0, t1, fail
    .text
    .globl _start
_start:
    # openat(AT_FDCWD, 0x1000): unmapped path
    li      a0, -100
    li      a1, 0x1000
    li      a2, 0
    li      a7, 56
    ecall
    CHECK(1, -EFAULT)
    # fstat(1, 0x1000): unmapped record
    li      a0, 1
    li      a1, 0x1000
    li      a7, 80
    ecall
    CHECK(2, -EFAULT)
    # fstat(1, end - 32): a record that runs past the end of memory
    li      a0, 1
    li      a1, 0x8fffffe0
    li      a7, 80
    ecall
    CHECK(3, -EFAULT)
    # unlinkat(AT_FDCWD, end - 4): a path whose NUL would lie past the end of memory
    li      t0, 0x8ffffffc
    li      t1, 0x61616161
    sw      t1, 0(t0)
    li      a0, -100
    mv      a1, t0
    li      a2, 0
    li      a7, 35
    ecall
    CHECK(4, -EFAULT)
    # write(1, end - 2, 4): a buffer that runs past the end of memory
    li      a0, 1
    li      a1, 0x8ffffffe
    li      a2, 4
    li      a7, 64
    ecall
    CHECK(5, -EFAULT)
    # read(0, 0x1000, 4): unmapped buffer
    li      a0, 0
    li      a1, 0x1000
    li      a2, 4
    li      a7, 63
    ecall
    CHECK(6, -EFAULT)
    # clock_gettime(0, 0x1000)
    li      a0, 0
    li      a1, 0x1000
    li      a7, 113
    ecall
    CHECK(7, -EFAULT)
    # and a good record still works
    li      a0, 1
    la      a1, record
    li      a7, 80
    ecall
    CHECK(8, 0)
    li      a0, 0
    li      a7, 93
    ecall
fail:
    mv      a0, s1
    li      a7, 93
    ecall
1:  j       1b

    .data
    .balign 16
record:
    .space  128
