// State of the test stand-ins, and the delay-slot morphing of the block driver.
#include "nmi/fake_nmi_ext.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_driver.h"

FakeNmi fakeNmi;
FakeDriver fakeDriver;

i86RACxt *fakeAllocRACxt() {
    static char contexts[4096];
    static uint32_t next;
    return (i86RACxt *)&contexts[next++ % sizeof(contexts)];
}

// Core words before the processor structure, as the core lays them out.
int64_t fakeCoreRegOffset(nmiCoreReg which) {
    switch (which) {
    case NMI_CORE_DS_TARGET:
        return -64;
    case NMI_CORE_DS_LINK:
        return -56;
    case NMI_CORE_BRANCH_TAKEN:
        return -48;
    case NMI_CORE_DS_STATE:
        return -47;
    case NMI_CORE_BLOCK_MASK:
        return -44;
    case NMI_CORE_TEMP:
        return -40;
    }
    return 0;
}

// Morphs up to slotsToMorph instructions after the current one, as the block driver would.
uint32_t nmiMorphDelaySlotInstructions(uint8_t dsState, uint64_t *lastPC) {
    nmiContext *c = nmiState.current;
    fakeDriver.calls++;
    fakeDriver.lastState = dsState;
    uint32_t n = 0;
    c->curPC += fakeNmi.instrBytes;
    for (; n < fakeDriver.slotsToMorph && n < ((dsState >> 4) & 3); n++) {
        nmiAlloc_NOP(c->curPC, nullptr);
        if (fakeDriver.morphOne) {
            fakeDriver.morphOne(c->curPC);
        }
        c->curPC += fakeNmi.instrBytes;
    }
    *lastPC = c->lastNode->thisPC;
    return n;
}
