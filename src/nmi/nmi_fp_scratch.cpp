// Compound floating-point groups run on a scratch copy of the processor's registers when the
// processor has a compound handler: the group's results must become visible together at FEND,
// after the handler has seen the group's flags. Every node of the group moves its destinations
// into the scratch area; a source the group has already written is read from there (the bytes
// the group has not written yet are copied in first); after FEND the written registers are
// copied back, the last written first. Nodes that cannot take part are refused.
#include <vector>

#include "common/message.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_dfa.h"
#include "nmi/nmi_table.h"

// Redirects the registers of one compound group to scratch and schedules the copies back.
// nmiRemapCompoundGroup builds one nmiScratchState on its stack and passes it to the fpScratch
// handler of each original node, which edits the node's operands in place. Destinations add their
// range to written and to copyBack; sources consult written to choose between the processor and
// scratch. Nodes must be visited in list order, because written describes what the earlier nodes
// have done. The FEND handler runs last, drains copyBack and expects written to end up empty.
struct nmiScratchState {
    int64_t scratchOffset;
    uint32_t scratchSize;
    // Ranges are held at their original processor offsets, not at the shifted scratch ones, so an
    // operand can be tested against them before it is remapped.
    mrMask written;
    struct CopyBack {
        int64_t offset;
        uint64_t info;
        uint32_t bytes;
    };
    std::vector<CopyBack> copyBack; // in the order written
    nmiReg flags;                   // the FEND's flags register
    uint8_t elements;               // the FEND's per-element flag bytes (0: none)
    // First node passed to record (label jumps, BITOP_VR, BASE_OFFSET), null while there is none;
    // copyBack reports it if it also had to emit a copy.
    nmiNode *firstJump;
};

namespace {

// Rounds up to whole bytes: 1 bit takes 1 byte, 12 bits take 2.
uint32_t bytesOf(uint32_t bits) { return (bits + 7) / 8; }

// Handlers are picked from a table by node type, so a mismatch means the table entry and the
// handler disagree; going on would read operands in node->u that belong to another type.
void checkType(nmiNode *node, nmiType type) {
    if (node->type != type) {
        ZLK_ABORT("%s", "SimCommon/source/nmi/nmiFPScratch : Assertion failure : wrong node type");
    }
}

// Registers that are remapped: plain registers (not core temporaries, nor indexed bases).
bool remappable(const nmiReg &r) {
    return nmiRegIsReg(r) && !nmiRegIsTemp(r) && nmiRegBaseKey(r) == 0;
}

// Shifts the register by delta. An unkeyed one also gets the TEMP bit, which makes remappable turn
// it down, so an operand already moved to scratch is not shifted a second time.
void mark(nmiReg &r, int64_t delta) {
    r.offset += delta;
    if (nmiRegKey(r) == 0) {
        r.info |= NMI_REG_TEMP;
    }
}

// Moves a destination to scratch and notes its range for the copy back. A destination that fails
// one of the checks keeps its location and enters neither written nor copyBack, so later sources
// go on reading it in place.
void remapDst(nmiScratchState *s, nmiReg &r, uint32_t bits) {
    if (!remappable(r) || r.offset < 0) {
        return;
    }
    uint32_t bytes = bytesOf(bits);
    // The range must fit entirely. With a scratchSize of 512, 8 bytes at offset 504 end at 511 and
    // are moved, while 8 bytes at 505 end at 512 and stay.
    if (r.offset + bytes - 1 >= s->scratchSize) {
        return;
    }
    // Per-element flag bytes follow directly after the flags byte. With flags at offset 100 and 4
    // elements they are bytes 101 to 104, and a destination wholly within them is left where it
    // is.
    if (nmiRegIsReg(s->flags) && s->elements && nmiRegKey(r) == nmiRegKey(s->flags) &&
        r.offset >= s->flags.offset + 1 &&
        r.offset + bytes <= s->flags.offset + 1 + (int64_t)s->elements) {
        return;
    }
    nmiMaskAddRange(&s->written, nmiRegKey(r), r.offset, bytes);
    // The entry must be taken before mark changes r: copyBack derives both the processor and the
    // scratch location from the original offset and info.
    s->copyBack.push_back({r.offset, r.info, bytes});
    mark(r, s->scratchOffset);
}

// A copy of count bytes from the processor to the scratch area, in pieces the moves take.
void copyBytes(nmiNode *before, uint64_t pc, nmiReg dst, nmiReg src, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        uint32_t left = count - done;
        // Takes the largest power of two up to 8 that still fits, so 13 bytes become moves of 8, 4
        // and 1.
        uint32_t piece = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
        nmiReg d = {dst.offset + done, dst.info}, r = {src.offset + done, src.info};
        nmiAlloc_MOVE_RR(pc, before, d, r, 8 * piece);
        done += piece;
    }
}

