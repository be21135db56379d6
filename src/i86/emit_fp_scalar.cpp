// The register form of scalar single and double operations, for models whose flags accrue:
// sticky flags, no denormal flag, nothing flushed, tininess after rounding. For those the host's
// IEEE arithmetic gives the model's result and flags for every operation whose result is not a
// NaN (the model has its own NaN rules), so the fast path is the host instruction and a test of
// the result for NaN, nothing more:
// - operands and results stay in XMM registers from node to node (the register allocator's XMM
//   copies); every result also goes to its register's home, so memory is always current and
//   nothing but the copies has to change when other code reads or writes the register;
// - the flags accrue in MXCSR over a run of such operations and reach the flags register once,
//   at the end of the run; while a run is open the core knows where they go (the pending mask and
//   offset of the processor record), so that C code, which takes its own FP environment back
//   first, ORs them in itself;
// - an operation whose result is a NaN (or whose compare is unordered, or whose conversion is
//   out of range) runs again through the emulation on a path after the block's last instruction,
//   which stores the registers the emulation may read, calls it, and restores the allocator's
//   state, so that the fast path keeps its registers.
// MXCSR is loaded at the start of a run (after checking that the model's control word lets the
// host compute: nothing flushed, inexact not checked, no extended rounding as the current mode);
// every operation then tests that it is still what the run loaded (C code that gives the engine
// its environment back, or a change of the control word, clears the processor's ready flag).
#include "i86/emit_fp_native.h"
#include "i86/emit_fp_shared.h"

#include "i86/cold_area.h"
#include "i86/emit_driver.h"
#include "i86/encoder.h"
#include "i86/i86_ext.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "core/pc_proc_core.h"
#include "fp/fp_types.h"
#include "nmi/nmi_node.h"

#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace i86fp;

constexpr uint32_t NEUTRAL = 0xff; // an operation that does not round

// What a node needs of the register form.
enum Shape { S_NONE, S_BINOP, S_SQRT, S_FMA, S_COMPARE, S_FF, S_IF, S_FI };

struct Req {
    Shape shape = S_NONE;
    uint32_t rc = NEUTRAL; // the rounding MXCSR must hold, or NEUTRAL
    // The host may raise flags the model does not (an unsigned conversion out of range): the
    // operation starts a run of its own and its slow path drops what the host raised.
    bool own = false;
};

bool accruingConfig(const nmiOpsFP &f) {
    const pcFPUConfig *c = f.cfg.config;
    // No exception handler (it must see an operation's enabled flags at the operation) and no
    // lane flag bytes.
    return c && c->stickyFlags && !c->exceptionCB && !c->perLaneFlags &&
           (c->suppressFlags & FPF_DENORMAL) && !c->flushToZeroCB &&
           !c->subnormalInputCB && !c->flushClearsInexact && !c->tininessBeforeRounding &&
           directReg(f.cfg.flags) && f.cfg.flags.offset >= 0 && f.cfg.flags.offset <= 0xffff;
}

bool allDirect(std::initializer_list<nmiReg> regs) {
    for (nmiReg r : regs)
        if (!directReg(r))
            return false;
    return true;
}

Req requirement(const nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    Req r;
    if (!i86Statics.fpRegisterForm || f.cfg.count != 1 || !nativeAllowed(node) || resultCallback(node) || !accruingConfig(f))
        return r;
    Plan p = planOf(node);
    if (!p.ok || p.x87)
        return r;
    uint32_t rc = f.cfg.rounding;
    switch (node->type) {
    case NMI_FBINOP_RRR:
        if (isScalarIEEE(f.type) && f.op <= NMI_FMAX && allDirect({f.rd, f.rs1, f.rs2}))
            r = {S_BINOP, f.op >= NMI_FMIN ? NEUTRAL : rc};
        break;
    case NMI_FUNOP_RR:
        if (isScalarIEEE(f.type) && f.op == NMI_FSQRT && allDirect({f.rd, f.rs1}))
            r = {S_SQRT, rc};
        break;
    case NMI_FTERNOP_RRRR:
        // Fused only: the unfused forms round twice.
        if (f.option == 0 && allDirect({f.rd, f.rs1, f.rs2, f.rs3}))
            r = {S_FMA, rc};
        break;
    case NMI_FCOMPARE_RR:
        if (isScalarIEEE(f.type) && allDirect({f.rd, f.rs1, f.rs2}))
            r = {S_COMPARE, NEUTRAL};
        break;
    case NMI_MOVE_FP_RR: {
        if (!allDirect({f.rd, f.rs1}))
            break;
        unsigned db = typeBits(f.type), sb = typeBits(f.srcType);
        ConvKind k = convKind(f);
        if (k == CONV_FF && isScalarIEEE(f.type) && isScalarIEEE(f.srcType)) {
            r = {S_FF, db < sb ? rc : NEUTRAL};
        } else if (k == CONV_IF && isScalarIEEE(f.type) && sb >= 8 &&
                   !(typeClass(f.srcType) == CLASS_UNS && sb == 64)) {
            // Exact: any integer of up to 16 bits, and 32-bit integers to double.
            bool exact = sb <= 16 || (db == 64 && sb == 32);
            r = {S_IF, exact ? NEUTRAL : rc};
        } else if ((k == CONV_FI || k == CONV_FI_RANGE) && isScalarIEEE(f.srcType) &&
                   (db == 32 || db == 64) && rc != NMI_FPR_AWAY &&
                   (typeClass(f.type) == CLASS_INT || db == 32)) {
            // The current mode is MXCSR's; a static mode rounds first (SSE4.1), or toward zero
            // with the truncating conversion. Rounding first raises inexact also for a value
            // that is out of range (only invalid for the model), and so does an unsigned
            // conversion through the signed one.
            // An unsigned conversion checks its operand's range first (below), so that the host
            // converts only what fits.
            bool explicitRound = rc == NMI_FPR_ZERO || i86HasFeature(I86_FEAT_SSE4_1);
            bool roundsFirst = explicitRound && rc != NMI_FPR_ZERO && rc != NMI_FPR_CURRENT;
            r = {S_FI, rc == NMI_FPR_CURRENT || !explicitRound ? rc : NEUTRAL, roundsFirst};
        }
        break;
    }
    default:
        break;
    }
    return r;
}

bool sameFlags(const nmiOpsFP &f, const nmiOpsFP &g) {
    return sameRegister(f.cfg.flags, g.cfg.flags) && f.cfg.config == g.cfg.config;
}

bool touches(nmiReg r, unsigned bits, nmiReg flags) {
    return regsOverlap(r, (bits + 7) / 8, flags, 1);
}

