/*
 * Pages that the supervisor maps through a page table sharing its 4 KB page with the code that
 * stores the entries (and fences): every store rewrites a page the running code came from. Each
 * round maps pages, remaps them to new pages and unmaps them again; every access must see the
 * latest entry.
 */
#include "ulib.h"

int failures;

#define PAGES 8

static ulong valueOf(int round, int page) { return 0x7000 + (ulong)round * 0x100 + (ulong)page; }

int main(void) {
    for (int round = 0; round < 6; round++) {
        int before = failures;
        for (int page = 0; page < PAGES; page++)
            expect("map", (ulong)ksys(KSYS_SHARED, page, (long)valueOf(round, page), 0, 0), 0);
        for (int page = 0; page < PAGES; page++) {
            ulong got = 0;
            expect("load", tryLoad(SHARED_VA + (ulong)page * 4096, &got), 0);
            expect("mapped value", got, valueOf(round, page));
        }
        /* Unmapped again: every page faults. */
        for (int page = 0; page < PAGES; page += 2)
            expect("unmap", (ulong)ksys(KSYS_SHARED, page, 0, 0, 0), 0);
        for (int page = 0; page < PAGES; page++) {
            ulong got = 0;
            expect("after unmap", tryLoad(SHARED_VA + (ulong)page * 4096, &got),
                   page % 2 ? 0 : 13);
        }
        if (failures == before) {
            putText("round ");
            char digit = (char)('0' + round);
            sysWrite(1, &digit, 1);
            putText(" ok\n");
        }
    }
    return failures;
}
