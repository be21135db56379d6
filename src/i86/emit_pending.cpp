// Emitters of the node families that the code generator does not build yet: a block holding such a
// node cannot be translated, and the run ends naming the node.
#include "i86/emitters.h"

#include "common/message.h"

#define I86_PENDING(name)                                                                          \
    void emit_##name(nmiNode *) { ZLK_ABORT("no code generator for node %s yet", #name); }

// Compound floating-point groups.
I86_PENDING(FSTART)
I86_PENDING(FEND)
