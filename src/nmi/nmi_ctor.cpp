// Node constructors: one per opcode, plus the argument and call constructors. A constructor fixes
// the node's operand layout and applies a few local simplifications; it does not validate its
// operands (the morph-time interface does that first).
#include <bit>
#include <cstring>
#include <initializer_list>

#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmimt.h"

namespace {

// Needs a current context: a constructor called while nmiState.current is null would dereference
// null.
nmiContext &cxt() { return *nmiState.current; }

// True while an instruction is morphed for its attributes. The simplifications below are then
// skipped, so that the nodes still name the registers the model gave, even where the move would
// have no effect.
bool inAttrs() { return nmiState.current->attrsObject != nullptr; }

// Allocates and places a node of the type; every constructor starts here.
nmiNode *make(nmiAddr pc, nmiNode *before, nmiType type) {
    nmiNode *node = newNode(pc, before, type);
    ZLK_ASSERT(node->type == type, "wrong node type");
    return node;
}

// Rounds up to a width of 8, 16, 32 or 64: 0 gives 8, 20 gives 32, and anything above 64 is held
// at 64.
uint32_t roundWidth(uint32_t bits) {
    return bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 32 ? 32 : 64;
}

// Takes the pending address mask: the address width it allows. A mask narrower than the
// domain cuts the address; a wider one says that the model's addresses have more bits than the
// domain: the access keeps them all, and the memory model faults an address that the domain
// cannot hold rather than let it wrap onto low memory.
uint32_t consumeAddressMask(uint32_t bits) {
    // The width comes from the highest set bit, so holes and low zeros in the mask do not count:
    // 0xffffffff and 0xfffffff0 both give 32. A zero mask means none is pending and bits is
    // returned unchanged. Clearing the mask makes it apply to a single access, so this must be
    // called once per node.
    uint64_t mask = cxt().addressMask;
    if (mask) {
        bits = 64 - (uint32_t)std::countl_zero(mask);
        cxt().addressMask = 0;
    }
    return bits;
}

void fillLoadStore(nmiLoadStoreInfo &lsi, int64_t offset, nmiReg base, memDomain *domain,
                   uint32_t endian, uint8_t sext, uint32_t accessFlags, uint32_t dstBits,
                   uint32_t memBits) {
    // Fills the record shared by loads, stores and probes: it settles domain and address width
    // first, then normalises the offset with that width, then packs the flags. The order matters,
    // because both the offset and NMI_LSF_ADDR64 depend on the final width.
    nmiContext &c = cxt();
    uint32_t flags = 0;
    uint32_t addrBits;
    if (domain) {
        addrBits = nmiExtGetDomainAddressBits(domain);
        // Marks that the model named the domain itself. Without the flag the domain below is the
        // context's default data domain.
        flags |= NMI_LSF_DOMAIN;
    } else {
        domain = c.dataDomain;
        // With a request, the width comes from its dictionary's data bus rather than from the
        // domain. With no request the default domain decides, and with neither the width is 64.
        addrBits = c.request ? nmiExtGetDictDBusBits(c.request->dict)
                   : domain  ? nmiExtGetDomainAddressBits(domain)
                             : 64;
        // Only accesses through the default domain take over this block attribute; an explicit
        // domain leaves the flag clear.
        if (c.blockAttrs & NMI_BA_BIT27) {
            flags |= NMI_LSF_ATTR27;
        }
    }
    addrBits = consumeAddressMask(addrBits);

    // An offset whose top address bit is set is really negative and gets sign-extended: with 32
    // address bits, 0xfffffffc becomes -4. Widths 0 and 64 are left out, the first because the
    // shift count would wrap, the second because there is nothing to extend. Negative offsets are
    // already in the right form.
    if (offset > 0 && addrBits && addrBits < 64 && ((uint64_t)offset >> (addrBits - 1)) & 1) {
        uint32_t shift = 64 - addrBits;
        offset = (int64_t)((uint64_t)offset << shift) >> shift;
    }
    if (addrBits > 32) {
        flags |= NMI_LSF_ADDR64;
    }
    uint32_t bytes = memBits / 8;
    uint32_t caller = accessFlags & 7;
    // Sizes that are a power of two from 2 to 128 bytes keep the caller's lowest access flag. For
    // others, such as 1 byte or the 10 bytes of an 80-bit access, that flag is cleared, since they
    // have no natural alignment to check.
    bool naturallyAligned = bytes >= 2 && bytes <= 128 && std::has_single_bit(bytes);
    if (!naturallyAligned) {
        caller &= ~1u;
    }
    // The three caller bits land in flag bits 1 to 3: a caller value of 5 becomes 0xa.
    flags |= caller << 1;
    // A single byte has no byte order, so 8-bit accesses ignore endian and look the same for both
    // settings.
    if (endian && memBits != 8) {
        flags |= NMI_LSF_BIGENDIAN;
    }
    // Equal widths leave no upper bits to fill. Stores and probes pass the same width twice, so
    // they do not get this flag.
    if (sext && dstBits != memBits) {
        flags |= NMI_LSF_SIGNEXT;
    }

    lsi.offset = offset;
    lsi.base = base;
    lsi.domain = domain;
    lsi.cgWord = 0;
    lsi.flags = flags;
    lsi.memBits = memBits;
    lsi.dstBits = dstBits;
    lsi.addrBits = (uint8_t)addrBits;
    // Nodes made for attributes are read rather than run, so they carry no fence.
    lsi.fence = (c.blockAttrs & NMI_BA_MEMFENCE) && !inAttrs() ? 1 : 0;
    // Without the scheduler root's fence (no read or write callback, device or stop handler)
    // the dictionary's fence comes from simulated exceptions alone: an access either completes
    // without touching a register or leaves the block.
    if (lsi.fence && nmiState.lightFence && !nmiExtRootMemFence(c.processor)) {
        lsi.fence |= NMI_LSL_LIGHT;
    }
}

void fillFPConfig(nmiFPConfig &cfg, nmiReg flags, const pcFPUConfig *config, uint32_t count,
                  uint32_t rounding, uint8_t loop) {
    // A null config stands for the processor's own one. It is resolved first because the
    // per-element test below reads it. The config is kept as a pointer, so it must outlive the
    // node.
    nmiContext &c = cxt();
    if (!config) {
        config = nmiExtGetFPUConfig(c.processor);
    }
    cfg.flags = flags;
    // The per-element flags sit one byte beyond the flags register. They exist only if there is a
    // flags register at all and the config asks for them; otherwise NMI_NOREG tells readers to
    // skip them.
    cfg.perElemFlags = nmiRegIsReg(flags) && nmiExtFPUPerElementFlags(config)
                           ? nmimtRegDelta(flags, 1)
                           : NMI_NOREG;
    cfg.config = config;
    cfg.count = count;
    cfg.rounding = rounding;
    // Packs two conditions into one byte: whether the node was made inside a compound operation,
    // which is context state at this moment, and whether the caller runs it as a loop.
    cfg.bits = (c.inCompound ? NMI_FPC_COMPOUND : 0) | (loop ? NMI_FPC_LOOP : 0);
}

// The one helper behind the label jumps here. It counts the reference on the label, so its callers
// must not count it again, and label must not be null.
nmiNode *labelJump(nmiAddr pc, nmiNode *before, nmiType type, nmiLabel *label) {
    nmiNode *node = make(pc, before, type);
    node->u.labelJump.label = label;
    label->refCount++;
    return node;
}

// Fills the link record alone. The caller adds what differs by type: a constant target or target
// register, a flag with its select value, and the fall-through address.
nmiNode *jump(nmiAddr pc, nmiNode *before, nmiType type, uint64_t addressMask, uint64_t returnAddr,
              nmiReg linkReg, uint32_t hint, uint64_t linkValue) {
    nmiNode *node = make(pc, before, type);
    nmiLinkRecord &link = node->u.jump.link;
    link.addressMask = addressMask;
    link.returnAddr = returnAddr;
    link.linkReg = linkReg;
    link.hint = hint;
    link.linkValue = linkValue;
    return node;
}

nmiNode *arg(nmiAddr pc, nmiNode *before, nmiType type, uint32_t bytes, uint32_t slotClass) {
    nmiNode *node = make(pc, before, type);
    node->u.arg.slotClass = slotClass;
    // Parameters take at least 8 bytes, so a 32-bit value still gets a full slot. The slot class
    // is 1 for the double argument below and 0 for the integer and pointer ones; register
    // arguments pass their own.
    nmiExtGetParamDesc(node, bytes < 8 ? 8 : bytes, slotClass);
    return node;
}

// Rounds up to whole 32-bit words: 1 bit gives 4 bytes, 33 give 8 and 80 give 12. Anything below 8
// is then raised to 8 by arg.
uint32_t regArgBytes(uint32_t bits) { return (bits + 31) / 32 * 4; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Registers and moves.

nmiNode *nmiAlloc_NOP(nmiAddr pc, nmiNode *before) { return make(pc, before, NMI_NOP); }

// Shared by the touch, kill and write-back nodes, which have the same operands and differ in type
// alone.
static nmiNode *regWidth(nmiAddr pc, nmiNode *before, nmiType type, nmiReg r, uint32_t bits) {
    nmiNode *node = make(pc, before, type);
    node->u.reg.r = r;
    node->u.reg.bits = bits;
    return node;
}

nmiNode *nmiAlloc_TOUCH_R(nmiAddr pc, nmiNode *before, nmiReg r, uint32_t bits) {
    return regWidth(pc, before, NMI_TOUCH_R, r, bits);
}
nmiNode *nmiAlloc_KILL_R(nmiAddr pc, nmiNode *before, nmiReg r, uint32_t bits) {
    return regWidth(pc, before, NMI_KILL_R, r, bits);
}
nmiNode *nmiAlloc_WBI_R(nmiAddr pc, nmiNode *before, nmiReg r, uint32_t bits) {
    return regWidth(pc, before, NMI_WBI_R, r, bits);
}

nmiNode *nmiAlloc_WRAP_R(nmiAddr pc, nmiNode *before, nmiReg base, uint32_t vectorSize,
                         uint8_t wrapLow, uint8_t wrapHigh) {
    // The element width is fixed at 64 bits. wrapLow and wrapHigh are stored without a range
    // check.
    nmiNode *node = make(pc, before, NMI_WRAP_R);
    nmiOpsWrap &w = node->u.wrap;
    w.base = base;
    w.bits = 64;
    w.vectorSize = vectorSize;
    w.wrapLow = wrapLow;
    w.wrapHigh = wrapHigh;
    // A host address computed from the current processor, not an offset, which ties the node to
    // the processor it was made for.
    w.wrapEnd = (uint64_t)(uintptr_t)cxt().processor + vectorSize;
    return node;
}

nmiNode *nmiAlloc_MOVE_RR(nmiAddr pc, nmiNode *before, nmiReg rd, nmiReg rs, uint32_t bits) {
    // Outside attribute morphing a move to no register, or onto itself, gives no node and returns
    // null, so callers must accept null. A missing source reads as zero and becomes a constant
    // move. The destination is tested first, so that constant move is sure to have a register to
    // write.
    if (!inAttrs()) {
        if (!nmiRegIsReg(rd) || nmiRegSame(rd, rs)) {
            return nullptr;
        }
        if (nmiRegIsNone(rs)) {
            return nmiAlloc_MOVE_RC(pc, before, rd, 0, bits);
        }
    }
    nmiNode *node = make(pc, before, NMI_MOVE_RR);
    node->u.move.rd = rd;
    node->u.move.rs = rs;
    node->u.move.bits = bits;
    return node;
}

nmiNode *nmiAlloc_MOVE_EXTEND_RR(nmiAddr pc, nmiNode *before, nmiReg rd, nmiReg rs, uint8_t sext,
                                 uint32_t dstBits, uint32_t srcBits) {
    // Unlike the plain move, a register extended onto itself is kept, because the upper bits still
    // change: 0x80 extended from 8 to 32 bits with sign becomes 0xffffff80.
    if (!inAttrs()) {
        if (!nmiRegIsReg(rd)) {
            return nullptr;
        }
        if (nmiRegIsNone(rs)) {
            // Zero stays zero with or without sign extension, so sext and srcBits can be dropped
            // and the full destination width is cleared.
            return nmiAlloc_MOVE_RC(pc, before, rd, 0, dstBits);
        }
    }
    nmiNode *node = make(pc, before, NMI_MOVE_EXTEND_RR);
    nmiOpsMoveExtend &m = node->u.moveExtend;
    m.rd = rd;
    m.rs = rs;
    m.sext = sext;
    m.dstBits = dstBits;
    m.srcBits = srcBits;
    m.optimizedAway = 0;
    return node;
}

// Makes a node whatever rd is. The move constructors above test rd before they come here; a direct
// caller has to do so itself.
nmiNode *nmiAlloc_MOVE_RC(nmiAddr pc, nmiNode *before, nmiReg rd, int64_t c, uint32_t bits) {
    nmiNode *node = make(pc, before, NMI_MOVE_RC);
    node->u.move.rd = rd;
    node->u.move.c = c;
    node->u.move.bits = bits;
    return node;
}

nmiNode *nmiAlloc_MOVE_RPC(nmiAddr pc, nmiNode *before, nmiReg rd, uint32_t bits) {
    nmiNode *node = make(pc, before, NMI_MOVE_RPC);
    node->u.move.rd = rd;
    // The width is rounded up to a machine size, so a 24-bit program counter is moved as 32 bits.
    node->u.move.bits = roundWidth(bits);
    return node;
}

nmiNode *nmiAlloc_MOVE_RPROC(nmiAddr pc, nmiNode *before, nmiReg rd) {
    nmiNode *node = make(pc, before, NMI_MOVE_RPROC);
    node->u.move.rd = rd;
    // The value is a host pointer, hence 64 bits whatever the simulated width.
    // nmiAlloc_DJNZ_B_LABEL looks for this node type to keep such pointers valid around a loop.
    node->u.move.bits = 64;
    return node;
}

nmiNode *nmiAlloc_MOVE_COND_RRR(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg rd,
                                uint8_t select, nmiReg rsEq, nmiReg rsNe, nmiReg flag) {
    // With equal sources the flag no longer matters and a plain move does. That move can itself
    // return null, for instance when rd is the same register as the sources.
    if (!inAttrs() && nmiRegSame(rsEq, rsNe)) {
        return nmiAlloc_MOVE_RR(pc, before, rd, rsEq, bits);
    }
    nmiNode *node = make(pc, before, NMI_MOVE_COND_RRR);
    nmiOpsMoveCond &m = node->u.moveCond;
    m.rd = rd;
    m.flag = flag;
    m.rsEq = rsEq;
    m.rsNe = rsNe;
    m.bits = bits;
    m.select = select;
    return node;
}

nmiNode *nmiAlloc_MOVE_COND_RRC(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg rd, int64_t cNe,
                                nmiReg rsEq, nmiReg flag, uint8_t select) {
    // A register and a constant cannot be compared at morph time, so unlike its two neighbours
    // this form is not simplified. The constant belongs to the unequal side and the register to
    // the equal one.
    nmiNode *node = make(pc, before, NMI_MOVE_COND_RRC);
    nmiOpsMoveCond &m = node->u.moveCond;
    m.rd = rd;
    m.flag = flag;
    m.rsEq = rsEq;
    m.cNe = cNe;
    m.bits = bits;
    m.select = select;
    return node;
}

nmiNode *nmiAlloc_MOVE_COND_RCC(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg rd, int64_t cEq,
                                int64_t cNe, nmiReg flag, uint8_t select) {
    // Compares the full 64-bit constants, not just the low bits in use: 0xff and -1 at 8 bits
    // count as different and keep the conditional node.
    if (!inAttrs() && cEq == cNe) {
        return nmiAlloc_MOVE_RC(pc, before, rd, cEq, bits);
    }
    nmiNode *node = make(pc, before, NMI_MOVE_COND_RCC);
    nmiOpsMoveCond &m = node->u.moveCond;
    m.rd = rd;
    m.flag = flag;
    m.cEq = cEq;
    m.cNe = cNe;
    m.bits = bits;
    m.select = select;
    return node;
}

// Common layout of the indexed register operations. Scale, check and both widths are stored as
// given; index range is not looked at here.
static nmiNode *vector(nmiAddr pc, nmiNode *before, nmiType type, nmiReg rd, nmiReg rs,
                       nmiReg index, int32_t offset, uint32_t scale, uint32_t check, uint32_t bits,
                       uint32_t indexBits) {
    nmiNode *node = make(pc, before, type);
    nmiOpsVector &v = node->u.vector;
    v.rd = rd;
    v.rs = rs;
    v.index = index;
    v.offset = offset;
    v.scale = scale;
    v.check = check;
    v.bits = bits;
    v.indexBits = indexBits;
    return node;
}

nmiNode *nmiAlloc_ZERO_RV(nmiAddr pc, nmiNode *before, nmiReg rd, nmiReg index, int32_t offset,
                          uint32_t scale, uint32_t check, uint32_t bits, uint32_t indexBits) {
    // Zeroing has no source, so NMI_NOREG fills the place that the move form uses for rs.
    return vector(pc, before, NMI_ZERO_RV, rd, NMI_NOREG, index, offset, scale, check, bits,
                  indexBits);
}

nmiNode *nmiAlloc_MOVE_RRV(nmiAddr pc, nmiNode *before, nmiReg rd, nmiReg rs, nmiReg index,
                           int32_t offset, uint32_t scale, uint32_t check, uint32_t bits,
                           uint32_t indexBits) {
    return vector(pc, before, NMI_MOVE_RRV, rd, rs, index, offset, scale, check, bits, indexBits);
}

// ---------------------------------------------------------------------------------------------
// Integer operations.

nmiNode *nmiAlloc_UNOP_RR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, uint32_t bits,
                          nmiReg rs) {
    // Nothing is folded or dropped in the integer operations: an operation on constants still
    // becomes a node.
    nmiNode *node = make(pc, before, NMI_UNOP_RR);
    node->u.unop.op = op;
    node->u.unop.rd = rd;
    node->u.unop.rs = rs;
    node->u.unop.bits = bits;
    return node;
}

nmiNode *nmiAlloc_UNOP_RC(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, int64_t c,
                          uint32_t bits) {
    nmiNode *node = make(pc, before, NMI_UNOP_RC);
    node->u.unop.op = op;
    node->u.unop.rd = rd;
    node->u.unop.c = c;
    node->u.unop.bits = bits;
    return node;
}

// Sets what the four operand forms share. Each caller then stores its own pair of registers or
// constants, with constant fields numbered by operand position: c1 for the first, c2 for the
// second.
static nmiNode *binop(nmiAddr pc, nmiNode *before, nmiType type, uint32_t op, nmiReg rd,
                      uint32_t bits) {
    nmiNode *node = make(pc, before, type);
    node->u.binop.op = op;
    node->u.binop.rd = rd;
    node->u.binop.bits = bits;
    return node;
}

// A model's mask wins; without one, zero selects the width less one, so 32-bit shifts use 31 and
// 64-bit shifts 63. Unlike the address mask it is not cleared by use and goes on applying to later
// nodes.
static uint8_t shiftMaskFor(uint32_t bits) {
    uint8_t mask = cxt().shiftMask;
    return mask ? mask : (uint8_t)(bits - 1);
}

nmiNode *nmiAlloc_BINOP_RRR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, uint32_t bits,
                            nmiReg rs1, nmiReg rs2) {
    nmiNode *node = binop(pc, before, NMI_BINOP_RRR, op, rd, bits);
    node->u.binop.rs1 = rs1;
    node->u.binop.rs2 = rs2;
    // Stored for whatever op is given, shift or not, because rs2 may be a shift count held in a
    // register.
    node->u.binop.shiftMask = shiftMaskFor(bits);
    return node;
}

