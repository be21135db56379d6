// Helpers shared by the files of the morph-time interface.
#pragma once

#include "nmi/nmi_alloc.h"
#include "nmi/nmimt.h"

namespace nmimt {

inline nmiContext &cxt() { return *nmiState.current; }
inline uint64_t pc() { return nmiState.current->curPC; }
inline bool inAttrs() { return nmiState.current->attrsObject != nullptr; }

// A source operand "is a register" unless it names no register (kinds 0 and 2); function
// results count as registers.
inline bool isSrc(nmiReg r) { return !nmiRegIsNone(r); }

inline void classAdd(uint64_t bits) {
    if (nmiInstructionAttrs *attrs = nmiState.current->attrsObject) {
        attrs->iclass |= bits;
    }
}

} // namespace nmimt
