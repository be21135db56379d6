// The pass pipelines. This file alone knows the order of the passes: instrumentation and
// counting first, then branch resolution, then the optimisation switch (which confines
// everything after it to single instructions when optimisation is off), the dataflow walk and
// the late fixups. Every step runs at every level: without optimisation the per-instruction
// fences keep each rewrite inside one instruction.
#include <string>

#include "nmi/block_request.h"
#include "nmi/nmi_dfa_internal.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_passes.h"
#include "nmi/nmi_services.h"

using namespace nmipass;

namespace {

// BA_ bits are tested in the context's blockAttrs and REQ_ bits in the request's attrs. They are
// separate words, so equal values in the two groups are unrelated.
constexpr uint32_t BA_OPTIMISE = 0x400000;
constexpr uint32_t BA_SPIN_LOOPS = 0x200000;
constexpr uint32_t REQ_COUNT_EACH = 0x8;
constexpr uint32_t BA_WATCH_REGISTERS = 0x10000;
constexpr uint32_t BA_ATOMIC_INVALIDATES = 0x1000000;
constexpr uint32_t REQ_MARK_SM = 0x20;
constexpr uint32_t REQ_MARK_TL = 0x40;
constexpr uint32_t FENCE_INVALIDATE = 2;

// Not a pure query. With optAfter set, the first call that finds the instruction count at or past
// it also loads debugBlocks, and passFlag keeps later calls from loading it again. With optAfter
// at 1000, a count of 999 gives false and 1000 lets the other two conditions decide. An optAfter
// of 0 means no threshold.
bool optimisationOn() {
    nmiContext &c = cxt();
    const nmiStatics &s = nmiState;
    bool reached = true;
    if (s.optAfter) {
        reached = nmiExtGetExactICount(c.processor) >= s.optAfter;
        if (reached && !c.passFlag) {
            c.passFlag = 1;
            c.debugBlocks = s.optAfterBlocks;
        }
    }
    return (c.blockAttrs & BA_OPTIMISE) && s.optLevel && reached;
}

// Without optimisation every instruction stands alone behind an "invalidate" fence.
void fenceInstructions() {
    std::vector<nmiNode *> starts = instructionStarts();
    // Starts at 1 because a fence separates two instructions. It takes the address of the earlier
    // one and so belongs to its tail. An instruction that begins with a COUNTDOWN gets no fence in
    // front.
    for (size_t i = 1; i < starts.size(); i++) {
        if (starts[i]->type != NMI_COUNTDOWN) {
            nmiAlloc_OPTFENCE(starts[i - 1]->thisPC, starts[i], FENCE_INVALIDATE);
        }
    }
}

void removeNops() { optimizationPassStripNodesOfType(NMI_NOP); }

// A block ending in the second half of a delayed jump: its branch moves behind the delay slot
// when it can, and the moved nodes are looked at again.
void hoistDelaySlot() {
    nmiNode *last = nmiopt::lastBeforeFences();
    if (!last || (last->type != NMI_J_POST_DS && last->type != NMI_JR_POST_DS &&
                  last->type != NMI_B_POST_DS && last->type != NMI_BR_POST_DS)) {
        return;
    }
    // A null result means nothing moved, and the two passes, which have already run over the
    // block, need no repeat.
    if (nmiNode *from = optimizationPassDSHoistInt(last)) {
        optimizationPassCondMove(from);
        optimizationPassCombinePrePost();
    }
}

void markDelaySlotExits(const amBlockRequest &r) {
    if (!startsInDelaySlot(r)) {
        return;
    }
    // Plain jumps and skips keep exitDS in different union members, hence the two groups. Running
    // after the hoist and the indirect-to-direct pass lets the loop mark the jumps those leave
    // behind.
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        switch (n->type) {
        case NMI_J:
        case NMI_JR:
        case NMI_B:
        case NMI_BR:
            n->u.jump.exitDS = 1;
            break;
        case NMI_SKIP_B:
        case NMI_SKIP_J:
            n->u.skip.exitDS = 1;
            break;
        default:
            break;
        }
    }
}

void markLastInstruction(const amBlockRequest &r) {
    if (!(r.attrs & (REQ_MARK_SM | REQ_MARK_TL))) {
        return;
    }
    nmiNode *last = cxt().lastNode;
    // Nodes of one instruction share thisPC, so the walk back stops at the first different
    // address. An empty list ends the loop before last is read. This runs at the very end of the
    // pipeline so that nodes added by earlier passes are marked too.
    for (nmiNode *n = last; n && n->thisPC == last->thisPC; n = n->prev) {
        if (r.attrs & REQ_MARK_SM) {
            n->flags |= NMI_NF_SM;
        }
        if (r.attrs & REQ_MARK_TL) {
            n->flags |= NMI_NF_TL;
        }
    }
}

} // namespace

