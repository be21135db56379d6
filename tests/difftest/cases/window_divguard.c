/* csmith's guarded 64-bit division at -O0 on RV32: the loads of the divisor's two halves are
   split by the branches of the guard before the call of __divdi3. */
#include <stdint.h>
#include <stdio.h>

static int64_t safe_div(int64_t a, int64_t b) {
    return (b == 0 || (a == INT64_MIN && b == -1)) ? a : a / b;
}

int main(void) {
    static const int64_t v[] = {5, 7, 0, INT64_MIN, -1, 1, 3, -9};
    uint32_t crc = 0;
    for (int r = 0; r < 50; r++)
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 8; j++)
                crc = crc * 31 + (uint32_t)safe_div(v[i], v[j]);
    printf("checksum = %X\n", crc);
    return 0;
}
