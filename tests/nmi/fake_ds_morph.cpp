// A stand-in for the delay-slot morphing of the block driver, for tests of the morph-time
// interface alone.
#include "nmi/fake_nmi_ext.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_driver.h"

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
