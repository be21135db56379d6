/* The heap may grow up to just below the stack, however far that is: on a wide bus the break
   moves by terabytes or more in one call, which must cost no more than a short move. It never
   reaches the stack. Exits with the number of the first failing check, 0 when all pass. */
#include "sys.h"

static long brk(unsigned long address) { return sysCall(SYS_brk, (long)address, 0, 0, 0); }

int main(void) {
    unsigned long start = (unsigned long)brk(0);
    unsigned long sp = (unsigned long)__builtin_frame_address(0);
    unsigned long far = (sp - 0x100000) & ~0xffful;
    if (far <= start) {
        return 1;
    }
    if ((unsigned long)brk(far) != far) {
        return 2;
    }
    /* The new heap's last word is memory the program may use. */
    volatile unsigned long *last = (volatile unsigned long *)(far - sizeof(long));
    *last = 0x5a5a;
    if (*last != 0x5a5a) {
        return 3;
    }
    /* Into the stack: refused, the break stays. */
    if ((unsigned long)brk(sp + 0x1000) != far || (unsigned long)brk(0) != far) {
        return 4;
    }
    /* And back down. */
    if ((unsigned long)brk(start + 0x1000) != start + 0x1000) {
        return 5;
    }
    return 0;
}