nmiNode *nmiAlloc_BINOP_RRC(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, int64_t c,
                            nmiReg rs1, uint32_t bits) {
    nmiNode *node = binop(pc, before, NMI_BINOP_RRC, op, rd, bits);
    node->u.binop.rs1 = rs1;
    node->u.binop.c2 = c;
    // The second operand is a constant, so there is no count register to mask and shiftMask is not
    // set. The window base starts at zero, meaning none.
    node->u.binop.windowBase = 0;
    return node;
}

nmiNode *nmiAlloc_BINOP_RCR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, int64_t c,
                            nmiReg rs2, uint32_t bits) {
    nmiNode *node = binop(pc, before, NMI_BINOP_RCR, op, rd, bits);
    node->u.binop.c1 = c;
    node->u.binop.rs2 = rs2;
    // Here the value is constant but the count comes from rs2, so the mask is needed as in the
    // three-register form.
    node->u.binop.shiftMask = shiftMaskFor(bits);
    return node;
}

nmiNode *nmiAlloc_BINOP_RCC(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, int64_t c1,
                            int64_t c2, uint32_t bits) {
    nmiNode *node = binop(pc, before, NMI_BINOP_RCC, op, rd, bits);
    node->u.binop.c1 = c1;
    node->u.binop.c2 = c2;
    return node;
}