// Points a source at scratch if the group has written any byte of it. The node then reads the
// whole operand from there, so the bytes still missing must be brought in by moves placed ahead of
// the node.
void remapSrc(nmiNode *node, nmiScratchState *s, nmiReg &r, uint32_t bits) {
    if (!remappable(r)) {
        return;
    }
    uint32_t bytes = bytesOf(bits);
    uint32_t key = nmiRegKey(r);
    // With no byte written by the group, the processor still holds the current value and the
    // operand can stay as it is.
    if (!mrMaskOverlapRange(s->written, key, r.offset, bytes)) {
        return;
    }
    // The bytes not written yet are copied in, lowest part first.
    uint32_t i = 0;
    while (i < bytes) {
        if (mrMaskOverlapRange(s->written, key, r.offset + i, 1)) {
            i++;
            continue;
        }
        // Finds the end of the unwritten run. For a 16-byte source at offset 32 with bytes 32 to
        // 39 written, i has stepped to 8 and j runs to 16, so 8 bytes are copied from offset 40.
        uint32_t j = i;
        while (j < bytes && !mrMaskOverlapRange(s->written, key, r.offset + j, 1)) {
            j++;
        }
        nmiReg from = {r.offset + i, r.info};
        nmiReg to = from;
        mark(to, s->scratchOffset);
        // The copied bytes are not added to written: the group has not changed them, so they need
        // no copy back, and a later source that needs them copies them again.
        copyBytes(node, node->thisPC, to, from, j - i);
        i = j;
    }
    mark(r, s->scratchOffset);
}

void record(nmiNode *node, nmiScratchState *s) {
    if (!s->firstJump) {
        s->firstJump = node;
    }
}

// Reports the node under its table name and leaves its operands as they are.
void refuse(nmiNode *node) {
    iMessage("F", "NMI_ICFPN", "Illegal node of type '%s' within compound floating point operation",
             nmiOpAttrsTable[node->type].name);
}

// The flags register of an FP node, unless it keeps per-element flags.
void fpFlags(nmiScratchState *s, nmiFPConfig &cfg) {
    if (!nmiRegIsReg(cfg.perElemFlags)) {
        remapDst(s, cfg.flags, 8);
    }
}

uint32_t fpBits(uint32_t type, uint32_t count) {
    // The mask keeps bits 3 to 11, so the width is a multiple of 8. A masked width of 0x40 with a
    // count of 4 gives 256 bits, or 32 bytes in remapDst.
    uint32_t bits = type & 0xff8;
    if (bits == 0x50) {
        bits = 128; // 80-bit values take 16 bytes
    }
    return bits * count;
}

