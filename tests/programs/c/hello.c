/*
 * Prints a greeting with the width of long in bits, which matches the register width in the
 * standard RISC-V ABIs.
 */
#include <stdio.h>

int main(void) {
    printf("Hello from RISC-V (%u-bit)\n", (unsigned)(sizeof(long) * 8));
    return 0;
}
