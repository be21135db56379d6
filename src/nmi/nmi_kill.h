// Register effects of nodes: the overlap rule shared by the per-opcode kill callbacks.
#pragma once

#include "nmi/nmi_node.h"

// Whether two register ranges overlap. An unkeyed range overlaps a keyed one when it covers the
// keyed one's base register (writing a base pointer changes everything reached through it).
bool overlapReg(int64_t offsetA, uint64_t infoA, uint32_t bytesA, int64_t offsetB, uint64_t infoB,
                uint32_t bytesB);
// Whether an unkeyed range covers the base register of another operand's key.
bool overlapBase(int64_t offset, uint64_t info, uint32_t bytes, uint64_t otherInfo);
// Overlap with a jump's link register (instruction-bus width, rounded up to 4 or 8 bytes).
bool overlapLink(int64_t offset, uint64_t info, uint32_t bytes, const nmiLinkRecord &link);
// Whether the node writes the range (false when the info word is not a register).
bool nmiNodeUpdatesReg(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes);