// The width stands between the two destinations in the parameter list, and four parameters share
// the type nmiReg, so a swapped pair still compiles. Check the order at the call against the
// assignments below.
nmiNode *nmiAlloc_MULOP_RRR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rdH, uint32_t bits,
                            nmiReg rdL, nmiReg rs1, nmiReg rs2) {
    nmiNode *node = make(pc, before, NMI_MULOP_RRR);
    nmiOpsMulop &m = node->u.mulop;
    m.op = op;
    m.rdH = rdH;
    m.rdL = rdL;
    m.rs1 = rs1;
    m.rs2 = rs2;
    m.bits = bits;
    return node;
}

// As with the multiply form, the width splits the destinations: rdQ comes before it and rdR after.
// The three sources follow in the order rsH, rsL, rsD.
nmiNode *nmiAlloc_DIVOP_RRR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rdQ, uint32_t bits,
                            nmiReg rdR, nmiReg rsH, nmiReg rsL, nmiReg rsD) {
    nmiNode *node = make(pc, before, NMI_DIVOP_RRR);
    nmiOpsDivop &d = node->u.divop;
    d.op = op;
    d.rdQ = rdQ;
    d.rdR = rdR;
    d.rsH = rsH;
    d.rsL = rsL;
    d.rsD = rsD;
    d.bits = bits;
    return node;
}

// Keeps operands on the side where they were given. A constant on the right goes to c2 with rs2
// empty, one on the left to c1 with rs1 empty, so an ordering test that follows is not turned
// round.
static nmiNode *compare(nmiAddr pc, nmiNode *before, nmiType type, nmiReg rs1, nmiReg rs2,
                        int64_t c1, int64_t c2, uint32_t bits) {
    nmiNode *node = make(pc, before, type);
    nmiOpsCompare &cmp = node->u.compare;
    cmp.rs1 = rs1;
    cmp.rs2 = rs2;
    cmp.c1 = c1;
    cmp.c2 = c2;
    cmp.bits = bits;
    return node;
}

nmiNode *nmiAlloc_COMPARE_RR(nmiAddr pc, nmiNode *before, nmiReg rs1, nmiReg rs2, uint32_t bits) {
    return compare(pc, before, NMI_COMPARE_RR, rs1, rs2, 0, 0, bits);
}
nmiNode *nmiAlloc_COMPARE_RC(nmiAddr pc, nmiNode *before, nmiReg rs, int64_t c, uint32_t bits) {
    // The constant is the second operand, so it is passed as c2 and rs2 becomes NMI_NOREG.
    return compare(pc, before, NMI_COMPARE_RC, rs, NMI_NOREG, 0, c, bits);
}
nmiNode *nmiAlloc_COMPARE_CR(nmiAddr pc, nmiNode *before, int64_t c, nmiReg rs, uint32_t bits) {
    // The mirror image: the constant is the first operand, in c1, and the register sits in rs2.
    return compare(pc, before, NMI_COMPARE_CR, NMI_NOREG, rs, c, 0, bits);
}
nmiNode *nmiAlloc_TEST_RR(nmiAddr pc, nmiNode *before, nmiReg rs1, nmiReg rs2, uint32_t bits) {
    return compare(pc, before, NMI_TEST_RR, rs1, rs2, 0, 0, bits);
}
nmiNode *nmiAlloc_TEST_RC(nmiAddr pc, nmiNode *before, nmiReg rs, int64_t c, uint32_t bits) {
    return compare(pc, before, NMI_TEST_RC, rs, NMI_NOREG, 0, c, bits);
}

nmiNode *nmiAlloc_LEA_RRRC(nmiAddr pc, nmiNode *before, nmiReg rd, nmiReg base, nmiReg index,
                           uint32_t disp, uint8_t scale, uint32_t bits) {
    // disp is an unsigned 32-bit value, so a negative displacement arrives here as its 32-bit
    // pattern: -4 as 0xfffffffc.
    nmiNode *node = make(pc, before, NMI_LEA_RRRC);
    nmiOpsLea &l = node->u.lea;
    l.rd = rd;
    l.base = base;
    l.index = index;
    l.disp = disp;
    l.scale = scale;
    l.bits = bits;
    return node;
}

nmiNode *nmiAlloc_BITOP_VR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rv, uint32_t vbits,
                           nmiReg ri, uint32_t ibits) {
    // Vector and index have widths of their own; neither is checked against the other.
    nmiNode *node = make(pc, before, NMI_BITOP_VR);
    nmiOpsBitop &b = node->u.bitop;
    b.op = op;
    b.rv = rv;
    b.vbits = vbits;
    b.ri = ri;
    b.ibits = ibits;
    return node;
}

nmiNode *nmiAlloc_BASE_OFFSET(nmiAddr pc, nmiNode *before, nmiReg rd, nmiReg base, uint32_t bits) {
    nmiNode *node = make(pc, before, NMI_BASE_OFFSET);
    node->u.baseOffset.rd = rd;
    node->u.baseOffset.base = base;
    node->u.baseOffset.bits = bits;
    return node;
}

