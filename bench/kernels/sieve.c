/* Sieve of Eratosthenes: byte stores over a large array and a counting pass. */
#include "bench.h"

/* Each round sieves afresh up to a limit that falls from 200000 to 198977 over 1024 rounds and
   then starts again, so neighbouring rounds differ. */
#define LIMIT 200000u

const char benchName[] = "sieve";

static uint8_t composite[LIMIT + 1];

uint64_t benchRun(uint32_t scale) {
    uint64_t sum = 0;
    for (uint32_t round = 0; round < scale * 12; round++) {
        uint32_t limit = LIMIT - (round & 1023);
        for (uint32_t i = 0; i <= limit; i++)
            composite[i] = 0;
        /* Smaller multiples of p have a smaller prime factor and are already marked, so marking
           starts at p * p. */
        for (uint32_t p = 2; p * p <= limit; p++)
            if (!composite[p])
                for (uint32_t m = p * p; m <= limit; m += p)
                    composite[m] = 1;
        uint32_t count = 0, last = 0;
        for (uint32_t i = 2; i <= limit; i++)
            if (!composite[i]) {
                count++;
                last = i;
            }
        /* The last prime sits in the upper 32 bits, clear of the count. */
        sum = sum * 1000003u + count + ((uint64_t)last << 32);
    }
    return sum + benchZero();
}
