/*
 * Runs of accesses through one base register whose slots straddle two heap pages: eight slots at
 * the end of the first page, the ninth at the start of the second, reached in the middle of the
 * run. The run goes through when the second page is first touched (the supervisor maps it and
 * the access runs again) and when it is mapped; it faults at the ninth slot when the page is
 * read-only and when it has been unmapped since the run last went through it. A fault must be
 * exact: the faulting access's pc and address, the earlier stores in memory, none of the later
 * ones, the count of stores before it in its register and a faulting load's destination
 * unchanged. Then, with the second page on a physical page apart from the first's, runs alternate
 * between both pages and the first alone, and the faults stay exact after the run's site has
 * stopped using windows.
 */
#include "ulib.h"

int failures;

#if __riscv_xlen == 64
#define R "8"
#define SREG "sd"
#define LREG "ld"
#else
#define R "4"
#define SREG "sw"
#define LREG "lw"
#endif

#define SLOTS 9
#define FAULT_SLOT 8
#define MARK 0x5a5a
#define LOADED_BEFORE 0x77

struct outcome {
    ulong cause, tval, pc; /* the fault's, all 0 when the run went through */
    ulong count;           /* stores done before the fault (all of them: SLOTS) */
    ulong loaded;          /* the load of the ninth slot, or LOADED_BEFORE when it faulted */
};

/* storeRun(base, out): stores the count of stores so far, counting this one, into slots 0, 1 and
   2, then slot 8 (at storeRunCross), then slots 3 to 7. loadRun(base, out): the same with a load
   of slot 8 at loadRunCross, which the following stores do not count. Both resume at their end
   after a fault. */
void storeRun(ulong base, struct outcome *out);
void loadRun(ulong base, struct outcome *out);
extern char storeRunCross[], loadRunCross[];

#define RUN(name, cross)                                                                     \
    "    .globl " name "\n" name ":\n"                                                       \
    "    mv t1, a0\n    mv t2, a1\n"                                                         \
    "    la a0, 9f\n    li a7, 0x4b06\n    ecall\n"                                          \
    "    li t0, 0\n    li a4, " "0x77" "\n"                                                  \
    "    addi t0, t0, 1\n    " SREG " t0, 0*" R "(t1)\n"                                     \
    "    addi t0, t0, 1\n    " SREG " t0, 1*" R "(t1)\n"                                     \
    "    addi t0, t0, 1\n    " SREG " t0, 2*" R "(t1)\n"                                     \
    cross                                                                                    \
    "    addi t0, t0, 1\n    " SREG " t0, 3*" R "(t1)\n"                                     \
    "    addi t0, t0, 1\n    " SREG " t0, 4*" R "(t1)\n"                                     \
    "    addi t0, t0, 1\n    " SREG " t0, 5*" R "(t1)\n"                                     \
    "    addi t0, t0, 1\n    " SREG " t0, 6*" R "(t1)\n"                                     \
    "    addi t0, t0, 1\n    " SREG " t0, 7*" R "(t1)\n"                                     \
    "    li a0, 0\n    li a7, 0x4b06\n    ecall\n"                                           \
    "    li a0, 0\n    li a1, 0\n    li a2, 0\n"                                             \
    "9:  " SREG " a0, 0*" R "(t2)\n    " SREG " a1, 1*" R "(t2)\n"                           \
    "    " SREG " a2, 2*" R "(t2)\n    " SREG " t0, 3*" R "(t2)\n"                           \
    "    " SREG " a4, 4*" R "(t2)\n    ret\n"

__asm__("    .text\n    .option push\n    .option norelax\n"
        RUN("storeRun", "    addi t0, t0, 1\n    .globl storeRunCross\nstoreRunCross:\n"
                        "    " SREG " t0, 8*" R "(t1)\n")
        RUN("loadRun", "    .globl loadRunCross\nloadRunCross:\n"
                       "    " LREG " a4, 8*" R "(t1)\n")
        "    .option pop\n");

#define PAGE 4096ul

static ulong heap;
static volatile ulong *slots; /* slot 0; slot 8 is the second heap page's first word */

static void fill(void) {
    for (int i = 0; i < FAULT_SLOT; i++)
        slots[i] = MARK;
}