// Whether a node that is not an FP operation may stand inside a run: it neither reads nor writes
// the flags register, leaves no run of code, calls C code only on paths that keep the block's
// state (memory accesses: their C code takes the pending flags) and joins no other path.
bool passable(const nmiNode *n, nmiReg flags) {
    switch (n->type) {
    case NMI_NOP:
    case NMI_NOMERGE:
    case NMI_OPTFENCE:
    case NMI_OPT_MEM_KILL:
        return true;
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
        return !touches(n->u.move.rd, n->u.move.bits, flags) &&
               (n->type != NMI_MOVE_RR || !touches(n->u.move.rs, n->u.move.bits, flags));
    case NMI_MOVE_EXTEND_RR:
        return !touches(n->u.moveExtend.rd, n->u.moveExtend.dstBits, flags) &&
               !touches(n->u.moveExtend.rs, n->u.moveExtend.srcBits, flags);
    case NMI_UNOP_RR:
    case NMI_UNOP_RC:
        return !touches(n->u.unop.rd, n->u.unop.bits, flags) &&
               (n->type != NMI_UNOP_RR || !touches(n->u.unop.rs, n->u.unop.bits, flags));
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR: {
        const nmiOpsBinop &b = n->u.binop;
        if (b.op == NMI_DIV || b.op == NMI_IDIV || b.op == NMI_REM || b.op == NMI_IREM)
            return false;
        return !touches(b.rd, b.bits, flags) &&
               (n->type == NMI_BINOP_RCR || !touches(b.rs1, b.bits, flags)) &&
               (n->type == NMI_BINOP_RRC || !touches(b.rs2, b.bits, flags));
    }
    case NMI_COMPARE_RR:
    case NMI_COMPARE_RC:
    case NMI_TEST_RR:
    case NMI_TEST_RC:
        return !touches(n->u.compare.rs1, n->u.compare.bits, flags) &&
               ((n->type != NMI_COMPARE_RR && n->type != NMI_TEST_RR) ||
                !touches(n->u.compare.rs2, n->u.compare.bits, flags));
    case NMI_SET_FLAG:
        return !touches(n->u.setFlag.flag, 8, flags);
    case NMI_LOAD_RRC:
    case NMI_STORE_RRC:
        return !touches(n->u.mem.r, n->u.mem.lsi.memBits, flags) &&
               !touches(n->u.mem.lsi.base, 64, flags);
    case NMI_STORE_CRC:
        return !touches(n->u.mem.lsi.base, 64, flags);
    case NMI_OPT_MEM_WINDOW:
        return !touches(n->u.window.addrReg, n->u.window.addrBits, flags);
    default:
        return false;
    }
}

// The register operands of a node other than an FP operation that translated code reads or
// writes in line, as far as the kinds that name them go (C code a node calls takes the pending
// flags itself, or is given them by the call).
template <typename Fn> void inlineRegs(const nmiNode *n, Fn fn) {
    switch (n->type) {
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
        fn(n->u.move.rd, n->u.move.bits);
        if (n->type == NMI_MOVE_RR)
            fn(n->u.move.rs, n->u.move.bits);
        break;
    case NMI_MOVE_EXTEND_RR:
        fn(n->u.moveExtend.rd, n->u.moveExtend.dstBits);
        fn(n->u.moveExtend.rs, n->u.moveExtend.srcBits);
        break;
    case NMI_UNOP_RR:
    case NMI_UNOP_RC:
        fn(n->u.unop.rd, n->u.unop.bits);
        if (n->type == NMI_UNOP_RR)
            fn(n->u.unop.rs, n->u.unop.bits);
        break;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR: {
        const nmiOpsBinop &b = n->u.binop;
        fn(b.rd, b.bits);
        if (n->type != NMI_BINOP_RCR)
            fn(b.rs1, b.bits);
        if (n->type != NMI_BINOP_RRC)
            fn(b.rs2, b.bits);
        break;
    }
    case NMI_COMPARE_RR:
    case NMI_COMPARE_RC:
    case NMI_TEST_RR:
    case NMI_TEST_RC:
        fn(n->u.compare.rs1, n->u.compare.bits);
        if (n->type == NMI_COMPARE_RR || n->type == NMI_TEST_RR)
            fn(n->u.compare.rs2, n->u.compare.bits);
        break;
    case NMI_SET_FLAG:
        fn(n->u.setFlag.flag, 8);
        break;
    case NMI_LOAD_RRC:
    case NMI_STORE_RRC:
    case NMI_STORE_CRC:
        if (n->type != NMI_STORE_CRC)
            fn(n->u.mem.r, n->u.mem.lsi.memBits);
        fn(n->u.mem.lsi.base, 64);
        break;
    case NMI_OPT_MEM_WINDOW:
        fn(n->u.window.addrReg, n->u.window.addrBits);
        break;
    case NMI_ARG_REG:
        fn(n->u.arg.r, n->u.arg.bits);
        break;
    case NMI_FSTART:
    case NMI_FEND:
        fn(n->u.fp.cfg.flags, 8);
        break;
    default:
        if (n->type >= NMI_J_LABEL && n->type <= NMI_DJNZ_B_LABEL) {
            const nmiOpsLabelJump &j = n->u.labelJump;
            unsigned bits = j.bits < 8 ? 8 : j.bits;
            fn(j.rs1, bits);
            fn(j.rs2, bits);
        }
        break;
    }
}

bool touchesInline(const nmiNode *n, nmiReg flags) {
    bool any = false;
    inlineRegs(n, [&](nmiReg r, unsigned bits) { any = any || touches(r, bits, flags); });
    return any;
}

// Whether a node after this one in the block touches the flags register in line.
bool touchedAfter(const nmiNode *node, nmiReg flags) {
    for (const nmiNode *n = node->next; n; n = n->next)
        if (touchesInline(n, flags))
            return true;
    return false;
}

// The flags registers whose runs leave their flags pending past a block's end, as the blocks
// translated so far name them, and those that a block translated before that touched in line
// (which therefore take the flags at each block's end: such a block does not take them first).
constexpr unsigned MAX_PENDING_REGS = 8;
struct PendingReg {
    nmiReg reg;
    bool held; // touched in line by an earlier block
};
PendingReg pendingRegs[MAX_PENDING_REGS];
unsigned nPendingRegs;
bool pendingRegsFull;
// The bytes of the processor record below 64K that blocks translated so far touch in line (the
// offsets a flags register may have).
uint64_t inlineBytes[65536 / 64];

bool isInlineByte(int64_t offset) {
    return offset >= 0 && offset < 65536 && (inlineBytes[offset / 64] >> (offset % 64) & 1);
}