void nmiPassFixupOptNormal(nmiBlockDesc *desc, void *interceptReturn) {
    // Watched registers are compared at each instruction's count, so each is counted alone.
    if (cxt().blockAttrs & BA_WATCH_REGISTERS) {
        // Written into the caller's request, so the bit outlives this call. It must be set before
        // the passes run: it switches off the inner-loop start, no-merge and loop-block passes
        // below.
        desc->request->attrs |= REQ_COUNT_EACH;
    }
    const amBlockRequest &r = *desc->request;
    mandatoryPassProfile(desc);
    mandatoryPassCompound();
    mandatoryPassFences();
    mandatoryPassValidate();
    mandatoryPassFunction();
    mandatoryPassMRUSets(desc);
    // Collected before its users: the volatile check, the count insertion and the choice of memory
    // windows.
    uint32_t fetchType = mandatoryPassVolatileFetch(desc);
    mandatoryPassVolatileCheck(desc, fetchType);
    // These passes insert in front of an instruction's current first node, so what a later pass
    // adds runs earlier: the watched-register refresh comes before the trace call, and the
    // breakpoint stop before both.
    mandatoryPassTrace(desc, interceptReturn);
    mandatoryPassWatchRegisters();
    mandatoryPassBreakpoints(desc);
    mandatoryPassPCRegister();
    mandatoryPassCountInsert(desc, fetchType);
    if (optimisationOn() && !(r.attrs & REQ_COUNT_EACH)) {
        optimizationPassInnerLoopStart(r);
    }
    mandatoryPassBlockMasks(desc);
    mandatoryPassBranchInfoPostCount(desc);
    mandatoryPassPCConstant();
    mandatoryPassBranchFixups(desc);
    optimizationPassKillShiftRotateFlags();
    optimizationPassConstantFold();
    mandatoryPassCleanup();
    if (!optimisationOn()) {
        fenceInstructions();
    } else {
        optimizationPassUnfenceSafeDivisions();
        optimizationPassFuseGuardedDivisions();
    }
    optimizationPassLabels();
    optimizationPassKnownValues();
    // Decided once and kept, so that the replay, the window pass and the later kills agree on
    // whether the block uses windows.
    bool windows = nmiState.memWindowLevel && isOptMemBlock(r, fetchType);
    if (windows) {
        optimizationPassMemWindowReplay();
    }
    optimizationPassStripJumpLabel();
    bool windowsLeft = false;
    if (windows) {
        optimizationPassMemWindows();
        windowsLeft = doMemWindowSecondPass();
    }
    if (!(r.attrs & REQ_COUNT_EACH)) {
        // Has to follow the instrumentation and count insertion, whose nodes mayInvalidateBlock
        // examines, and precede the dataflow walk, which must see the registers live at each
        // NOMERGE.
        optimizationPassNoMergePoints(r);
    }
    optimizationPassHoistBinops();
    if (windowsLeft) {
        optimizationPassMemWindowBaseUpdates();
    }
    removeNops();
    optimizationPassCondMove();
    optimizationPassDeriveCompositeFlags();
    optimizationPassMoveIntoFPOperands();
    // The walk leaves use classes (near, live, dead) on register operands. The shift-flag and
    // jump-label passes above are repeated after it.
    nmiDataflowBlock();
    optimizationPassKillShiftRotateFlags();
    optimizationPassTrivialBinops();
    optimizationPassZeroExtendShiftPairs();
    optimizationPassStripJumpLabel();
    optimizationPassCombinePrePost();
    hoistDelaySlot();
    mandatoryPassReplaceDSTarget(desc);
    optimizationPassCombineMovOrIntAll();
    optimizationPassCombineOpMov();
    optimizationPassMergeMovePair();
    optimizationPassIndirectToDirect();
    // Bit 0x8 is the one under which mandatoryPassTrace inserts its calls, so a traced block gets
    // no spin-loop pass.
    if ((cxt().blockAttrs & BA_SPIN_LOOPS) && !(cxt().blockAttrs & (0x8 | 0x100))) {
        optimizationPassSpinLoop(desc);
    }
    markDelaySlotExits(r);
    if (windows) {
        optimizationPassMemWindowKills();
    }
    optimizationPassMovePairs();
    bool peepholes = optimisationOn() && !nmiState.noPeepholes;
    if (peepholes) {
        optimizationPassSignExtendNonNegative();
    }
    // Runs either way; the argument only tells it whether peepholes are allowed.
    optimizationPassMergeMoveExtendRR(peepholes);
    if (optimisationOn() && !(r.attrs & REQ_COUNT_EACH)) {
        optimizationPassLoopBlock(r);
    }
    // After the loop pass, which chooses the registers a loop keeps from the shifts and additions.
    if (peepholes) {
        optimizationPassShiftAddLea();
    }
    markLastInstruction(r);
}

// The fetch type is 0 because no volatile-fetch pass has run for these blocks.
void nmiPassFixupOptSched(nmiBlockDesc *desc) { mandatoryPassCountInsert(desc, 0); }

void nmiPassFixupPreAttrs() {
    optimizationPassStripNodesOfType(NMI_BLOCKMASK);
    optimizationPassStripNodesOfType(NMI_PARENTMASK);
}

