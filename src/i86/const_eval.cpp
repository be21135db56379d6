// Constant evaluators: the translator folds an integer operation on constants by running the code
// this generator emits for it, so that folded and emitted results agree to the bit.
#include "i86/const_eval.h"

#include "i86/code_area.h"
#include "i86/emit_driver.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/statics.h"

#include <cstdio>
#include <cstring>

namespace {

// Takes the evaluator's register file as its one argument and leaves the result and the flag bytes
// in it.
typedef void (*ConstFn)(uint8_t *buffer);

// Evaluators generated so far, by operation and width index; null until constFn first needs one.
ConstFn unopFns[NMI_UNOP_COUNT][4];
ConstFn binopFns[NMI_BINOP_COUNT][4];

struct ConstGen {
    bool binop;
    uint32_t op;
    unsigned bits;
    nmiNode *nodes; // 7 nodes; their local labels outlive the generator until the code is placed
};

// The -1 must be caught before constFn, which uses the index unchecked; both public entry points
// do so.
int widthIndex(unsigned bits) {
    switch (bits) {
    case 8:
        return 0;
    case 16:
        return 1;
    case 32:
        return 2;
    case 64:
        return 3;
    default:
        return -1;
    }
}

// The register file of an evaluator: flag bytes at 0-4, first operand and result at 8, second
// operand at 16.
constexpr nmiReg reg(int64_t offset) { return nmiReg{offset, NMI_INFO_REG}; }

// Links seven nodes: the operation, five flag reads and a closing fence. The flag reads come
// straight after the operation because they take the condition codes it has just set.
void buildNodes(nmiNode *nodes, const ConstGen &g) {
    // The order fixes the output layout: CF lands in byte 0, PF in 1, ZF in 2, SF in 3 and OF in
    // 4.
    static const uint8_t conds[5] = {I86_CC_B, I86_CC_P, I86_CC_E, I86_CC_S, I86_CC_O};
    for (unsigned i = 0; i < 7; i++) {
        nodes[i] = nmiNode{};
        nodes[i].prev = i ? &nodes[i - 1] : nullptr;
        nodes[i].next = i < 6 ? &nodes[i + 1] : nullptr;
    }
    nmiNode &op = nodes[0];
    if (g.binop) {
        op.type = NMI_BINOP_RRR;
        nmiOpsBinop &b = op.u.binop;
        b.op = g.op;
        // A compare yields only flags, so it gets no destination register.
        b.rd = g.op == NMI_CMP ? NMI_NOREG : reg(8);
        b.rs1 = reg(8);
        b.rs2 = reg(16);
        b.bits = g.bits;
        b.shiftMask = 255; // counts are taken as given, as for a constant count
    } else {
        op.type = NMI_UNOP_RR;
        nmiOpsUnop &u = op.u.unop;
        u.op = g.op;
        u.rd = reg(8);
        u.rs = reg(8);
        u.bits = g.bits;
    }
    for (unsigned k = 0; k < 5; k++) {
        nmiNode &f = nodes[1 + k];
        f.type = NMI_SET_FLAG;
        f.u.setFlag.flag = reg(k);
        f.u.setFlag.cond = conds[k];
    }
    nodes[6].type = NMI_OPTFENCE;
    nodes[6].u.fence.kind = 2;
}

// Runs as the generator callback of i86MorphFuncCreate. It wraps the node sequence in a prologue
// and epilogue so that the code can be called as an ordinary C function.
void generateConstFn(nmiNode *, void *data) {
    const ConstGen &g = *static_cast<const ConstGen *>(data);
    nmiNode *nodes = g.nodes;
    buildNodes(nodes, g);
    // Every register the allocator may use is saved: the caller is compiled code.
    static const i86Reg saved[] = {I86_RBP, I86_RSI, I86_RDI, I86_RBX,
                                   I86_R12, I86_R13, I86_R14, I86_R15};
    for (i86Reg r : saved)
        I86_push_gpr(r);
    // The buffer address arrives in RDI, the first argument register. It moves to RBP only after
    // the caller's RBP has been pushed.
    I86_mov_reg_reg(I86_RBP, I86_RDI);
    // Keeps the stack 16-byte aligned: return address 8, eight pushes 64 and this 264 make 336,
    // which is 21 * 16.
    I86_binop_literal_gpr(I86_OP_SUB, 264, I86_RSP);
    for (unsigned i = 0; i < 7; i++)
        i86ResetNode(&nodes[i]);
    for (unsigned i = 0; i < 7; i++)
        i86EmitNode(&nodes[i]);
    I86_binop_literal_gpr(I86_OP_ADD, 264, I86_RSP);
    // Pops run in the reverse order of the pushes, so each register gets its own value back.
    for (int i = (int)(sizeof saved / sizeof saved[0]) - 1; i >= 0; i--)
        I86_pop_gpr(saved[i]);
    I86_ret();
}

// Returns the cached evaluator or generates it on first use. op and bits must already have been
// checked, since both index the tables directly.
ConstFn constFn(bool binop, uint32_t op, unsigned bits) {
    int w = widthIndex(bits);
    ConstFn &cell = binop ? binopFns[op][w] : unopFns[op][w];
    if (!cell) {
        nmiNode nodes[7];
        ConstGen g{binop, op, bits, nodes};
        char name[32];
        snprintf(name, sizeof name, "%s_%u_%u", binop ? "B" : "U", op, bits);
        cell = reinterpret_cast<ConstFn>(
            i86MorphFuncCreate(nullptr, i86Statics.morphTimeLib, generateConstFn, &g, name, false));
        // Labels are freed only after i86MorphFuncCreate returns, because label entries in the
        // code buffer point at their offset fields until the code is placed.
        for (nmiNode &n : nodes)
            if (n.localLabels)
                i86ExtFreeLocalLabels(&n);
    }
    return cell;
}

// Width 64 is handled apart because shifting a 64-bit value by 64 is undefined. With 8 bits, 0x1FF
// becomes 0xFF.
inline uint64_t maskTo(uint64_t v, unsigned bits) {
    return bits >= 64 ? v : v & ((1ull << bits) - 1);
}

bool evaluate(bool binop, uint32_t op, unsigned bits, uint64_t a, uint64_t b, uint64_t *result,
              uint8_t flags[5]) {
    // Matches the offsets used by buildNodes: word 0 holds the flag bytes, word 1 at offset 8 the
    // first operand and later the result, word 2 at offset 16 the second operand.
    alignas(16) uint64_t buffer[3] = {0, a, b};
    constFn(binop, op, bits)(reinterpret_cast<uint8_t *>(buffer));
    *result = maskTo(buffer[1], bits);
    memcpy(flags, buffer, 5);
    return true;
}

} // namespace