void markInline(nmiReg r, unsigned bits) {
    if (!regHasHome(r) || regKey(r.info))
        return;
    for (int64_t b = r.offset, end = r.offset + (bits + 7) / 8; b < end; b++)
        if (b >= 0 && b < 65536)
            inlineBytes[b / 64] |= 1ull << (b % 64);
}

void notePendingReg(nmiReg flags) {
    for (unsigned i = 0; i < nPendingRegs; i++)
        if (sameRegister(pendingRegs[i].reg, flags))
            return;
    if (nPendingRegs == MAX_PENDING_REGS) {
        pendingRegsFull = true;
        return;
    }
    bool held = regKey(flags.info) || isInlineByte(flags.offset);
    pendingRegs[nPendingRegs++] = {flags, held};
}

// Whether runs on this flags register may leave it pending: it is known, and no block that
// reads it in line without taking the flags first may exist.
bool pendingAllowed(nmiReg flags) {
    for (unsigned i = 0; i < nPendingRegs; i++)
        if (sameRegister(pendingRegs[i].reg, flags))
            return !pendingRegs[i].held;
    return false;
}

// The node of a forward local label after n, or null (a backward label, or none).
const nmiNode *forwardLabel(const nmiNode *n, const nmiLabel *label) {
    for (const nmiNode *m = n->next; m; m = m->next)
        if (m->type == NMI_LABEL && &m->u.label == label)
            return (label->flags & NMI_LF_BACKWARD) ? nullptr : m;
    return nullptr;
}

// Whether every path from n reaches an FP operation that continues the run of f (the same flags
// register, the rounding the run holds or none) through nodes that keep the run and forward
// jumps only, so that no path leaves the run's flags in MXCSR behind. budget bounds the search.
bool reachesRunOp(const nmiNode *n, const nmiOpsFP &f, uint32_t rc, unsigned &budget) {
    for (; n; n = n->next) {
        if (budget == 0)
            return false;
        budget--;
        if (nmiIsFPOperation(n)) {
            Req r = requirement(n);
            return r.shape != S_NONE && !r.own && sameFlags(f, n->u.fp) &&
                   (r.rc == NEUTRAL || r.rc == rc);
        }
        switch (n->type) {
        case NMI_LABEL:
            if (n->u.label.flags & NMI_LF_BACKWARD)
                return false;
            continue;
        case NMI_J_LABEL:
        case NMI_COMPARE_RC_B_LABEL:
        case NMI_TEST_RC_B_LABEL:
        case NMI_COMPARE_RR_B_LABEL:
        case NMI_TEST_RR_B_LABEL: {
            const nmiOpsLabelJump &j = n->u.labelJump;
            if (n->type != NMI_J_LABEL && touches(j.rs1, j.bits, f.cfg.flags))
                return false;
            if ((n->type == NMI_COMPARE_RR_B_LABEL || n->type == NMI_TEST_RR_B_LABEL) &&
                touches(j.rs2, j.bits, f.cfg.flags))
                return false;
            const nmiNode *target = forwardLabel(n, j.label);
            if (!target)
                return false;
            if (n->type == NMI_J_LABEL) {
                n = target;
                continue;
            }
            if (!reachesRunOp(target, f, rc, budget))
                return false;
            continue;
        }
        default:
            if (!passable(n, f.cfg.flags))
                return false;
        }
    }
    return false;
}

// Whether an FP operation (or a compound's start or end) comes after this node in the block.
bool fpFollows(const nmiNode *node) {
    for (const nmiNode *n = node->next; n; n = n->next)
        if (nmiIsFPOperation(n) || n->type == NMI_FSTART || n->type == NMI_FEND)
            return true;
    return false;
}

// Whether the run that this node is part of goes on to the next FP operation on every path.
bool runContinues(const nmiNode *node, uint32_t rc) {
    const i86StaticsInst &s = i86Statics;
    if (s.optLevel == 0 || s.optAfter || s.forceFPEmulate)
        return false;
    unsigned budget = 4096;
    return reachesRunOp(node->next, node->u.fp, rc, budget);
}

// Emission of one node
// ---------------------------------------------------------------------------------------------

struct Form {
    nmiNode *node;
    Req req;
    uint32_t rc;    // the rounding the run's MXCSR holds
    uint8_t mask;   // the flags the model keeps
    nmiLocalLabel *slow, *failed, *done, *resume;
    uint16_t busy = 0; // XMM registers holding this node's operands
    // Where the code before the ready test may leave out that test (see Chain below): only loads
    // of operand copies since the operation before it, which its way in from that operation's
    // slow path makes again.
    bool chained = false;
    uint32_t expected = 0; // the code size at which the test would go
    struct Load {
        unsigned x, bytes;
        int32_t home;
    };
    std::vector<Load> loads{};
    // The general registers that held whole registers at the node's start (the node writes them
    // back and forgets those it writes, but allocates none before its operands are in place).
    struct Held {
        int64_t offset;
        unsigned size, gpr;
    };
    std::vector<Held> held{};
    std::shared_ptr<struct ChainLink> link{};   // where this operation's unready way goes on
    std::shared_ptr<struct ChainLink> prevLink{}; // the previous operation's, when chained
    bool untested = false;                      // the ready test left out
};

// An operation whose run goes on from the operation just before it, with no code between them but
// loads of its operands' copies, needs no test of the ready flag: on the way in from that
// operation's fast path MXCSR is the run's. The only way in that may leave it otherwise is the
// previous operation's slow path when the control word stops the host (the flag cleared): that way
// goes on at this operation's reload, through the loads it left out, instead of at the end of the
// previous operation.
struct ChainLink {
    nmiLocalLabel *target = nullptr; // the next operation's way to its reload, if it has no test
    bool resolved = false;           // the slow path is generated: too late to set a target
};
struct Chain {
    const nmiNode *node = nullptr; // the operation
    uint32_t end = 0;              // where its code ends
    std::shared_ptr<ChainLink> link{}; // none when its run does not go on
    // The link this operation gave its reload to: an instruction generated again (a short jump
    // that did not reach) takes it back.
    std::shared_ptr<ChainLink> took{};
};
std::vector<Chain> chain; // the block's register-form operations so far

inline unsigned flagsOffset(const nmiOpsFP &f) { return (unsigned)f.cfg.flags.offset; }