// ---------------------------------------------------------------------------------------------
// Floating point.

static nmiNode *fpNode(nmiAddr pc, nmiNode *before, nmiType type, uint32_t op, nmiReg rd,
                       uint32_t type_, uint32_t count, uint32_t rounding, nmiReg flags,
                       const pcFPUConfig *config, uint8_t loop) {
    // Builds the part the floating-point nodes share, with type being that of the result. Callers
    // add their sources and any second type or option afterwards. fillFPConfig resolves a null
    // config, so the finished node holds what the processor supplied.
    nmiNode *node = make(pc, before, type);
    nmiOpsFP &f = node->u.fp;
    f.op = op;
    f.rd = rd;
    f.type = type_;
    fillFPConfig(f.cfg, flags, config, count, rounding, loop);
    return node;
}

nmiNode *nmiAlloc_MOVE_FP_RR(nmiAddr pc, nmiNode *before, nmiReg rd, nmiReg rs, uint32_t dstType,
                             uint32_t srcType, uint32_t count, uint32_t rounding, nmiReg flags,
                             const pcFPUConfig *cfg, uint8_t loop) {
    nmiNode *node =
        fpNode(pc, before, NMI_MOVE_FP_RR, 0, rd, dstType, count, rounding, flags, cfg, loop);
    // Source and destination types may differ, so the source type gets its own field; the op stays
    // 0 because the node type says it all.
    node->u.fp.rs1 = rs;
    node->u.fp.srcType = srcType;
    return node;
}

nmiNode *nmiAlloc_FUNOP_RR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, nmiReg rs,
                           uint32_t type, uint32_t count, uint32_t rounding, nmiReg flags,
                           const pcFPUConfig *cfg, uint8_t loop) {
    nmiNode *node =
        fpNode(pc, before, NMI_FUNOP_RR, op, rd, type, count, rounding, flags, cfg, loop);
    node->u.fp.rs1 = rs;
    return node;
}

nmiNode *nmiAlloc_FBINOP_RRR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, nmiReg rs1,
                             nmiReg rs2, uint32_t type, uint32_t count, uint32_t rounding,
                             nmiReg flags, const pcFPUConfig *cfg, uint8_t loop) {
    nmiNode *node =
        fpNode(pc, before, NMI_FBINOP_RRR, op, rd, type, count, rounding, flags, cfg, loop);
    node->u.fp.rs1 = rs1;
    node->u.fp.rs2 = rs2;
    return node;
}

nmiNode *nmiAlloc_FTERNOP_RRRR(nmiAddr pc, nmiNode *before, uint32_t op, nmiReg rd, nmiReg rs1,
                               nmiReg rs2, nmiReg rs3, uint32_t type, uint32_t count,
                               uint32_t rounding, nmiReg flags, uint32_t option,
                               const pcFPUConfig *cfg, uint8_t loop) {
    nmiNode *node =
        fpNode(pc, before, NMI_FTERNOP_RRRR, op, rd, type, count, rounding, flags, cfg, loop);
    node->u.fp.rs1 = rs1;
    node->u.fp.rs2 = rs2;
    node->u.fp.rs3 = rs3;
    // The option is kept apart from op and is stored as given.
    node->u.fp.option = option;
    return node;
}

nmiNode *nmiAlloc_FCOMPARE_RR(nmiAddr pc, nmiNode *before, nmiReg rd, nmiReg rs1, nmiReg rs2,
                              uint32_t dstBits, uint32_t type, uint32_t count, nmiReg flags,
                              uint32_t option, uint32_t valueUN, uint32_t valueEQ, uint32_t valueLT,
                              uint32_t valueGT, const pcFPUConfig *cfg, uint8_t loop) {
    // A comparison takes no rounding parameter, so the current mode is filled in. The result is an
    // integer whose width goes to dstBits, separate from the floating-point type of the operands.
    nmiNode *node =
        fpNode(pc, before, NMI_FCOMPARE_RR, 0, rd, type, count, NMI_FPR_CURRENT, flags, cfg, loop);
    nmiOpsFP &f = node->u.fp;
    f.rs1 = rs1;
    f.rs2 = rs2;
    f.dstBits = dstBits;
    f.option = option;
    // The result values are indexed in the order unordered, equal, less, greater. Readers of the
    // node must use the same order.
    f.values[0] = valueUN;
    f.values[1] = valueEQ;
    f.values[2] = valueLT;
    f.values[3] = valueGT;
    return node;
}

nmiNode *nmiAlloc_FSTART(nmiAddr pc, nmiNode *before) {
    nmiNode *node = make(pc, before, NMI_FSTART);
    // Begins empty, with no flags register and no config, in contrast to FEND, which gets a full
    // configuration at once.
    node->u.fstart.flags = NMI_NOREG;
    node->u.fstart.cfg = nullptr;
    return node;
}

nmiNode *nmiAlloc_FEND(nmiAddr pc, nmiNode *before, uint32_t count, nmiReg flags,
                       const pcFPUConfig *cfg) {
    nmiNode *node = make(pc, before, NMI_FEND);
    node->u.fend.flags = flags;
    // The flags register is kept both in the node and in its configuration, from which the
    // per-element register is derived. Rounding does not matter at this point, so the current mode
    // is given, and the loop bit stays clear.
    fillFPConfig(node->u.fend.cfg, flags, cfg, count, NMI_FPR_CURRENT, 0);
    return node;
}

// ---------------------------------------------------------------------------------------------
// Memory.

nmiNode *nmiAlloc_STORE_RRC(nmiAddr pc, nmiNode *before, int64_t offset, nmiReg base,
                            memDomain *domain, nmiReg value, uint32_t endian, uint32_t accessFlags,
                            uint32_t bits) {
    nmiNode *node = make(pc, before, NMI_STORE_RRC);
    node->u.mem.r = value;
    // Register and memory width are the same for a store, so no extension is asked for. This call
    // also uses up a pending address mask.
    fillLoadStore(node->u.mem.lsi, offset, base, domain, endian, 0, accessFlags, bits, bits);
    return node;
}

nmiNode *nmiAlloc_STORE_CRC(nmiAddr pc, nmiNode *before, int64_t offset, nmiReg base, int64_t value,
                            memDomain *domain, uint32_t endian, uint32_t accessFlags,
                            uint32_t bits) {
    nmiNode *node = make(pc, before, NMI_STORE_CRC);
    // The value shares its place in the node with nothing the reader can test: it is the node type
    // that says whether c or r is in use.
    node->u.mem.c = value;
    fillLoadStore(node->u.mem.lsi, offset, base, domain, endian, 0, accessFlags, bits, bits);
    return node;
}

nmiNode *nmiAlloc_LOAD_RRC(nmiAddr pc, nmiNode *before, int64_t offset, nmiReg rd,
                           memDomain *domain, nmiReg base, uint32_t endian, uint8_t sext,
                           uint32_t accessFlags, uint32_t dstBits, uint32_t memBits) {
    nmiNode *node = make(pc, before, NMI_LOAD_RRC);
    node->u.mem.r = rd;
    // The one access with two widths: loading 8 bits into 32 with sext set turns 0x80 into
    // 0xffffff80, while equal widths ignore sext.
    fillLoadStore(node->u.mem.lsi, offset, base, domain, endian, sext, accessFlags, dstBits,
                  memBits);
    return node;
}

// Describes an access without moving data: no value register is stored and byte order and sign are
// zero. It goes through fillLoadStore, so it gets the same address width and offset as a real
// access would, and takes the pending address mask like one.
static nmiNode *probe(nmiAddr pc, nmiNode *before, nmiType type, int64_t offset, nmiReg base,
                      memDomain *domain, uint32_t accessFlags, uint32_t bits) {
    nmiNode *node = make(pc, before, type);
    fillLoadStore(node->u.mem.lsi, offset, base, domain, 0, 0, accessFlags, bits, bits);
    return node;
}

nmiNode *nmiAlloc_TRYSTORE_RC(nmiAddr pc, nmiNode *before, int64_t offset, nmiReg base,
                              memDomain *domain, uint32_t accessFlags, uint32_t bits) {
    return probe(pc, before, NMI_TRYSTORE_RC, offset, base, domain, accessFlags, bits);
}
nmiNode *nmiAlloc_TRYLOAD_RC(nmiAddr pc, nmiNode *before, int64_t offset, nmiReg base,
                             memDomain *domain, uint32_t accessFlags, uint32_t bits) {
    return probe(pc, before, NMI_TRYLOAD_RC, offset, base, domain, accessFlags, bits);
}
nmiNode *nmiAlloc_NOFLUSH_RC(nmiAddr pc, nmiNode *before, int64_t offset, nmiReg base,
                             memDomain *domain, uint32_t bits) {
    // Has no access flags of its own and passes 0, so no alignment flag is set.
    return probe(pc, before, NMI_NOFLUSH_RC, offset, base, domain, 0, bits);
}

