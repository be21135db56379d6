// Dataflow transfer functions and compound floating-point remapping of every opcode. The
// translator does not run the dataflow or compound passes yet, so reaching one of these is an
// internal fault.
#include "common/message.h"
#include "nmi/nmi_table.h"

#define NMI_OP(name, ...)                                                                          \
    int32_t nmiMask_##name(nmiNode *, nmiRWMasks *, nmiDFAMasks *) {                               \
        ZLK_ABORT("%s", "dataflow transfer nmiMask_" #name " is not available");                   \
    }                                                                                              \
    void nmiFPScratch_##name(nmiNode *, nmiScratchState *) {                                       \
        ZLK_ABORT("%s", "compound remapping nmiFPScratch_" #name " is not available");             \
    }
#include "nmi/nmi_ops.def"