// The flags in MXCSR (those of mask) into the flags register; R15 is scratch. With clear, MXCSR
// keeps none of them: a later run that finds MXCSR ready must not hand them over again (the
// flags register may have been cleared in between).
void harvest(const Form &m, uint8_t mask, bool clear) {
    const nmiOpsFP &f = m.node->u.fp;
    emitOp2SubopMem(3, statusScratch()); // STMXCSR
    I86_movzx_mem_gpr(statusScratch(), 8, i86Gpr32(15));
    I86_binop_literal_gpr(I86_OP_AND, mask, i86Gpr32(15));
    I86_binop_gpr_mem(I86_OP_OR, i86Gpr8(15), newMemRef(f.cfg.flags.offset, I86_RBP));
    I86_mov_literal_mem(0, core(PC_CORE_OFF(fpPendingMask)), 8);
    if (clear) {
        I86_binop_literal_mem(I86_OP_AND, 0xC0, statusScratch(), 8);
        emitOp2SubopMem(2, statusScratch()); // LDMXCSR
    }
    raResetTmpGPRLiteral();
}

// The pending word of a run: its mask, its rounding and its flags register (the layout of the
// processor record).
uint32_t pendingWord(const Form &m) {
    return m.mask | m.rc << 8 | flagsOffset(m.node->u.fp) << 16;
}

// The run's flags go to the core's care while they accrue.
void markPending(const Form &m) {
    I86_mov_literal_mem((int32_t)pendingWord(m), core(PC_CORE_OFF(fpPendingMask)), 32);
}

// The control word lets the host compute (else to failed), then MXCSR for the run.
void loadRun(const Form &m) {
    const nmiOpsFP &f = m.node->u.fp;
    uint8_t fpcsrBits = (FPCSR_FTZ | FPCSR_DAZ | FPCSR_FTZ16 | FPCSR_DAZ16) >> 8;
    if (m.rc == NMI_FPR_CURRENT && i86ExtValidateRC())
        fpcsrBits |= 0x04; // the current mode is ties-away or round-to-odd
    I86_test_literal_mem(fpcsrBits, core(PC_CORE_OFF(fpcsr) + 1), 8);
    I86_jmp_cond_label_32(I86_CC_NE, m.failed);
    if (uint8_t inexact = FPF_INEXACT & ~f.cfg.config->suppressFlags) {
        I86_test_literal_mem(inexact, core(PC_CORE_OFF(fpCheckMask)), 8);
        I86_jmp_cond_label_32(I86_CC_NE, m.failed);
    }
    loadMXCSR(m.rc);
    I86_binop_literal_mem(I86_OP_OR, PC_CF_FP_READY, core(PC_CORE_OFF(flags)), 8);
    markPending(m);
}

// Deferred to the cold area, or emitted in line behind a jump over it.
void outOfLine(const nmiNode *node, nmiLocalLabel *label, std::function<void()> body) {
    if (i86ColdAvailable()) {
        i86ColdDefer(node->nativeOffset, label, std::move(body));
        return;
    }
    i86RACxt keep = raCurrent;
    nmiLocalLabel *over = newLocalLabel(const_cast<nmiNode *>(node));
    I86_jmp_label_32(over);
    insertLocalLabel(label);
    body();
    raCurrent = keep;
    insertLocalLabel(over);
}

// Whether a run may go on from the block before or into the block after: runs of their own start
// afresh, and a run that keeps no flags leaves nothing to tell its pending word from none.
bool acrossBlocks(const Form &m) {
    return i86Statics.fpPendingBlocks && !i86Statics.forceFPEmulate && m.mask && !m.req.own &&
           pendingAllowed(m.node->u.fp.cfg.flags);
}

void movsLoadX(unsigned bytes, unsigned x, i86Mem m);

// The run's MXCSR: loaded at its start, checked at every later operation. A block's first run
// goes on with the run the code before it left pending when that run's pending word is its own
// (the same flags register and mask, MXCSR loaded for the same rounding, no flags taken since):
// whatever takes the flags, changes the control word or gives C code its environment clears the
// mask.
void prepare(Form &m) {
    nmiOpsFP &f = m.node->u.fp;
    if (!envCached(f, m.rc)) {
        if (acrossBlocks(m)) {
            nmiLocalLabel *reload = newLocalLabel(m.node), *back = newLocalLabel(m.node);
            I86_binop_literal_mem(I86_OP_CMP, (int32_t)pendingWord(m),
                                  core(PC_CORE_OFF(fpPendingMask)), 32);
            I86_jmp_cond_label_32(I86_CC_NE, reload);
            Form copy = m;
            outOfLine(m.node, reload, [copy, back] {
                loadRun(copy);
                I86_jmp_label_32(back);
            });
            insertLocalLabel(back);
        } else {
            loadRun(m);
        }
        envRecord(f, m.rc);
        return;
    }
    nmiLocalLabel *reload = newLocalLabel(m.node), *back = newLocalLabel(m.node);
    bool untested = m.chained && i86NativeOffset() == m.expected;
    if (!untested) {
        I86_test_literal_mem(PC_CF_FP_READY, core(PC_CORE_OFF(flags)), 8);
        I86_jmp_cond_label_32(I86_CC_E, reload);
    }
    Form copy = m;
    outOfLine(m.node, reload, [copy, back] {
        loadRun(copy);
        I86_jmp_label_32(back);
    });
    if (untested) {
        // The previous operation's way in with the ready flag clear: the loads left out, then
        // the reload (which finds the control word as that operation did).
        nmiLocalLabel *entry = newLocalLabel(m.node);
        uint64_t literal = raCurrent.r15Literal;
        i86ColdDefer(m.node->nativeOffset, entry, [loads = m.loads, literal, reload] {
            for (const Form::Load &l : loads)
                movsLoadX(l.bytes, l.x, newMemRef(l.home, I86_RBP));
            if (literal)
                I86_mov_literal_gpr((int64_t)literal, I86_R15);
            I86_jmp_label_32(reload);
        });
        m.prevLink->target = entry;
        m.untested = true;
    }
    insertLocalLabel(back);
    if (!raCurrent.fpRun)
        markPending(m);
}

// The general registers that C code may change.
bool callerSaved(unsigned slot) {
    return slot != RA_SLOT_RBX && slot != RA_SLOT_R12 && slot != RA_SLOT_R13 &&
           slot != RA_SLOT_R14;
}

// A slot caching a register at a plain home, which the out-of-line path can store and reload.
bool homed(const i86RASlot &sl, bool narrow = false) {
    return (sl.status == RA_CLEAN || sl.status == RA_DIRTY) && regKind(sl.info) == 1 &&
           !regKey(sl.info) && !sl.indexed && i86FitsS32(sl.offset) &&
           (sl.size == 4 || sl.size == 8 || (narrow && (sl.size == 1 || sl.size == 2)));
}