nmiNode *nmiAlloc_PRELOAD_RC(nmiAddr pc, nmiNode *before, int64_t offset, nmiReg base,
                             memDomain *domain, uint32_t kind) {
    nmiNode *node = make(pc, before, NMI_PRELOAD_RC);
    if (!domain) {
        // Kind 2 goes to the code domain, other kinds to the data domain. The context may have no
        // such domain, and the width below then falls back to 64.
        domain = kind == 2 ? cxt().codeDomain : cxt().dataDomain;
    }
    nmiOpsPreload &p = node->u.preload;
    p.offset = offset;
    p.base = base;
    p.domain = domain;
    p.kind = kind;
    // A preload takes the pending address mask too. If it did not, the mask would stay set and
    // narrow the next, unrelated access.
    p.addrBits = (uint8_t)consumeAddressMask(domain ? nmiExtGetDomainAddressBits(domain) : 64);
    return node;
}

nmiNode *nmiAlloc_OPT_MEM_WINDOW(nmiAddr pc, nmiNode *before, nmiReg addrReg, uint32_t windowBits,
                                 int64_t low, int64_t high, const void *region, uint8_t align) {
    nmiNode *node = make(pc, before, NMI_OPT_MEM_WINDOW);
    nmiOpsWindow &w = node->u.window;
    // The base is built from key index 1, the same index that OPT_MEM_KILL uses, which is what
    // lets a kill refer to the window's register.
    w.base = nmiRegMake(nmiGetKeyIndex(1), NMI_INFO_REG | (1ULL << NMI_REG_BASEKEY_SHIFT));
    w.addrReg = addrReg;
    w.windowBits = windowBits;
    w.low = low;
    w.high = high;
    w.region = region;
    // Six bits are kept, so the stored value lies between 0 and 63; 64 would become 0.
    w.align = align & 0x3f;
    uint32_t attrs = cxt().blockAttrs;
    // Moves two block attributes into the low bits of flags: bit 29 to bit 0 and bit 23 to bit 1.
    // Attributes with both set give 3, with bit 23 alone 2.
    w.flags = (uint8_t)(((attrs >> 29) & 1) | (((attrs >> 23) & 1) << 1));
    return node;
}

nmiNode *nmiAlloc_OPT_MEM_KILL(nmiAddr pc, nmiNode *before) {
    nmiNode *node = make(pc, before, NMI_OPT_MEM_KILL);
    nmiReg base = nmiRegMake(nmiGetKeyIndex(1), NMI_INFO_TEMP);
    // Names the window's base key with the dead class, so the node ends the register's use rather
    // than reading it. No other window field is set.
    node->u.window.base = nmiRegWithClass(base, NMI_CLASS_DEAD);
    return node;
}

// ---------------------------------------------------------------------------------------------
// Jumps.

nmiNode *nmiAlloc_PREPARE_DS(nmiAddr pc, nmiNode *before, uint64_t addressMask, uint8_t dsState) {
    nmiNode *node = make(pc, before, NMI_PREPARE_DS);
    node->u.prepareDS.addressMask = addressMask;
    node->u.prepareDS.dsState = dsState;
    return node;
}

nmiNode *nmiAlloc_J(nmiAddr pc, nmiNode *before, uint64_t target, uint64_t addressMask,
                    uint64_t returnAddr, uint32_t hint, nmiReg linkReg, uint64_t linkValue) {
    // An undelayed jump has its target and its complete link data, register and value, in one
    // node. The delayed forms below split these between a node before the slot and one after it.
    nmiNode *node = jump(pc, before, NMI_J, addressMask, returnAddr, linkReg, hint, linkValue);
    node->u.jump.target = target;
    return node;
}

nmiNode *nmiAlloc_J_ENTER_DSC(nmiAddr pc, nmiNode *before, uint64_t next) {
    nmiNode *node = make(pc, before, NMI_J_ENTER_DSC);
    node->u.jump.next = next;
    return node;
}

nmiNode *nmiAlloc_J_ENTER_DSR(nmiAddr pc, nmiNode *before, nmiReg reg, uint64_t addressMask) {
    nmiNode *node = make(pc, before, NMI_J_ENTER_DSR);
    node->u.jump.targetReg = reg;
    // Of the link record only the address mask is set, since the target arrives in a register and
    // may need cutting to size.
    node->u.jump.link.addressMask = addressMask;
    return node;
}

nmiNode *nmiAlloc_J_EXIT_DS(nmiAddr pc, nmiNode *before, uint64_t next) {
    nmiNode *node = make(pc, before, NMI_J_EXIT_DS);
    node->u.jump.next = next;
    return node;
}

nmiNode *nmiAlloc_J_PRE_DS(nmiAddr pc, nmiNode *before, uint64_t target, uint64_t addressMask,
                           uint64_t returnAddr, uint32_t hint, nmiReg linkReg) {
    // The half before the delay slot knows the link register, while the link value is passed as 0
    // here. The half after the slot has it the other way round: no link register, but the link
    // value. The register and branch forms follow the same split.
    nmiNode *node = jump(pc, before, NMI_J_PRE_DS, addressMask, returnAddr, linkReg, hint, 0);
    node->u.jump.target = target;
    return node;
}

nmiNode *nmiAlloc_J_POST_DS(nmiAddr pc, nmiNode *before, uint64_t target, uint64_t addressMask,
                            uint64_t returnAddr, uint32_t hint, uint64_t linkValue) {
    nmiNode *node =
        jump(pc, before, NMI_J_POST_DS, addressMask, returnAddr, NMI_NOREG, hint, linkValue);
    node->u.jump.target = target;
    return node;
}

nmiNode *nmiAlloc_JR(nmiAddr pc, nmiNode *before, nmiReg target, uint64_t addressMask,
                     uint64_t returnAddr, nmiReg linkReg, uint32_t hint, uint64_t linkValue) {
    nmiNode *node = jump(pc, before, NMI_JR, addressMask, returnAddr, linkReg, hint, linkValue);
    // The target is read from a register, so the address mask in the link record is the means of
    // limiting it.
    node->u.jump.targetReg = target;
    return node;
}

nmiNode *nmiAlloc_JR_PRE_DS(nmiAddr pc, nmiNode *before, nmiReg target, uint64_t addressMask,
                            uint64_t returnAddr, nmiReg linkReg, uint32_t hint) {
    nmiNode *node = jump(pc, before, NMI_JR_PRE_DS, addressMask, returnAddr, linkReg, hint, 0);
    node->u.jump.targetReg = target;
    return node;
}

nmiNode *nmiAlloc_JR_POST_DS(nmiAddr pc, nmiNode *before, nmiReg target, uint64_t addressMask,
                             uint64_t returnAddr, uint32_t hint, uint64_t linkValue) {
    nmiNode *node =
        jump(pc, before, NMI_JR_POST_DS, addressMask, returnAddr, NMI_NOREG, hint, linkValue);
    // The target register is named again after the slot, so what it holds must still be the jump
    // target by then.
    node->u.jump.targetReg = target;
    return node;
}

nmiNode *nmiAlloc_B(nmiAddr pc, nmiNode *before, nmiReg flag, uint8_t select, uint64_t next,
                    uint64_t target, uint64_t addressMask, uint64_t returnAddr, nmiReg linkReg,
                    uint32_t hint, uint64_t linkValue) {
    nmiNode *node = jump(pc, before, NMI_B, addressMask, returnAddr, linkReg, hint, linkValue);
    node->u.jump.flag = flag;
    node->u.jump.select = select;
    node->u.jump.next = next;
    node->u.jump.target = target;
    // Ends the block from within the constructor. The other jump constructors here leave endBlock
    // as it is.
    cxt().endBlock = 1;
    return node;
}

nmiNode *nmiAlloc_B_PRE_DS(nmiAddr pc, nmiNode *before, nmiReg flag, uint8_t select,
                           uint64_t target, uint64_t addressMask, uint64_t returnAddr,
                           nmiReg linkReg, uint32_t hint) {
    nmiNode *node = jump(pc, before, NMI_B_PRE_DS, addressMask, returnAddr, linkReg, hint, 0);
    // The flag is named in this half alone. B_POST_DS gets select but no flag, so the outcome has
    // to be carried over the delay slot by other means than the flag register.
    node->u.jump.flag = flag;
    node->u.jump.select = select;
    node->u.jump.target = target;
    return node;
}

