/*
 * System calls of RISC-V test programs: the Linux convention that the simulator's semihosting
 * library and qemu's user mode both serve (number in a7, or t0 on RV32E; arguments in a0-a5;
 * result in a0, a negative errno on failure).
 */
#ifndef TEST_SYS_H
#define TEST_SYS_H

#define SYS_unlinkat 35
#define SYS_openat 56
#define SYS_close 57
#define SYS_lseek 62
#define SYS_read 63
#define SYS_write 64
#define SYS_fstat 80
#define SYS_exit 93
#define SYS_exit_group 94
#define SYS_clock_gettime 113
#define SYS_times 153
#define SYS_gettimeofday 169
#define SYS_brk 214

#define SYS_AT_FDCWD (-100)

#ifndef __ASSEMBLER__

static inline long sysCall(long number, long arg0, long arg1, long arg2, long arg3) {
    register long a0 __asm__("a0") = arg0;
    register long a1 __asm__("a1") = arg1;
    register long a2 __asm__("a2") = arg2;
    register long a3 __asm__("a3") = arg3;
#ifdef __riscv_32e
    register long n __asm__("t0") = number;
#else
    register long n __asm__("a7") = number;
#endif
    __asm__ volatile("ecall" : "+r"(a0) : "r"(a1), "r"(a2), "r"(a3), "r"(n) : "memory");
    return a0;
}

static inline long sysWrite(int fd, const void *buffer, unsigned long bytes) {
    return sysCall(SYS_write, fd, (long)buffer, (long)bytes, 0);
}

__attribute__((noreturn)) static inline void sysExit(int status) {
    sysCall(SYS_exit, status, 0, 0, 0);
    for (;;) {
    }
}

#else /* __ASSEMBLER__ */

#ifdef __riscv_32e
#define SYS_NUMBER_REG t0
#else
#define SYS_NUMBER_REG a7
#endif

/* Ends the program with the status in a0. */
#define SYS_EXIT_A0            \
    li SYS_NUMBER_REG, SYS_exit; \
    ecall

#endif /* __ASSEMBLER__ */
#endif /* TEST_SYS_H */