// The emulation of the node, with the allocator's state as it is: the registers it reads are
// stored, what the call changes is reloaded or kept on the frame, so that the code after it
// finds everything where the fast path leaves it.
// Whether a slot holds bytes of one of the node's operands.
bool holdsOperand(const nmiNode *node, const i86RASlot &sl) {
    const nmiOpsFP &f = node->u.fp;
    unsigned sb = ((node->type == NMI_MOVE_FP_RR ? typeBits(f.srcType) : typeBits(f.type)) + 7) / 8;
    const nmiReg ops[] = {f.rs1, f.rs2, f.rs3};
    unsigned n = node->type == NMI_MOVE_FP_RR || node->type == NMI_FUNOP_RR     ? 1
                 : node->type == NMI_FTERNOP_RRRR                              ? 3
                                                                               : 2;
    for (unsigned i = 0; i < n; i++)
        if (regHasHome(ops[i]) && !regKey(ops[i].info) &&
            sl.offset < ops[i].offset + (int64_t)sb && ops[i].offset < sl.offset + sl.size)
            return true;
    return false;
}

void emulateKeepingState(nmiNode *node) {
    const nmiOpsFP &f = node->u.fp;
    // Dirty registers to memory: the emulation reads its operands there. A value that nothing
    // reads after this node (its last use, as an operand's is) stays where it is, unless the
    // emulation is the reader.
    unsigned saved[RA_NUM_SLOTS], nSaved = 0;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = raCurrent.slots[s];
        if (sl.status == RA_FREE)
            continue;
        if (sl.status == RA_DIRTY && homed(sl) &&
            (regClass(sl.info) != 2 || holdsOperand(node, sl)))
            I86_mov_gpr_mem(raSlotReg(s, sl.size * 8u), newMemRef(sl.offset, I86_RBP));
        if (callerSaved(s) && !homed(sl)) {
            I86_mov_gpr_mem(raSlotReg(s, 64), newMemRef(8 * (int32_t)nSaved, I86_RSP));
            saved[nSaved++] = s;
        }
    }
    raResetTmpGPRLiteral();
    i86EmitFPEmulationCall(node);
    raResetTmpGPRLiteral();
    for (unsigned i = 0; i < nSaved; i++)
        I86_mov_mem_gpr(newMemRef(8 * (int32_t)i, I86_RSP), raSlotReg(saved[i], 64));
    // Registers that C code changed, and whatever holds the node's result.
    unsigned rdBytes = (node->type == NMI_FCOMPARE_RR ? f.dstBits : typeBits(f.type)) / 8;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        // A compare's result may be a byte or a halfword.
        const i86RASlot &sl = raCurrent.slots[s];
        if (!homed(sl, true))
            continue;
        bool result = sl.offset < f.rd.offset + (int64_t)rdBytes && f.rd.offset < sl.offset + sl.size;
        if ((callerSaved(s) && homed(sl)) || result)
            I86_mov_mem_gpr(newMemRef(sl.offset, I86_RBP), raSlotReg(s, sl.size * 8u));
    }
    raXmmReloadAll();
}

// The path that runs the node through the emulation: entered at slow (the host computed a NaN or
// gave up; the run's flags so far are harvested, without invalid, which no finished operation
// leaves) or at failed (the control word does not let the host compute; MXCSR is not the run's).
void slowPath(const Form &m) {
    Form copy = m;
    // The fast path reaches done with R15 as it is now: the slow path, which uses it, gives it
    // back (a jump from the cold area comes too late for the label to notice).
    uint64_t literal = raCurrent.r15Literal;
    outOfLine(m.node, m.slow, [copy, literal] {
        const Form &m = copy;
        // Where the way on which the control word stops the host goes on: the next operation's
        // reload when that operation has no test of its own.
        nmiLocalLabel *unready = m.resume, *target = nullptr;
        if (m.link) {
            m.link->resolved = true;
            target = m.link->target;
            if (target)
                unready = newLocalLabel(m.node);
        }
        if (!m.req.own)
            harvest(m, m.mask & (uint8_t)~FPF_INVALID, false);
        I86_mov_literal_mem(0, core(PC_CORE_OFF(fpPendingMask)), 8);
        nmiLocalLabel *call = newLocalLabel(m.node);
        I86_jmp_label_32(call);
        insertLocalLabel(m.failed);
        // Nothing of this processor's may run on the host's FP environment until the control word
        // allows it again.
        I86_binop_literal_mem(I86_OP_AND, (uint8_t)~PC_CF_FP_READY, core(PC_CORE_OFF(flags)), 8);
        insertLocalLabel(call);
        emulateKeepingState(m.node);
        // The run goes on from here: MXCSR as at its start (the emulation's C code may have
        // given the engine its own), unless the control word does not allow it.
        I86_test_literal_mem((FPCSR_FTZ | FPCSR_DAZ | FPCSR_FTZ16 | FPCSR_DAZ16) >> 8 |
                                 (m.rc == NMI_FPR_CURRENT && i86ExtValidateRC() ? 0x04 : 0),
                             core(PC_CORE_OFF(fpcsr) + 1), 8);
        I86_jmp_cond_label_32(I86_CC_NE, unready);
        if (uint8_t inexact = FPF_INEXACT & ~m.node->u.fp.cfg.config->suppressFlags) {
            I86_test_literal_mem(inexact, core(PC_CORE_OFF(fpCheckMask)), 8);
            I86_jmp_cond_label_32(I86_CC_NE, unready);
        }
        loadMXCSR(m.rc);
        I86_binop_literal_mem(I86_OP_OR, PC_CF_FP_READY, core(PC_CORE_OFF(flags)), 8);
        markPending(m);
        insertLocalLabel(m.resume);
        if (literal) {
            I86_mov_literal_gpr((int64_t)literal, I86_R15);
            raCurrent.r15Literal = literal;
        }
        I86_jmp_label_32(m.done);
        if (target) {
            insertLocalLabel(unready);
            if (literal)
                I86_mov_literal_gpr((int64_t)literal, I86_R15);
            I86_jmp_label_32(target);
        }
    });
}

// XMM registers
// ---------------------------------------------------------------------------------------------

// MOVSS/MOVSD between xmm(x) and memory.
void movsLoadX(unsigned bytes, unsigned x, i86Mem m) { xopMem(bytes == 8 ? 0xF2 : 0xF3, 0x10, x, 0, m); }
void movsStoreX(unsigned bytes, unsigned x, i86Mem m) {
    xopMem(bytes == 8 ? 0xF2 : 0xF3, 0x11, x, 0, m);
}
// MOVD/MOVQ xmm(x), a general register (bytes 4 or 8).
void movToX(unsigned bytes, unsigned x, unsigned gpr) {
    bool w = bytes == 8;
    if (useVex()) {
        vexPrefix(1, 0x66, false, w, x, 0, (gpr & 8) ? REX_B : 0);
        emit1(0x6E);
        emit1((uint8_t)(0xC0 | (x & 7) << 3 | (gpr & 7)));
    } else {
        sseReg(0x66, 0x6E, x, gpr, w);
    }
}
// MOVAPS xmm(d), xmm(s) (MOVUPS: the host decoder's register move).
void movX(unsigned d, unsigned s) {
    if (d != s)
        xop(0, 0x10, d, 0, s);
}

