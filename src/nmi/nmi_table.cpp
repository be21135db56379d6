// The opcode attribute table and the component's global state.
#include "nmi/nmi_table.h"

// Expands nmi_ops.def into one table row per opcode, joining its name, callbacks and attributes,
// ends the table with an empty row, and defines the global nmiState.
nmiOpAttrs nmiOpAttrsTable[NMI_TYPE_COUNT + 1] = {
#define NMI_OP(name, preDS, postDS, spin, exitKind, noFall, killMeaningful, replaySafe)             \
    {                                                                                               \
        #name,     NMI_##name, nmiKill_##name, nmiInfo_##name, nmiMask_##name, nmiFPScratch_##name, \
        preDS,     postDS,     spin,           exitKind,       noFall,         killMeaningful,      \
        replaySafe},
#include "nmi/nmi_ops.def"
    {},
};

nmiStatics nmiState;
