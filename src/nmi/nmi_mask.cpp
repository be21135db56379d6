// The dataflow transfer function of every opcode: the ranges a node reads and writes, the use
// class of each register operand (against the state after the node), the registers that feed
// addresses and jump targets, and whether the node may go.
#include <initializer_list>

#include "common/message.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_dfa_internal.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_table.h"
#include "nmi/nmimt.h"

namespace {

// Reads the current context on every call, so nmiState.current must be set before a callback
// builds a Dfa.
nmiContext &cxt() { return *nmiState.current; }

// Temporaries and the core record's fields lie at negative offsets within this span.
constexpr uint32_t TEMP_SPAN = 1u << 20;

// Rounds up to whole bytes: 1 bit gives 1 byte, 80 bits give 10, and 0 bits give an empty range.
uint32_t byteSize(uint32_t bits) { return (bits + 7) / 8; }

// Whether the node before a fence is a store inside a memory window (a pending store).
bool afterPendingStore(const nmiNode *node) {
    // Looks at the immediately preceding node alone; any other node between the store and the
    // fence makes the answer false.
    const nmiNode *p = node->prev;
    return p && (p->type == NMI_STORE_RRC || p->type == NMI_STORE_CRC) &&
           (p->u.mem.lsi.flags & NMI_LSF_PENDING);
}

// Working set of one callback. Either rw or state may be null: rw collects the ranges read and
// written, state supplies the masks that operands are classed against. Operands are taken by
// reference because their class is stored back into the node.
struct Dfa {
    nmiNode *node;
    nmiRWMasks *rw;
    nmiDFAMasks *state;
    // Set while attributes are being collected. Keyed ranges are then folded onto key 0, and extra
    // reads that the instruction does not itself make are left out.
    bool attrs = cxt().attrsObject != nullptr;

    Dfa(nmiNode *n, nmiRWMasks *r, nmiDFAMasks *s, nmiType type) : node(n), rw(r), state(s) {
        ZLK_ASSERT(n->type == type, "wrong node type");
    }

    static uint32_t useClass(const nmiReg &r) { return nmiRegClass(r); }

    // Common path for each register operand. With state it classes the operand and updates what a
    // base register write invalidates; with rw it records the range. It does not clear the written
    // range from live, so a read and a write of the same plain register in one callback get the
    // same class.
    void addReg(nmiReg &r, uint32_t bits, bool write) {
        // Operands that are not registers are skipped, so callers may pass optional or constant
        // slots unconditionally.
        if (!nmiRegIsReg(r)) {
            return;
        }
        uint32_t bytes = byteSize(bits);
        uint32_t key = nmiRegKey(r);
        bool keyed = key != 0;
        // For attributes a keyed register counts as the unkeyed bytes at its own offset, with
        // nmiRegPartDelta as the length; a delta of 0 gives an empty range.
        if (attrs && keyed) {
            key = 0;
            bytes = nmiRegPartDelta(r);
        }
        if (state) {
            if (attrs && nmiRegIsTemp(r)) {
                nmiMaskAddRange(&state->temp, key, r.offset, bytes);
            }
            uint32_t cls;
            // Near is tested first, so a range that is both near and live is classed near.
            if (mrMaskOverlapRange(state->near, key, r.offset, bytes)) {
                cls = NMI_CLASS_NEAR;
            } else if (!mrMaskOverlapRange(state->live, key, r.offset, bytes)) {
                cls = NMI_CLASS_DEAD;
            } else if (nmiRegIsTemp(r) && key == 0 && !attrs) {
                // A fence sets every live bit, temporaries included. The temp mask is a second
                // condition that lets an unneeded temporary still be classed dead after one.
                cls = mrMaskOverlapRange(state->temp, 0, r.offset, bytes) ? NMI_CLASS_LIVE
                                                                            : NMI_CLASS_DEAD;
            } else {
                cls = NMI_CLASS_LIVE;
            }
            r = nmiRegWithClass(r, cls);
            // The register is the one an address is formed from later on, so the operand is
            // marked. propagateAddress passes this mark on to the sources.
            if (nmiRegSame(r, state->addressReg) && nmiRegIsReg(state->addressReg)) {
                r.info |= NMI_REG_PREFER_B;
            }
            // Writing a base register changes what its key refers to, so facts about later
            // accesses under that key do not hold before this node: all of it becomes live and
            // none of it near.
            if (write && nmiRegBaseKey(r)) {
                uint32_t k = nmiRegBaseKey(r);
                mrMaskResetAll1Key(nmiMaskAllocator(), &state->live, k);
                mrMaskResetAll0Key(nmiMaskAllocator(), &state->near, k);
                if (!attrs) {
                    mrMaskResetAll0Key(nmiMaskAllocator(), &state->temp, k);
                }
            }
        }
        if (!rw) {
            return;
        }
        nmiMaskAddRange(write ? &rw->written : &rw->read, key, r.offset, bytes);
        if (keyed && !attrs) {
            // A keyed access, even a write, first needs its base pointer: 8 unkeyed bytes at the
            // key's index. Without this read an earlier write of the base could look dead.
            nmiMaskAddRange(&rw->read, 0, nmiGetKeyIndex(nmiRegKey(r)), 8);
            // Reading a keyed register with a nonzero part delta also depends on that many unkeyed
            // bytes at its offset.
            if (!write && nmiRegPartDelta(r)) {
                nmiMaskAddRange(&rw->read, 0, r.offset, nmiRegPartDelta(r));
            }
        }
    }

