/*
 * Code and data that the translator joins across what the supervisor maps. A function that
 * jumps forward within its page and loops there is placed in both physical regions of a
 * megapage, run, remapped to the other region and run again, and rewritten in place; every run
 * must run the code now mapped. Pages that the supervisor maps one after another take
 * contiguous physical pages, so that one load or store site walks them as one stretch: a page
 * in its middle is then remapped, made read-only, and has its A and D bits cleared, and each
 * access must see the page as it now is.
 */
#include "ulib.h"

int failures;

/* Instruction encodings (RV32I and RV64I alike). */
static unsigned addi(unsigned rd, unsigned rs, int imm) {
    return ((unsigned)imm & 0xfff) << 20 | rs << 15 | rd << 7 | 0x13;
}
static unsigned jal0(int off) {
    unsigned u = (unsigned)off;
    return (u >> 20 & 1) << 31 | (u >> 1 & 0x3ff) << 21 | (u >> 11 & 1) << 20 |
           (u >> 12 & 0xff) << 12 | 0x6f;
}
static unsigned bnez(unsigned rs, int off) {
    unsigned u = (unsigned)off;
    return (u >> 12 & 1) << 31 | (u >> 5 & 0x3f) << 25 | rs << 15 | 1 << 12 |
           (u >> 1 & 0xf) << 8 | (u >> 11 & 1) << 7 | 0x63;
}

enum { A0 = 10, A1 = 11 };

/* a0 = a0 * step: a jump forward over padding into a loop, a jump forward out of it. */
static void placeLoop(ulong address, int step) {
    volatile unsigned *code = (volatile unsigned *)address;
    unsigned n = 0;
    code[n++] = addi(A1, 0, 0);
    code[n++] = jal0(4 * 4); /* to the loop, over three words */
    code[n++] = addi(0, 0, 0);
    code[n++] = addi(0, 0, 0);
    code[n++] = addi(0, 0, 0);
    code[n++] = addi(A1, A1, step); /* loop: */
    code[n++] = addi(A0, A0, -1);
    code[n++] = bnez(A0, -8);
    code[n++] = jal0(3 * 4); /* out, over two words */
    code[n++] = addi(0, 0, 0);
    code[n++] = addi(0, 0, 0);
    code[n++] = addi(A0, A1, 0);
    code[n++] = 0x00008067u; /* ret */
    __asm__ volatile("fence.i" ::: "memory");
}

static ulong runLoop(ulong address, ulong count) {
    ulong result = 0;
    /* Run a few times, so that the code is translated and run from its translation. */
    for (int i = 0; i < 3; i++)
        result = ((ulong(*)(ulong))address)(count);
    return result;
}

static void code(void) {
    ulong va = MEGA_VA, at = va + MEGA_SIZE / 2 + 0x400;
    for (int region = 0; region < 2; region++) {
        expect("map", ksys(KSYS_MAP_SUPER, (long)va, 1, region, FENCE_ALL), 0);
        placeLoop(at, 3 + region);
        expect("fill", runLoop(at, 1000), 1000 * (3 + (ulong)region));
    }
    static const int fences[] = {FENCE_VA, FENCE_ALL, FENCE_ASID, FENCE_VA_ASID};
    int before = failures;
    for (int f = 0; f < 4; f++)
        for (int region = 0; region < 2; region++) {
            expect("remap", ksys(KSYS_MAP_SUPER, (long)va, 1, region, fences[f]), 0);
            expect("run after remap", runLoop(at, 999 + (ulong)f), (999 + (ulong)f) * (3 + (ulong)region));
        }
    /* Rewritten in place: the translation of the old code goes. */
    placeLoop(at, 7);
    expect("run after rewrite", runLoop(at, 500), 500 * 7);
    expect("remap", ksys(KSYS_MAP_SUPER, (long)va, 1, 0, FENCE_VA), 0);
    expect("other region", runLoop(at, 500), 500 * 3);
    if (failures == before)
        putText("code ok\n");
}

#define PAGES 8

static ulong valueOf(int page) { return 0x6100 + (ulong)page; }

/* The word at the start of each page, through one load site. */
static ulong sumPages(void) {
    ulong sum = 0;
    for (int page = 0; page < PAGES; page++)
        sum = sum * 3 + *(volatile ulong *)(SHARED_VA + (ulong)page * 4096);
    return sum;
}

static ulong expectedSum(int changed, ulong value) {
    ulong sum = 0;
    for (int page = 0; page < PAGES; page++)
        sum = sum * 3 + (page == changed ? value : valueOf(page));
    return sum;
}

static void data(void) {
    int before = failures;
    for (int page = 0; page < PAGES; page++)
        expect("map", (ulong)ksys(KSYS_SHARED, page, (long)valueOf(page), 0, 0), 0);
    expect("sum", sumPages(), expectedSum(-1, 0));
    /* A page in the middle moves to a page of its own. */
    expect("remap", (ulong)ksys(KSYS_SHARED, 3, 0x77, 0, 0), 0);
    expect("sum after remap", sumPages(), expectedSum(3, 0x77));
    /* Stores through one site: the read-only page in the middle faults, the others take it. */
    ulong at5 = SHARED_VA + 5 * 4096;
    expect("prot", (ulong)ksys(KSYS_PROT, (long)at5, PROT_R, 0, 0), 0);
    for (int page = 0; page < PAGES; page++)
        expect("store", tryStore(SHARED_VA + (ulong)page * 4096 + 8, (ulong)page),
               page == 5 ? 15 : 0);
    ulong got = 0;
    expect("load read-only", tryLoad(at5, &got), 0);
    expect("read-only value", got, valueOf(5));
    /* A and D cleared in the middle: the next store sets both again. */
    ulong at2 = SHARED_VA + 2 * 4096;
    expect("clear", (ulong)ksys(KSYS_CLEAR_AD, (long)at2, 0, 0, 0), 0);
    expect("flags cleared", (ulong)ksys(KSYS_PTE, (long)at2, 0, 0, 0) & 0xc0, 0);
    for (int page = 0; page < PAGES; page++)
        if (page != 5)
            expect("store again", tryStore(SHARED_VA + (ulong)page * 4096 + 16, 2 * (ulong)page), 0);
    expect("flags set", (ulong)ksys(KSYS_PTE, (long)at2, 0, 0, 0) & 0xc0, 0xc0);
    for (int page = 0; page < PAGES; page++) {
        ulong base = SHARED_VA + (ulong)page * 4096;
        expect("stored", *(volatile ulong *)(base + 8), page == 5 ? 0 : (ulong)page);
        expect("stored again", *(volatile ulong *)(base + 16), page == 5 ? 0 : 2 * (ulong)page);
    }
    /* Unmapped in the middle: the load there faults, the others still load. */
    expect("unmap", (ulong)ksys(KSYS_SHARED, 4, 0, 0, 0), 0);
    for (int page = 0; page < PAGES; page++)
        expect("load after unmap", tryLoad(SHARED_VA + (ulong)page * 4096, &got), page == 4 ? 13 : 0);
    if (failures == before)
        putText("data ok\n");
}

int main(void) {
    code();
    data();
    return failures;
}
