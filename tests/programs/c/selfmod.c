/* Code written at run time and run after fence.i: rewritten again and again in place (so that
   an old translation of it exists each time), grown instruction by instruction, and patched
   halfword by halfword in compressed form. */
#include <stdint.h>
#include <stdio.h>

/* The buffer lives in a section of its own that is writable and executable. */
__asm__(".pushsection .smc, \"awx\", @progbits\n"
        ".balign 8\n"
        "smcCode: .fill 1024, 1, 0\n"
        ".popsection");
extern volatile uint32_t smcCode[256];

#define ADDI_A0(imm) (0x00050513u | ((uint32_t)(imm) << 20))
#define SLLI_A0(sh) (0x00051513u | ((uint32_t)(sh) << 20))
#define XORI_A0(imm) (0x00054513u | ((uint32_t)(imm) << 20))
#define RET 0x00008067u
#define C_ADDI_A0(imm) \
    (uint16_t)(0x0001u | (10u << 7) | (((imm)&0x1fu) << 2) | (((imm) >> 5 & 1u) << 12))
#define C_JR_RA 0x8082u

typedef long (*codeFn)(long);

static long run(long a0) {
    /* fence.i, spelled out: picolibc is chosen by a -march without Zifencei. */
    __asm__ volatile(".insn i 0x0f, 1, x0, x0, 0" ::: "memory");
    return ((codeFn)(uintptr_t)smcCode)(a0);
}

int main(void) {
    long sum = 0;
    /* One instruction rewritten each time with a new immediate. */
    for (int i = -1000; i < 1000; i += 3) {
        smcCode[0] = ADDI_A0(i & 0xfff);
        smcCode[1] = RET;
        sum = sum * 3 + run(i * 5);
    }
    printf("rewrite %lx\n", (unsigned long)sum);

    /* A sequence that grows: each pass appends one instruction before the return. */
    sum = 0;
    for (int n = 0; n < 200; n++) {
        switch (n % 3) {
        case 0: smcCode[n] = ADDI_A0(n); break;
        case 1: smcCode[n] = SLLI_A0(n % 5); break;
        default: smcCode[n] = XORI_A0(0x7ff - n); break;
        }
        smcCode[n + 1] = RET;
        sum ^= run(n) + n;
    }
    printf("grow %lx\n", (unsigned long)sum);

    /* Compressed code, patched through halfword stores, in the middle of what ran before. */
    volatile uint16_t *half = (volatile uint16_t *)smcCode;
    for (int i = 0; i < 16; i++)
        half[i] = C_ADDI_A0(1);
    half[16] = C_JR_RA;
    sum = 0;
    for (int i = 0; i < 64; i++) {
        half[i % 16] = C_ADDI_A0((i % 31) + 1);
        sum = sum * 7 + run(i);
    }
    /* A 32-bit instruction at a halfword boundary, after compressed ones. */
    half[0] = C_ADDI_A0(5);
    half[1] = (uint16_t)ADDI_A0(100);
    half[2] = (uint16_t)(ADDI_A0(100) >> 16);
    half[3] = C_JR_RA;
    printf("compressed %lx odd %ld\n", (unsigned long)sum, run(1));
    return 0;
}
