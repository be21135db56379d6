/* CRC-32 (the reflected IEEE polynomial) of a pseudo-random buffer, table-driven: byte loads,
   shifts and a dependent table lookup per byte. */
#include "bench.h"

/* Fills a buffer from the seed, then runs CRC passes over it, each continuing from the previous
   value and altering one byte for later passes. makeTable must come first, because crc only reads
   the table. */
#define BUFFER_BYTES 16384u

const char benchName[] = "crc32";

static uint32_t table[256];
static uint8_t buffer[BUFFER_BYTES];

static void makeTable(void) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
}

static uint32_t crc(uint32_t value, const uint8_t *data, uint32_t bytes) {
    /* This inversion undoes the one on return, so passing in an earlier result continues that CRC
       as if the data were joined; 0 starts a new one. */
    value = ~value;
    for (uint32_t i = 0; i < bytes; i++)
        value = table[(value ^ data[i]) & 0xff] ^ (value >> 8);
    return ~value;
}

uint64_t benchRun(uint32_t scale) {
    makeTable();
    uint32_t state = benchSeed();
    for (uint32_t i = 0; i < BUFFER_BYTES; i++)
        buffer[i] = (uint8_t)(benchNext(&state) >> 24);
    uint64_t sum = 0;
    uint32_t value = 0;
    for (uint32_t pass = 0; pass < scale * 168; pass++) {
        value = crc(value, buffer, BUFFER_BYTES);
        buffer[pass % BUFFER_BYTES] ^= (uint8_t)value;
        sum = sum * 31 + value;
    }
    return sum;
}
