// The emitter of every intermediate opcode: emit_ followed by the opcode's name.
#pragma once

struct nmiNode;

#define NMI_OP(name, ...) void emit_##name(nmiNode *node);
#include "nmi/nmi_ops.def"
#undef NMI_OP
