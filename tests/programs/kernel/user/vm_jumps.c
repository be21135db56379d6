/*
 * Indirect calls from one megapage to another whose mapping differs from the caller's. One call
 * site first calls a decoy many times, so that the site keeps the decoy's translation, then a
 * target at the same offset in another megapage: the target's physical address is the decoy's
 * only if it were translated with the caller's mapping. Once with the target above the caller,
 * once (the megapages remapped) below it. Each call must run the code mapped at its target.
 */
#include "ulib.h"

int failures;

static unsigned addi(unsigned rd, unsigned rs, int imm) {
    return ((unsigned)imm & 0xfff) << 20 | rs << 15 | rd << 7 | 0x13;
}
static unsigned jalr(unsigned rd, unsigned rs) { return rs << 15 | rd << 7 | 0x67; }
static unsigned bnez(unsigned rs, int off) {
    unsigned u = (unsigned)off;
    return (u >> 12 & 1) << 31 | (u >> 5 & 0x3f) << 25 | rs << 15 | 1 << 12 |
           (u >> 1 & 0xf) << 8 | (u >> 11 & 1) << 7 | 0x63;
}

enum { RA = 1, T0 = 5, A0 = 10, A1 = 11, A2 = 12 };
enum { CALLER = 0x100, CALLEE = 0x800 };

/* a0 times a call through t0 to a1; returns the sum the callee built in a2. */
static void placeCaller(ulong at) {
    volatile unsigned *code = (volatile unsigned *)at;
    code[0] = addi(A2, 0, 0);
    code[1] = jalr(T0, A1); /* loop: */
    code[2] = addi(A0, A0, -1);
    code[3] = bnez(A0, -8);
    code[4] = addi(A0, A2, 0);
    code[5] = jalr(0, RA);
}

/* a2 += step, back through t0. */
static void placeCallee(ulong at, int step) {
    volatile unsigned *code = (volatile unsigned *)at;
    code[0] = addi(A2, A2, step);
    code[1] = jalr(0, T0);
}

static ulong run(ulong caller, ulong callee, ulong count) {
    ulong result = 0;
    for (int i = 0; i < 3; i++)
        result = ((ulong(*)(ulong, ulong))caller)(count, callee);
    return result;
}

static void map(ulong va, int region) {
    expect("map", (ulong)ksys(KSYS_MAP_SUPER, (long)va, 1, region, FENCE_ALL), 0);
}

/* The caller's megapage at caller, the target's at target (both mapped onto region 0 or 1 as
   the caller's mapping would have it), the decoy's at decoy, on the other region. */
static void calls(const char *what, ulong caller, ulong target, ulong decoy, int callerRegion,
                  int targetRegion) {
    map(caller, callerRegion);
    map(target, targetRegion);
    map(decoy, 1 - targetRegion);
    placeCaller(caller + CALLER);
    placeCallee(decoy + CALLEE, 5);
    placeCallee(target + CALLEE, 7);
    __asm__ volatile("fence.i" ::: "memory");
    int before = failures;
    expect("decoy", run(caller + CALLER, decoy + CALLEE, 1000), 1000 * 5);
    expect("target", run(caller + CALLER, target + CALLEE, 1000), 1000 * 7);
    expect("decoy again", run(caller + CALLER, decoy + CALLEE, 1000), 1000 * 5);
    if (failures == before) {
        putText(what);
        putText(" ok\n");
    }
}

int main(void) {
    /* Above: the target's megapage aliases the caller's region, so that the caller's mapping
       would take it to the other region, where the decoy lies at the same offset. */
    calls("above", MEGA_VA, MEGA_VA + MEGA_SIZE, MEGA_VA + 2 * MEGA_SIZE, 0, 0);
    /* Below: the same from the other side, the caller on region 1. */
    calls("below", MEGA_VA, MEGA_VA - MEGA_SIZE, MEGA_VA + MEGA_SIZE, 1, 1);
    return failures;
}