// Emits the moves from scratch to the processor after the FEND. Going backwards through the list
// lets the last write of a range settle it, and written shrinks as the ranges are dealt with.
void copyBack(nmiNode *fend, nmiScratchState *s) {
    bool copied = false;
    // The insertion point stays fixed while moves are put in front of it, which keeps them in the
    // order they are emitted.
    nmiNode *at = fend->next;
    for (auto it = s->copyBack.rbegin(); it != s->copyBack.rend(); ++it) {
        uint32_t key = (uint32_t)(it->info & NMI_REG_KEY_MASK);
        // Skips an entry whose bytes later entries have all covered. After an 8-byte write at 16
        // and then a 4-byte write at 16, the 4-byte entry goes first; the 8-byte one still
        // overlaps bytes 20 to 23 and is copied whole, which is harmless as scratch holds the
        // latest values.
        if (!mrMaskOverlapRange(s->written, key, it->offset, it->bytes)) {
            continue;
        }
        nmiMaskRemoveRange(&s->written, key, it->offset, it->bytes);
        const nmiReg &f = fend->u.fend.cfg.flags;
        // The unkeyed register in cfg.flags gets no copy. The offsets are comparable because the
        // FEND handler remaps u.fend.flags and leaves cfg.flags alone. Its range has already left
        // written, so the closing assertion still holds.
        if (nmiRegIsReg(f) && nmiRegKey(f) == 0 && key == 0 && f.offset == it->offset) {
            continue;
        }
        nmiReg reg = {it->offset, it->info & ~NMI_REG_TEMP};
        nmiReg tmp = reg;
        mark(tmp, s->scratchOffset);
        // mark sets this bit on unkeyed registers only; here keyed ones need it too.
        tmp.info |= NMI_REG_TEMP;
        // After the FEND (and the copies before this one), in the order taken.
        uint32_t done = 0;
        while (done < it->bytes) {
            uint32_t left = it->bytes - done;
            uint32_t piece = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
            nmiAlloc_MOVE_RR(fend->thisPC, at, {reg.offset + done, reg.info},
                             {tmp.offset + done, tmp.info}, 8 * piece);
            done += piece;
        }
        copied = true;
    }
    s->copyBack.clear();
    // The written mask is built in list order, as if every node ran. A jump could skip a write
    // that the copy back then relies on, so a group with both is reported.
    if (copied && s->firstJump) {
        iMessage("F", "NMI_ICFPN",
                 "Illegal node of type '%s' within compound floating point operation",
                 nmiOpAttrsTable[s->firstJump->type].name);
    }
    // Each range added by remapDst has its own entry in the list, so a mask that is not empty here
    // means the two have drifted apart.
    ZLK_ASSERT(!s->written, "dirty scratch data not written back");
}

} // namespace

// Leaves the node and the state untouched. This includes KILL_R and WBI_R, whose register operands
// go on naming the processor's register.
#define NOTHING(name)                                                                              \
    void nmiFPScratch_##name(nmiNode *node, nmiScratchState *) { checkType(node, NMI_##name); }
#define REFUSE(name)                                                                               \
    void nmiFPScratch_##name(nmiNode *node, nmiScratchState *) {                                   \
        checkType(node, NMI_##name);                                                               \
        refuse(node);                                                                              \
    }