nmiNode *nmiAlloc_B_POST_DS(nmiAddr pc, nmiNode *before, uint8_t select, uint64_t fallThrough,
                            uint64_t target, uint64_t addressMask, uint64_t returnAddr,
                            uint32_t hint, uint64_t linkValue) {
    nmiNode *node =
        jump(pc, before, NMI_B_POST_DS, addressMask, returnAddr, NMI_NOREG, hint, linkValue);
    node->u.jump.select = select;
    // The address for the branch not taken is needed once the slot has run, so it is stored in
    // this half and not in B_PRE_DS.
    node->u.jump.next = fallThrough;
    node->u.jump.target = target;
    return node;
}

nmiNode *nmiAlloc_BR(nmiAddr pc, nmiNode *before, nmiReg flag, uint8_t select, uint64_t next,
                     nmiReg target, uint64_t addressMask, uint64_t returnAddr, nmiReg linkReg,
                     uint32_t hint, uint64_t linkValue) {
    nmiNode *node = jump(pc, before, NMI_BR, addressMask, returnAddr, linkReg, hint, linkValue);
    // A conditional jump to a register has one constant address, the fall-through in next;
    // relocateNode therefore moves next but has no target to move.
    node->u.jump.flag = flag;
    node->u.jump.select = select;
    node->u.jump.next = next;
    node->u.jump.targetReg = target;
    return node;
}

nmiNode *nmiAlloc_BR_PRE_DS(nmiAddr pc, nmiNode *before, nmiReg flag, uint8_t select,
                            uint64_t addressMask, nmiReg target, uint64_t returnAddr,
                            nmiReg linkReg, uint32_t hint) {
    nmiNode *node = jump(pc, before, NMI_BR_PRE_DS, addressMask, returnAddr, linkReg, hint, 0);
    // Works like B_PRE_DS with a register as target: flag and select here, fall-through address in
    // the later half.
    node->u.jump.flag = flag;
    node->u.jump.select = select;
    node->u.jump.targetReg = target;
    return node;
}

nmiNode *nmiAlloc_BR_POST_DS(nmiAddr pc, nmiNode *before, uint8_t select, uint64_t fallThrough,
                             nmiReg target, uint64_t addressMask, uint64_t returnAddr,
                             uint32_t hint, uint64_t linkValue) {
    nmiNode *node =
        jump(pc, before, NMI_BR_POST_DS, addressMask, returnAddr, NMI_NOREG, hint, linkValue);
    node->u.jump.select = select;
    // As in B_POST_DS the flag is left out and the fall-through address is given. The target
    // register is named again, as in JR_POST_DS.
    node->u.jump.next = fallThrough;
    node->u.jump.targetReg = target;
    return node;
}

nmiNode *nmiAlloc_DS_TARGET(nmiAddr pc, nmiNode *before, nmiReg rd, uint32_t kind) {
    nmiNode *node = make(pc, before, NMI_DS_TARGET);
    node->u.dsTarget.rd = rd;
    // The kind is stored unchecked.
    node->u.dsTarget.kind = kind;
    return node;
}

nmiNode *nmiAlloc_SKIP_J(nmiAddr pc, nmiNode *before, uint64_t target) {
    nmiNode *node = make(pc, before, NMI_SKIP_J);
    // The target is a simulated address, not a label; relocateNode moves it together with the
    // block.
    node->u.skip.target = target;
    return node;
}

nmiNode *nmiAlloc_SKIP_B(nmiAddr pc, nmiNode *before, nmiReg flag, uint8_t select,
                         uint64_t target) {
    nmiNode *node = make(pc, before, NMI_SKIP_B);
    node->u.skip.flag = flag;
    node->u.skip.select = select;
    node->u.skip.target = target;
    return node;
}

nmiNode *nmiAlloc_SKIP_ANNUL(nmiAddr pc, nmiNode *before) {
    nmiContext &c = cxt();
    // Skipping a slot makes sense only if the request says that the branch annuls it, on taken or
    // not taken. Otherwise, and with no request at all, the result is null.
    if (!c.request || !(c.request->attrs & (AM_REQ_ANNUL_NT | AM_REQ_ANNUL_T))) {
        return nullptr;
    }
    // Finds the value the branch selects on by scanning from the block's first node up to the
    // insertion point; the first conditional pre-slot branch decides. If there is none, 1 is
    // assumed. A null before scans the whole list.
    uint8_t select = 1;
    for (nmiNode *n = c.firstNode; n && n != before; n = n->next) {
        if (n->type == NMI_B_PRE_DS || n->type == NMI_BR_PRE_DS) {
            select = n->u.jump.select;
            break;
        }
    }
    // The skip goes to the instruction after the one at pc, so an annulled slot instruction at
    // 0x1004 that is 4 bytes long is left for 0x1008.
    uint64_t target = nmiExtNextInstruction(c.processor, pc);
    nmiNode *node = make(pc, before, NMI_SKIP_ANNUL);
    node->u.skip.select = select;
    node->u.skip.target = target;
    return node;
}

// ---------------------------------------------------------------------------------------------
// Label jumps.

nmiNode *nmiAlloc_J_LABEL(nmiAddr pc, nmiNode *before, nmiLabel *label) {
    return labelJump(pc, before, NMI_J_LABEL, label);
}

nmiNode *nmiAlloc_B_LABEL(nmiAddr pc, nmiNode *before, nmiReg flag, uint8_t select,
                          nmiLabel *label) {
    nmiNode *node = labelJump(pc, before, NMI_B_LABEL, label);
    // The flag register is kept in rs1. Label jumps share one layout, so what rs1 and rs2 mean
    // depends on the node type: flag, operand, vector and index, or loop counter.
    node->u.labelJump.rs1 = flag;
    node->u.labelJump.select = select;
    return node;
}

// Names no flag register, only the value to select on, so its condition must come from elsewhere.
nmiNode *nmiAlloc_B_LABEL_FR(nmiAddr pc, nmiNode *before, uint8_t select, nmiLabel *label) {
    nmiNode *node = labelJump(pc, before, NMI_B_LABEL_FR, label);
    node->u.labelJump.select = select;
    return node;
}

// Fuses a test or comparison with its jump in one node. Register forms pass 0 as constant,
// constant forms pass NMI_NOREG as rs2, so the unused operand has a defined value.
static nmiNode *condLabel(nmiAddr pc, nmiNode *before, nmiType type, uint8_t cond, nmiReg rs1,
                          nmiReg rs2, int64_t c, nmiLabel *label, uint32_t bits) {
    nmiNode *node = labelJump(pc, before, type, label);
    nmiOpsLabelJump &j = node->u.labelJump;
    j.cond = cond;
    j.rs1 = rs1;
    j.rs2 = rs2;
    j.c = c;
    j.bits = bits;
    return node;
}

nmiNode *nmiAlloc_TEST_RR_B_LABEL(nmiAddr pc, nmiNode *before, uint8_t cond, nmiReg rs1,
                                  nmiLabel *label, nmiReg rs2, uint32_t bits) {
    return condLabel(pc, before, NMI_TEST_RR_B_LABEL, cond, rs1, rs2, 0, label, bits);
}
nmiNode *nmiAlloc_TEST_RC_B_LABEL(nmiAddr pc, nmiNode *before, uint8_t cond, nmiReg rs, int64_t c,
                                  nmiLabel *label, uint32_t bits) {
    return condLabel(pc, before, NMI_TEST_RC_B_LABEL, cond, rs, NMI_NOREG, c, label, bits);
}
nmiNode *nmiAlloc_COMPARE_RR_B_LABEL(nmiAddr pc, nmiNode *before, uint8_t cond, nmiReg rs1,
                                     nmiLabel *label, nmiReg rs2, uint32_t bits) {
    return condLabel(pc, before, NMI_COMPARE_RR_B_LABEL, cond, rs1, rs2, 0, label, bits);
}
nmiNode *nmiAlloc_COMPARE_RC_B_LABEL(nmiAddr pc, nmiNode *before, uint8_t cond, nmiReg rs,
                                     int64_t c, nmiLabel *label, uint32_t bits) {
    return condLabel(pc, before, NMI_COMPARE_RC_B_LABEL, cond, rs, NMI_NOREG, c, label, bits);
}

nmiNode *nmiAlloc_TESTBIT_B_LABEL(nmiAddr pc, nmiNode *before, uint8_t select, nmiReg rv,
                                  nmiLabel *label, nmiReg ri, uint32_t vbits, uint32_t ibits) {
    nmiNode *node = labelJump(pc, before, NMI_TESTBIT_B_LABEL, label);
    nmiOpsLabelJump &j = node->u.labelJump;
    // Uses select rather than cond, because a tested bit is just 0 or 1. The vector goes to rs1
    // with its width in bits, the index to rs2 with its width in indexBits.
    j.select = select;
    j.rs1 = rv;
    j.rs2 = ri;
    j.bits = vbits;
    j.indexBits = ibits;
    return node;
}