    void read(nmiReg &r, uint32_t bits) { addReg(r, bits, false); }
    void write(nmiReg &r, uint32_t bits) { addReg(r, bits, true); }

    // The destination feeds an address: so does its source.
    void propagateAddress(const nmiReg &dst, nmiReg &src) {
        // Call this after write(dst) and read(src): the first puts the mark on dst, the second
        // sets the class of src that is tested here.
        if (state && (dst.info & NMI_REG_PREFER_B) && nmiRegIsReg(src) &&
            useClass(src) != NMI_CLASS_NEAR) {
            src.info |= NMI_REG_PREFER_B;
            state->addressReg = src;
        }
    }
    // One address register is remembered at a time, and a later call replaces it. Call this before
    // reading the register, so that addReg finds the match and marks the operand.
    void addressFrom(const nmiReg &r) {
        if (state && nmiRegIsReg(r)) {
            state->addressReg = r;
        }
    }

    // Relies on the class that write() has just stored in dst. Without state nothing is known
    // about later uses, hence DFA_OPT; with it, a missing or dead destination makes the node
    // removable, while live and near ones keep it.
    int32_t byClass(const nmiReg &dst) {
        if (!state) {
            return DFA_OPT;
        }
        return !nmiRegIsReg(dst) || useClass(dst) == NMI_CLASS_DEAD ? DFA_REMOVE : DFA_KEEP;
    }
    int32_t keepWithState() { return state ? DFA_KEEP : DFA_OPT; }
    int32_t removableWithState() { return state ? DFA_REMOVE : DFA_OPT; }

    // Every register must hold its value here and nothing near carries across. The node is kept
    // with or without state.
    int32_t fence() {
        if (state) {
            nmiMaskResetAll1(&state->live);
            nmiMaskResetAll0(&state->near);
        }
        return DFA_KEEP;
    }
    // Weaker than fence(): values stay near across the node.
    void everythingLive() {
        if (state) {
            nmiMaskResetAll1(&state->live);
        }
    }

    void fpFlags(nmiFPConfig &cfg) {
        const pcFPUConfig *config = cfg.config ? cfg.config : nmiExtGetFPUConfig(cxt().processor);
        // Sticky flags accumulate, so the old value is an input and the earlier write of the flags
        // must be kept. Otherwise this node is a plain overwrite.
        if (config && nmiExtFPUStickyFlags(config)) {
            read(cfg.flags, 8);
        }
        write(cfg.flags, 8);
    }

    // Shared part of the memory accesses: applies the fence rules, then classes the base register.
    // The caller handles the data register afterwards, so that it is classed against the adjusted
    // state.
    int32_t memory(nmiLoadStoreInfo &lsi, nmiReg *loaded, uint32_t loadedBits, bool store) {
        // Sampled before the access clears the near mask; the loaded value comes into being at
        // this node, so being near after it is unaffected by the access.
        bool wasNear = loaded && state && nmiRegIsReg(*loaded) &&
                       mrMaskOverlapRange(state->near, nmiRegKey(*loaded), loaded->offset,
                                          byteSize(loadedBits));
        int32_t result = DFA_KEEP_MEM;
        bool keepNear = nmiState.keepNearAcrossMemory;
        // With registers kept across accesses, only the temporaries (below the processor
        // record's registers) stop being near at one.
        auto resetNear = [&] {
            // The removed range starts at -1048576 and is 1048576 bytes long, so it ends just
            // below offset 0. Unkeyed registers from 0 up, and keyed ones, stay near.
            if (!keepNear)
                nmiMaskResetAll0(&state->near);
            else
                nmiMaskRemoveRange(&state->near, 0, -(int64_t)TEMP_SPAN, TEMP_SPAN);
        };
        // A full fence drops everything near, whatever keepNear says; a light one falls to the
        // next branch, which goes through resetNear.
        if ((lsi.fence & 1) && !(lsi.fence & NMI_LSL_LIGHT)) {
            result = fence();
        } else if (store || (lsi.fence & 1)) {
            // A store may fault, and so may a lightly fenced load: every register is live at it.
            if (state) {
                nmiMaskResetAll1(&state->live);
                resetNear();
            }
            result = DFA_KEEP;
        } else if (state) {
            resetNear();
        }
        // Runs after the near mask is reset, so the base is not classed near on the strength of
        // values the access has just dropped.
        if (nmiRegIsReg(lsi.base)) {
            addressFrom(lsi.base);
            read(lsi.base, lsi.addrBits);
        }
        // Restored only after the base was read. In a load that overwrites its own base register,
        // the base would otherwise take the near class meant for the loaded value.
        if (wasNear) {
            nmiMaskAddRange(&state->near, nmiRegKey(*loaded), loaded->offset,
                            byteSize(loadedBits));
        }
        return result;
    }

