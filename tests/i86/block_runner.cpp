/*
 * Builds a list of intermediate nodes, turns it into x86 code and runs that code on a fake
 * processor record. The builder methods append nodes to a chain in program order, each stamped
 * with the current simulated PC, and emission walks that chain one PC at a time. The finished
 * bytes go into a single executable area shared by all blocks, so a block has to be run before the
 * next one is emitted. Running goes through a small trampoline at the start of that area, which
 * sets up the registers and stack that the generated code expects.
 */
#include "block_runner.h"

#include "i86_test_util.h"

#include "i86/code_buffer.h"
#include "i86/emit_driver.h"
#include "i86/encoder.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sys/mman.h>

namespace {

// One executable area: the trampoline at its start, the block being run after it.
struct CodeArena {
    uint8_t *base = nullptr;
    size_t size = 1 << 20;
    uint8_t *blockCode = nullptr;
    typedef void (*Trampoline)(uint8_t *handle, const uint8_t *code);
    Trampoline trampoline = nullptr;

    CodeArena() {
        base = static_cast<uint8_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Enters generated code as the core does: callee-saved registers kept, the processor
        // handle in RBP, a 16-byte aligned stack with a 256-byte frame.
        std::vector<uint8_t> t = assemble([] {
            for (i86Reg r : {I86_RBX, I86_RBP, I86_R12, I86_R13, I86_R14, I86_R15})
                I86_push_gpr(r);
            // On entry RSP is 8 past a 16-byte boundary, and six pushes (48 bytes) leave it so.
            // Subtracting 264, which is 256 + 8, aligns it at the call.
            I86_binop_literal_gpr(I86_OP_SUB, 264, I86_RSP);
            // The handle arrives in RDI and the code address in RSI. RBP can be overwritten here
            // because it was pushed above.
            I86_mov_reg_reg(I86_RBP, I86_RDI);
            I86_call_gpr(I86_RSI);
            I86_binop_literal_gpr(I86_OP_ADD, 264, I86_RSP);
            for (i86Reg r : {I86_R15, I86_R14, I86_R13, I86_R12, I86_RBP, I86_RBX})
                I86_pop_gpr(r);
            I86_ret();
        });
        memcpy(base, t.data(), t.size());
        trampoline = reinterpret_cast<Trampoline>(base);
        // The first 4096 bytes are kept for the trampoline; the size check in emit subtracts the
        // same amount.
        blockCode = base + 4096;
    }
};

CodeArena &arena() {
    // Built on first use, so the trampoline is assembled once and later blocks reuse the mapping.
    static CodeArena a;
    return a;
}

} // namespace

void BlockCode::run(FakeProcessor &p) const { arena().trampoline(p.handle(), code); }

TestBlock::~TestBlock() {
    // Walks the storage rather than the chain, so labels that were created but never placed
    // release their contexts too.
    for (nmiNode &n : nodes_) {
        if (n.localLabels)
            i86ExtFreeLocalLabels(&n);
        if (n.type == NMI_LABEL)
            i86FreeRACxt(n.u.label.raCxt);
    }
}

nmiNode *TestBlock::add(nmiType type) {
    // A deque keeps existing elements at their addresses when it grows, which the chain pointers
    // and the label pointers handed out rely on.
    nodes_.emplace_back();
    nmiNode *n = &nodes_.back();
    n->type = type;
    link(n);
    return n;
}

void TestBlock::link(nmiNode *n) {
    // The PC is taken at linking time, so a label belongs to the instruction where it is placed,
    // not where it was created.
    n->thisPC = pc_;
    if (last_) {
        last_->next = n;
        n->prev = last_;
    } else {
        first_ = n;
    }
    last_ = n;
}

nmiNode *TestBlock::moveRR(nmiReg rd, nmiReg rs, unsigned bits) {
    nmiNode *n = add(NMI_MOVE_RR);
    n->u.move.rd = rd;
    n->u.move.rs = rs;
    n->u.move.bits = bits;
    return n;
}

nmiNode *TestBlock::moveRC(nmiReg rd, int64_t c, unsigned bits) {
    nmiNode *n = add(NMI_MOVE_RC);
    n->u.move.rd = rd;
    n->u.move.c = c;
    n->u.move.bits = bits;
    return n;
}

nmiNode *TestBlock::binopRRR(uint32_t op, nmiReg rd, nmiReg rs1, nmiReg rs2, unsigned bits,
                             unsigned shiftMask) {
    nmiNode *n = add(NMI_BINOP_RRR);
    nmiOpsBinop &b = n->u.binop;
    b.op = op;
    b.rd = rd;
    b.rs1 = rs1;
    b.rs2 = rs2;
    b.bits = bits;
    // Zero selects the default mask, bits - 1: 31 for 32-bit operands, 63 for 64-bit ones.
    b.shiftMask = (uint8_t)(shiftMask ? shiftMask : bits - 1);
    return n;
}

nmiNode *TestBlock::binopRRC(uint32_t op, nmiReg rd, nmiReg rs1, int64_t c, unsigned bits) {
    nmiNode *n = add(NMI_BINOP_RRC);
    nmiOpsBinop &b = n->u.binop;
    b.op = op;
    b.rd = rd;
    b.rs1 = rs1;
    b.c2 = c;
    b.bits = bits;
    return n;
}

nmiNode *TestBlock::binopRCR(uint32_t op, nmiReg rd, int64_t c, nmiReg rs2, unsigned bits,
                             unsigned shiftMask) {
    nmiNode *n = add(NMI_BINOP_RCR);
    nmiOpsBinop &b = n->u.binop;
    b.op = op;
    b.rd = rd;
    b.c1 = c;
    b.rs2 = rs2;
    b.bits = bits;
    b.shiftMask = (uint8_t)(shiftMask ? shiftMask : bits - 1);
    return n;
}

