// Instruction attributes. The instruction is morphed into a private context exactly as for
// translation, the attribute pipelines run over its nodes, and the answers are read from what
// is left: the register sets from the dataflow masks, next PCs from the jumps, memory accesses
// from the loads and stores, with address expressions derived backwards through the nodes.
#include "nmi/nmi_attrs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/mr_mask.h"
#include "common/pool.h"
#include "common/range_table.h"
#include "nmi/block_request.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_debug.h"
#include "nmi/nmi_dfa.h"
#include "nmi/nmi_driver_internal.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_kill.h"
#include "nmi/nmi_pipeline.h"
#include "nmi/nmi_services.h"
#include "nmi/nmimt.h"

namespace {

// Stored into request->attrs by nmiGetInstructionAttrs before the morph starts.
constexpr uint32_t REQ_ATTRIBUTES = 0x80;
// Tags the extra next-PC entry that nextPCs adds for the untaken side of a conditional jump.
constexpr uint32_t HINT_FALL_THROUGH = 0x8;

// Zeroed memory matters here: fields that a caller does not set, such as child pointers, list
// links and user data, start as null, and the free and print routines depend on that.
template <typename T> T *allocZeroed() {
    return static_cast<T *>(memoryCalloc(nmiState.account, sizeof(T), 8));
}
// The size passed back is sizeof(T), so an object must be released through the same type it was
// allocated with.
template <typename T> void release(T *p) { memoryFree(nmiState.account, p, sizeof(T)); }

// Expression widths are limited to 16, 32 or 64 bits for addresses: 8 becomes 16, 24 becomes 32
// and 40 becomes 64. Anything above 64 is also treated as 64.
uint32_t roundWidth(uint32_t bits) { return bits <= 16 ? 16 : bits <= 32 ? 32 : 64; }

// A shift of a 64-bit value by 64 is undefined in C++, so full width is handled apart. For 16 bits
// the result is 0xffff.
uint64_t widthMask(uint32_t bits) { return bits >= 64 ? ~0ULL : (1ULL << bits) - 1; }

// ---------------------------------------------------------------------------------------------
// Address expressions.

nmiAddrExp *newExp(uint32_t kind, uint32_t bits) {
    nmiAddrExp *e = allocZeroed<nmiAddrExp>();
    e->kind = kind;
    e->bits = bits;
    return e;
}

nmiAddrExp *constExp(uint64_t value, uint32_t bits) {
    nmiAddrExp *e = newExp(NMI_AE_CONST, bits);
    // Bits above the width are dropped so that equal constants compare equal in sameExp. An offset
    // of -4 at 32 bits is stored as 0xfffffffc.
    e->value = value & widthMask(bits);
    return e;
}

nmiAddrExp *regExp(nmiRegDescCP reg, uint32_t bits) {
    nmiAddrExp *e = newExp(NMI_AE_REG, bits);
    // A null descriptor is accepted: it prints as an unknown register and makes evaluation fail.
    e->reg = reg;
    return e;
}

nmiAddrExp *extendExp(nmiAddrExp *child, bool sext, uint32_t bits) {
    nmiAddrExp *e = newExp(NMI_AE_EXTEND, bits);
    e->sext = sext;
    e->child1 = child;
    return e;
}

nmiAddrExp *unopExp(uint32_t op, nmiAddrExp *child, uint32_t bits) {
    nmiAddrExp *e = newExp(NMI_AE_UNOP, bits);
    e->op = op;
    // The name is kept for printing; freeExp does not release it, so it has to outlive the
    // expression.
    e->opName = nmiUnopText(op);
    e->child1 = child;
    return e;
}

nmiAddrExp *binopExp(uint32_t op, nmiAddrExp *a, nmiAddrExp *b, uint32_t bits) {
    nmiAddrExp *e = newExp(NMI_AE_BINOP, bits);
    e->op = op;
    e->opName = nmiBinopText(op);
    e->child1 = a;
    e->child2 = b;
    return e;
}

// Releases children before the node itself. Null is accepted, which lets the recursion run over
// leaves and one-operand nodes without checking their kind.
void freeExp(nmiAddrExp *e) {
    if (!e) {
        return;
    }
    freeExp(e->child1);
    freeExp(e->child2);
    release(e);
}

// Structural comparison used by addAccess to drop repeated accesses. Operand order counts, so a+b
// and b+a are different, and two null trees are equal.
bool sameExp(const nmiAddrExp *a, const nmiAddrExp *b) {
    if (!a || !b) {
        return a == b;
    }
    // Width is part of identity: the constant 4 at 32 bits does not match the constant 4 at 64
    // bits.
    if (a->kind != b->kind || a->bits != b->bits) {
        return false;
    }
    switch (a->kind) {
    case NMI_AE_CONST:
        return a->value == b->value;
    case NMI_AE_REG:
        return a->reg == b->reg;
    case NMI_AE_EXTEND:
        return a->sext == b->sext && sameExp(a->child1, b->child1);
    case NMI_AE_UNOP:
        return a->op == b->op && sameExp(a->child1, b->child1);
    case NMI_AE_BINOP:
        return a->op == b->op && sameExp(a->child1, b->child1) && sameExp(a->child2, b->child2);
    case NMI_AE_LOAD:
        return a->domain == b->domain && sameExp(a->child1, b->child1);
    // Nodes with no further fields to compare, such as unhandled ones, match once kind and width
    // agree.
    default:
        return true;
    }
}

// ---------------------------------------------------------------------------------------------
// Register lists.

void listAdd(vmiProcessorP processor, nmiRegList **list, nmiRegDescCP reg) {
    nmiAttrsAddReg(processor, list, reg);
}

void freeList(nmiRegList *list) {
    while (list) {
        // The link is read before the element is released, since it is gone afterwards.
        nmiRegList *next = list->next;
        release(list);
        list = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Registers from ranges.

void regsFromRange(vmiProcessorP processor, int64_t low, int64_t high, nmiRegList **list,
                   std::vector<std::pair<int64_t, int64_t>> &covered) {
    for (rangeEntryS *e = nmiExtGetNextRegMapEntry(processor, nullptr, low, high); e;
         e = nmiExtGetNextRegMapEntry(processor, e, low, high)) {
        auto reg = static_cast<nmiRegDescCP>(rangeGetUserData(e));
        // An entry without a descriptor is left out of the covered list too, so its bytes stay in
        // the mask and can still be reported as a raw range.
        if (!reg) {
            continue;
        }
        // The bounds recorded are those of the whole register, not of the part that was touched.
        // An access to bytes 0 to 3 of a register at 0 to 7 therefore covers 0 to 7.
        covered.emplace_back((int64_t)rangeGetLow(e), (int64_t)rangeGetHigh(e));
        listAdd(processor, list, reg);
    }
}

// Turns a dataflow mask into registers and leaves in the mask just the bytes that no register
// describes. With a mask of 0 to 15 and one register at 0 to 7, the register is listed and 8 to 15
// remains.
void regsFromMask(vmiProcessorP processor, mrMask *mask, nmiRegList **list) {
    std::vector<std::pair<int64_t, int64_t>> covered;
    // Offsets 0 and up first, then the core's fields below the processor structure.
    for (mrRange *r = *mask; r; r = mrGetNext(r)) {
        // Entries with a non-zero key are not looked up. A range that crosses zero is split
        // between the two loops: -8 to 15 is searched as 0 to 15 here and as -8 to -1 below.
        if (mrGetKey(r) == 0 && mrGetHigh(r) >= 0) {
            regsFromRange(processor, std::max<int64_t>(mrGetLow(r), 0), mrGetHigh(r), list,
                          covered);
        }
    }
    for (mrRange *r = *mask; r; r = mrGetNext(r)) {
        if (mrGetKey(r) == 0 && mrGetLow(r) < 0) {
            regsFromRange(processor, mrGetLow(r), std::min<int64_t>(mrGetHigh(r), -1), list,
                          covered);
        }
    }
    // Removal waits until both walks are done. Taking ranges out earlier would change the list
    // being walked, and could hide a second register that overlaps one already found.
    for (auto [low, high] : covered) {
        nmiMaskRemoveRange(mask, 0, low, (uint32_t)(high - low + 1));
    }
}

// ---------------------------------------------------------------------------------------------
// Deriving a register's value backwards from a node.

struct Analysis {
    nmiContext &c;
    nmiInstructionAttrs *attrs;
};

nmiAddrExp *deriveRegAddrExp(Analysis &a, nmiNode *from, nmiReg reg, uint32_t bits);
nmiAddrExp *accessAddrExp(Analysis &a, nmiNode *node, nmiReg base, int64_t offset,
                          uint32_t addrBits);

// Ends a derivation at a register whose value comes from before the instruction. It looks for a
// descriptor that starts at the register's own offset.
nmiAddrExp *regLeaf(Analysis &a, nmiReg reg, uint32_t bits) {
    nmiRegDescCP best = nullptr;
    uint32_t bestBits = 0;
    // Temporaries and registers with a key get no lookup, so they end as a leaf with a null
    // descriptor.
    if (nmiRegIsReg(reg) && !nmiRegKey(reg) && !nmiRegIsTemp(reg)) {
        uint32_t bytes = (bits + 7) / 8;
        for (rangeEntryS *e = nmiExtGetNextRegMapEntry(a.c.processor, nullptr, reg.offset,
                                                       reg.offset + bytes - 1);
             e; e = nmiExtGetNextRegMapEntry(a.c.processor, e, reg.offset, reg.offset + bytes - 1)) {
            auto desc = static_cast<nmiRegDescCP>(rangeGetUserData(e));
            // The range search also returns registers that merely overlap the bytes wanted; one
            // that starts elsewhere would give the wrong part of the value.
            if (!desc || (int64_t)rangeGetLow(e) != reg.offset) {
                continue;
            }
            uint32_t have = nmiExtGetRegDescBits(desc);
            // An exact width ends the search. Otherwise the narrowest wider register wins: for 32
            // bits with candidates of 128 and 64, the 64-bit one is taken and evalAddrExp later
            // cuts it down. Narrower registers are passed over.
            if (have == bits) {
                best = desc;
                break;
            }
            if (have > bits && (!best || have < bestBits)) {
                best = desc;
                bestBits = have;
            }
        }
    }
    return regExp(best, bits);
}

// Gives the written register and its width for nodes with a single destination. Zero means the
// kind is not covered; multiplies have two destinations and are resolved by fromWriter.
uint32_t destinationBits(nmiNode *n, nmiReg *dest) {
    switch (n->type) {
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
    case NMI_MOVE_RPC:
        *dest = n->u.move.rd;
        return n->u.move.bits;
    case NMI_MOVE_EXTEND_RR:
        *dest = n->u.moveExtend.rd;
        return n->u.moveExtend.dstBits;
    case NMI_UNOP_RR:
    case NMI_UNOP_RC:
        *dest = n->u.unop.rd;
        return n->u.unop.bits;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
        *dest = n->u.binop.rd;
        return n->u.binop.bits;
    case NMI_LOAD_RRC:
        *dest = n->u.mem.r;
        return n->u.mem.lsi.dstBits;
    default:
        *dest = NMI_NOREG;
        return 0;
    }
}

// Puts a placeholder in the tree instead of giving up on it, so the rest can still be printed.
// Evaluation of a tree that contains one returns false, because each operator passes on the
// failure of its operands.
nmiAddrExp *unhandled(nmiNode *n, uint32_t bits) {
    iMessage("E", "NMI_AEU", "Returning zero for unhandled address expression node %s",
             nmiNodeText(n).c_str());
    return newExp(NMI_AE_UNHANDLED, bits);
}

// Builds the expression for one half of a widening multiply, depending on which destination
// register is asked for.
nmiAddrExp *mulop(Analysis &a, nmiNode *n, nmiReg reg, uint32_t bits) {
    const nmiOpsMulop &m = n->u.mulop;
    bool low = nmiRegSame(reg, m.rdL);
    nmiAddrExp *x = deriveRegAddrExp(a, n, m.rs1, m.bits);
    nmiAddrExp *y = deriveRegAddrExp(a, n, m.rs2, m.bits);
    // The low half is the same whether or not the operands are widened, so it needs no extension,
    // shift or mask.
    if (low) {
        return binopExp(m.op, x, y, m.bits);
    }
    uint32_t wide = m.bits * 2;
    // The operands are extended separately because the mixed forms treat one as signed and the
    // other as unsigned: NMI_IMULSU sign-extends the first, NMI_IMULUS the second, NMI_IMUL both.
    bool sx = m.op == NMI_IMUL || m.op == NMI_IMULSU;
    bool sy = m.op == NMI_IMUL || m.op == NMI_IMULUS;
    nmiAddrExp *product =
        binopExp(m.op, extendExp(x, sx, wide), extendExp(y, sy, wide), wide);
    // For 32-bit operands the product is 64 bits wide; shifting right by 32 and masking with
    // 0xffffffff leaves the high half, still held in a 64-bit expression.
    nmiAddrExp *shifted = binopExp(NMI_SHR, product, constExp(m.bits, wide), wide);
    (void)bits;
    return binopExp(NMI_AND, shifted, constExp(widthMask(m.bits), wide), wide);
}

// Converts the node that last wrote a register into an expression. Source registers are derived
// starting from this same node, so they are resolved to the values they had before it ran, even
// when it overwrites one of its own sources.
nmiAddrExp *fromWriter(Analysis &a, nmiNode *n, nmiReg reg, uint32_t bits) {
    nmiReg dest;
    uint32_t width = destinationBits(n, &dest);
    // destinationBits reports zero for a multiply, so its width is supplied here and the
    // destination is whichever half matches the request; low is tested first.
    if (n->type == NMI_MULOP_RRR) {
        width = n->u.mulop.bits;
        dest = nmiRegSame(reg, n->u.mulop.rdL) ? n->u.mulop.rdL : n->u.mulop.rdH;
    }
    // The node is known to change the register, but in a way that has no expression form here.
    if (!width) {
        return unhandled(n, bits);
    }
    // This mismatch and the next are reported, and derivation then goes on with the node's own
    // width and operands.
    if (width < bits) {
        iMessage("E", "NMI_AESE",
                 "Address expression has size %u bits, but %u bits required in node %s", width,
                 bits, nmiNodeText(n).c_str());
    }
    if (!nmiRegSame(reg, dest)) {
        iMessage("E", "NMI_AETE", "Address register is not exact target of node %s",
                 nmiNodeText(n).c_str());
    }
    switch (n->type) {
    case NMI_MOVE_RR:
        return deriveRegAddrExp(a, n, n->u.move.rs, n->u.move.bits);
    case NMI_MOVE_EXTEND_RR: {
        const nmiOpsMoveExtend &m = n->u.moveExtend;
        // The source is derived at the source width, so the extension node holds a narrow child. A
        // sign extension from 8 to 32 bits has a child of 8 bits and is itself 32 bits.
        return extendExp(deriveRegAddrExp(a, n, m.rs, m.srcBits), m.sext, m.dstBits);
    }
    case NMI_MOVE_RC:
        return constExp((uint64_t)n->u.move.c, n->u.move.bits);
    case NMI_MOVE_RPC:
        // The PC becomes a register leaf rather than a constant, so it appears by name in the
        // printed expression and in the dependency list.
        return regExp(nmiExtGetPCRegInfo(a.c.processor), n->u.move.bits);
    case NMI_UNOP_RR:
        return unopExp(n->u.unop.op, deriveRegAddrExp(a, n, n->u.unop.rs, n->u.unop.bits),
                       n->u.unop.bits);
    case NMI_UNOP_RC:
        return unopExp(n->u.unop.op, constExp((uint64_t)n->u.unop.c, n->u.unop.bits),
                       n->u.unop.bits);
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC: {
        const nmiOpsBinop &b = n->u.binop;
        // The node type tells which operands are registers; the constant fields are read just for
        // the positions that are not.
        bool firstReg = n->type == NMI_BINOP_RRR || n->type == NMI_BINOP_RRC;
        bool secondReg = n->type == NMI_BINOP_RRR || n->type == NMI_BINOP_RCR;
        nmiAddrExp *x = firstReg ? deriveRegAddrExp(a, n, b.rs1, b.bits)
                                 : constExp((uint64_t)b.c1, b.bits);
        nmiAddrExp *y = secondReg ? deriveRegAddrExp(a, n, b.rs2, b.bits)
                                  : constExp((uint64_t)b.c2, b.bits);
        return binopExp(b.op, x, y, b.bits);
    }
    case NMI_MULOP_RRR:
        if (n->u.mulop.bits == width) {
            return mulop(a, n, reg, bits);
        }
        return unhandled(n, bits);
    case NMI_LOAD_RRC: {
        const nmiLoadStoreInfo &lsi = n->u.mem.lsi;
        // The load node has the width in memory, not that of the destination, so that evaluation
        // reads the right number of bytes.
        nmiAddrExp *load = newExp(NMI_AE_LOAD, lsi.memBits);
        load->domain = lsi.domain;
        load->child1 = accessAddrExp(a, n, lsi.base, lsi.offset, lsi.addrBits);
        // A narrower memory value is wrapped in an extension. An 8-bit load into a 32-bit register
        // becomes an 8-bit load under an 8-to-32 extension, signed or not according to the node's
        // flag.
        if (lsi.memBits != lsi.dstBits) {
            return extendExp(load, (lsi.flags & NMI_LSF_SIGNEXT) != 0, lsi.dstBits);
        }
        return load;
    }
    default:
        return unhandled(n, bits);
    }
}

// Finds what a register holds just before a node. The search starts at the previous node and stops
// at the nearest one that updates the register; fromWriter then calls back here for that node's
// sources. Each step moves to an earlier node, so the recursion ends, at the latest, at the start
// of the list.
nmiAddrExp *deriveRegAddrExp(Analysis &a, nmiNode *from, nmiReg reg, uint32_t bits) {
    uint32_t bytes = (bits + 7) / 8;
    for (nmiNode *n = from ? from->prev : nullptr; n; n = n->prev) {
        // Control does not come back from a call that does not return, so on any path that
        // reaches from it has not run.
        if (n->type == NMI_CALL && (n->u.call.callFlags & NMI_CALL_NORETURN)) {
            continue;
        }
        if (nmiNodeUpdatesReg(n, reg.offset, reg.info, bytes)) {
            return fromWriter(a, n, reg, bits);
        }
    }
    // Nothing earlier in the instruction wrote the register, so its value is the one it had on
    // entry.
    return regLeaf(a, reg, bits);
}

// base + offset at the address width, masked when that width is not a rounded one.
nmiAddrExp *accessAddrExp(Analysis &a, nmiNode *node, nmiReg base, int64_t offset,
                          uint32_t addrBits) {
    uint32_t w = roundWidth(addrBits);
    bool hasBase = nmiRegIsReg(base);
    // Without a base register the offset is the whole address.
    if (!hasBase) {
        return constExp((uint64_t)offset, w);
    }
    nmiAddrExp *e = deriveRegAddrExp(a, node, base, w);
    // A zero offset adds no node, so a plain register address stays a single leaf when the base
    // was not computed within the instruction.
    if (offset) {
        e = binopExp(NMI_ADD, e, constExp((uint64_t)offset, w), w);
    }
    // For a 24-bit address the expression is 32 bits wide and is masked with 0xffffff, which makes
    // the sum wrap at the real address size.
    if (addrBits != w) {
        e = binopExp(NMI_AND, e, constExp(widthMask(addrBits), w), w);
    }
    return e;
}

// ---------------------------------------------------------------------------------------------
// Next PCs and memory accesses.

void addNextPC(Analysis &a, nmiAddrExp *exp, uint32_t hint, bool delaySlot, int64_t offset) {
    nmiNextPC *r = allocZeroed<nmiNextPC>();
    r->exp = exp;
    r->hint = hint;
    r->delaySlot = delaySlot;
    r->offset = offset;
    nmiInstructionAttrs *attrs = a.attrs;
    (attrs->lastNextPC ? attrs->lastNextPC->next : attrs->firstNextPC) = r;
    attrs->lastNextPC = r;
}

void constTarget(Analysis &a, uint64_t target, uint32_t hint, bool ds, uint32_t width) {
    int64_t offset = 0;
    if (hint & NMI_HINT_RELATIVE) {
        // Measured from the address of the instruction's first node, using the target before
        // constExp cuts it to width. The unsigned subtraction wraps, so a target of 0xff0 from
        // 0x1000 gives -16.
        offset = (int64_t)(target - a.c.firstNode->thisPC);
    }
    addNextPC(a, constExp(target, width), hint, ds, offset);
}

void regTarget(Analysis &a, nmiNode *n, uint32_t hint, bool ds, uint32_t width) {
    // A computed target has no fixed distance, so the offset is recorded as zero. The target
    // register is derived from the jump node, which includes any earlier arithmetic in the same
    // instruction.
    addNextPC(a, deriveRegAddrExp(a, n, n->u.jump.targetReg, width), hint, ds, 0);
}

// Walks the nodes forward and records one entry for each jump, plus a fall-through entry where a
// conditional jump ends the instruction.
void nextPCs(Analysis &a) {
    // Target width comes from the virtual address size of the instruction bus, rounded up to an
    // expression width.
    uint32_t width = roundWidth(nmiExtGetDictIBusBitsVA(a.c.request->dict));
    for (nmiNode *n = a.c.firstNode; n; n = n->next) {
        // This is a view into a union and is bound before the type is known; its fields may be
        // read just in the jump cases below.
        const nmiOpsJump &j = n->u.jump;
        bool last = n == a.c.lastNode;
        switch (n->type) {
        case NMI_J:
        case NMI_J_POST_DS:
            constTarget(a, j.target, j.link.hint, false, width);
            break;
        case NMI_J_ENTER_DSC:
            // This kind reports the following address instead of the target, and carries no hint.
            constTarget(a, j.next, 0, false, width);
            break;
        case NMI_J_PRE_DS:
            // The forms ahead of a delay slot are flagged, so that a caller can tell that the slot
            // instruction runs before control moves.
            constTarget(a, j.target, j.link.hint, true, width);
            break;
        case NMI_JR:
        case NMI_JR_POST_DS:
            regTarget(a, n, j.link.hint, false, width);
            break;
        case NMI_JR_PRE_DS:
            regTarget(a, n, j.link.hint, true, width);
            break;
        case NMI_B:
        case NMI_B_POST_DS:
            constTarget(a, j.target, j.link.hint, false, width);
            // A conditional jump in the middle of the list continues with the later nodes of the
            // same instruction when not taken. Just as the last node does its untaken path lead to
            // another address.
            if (last) {
                constTarget(a, j.next, HINT_FALL_THROUGH, false, width);
            }
            break;
        case NMI_B_PRE_DS:
            constTarget(a, j.target, j.link.hint, true, width);
            break;
        case NMI_BR:
        case NMI_BR_POST_DS:
            regTarget(a, n, j.link.hint, false, width);
            if (last) {
                constTarget(a, j.next, HINT_FALL_THROUGH, false, width);
            }
            break;
        case NMI_BR_PRE_DS:
            regTarget(a, n, j.link.hint, true, width);
            break;
        default:
            break;
        }
    }
}

// Collects the registers that an address depends on by visiting the whole tree. The address below
// a load node is visited too, so for a pointer fetched from memory the registers that located it
// are included.
void addDepends(nmiRegList **list, const nmiAddrExp *e) {
    if (!e) {
        return;
    }
    // Leaves with no descriptor have nothing to list.
    if (e->kind == NMI_AE_REG && e->reg) {
        listAdd(nullptr, list, e->reg);
    }
    addDepends(list, e->child1);
    addDepends(list, e->child2);
}

// Records one memory access, dropping exact repeats. The derived address belongs to the new
// record, or is released here when an equal one is already present.
void addAccess(Analysis &a, nmiNode *n, uint32_t type, memDomain *domain, nmiReg base,
               int64_t offset, uint32_t addrBits, uint32_t memBits) {
    nmiAddrExp *exp = accessAddrExp(a, n, base, offset, addrBits);
    for (nmiMemAccess *m = a.attrs->firstMemAccess; m; m = m->next) {
        // Address alone is not enough: a load and a store to the same place, or accesses of 16 and
        // 32 bits, are kept as separate entries.
        if (m->domain == domain && m->type == type && m->memBits == memBits &&
            sameExp(m->exp, exp)) {
            freeExp(exp);
            return;
        }
    }
    nmiMemAccess *m = allocZeroed<nmiMemAccess>();
    m->domain = domain;
    m->exp = exp;
    m->type = type;
    m->memBits = memBits;
    // Built after the duplicate check, so a dropped access has no dependency list to clean up.
    addDepends(&m->firstDepend, exp);
    nmiInstructionAttrs *attrs = a.attrs;
    (attrs->lastMemAccess ? attrs->lastMemAccess->next : attrs->firstMemAccess) = m;
    attrs->lastMemAccess = m;
}

void memAccesses(Analysis &a) {
    for (nmiNode *n = a.c.firstNode; n; n = n->next) {
        switch (n->type) {
        case NMI_STORE_RRC:
        case NMI_STORE_CRC:
        case NMI_LOAD_RRC: {
            const nmiLoadStoreInfo &lsi = n->u.mem.lsi;
            addAccess(a, n, n->type == NMI_LOAD_RRC ? NMI_MA_LOAD : NMI_MA_STORE, lsi.domain,
                      lsi.base, lsi.offset, lsi.addrBits, lsi.memBits);
            break;
        }
        case NMI_PRELOAD_RC: {
            const nmiOpsPreload &p = n->u.preload;
            // The preload kind is used as a distance from the first preload type, so the two
            // enumerations must keep the same order, and so must the name table in accessTypeName.
            // A preload transfers no data width, hence the zero.
            addAccess(a, n, NMI_MA_PRELOAD_LOAD + p.kind, p.domain, p.base, p.offset, p.addrBits,
                      0);
            break;
        }
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The computation.

void analyse(nmiContext &c, void *data) {
    auto *attrs = static_cast<nmiInstructionAttrs *>(data);
    amBlockRequest &r = *c.request;
    // An instruction that produced no nodes has nothing for the passes to work on.
    if (c.firstNode) {
        nmiBlockDesc desc = {&r, 1};
        nmiPassFixupPreAttrs();
        nmiPassFixupOptNormal(&desc, nullptr);
        nmiPassFixupPostAttrs();
    }
    attrs->processor = c.processor;
    if (attrs->requested & NMI_IA_READ_REGS) {
        // This call also removes the bytes covered by registers from the mask. If ranges are
        // requested as well, they hold the remainder; without the register request they hold the
        // full set.
        regsFromMask(c.processor, &attrs->readMask, &attrs->readRegs);
    }
    if (attrs->requested & NMI_IA_WRITTEN_REGS) {
        regsFromMask(c.processor, &attrs->writtenMask, &attrs->writtenRegs);
    }
    Analysis a{c, attrs};
    // The node check protects constTarget, which reads the first node's address for relative
    // jumps.
    if ((attrs->requested & NMI_IA_NEXT_PC) && c.firstNode) {
        nextPCs(a);
    }
    if (attrs->requested & NMI_IA_MEM_ACCESS) {
        memAccesses(a);
    }
    if (attrs->requested & NMI_IA_NODES) {
        // Ownership moves to the attributes and the context's list is emptied, so the nodes are
        // not reachable from both. nmiFreeInstructionAttrs releases them later.
        attrs->firstNode = c.firstNode;
        attrs->lastNode = c.lastNode;
        c.firstNode = c.lastNode = nullptr;
    }
    if (attrs->requested & NMI_IA_FETCH) {
        // The same handover is made for the fetch records.
        attrs->firstFetch = c.fetchFirst;
        attrs->lastFetch = c.fetchLast;
        c.fetchFirst = c.fetchLast = nullptr;
    }
    // The mask may have served just as input for the register list, so it is cleared here if the
    // caller did not ask for ranges.
    if (!(attrs->requested & NMI_IA_READ_RANGES)) {
        nmiMaskResetAll0(&attrs->readMask);
    }
    if (!(attrs->requested & NMI_IA_WRITTEN_RANGES)) {
        nmiMaskResetAll0(&attrs->writtenMask);
    }
}

// ---------------------------------------------------------------------------------------------
// Evaluation.

bool evalAddrExp(vmiProcessorP processor, const nmiAddrExp *e, uint8_t *out) {
    uint32_t bytes = (e->bits + 7) / 8;
    switch (e->kind) {
    case NMI_AE_UNHANDLED:
        return false;
    case NMI_AE_CONST:
        memcpy(out, &e->value, std::min<uint32_t>(bytes, 8));
        return true;
    case NMI_AE_REG: {
        if (!e->reg) {
            return false;
        }
        uint32_t regBytes = (nmiExtGetRegDescBits(e->reg) + 7) / 8;
        // When the expression is at least as wide as the register, the register is read straight
        // into the output.
        if (bytes >= regBytes) {
            return nmiExtReadReg(processor, e->reg, out);
        }
        // A register wider than the expression is read whole and then cut down, since reading it
        // directly would run past the caller's buffer. For a 32-bit expression over a 64-bit
        // register, 8 bytes are read and 4 are copied.
        uint8_t whole[64] = {};
        if (regBytes > sizeof whole || !nmiExtReadReg(processor, e->reg, whole)) {
            return false;
        }
        uint32_t keep = bytes <= 1 ? 1 : bytes <= 2 ? 2 : bytes <= 4 ? 4 : 8;
        memcpy(out, whole, std::min(keep, bytes));
        return true;
    }
    case NMI_AE_EXTEND: {
        // Starting from zero is what performs the zero extension, because the child fills just its
        // own low bytes.
        uint64_t v = 0;
        uint32_t from = e->child1->bits;
        // Children of other widths cannot be evaluated, and the extension then fails as a whole.
        if ((from != 8 && from != 16 && from != 32) || !evalAddrExp(processor, e->child1,
                                                                   (uint8_t *)&v)) {
            return false;
        }
        if (e->sext) {
            // Moves the child's sign bit to bit 63 and shifts back arithmetically. For 8 bits,
            // 0x80 becomes 0xffffffffffffff80, and a 32-bit result keeps 0xffffff80.
            v = (uint64_t)((int64_t)(v << (64 - from)) >> (64 - from));
        }
        memcpy(out, &v, std::min<uint32_t>(bytes, 8));
        return true;
    }
    case NMI_AE_UNOP: {
        uint64_t v = 0, result = 0;
        // The evaluator has to be given room for flags; they play no part in an address and are
        // discarded.
        uint8_t flags[5] = {};
        if (!evalAddrExp(processor, e->child1, (uint8_t *)&v) ||
            !nmiExtEvaluateUnop(e->op, e->bits, v, &result, flags)) {
            return false;
        }
        memcpy(out, &result, std::min<uint32_t>(bytes, 8));
        return true;
    }
    case NMI_AE_BINOP: {
        uint64_t x = 0, y = 0, result = 0;
        uint8_t flags[5] = {};
        if (!evalAddrExp(processor, e->child1, (uint8_t *)&x) ||
            !evalAddrExp(processor, e->child2, (uint8_t *)&y) ||
            !nmiExtEvaluateBinop(e->op, e->bits, x, y, &result, flags)) {
            return false;
        }
        memcpy(out, &result, std::min<uint32_t>(bytes, 8));
        return true;
    }
    case NMI_AE_LOAD: {
        // Zeroed because an address of 16 or 32 bits fills just part of the variable.
        uint64_t address = 0;
        if (!evalAddrExp(processor, e->child1, (uint8_t *)&address)) {
            return false;
        }
        return nmiExtEvaluateLoad(e->domain, address, out, bytes);
    }
    default:
        ZLK_ABORT("unexpected expression type %u", e->kind);
    }
}

// ---------------------------------------------------------------------------------------------
// Printing.

const char *const classNames[29] = {
    "NOP",      "INTEGER",  "FLOAT",   "DSP",      "MULTIPLY",   "DIVIDE",  "FMA",
    "SIMD",     "TRIG",     "LOG",     "RECIP",    "SQRT",       "SYSREG",  "IBARRIER",
    "DBARRIER", "ABARRIER", "ICACHE",  "DCACHE",   "MMU",        "ATOMIC",  "EXCLUSIVE",
    "HINT",     "SYSTEM",   "FCONVERT", "FCOMPARE", "BRANCH",    "BRANCH_DS", "BRANCH_DSA",
    "OPAQUE_INT",
};

// Bits 0 to 28 have fixed names and must stay in step with the table. Bits 48 to 63 map to CUSTOM1
// to CUSTOM16, as 48 - 47 is 1; those between have no name.
std::string className(uint32_t bit) {
    if (bit < 29) {
        return classNames[bit];
    }
    if (bit >= 48) {
        return "CUSTOM" + std::to_string(bit - 47);
    }
    return "*unknown*";
}

const char *accessTypeName(uint32_t type) {
    static const char *const names[] = {"load", "store", "preload-for-load", "preload-for-store",
                                        "preload-for-fetch"};
    return type < 5 ? names[type] : "?";
}

// Prints a tree in prefix form, with the current value after each node except constants. Passing
// null attributes leaves the values out.
void printExp(nmiInstructionAttrs *attrs, const nmiAddrExp *e, bool signedConst) {
    switch (e->kind) {
    case NMI_AE_UNHANDLED:
        iPrintf("<UNHANDLED_NODE>");
        break;
    case NMI_AE_CONST:
        if (signedConst) {
            // Sign-extends from the expression's own width before printing, so 0xfffffffc at 32
            // bits appears as -4.
            int64_t v = e->bits < 64 ? (int64_t)(e->value << (64 - e->bits)) >> (64 - e->bits)
                                     : (int64_t)e->value;
            iPrintf("%ld", v);
        } else {
            iPrintf("0x%lx", e->value);
        }
        // Returns instead of breaking, which skips the current value: for a constant it would
        // repeat the number.
        return;
    case NMI_AE_REG:
        iPrintf("%s", e->reg ? nmiExtGetRegDescName(e->reg) : "UNKNOWN_REGISTER");
        break;
    case NMI_AE_EXTEND:
        iPrintf("(%cext-%u-to-%u ", e->sext ? 's' : 'z', e->child1->bits, e->bits);
        printExp(attrs, e->child1, false);
        iPrintf(")");
        break;
    case NMI_AE_UNOP:
        iPrintf("(%s ", e->opName);
        // The operator's table entry decides whether constant operands read better as signed. The
        // range test comes first so that an unknown operator does not index past the table.
        printExp(attrs, e->child1, e->op < NMI_UNOP_COUNT && nmiUnopAttrs[e->op].signedConst);
        iPrintf(")");
        break;
    case NMI_AE_BINOP: {
        bool s = e->op < NMI_BINOP_COUNT && nmiBinopAttrs[e->op].signedConst;
        iPrintf("(%s ", e->opName);
        printExp(attrs, e->child1, s);
        iPrintf(", ");
        printExp(attrs, e->child2, s);
        iPrintf(")");
        break;
    }
    case NMI_AE_LOAD:
        iPrintf("[");
        printExp(attrs, e->child1, false);
        iPrintf("]");
        break;
    default:
        break;
    }
    if (attrs) {
        uint8_t value[64] = {};
        uint32_t bytes = std::min<uint32_t>((e->bits + 7) / 8, sizeof value);
        // Every level evaluates its own subtree again, so printing a load node also performs the
        // load through evalAddrExp.
        if (evalAddrExp(attrs->processor, e, value)) {
            iPrintf(" {current value:0x");
            // Bytes are stored low first, so they are printed from the top down. A 32-bit value of
            // 0x1234 comes out as 00001234.
            for (uint32_t i = bytes; i-- > 0;) {
                iPrintf("%02x", value[i]);
            }
            iPrintf("}");
        } else {
            iPrintf(" {current value UNKNOWN}");
        }
    }
}

// A private context in which kept nodes can be freed.
void freeNodes(nmiNode *first, nmiNode *last) {
    if (!first) {
        return;
    }
    nmiContext c{};
    c.firstNode = first;
    c.lastNode = last;
    // Node freeing works on the current context, so the list is placed in a temporary one that is
    // made current for the loop and then swapped back.
    nmiContext *previous = nmiSetContext(&c);
    // The loop relies on each free unlinking the node from the context's tail; the node list is
    // empty when the tail becomes null.
    while (c.lastNode) {
        nmiFreeNodeNoOptOk(c.lastNode);
    }
    nmiSetContext(previous);
}

void freeFetchRecords(nmiFetchRecord *first, nmiFetchRecord *last) {
    if (!first) {
        return;
    }
    nmiContext c{};
    c.fetchFirst = first;
    c.fetchLast = last;
    // The context is passed explicitly, so unlike freeNodes this needs no switch of the current
    // one.
    nmidrv::freeAllFetchRecords(c);
}

} // namespace

// Morphs one instruction and returns its attributes, with only the requested parts filled in. The
// caller owns the result and releases it with nmiFreeInstructionAttrs.
nmiInstructionAttrs *nmiGetInstructionAttrs(vmiProcessorP processor, amBlockRequest *request,
                                            uint32_t requested, bool optimise) {
    auto *attrs = allocZeroed<nmiInstructionAttrs>();
    attrs->requested = requested;
    // Overwrites whatever the request held in this field, and does not restore it.
    request->attrs = REQ_ATTRIBUTES;
    // The context lives on this stack frame, which is why analyse has to detach the nodes and
    // fetch records that the attributes keep.
    nmiContext c{};
    c.baseKeys[1] = NMI_WINDOW_BASE_OFFSET;
    c.pendingRounding = NMI_FPR_CURRENT;
    // attrs is passed twice: once for the morph itself and once as the data that analyse receives.
    nmidrv::morphForAttributes(processor, &c, request, attrs, optimise, analyse, attrs);
    // Set here as well as in the callback, so the field does not depend on the callback having
    // run.
    attrs->processor = processor;
    return attrs;
}

// Releases everything the attributes own; null is accepted. Parts that were not requested are null
// or empty and pass through the helpers unharmed. Pointers obtained from the accessors are invalid
// afterwards, and user data attached to the list entries is left to whoever set it.
void nmiFreeInstructionAttrs(nmiInstructionAttrs *attrs) {
    if (!attrs) {
        return;
    }
    freeNodes(attrs->firstNode, attrs->lastNode);
    freeFetchRecords(attrs->firstFetch, attrs->lastFetch);
    nmiMaskResetAll0(&attrs->readMask);
    nmiMaskResetAll0(&attrs->writtenMask);
    freeList(attrs->readRegs);
    freeList(attrs->writtenRegs);
    for (nmiNextPC *r = attrs->firstNextPC; r;) {
        // The successor is saved first, because the record is released within the loop body.
        nmiNextPC *next = r->next;
        freeExp(r->exp);
        release(r);
        r = next;
    }
    for (nmiMemAccess *m = attrs->firstMemAccess; m;) {
        nmiMemAccess *next = m->next;
        freeExp(m->exp);
        freeList(m->firstDepend);
        release(m);
        m = next;
    }
    release(attrs);
}

// Prints just the sections that have content, so the output follows what was requested. Register
// values and the condition result describe the processor at the time of printing, not at the time
// of the morph.
void nmiPrintInstructionAttrs(nmiInstructionAttrs *attrs) {
    if (!attrs) {
        return;
    }
    // Nodes and expressions are printed with the processor's own context current. Without one the
    // current context is left as it is, and the restore at the end is skipped too.
    nmiContext *own = attrs->processor ? nmiExtGetProcNMIContext(attrs->processor) : nullptr;
    nmiContext *previous = own ? nmiSetContext(own) : nmiState.current;
    if (attrs->iclass) {
        iPrintf("\n  class ");
        const char *sep = "";
        for (uint32_t bit = 0; bit < 64; bit++) {
            if (attrs->iclass & (1ULL << bit)) {
                iPrintf("%s%s", sep, className(bit).c_str());
                sep = "|";
            }
        }
        iPrintf("\n");
    }
    if (attrs->condition) {
        // Zero stands for no condition here, so an instruction without one prints nothing.
        iPrintf("\n  condition %u (%c)\n", attrs->condition,
                nmiEvaluateInstructionCondition(attrs) ? 'T' : 'F');
    }
    if (attrs->firstNode) {
        iPrintf("\n");
        for (nmiNode *n = attrs->firstNode; n; n = n->next) {
            nmiPrintNode(n);
        }
    }
    if (attrs->firstFetch) {
        iPrintf("\n");
        for (nmiFetchRecord *f = attrs->firstFetch; f; f = f->next) {
            // The upper bound is inclusive: 4 bytes fetched at 0x1000 print as 0x1000:0x1003.
            iPrintf("  fetch 0x%lx:0x%lx\n", f->low, f->low + f->bytes - 1);
        }
    }
    if (attrs->readRegs || attrs->readMask || attrs->writtenRegs || attrs->writtenMask) {
        iPrintf("\n");
        for (nmiRegList *r = attrs->readRegs; r; r = r->next) {
            iPrintf("  read  %s\n", nmiExtGetRegDescName(r->reg));
        }
        // Ranges follow the registers and, when both were requested, show just the bytes that no
        // register accounted for.
        for (mrRange *r = attrs->readMask; r; r = mrGetNext(r)) {
            iPrintf("  read  %ld:%ld\n", mrGetLow(r), mrGetHigh(r));
        }
        for (nmiRegList *r = attrs->writtenRegs; r; r = r->next) {
            iPrintf("  write %s\n", nmiExtGetRegDescName(r->reg));
        }
        for (mrRange *r = attrs->writtenMask; r; r = mrGetNext(r)) {
            iPrintf("  write %ld:%ld\n", mrGetLow(r), mrGetHigh(r));
        }
    }
    if (attrs->firstNextPC) {
        iPrintf("\n");
        for (nmiNextPC *r = attrs->firstNextPC; r; r = r->next) {
            iPrintf("  next PC ");
            printExp(attrs, r->exp, false);
            if (r->hint) {
                iPrintf(" %s", nmiHintText(r->hint));
            }
            if (r->delaySlot) {
                iPrintf(" (DS)");
            }
            iPrintf("\n");
        }
    }
    if (attrs->firstMemAccess) {
        iPrintf("\n");
        for (nmiMemAccess *m = attrs->firstMemAccess; m; m = m->next) {
            iPrintf("  %u-bit %s address (bits %u): ", m->memBits, accessTypeName(m->type),
                    m->exp->bits);
            printExp(attrs, m->exp, false);
            iPrintf("\n");
            for (nmiRegList *d = m->firstDepend; d; d = d->next) {
                iPrintf("    depend %s\n", nmiExtGetRegDescName(d->reg));
            }
        }
    }
    if (own) {
        nmiSetContext(previous);
    }
}

// Evaluates against any processor, not just the one the attributes came from. The result buffer
// must hold the expression's width rounded up to whole bytes: 4 bytes for 32 bits, 2 for 12.
bool nmiEvaluateAddrExpProcessor(vmiProcessorP processor, nmiAddrExp *exp, void *result) {
    if (!exp) {
        return false;
    }
    // evalAddrExp may write fewer bytes than the width, for instance when a register is narrower
    // than the expression, so the upper bytes are cleared beforehand.
    memset(result, 0, (exp->bits + 7) / 8);
    return evalAddrExp(processor, exp, static_cast<uint8_t *>(result));
}

bool nmiEvaluateAddrExp(nmiInstructionAttrs *attrs, nmiAddrExp *exp, void *result) {
    return attrs && nmiEvaluateAddrExpProcessor(attrs->processor, exp, result);
}

// Needs non-null attributes, and tests the condition against the processor's present state, so the
// answer can change between calls.
bool nmiEvaluateInstructionCondition(nmiInstructionAttrs *attrs) {
    return nmiExtEvaluateInstructionCondition(attrs->processor, attrs->condition);
}

// Accessors.
void nmiSetInstructionAttrsUserData(nmiInstructionAttrs *a, void *u) { a->userData = u; }
void *nmiGetInstructionAttrsUserData(nmiInstructionAttrs *a) { return a->userData; }
uint64_t nmiGetInstructionClass(nmiInstructionAttrs *a) { return a->iclass; }
uint32_t nmiGetInstructionCondition(nmiInstructionAttrs *a) { return a->condition; }

// As with the other getters for a first element, null attributes give null, so a loop over them
// simply does not run. The getters for a next element need a valid one.
nmiFetchRecord *nmiGetFirstFetchRecord(nmiInstructionAttrs *a) { return a ? a->firstFetch : nullptr; }
nmiFetchRecord *nmiGetNextFetchRecord(nmiFetchRecord *r) { return r->next; }
uint64_t nmiGetFetchRecordLow(nmiFetchRecord *r) { return r->low; }
// Inclusive address of the last byte, matching the ranges shown by nmiPrintInstructionAttrs.
uint64_t nmiGetFetchRecordHigh(nmiFetchRecord *r) { return r->low + r->bytes - 1; }
const uint8_t *nmiGetFetchRecordBytes(nmiFetchRecord *r) { return r->data; }
void nmiSetFetchRecordUserData(nmiFetchRecord *r, void *u) { r->userData = u; }
void *nmiGetFetchRecordUserData(nmiFetchRecord *r) { return r->userData; }

// Null when ranges were not requested, since analyse clears the mask in that case.
mrRange *nmiGetFirstReadRange(nmiInstructionAttrs *a) { return a ? a->readMask : nullptr; }
mrRange *nmiGetFirstWrittenRange(nmiInstructionAttrs *a) { return a ? a->writtenMask : nullptr; }

nmiRegList *nmiGetFirstReadReg(nmiInstructionAttrs *a) { return a ? a->readRegs : nullptr; }
nmiRegList *nmiGetFirstWrittenReg(nmiInstructionAttrs *a) { return a ? a->writtenRegs : nullptr; }
nmiRegList *nmiGetRegListNext(nmiRegList *e) { return e->next; }
nmiRegDescCP nmiGetRegListReg(nmiRegList *e) { return e->reg; }
void nmiSetRegListUserData(nmiRegList *e, void *u) { e->userData = u; }
void *nmiGetRegListUserData(nmiRegList *e) { return e->userData; }

nmiNextPC *nmiGetFirstNextPC(nmiInstructionAttrs *a) { return a ? a->firstNextPC : nullptr; }
nmiNextPC *nmiGetNextNextPC(nmiNextPC *r) { return r->next; }
// The expression stays owned by the attributes; a caller may evaluate it but must not free it.
nmiAddrExp *nmiGetNextPCAddrExp(nmiNextPC *r) { return r->exp; }
// Zero unless the hint marks the target as relative, so the hint is needed to tell a missing
// offset from a real distance of zero.
int64_t nmiGetNextPCOffset(nmiNextPC *r) { return r->offset; }
uint32_t nmiGetNextPCHint(nmiNextPC *r) { return r->hint; }
uint8_t nmiGetNextPCDS(nmiNextPC *r) { return r->delaySlot; }
void nmiSetNextPCUserData(nmiNextPC *r, void *u) { r->userData = u; }
void *nmiGetNextPCUserData(nmiNextPC *r) { return r->userData; }

nmiMemAccess *nmiGetFirstMemAccess(nmiInstructionAttrs *a) { return a ? a->firstMemAccess : nullptr; }
nmiMemAccess *nmiGetNextMemAccess(nmiMemAccess *m) { return m->next; }
memDomain *nmiGetMemAccessDomain(nmiMemAccess *m) { return m->domain; }
nmiAddrExp *nmiGetMemAccessAddrExp(nmiMemAccess *m) { return m->exp; }
nmiRegList *nmiGetMemAccessFirstDepend(nmiMemAccess *m) { return m->firstDepend; }
// Returns the full access type, which separates loads, stores and the preload kinds, and is not a
// plain yes or no.
uint32_t nmiGetMemAccessLoad(nmiMemAccess *m) { return m->type; }
// Zero for preloads, which are recorded without a data width.
uint32_t nmiGetMemAccessMemBits(nmiMemAccess *m) { return m->memBits; }
void nmiSetMemAccessUserData(nmiMemAccess *m, void *u) { m->userData = u; }
void *nmiGetMemAccessUserData(nmiMemAccess *m) { return m->userData; }