/* Checks a store run that went through (fault 0) or faulted at slot 8 with the cause. */
static void checkStores(const char *what, ulong cause) {
    int before = failures;
    struct outcome o;
    fill();
    storeRun((ulong)slots, &o);
    expect("cause", o.cause, cause);
    if (cause) {
        expect("tval", o.tval, heap + PAGE);
        expect("pc", o.pc, (ulong)storeRunCross);
        expect("stores before the fault", o.count, 4);
        for (int i = 0; i < FAULT_SLOT; i++)
            expect("slot", slots[i], i < 3 ? (ulong)i + 1 : MARK);
    } else {
        expect("stores", o.count, SLOTS);
        for (int i = 0; i < SLOTS; i++)
            expect("slot", slots[i], i < 3 ? (ulong)i + 1 : i == FAULT_SLOT ? 4 : (ulong)i + 2);
    }
    if (failures == before) {
        putText(what);
        putText(": stores ok\n");
    }
}

static void checkLoads(const char *what, ulong cause, ulong ninth) {
    int before = failures;
    struct outcome o;
    fill();
    loadRun((ulong)slots, &o);
    expect("cause", o.cause, cause);
    if (cause) {
        expect("tval", o.tval, heap + PAGE);
        expect("pc", o.pc, (ulong)loadRunCross);
        expect("stores before the fault", o.count, 3);
        expect("destination", o.loaded, LOADED_BEFORE);
        for (int i = 0; i < FAULT_SLOT; i++)
            expect("slot", slots[i], i < 3 ? (ulong)i + 1 : MARK);
    } else {
        expect("stores", o.count, FAULT_SLOT);
        expect("loaded", o.loaded, ninth);
        for (int i = 0; i < FAULT_SLOT; i++)
            expect("slot", slots[i], (ulong)i + 1);
    }
    if (failures == before) {
        putText(what);
        putText(": loads ok\n");
    }
}

/* The second page, mapped again, lies on a physical page apart from the first's: a run over both
   cannot be one window, while a run inside the first page can. Runs alternate between both, so
   that the window site misses again and again, each run going through in full. */
static void alternate(void) {
    int before = failures;
    volatile ulong *inside = (volatile ulong *)heap;
    for (int round = 0; round < 12; round++) {
        volatile ulong *base = round & 1 ? inside : slots;
        struct outcome o;
        for (int i = 0; i < SLOTS; i++)
            base[i] = MARK;
        storeRun((ulong)base, &o);
        expect("cause", o.cause, 0);
        expect("stores", o.count, SLOTS);
        for (int i = 0; i < SLOTS; i++)
            expect("slot", base[i], i < 3 ? (ulong)i + 1 : i == FAULT_SLOT ? 4 : (ulong)i + 2);
    }
    if (failures == before)
        putText("alternating: stores ok\n");
}

static long setBreak(ulong address) { return sysCall(SYS_brk, (long)address, 0, 0, 0); }

int main(void) {
    ulong end = (ulong)setBreak(0);
    heap = (end + PAGE - 1) & ~(PAGE - 1);
    expect("break", (ulong)setBreak(heap + 2 * PAGE), heap + 2 * PAGE);
    slots = (volatile ulong *)(heap + PAGE - FAULT_SLOT * sizeof(ulong));
    /* The second page is untouched: its first store maps it. */
    checkStores("first touch", 0);
    checkStores("mapped", 0);
    checkLoads("mapped", 0, 4);
    expect("read-only", (ulong)ksys(KSYS_PROT, (long)(heap + PAGE), PROT_R, 0, 0), 0);
    checkStores("read-only", 15);
    checkLoads("read-only", 0, 4);
    expect("writable", (ulong)ksys(KSYS_PROT, (long)(heap + PAGE), PROT_R | PROT_W, 0, 0), 0);
    checkStores("writable again", 0);
    expect("unmap", (ulong)setBreak(heap + PAGE), heap + PAGE);
    checkStores("unmapped", 15);
    checkLoads("unmapped", 13, 0);
    /* Mapped again: a fresh zero page. */
    expect("remap", (ulong)setBreak(heap + 2 * PAGE), heap + 2 * PAGE);
    checkLoads("remapped", 0, 0);
    checkStores("remapped", 0);
    alternate();
    /* The site has stopped using windows: faults stay as exact. */
    expect("read-only", (ulong)ksys(KSYS_PROT, (long)(heap + PAGE), PROT_R, 0, 0), 0);
    checkStores("read-only after", 15);
    checkLoads("read-only after", 0, 4);
    expect("unmap", (ulong)setBreak(heap + PAGE), heap + PAGE);
    checkStores("unmapped after", 15);
    checkLoads("unmapped after", 13, 0);
    return failures != 0;
}
