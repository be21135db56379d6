// Trivial binops: an operation with a constant that leaves its register operand unchanged (adding
// 0, and-ing with all ones, shifting by 0) becomes a move of that operand. Only where no SET_FLAG
// reads the flags the operation would have set; a carry set-up in front of it goes with it.
#include <array>
#include <initializer_list>
#include <utility>

#include "nmi/nmi_opt.h"

using namespace nmiopt;

namespace {

// One byte per binop, in binop order: whether the constant form is a move for that constant.
constexpr uint8_t make(std::initializer_list<uint32_t> ops, uint32_t index) {
    for (uint32_t op : ops) {
        if (op == index) {
            return 1;
        }
    }
    return 0;
}
template <size_t... I>
constexpr std::array<uint8_t, sizeof...(I)> table(std::initializer_list<uint32_t> ops,
                                                  std::index_sequence<I...>) {
    return {make(ops, I)...};
}
constexpr auto optToMoveRRCAll0 =
    table({NMI_ADD, NMI_SUB, NMI_OR, NMI_XOR, NMI_ANDN, NMI_ROL, NMI_ROR, NMI_RCL, NMI_RCR,
           NMI_SHL, NMI_SHR, NMI_SAR},
          std::make_index_sequence<NMI_BINOP_COUNT>());
constexpr auto optToMoveRRCAll1 =
    table({NMI_AND, NMI_ORN, NMI_XORN}, std::make_index_sequence<NMI_BINOP_COUNT>());
constexpr auto optToMoveRCRAll0 =
    table({NMI_ADD, NMI_RSUB, NMI_OR, NMI_XOR}, std::make_index_sequence<NMI_BINOP_COUNT>());
constexpr auto optToMoveRCRAll1 = table({NMI_AND}, std::make_index_sequence<NMI_BINOP_COUNT>());

bool isMove(const nmiNode *n) {
    const nmiOpsBinop &b = n->u.binop;
    if (b.op >= NMI_BINOP_COUNT || setFlagFollows(n)) {
        return false;
    }
    if (n->type == NMI_BINOP_RRC) {
        return (b.c2 == 0 && optToMoveRRCAll0[b.op]) || (b.c2 == -1 && optToMoveRRCAll1[b.op]);
    }
    if (n->type == NMI_BINOP_RCR) {
        return (b.c1 == 0 && optToMoveRCRAll0[b.op]) || (b.c1 == -1 && optToMoveRCRAll1[b.op]);
    }
    return false;
}

} // namespace

void optimizationPassTrivialBinops() {
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        if ((n->type == NMI_BINOP_RRC || n->type == NMI_BINOP_RCR) && isMove(n)) {
            const nmiOpsBinop b = n->u.binop;
            nmiReg rs = n->type == NMI_BINOP_RRC ? b.rs1 : b.rs2;
            nmiNode *prev = n->prev;
            nmiNode *m = nmiAlloc_MOVE_RR(n->thisPC, n, b.rd, rs, b.bits);
            if (m) {
                m->flags |= n->flags & NMI_NF_NOOPT;
            }
            dropNode(n);
            if (prev && (prev->type == NMI_CLEAR_CARRY || prev->type == NMI_GET_CARRY) &&
                optimisable(prev)) {
                dropNode(prev);
            }
        }
        n = next;
    }
}
