// What the memory-window passes share between their files.
#pragma once

#include <cstdint>

#include "nmi/nmi_node.h"

namespace nmiwin {

// A load, store, probe or no-flush hint: a node with a load/store record.
bool isAccess(const nmiNode *node);
// An access that a window may serve.
bool isCandidate(const nmiNode *node);
// The access's size in bytes.
inline uint32_t accessBytes(const nmiNode *node) { return (node->u.mem.lsi.memBits + 7) / 8; }
// The register that byte k of the open window is.
nmiReg getMemWindowPseudoReg(int64_t k);
// A local conditional jump: one with a memory-window branch context.
bool isLocalBranch(const nmiNode *node);
// The node reads or writes a window pseudo-register.
bool usesWindow(nmiNode *node);

} // namespace nmiwin
