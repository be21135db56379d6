// Constant folding: a UNOP_RC or BINOP_RCC operates on constants only, so the code generator's
// evaluator computes its value and flags at translation time and a MOVE_RC takes its place, with
// the SET_FLAG nodes after it turned into constant moves. The code generator has no emitter for
// UNOP_RC: this pass is what makes such nodes run. Safe because the evaluators run the very code
// the generator would emit; an operation that cannot be evaluated exactly (carry-reading binops,
// divisions that fault, a shift by 0 whose carry is read) is left alone.
#include "nmi/nmi_ext.h"
#include "nmi/nmi_opt.h"

using namespace nmiopt;

void optimizationPassConstantFold() {
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        uint64_t value = 0;
        uint8_t flags[5] = {};
        if (n->type == NMI_UNOP_RC) {
            const nmiOpsUnop u = n->u.unop;
            if (nmiExtEvaluateUnop(u.op, u.bits, (uint64_t)u.c, &value, flags)) {
                nmiNode *m = replaceConstOp(n, u.rd, u.bits, value, flags);
                next = m ? m->next : next;
            }
        } else if (n->type == NMI_BINOP_RCC) {
            const nmiOpsBinop b = n->u.binop;
            if (evalConstBinop(n, b.op, b.bits, (uint64_t)b.c1, (uint64_t)b.c2, &value, flags)) {
                nmiNode *m = replaceConstOp(n, b.rd, b.bits, value, flags);
                next = m ? m->next : next;
            }
        }
        n = next;
    }
}
