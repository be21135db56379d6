/*
 * What the page-table walk does with the bits of a leaf, seen from a user program: A and D set
 * by the first access and the first store (and again after the supervisor clears them), SUM and
 * MXR for the supervisor's loads and MXR for the user's own, a store to a read-only page, and
 * machine-mode loads through MPRV as user and as supervisor (at a high supervisor address).
 */
#include "ulib.h"

int failures;

#define A_D 0xc0
#define A_ONLY 0x40

/* Zero pages outside .bss, which the start-up code clears (and so touches): four pages that
   nothing touches before the program does. */
extern unsigned char pages[4][4096];
__asm__(".pushsection .lazy, \"aw\", @nobits\n"
        ".balign 4096\n"
        "pages: .zero 4 * 4096\n"
        ".popsection");
#define untouched pages[3]

/* A function alone on its page, which becomes execute-only. */
static __attribute__((noinline, aligned(4096))) ulong onItsPage(ulong x) { return x * 5 + 3; }

static ulong pte(const volatile void *p) { return (ulong)ksys(KSYS_PTE, (long)p, 0, 0, 0); }

static void report(const char *group, int before) {
    if (failures == before) {
        putText(group);
        putText(" ok\n");
    }
}

static void accessedDirty(void) {
    int before = failures;
    volatile ulong *p = (volatile ulong *)pages[0];
    expect("before the first touch", pte(p), (ulong)-1);
    ulong v = p[1];
    expect("first read", v, 0);
    expect("A after a read", pte(p) & A_D, A_ONLY);
    p[1] = 77;
    expect("D after a store", pte(p) & A_D, A_D);
    expect("clear", (ulong)ksys(KSYS_CLEAR_AD, (long)p, 0, 0, 0), 0);
    expect("cleared", pte(p) & A_D, 0);
    expect("read after clear", p[1], 77);
    expect("A after the read", pte(p) & A_D, A_ONLY);
    p[2] = 5;
    expect("D after the store", pte(p) & A_D, A_D);
    /* The first access is a store: both at once. */
    ((volatile ulong *)pages[1])[0] = 1;
    expect("A and D after a first store", pte(pages[1]) & A_D, A_D);
    /* A fetch sets A only. */
    expect("call", onItsPage(1), 8);
    expect("A after a fetch", pte((void *)onItsPage) & A_D, A_ONLY);
    report("accessed and dirty", before);
}

static void supervisorAccess(void) {
    int before = failures;
    volatile ulong *p = (volatile ulong *)pages[2];
    p[0] = 0x1234;
    ulong value = 0;
    expect("without SUM", (ulong)ksys(KSYS_KREAD, (long)p, KREAD_NOSUM, (long)&value, 0), 13);
    expect("with SUM", (ulong)ksys(KSYS_KREAD, (long)p, KREAD_SUM, (long)&value, 0), 0);
    expect("value with SUM", value, 0x1234);

    /* Execute-only: the user's loads need MXR, the supervisor's SUM and MXR. */
    ulong code = (ulong)onItsPage, original = 0, got = 0;
    expect("read code", tryLoad(code, &original), 0);
    expect("execute only", (ulong)ksys(KSYS_PROT, (long)code, PROT_X, 0, 0), 0);
    expect("still runs", onItsPage(2), 13);
    expect("user load without MXR", tryLoad(code, &got), 13);
    ksys(KSYS_MXR, 1, 0, 0, 0);
    expect("user load with MXR", tryLoad(code, &got), 0);
    expect("code read with MXR", got, original);
    ksys(KSYS_MXR, 0, 0, 0, 0);
    expect("user load after MXR", tryLoad(code, &got), 13);
    expect("supervisor without MXR", (ulong)ksys(KSYS_KREAD, (long)code, KREAD_SUM, (long)&got, 0),
           13);
    got = 0;
    expect("supervisor with MXR",
           (ulong)ksys(KSYS_KREAD, (long)code, KREAD_SUM_MXR, (long)&got, 0), 0);
    expect("code read by the supervisor", got, original);
    expect("back to RWX", (ulong)ksys(KSYS_PROT, (long)code, PROT_R | PROT_W | PROT_X, 0, 0), 0);

    /* A store to a page made read-only faults; writable again, it stores. */
    expect("read only", (ulong)ksys(KSYS_PROT, (long)p, PROT_R, 0, 0), 0);
    expect("store to read-only", tryStore((ulong)p, 9), 15);
    expect("unchanged", p[0], 0x1234);
    expect("writable", (ulong)ksys(KSYS_PROT, (long)p, PROT_R | PROT_W | PROT_X, 0, 0), 0);
    expect("store", tryStore((ulong)p, 9), 0);
    expect("stored", p[0], 9);
    report("sum and mxr", before);
}

static void machineAccess(void) {
    int before = failures;
    volatile ulong *p = (volatile ulong *)pages[2];
    p[3] = 0xfeed;
    ulong value = 0;
    expect("MPRV as user", (ulong)ksys(KSYS_MPRV, (long)&p[3], MPRV_USER, (long)&value, 0), 0);
    expect("value as user", value, 0xfeed);
    expect("MPRV as supervisor without SUM",
           (ulong)ksys(KSYS_MPRV, (long)&p[3], MPRV_SUPER_NOSUM, (long)&value, 0), 13);
    value = 0;
    expect("MPRV as supervisor with SUM",
           (ulong)ksys(KSYS_MPRV, (long)&p[3], MPRV_SUPER_SUM, (long)&value, 0), 0);
    expect("value as supervisor", value, 0xfeed);
    expect("MPRV at the supervisor's address",
           (ulong)ksys(KSYS_MPRV, 0, MPRV_KERNEL_WORD, (long)&value, 0), 0);
    expect("supervisor word", value, KERNEL_WORD);
    /* Machine mode does not page the user in: the walk finds no leaf. */
    expect("MPRV at an untouched page",
           (ulong)ksys(KSYS_MPRV, (long)untouched, MPRV_USER, (long)&value, 0), 13);
    report("mprv", before);
}

int main(void) {
    accessedDirty();
    supervisorAccess();
    machineAccess();
    return failures;
}