    // Brings the label's masks into play; conditional is true for jumps that may also fall through
    // to the next node.
    void labelState(nmiLabel *label, bool conditional) {
        nmidfa::updateLabelMasks(node, label, state, conditional);
    }
};

// Total width of all elements: two 64-bit elements give 128.
uint32_t fpBits(uint32_t type, uint32_t count) { return nmiFTypeBits(type) * count; }

// Walks back over the nodes of the same instruction address, stopping at an earlier call, whose
// arguments are not this call's. A call without arguments gives true.
bool argsAllowPureRemoval(nmiNode *call) {
    for (nmiNode *n = call->prev; n && n->thisPC == call->thisPC && n->type != NMI_CALL;
         n = n->prev) {
        if (n->type == NMI_ARG_P || n->type == NMI_ARG_DOMAIN || n->type == NMI_ARG_PTR) {
            return false;
        }
    }
    return true;
}

// Usage is a bit set: an argument that is both read and written has the value 3.
constexpr uint32_t USAGE_READ = 1;
constexpr uint32_t USAGE_WRITE = 2;
constexpr uint32_t CALL_ATTRS_GIVEN = 0x4;

} // namespace

// Opens the callback and builds its Dfa, which also checks the node type. The body can use node,
// rw, state and d; END closes the function.
#define MASK(NAME)                                                                                 \
    int32_t nmiMask_##NAME(nmiNode *node, nmiRWMasks *rw, nmiDFAMasks *state) {                    \
        Dfa d(node, rw, state, NMI_##NAME);
#define END }

// ---------------------------------------------------------------------------------------------
// No effect, touch, kill, write-back.

MASK(NOP) return d.removableWithState(); END

MASK(TOUCH_R)
    d.read(node->u.reg.r, node->u.reg.bits);
    return d.keepWithState();
END

MASK(KILL_R)
    d.write(node->u.reg.r, node->u.reg.bits);
    // The write is the whole purpose of the node, so it is kept even when the register is dead.
    return d.keepWithState();
END

MASK(WBI_R)
    nmiReg &r = node->u.reg.r;
    // Nothing goes into rw here; the effect of this node lies entirely in the state.
    if (!state) {
        return DFA_OPT;
    }
    if (nmiRegIsReg(r)) {
        uint32_t bytes = byteSize(node->u.reg.bits);
        // The masks are changed directly rather than through addReg, so the operand's stored class
        // stays as it was. Before this node the value must be in the register and does not count
        // as near.
        nmiMaskAddRange(&state->live, nmiRegKey(r), r.offset, bytes);
        nmiMaskRemoveRange(&state->near, nmiRegKey(r), r.offset, bytes);
    }
    return DFA_KEEP;
END

MASK(WRAP_R)
    nmiOpsWrap &w = node->u.wrap;
    // The register is both source and result, so its earlier value stays needed.
    d.read(w.base, w.bits);
    d.write(w.base, w.bits);
    return d.byClass(w.base);
END

// ---------------------------------------------------------------------------------------------
// Moves and integer operations.

MASK(MOVE_RR)
    nmiOpsMove &m = node->u.move;
    // Destination first, here and in the operations below. If it is a base register, the write
    // makes everything under its key live, and a source reached through that key has to be classed
    // after that.
    d.write(m.rd, m.bits);
    d.read(m.rs, m.bits);
    d.propagateAddress(m.rd, m.rs);
    return d.byClass(m.rd);
END

MASK(MOVE_EXTEND_RR)
    nmiOpsMoveExtend &m = node->u.moveExtend;
    uint32_t dBits = m.dstBits, sBits = m.srcBits;
    ZLK_ASSERT(dBits > sBits, "dBits=%u sBits=%u", dBits, sBits);
    // The shortcut below needs state to judge the upper part by itself, and identical registers so
    // that the low part is already in place.
    if (!state || d.attrs || !nmiRegSame(m.rd, m.rs)) {
        d.write(m.rd, dBits);
        d.read(m.rs, sBits);
        d.propagateAddress(m.rd, m.rs);
        return d.byClass(m.rd);
    }
    // In place: only the upper part is new.
    nmiReg upper = nmimtRegDelta(m.rd, (int32_t)byteSize(sBits));
    // Zero extension from 64 bits or more leaves the low part untouched and needs no source: 64 to
    // 128 just clears the upper 8 bytes. Sign extension needs the source's sign, and narrower
    // sources are rewritten with the whole destination.
    if (!(sBits > 63 && !m.sext)) {
        d.read(m.rs, sBits);
    }
    d.write(upper, dBits - sBits);
    // The low part already holds its value, so a dead upper part leaves nothing to do. rd takes
    // the upper part's class, since the whole register may well be live.
    if (!nmiRegIsReg(upper) || Dfa::useClass(upper) == NMI_CLASS_DEAD) {
        m.rd = nmiRegWithClass(m.rd, Dfa::useClass(upper));
        return DFA_REMOVE;
    }
    // From 32 to 64 bits all 8 bytes count as written. From 64 up, only the upper part does, and
    // rd takes its class so that byClass judges the bytes that are new.
    if (sBits <= 63) {
        d.write(m.rd, dBits);
    } else {
        d.write(upper, dBits - sBits);
        m.rd = nmiRegWithClass(m.rd, Dfa::useClass(upper));
    }
    d.propagateAddress(m.rd, m.rs);
    return d.byClass(m.rd);
END

static int32_t constantWrite(Dfa &d, nmiReg &rd, uint32_t bits) {
    // For nodes whose sources are all constants: they read no register, so the destination alone
    // decides whether they stay.
    d.write(rd, bits);
    return d.byClass(rd);
}

MASK(MOVE_RC) return constantWrite(d, node->u.move.rd, node->u.move.bits); END
MASK(MOVE_RPC) return constantWrite(d, node->u.move.rd, node->u.move.bits); END
MASK(MOVE_RPROC) return constantWrite(d, node->u.move.rd, node->u.move.bits); END
MASK(UNOP_RC) return constantWrite(d, node->u.unop.rd, node->u.unop.bits); END
MASK(BINOP_RCC) return constantWrite(d, node->u.binop.rd, node->u.binop.bits); END
MASK(ICOUNT) return constantWrite(d, node->u.icount.rd, 64); END

static int32_t condMove(Dfa &d, nmiOpsMoveCond &m, bool eq, bool ne) {
    // eq and ne tell which of the two choices is a register. Both are read when both are
    // registers, as the flag is not known until run time.
    d.write(m.rd, m.bits);
    if (eq) {
        d.read(m.rsEq, m.bits);
    }
    if (ne) {
        d.read(m.rsNe, m.bits);
    }
    d.read(m.flag, 1);
    return d.byClass(m.rd);
}

MASK(MOVE_COND_RRR) return condMove(d, node->u.moveCond, true, true); END
MASK(MOVE_COND_RRC) return condMove(d, node->u.moveCond, true, false); END
MASK(MOVE_COND_RCC) return condMove(d, node->u.moveCond, false, false); END

static int32_t vectorMove(Dfa &d, nmiOpsVector &v, bool source) {
    d.write(v.rd, v.bits);
    d.read(v.index, v.indexBits);
    if (source) {
        d.read(v.rs, v.bits);
    }
    // The old destination value counts as an input, which keeps earlier writes of it needed.
    // Attributes list just what the node itself reads, so they omit it.
    if (!d.attrs) {
        d.read(v.rd, v.bits);
    }
    return d.byClass(v.rd);
}

MASK(ZERO_RV) return vectorMove(d, node->u.vector, false); END
MASK(MOVE_RRV) return vectorMove(d, node->u.vector, true); END

MASK(UNOP_RR)
    nmiOpsUnop &u = node->u.unop;
    d.write(u.rd, u.bits);
    d.read(u.rs, u.bits);
    d.propagateAddress(u.rd, u.rs);
    return d.byClass(u.rd);
END

MASK(BINOP_RRR)
    nmiOpsBinop &b = node->u.binop;
    d.write(b.rd, b.bits);
    d.read(b.rs1, b.bits);
    d.read(b.rs2, b.bits);
    // Only one address register is tracked, so the hint follows the first source and not the
    // second.
    d.propagateAddress(b.rd, b.rs1);
    return d.byClass(b.rd);
END

MASK(BINOP_RRC)
    nmiOpsBinop &b = node->u.binop;
    d.write(b.rd, b.bits);
    d.read(b.rs1, b.bits);
    d.propagateAddress(b.rd, b.rs1);
    return d.byClass(b.rd);
END

MASK(BINOP_RCR)
    nmiOpsBinop &b = node->u.binop;
    d.write(b.rd, b.bits);
    d.read(b.rs2, b.bits);
    // The first source is a constant here, so the address hint goes to the second.
    d.propagateAddress(b.rd, b.rs2);
    return d.byClass(b.rd);
END

MASK(LEA_RRRC)
    nmiOpsLea &l = node->u.lea;
    d.write(l.rd, l.bits);
    d.read(l.base, l.bits);
    d.read(l.index, l.bits);
    // The hint goes to the base, not the index.
    d.propagateAddress(l.rd, l.base);
    return d.byClass(l.rd);
END

MASK(MULOP_RRR)
    nmiOpsMulop &m = node->u.mulop;
    d.write(m.rdH, m.bits);
    d.write(m.rdL, m.bits);
    d.read(m.rs1, m.bits);
    d.read(m.rs2, m.bits);
    d.propagateAddress(m.rdL, m.rs1);
    if (!state) {
        return DFA_OPT;
    }
    // Either half may be absent or unused. The node can go only when neither is needed, which
    // byClass, looking at one destination, could not tell.
    auto live = [](const nmiReg &r) {
        return nmiRegIsReg(r) && Dfa::useClass(r) != NMI_CLASS_DEAD;
    };
    return live(m.rdH) || live(m.rdL) ? DFA_KEEP : DFA_REMOVE;
END

MASK(DIVOP_RRR)
    nmiOpsDivop &v = node->u.divop;
    d.write(v.rdQ, v.bits);
    d.write(v.rdR, v.bits);
    d.read(v.rsH, v.bits);
    d.read(v.rsL, v.bits);
    d.read(v.rsD, v.bits);
    // Kept even when both results are dead, because a division can fault.
    return DFA_KEEP;
END

static int32_t compare(Dfa &d, nmiOpsCompare &c) {
    // The constant forms pass both slots too; addReg skips one that holds no register. No result
    // is recorded here, so with state the answer is DFA_REMOVE.
    d.read(c.rs1, c.bits);
    d.read(c.rs2, c.bits);
    return d.removableWithState();
}

MASK(COMPARE_RR) return compare(d, node->u.compare); END
MASK(COMPARE_RC) return compare(d, node->u.compare); END
MASK(COMPARE_CR) return compare(d, node->u.compare); END
MASK(TEST_RR) return compare(d, node->u.compare); END
MASK(TEST_RC) return compare(d, node->u.compare); END

MASK(BITOP_VR)
    nmiOpsBitop &b = node->u.bitop;
    // NMI_BT only tests the bit. The other operations change one bit of rv and keep the rest, so
    // for them rv is both written and read.
    bool writes = b.op != NMI_BT;
    if (writes) {
        d.write(b.rv, b.vbits);
    }
    d.read(b.rv, b.vbits);
    d.read(b.ri, b.ibits);
    return writes ? d.byClass(b.rv) : d.removableWithState();
END

MASK(BASE_OFFSET)
    nmiOpsBaseOffset &b = node->u.baseOffset;
    d.write(b.rd, b.bits);
    // The base is read as a full 64-bit pointer, whatever the width of the result.
    d.read(b.base, 64);
    return d.byClass(b.rd);
END

// ---------------------------------------------------------------------------------------------
// Floating point.

static int32_t fpOperation(Dfa &d, nmiOpsFP &f, uint32_t sources, uint32_t dstBits,
                           uint32_t srcBits) {
    // sources must be at most 3, the number of slots in regs. The operation also updates the
    // flags, so it is kept even when rd is dead.
    d.write(f.rd, dstBits);
    nmiReg *regs[] = {&f.rs1, &f.rs2, &f.rs3};
    for (uint32_t i = 0; i < sources; i++) {
        d.read(*regs[i], srcBits);
    }
    d.fpFlags(f.cfg);
    return DFA_KEEP;
}

MASK(MOVE_FP_RR)
    nmiOpsFP &f = node->u.fp;
    // Source and destination widths can differ: two elements converted from 32 to 64 bits read 64
    // bits and write 128.
    return fpOperation(d, f, 1, fpBits(f.type, f.cfg.count), fpBits(f.srcType, f.cfg.count));
END
MASK(FUNOP_RR)
    nmiOpsFP &f = node->u.fp;
    uint32_t bits = fpBits(f.type, f.cfg.count);
    return fpOperation(d, f, 1, bits, bits);
END
MASK(FBINOP_RRR)
    nmiOpsFP &f = node->u.fp;
    uint32_t bits = fpBits(f.type, f.cfg.count);
    return fpOperation(d, f, 2, bits, bits);
END
MASK(FTERNOP_RRRR)
    nmiOpsFP &f = node->u.fp;
    uint32_t bits = fpBits(f.type, f.cfg.count);
    return fpOperation(d, f, 3, bits, bits);
END
MASK(FCOMPARE_RR)
    nmiOpsFP &f = node->u.fp;
    // The result has its own element width, dstBits, which is independent of the type compared.
    return fpOperation(d, f, 2, f.dstBits * f.cfg.count, fpBits(f.type, f.cfg.count));
END

MASK(FSTART)
    d.write(node->u.fstart.flags, 8);
    return DFA_KEEP;
END

MASK(FEND)
    d.write(node->u.fend.flags, 8);
    d.fpFlags(node->u.fend.cfg);
    return DFA_KEEP;
END

// ---------------------------------------------------------------------------------------------
// Memory.

MASK(STORE_RRC)
    nmiOpsMem &m = node->u.mem;
    // The access comes first because it makes every register live; the stored value is then
    // classed as live at the store, even if nothing later uses it.
    int32_t result = d.memory(m.lsi, nullptr, 0, true);
    d.read(m.r, m.lsi.memBits);
    return result;
END

MASK(STORE_CRC) return d.memory(node->u.mem.lsi, nullptr, 0, true); END

MASK(LOAD_RRC)
    nmiOpsMem &m = node->u.mem;
    // This order lets the write below see the destination as near again when memory() has restored
    // it.
    int32_t result = d.memory(m.lsi, &m.r, m.lsi.dstBits, false);
    d.write(m.r, m.lsi.dstBits);
    // A load that faults leaves its destination unchanged: the value before it stays visible.
    // This is no read of the instruction, so its attributes leave it out.
    if (!d.attrs) {
        d.read(m.r, m.lsi.dstBits);
    }
    return result;
END

MASK(TRYSTORE_RC) return d.memory(node->u.mem.lsi, nullptr, 0, false); END
MASK(TRYLOAD_RC) return d.memory(node->u.mem.lsi, nullptr, 0, false); END
MASK(NOFLUSH_RC) return d.memory(node->u.mem.lsi, nullptr, 0, false); END

MASK(PRELOAD_RC)
    nmiOpsPreload &p = node->u.preload;
    // Does not go through memory(), so live and near are unchanged by a preload. An addrBits of 0
    // means 64.
    d.addressFrom(p.base);
    d.read(p.base, p.addrBits ? p.addrBits : 64);
    return DFA_KEEP;
END

MASK(OPT_MEM_WINDOW)
    nmiOpsWindow &w = node->u.window;
    uint32_t key = nmiRegBaseKey(w.base);
    // Key 0 stands for unkeyed registers, so a window without a base register would leave no key
    // to invalidate below.
    ZLK_ASSERT(key, "require base register");
    d.addressFrom(w.addrReg);
    // Besides recording the pointer, this write makes everything reached through the old base live
    // in the state.
    d.write(w.base, 64);
    // With this flag the address register is updated as well as used, so it is recorded both as
    // written and as read.
    if (w.flags & 0x8) {
        d.write(w.addrReg, w.addrBits ? w.addrBits : 64);
    }
    d.read(w.addrReg, w.addrBits ? w.addrBits : 64);
    if (state) {
        if (w.flags & 0x1) {
            nmiMaskResetAll1(&state->live);
        }
        // Only values under this window's key stop being near; those of other windows and the
        // unkeyed registers remain.
        mrMaskResetAll0Key(nmiMaskAllocator(), &state->near, key);
    }
    return DFA_KEEP;
END

MASK(OPT_MEM_KILL) return DFA_KEEP; END

// ---------------------------------------------------------------------------------------------
// Jumps.

MASK(PREPARE_DS) return d.fence(); END

MASK(J)
    d.write(node->u.jump.link.linkReg, nmiGetIBusBitsVA());
    return d.fence();
END

MASK(J_PRE_DS)
    d.write(node->u.jump.link.linkReg, nmiGetIBusBitsVA());
    // No fence at this point: J_POST_DS returns it, and the nodes in between are still classed
    // against precise masks.
    return DFA_KEEP;
END

static void jumpThroughRegister(Dfa &d, nmiOpsJump &j, bool link, bool condition) {
    if (link) {
        d.write(j.link.linkReg, nmiGetIBusBitsVA());
    }
    // The target counts as an address register, which marks it and, through propagateAddress, the
    // registers it was computed from.
    d.addressFrom(j.targetReg);
    d.read(j.targetReg, nmiGetIBusBitsVA());
    if (condition) {
        d.read(j.flag, 1);
    }
}

MASK(JR)
    jumpThroughRegister(d, node->u.jump, true, false);
    // The fence follows the operands, so the target's class still reflects what happens after the
    // jump.
    return d.fence();
END
MASK(BR)
    jumpThroughRegister(d, node->u.jump, false, true);
    return d.fence();
END
MASK(J_ENTER_DSR)
    jumpThroughRegister(d, node->u.jump, false, false);
    return d.fence();
END
MASK(JR_PRE_DS)
    jumpThroughRegister(d, node->u.jump, true, false);
    return DFA_KEEP;
END
MASK(BR_PRE_DS)
    jumpThroughRegister(d, node->u.jump, false, true);
    return DFA_KEEP;
END

// Taken, the branch leaves the block: every register is live there, also at a branch out of the
// block's middle, after which the block may overwrite registers that its exit still shows.
MASK(B)
    d.everythingLive();
    // Read after everythingLive(), so the flag is classed live even when the rest of the block
    // does not use it; a temporary missing from the temp mask is still dead.
    d.read(node->u.jump.flag, 1);
    return DFA_KEEP;
END
MASK(B_PRE_DS)
    d.read(node->u.jump.flag, 1);
    return DFA_KEEP;
END

MASK(J_ENTER_DSC) return d.fence(); END
MASK(J_EXIT_DS) return d.fence(); END
MASK(J_POST_DS) return d.fence(); END
MASK(JR_POST_DS) return d.fence(); END
MASK(B_POST_DS) return d.fence(); END
MASK(BR_POST_DS) return d.fence(); END

MASK(DS_TARGET)
    d.write(node->u.dsTarget.rd, nmiGetIBusBitsVA());
    return DFA_KEEP;
END

MASK(SKIP_J) return d.fence(); END
MASK(SKIP_B)
    d.read(node->u.skip.flag, 1);
    // Again read before the fence, which would otherwise make the flag look live.
    return d.fence();
END
MASK(SKIP_ANNUL) return d.fence(); END

// ---------------------------------------------------------------------------------------------
// Labels.

MASK(LABEL) return DFA_KEEP; END

MASK(J_LABEL)
    d.labelState(node->u.labelJump.label, false);
    return DFA_KEEP;
END

static int32_t conditionalLabelJump(Dfa &d, nmiOpsLabelJump &j, uint32_t bits1, uint32_t bits2) {
    // The label's masks go in first, so the operands are classed with the label's needs taken into
    // account. A width of 0 gives an empty range, for operands the jump does not have.
    d.labelState(j.label, true);
    d.read(j.rs1, bits1);
    d.read(j.rs2, bits2);
    return DFA_KEEP;
}

// Here rs1 is the flag: its one bit is recorded as a whole byte.
MASK(B_LABEL) return conditionalLabelJump(d, node->u.labelJump, 1, 0); END
MASK(B_LABEL_FR) return conditionalLabelJump(d, node->u.labelJump, 0, 0); END
MASK(TEST_RR_B_LABEL)
    return conditionalLabelJump(d, node->u.labelJump, node->u.labelJump.bits,
                                node->u.labelJump.bits);
END
MASK(TEST_RC_B_LABEL)
    return conditionalLabelJump(d, node->u.labelJump, node->u.labelJump.bits, 0);
END
MASK(COMPARE_RR_B_LABEL)
    return conditionalLabelJump(d, node->u.labelJump, node->u.labelJump.bits,
                                node->u.labelJump.bits);
END
MASK(COMPARE_RC_B_LABEL)
    return conditionalLabelJump(d, node->u.labelJump, node->u.labelJump.bits, 0);
END
MASK(TESTBIT_B_LABEL)
    return conditionalLabelJump(d, node->u.labelJump, node->u.labelJump.bits,
                                node->u.labelJump.indexBits);
END

MASK(DJNZ_B_LABEL)
    nmiOpsLabelJump &j = node->u.labelJump;
    d.labelState(j.label, true);
    // The counter is decremented in place, so it is both written and read; as a jump the node
    // stays even if the counter is dead afterwards.
    d.write(j.rs1, j.bits);
    d.read(j.rs1, j.bits);
    return DFA_KEEP;
END

// ---------------------------------------------------------------------------------------------
// Flags and carry.

MASK(CLEAR_CARRY) return DFA_KEEP; END

MASK(GET_CARRY)
    d.read(node->u.carry.r, 1);
    return DFA_KEEP;
END

MASK(SET_FLAG)
    nmiOpsSetFlag &f = node->u.setFlag;
    d.write(f.flag, 8);
    // A composite flag is computed from the flags it refers to (copies: their own operands keep
    // the classes of their own writes).
    for (nmiNode *link : {f.link1, f.link2}) {
        if (link) {
            // The copy matters: addReg stores a class into its operand, and reading through the
            // link would overwrite the class in the other node.
            nmiReg r = link->u.setFlag.flag;
            d.read(r, 8);
        }
    }
    // Other nodes that refer to this one need it even when its own flag register is dead.
    return f.refCount ? DFA_KEEP : d.byClass(f.flag);
END

// ---------------------------------------------------------------------------------------------
// Calls.

MASK(ARG_P) return DFA_KEEP; END
MASK(ARG_DOMAIN) return DFA_KEEP; END
MASK(ARG_C32) return DFA_KEEP; END
MASK(ARG_C64) return DFA_KEEP; END
MASK(ARG_F64) return DFA_KEEP; END
MASK(ARG_ADDR) return DFA_KEEP; END
MASK(ARG_PC) return DFA_KEEP; END
MASK(ARG_PTR) return DFA_KEEP; END

MASK(ARG_REG)
    d.read(node->u.arg.r, node->u.arg.bits);
    return DFA_KEEP;
END

MASK(ARG_REG_PTR)
    nmiOpsArg &a = node->u.arg;
    // Only the read side is recorded at the argument. The write takes effect at the call, whose
    // callback finds this node by walking back.
    if (a.usage & USAGE_READ) {
        d.read(a.r, a.bits);
    }
    return DFA_KEEP;
END

MASK(CALL)
    nmiOpsCall &call = node->u.call;
    // The result and the written arguments are recorded when attributes are collected or the call
    // carries CALL_ATTRS_GIVEN.
    if (d.attrs || (call.callFlags & CALL_ATTRS_GIVEN)) {
        d.write(call.result, call.resultBits);
        bool writingArgument = false;
        for (nmiNode *n = node->prev; n && n->thisPC == node->thisPC && n->type != NMI_CALL;
             n = n->prev) {
            if (n->type != NMI_ARG_REG_PTR || !(n->u.arg.usage & USAGE_WRITE)) {
                continue;
            }
            writingArgument = true;
            // An argument with usage 3 is recorded as written only while attributes are collected;
            // one with USAGE_WRITE alone is recorded in both cases.
            if (d.attrs || n->u.arg.usage == USAGE_WRITE) {
                d.write(n->u.arg.r, n->u.arg.bits);
            }
        }
        // Tested before purity: a call that writes through a pointer argument has an effect beyond
        // its result and cannot be removed.
        if (writingArgument) {
            return d.fence();
        }
    }
    // A pure call that is given the processor, a domain or a host pointer may reach state
    // through it: it stays, as a fence, even when its result is not needed.
    if (!(call.callFlags & NMI_CALL_PURE) || !argsAllowPureRemoval(node)) {
        return d.fence();
    }
    // Only a pure call gets this far, so its result is its whole effect. Without state it is
    // reported as kept.
    if (state && (!nmiRegIsReg(call.result) || Dfa::useClass(call.result) == NMI_CLASS_DEAD)) {
        return DFA_REMOVE;
    }
    return DFA_KEEP;
END

// ---------------------------------------------------------------------------------------------
// Block control.

MASK(IDLE) return d.fence(); END
MASK(ATOMIC) return d.fence(); END
MASK(RETURN_I) return d.fence(); END
MASK(RETURN_D) return d.fence(); END
MASK(COUNTDOWN) return d.fence(); END

MASK(COUNTUP1)
    d.read(node->u.countup.flag, 8);
    return DFA_KEEP;
END

MASK(BLOCKMASK)
    d.read(node->u.blockMask.reg, node->u.blockMask.bits);
    return DFA_KEEP;
END

MASK(PARENTMASK) return DFA_KEEP; END

MASK(OPTFENCE)
    switch (node->u.fence.kind) {
    case 0:
        // Setting the temp mask too makes temporaries count as needed; with live alone, addReg
        // would still class an unlisted temporary as dead. Near is untouched.
        if (state) {
            nmiMaskResetAll1(&state->live);
            if (!d.attrs) {
                nmiMaskResetAll1(&state->temp);
            }
        }
        return DFA_KEEP;
    case 1:
        // Like kind 0, but the temp mask stays as it is, so unneeded temporaries can still be
        // found dead.
        d.everythingLive();
        return DFA_KEEP;
    case 2:
        if (state && !d.attrs && nmiState.keepNearAcrossPendingStores && afterPendingStore(node)) {
            // The code generator forgets only the window values a store inside a window may
            // have overwritten (and the temporaries, as at any access): the registers of the
            // processor record stay where they are.
            nmiMaskResetAll1(&state->live);
            // Starts at 1 because key 0 holds the unkeyed registers, whose near bits are to
            // survive from offset 0 up.
            for (uint32_t key = 1; key < NMI_MAX_KEYS; key++) {
                mrMaskResetAll0Key(nmiMaskAllocator(), &state->near, key);
            }
            nmiMaskRemoveRange(&state->near, 0, -(int64_t)TEMP_SPAN, TEMP_SPAN);
            return DFA_KEEP;
        }
        // Without that setting, while collecting attributes, or after any other node, this kind is
        // a full fence like kind 3.
        return d.fence();
    case 3:
        return d.fence();
    default:
        ZLK_ABORT("unhandled case");
    }
END

MASK(NOMERGE)
    d.everythingLive();
    return DFA_KEEP;
END

MASK(CONN_GET_RB) return d.fence(); END
MASK(CONN_GET_RNB) return d.fence(); END
MASK(CONN_PUT_RB) return d.fence(); END
MASK(CONN_PUT_RNB) return d.fence(); END

MASK(MRU_SET) return DFA_KEEP; END