// The registers one instruction reads before writing them and those it writes, temporaries
// left out.
void nmiPassFixupPostAttrs() {
    nmiContext &c = cxt();
    // Stripped first, so that registers used only for counting do not show up as the instruction's
    // own. This happens even when there is no attributes object to fill.
    optimizationPassStripNodesOfType(NMI_COUNTDOWN);
    optimizationPassStripNodesOfType(NMI_OPTFENCE);
    nmiInstructionAttrs *attrs = c.attrsObject;
    if (!c.lastNode || !attrs) {
        return;
    }
    nmiRWMasks rw{};
    nmiDFAMasks state{};
    nmiResetRWDFAMasks(&rw, &state);
    for (nmiNode *n = c.lastNode; n; n = n->prev) {
        // Walking backwards meets a label before the forward jumps to it, so the state at the
        // label is stored there for them.
        if (n->type == NMI_LABEL) {
            nmidfa::attachLabelMasks(&n->u.label, &state);
        }
        nmiMaskResetAll0(&state.temp);
        applyMasks(n, &rw, &state);
        // Going backwards, a write cancels reads found later in the instruction, then the node's
        // own reads are added. For r1 = r2 followed by r3 = r1, the second node gives read {r1};
        // the first removes r1 and adds r2, leaving read {r2} and written {r1, r3}.
        nmiMaskMerge(&attrs->readMask, rw.written, rw.read);
        nmiMaskAdd(&attrs->writtenMask, rw.written);
        nmiMaskRemove(&attrs->readMask, state.temp);
        nmiMaskRemove(&attrs->writtenMask, state.temp);
    }
    nmiFreeRWDFAMasks(&rw, &state, c.firstNode, c.lastNode);
}

// ---------------------------------------------------------------------------------------------
// Node-list queries.

bool nodeUsesRange(nmiNode *node, uint32_t key, int64_t offset, uint32_t bytes, uint32_t mode) {
    nmiRWMasks rw{};
    applyMasks(node, &rw, nullptr);
    // Mode 3 tests both masks and mode 0 gives false. The answer is taken before the masks are
    // emptied below.
    bool uses = ((mode & 1) && mrMaskOverlapRange(rw.read, key, offset, bytes)) ||
                ((mode & 2) && mrMaskOverlapRange(rw.written, key, offset, bytes));
    nmiMaskResetAll0(&rw.read);
    nmiMaskResetAll0(&rw.written);
    return uses;
}

void optimizationPassStripNodesOfType(nmiType type) {
    for (nmiNode *n = cxt().firstNode; n;) {
        // Saved first, since n may be freed in this step.
        nmiNode *next = n->next;
        if (n->type == type) {
            nmiFreeNode(n);
        }
        n = next;
    }
}

bool mayInvalidateBlock(nmiNode *node) {
    const nmiLoadStoreInfo *lsi = nmiGetNodeLSI(node);
    bool pending = lsi && (lsi->flags & NMI_LSF_PENDING);
    // The handler of an FP exception may change anything; without one the emulation only
    // computes.
    if (nmiIsFPOperation(node))
        return fpMayTrap(node);
    switch (node->type) {
    case NMI_STORE_RRC:
    case NMI_STORE_CRC:
        return !pending;
    case NMI_LOAD_RRC:
    case NMI_TRYSTORE_RC:
    case NMI_TRYLOAD_RC:
        // These three types must carry load/store info, as lsi->fence is read directly. They count
        // only when fence bit 0 is set and the access is not pending.
        return !pending && (lsi->fence & 1);
    case NMI_CALL:
        // Calls the instrumentation passes insert carry NMI_CALL_NOINVAL, so they cause no NOMERGE
        // on their own.
        return !(node->u.call.callFlags & NMI_CALL_NOINVAL);
    case NMI_ATOMIC:
        return cxt().blockAttrs & BA_ATOMIC_INVALIDATES;
    case NMI_COUNTDOWN:
        return node->u.countdown.branchMarked;
    default:
        return false;
    }
}

uint8_t *getNodeBranchCxt(nmiNode *node) {
    // NMI_J_LABEL has a target label but is given no branch context, so it yields null like a node
    // without a label.
    return nmiGetTargetLabel(node) && node->type != NMI_J_LABEL ? node->u.labelJump.branchCxt
                                                                 : nullptr;
}

void *nmiGetPrfNode(void *profile, nmiNode *node) {
    nmiContext &c = cxt();
    // Node addresses may differ from simulated ones, so the link delta is added before
    // disassembling.
    const char *text = nmiExtDisassembleSim(c.processor, node->thisPC + linkDelta(node), 1);
    std::string word;
    if (text) {
        while (*text == ' ' || *text == '\t') {
            text++;
        }
        // Takes the first word only: "  add r1,r2" gives "add", so instructions with the same
        // mnemonic look up the same name. Without disassembly text the lookup is made with an
        // empty word.
        while (*text && *text != ' ' && *text != '\t') {
            word += *text++;
        }
    }
    return nmiExtPrfGetNode(profile, word.c_str(), nmiExtGetProfileRoot(c.processor), true);
}