// A loop that jumps back must find its counter and every processor pointer made inside the loop
// still valid at the loop end: each gets a TOUCH_R right after the DJNZ.
static void touchAfter(nmiNode *djnz, nmiReg r, uint32_t bits) {
    // Looks through the unbroken run of TOUCH_R nodes behind the jump and stops at the first other
    // node. A register counts as present only if kind, key, offset and width all agree; the same
    // register at another width gets a second touch.
    for (nmiNode *n = djnz->next; n && n->type == NMI_TOUCH_R; n = n->next) {
        const nmiOpsReg &t = n->u.reg;
        if (nmiRegKind(t.r) == nmiRegKind(r) && nmiRegKey(t.r) == nmiRegKey(r) &&
            t.r.offset == r.offset && t.bits == bits) {
            return;
        }
    }
    // Inserting before the jump's successor puts the new touch directly behind the jump, in front
    // of earlier ones, so the run stays unbroken for the next search.
    nmiAlloc_TOUCH_R(djnz->thisPC, djnz->next, r, bits);
}

nmiNode *nmiAlloc_DJNZ_B_LABEL(nmiAddr pc, nmiNode *before, nmiReg counter, nmiLabel *label,
                               uint32_t bits) {
    nmiNode *node = labelJump(pc, before, NMI_DJNZ_B_LABEL, label);
    node->u.labelJump.rs1 = counter;
    node->u.labelJump.bits = bits;
    // A resolved label has been placed already, so the jump goes backwards and forms a loop. A
    // jump to a label still to come has no loop body and needs no touches.
    if (label->flags & NMI_LF_RESOLVED) {
        touchAfter(node, counter, bits);
        // Walks the loop body from the label to the jump. A counter and two different processor
        // pointers made in between give three touches; a pointer register set twice is touched
        // once, thanks to the search in touchAfter.
        for (nmiNode *n = nmiLabelToNode(label); n && n != node; n = n->next) {
            if (n->type == NMI_MOVE_RPROC) {
                touchAfter(node, n->u.move.rd, 64);
            }
        }
    }
    return node;
}

// ---------------------------------------------------------------------------------------------
// Flags and carry.

nmiNode *nmiAlloc_CLEAR_CARRY(nmiAddr pc, nmiNode *before) {
    return make(pc, before, NMI_CLEAR_CARRY);
}

nmiNode *nmiAlloc_GET_CARRY(nmiAddr pc, nmiNode *before, nmiReg r, uint8_t invert) {
    nmiNode *node = make(pc, before, NMI_GET_CARRY);
    node->u.carry.r = r;
    // Says whether the carry is to be stored inverted; the choice is part of the node, not a
    // separate operation.
    node->u.carry.invert = invert;
    return node;
}

nmiNode *nmiAlloc_SET_FLAG(nmiAddr pc, nmiNode *before, nmiReg flag, uint8_t cond,
                           uint8_t constFlag, uint8_t value, nmiNode *link1, nmiNode *link2,
                           uint32_t replacedOp) {
    nmiNode *node = make(pc, before, NMI_SET_FLAG);
    nmiOpsSetFlag &f = node->u.setFlag;
    f.flag = flag;
    f.cond = cond;
    f.constFlag = constFlag;
    f.value = value;
    f.replacedOp = replacedOp;
    // Starts with no users of its own; the loop below counts this node as a user of those it links
    // to. Passing the same node as both links counts it twice, matching the two pointers stored.
    f.refCount = 0;
    for (nmiNode *link : {link1, link2}) {
        if (link) {
            // The count lives in the SET_FLAG operands, so raising it on another node type would
            // overwrite that node's data. Null links are skipped.
            ZLK_ASSERT(link->type == NMI_SET_FLAG, "wrong node type");
            link->u.setFlag.refCount++;
        }
    }
    f.link1 = link1;
    f.link2 = link2;
    return node;
}

// ---------------------------------------------------------------------------------------------
// Arguments and calls.

nmiNode *nmiArgProcessor(nmiAddr pc, nmiNode *before) { return arg(pc, before, NMI_ARG_P, 8, 0); }

nmiNode *nmiArgDomain(nmiAddr pc, nmiNode *before, uint8_t data) {
    nmiNode *node = arg(pc, before, NMI_ARG_DOMAIN, 8, 0);
    // Stores a selector, not a domain pointer.
    node->u.arg.domain = data;
    return node;
}

nmiNode *nmiArgUns32(nmiAddr pc, nmiNode *before, uint32_t value) {
    nmiNode *node = arg(pc, before, NMI_ARG_C32, 4, 0);
    // The 32-bit value is widened with zeros: 0xffffffff is stored as 0x00000000ffffffff, not as
    // -1.
    node->u.arg.u64 = value;
    return node;
}

nmiNode *nmiArgUns64(nmiAddr pc, nmiNode *before, uint64_t value) {
    nmiNode *node = arg(pc, before, NMI_ARG_C64, 8, 0);
    node->u.arg.u64 = value;
    return node;
}

nmiNode *nmiArgFlt64(nmiAddr pc, nmiNode *before, double value) {
    // Slot class 1 puts the double among the floating-point parameters; the other constant
    // arguments use 0.
    nmiNode *node = arg(pc, before, NMI_ARG_F64, 8, 1);
    node->u.arg.f64 = value;
    return node;
}

nmiNode *nmiArgReg(nmiAddr pc, nmiNode *before, uint32_t bits, uint32_t slotClass, nmiReg r,
                   uint8_t sext) {
    nmiNode *node = arg(pc, before, NMI_ARG_REG, regArgBytes(bits), slotClass);
    nmiOpsArg &a = node->u.arg;
    a.bits = bits;
    // Register and argument have the same width here. Compare nmiArgRegSimAddress, where they
    // differ.
    a.argBits = bits;
    a.r = r;
    a.sext = sext;
    return node;
}

nmiNode *nmiArgRegP(nmiAddr pc, nmiNode *before, uint32_t usage, uint32_t bits, nmiReg r) {
    // Passes a pointer, so the slot is 8 bytes whatever the register's width. The bits and usage
    // stored below describe the register behind the pointer.
    nmiNode *node = arg(pc, before, NMI_ARG_REG_PTR, 8, 0);
    node->u.arg.usage = usage;
    node->u.arg.bits = bits;
    node->u.arg.r = r;
    return node;
}

nmiNode *nmiArgRegSimAddress(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg r) {
    nmiNode *node = arg(pc, before, NMI_ARG_REG, 8, 0);
    nmiOpsArg &a = node->u.arg;
    a.bits = bits;
    // The register may be narrower, but the callee gets a 64-bit address: bits is the width read
    // and argBits the width passed. The simAddress mark sets the node apart from a plain register
    // argument of the same type.
    a.argBits = 64;
    a.r = r;
    a.simAddress = 1;
    return node;
}

nmiNode *nmiArgSimAddress(nmiAddr pc, nmiNode *before, uint64_t address) {
    // Has a node type of its own although it holds a 64-bit constant like nmiArgUns64, so readers
    // can tell an address from a plain number.
    nmiNode *node = arg(pc, before, NMI_ARG_ADDR, 8, 0);
    node->u.arg.u64 = address;
    return node;
}

nmiNode *nmiArgSimPC(nmiAddr pc, nmiNode *before, uint32_t bits, uint8_t offset) {
    nmiNode *node = arg(pc, before, NMI_ARG_PC, regArgBytes(bits), 0);
    node->u.arg.bits = bits;
    node->u.arg.pcOffset = offset;
    // The width of virtual code addresses is fetched now and fixed in the node; the cast leaves
    // room for values up to 255.
    node->u.arg.ibusBits = (uint8_t)nmiGetIBusBitsVA();
    return node;
}

nmiNode *nmiArgNatAddress(nmiAddr pc, nmiNode *before, const void *pointer) {
    nmiNode *node = arg(pc, before, NMI_ARG_PTR, 8, 0);
    // The pointer itself goes into the node and what it points at is not copied, so it must stay
    // valid while the node or code made from it is in use.
    node->u.arg.ptr = pointer;
    return node;
}

nmiNode *nmiCall(nmiAddr pc, nmiNode *before, const void *function, nmiReg result,
                 uint32_t resultBits, uint32_t callFlags, uint8_t marker) {
    nmiContext &c = cxt();
    // Zero flags mean that the caller has no wish of its own, and a call made once interception
    // has started is then marked as belonging to it. Non-zero flags are kept, so such a caller
    // must add the intercept flag itself if it wants it.
    if (callFlags == 0 && c.interceptStarted) {
        callFlags = NMI_CALL_INTERCEPT;
    }
    nmiNode *node = make(pc, before, NMI_CALL);
    nmiOpsCall &call = node->u.call;
    call.function = function;
    call.result = result;
    call.resultBits = resultBits;
    call.callFlags = callFlags;
    call.marker = marker;
    // Tests the final flags. A function that does not return ends the instruction as well, and the
    // context has to know this for what is morphed next.
    if (callFlags & NMI_CALL_NORETURN) {
        c.callEndsInstr = 1;
    }
    return node;
}

