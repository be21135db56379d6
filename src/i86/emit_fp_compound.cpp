// Compound floating-point groups (FSTART ... FEND). Only groups of a processor with a compound
// handler reach the code generator; their operations run on scratch copies of the registers and
// OR their flags into the group's flags temporary, so no exception is delivered inside the group.
// FEND offers the union to the handler once, when it holds an enabled exception, then records it
// in the model's flags register; the copies back to the registers follow the FEND.
#include "i86/emitters.h"

#include "i86/emit_driver.h"
#include "i86/emit_fp_native.h"
#include "i86/encoder.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/reg_alloc.h"

#include "core/pc_proc_core.h"
#include "fp/fp_types.h"
#include "nmi/nmi_node.h"

namespace {

// Primitive-library entry: RSI the FP configuration, AL the raised flags; the flags to record
// come back in AL.
constexpr unsigned PRIM_HANDLE_FP_EXCEPTION = 18;

inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }

bool perElementFlags(const nmiFPConfig &cfg) { return regHasHome(cfg.perElemFlags); }

} // namespace

void emit_FSTART(nmiNode *node) {
    checkNodeType(node, NMI_FSTART);
    const nmiFPConfig *cfg = node->u.fstart.cfg;
    // The group ORs its flags into the temporary, which starts clear.
    if (!cfg || !perElementFlags(*cfg))
        raSetRegConst(node->u.fstart.flags, 8, 0, false, false);
}

void emit_FEND(nmiNode *node) {
    checkNodeType(node, NMI_FEND);
    const nmiFPConfig &cfg = node->u.fend.cfg;
    const pcFPUConfig *config = cfg.config;
    bool handler = config && config->exceptionCB && !(cfg.bits & NMI_FPC_COMPOUND);
    if (handler) {
        // The handler is C: nothing stays cached across it.
        raFlushAll();
        raResetTmpGPRLiteral();
    }
    if (perElementFlags(cfg)) {
        if ((cfg.bits & NMI_FPC_PERELEM) && (cfg.bits & NMI_FPC_COMPOUND))
            return;
        // The union of the lanes' flag bytes.
        unsigned bytes = cfg.count ? cfg.count : 1;
        raClaim(I86_RAX);
        for (unsigned i = 0; i < bytes; i++) {
            nmiReg lane = raRegDelta(cfg.perElemFlags, i);
            i86Mem m = raHomeMem(lane, 8);
            if (i == 0)
                I86_mov_mem_gpr(m, I86_AL);
            else
                I86_binop_mem_gpr(I86_OP_OR, m, I86_AL);
        }
    } else if (handler) {
        raClaim(I86_RAX);
        I86_mov_mem_gpr(raHomeMem(node->u.fend.flags, 8), I86_AL);
    } else {
        raSrcRequire(node->u.fend.flags, 8, I86_RAX);
    }
    if (handler) {
        raClaim(I86_RSI);
        I86_mov_literal_gpr((int64_t)(uintptr_t)config, I86_RSI);
        // TEST [enabled FP exceptions], AL: the handler only runs for an enabled exception.
        nmiLocalLabel *skip = newLocalLabel(node);
        emitOp1GPRMem(0x84, 0x85, I86_AL, core(PC_CORE_OFF(fpEnabled)));
        I86_jmp_cond_label(I86_CC_E, skip);
        raKillTempsInvalidateAll();
        I86_call_absolute_morph(node, node->platformData,
                                i86GetPrimLibFn(PRIM_HANDLE_FP_EXCEPTION), 0, false);
        insertLocalLabel(skip);
        i86ForgetFPEnvironment();
    }
    if (!regHasHome(cfg.flags))
        return;
    const pcFPUConfig *c = config;
    if (c && c->stickyFlags) {
        raWriteBackInvalidateOverlapRange(cfg.flags, 1);
        I86_binop_gpr_mem(I86_OP_OR, I86_AL, raHomeAddress(cfg.flags));
    } else {
        raDstRequire(cfg.flags, 8, I86_RAX, (int)raHostSlot(I86_RAX));
    }
}