nmiNode *TestBlock::binopRCC(uint32_t op, nmiReg rd, int64_t c1, int64_t c2, unsigned bits) {
    nmiNode *n = add(NMI_BINOP_RCC);
    nmiOpsBinop &b = n->u.binop;
    b.op = op;
    b.rd = rd;
    b.c1 = c1;
    b.c2 = c2;
    b.bits = bits;
    return n;
}

nmiNode *TestBlock::unopRR(uint32_t op, nmiReg rd, nmiReg rs, unsigned bits) {
    nmiNode *n = add(NMI_UNOP_RR);
    n->u.unop.op = op;
    n->u.unop.rd = rd;
    n->u.unop.rs = rs;
    n->u.unop.bits = bits;
    return n;
}

nmiNode *TestBlock::setFlag(nmiReg flag, unsigned cond) {
    nmiNode *n = add(NMI_SET_FLAG);
    n->u.setFlag.flag = flag;
    n->u.setFlag.cond = (uint8_t)cond;
    return n;
}

nmiNode *TestBlock::getCarry(nmiReg r, unsigned invert) {
    nmiNode *n = add(NMI_GET_CARRY);
    n->u.carry.r = r;
    n->u.carry.invert = (uint8_t)invert;
    return n;
}

nmiNode *TestBlock::fence(unsigned kind) {
    nmiNode *n = add(NMI_OPTFENCE);
    n->u.fence.kind = kind;
    return n;
}

// Creates the label's node without linking it, so jumps can target it before placeLabel puts it in
// the chain.
nmiLabel *TestBlock::newLabel(uint8_t flags) {
    nodes_.emplace_back();
    nmiNode *n = &nodes_.back();
    n->type = NMI_LABEL;
    n->u.label.position = NMI_LABEL_UNPLACED;
    n->u.label.raCxt = i86AllocRACxt();
    n->u.label.flags = flags;
    return &n->u.label;
}

// Steps back from the label to the node that contains it, so the pointer must come from newLabel.
// Place a label once only: linking its node again would make the chain circular.
nmiNode *TestBlock::placeLabel(nmiLabel *label) {
    nmiNode *n =
        reinterpret_cast<nmiNode *>(reinterpret_cast<uint8_t *>(label) - offsetof(nmiNode, u));
    link(n);
    return n;
}

nmiNode *TestBlock::jumpLabel(nmiLabel *label) {
    nmiNode *n = add(NMI_J_LABEL);
    n->u.labelJump.label = label;
    label->refCount++;
    return n;
}

nmiNode *TestBlock::branchLabel(nmiLabel *label, nmiReg flag, unsigned select) {
    nmiNode *n = add(NMI_B_LABEL);
    n->u.labelJump.label = label;
    n->u.labelJump.rs1 = flag;
    n->u.labelJump.select = (uint8_t)select;
    label->refCount++;
    return n;
}

void prepareEmission(unsigned optLevel) {
    i86Statics.optLevel = (uint8_t)optLevel;
    i86Statics.optAfter = 0;
    i86CurrentPD = nullptr;
    raEmptyContext(&raCurrent);
}

BlockCode TestBlock::emit(unsigned optLevel) {
    prepareEmission(optLevel);
    i86CodeBuffer cb{};
    i86SetCodeBuffer(&cb);
    for (nmiNode *start = first_; start;) {
        nmiNode *end = start;
        // Gathers the run of neighbouring nodes with one PC. With PCs 0x1000, 0x1000, 0x1004 the
        // first group has two nodes and the second has one.
        while (end->next && end->next->thisPC == start->thisPC)
            end = end->next;
        i86CGCheckpoint cp;
        i86SaveCGState(start, nullptr, &cp);
        for (;;) {
            // Cleared before every pass, so that the test after the pass reflects this attempt
            // alone.
            fakeExt.longLabels = false;
            for (nmiNode *n = start;; n = n->next) {
                i86EmitNode(n);
                if (n == end)
                    break;
            }
            if (!fakeExt.longLabels)
                break;
            // The instruction again with long jumps to every label it places or targets.
            rollbacks_++;
            i86RestoreCGState(nullptr, &cp);
            for (nmiNode *n = start;; n = n->next) {
                // The range test depends on the enum order: every type from NMI_J_LABEL to
                // NMI_DJNZ_B_LABEL must keep its target in u.labelJump.
                nmiLabel *l = n->type == NMI_LABEL ? &n->u.label
                              : n->type >= NMI_J_LABEL && n->type <= NMI_DJNZ_B_LABEL
                                  ? n->u.labelJump.label
                                  : nullptr;
                if (l) {
                    l->position = NMI_LABEL_UNPLACED_LONG;
                    l->flags |= NMI_LF_LONG;
                }
                i86ResetNode(n);
                if (n == end)
                    break;
            }
        }
        start = end->next;
    }
    // Returns to the trampoline. It belongs to no node, so even an empty block yields runnable
    // code.
    I86_ret();
    BlockCode code;
    code.code = arena().blockCode;
    code.size = cb.nativeSize;
    EXPECT_LT(code.size, arena().size - 4096);
    emitCode(&cb, code.code, nullptr);
    i86FreeThingList(cb.thingFirst, cb.thingLast);
    // The buffer is a local variable, so the emitter must stop pointing at it before this function
    // returns.
    i86SetCodeBuffer(nullptr);
    return code;
}