// ---------------------------------------------------------------------------------------------
// Block control.

nmiNode *nmiAlloc_IDLE(nmiAddr pc, nmiNode *before) {
    nmiNode *node = make(pc, before, NMI_IDLE);
    // Nothing of the block may follow the idle node, so the block is closed at once.
    cxt().endBlock = 1;
    return node;
}

nmiNode *nmiAlloc_ATOMIC(nmiAddr pc, nmiNode *node) {
    nmiContext &c = cxt();
    // The node is needed only in blocks whose attributes ask for atomics. In other blocks the
    // result is null.
    if (!(c.blockAttrs & NMI_BA_ATOMICS)) {
        return nullptr;
    }
    // Looks for the start of the instruction at pc. With a node of that instruction in hand it
    // walks back to the first one with the same address. With a node of another address it takes
    // the following node, and with an empty list start stays null.
    nmiNode *start = node ? node : c.lastNode;
    if (start && start->thisPC == pc) {
        while (start->prev && start->prev->thisPC == pc) {
            start = start->prev;
        }
    } else {
        start = start ? start->next : c.firstNode;
    }
    // Leading NOPs are passed over, so that the mark stands in front of the first node that does
    // something.
    while (start && start->thisPC == pc && start->type == NMI_NOP) {
        start = start->next;
    }
    // One mark per instruction is enough: a second call for the same pc finds the first node and
    // returns it.
    if (start && start->thisPC == pc && start->type == NMI_ATOMIC) {
        return start;
    }
    // Start may by now be null or belong to another address, when the instruction has no nodes yet
    // or NOPs alone; the mark is then placed before that point.
    return make(pc, start, NMI_ATOMIC);
}

nmiNode *nmiAlloc_RETURN_I(nmiAddr pc, nmiNode *before, uint32_t code) {
    nmiNode *node = make(pc, before, NMI_RETURN_I);
    node->u.ret.code = code;
    // Control goes back with the code, so the block ends here, as it does for RETURN_D.
    cxt().endBlock = 1;
    return node;
}

nmiNode *nmiAlloc_RETURN_D(nmiAddr pc, nmiNode *before, uint32_t code) {
    nmiNode *node = make(pc, before, NMI_RETURN_D);
    node->u.ret.code = code;
    cxt().endBlock = 1;
    return node;
}

nmiNode *nmiAlloc_COUNTDOWN(nmiAddr pc, nmiNode *before, nmiReg keyReg, uint32_t keyBits,
                            uint32_t count, uint8_t dsFlag, uint32_t checkMode) {
    // The node is placed first because one of the flags depends on its position in the block.
    nmiNode *node = make(pc, before, NMI_COUNTDOWN);
    nmiOpsCountdown &cd = node->u.countdown;
    cd.keyReg = keyReg;
    cd.keyBits = keyBits;
    cd.count = count;
    cd.dsFlag = dsFlag;
    cd.checkMode = checkMode;
    uint32_t attrs = cxt().blockAttrs;
    uint8_t flags = 0;
    // Condenses block attributes into three flags: 1 for bit 16 or 18, 2 for any of bits 12 to 14,
    // and 4 for bit 8. Attributes with bits 8 and 13 set give 6 on the first node and 2 on a later
    // one.
    if (attrs & ((1u << 16) | (1u << 18))) {
        flags |= 1;
    }
    if (attrs & (7u << 12)) {
        flags |= 2;
    }
    // The node is already in the list, so this asks whether nothing stands in front of it. Bit 8
    // therefore has an effect only for a countdown that opens the block.
    if ((attrs & (1u << 8)) && cxt().firstNode == node) {
        flags |= 4;
    }
    cd.attrFlags = flags;
    cd.spare = 0;
    return node;
}

nmiNode *nmiAlloc_COUNTUP1(nmiAddr pc, nmiNode *before, nmiReg flag, uint8_t select) {
    nmiNode *node = make(pc, before, NMI_COUNTUP1);
    node->u.countup.flag = flag;
    // Stores the flag and the value to select on, the same pair as a conditional jump.
    node->u.countup.select = select;
    return node;
}

nmiNode *nmiAlloc_BLOCKMASK(nmiAddr pc, nmiNode *after, uint32_t bits, nmiReg reg, uint32_t mask) {
    // The given node is not the insertion point itself: getInsertPointMASK turns it and pc into
    // the node to insert before.
    nmiNode *node = make(pc, getInsertPointMASK(after, pc), NMI_BLOCKMASK);
    nmiOpsBlockMask &b = node->u.blockMask;
    b.bits = bits;
    b.reg = reg;
    b.mask = mask;
    uint64_t value = 0;
    uint32_t bytes = (bits + 7) / 8;
    // Reads the register from the live processor while the block is being morphed, so the node
    // records the value of this moment. A 12-bit register is read as 2 bytes, and reading stops at
    // 8 so that value cannot overflow.
    memcpy(&value, (const char *)cxt().processor + reg.offset, bytes > 8 ? 8 : bytes);
    // The low 32 bits are kept and cut by the mask: a register holding 0x1234 with mask 0xff gives
    // 0x34.
    b.value = (uint32_t)value & mask;
    return node;
}

nmiNode *nmiAlloc_PARENTMASK(nmiAddr pc, nmiNode *after, uint32_t mask) {
    nmiNode *node = make(pc, getInsertPointMASK(after, pc), NMI_PARENTMASK);
    // Shares the operand layout of BLOCKMASK but sets the mask alone; no register is read.
    node->u.blockMask.mask = mask;
    return node;
}

nmiNode *nmiAlloc_ICOUNT(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg rd) {
    nmiNode *node = make(pc, before, NMI_ICOUNT);
    node->u.icount.bits = bits;
    node->u.icount.rd = rd;
    // Begins with nothing to subtract.
    node->u.icount.sub = 0;
    return node;
}

nmiNode *nmiAlloc_OPTFENCE(nmiAddr pc, nmiNode *before, uint32_t kind) {
    nmiNode *node = make(pc, before, NMI_OPTFENCE);
    node->u.fence.kind = kind;
    return node;
}

nmiNode *nmiAlloc_NOMERGE(nmiAddr pc, nmiNode *before) { return make(pc, before, NMI_NOMERGE); }

// Common to the four connection nodes. The field r is the destination of a get and the value of a
// put. The RB forms pass a pointer and no flag register, the RNB forms a flag register and a null
// pointer.
static nmiNode *conn(nmiAddr pc, nmiNode *before, nmiType type, uint32_t bits, nmiReg r,
                     nmiReg connReg, nmiReg flag, uint32_t peek, const void *pointer) {
    nmiNode *node = make(pc, before, type);
    nmiOpsConn &c = node->u.conn;
    c.bits = bits;
    c.r = r;
    c.conn = connReg;
    c.flag = flag;
    c.peek = peek;
    c.ptr = pointer;
    return node;
}

nmiNode *nmiAlloc_CONN_GET_RB(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg rd, uint32_t peek,
                              nmiReg connReg, const void *pointer) {
    return conn(pc, before, NMI_CONN_GET_RB, bits, rd, connReg, NMI_NOREG, peek, pointer);
}
nmiNode *nmiAlloc_CONN_GET_RNB(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg rd, uint32_t peek,
                               nmiReg connReg, nmiReg flag) {
    return conn(pc, before, NMI_CONN_GET_RNB, bits, rd, connReg, flag, peek, nullptr);
}
nmiNode *nmiAlloc_CONN_PUT_RB(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg connReg,
                              nmiReg value, const void *pointer) {
    // Peek has no meaning for a put, so both put forms pass 0.
    return conn(pc, before, NMI_CONN_PUT_RB, bits, value, connReg, NMI_NOREG, 0, pointer);
}
nmiNode *nmiAlloc_CONN_PUT_RNB(nmiAddr pc, nmiNode *before, uint32_t bits, nmiReg connReg,
                               nmiReg value, nmiReg flag) {
    return conn(pc, before, NMI_CONN_PUT_RNB, bits, value, connReg, flag, 0, nullptr);
}

nmiNode *nmiAlloc_MRU_SET(nmiAddr pc, nmiNode *before, const void *set) {
    nmiNode *node = make(pc, before, NMI_MRU_SET);
    // Keeps the address of the set, not a copy, so the set has to outlive the node.
    node->u.mru.set = set;
    return node;
}
