// Function results: arguments are brought next to their CALL (anything the model put between
// them moves in front), and a move of the result of the last call becomes the call's result
// register, or a copy of it.
#include "common/message.h"
#include "nmi/nmi_passes.h"

using namespace nmipass;

namespace {

void gatherArguments() {
    nmiNode *firstArg = nullptr;
    for (nmiNode *n = cxt().firstNode; n;) {
        nmiNode *next = n->next;
        if (isArgument(n)) {
            if (!firstArg) {
                firstArg = n;
            }
        } else if (n->type == NMI_CALL) {
            firstArg = nullptr;
        } else if (firstArg) {
            nmiRepositionNodeBefore(n, firstArg);
        }
        n = next;
    }
}

bool readsFunctionResult(const nmiNode *n) {
    return n->type == NMI_MOVE_RR && nmiRegIsFuncResult(n->u.move.rs);
}

} // namespace

void mandatoryPassFunction() {
    gatherArguments();
    nmiNode *lastResultMove = nullptr;
    for (nmiNode *n = cxt().firstNode; n;) {
        nmiNode *next = n->next;
        if (!readsFunctionResult(n)) {
            n = next;
            continue;
        }
        nmiOpsMove &move = n->u.move;
        nmiNode *prev = n->prev;
        if (prev && prev->type == NMI_CALL) {
            nmiOpsCall &call = prev->u.call;
            if (!nmiRegIsReg(call.result)) {
                call.result = move.rd;
                call.resultBits = move.bits;
                nmiFreeNode(n);
                n = next;
                continue;
            }
            move.rs = call.result;
        } else if (prev && prev == lastResultMove && prev->u.move.bits >= move.bits) {
            move.rs = prev->u.move.rd;
        } else {
            ZLK_ABORT("%s: MOVE_RR of function result not preceded directly by CALL",
                      "mandatoryPassFunction");
        }
        lastResultMove = n;
        n = next;
    }
}
