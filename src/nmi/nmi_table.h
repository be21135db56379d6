// The per-opcode callbacks that fill the attribute table: register effects (nmiKill_<OP>),
// printers (nmiInfo_<OP>), dataflow transfer functions (nmiMask_<OP>) and compound
// floating-point remapping (nmiFPScratch_<OP>), one of each per opcode.
#pragma once

#include "nmi/nmi_node.h"

#define NMI_OP(name, ...)                                                                          \
    bool nmiKill_##name(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes);             \
    int nmiInfo_##name(nmiNode *node, char *buf, size_t size);                                     \
    int32_t nmiMask_##name(nmiNode *node, nmiRWMasks *rw, nmiDFAMasks *state);                     \
    void nmiFPScratch_##name(nmiNode *node, nmiScratchState *state);
#include "nmi/nmi_ops.def"