// An XMM register holding operand r (bytes wide), loaded from its home when no copy has it.
unsigned source(Form &m, nmiReg r, unsigned bytes) {
    int x = raXmmFind(r, bytes);
    if (x < 0) {
        // A general register holding the whole operand (a value just loaded from memory) moves
        // to the XMM register at once, not through its home, which takes it after the store.
        int gpr = -1;
        if (regHasHome(r) && !regKey(r.info))
            for (const Form::Held &h : m.held)
                if (h.offset == r.offset && h.size == bytes)
                    gpr = (int)h.gpr;
        uint32_t before = i86NativeOffset();
        raWriteBackOverlapRange(r, bytes);
        x = (int)raXmmAllocate(m.busy);
        if (i86NativeOffset() != before || before != m.expected || gpr >= 0)
            m.chained = false;
        if (gpr >= 0)
            movToX(bytes, (unsigned)x, (unsigned)gpr);
        else
            movsLoadX(bytes, (unsigned)x, newMemRef(r.offset, I86_RBP));
        raXmmSet((unsigned)x, r, bytes);
        if (m.chained) {
            m.loads.push_back({(unsigned)x, bytes, (int32_t)r.offset});
            m.expected = i86NativeOffset();
        }
    }
    m.busy |= (uint16_t)(1u << x);
    return (unsigned)x;
}

// The register that takes the result: a fresh one (the operands' copies stay), or, when the
// result replaces an operand, that operand's.
unsigned destination(Form &m, unsigned reuse) {
    if (reuse)
        return reuse;
    return raXmmAllocate(m.busy);
}

// The result in xmm(d) is the destination's copy and goes to its home (unless nothing reads it).
void commit(Form &m, unsigned d, unsigned bytes, bool checkNaN) {
    const nmiOpsFP &f = m.node->u.fp;
    bool dead = regClass(f.rd.info) == 2;
    if (dead)
        raXmmForgetOverlap(f.rd, bytes);
    else
        raXmmSet(d, f.rd, bytes);
    if (checkNaN) {
        // UCOMIS of the result with itself: unordered (PF) for a NaN.
        xop(bytes == 8 ? 0x66 : 0, 0x2E, d, 0, d);
        I86_jmp_cond_label_32(I86_CC_P, m.slow);
    }
    if (!dead)
        movsStoreX(bytes, d, newMemRef(f.rd.offset, I86_RBP));
}

// FMA3 132 form, scalar: reg = ±(reg · rm) ± vvvv.
void fma132(unsigned op, bool w, unsigned reg, unsigned vvvv, unsigned rm) {
    vexPrefix(2, 0x66, false, w, reg, vvvv, (rm & 8) ? REX_B : 0);
    emit1((uint8_t)op);
    emit1((uint8_t)(0xC0 | (reg & 7) << 3 | (rm & 7)));
}

// Emitters by shape
// ---------------------------------------------------------------------------------------------

void emitArith(Form &m) {
    const nmiOpsFP &f = m.node->u.fp;
    unsigned bits = typeBits(f.type), bytes = bits / 8, p = scalarPrefix(bits);
    switch (m.req.shape) {
    case S_BINOP: {
        static const uint8_t ops[] = {0x58, 0x5C, 0x59, 0x5E, 0x5D, 0x5F}; // ADD .. DIV, MIN, MAX
        unsigned a = source(m, f.rs1, bytes), b = source(m, f.rs2, bytes);
        prepare(m);
        bool minMax = f.op >= NMI_FMIN;
        if (minMax) {
            // A NaN operand is the emulation's (its NaN rules); the result is one of the
            // operands, the second when they are equal, as MINSx and MAXSx give it.
            xop(bytes == 8 ? 0x66 : 0, 0x2E, a, 0, b);
            I86_jmp_cond_label_32(I86_CC_P, m.slow);
        }
        bool replacesA = sameRegister(f.rd, f.rs1);
        unsigned d = destination(m, replacesA ? a : 0);
        if (useVex()) {
            xop(p, ops[f.op], d, a, b);
        } else if (d == a) {
            xop(p, ops[f.op], d, 0, b);
        } else {
            movX(d, a);
            xop(p, ops[f.op], d, 0, b);
        }
        commit(m, d, bytes, !minMax);
        break;
    }
    case S_SQRT: {
        unsigned a = source(m, f.rs1, bytes);
        prepare(m);
        unsigned d = destination(m, sameRegister(f.rd, f.rs1) ? a : 0);
        xop(p, 0x51, d, useVex() ? d : 0, a);
        commit(m, d, bytes, true);
        break;
    }
    default: {
        // a = ±(a · b) ± c, the scalar 132 forms.
        static const uint8_t ops[] = {0x99, 0x9B, 0x9F, 0x9D, 0x9D};
        unsigned a = source(m, f.rs1, bytes), b = source(m, f.rs2, bytes),
                 c = source(m, f.rs3, bytes);
        prepare(m);
        unsigned d = destination(m, sameRegister(f.rd, f.rs1) ? a : 0);
        movX(d, a);
        fma132(ops[f.op], bits == 64, d, c, b);
        commit(m, d, bytes, true);
        break;
    }
    }
}

// IMUL r32, r32, imm32.
void emitImulLiteral(i86Reg r, uint32_t value) {
    unsigned n = i86RegNum(r);
    if (n & 8)
        emit1(0x45);
    emit1(0x69);
    emit1((uint8_t)(0xC0 | (n & 7) << 3 | (n & 7)));
    emit4(value);
}

