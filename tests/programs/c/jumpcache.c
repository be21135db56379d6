/* Indirect jumps that reach many targets from one site (a call through a table of functions, a
   switch dispatched through a jump table), then the table redirected, and code reached through an
   indirect call rewritten in place after it ran: every jump must reach the code that is there
   now, never an older translation of it. */
#include <stdint.h>
#include <stdio.h>

/* Eight small functions written at run time, 16 bytes apart. */
__asm__(".pushsection .smc, \"awx\", @progbits\n"
        ".balign 16\n"
        "smcTargets: .fill 256, 1, 0\n"
        ".popsection");
extern volatile uint32_t smcTargets[64];

#define ADDI_A0(imm) (0x00050513u | ((uint32_t)(imm)&0xfffu) << 20)
#define XORI_A0(imm) (0x00054513u | ((uint32_t)(imm)&0xfffu) << 20)
#define RET 0x00008067u

typedef long (*fn)(long);

#define NOINLINE __attribute__((noinline))
static NOINLINE long f0(long x) { return x + 1; }
static NOINLINE long f1(long x) { return x * 3; }
static NOINLINE long f2(long x) { return x ^ 0x55; }
static NOINLINE long f3(long x) { return x - 7; }
static NOINLINE long f4(long x) { return x << 2; }
static NOINLINE long f5(long x) { return x >> 1; }
static NOINLINE long f6(long x) { return ~x; }
static NOINLINE long f7(long x) { return x * x; }

static fn volatile table[8] = {f0, f1, f2, f3, f4, f5, f6, f7};

static void fenceI(void) {
    /* fence.i, spelled out: picolibc is chosen by a -march without Zifencei. */
    __asm__ volatile(".insn i 0x0f, 1, x0, x0, 0" ::: "memory");
}

static fn smcTarget(int k) { return (fn)(uintptr_t)&smcTargets[k * 4]; }

static void writeTarget(int k, uint32_t first) {
    smcTargets[k * 4] = first;
    smcTargets[k * 4 + 1] = RET;
}

static NOINLINE long dispatchTable(int rounds) {
    long sum = 0;
    for (int i = 0; i < rounds; i++)
        sum = sum * 3 + table[(i * 5) & 7](i);
    return sum;
}

/* A small interpreter: the switch becomes a jump through a table. */
static NOINLINE long interpret(const unsigned char *code, int length, long acc) {
    for (int pc = 0; pc < length; pc++) {
        switch (code[pc]) {
        case 0: acc += 3; break;
        case 1: acc *= 5; break;
        case 2: acc ^= 0x1234; break;
        case 3: acc -= pc; break;
        case 4: acc = acc << 1 | 1; break;
        case 5: acc >>= 2; break;
        case 6: acc = ~acc; break;
        case 7: acc += acc >> 3; break;
        case 8: acc |= 0x80; break;
        default: acc -= 11; break;
        }
    }
    return acc;
}

static NOINLINE long dispatchSmc(int rounds) {
    long sum = 0;
    for (int i = 0; i < rounds; i++)
        sum = sum * 7 + smcTarget((i * 3) & 7)(i);
    return sum;
}

int main(void) {
    printf("table %lx\n", (unsigned long)dispatchTable(4000));

    /* Redirected entries: the site has seen the old targets many times. */
    table[3] = f5;
    table[6] = f0;
    table[0] = f7;
    printf("redirected %lx\n", (unsigned long)dispatchTable(4000));

    unsigned char code[64];
    for (int i = 0; i < 64; i++)
        code[i] = (unsigned char)((i * 7 + i / 5) % 10);
    long acc = 1;
    for (int r = 0; r < 200; r++)
        acc = interpret(code, 64, acc + r);
    printf("interpret %lx\n", (unsigned long)acc);

    /* Code reached through the indirect call, rewritten after each target ran many times. */
    for (int k = 0; k < 8; k++)
        writeTarget(k, ADDI_A0(k + 1));
    fenceI();
    printf("smc %lx\n", (unsigned long)dispatchSmc(2000));
    for (int k = 0; k < 8; k++)
        writeTarget(k, XORI_A0(0x100 + k));
    fenceI();
    printf("rewritten %lx\n", (unsigned long)dispatchSmc(2000));

    /* One target rewritten between calls, the others kept. */
    long sum = 0;
    for (int i = 0; i < 400; i++) {
        int k = i & 7;
        if (k == 5) {
            writeTarget(5, ADDI_A0(i & 0x3ff));
            fenceI();
        }
        sum = sum * 5 + smcTarget(k)(i);
    }
    printf("interleaved %lx\n", (unsigned long)sum);
    return 0;
}
