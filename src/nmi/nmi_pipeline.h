// Pass pipelines run between the morphing of a block and its code generation, and the node-list
// queries the passes share.
#pragma once

#include <cstdint>

#include "nmi/nmi_node.h"

struct amBlockRequest;

// What the pipelines know of the block: its request and its instruction count (which a pass may
// lower when it cuts the last instruction off).
struct nmiBlockDesc {
    amBlockRequest *request;
    uint32_t icount;
};

// The pipeline of every translated block.
void nmiPassFixupOptNormal(nmiBlockDesc *desc, void *interceptReturn);
// Scheduler blocks: only their instruction count.
void nmiPassFixupOptSched(nmiBlockDesc *desc);
// Around the normal pipeline when the attributes of one instruction are computed.
void nmiPassFixupPreAttrs();
void nmiPassFixupPostAttrs();

// Node-list queries.
// Runs the node's transfer function without a state; mode bit 0 tests its reads, bit 1 its
// writes, against the range.
bool nodeUsesRange(nmiNode *node, uint32_t key, int64_t offset, uint32_t bytes, uint32_t mode);
void optimizationPassStripNodesOfType(nmiType type);
// Whether executing the node may invalidate the translation of its own block.
bool mayInvalidateBlock(nmiNode *node);
// The two-byte memory-window branch context of a label jump, or null.
uint8_t *getNodeBranchCxt(nmiNode *node);
// The profile node named after the mnemonic of the node's instruction.
void *nmiGetPrfNode(void *profile, nmiNode *node);