// The compare's flags into the result: one SETcc where the three results are 0 and 1 (the common
// case), else a sum of the values chosen by the flags.
void emitCompare(Form &m) {
    const nmiOpsFP &f = m.node->u.fp;
    unsigned bits = typeBits(f.type), bytes = bits / 8;
    unsigned a = source(m, f.rs1, bytes), b = source(m, f.rs2, bytes);
    uint32_t eq = f.values[1], lt = f.values[2], gt = f.values[3];
    // Every value fits the result width.
    uint32_t keep = f.dstBits >= 32 ? ~0u : (1u << f.dstBits) - 1;
    eq &= keep, lt &= keep, gt &= keep;
    unsigned r = raDst(f.rd, f.dstBits);
    prepare(m);
    i86Reg r32 = raSlotReg(r, 32);
    static const int conds[8] = {-1, I86_CC_B, I86_CC_E, I86_CC_BE, I86_CC_A, I86_CC_NE,
                                 I86_CC_AE, -1};
    unsigned set = (lt == 1) | (eq == 1) << 1 | (gt == 1) << 2;
    bool binary = (lt <= 1) && (eq <= 1) && (gt <= 1) && conds[set] >= 0;
    // r = eq + (lt - eq)·[below] + (gt - eq)·[above], from SETcc of both conditions (no branch,
    // whatever the values).
    I86_binop_gpr_gpr(I86_OP_XOR, r32, r32);
    if (!binary)
        I86_binop_gpr_gpr(I86_OP_XOR, i86Gpr32(15), i86Gpr32(15));
    // COMIS (UCOMIS for a quiet compare): invalid for every NaN (only a signalling one), and
    // unordered results are the emulation's.
    xop(bytes == 8 ? 0x66 : 0, f.option ? 0x2E : 0x2F, a, 0, b);
    I86_jmp_cond_label_32(I86_CC_P, m.slow);
    if (binary) {
        I86_setcc_gpr((unsigned)conds[set], raSlotReg(r, 8));
        return;
    }
    I86_setcc_gpr(I86_CC_A, raSlotReg(r, 8));
    I86_setcc_gpr(I86_CC_B, i86Gpr8(15));
    if (gt - eq != 1)
        emitImulLiteral(r32, gt - eq);
    if (lt - eq != 1)
        emitImulLiteral(i86Gpr32(15), lt - eq);
    I86_binop_gpr_gpr(I86_OP_ADD, r32, i86Gpr32(15));
    if (eq)
        I86_binop_literal_gpr(I86_OP_ADD, (int32_t)eq, r32);
    raResetTmpGPRLiteral();
}

void emitConvert(Form &m) {
    const nmiOpsFP &f = m.node->u.fp;
    uint32_t dt = f.type, st = f.srcType;
    unsigned db = typeBits(dt), sb = typeBits(st);
    switch (m.req.shape) {
    case S_FF: {
        unsigned a = source(m, f.rs1, sb / 8);
        prepare(m);
        unsigned d = destination(m, 0);
        xop(scalarPrefix(sb), 0x5A, d, useVex() ? a : 0, a); // CVTSD2SS / CVTSS2SD
        commit(m, d, db / 8, true);
        break;
    }
    case S_IF: {
        unsigned s = raSrc(f.rs1, sb);
        prepare(m);
        // CVTSI2Sx converts a doubleword or a quadword: narrower integers and unsigned words are
        // extended in R15 first.
        bool wide = sb == 64 || (typeClass(st) == CLASS_UNS && sb == 32);
        unsigned gpr = raSlotToHost[s];
        if (sb < 32) {
            if (typeClass(st) == CLASS_INT)
                I86_movsx_gpr_gpr(i86Gpr32(15), raSlotReg(s, sb));
            else
                I86_movzx_gpr_gpr(i86Gpr32(15), raSlotReg(s, sb));
            gpr = 15;
        } else if (wide && sb == 32) {
            I86_mov_reg_reg(i86Gpr32(15), raSlotReg(s, 32)); // zero-extends
            gpr = 15;
        }
        unsigned d = destination(m, 0);
        // XORPS first: the conversion writes only the low element.
        xop(0, 0x57, d, useVex() ? d : 0, d);
        if (useVex()) {
            vexPrefix(1, scalarPrefix(db), false, wide, d, d, (gpr & 8) ? REX_B : 0);
            emit1(0x2A);
            emit1((uint8_t)(0xC0 | (d & 7) << 3 | (gpr & 7)));
        } else {
            sseReg(scalarPrefix(db), 0x2A, d, gpr, wide);
        }
        raResetTmpGPRLiteral();
        commit(m, d, db / 8, false);
        break;
    }
    default: { // S_FI
        unsigned a = source(m, f.rs1, sb / 8);
        bool uns = typeClass(dt) == CLASS_UNS;
        bool wide = db == 64 || uns;
        raWriteBackInvalidateOverlapRange(f.rd, db / 8);
        unsigned r = raDst(f.rd, db);
        prepare(m);
        if (uns) {
            // Unsigned, from the operand's bits in its home (current once the operand is in a
            // register): anything but a value from +0 up to one that rounds to at most 2^32 - 1 in
            // every mode (negative values, NaNs, large ones) is the emulation's, before the host
            // raises flags the model would not.
            if (sb == 32) {
                I86_binop_literal_mem(I86_OP_CMP, 0x4F800000, newMemRef(f.rs1.offset, I86_RBP), 32);
            } else {
                I86_mov_literal_gpr(0x41EFFFFFFFE00000, i86Gpr64(15)); // 4294967295.0
                I86_binop_gpr_mem(I86_OP_CMP, i86Gpr64(15), newMemRef(f.rs1.offset, I86_RBP));
                raResetTmpGPRLiteral();
            }
            I86_jmp_cond_label_32(I86_CC_AE, m.slow);
        }
        i86Reg res = raSlotReg(r, wide ? 64 : 32);
        unsigned from = a;
        unsigned op = 0x2C; // CVTTSx2SI: toward zero
        uint32_t rc = f.cfg.rounding;
        if (rc == NMI_FPR_CURRENT || (rc != NMI_FPR_ZERO && !i86HasFeature(I86_FEAT_SSE4_1))) {
            op = 0x2D; // MXCSR's rounding, which the run holds
        } else if (rc != NMI_FPR_ZERO) {
            // Rounded to an integral value first (the precision exception raised), then exact.
            roundScalar(sb, 0, a, rc);
            from = 0;
        }
        sseReg(scalarPrefix(sb), op, raSlotToHost[r], from, wide);
        if (uns) {
            // Through the 64-bit conversion: anything above 32 bits (negative results, the
            // integer indefinite) is out of range.
            I86_mov_reg_reg(i86Gpr64(15), res);
            I86_shiftop_literal_gpr(I86_OP_SHR, 32, i86Gpr64(15));
            raResetTmpGPRLiteral();
            I86_jmp_cond_label_32(I86_CC_NE, m.slow);
        } else {
            // The integer indefinite (the most negative value) stands for NaN and out of range.
            I86_binop_literal_gpr(I86_OP_CMP, 1, res);
            I86_jmp_cond_label_32(I86_CC_O, m.slow);
        }
        break;
    }
    }
}

} // namespace

