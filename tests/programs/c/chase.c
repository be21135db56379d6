/* Records linked in shuffled order and walked again and again: each step reads fields of every
   width through the record pointer, mixes them with more values than the host has registers,
   writes some back and follows the pointer it has just loaded, so that the next record's
   accesses hang on that load. A second walk follows the pointer through a field read after the
   writes. Checksums of the walks and of the records at the end. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

#define N 3000u

struct record {
    struct record *next;
    uint32_t word;
    uint16_t half;
    uint8_t byte;
    int8_t small;
    uint64_t wide;
    struct record *other;
};

static struct record pool[N];
static uint32_t order[N];

static uint32_t next(uint32_t *state) {
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

int main(void) {
    uint32_t state = 2024;
    for (uint32_t i = 0; i < N; i++)
        order[i] = i;
    for (uint32_t i = N - 1; i > 0; i--) {
        uint32_t j = next(&state) % (i + 1), t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (uint32_t i = 0; i < N; i++) {
        struct record *r = &pool[order[i]];
        r->next = i + 1 < N ? &pool[order[i + 1]] : 0;
        r->other = &pool[order[(i * 7 + 3) % N]];
        r->word = next(&state);
        r->half = (uint16_t)next(&state);
        r->byte = (uint8_t)next(&state);
        r->small = (int8_t)next(&state);
        r->wide = (uint64_t)next(&state) << 32 | next(&state);
    }
    uint64_t s0 = 1, s1 = 2, s2 = 3, s3 = 4, s4 = 5, s5 = 6, s6 = 7, s7 = 8, s8 = 9, s9 = 10;
    uint32_t steps = 0;
    for (uint32_t round = 0; round < 6; round++) {
        for (struct record *p = &pool[order[round]]; p; p = p->next) {
            uint32_t w = p->word;
            uint16_t h = p->half;
            uint8_t b = p->byte;
            int8_t s = p->small;
            uint64_t x = p->wide;
            s0 += w ^ h;
            s1 = (s1 << 5) + s1 + b;
            s2 ^= x >> (b & 31);
            s3 += (int64_t)s - (int64_t)s0;
            s4 = (s4 << 7 | s4 >> 57) ^ x;
            s5 += s1 ^ s2;
            s6 -= s3 + w;
            s7 ^= s4 + s5;
            s8 += s6 ^ (s7 >> 3);
            s9 += s8 + h + b + (uint64_t)s;
            p->word = w + (uint32_t)s9;
            p->half = (uint16_t)(h ^ s0);
            p->byte = (uint8_t)(b + s5);
            steps++;
        }
        for (struct record *p = &pool[order[N - 1 - round]]; p && steps & 0xfff; p = p->other) {
            s0 += p->word + (uint64_t)p->small;
            p->small = (int8_t)(p->small ^ (int8_t)s0);
            steps++;
        }
        printf("round %" PRIu32 ": %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64
               " %016" PRIx64 "\n",
               round, s0 ^ s5, s1 ^ s6, s2 ^ s7, s3 ^ s8, s4 ^ s9);
    }
    uint64_t h = 0;
    for (uint32_t i = 0; i < N; i++)
        h = h * 1000003u ^ pool[i].word ^ (uint64_t)pool[i].half << 32 ^
            (uint64_t)pool[i].byte << 48 ^ (uint64_t)(uint8_t)pool[i].small << 56;
    printf("steps %" PRIu32 ", records %016" PRIx64 "\n", steps, h);
    return 0;
}
