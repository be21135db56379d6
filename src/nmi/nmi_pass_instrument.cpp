// Instrumentation the simulation attributes of a block ask for: profile counters, the checks at
// block start, instruction tracing, refreshing of watched registers, the breakpoint stop in front
// of the last instruction and the program-counter register of the branch information. Each
// insertion goes in front of the instruction it belongs to and leaves its nodes alone.
#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_passes.h"
#include "nmi/nmi_services.h"

using namespace nmipass;

namespace {

constexpr uint32_t BA_NO_PROFILE = 0x1;
constexpr uint32_t BA_TRACE = 0x8;
constexpr uint32_t BA_WATCH_REGS = 0x20000;
constexpr uint32_t BA_VALIDATE = 0x4000000;
constexpr uint32_t STOP_BREAKPOINT = 11;

nmiNode *skipAnnulOf(nmiNode *first) {
    for (nmiNode *n = first; n && n->thisPC == first->thisPC; n = n->next) {
        if (n->type == NMI_SKIP_ANNUL) {
            return n;
        }
    }
    return nullptr;
}

// The tracer variant of an instruction: whether an annulled delay slot is traced as taken (1)
// or not taken (2).
uint32_t traceVariant(const amBlockRequest &r, nmiNode *first) {
    if (!(r.attrs & (AM_REQ_ANNUL_NT | AM_REQ_ANNUL_T))) {
        return 0;
    }
    nmiNode *annul = skipAnnulOf(first);
    if (!annul) {
        return 0;
    }
    bool s = startsInDelaySlot(r) || annul->u.skip.select;
    bool onTaken = r.attrs & AM_REQ_ANNUL_T;
    return (s && onTaken) || (!s && !onTaken) ? 2 : 1;
}

} // namespace

void nmiValidateFetch(vmiProcessorP processor, uint64_t address) {
    if (!nmiExtIsExecutable(processor, address)) {
        iMessage("F", "NMI_FXF",
                 "Fetch exception failure for processor '%s' at 0x%lx: this address should not be "
                 "executable",
                 nmiExtGetProcName(processor), address);
    }
}

void mandatoryPassProfile(nmiBlockDesc *desc) {
    nmiContext &c = cxt();
    void *profile = nmiExtGetPlatformProfile(c.processor);
    if (!profile || !nmiExtPrfWithCount(profile) || (c.blockAttrs & BA_NO_PROFILE)) {
        return;
    }
    nmiExtPrfEnterContext(nmiExtGetJITNode(c.processor), desc->icount);
    for (nmiNode *first : instructionStarts()) {
        uint64_t *counter = nmiExtPrfGetNodeSampleP(nmiGetPrfNode(profile, first));
        nmiReg r = nmiRegMake((int64_t)((char *)counter - (char *)c.processor));
        nmiAlloc_BINOP_RRC(first->thisPC, first, NMI_ADD, r, 1, r, 64);
    }
}

void mandatoryPassValidate() {
    nmiContext &c = cxt();
    if (!(c.blockAttrs & BA_VALIDATE)) {
        return;
    }
    nmiNode *first = c.firstNode;
    uint64_t pc = first->thisPC;
    if (!(c.blockAttrs & BA_NO_PROFILE)) {
        nmiArgProcessor(pc, first);
        insertCall(pc, first, nmiExtValidateVMMode(), NMI_CALL_NOINVAL);
    }
    nmiArgProcessor(pc, first);
    nmiArgSimPC(pc, first, 64, 0);
    insertCall(pc, first, (const void *)nmiValidateFetch, NMI_CALL_NOINVAL);
}

void mandatoryPassTrace(nmiBlockDesc *desc, void *interceptReturn) {
    nmiContext &c = cxt();
    if (!(c.blockAttrs & BA_TRACE)) {
        return;
    }
    std::vector<nmiNode *> starts = instructionStarts();
    size_t count = nmiState.traceBlock ? 1 : starts.size();
    for (size_t i = 0; i < count; i++) {
        nmiNode *first = starts[i];
        bool intercept = interceptReturn && i + 1 == starts.size();
        void *tracer = nmiExtGetTraceCallback(intercept, traceVariant(*desc->request, first));
        // The tracer is told the instruction's address: the core's PC is not kept up to date
        // inside a block.
        nmiArgProcessor(first->thisPC, first);
        nmiArgSimPC(first->thisPC, first, 64, 0);
        if (intercept) {
            nmiArgNatAddress(first->thisPC, first, interceptReturn);
        }
        insertCall(first->thisPC, first, tracer, NMI_CALL_NOINVAL);
    }
}

void mandatoryPassWatchRegisters() {
    nmiContext &c = cxt();
    if (!(c.blockAttrs & BA_WATCH_REGS)) {
        return;
    }
    void *refresh = nmiExtGetWatchRegRefreshCallback();
    for (nmiNode *first : instructionStarts()) {
        nmiArgProcessor(first->thisPC, first);
        nmiArgSimPC(first->thisPC, first, 64, 0);
        insertCall(first->thisPC, first, refresh, NMI_CALL_NOINVAL);
    }
}

void mandatoryPassBreakpoints(nmiBlockDesc *desc) {
    nmiContext &c = cxt();
    if (!c.bpList || !iEnabled()) {
        return;
    }
    std::vector<nmiNode *> starts = instructionStarts();
    nmiNode *last = starts.back();
    uint64_t pc = last->thisPC;
    newNode(pc, last, NMI_ATOMIC);
    nmiArgProcessor(pc, last);
    nmiArgNatAddress(pc, last, c.bpList);
    nmiArgUns32(pc, last, desc->request->slotBytes ? 1 : 0);
    insertCall(pc, last, nmiState.triggerBreakpoint, NMI_CALL_NOINVAL);
    nmiLabel *resume = nmiNewLabel(0);
    nmiAlloc_B_LABEL_FR(pc, last, 0, resume);
    nmiAlloc_RETURN_I(pc, last, STOP_BREAKPOINT);
    nmiResolveLabel(pc, last, resume);
}

void mandatoryPassPCRegister() {
    nmiContext &c = cxt();
    if (!c.branchInfo || c.attrsObject) {
        return;
    }
    std::vector<nmiNode *> starts = instructionStarts();
    for (size_t i = 1; i < starts.size(); i++) {
        nmiAlloc_MOVE_RPC(starts[i]->thisPC, starts[i], nmiRegMake(c.branchInfo), 64);
    }
}