bool i86EvaluateUnop(uint32_t op, uint32_t bits, uint64_t value, uint64_t *result,
                     uint8_t flags[5]) {
    // The range test on op also protects the table lookup in constFn.
    if (widthIndex(bits) < 0 || op >= NMI_UNOP_COUNT || op == NMI_AESMC || op == NMI_AESIMC)
        return false;
    return evaluate(false, op, bits, value, 0, result, flags);
}

bool i86EvaluateBinop(uint32_t op, uint32_t bits, uint64_t first, uint64_t second, uint64_t *result,
                      uint8_t flags[5]) {
    if (widthIndex(bits) < 0 || op >= NMI_BINOP_COUNT)
        return false;
    switch (op) {
    case NMI_RSBB:
    case NMI_RSUB:
    case NMI_RSUBSQ:
    case NMI_RSBBSQ:
    case NMI_RSUBUQ:
    case NMI_RSBBUQ:
    case NMI_RSUBSH:
    case NMI_RSUBUH:
    case NMI_RSUBSHR:
    case NMI_RSUBUHR:
    case NMI_PMUL:
        return false;
    case NMI_IDIV:
    case NMI_DIV:
    case NMI_IREM:
    case NMI_REM: {
        // A division the host would fault on is left to run time.
        uint64_t d = maskTo(second, bits);
        // Tested after masking: an 8-bit division by 0x100 really divides by zero.
        if (!d)
            return false;
        bool isSigned = op == NMI_IDIV || op == NMI_IREM;
        uint64_t min = 1ull << (bits - 1);
        // The smallest negative value divided by -1 overflows: at 8 bits, 0x80 / 0xFF is -128 /
        // -1, and +128 does not fit. The remainder forms are refused too, since the host's IDIV
        // computes both results and faults alike.
        if (isSigned && maskTo(first, bits) == min && d == maskTo(~0ull, bits))
            return false;
        break;
    }
    default:
        // Relies on the enum order: every binop numbered from NMI_AESENC1 upwards is refused.
        if (op >= NMI_AESENC1)
            return false;
    }
    return evaluate(true, op, bits, first, second, result, flags);
}
