/*
 * Superpages (megapages; gigapages on RV64) that the supervisor maps and remaps between two
 * physical regions, fencing with SFENCE.VMA for everything, for the superpage's first address,
 * for that address in the user's ASID, and for the ASID. After each remapping every part of the
 * superpage must show the new region, data and code alike, not only the 4 KB page of the
 * address fenced.
 */
#include "ulib.h"

int failures;

/* Parts of a superpage in different 4 KB pages: its start, its middle, its end. */
static ulong offsetOf(int part, ulong size) {
    return part == 0 ? 0 : part == 1 ? size / 2 + 0x1238 : size - 0x1000 + 0x7f8;
}

/* Code placed in a region: li a0, value; ret. */
static void placeCode(ulong address, unsigned value) {
    volatile unsigned *code = (volatile unsigned *)address;
    code[0] = 0x00000513u | (value << 20); /* addi a0, zero, value */
    code[1] = 0x00008067u;                 /* jalr zero, 0(ra) */
    __asm__ volatile("fence.i" ::: "memory");
}

static ulong runCode(ulong address) { return ((ulong(*)(void))address)(); }

static ulong marker(int region, int part) { return 0x5100 + (ulong)region * 16 + (ulong)part; }

static void checkRegion(const char *what, ulong va, ulong size, int region) {
    for (int part = 0; part < 3; part++) {
        ulong at = va + offsetOf(part, size);
        expect(what, *(volatile ulong *)at, marker(region, part));
    }
    expect(what, runCode(va + size / 2 + 0x800), 0x100 + (ulong)region);
}

static void superpage(const char *name, ulong va, int level, ulong size) {
    static const int fences[] = {FENCE_VA, FENCE_VA_ASID, FENCE_ASID, FENCE_ALL};
    static const char *const fenceNames[] = {"va", "va+asid", "asid", "all"};
    /* Fill both regions through the same virtual range. */
    for (int region = 0; region < 2; region++) {
        expect("map", ksys(KSYS_MAP_SUPER, (long)va, level, region, FENCE_ALL), 0);
        for (int part = 0; part < 3; part++)
            *(volatile ulong *)(va + offsetOf(part, size)) = marker(region, part);
        placeCode(va + size / 2 + 0x800, 0x100 + (unsigned)region);
        checkRegion("fill", va, size, region);
    }
    for (int f = 0; f < 4; f++) {
        int before = failures;
        for (int round = 0; round < 2; round++)
            for (int region = 0; region < 2; region++) {
                expect("remap", ksys(KSYS_MAP_SUPER, (long)va, level, region, fences[f]), 0);
                checkRegion(fenceNames[f], va, size, region);
            }
        if (failures == before) {
            putText(name);
            putText(" fence ");
            putText(fenceNames[f]);
            putText(" ok\n");
        }
    }
    /* The walks update the leaf: A set by the reads since the last remapping, D by a store. */
    expect("superpage leaf", (ulong)ksys(KSYS_PTE, (long)va, 0, 0, 0), 0x5f);
    *(volatile ulong *)(va + offsetOf(2, size)) = marker(1, 2);
    expect("superpage leaf after store", (ulong)ksys(KSYS_PTE, (long)va, 0, 0, 0), 0xdf);
}

int main(void) {
    superpage("megapage", MEGA_VA, 1, MEGA_SIZE);
#if __riscv_xlen == 64
    superpage("gigapage", GIGA_VA, 2, GIGA_SIZE);
#endif
    return failures;
}
