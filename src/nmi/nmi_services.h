// Morph-time services used while an instruction is morphed: intercept brackets, calls of
// intercept-library functions and fault handlers, atomic marking, post-morph callbacks, the
// flag and carry nodes of integer operations, node printing, and the node-list queries they share
// with the passes.
#pragma once

#include <cstdint>

#include "nmi/nmi_node.h"

// Flag-effect tables of the integer operations.
constexpr uint32_t NMI_FE_CLEAR = 0;  // flag cleared
constexpr uint32_t NMI_FE_SET = 1;    // flag set
constexpr uint32_t NMI_FE_RESULT = 2; // computed from the result
constexpr uint32_t NMI_FE_UNDEF = 3;  // not defined by the operation

struct nmiBinopAttr {
    uint32_t carryIn;     // 0 none, 1 consumes a carry, 2 shift/rotate keeping the carry at count 0
    uint32_t signedConst; // constants print as signed numbers
    uint32_t effect[5];   // CF, PF, ZF, SF, OF
    uint8_t warned[5];
};
struct nmiUnopAttr {
    uint32_t signedConst;
    uint32_t effect[5];
    uint8_t warned[5];
};
extern nmiBinopAttr nmiBinopAttrs[NMI_BINOP_COUNT];
extern nmiUnopAttr nmiUnopAttrs[NMI_UNOP_COUNT];

// Intercepts.
nmiNode *nmiMorphAtomic();
void nmiMorphSegv(const void *handler);
void nmiMorphProcessorCall(const void *function);
void nmiStartIntercept();
uint32_t nmiEndIntercept(uint32_t result, uint32_t replaces);
void nmiStartInstructionIntercept();
bool nmiEndInstructionIntercept();
void nmiMorphInterceptOSS(const void *function, uint64_t thisPC, uint32_t flags, const void *object,
                          const char *name, const void *userData, bool async);
void nmiMorphInterceptReturn(void *context);
void nmiSetPostMorphCxt(void *context);
void nmiPostMorph();

// Flags and carry.
void nmiSetUnopFlags(uint64_t thisPC, uint32_t unop, const nmiFlagRegs *flags, const char *apiName);
void nmiSetBinopFlags(uint64_t thisPC, uint32_t binop, const nmiFlagRegs *flags,
                      const char *apiName);
nmiNode *nmiGetBinopCarry(uint64_t thisPC, nmiNode *before, uint32_t binop,
                          const nmiFlagRegs *flags, bool checkCarry);

// Printing.
void nmiPrintNode(nmiNode *node);
void nmiPrintNodes(bool disassemble);

// Node-list queries.
nmiNode *nmiAfterNode(nmiNode *node);
uint32_t nmiCountAddresses(nmiNode *first);
nmiLabel *nmiGetTargetLabel(nmiNode *node);
nmiLoadStoreInfo *nmiGetNodeLSI(nmiNode *node);
nmiLinkRecord *nmiGetNodeLinkInfo(nmiNode *node);
uint8_t nmiMapFlagToCondition(uint32_t flag, bool negate);
uint32_t nmiNegateMask(uint32_t flag);
// Where a flag node for the register at `offset` goes: ahead of the trailing run of SET_FLAG
// nodes (ending before `before`, or at the end of the list) whose flag registers are at or above
// that offset. Null appends.
nmiNode *nmiAfterFlagNode(nmiNode *before, int64_t offset);
