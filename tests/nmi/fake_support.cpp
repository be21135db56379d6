// State of the test stand-ins.
#include "nmi/fake_nmi_ext.h"
#include "nmi/nmi_alloc.h"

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

FakeBlock *fakeBlock(amBlock *block) { return (FakeBlock *)block; }
