/* An open-addressing hash table of 32-bit keys: multiplicative hashing, linear probing,
   inserts, hits and misses, and deletion by clearing the table each round. */
#include "bench.h"

#define SLOTS 16384u /* a power of two */
#define KEYS 10000u  /* load factor about 0.6 */

const char benchName[] = "hash";

static uint32_t keys[SLOTS];
static uint32_t counts[SLOTS];

static uint32_t slotOf(uint32_t key) { return (key * 2654435761u) >> 18; }

static void insert(uint32_t key) {
    uint32_t s = slotOf(key);
    while (keys[s] && keys[s] != key)
        s = (s + 1) & (SLOTS - 1);
    keys[s] = key;
    counts[s]++;
}

static uint32_t lookup(uint32_t key) {
    uint32_t s = slotOf(key);
    while (keys[s]) {
        if (keys[s] == key)
            return counts[s];
        s = (s + 1) & (SLOTS - 1);
    }
    return 0;
}

uint64_t benchRun(uint32_t scale) {
    uint32_t state = benchSeed();
    uint64_t sum = 0;
    for (uint32_t round = 0; round < scale * 18; round++) {
        for (uint32_t s = 0; s < SLOTS; s++)
            keys[s] = counts[s] = 0;
        uint32_t start = state;
        // Keys from a small range repeat, so some inserts find their key.
        for (uint32_t i = 0; i < KEYS; i++)
            insert((benchNext(&state) % 60000u) + 1);
        uint32_t probe = start;
        for (uint32_t i = 0; i < 2 * KEYS; i++)
            sum += lookup((benchNext(&probe) % 80000u) + 1);
        sum = sum * 3 + round;
    }
    return sum;
}
