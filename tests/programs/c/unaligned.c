/* Data at every alignment: memcpy and memmove between unaligned addresses, overlapping in both
   directions, packed structures the compiler reaches byte by byte, and a checksum of the
   result. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Without padding the fields start at bytes 0, 1, 5, 7 and 15 and a record takes 19 bytes, so
   successive records in an array also change alignment. */
struct __attribute__((packed)) record {
    uint8_t tag;
    uint32_t word;
    uint16_t half;
    uint64_t wide;
    int32_t signedWord;
};

/* FNV-1a over n bytes. Each byte is mixed in before the multiplication, so the order of the bytes
   counts as well as their values. */
static uint32_t hash(const uint8_t *p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

int main(void) {
    static uint8_t src[600], dst[600];
    /* The factor 37 is odd, so the pattern repeats only after 256 bytes and a copy from a wrong
       offset shows up. */
    for (unsigned i = 0; i < sizeof src; i++)
        src[i] = (uint8_t)(i * 37 + 11);
    uint32_t h = 0;
    for (unsigned from = 0; from < 9; from++)
        for (unsigned to = 0; to < 9; to++)
            for (unsigned len = 0; len < 70; len += 3) {
                /* The longest copy ends before byte 8 + 69 = 77. Hashing 100 bytes therefore also
                   covers the 0xee filler on either side, where a stray write would show. */
                memset(dst, 0xee, 100);
                memcpy(dst + to, src + from, len);
                h = h * 31 + hash(dst, 100);
            }
    printf("memcpy %08" PRIx32 "\n", h);
    h = 0;
    for (unsigned shift = 1; shift < 17; shift++) {
        memcpy(dst, src, sizeof dst);
        /* Shifts 1 and 2 move the data down, 3 leaves it in place and larger ones move it up. The
           highest end is 16 + 500 = 516, within the 600 bytes. */
        memmove(dst + shift, dst + 3, 500);
        h = h * 31 + hash(dst, sizeof dst);
        memmove(dst + 3, dst + shift, 500);
        h = h * 31 + hash(dst, sizeof dst);
    }
    printf("memmove %08" PRIx32 "\n", h);

    /* Five records take 95 bytes; the 8 extra bytes leave room for the largest offset, 7. */
    static uint8_t raw[8 + 5 * sizeof(struct record)];
    h = 0;
    for (unsigned offset = 0; offset < 8; offset++) {
        struct record *r = (struct record *)(raw + offset);
        for (int i = 0; i < 5; i++) {
            r[i].tag = (uint8_t)i;
            r[i].word = 0x89abcdefu + (uint32_t)i;
            r[i].half = (uint16_t)(0xfedc - i);
            r[i].wide = 0x0123456789abcdefull * (uint64_t)(i + 1);
            r[i].signedWord = -100000 * i;
        }
        int64_t total = 0;
        for (int i = 0; i < 5; i++)
            total += (int64_t)r[i].word + r[i].half + (int64_t)(r[i].wide >> 7) +
                     r[i].signedWord + r[i].tag;
        /* Both halves of the 64-bit total go in, so an error in the upper half is not lost. */
        h = h * 31 + hash(raw, sizeof raw) + (uint32_t)total + (uint32_t)(total >> 32);
    }
    printf("packed %08" PRIx32 "\n", h);
    char text[64];
    strcpy(text + 1, "unaligned strings, copied");
    printf("%s %zu %d\n", text + 1, strlen(text + 1), strcmp(text + 1, "unaligned"));
    return 0;
}
