// Parts of the dataflow walk that the transfer functions use.
#pragma once

#include "nmi/nmi_dfa.h"

namespace nmidfa {

// A jump to a label at `jump` takes over the state kept at the label: all of it for an
// unconditional jump, the live and temporary masks added for a conditional one. A label not yet
// walked (a backward jump) is reached by walking the loop first.
void updateLabelMasks(nmiNode *jump, nmiLabel *label, nmiDFAMasks *state, bool conditional);

// Keeps a copy of the state at a label (replacing one kept before).
void attachLabelMasks(nmiLabel *label, const nmiDFAMasks *state);

} // namespace nmidfa
