/* The platform layer of the native builds. */
#include <unistd.h>

#include "bench.h"

void benchWrite(const char *text, uint32_t length) {
    while (length) {
        ssize_t n = write(1, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= (uint32_t)n;
    }
}
