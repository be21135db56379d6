/* csmith's overflow-safe 32-bit addition at -O0 on RV32 (seed 329, reduced): the loads of the
   two operands from the frame are split by the branches of the test, and the sum came out wrong
   with exit status 0. */
#include <stdint.h>
#include <stdio.h>

static int32_t safe_add(int32_t si1, int32_t si2) {
    return (((si1 > 0) && (si2 > 0) && (si1 > (INT32_MAX - si2))) ||
            ((si1 < 0) && (si2 < 0) && (si1 < (INT32_MIN - si2))))
               ? si1
               : (si1 + si2);
}

int main(void) {
    static const int32_t v[] = {0x61EF, (int32_t)0x85A8B14A, 0, 1, -1, INT32_MAX, INT32_MIN, 7};
    uint32_t crc = 0;
    for (int r = 0; r < 50; r++)
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 8; j++)
                crc = crc * 31 + (uint32_t)safe_add(v[i], v[j]);
    printf("checksum = %X\n", crc);
    return 0;
}