// Opens a function body that the matching END must close. The type check comes first because the
// statements that follow pick the operand set of this type.
#define SCRATCH(name)                                                                              \
    void nmiFPScratch_##name(nmiNode *node, nmiScratchState *s) {                                  \
        checkType(node, NMI_##name);
#define END }

NOTHING(NOP)
NOTHING(KILL_R)
NOTHING(WBI_R)
NOTHING(ARG_P)
NOTHING(ARG_DOMAIN)
NOTHING(ARG_C32)
NOTHING(ARG_C64)
NOTHING(ARG_F64)
NOTHING(ARG_ADDR)
NOTHING(ARG_PC)
NOTHING(ARG_PTR)
NOTHING(CLEAR_CARRY)
NOTHING(IDLE)
NOTHING(ATOMIC)
NOTHING(RETURN_I)
NOTHING(RETURN_D)
NOTHING(PARENTMASK)
NOTHING(OPTFENCE)
NOTHING(NOMERGE)
NOTHING(LABEL)
NOTHING(DJNZ_B_LABEL)

SCRATCH(TOUCH_R) remapSrc(node, s, node->u.reg.r, node->u.reg.bits); END
SCRATCH(ARG_REG) remapSrc(node, s, node->u.arg.r, node->u.arg.bits); END
SCRATCH(BLOCKMASK) remapSrc(node, s, node->u.blockMask.reg, node->u.blockMask.bits); END
SCRATCH(GET_CARRY) remapSrc(node, s, node->u.carry.r, 8); END

SCRATCH(COMPARE_RR)
    remapSrc(node, s, node->u.compare.rs1, node->u.compare.bits);
    remapSrc(node, s, node->u.compare.rs2, node->u.compare.bits);
END
SCRATCH(TEST_RR)
    remapSrc(node, s, node->u.compare.rs1, node->u.compare.bits);
    remapSrc(node, s, node->u.compare.rs2, node->u.compare.bits);
END
SCRATCH(COMPARE_RC) remapSrc(node, s, node->u.compare.rs1, node->u.compare.bits); END
SCRATCH(TEST_RC) remapSrc(node, s, node->u.compare.rs1, node->u.compare.bits); END
SCRATCH(COMPARE_CR) remapSrc(node, s, node->u.compare.rs2, node->u.compare.bits); END

SCRATCH(MOVE_RC) remapDst(s, node->u.move.rd, node->u.move.bits); END
SCRATCH(MOVE_RPC) remapDst(s, node->u.move.rd, node->u.move.bits); END
SCRATCH(MOVE_RPROC) remapDst(s, node->u.move.rd, node->u.move.bits); END
SCRATCH(UNOP_RC) remapDst(s, node->u.unop.rd, node->u.unop.bits); END
SCRATCH(BINOP_RCC) remapDst(s, node->u.binop.rd, node->u.binop.bits); END
SCRATCH(CALL) remapDst(s, node->u.call.result, node->u.call.resultBits); END
SCRATCH(SET_FLAG) remapDst(s, node->u.setFlag.flag, 8); END
SCRATCH(ICOUNT) remapDst(s, node->u.icount.rd, 64); END

SCRATCH(MOVE_RR)
    remapSrc(node, s, node->u.move.rs, node->u.move.bits);
    // Sources are remapped before destinations. If rd and rs are the same unwritten register, rs
    // keeps the processor's location and rd moves to scratch; the other way round, the source
    // would find its range already written and read scratch before anything was stored there.
    remapDst(s, node->u.move.rd, node->u.move.bits);
END
SCRATCH(MOVE_EXTEND_RR)
    remapSrc(node, s, node->u.moveExtend.rs, node->u.moveExtend.srcBits);
    // Source and destination have separate widths: extending 8 bits to 32 reads 1 byte and marks 4
    // as written.
    remapDst(s, node->u.moveExtend.rd, node->u.moveExtend.dstBits);
END
SCRATCH(WRAP_R)
    remapSrc(node, s, node->u.wrap.base, node->u.wrap.bits);
    remapDst(s, node->u.wrap.base, node->u.wrap.bits);
END
SCRATCH(UNOP_RR)
    remapSrc(node, s, node->u.unop.rs, node->u.unop.bits);
    remapDst(s, node->u.unop.rd, node->u.unop.bits);
END
SCRATCH(BINOP_RRC)
    remapSrc(node, s, node->u.binop.rs1, node->u.binop.bits);
    remapDst(s, node->u.binop.rd, node->u.binop.bits);
END
SCRATCH(BINOP_RCR)
    remapSrc(node, s, node->u.binop.rs2, node->u.binop.bits);
    remapDst(s, node->u.binop.rd, node->u.binop.bits);
END
SCRATCH(BINOP_RRR)
    remapSrc(node, s, node->u.binop.rs1, node->u.binop.bits);
    remapSrc(node, s, node->u.binop.rs2, node->u.binop.bits);
    remapDst(s, node->u.binop.rd, node->u.binop.bits);
END
SCRATCH(LEA_RRRC)
    remapSrc(node, s, node->u.lea.base, node->u.lea.bits);
    remapSrc(node, s, node->u.lea.index, node->u.lea.bits);
    remapDst(s, node->u.lea.rd, node->u.lea.bits);
END
SCRATCH(MOVE_COND_RRR)
    nmiOpsMoveCond &m = node->u.moveCond;
    // Which value is chosen is known only at run time, so both candidates must be readable from
    // the right place.
    remapSrc(node, s, m.rsEq, m.bits);
    remapSrc(node, s, m.rsNe, m.bits);
    remapSrc(node, s, m.flag, 8);
    remapDst(s, m.rd, m.bits);
END
SCRATCH(MOVE_COND_RRC)
    nmiOpsMoveCond &m = node->u.moveCond;
    remapSrc(node, s, m.rsEq, m.bits);
    remapSrc(node, s, m.flag, 8);
    remapDst(s, m.rd, m.bits);
END
SCRATCH(MOVE_COND_RCC)
    nmiOpsMoveCond &m = node->u.moveCond;
    remapSrc(node, s, m.flag, 8);
    remapDst(s, m.rd, m.bits);
END
SCRATCH(MULOP_RRR)
    nmiOpsMulop &m = node->u.mulop;
    remapSrc(node, s, m.rs1, m.bits);
    remapSrc(node, s, m.rs2, m.bits);
    remapDst(s, m.rdH, m.bits);
    remapDst(s, m.rdL, m.bits);
END
SCRATCH(DIVOP_RRR)
    nmiOpsDivop &d = node->u.divop;
    remapSrc(node, s, d.rsH, d.bits);
    remapSrc(node, s, d.rsL, d.bits);
    remapSrc(node, s, d.rsD, d.bits);
    remapDst(s, d.rdQ, d.bits);
    remapDst(s, d.rdR, d.bits);
END
SCRATCH(BITOP_VR)
    nmiOpsBitop &b = node->u.bitop;
    remapSrc(node, s, b.rv, b.vbits);
    remapSrc(node, s, b.ri, b.ibits);
    // Operation 0 adds no destination, so it causes no copy back.
    if (b.op != 0) {
        remapDst(s, b.rv, b.vbits);
    }
    // Recorded like a label jump, so this node is reported too if the group has something to copy
    // back.
    record(node, s);
END
SCRATCH(BASE_OFFSET)
    remapSrc(node, s, node->u.baseOffset.base, 64);
    remapDst(s, node->u.baseOffset.rd, node->u.baseOffset.bits);
    record(node, s);
END
SCRATCH(J_LABEL) record(node, s); END
SCRATCH(B_LABEL_FR) record(node, s); END
SCRATCH(B_LABEL)
    remapSrc(node, s, node->u.labelJump.rs1, 8);
    record(node, s);
END
SCRATCH(TEST_RR_B_LABEL)
    remapSrc(node, s, node->u.labelJump.rs1, node->u.labelJump.bits);
    remapSrc(node, s, node->u.labelJump.rs2, node->u.labelJump.bits);
    record(node, s);
END
SCRATCH(COMPARE_RR_B_LABEL)
    remapSrc(node, s, node->u.labelJump.rs1, node->u.labelJump.bits);
    remapSrc(node, s, node->u.labelJump.rs2, node->u.labelJump.bits);
    record(node, s);
END
SCRATCH(TESTBIT_B_LABEL)
    remapSrc(node, s, node->u.labelJump.rs1, node->u.labelJump.bits);
    // The bit index has a width of its own, apart from that of the tested value.
    remapSrc(node, s, node->u.labelJump.rs2, node->u.labelJump.indexBits);
    record(node, s);
END
SCRATCH(TEST_RC_B_LABEL)
    remapSrc(node, s, node->u.labelJump.rs1, node->u.labelJump.bits);
    record(node, s);
END
SCRATCH(COMPARE_RC_B_LABEL)
    remapSrc(node, s, node->u.labelJump.rs1, node->u.labelJump.bits);
    record(node, s);
END

SCRATCH(MOVE_FP_RR)
    nmiOpsFP &f = node->u.fp;
    remapSrc(node, s, f.rs1, fpBits(f.srcType, f.cfg.count));
    // A conversion sizes each side by its own type: four 32-bit values widened to 64 bits read 16
    // bytes and write 32.
    remapDst(s, f.rd, fpBits(f.type, f.cfg.count));
    fpFlags(s, f.cfg);
END
SCRATCH(FUNOP_RR)
    nmiOpsFP &f = node->u.fp;
    uint32_t bits = fpBits(f.type, f.cfg.count);
    remapSrc(node, s, f.rs1, bits);
    remapDst(s, f.rd, bits);
    fpFlags(s, f.cfg);
END
SCRATCH(FBINOP_RRR)
    nmiOpsFP &f = node->u.fp;
    uint32_t bits = fpBits(f.type, f.cfg.count);
    remapSrc(node, s, f.rs1, bits);
    remapSrc(node, s, f.rs2, bits);
    remapDst(s, f.rd, bits);
    fpFlags(s, f.cfg);
END
SCRATCH(FTERNOP_RRRR)
    nmiOpsFP &f = node->u.fp;
    uint32_t bits = fpBits(f.type, f.cfg.count);
    remapSrc(node, s, f.rs1, bits);
    remapSrc(node, s, f.rs2, bits);
    remapSrc(node, s, f.rs3, bits);
    remapDst(s, f.rd, bits);
    fpFlags(s, f.cfg);
END
SCRATCH(FCOMPARE_RR)
    nmiOpsFP &f = node->u.fp;
    uint32_t bits = fpBits(f.type, f.cfg.count);
    remapSrc(node, s, f.rs1, bits);
    remapSrc(node, s, f.rs2, bits);
    // The result is sized by dstBits per element, not by the type compared: four results of 32
    // bits mark 16 bytes.
    remapDst(s, f.rd, f.dstBits * f.cfg.count);
    fpFlags(s, f.cfg);
END
SCRATCH(FSTART) remapDst(s, node->u.fstart.flags, 8); END
SCRATCH(FEND)
    remapDst(s, node->u.fend.flags, 8);
    // Must follow the remapping of the FEND's flags, so that their entry is in the list before it
    // is drained.
    copyBack(node, s);
END

REFUSE(ZERO_RV)
REFUSE(MOVE_RRV)
REFUSE(STORE_RRC)
REFUSE(STORE_CRC)
REFUSE(LOAD_RRC)
REFUSE(TRYSTORE_RC)
REFUSE(TRYLOAD_RC)
REFUSE(PRELOAD_RC)
REFUSE(NOFLUSH_RC)
REFUSE(OPT_MEM_WINDOW)
REFUSE(OPT_MEM_KILL)
REFUSE(PREPARE_DS)
REFUSE(J)
REFUSE(J_ENTER_DSC)
REFUSE(J_ENTER_DSR)
REFUSE(J_EXIT_DS)
REFUSE(J_PRE_DS)
REFUSE(J_POST_DS)
REFUSE(JR)
REFUSE(JR_PRE_DS)
REFUSE(JR_POST_DS)
REFUSE(B)
REFUSE(B_PRE_DS)
REFUSE(B_POST_DS)
REFUSE(BR)
REFUSE(BR_PRE_DS)
REFUSE(BR_POST_DS)
REFUSE(DS_TARGET)
REFUSE(SKIP_J)
REFUSE(SKIP_B)
REFUSE(SKIP_ANNUL)
REFUSE(ARG_REG_PTR)
REFUSE(COUNTDOWN)
REFUSE(COUNTUP1)
REFUSE(CONN_GET_RB)
REFUSE(CONN_GET_RNB)
REFUSE(CONN_PUT_RB)
REFUSE(CONN_PUT_RNB)
REFUSE(MRU_SET)

// Runs the group from FSTART to FEND, in order, through the remapping of each node's opcode.
void nmiRemapCompoundGroup(nmiNode *fstart, nmiNode *fend, uint32_t scratchOffset,
                           uint32_t scratchBytes, nmiReg flags, uint32_t elements) {
    nmiScratchState s{};
    // The cast through int32_t extends the sign, so 0xFFFFFF00 becomes -256 and the scratch area
    // may lie below the processor structure.
    s.scratchOffset = (int64_t)(int32_t)scratchOffset;
    s.scratchSize = scratchBytes;
    nmiMaskResetAll0(&s.written);
    s.flags = flags;
    // Kept in 8 bits, so the count must not exceed 255; 256 would become 0 and turn off the
    // per-element exception in remapDst.
    s.elements = (uint8_t)elements;
    s.firstJump = nullptr;
    // Taken before the FEND handler inserts its copies after fend, so the loop ends ahead of them
    // and does not remap them.
    nmiNode *stop = fend->next;
    for (nmiNode *n = fstart; n && n != stop;) {
        // Copies inserted before a node are already in scratch terms: take the next original.
        nmiNode *next = n->next;
        nmiOpAttrsTable[n->type].fpScratch(n, &s);
        n = next;
    }
    nmiMaskResetAll0(&s.written);
}
