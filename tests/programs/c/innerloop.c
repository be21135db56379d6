/* Loops that code runs straight into: each block starts before its loop, sets up registers the
   loop then changes, and goes round the loop from an instruction after its own start. What the
   code before a loop made of a register (a constant, a sign-extended word) must not be taken for
   what the register holds in the loop's later iterations. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

/* A counter set to a constant just before the loop that counts it down. */
static uint64_t countdown(uint64_t step) {
    uint64_t sum, left;
    __asm__ volatile("li %1, 7\n"
                     "li %0, 0\n"
                     "1:\n"
                     "add %0, %0, %1\n"
                     "add %0, %0, %2\n"
                     "addi %1, %1, -1\n"
                     "bnez %1, 1b\n"
                     : "=&r"(sum), "=&r"(left)
                     : "r"(step));
    return sum;
}

#if __riscv_xlen == 64
/* A word sum sign-extended before the loop; the loop extends it again and then adds a whole
   register, so that from its second iteration on the extension does work. */
static uint64_t words(uint64_t x, uint64_t y, uint64_t n) {
    uint64_t r;
    __asm__ volatile("addw %0, %1, %3\n"
                     "1:\n"
                     "sext.w %0, %0\n"
                     "add %0, %0, %1\n"
                     "slli %0, %0, 1\n"
                     "addi %2, %2, -1\n"
                     "bnez %2, 1b\n"
                     : "=&r"(r), "+r"(x), "+r"(n)
                     : "r"(y));
    return r;
}

static uint64_t wordsReference(uint64_t x, uint64_t y, uint64_t n) {
    uint64_t r = (uint64_t)(int64_t)(int32_t)(uint32_t)(x + y);
    for (; n; n--) {
        r = (uint64_t)(int64_t)(int32_t)(uint32_t)r;
        r = (r + x) << 1;
    }
    return r;
}
#endif

/* Plain C: a table filled by a loop that the code before it runs into, summed by another. */
static uint32_t table[96];

static uint32_t fillAndSum(uint32_t start, uint32_t step) {
    uint32_t v = start * 3 + 1;
    for (uint32_t i = 0; i < 96; i++) {
        table[i] = v;
        v = v * step + i;
    }
    uint32_t sum = 0, k = 7;
    for (uint32_t i = 0; i < 96; i++) {
        sum += table[i] ^ k;
        k = k * 5 + 1;
    }
    return sum;
}

int main(void) {
    uint64_t total = 0;
    for (uint64_t s = 1; s < 6; s++)
        total = total * 31 + countdown(s);
    printf("countdown %016" PRIx64 "\n", total);
#if __riscv_xlen == 64
    uint64_t w = 0;
    int bad = 0;
    for (uint64_t n = 1; n < 9; n++) {
        uint64_t x = 0x7ffffff0u + n, y = 0x40000000u;
        uint64_t got = words(x, y, n), want = wordsReference(x, y, n);
        bad |= got != want;
        w = w * 131 + got;
    }
    printf("words %016" PRIx64 " %s\n", w, bad ? "wrong" : "right");
#endif
    uint32_t f = 0;
    for (uint32_t s = 0; s < 40; s++)
        f = f * 7 + fillAndSum(s, s | 1);
    printf("tables %08" PRIx32 "\n", f);
    return 0;
}