bool i86XmmCopiesSurvive(const nmiNode *node) {
    switch (node->type) {
    case NMI_NOP:
    case NMI_NOMERGE:
    case NMI_LABEL:
    case NMI_J_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
    case NMI_TEST_RC_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
    case NMI_TEST_RR_B_LABEL:
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
    case NMI_MOVE_EXTEND_RR:
    case NMI_UNOP_RR:
    case NMI_UNOP_RC:
    case NMI_COMPARE_RR:
    case NMI_COMPARE_RC:
    case NMI_TEST_RR:
    case NMI_TEST_RC:
    case NMI_SET_FLAG:
    // The FP operations keep or forget copies themselves.
    case NMI_FBINOP_RRR:
    case NMI_FUNOP_RR:
    case NMI_FTERNOP_RRRR:
    case NMI_FCOMPARE_RR:
    case NMI_MOVE_FP_RR:
        return true;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR: {
        uint32_t op = node->u.binop.op;
        return op != NMI_DIV && op != NMI_IDIV && op != NMI_REM && op != NMI_IREM;
    }
    default:
        return false;
    }
}

// Whether the operation may go on from the chain's operation without a ready test (see Chain): the
// node just before it, the same run, nothing emitted since (checked again before the test), and not
// the start of a loop, which a back edge enters.
static bool chainsOn(const nmiNode *node, const Req &req, uint32_t rc, const Chain &chain) {
    if (req.own || !chain.link || chain.link->resolved || !i86ColdAvailable() ||
        i86NativeOffset() != chain.end)
        return false;
    const nmiNode *prev = node->prev;
    while (prev && (prev->type == NMI_NOP || prev->type == NMI_NOMERGE))
        prev = prev->prev;
    if (prev != chain.node)
        return false;
    const nmiOpsFP &a = chain.node->u.fp, &b = node->u.fp;
    if (a.cfg.config != b.cfg.config || !sameRegister(a.cfg.flags, b.cfg.flags) || !envCached(b, rc))
        return false;
    for (const nmiNode *n = node->prev; n; n = n->prev)
        if (n->type == NMI_COUNTDOWN && n->u.countdown.loopStartPC == node->thisPC)
            return false;
    return true;
}

void i86FPBlockEntry(const nmiNode *first) {
    chain.clear();
    if (!i86Statics.fpPendingBlocks)
        return;
    for (const nmiNode *n = first; n; n = n->next)
        if (nmiIsFPOperation(n) &&
            requirement(n).shape != S_NONE)
            notePendingReg(n->u.fp.cfg.flags);
    // Too many to tell: every block takes them first.
    bool take = pendingRegsFull;
    for (const nmiNode *n = first; n; n = n->next) {
        inlineRegs(n, markInline);
        for (unsigned i = 0; i < nPendingRegs && !take; i++)
            take = touchesInline(n, pendingRegs[i].reg);
    }
    if (take)
        harvestPending();
}

bool i86RegisterFormFP(nmiNode *node) {
    Req req = requirement(node);
    if (req.shape == S_NONE)
        return false;
    nmiOpsFP &f = node->u.fp;
    // Neutral operations take whatever the run holds.
    uint32_t rc = req.rc;
    if (rc == NEUTRAL)
        rc = envFlagsRegister(f) && raCurrent.fpState ? raCurrent.fpState - 1u : NMI_FPR_CURRENT;
    Form m{node, req, rc, (uint8_t)(0x3f & ~f.cfg.config->suppressFlags), newLocalLabel(node),
           newLocalLabel(node), newLocalLabel(node), newLocalLabel(node)};
    // Operations after the start of an instruction generated again are gone.
    while (!chain.empty() && chain.back().end > i86NativeOffset()) {
        if (chain.back().took)
            chain.back().took->target = nullptr;
        chain.pop_back();
    }
    if (i86Statics.fpRegisterMoves)
        for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
            const i86RASlot &sl = raCurrent.slots[s];
            if (homed(sl))
                m.held.push_back({sl.offset, sl.size, raSlotToHost[s]});
        }
    // The flags register and the result are written in memory (by the harvest, by the emulation):
    // no general register may hold them.
    raWriteBackForgetGPR(f.cfg.flags, 1);
    if (node->type != NMI_FCOMPARE_RR && !(node->type == NMI_MOVE_FP_RR && isIntType(f.type)))
        raWriteBackForgetGPR(f.rd, typeBits(f.type) / 8);
    if (!chain.empty() && chainsOn(node, req, rc, chain.back())) {
        m.chained = true;
        m.expected = chain.back().end;
        m.prevLink = chain.back().link;
    }
    // Each emitter prepares MXCSR once its operands are in place: the path taken when the
    // control word does not let the host compute starts there, and must find the allocator's
    // state as the rest of the node leaves it (write-backs of operands included).
    switch (req.shape) {
    case S_COMPARE:
        emitCompare(m);
        break;
    case S_FF:
    case S_IF:
    case S_FI:
        emitConvert(m);
        break;
    default:
        emitArith(m);
        break;
    }
    raCurrent.fpRun = 1;
    Chain next{node};
    if (i86Statics.fpChainedRuns && !req.own && i86ColdAvailable() && runContinues(node, rc))
        m.link = next.link = std::make_shared<ChainLink>();
    if (m.untested)
        next.took = m.prevLink;
    slowPath(m);
    insertLocalLabel(m.done);
    next.end = i86NativeOffset();
    chain.push_back(std::move(next));
    if (!runContinues(node, rc) && !fpFollows(node) && acrossBlocks(m) &&
        !touchedAfter(node, f.cfg.flags)) {
        // The end of the block's FP work: the flags stay pending in MXCSR, for the next block's
        // run to go on with or for whatever reads them first to take.
        raCurrent.fpRun = 0;
        i86ForgetFPEnvironment();
    } else if (!runContinues(node, rc)) {
        // The end of the run, unless the control word stopped it (MXCSR is not the run's then).
        // With no FP operation after it in the block, MXCSR keeps its flags: nothing hands them
        // over again (the pending mask is clear, and whatever computes next loads MXCSR first,
        // which the cleared ready flag and the forgotten environment ask for). Loading MXCSR only
        // to clear them waits for every operation in flight.
        bool last = !fpFollows(node);
        nmiLocalLabel *skip = newLocalLabel(node);
        I86_test_literal_mem(PC_CF_FP_READY, core(PC_CORE_OFF(flags)), 8);
        I86_jmp_cond_label_32(I86_CC_E, skip);
        harvest(m, m.mask, !last);
        if (last)
            I86_binop_literal_mem(I86_OP_AND, (uint8_t)~PC_CF_FP_READY, core(PC_CORE_OFF(flags)), 8);
        insertLocalLabel(skip);
        raCurrent.fpRun = 0;
        if (last)
            i86ForgetFPEnvironment();
    }
    return true;
}
