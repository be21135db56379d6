/* The same loops walk the program's own memory and then memory far below it, in places no page
   held before: each walk fills words, halfwords and bytes, reads them back, sums them and writes
   the sums over them. The checksums show that every access reached its own memory, whatever the
   host made of memory that appeared after the loops were first run. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

#define WORDS 2048u

static uint32_t own[WORDS];

#ifdef NATIVE_CHECK
static uint32_t low1[WORDS], low2[WORDS];
#define LOW1 low1
#define LOW2 low2
#else
#define LOW1 ((uint32_t *)(uintptr_t)0x10000000u)
#define LOW2 ((uint32_t *)(uintptr_t)0x40002000u)
#endif

static void fill(uint32_t *p, uint32_t n, uint32_t seed) {
    for (uint32_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        p[i] = seed;
    }
}

static uint64_t walk(uint32_t *p, uint32_t n, uint32_t k) {
    uint64_t sum = 0;
    uint16_t *h = (uint16_t *)p;
    uint8_t *b = (uint8_t *)p;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v = p[i] + k * (i + 1);
        sum += v ^ (sum >> 7);
        p[i] = v;
    }
    for (uint32_t i = 0; i < 2 * n; i += 3) {
        sum += h[i] * 3u;
        h[i] = (uint16_t)(h[i] + i);
    }
    for (uint32_t i = 0; i < 4 * n; i += 5) {
        sum ^= (uint64_t)b[i] << (i & 31);
        b[i] = (uint8_t)(b[i] ^ k);
    }
    return sum;
}

int main(void) {
    fill(own, WORDS, 1);
    for (uint32_t round = 0; round < 4; round++) {
        uint64_t a = walk(own, WORDS, round + 1);
        printf("round %" PRIu32 ": own %016" PRIx64, round, a);
        if (round == 1) {
            fill(LOW1, WORDS, 2);
            fill(LOW2, WORDS / 2, 3);
        }
        if (round >= 1) {
            uint64_t c = walk(LOW1, WORDS, round + 7);
            uint64_t d = walk(LOW2, WORDS / 2, round + 11);
            printf(" low %016" PRIx64 " %016" PRIx64, c, d);
        }
        printf("\n");
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < WORDS; i++)
        total = total * 31 + own[i] + LOW1[i] + (i < WORDS / 2 ? LOW2[i] : 0);
    printf("total %016" PRIx64 "\n", total);
    return 0;
}
