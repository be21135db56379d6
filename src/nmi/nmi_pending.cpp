// Compound floating-point remapping through the scratch area, which is not part of the build
// yet; reaching it is an internal fault.
#include "common/message.h"
#include "nmi/nmi_table.h"

#define NMI_OP(name, ...)                                                                          \
    void nmiFPScratch_##name(nmiNode *, nmiScratchState *) {                                       \
        ZLK_ABORT("%s", "compound remapping nmiFPScratch_" #name " is not available");             \
    }
#include "nmi/nmi_ops.def"

void nmiRemapCompoundGroup(nmiNode *, nmiNode *, uint32_t, uint32_t, nmiReg, uint32_t) {
    ZLK_ABORT("%s", "nmiRemapCompoundGroup: compound remapping is not available");
}
