// Native calls: the argument nodes and CALL under the System V AMD64 convention, the argument
// placement the translator asks for when it creates argument nodes, the returns and core calls
// (RETURN_I, RETURN_D, IDLE, ATOMIC) and the connection nodes.
#include "i86/emit_call.h"

#include "i86/block_exits.h"
#include "i86/code_area.h"
#include "i86/emit_driver.h"
#include "i86/emit_fp_native.h"
#include "i86/emitters.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/reg_alloc.h"
#include "i86/stub_cache.h"

#include "core/pc_proc_core.h"
#include "nmi/nmi_node.h"

#include <cstring>

namespace {

// PRIM_ values index the primitive library through i86GetPrimLibFn, SLOT_ values index the
// callback table through i86GetCallback. The two numberings are separate, so a value of one kind
// must not be passed to the other lookup.
enum : unsigned {
    PRIM_RETURN_IMM_D0 = 0,
    PRIM_RETURN_IMM_DN = 1,
    PRIM_RESTORE_FP_ENV = 19,
    SLOT_STEP_BREAKPOINT = 70,
    SLOT_IDLE = 71,
    SLOT_ATOMIC = 72,
    SLOT_CONN_PUT = 82,
    SLOT_CONN_GET = 83,
    SLOT_CONN_PEEK = 84,
    SLOT_CONN_PUT_BLOCK = 85,
    SLOT_CONN_GET_BLOCK = 86,
    SLOT_CONN_PEEK_BLOCK = 87,
};

// emitImmediateReturn stores the reason as a single byte, so a new value has to fit in 8 bits.
enum : uint32_t { STOP_BP_ADDRESS = 11, STOP_HALT = 16, STOP_EXIT = 17 };

// Call flags: restore the host FP environment first; the result is a float in XMM0.
enum : uint32_t { CALL_FP_ENV = 0x38, CALL_RESULT_F32 = 0x10, CALL_RESULT_F64 = 0x20 };

// Position in this array is the argIndex of an integer argument. The order is fixed by the calling
// convention: index 2 has to be RDX because the callee looks for its third integer argument there.
constexpr i86Reg paramGPRs[] = {I86_RDI, I86_RSI, I86_RDX, I86_RCX, I86_R8, I86_R9};
constexpr unsigned NUM_PARAM_GPRS = 6, NUM_PARAM_FPRS = 8;
constexpr uint32_t FRAME_BYTES = 256;

// Descriptor fields kept in the argument node: argFlags bit 0 floating-point class, bit 1 in a
// register, bits 8-15 size in bytes; argIndex the register index or the frame offset.
constexpr uint32_t PD_FP = 1, PD_REG = 2;

// RBP holds the processor while translated code runs, which is why emit_ARG_P can pass it on
// directly.
inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }
// Offsets count from RSP as it stands at the call. Frame offset 0 is therefore where the callee
// expects its first stack argument, and nothing may move RSP between storing the arguments and the
// call.
inline i86Mem frame(uint32_t offset) { return newMemRef(offset, I86_RSP); }

// Relies on the argument node types being contiguous in their enumeration, with NMI_ARG_P first
// and NMI_ARG_PTR last. A new argument type has to be placed between them.
inline bool isArgNode(const nmiNode *n) { return n->type >= NMI_ARG_P && n->type <= NMI_ARG_PTR; }
inline bool argIsFP(const nmiNode *n) { return n->u.arg.argFlags & PD_FP; }
inline bool argInReg(const nmiNode *n) { return n->u.arg.argFlags & PD_REG; }
inline uint32_t argSize(const nmiNode *n) { return (n->u.arg.argFlags >> 8) & 0xff; }

// The earlier nodes of the same call: same address, back to a CALL or the block start.
template <typename Fn> const nmiNode *walkCall(const nmiNode *node, Fn match) {
    // Stopping at a CALL keeps two calls made by one instruction apart: the second starts counting
    // its registers and frame offsets from zero again. The result is the nearest match, which is
    // the most recently placed argument.
    for (const nmiNode *p = node->prev; p && p->thisPC == node->thisPC && p->type != NMI_CALL;
         p = p->prev)
        if (match(p))
            return p;
    return nullptr;
}

// The convention numbers integer and floating-point registers independently, so the next index
// depends only on the last argument of the same class.
const nmiNode *getPrevParamOfType(const nmiNode *node, bool fp) {
    return walkCall(node, [fp](const nmiNode *p) { return isArgNode(p) && argIsFP(p) == fp; });
}

i86Reg paramFPR(unsigned index) { return i86Xmm(index, 128); }

// A locked slot stays out of use until emit_CALL frees it. Finding it already locked would mean
// that two arguments were given the same register.
void lockSlot(unsigned s) {
    i86RASlot &sl = raCurrent.slots[s];
    I86_ASSERT(sl.status != RA_LOCKED, "unable to lock allocated register");
    sl.status = RA_LOCKED;
    sl.age = 0;
}

// The argument register of an index, emptied and reserved until the CALL.
i86Reg getParamGPRTemp(unsigned index) {
    i86Reg r = paramGPRs[index];
    unsigned s = raHostSlot(r);
    I86_ASSERT(raCurrent.slots[s].status != RA_LOCKED, "unable to lock allocated register");
    // The claim comes before the lock because it has to empty the register first; a simulated
    // value cached there would otherwise be overwritten by the argument.
    raClaim(r);
    lockSlot(s);
    return r;
}

// Writes back and forgets the cached copies of a register and loads its host address.
void emitGetAddress(nmiReg r, unsigned bits, i86Reg dst) {
    // The callee works on memory through the address, so memory must be current before the call
    // and no cached copy may be used after it. Bits round up to whole bytes: 1 bit gives 1 byte,
    // 80 bits give 10.
    raWriteBackInvalidateOverlapRange(r, (bits + 7) / 8);
    I86_lea_mem_gpr(raHomeAddress(r), dst);
}

void storeStack(uint32_t offset, i86Reg value) { I86_mov_gpr_mem(value, frame(offset)); }

// A 64-bit constant into the frame; one that does not sign-extend from 32 bits goes through R15.
void storeStackConst(uint32_t offset, uint64_t value) {
    // A 64-bit store to memory takes only a 32-bit immediate, which the host sign-extends. The
    // value -1 fits; 0x80000000 does not, since it would arrive as 0xFFFFFFFF80000000.
    if (i86FitsS32((int64_t)value))
        I86_mov_literal_mem((int64_t)value, frame(offset), 64);
    else
        storeStack(offset, raTmpGPRLiteral(value));
}

// In a register, a 32-bit move also clears the upper half. In the frame only the low four bytes of
// the eight-byte slot are written, which is enough for a callee that takes a 32-bit argument.
void argConst(nmiNode *node, uint64_t value, bool is32) {
    const nmiOpsArg &a = node->u.arg;
    if (argInReg(node)) {
        i86Reg r = getParamGPRTemp(a.argIndex);
        I86_mov_literal_gpr((int64_t)value, is32 ? i86RegWidth(r, 32) : r);
    } else if (is32) {
        I86_mov_literal_mem((int32_t)value, frame(a.argIndex), 32);
    } else {
        storeStackConst(a.argIndex, value);
    }
}

void callCore(nmiNode *node, unsigned slot, bool markers) {
    I86_call_absolute_morph(node, node->platformData, i86GetCallback(slot), 0, !markers);
}

} // namespace

// Works from the nodes already linked before this one, so arguments must be created in call order.
// With eight integer arguments of 8 bytes, the first six get indexes 0 to 5, the seventh frame
// offset 0 and the eighth offset 8. A ninth floating-point argument after them follows at offset
// 16, because both classes share the frame.
uint32_t i86GetParamDesc(nmiNode *node, uint32_t bytes, uint32_t fpClass) {
    nmiOpsArg &a = node->u.arg;
    // Stack arguments occupy at least one eight-byte slot under the convention, so a 4-byte value
    // still advances the offset by 8.
    if (bytes < 8)
        bytes = 8;
    bool fp = fpClass != 0;
    a.argFlags = (fp ? PD_FP : 0) | (bytes & 0xff) << 8;
    unsigned limit = fp ? NUM_PARAM_FPRS : NUM_PARAM_GPRS;
    const nmiNode *p = getPrevParamOfType(node, fp);
    // Once an argument of a class has gone to the frame, the later ones of that class follow it,
    // as the nearest one is then no longer in a register.
    if (!p || (argInReg(p) && p->u.arg.argIndex + 1 < limit)) {
        a.argFlags |= PD_REG;
        a.argIndex = p ? p->u.arg.argIndex + 1 : 0;
        return a.argIndex;
    }
    // Unlike the register search, this one ignores the class. The new offset is the end of the
    // last frame argument, or 0 when there is none.
    const nmiNode *s =
        walkCall(node, [](const nmiNode *q) { return isArgNode(q) && !argInReg(q); });
    uint32_t offset = s ? s->u.arg.argIndex + argSize(s) : 0;
    // An 8-byte argument at offset 248 ends exactly at 256 and is accepted; the next one would
    // start at 256 and is refused.
    if (offset + bytes > FRAME_BYTES)
        I86_ASSERT_FAIL("stack frame exceeds maximum supported size (%u bytes)", FRAME_BYTES);
    a.argIndex = offset;
    return offset;
}

void emit_ARG_P(nmiNode *node) {
    checkNodeType(node, NMI_ARG_P);
    if (argInReg(node))
        I86_mov_reg_reg(getParamGPRTemp(node->u.arg.argIndex), I86_RBP);
    else
        storeStack(node->u.arg.argIndex, I86_RBP);
}

void emit_ARG_DOMAIN(nmiNode *node) {
    checkNodeType(node, NMI_ARG_DOMAIN);
    // The domain is loaded from the processor when the code runs, not fixed at translation, so the
    // block passes whichever domain is current at that moment.
    i86Mem domain = core(node->u.arg.domain ? PC_CORE_OFF(dataDomain) : PC_CORE_OFF(codeDomain));
    if (argInReg(node)) {
        I86_mov_mem_gpr(domain, getParamGPRTemp(node->u.arg.argIndex));
    } else {
        i86Reg t = raSlotReg(raTmp(64), 64);
        I86_mov_mem_gpr(domain, t);
        storeStack(node->u.arg.argIndex, t);
    }
}

void emit_ARG_C32(nmiNode *node) {
    checkNodeType(node, NMI_ARG_C32);
    argConst(node, (uint32_t)node->u.arg.u64, true);
}

void emit_ARG_C64(nmiNode *node) {
    checkNodeType(node, NMI_ARG_C64);
    argConst(node, node->u.arg.u64, false);
}

void emit_ARG_ADDR(nmiNode *node) {
    checkNodeType(node, NMI_ARG_ADDR);
    argConst(node, node->u.arg.u64, false);
}

void emit_ARG_PTR(nmiNode *node) {
    checkNodeType(node, NMI_ARG_PTR);
    // The host address becomes a constant in the generated code, so an object the callee reads
    // through it must stay in place for as long as the block can run.
    argConst(node, reinterpret_cast<uint64_t>(node->u.arg.ptr), false);
}

void emit_ARG_F64(nmiNode *node) {
    checkNodeType(node, NMI_ARG_F64);
    uint64_t pattern;
    memcpy(&pattern, &node->u.arg.f64, 8);
    if (!argInReg(node)) {
        storeStackConst(node->u.arg.argIndex, pattern);
        return;
    }
    // XMM registers cannot be loaded from an immediate, so the bit pattern passes through the
    // processor's scratch field. Several such arguments can share the field because each is loaded
    // before the next is written. The pattern of 0.0 fits an immediate store; that of 1.0,
    // 0x3FF0000000000000, needs R15.
    i86Mem scratch = core(PC_CORE_OFF(scratch));
    if (i86FitsS32((int64_t)pattern))
        I86_mov_literal_mem((int64_t)pattern, scratch, 64);
    else
        I86_mov_gpr_mem(raTmpGPRLiteral(pattern), scratch);
    emitOp2GPRMem(0xF2, 0x10, paramFPR(node->u.arg.argIndex), scratch); // MOVSD
}

void emit_ARG_PC(nmiNode *node) {
    checkNodeType(node, NMI_ARG_PC);
    const nmiOpsArg &a = node->u.arg;
    uint64_t address = node->thisPC + a.pcOffset;
    // The address is formed in 32 or 64 bits, whichever is the smallest that holds a.bits.
    unsigned bits = a.bits <= 32 ? 32 : 64;
    bool relocatable = node->linkInfo && (node->linkInfo->flags & 1);
    if (relocatable) {
        // The block runs at any physical address: the address is formed at run time.
        if (argInReg(node)) {
            i86Reg r = i86RegWidth(getParamGPRTemp(a.argIndex), bits);
            I86_mov_literal_gpr_opt((int64_t)address, r);
            I86_binop_mem_gpr(I86_OP_SUB, core(PC_PHYS_OFF(offset)), r);
        } else {
            if (a.bits > 64)
                I86_ABORT("simulated address requiring mode than one register");
            i86Reg t = raSlotReg(raTmp(bits), bits);
            I86_mov_literal_gpr((int64_t)address, t);
            I86_binop_mem_gpr(I86_OP_SUB, core(PC_PHYS_OFF(offset)), t);
            // Storing all 64 bits is right for a 32-bit address too: the 32-bit subtraction has
            // cleared the upper half of the register.
            storeStack(a.argIndex, i86RegWidth(t, 64));
        }
        return;
    }
    // Here the displacement is known at translation time, so it is folded into the constant and no
    // run-time subtraction is needed.
    if (node->linkInfo)
        address += (uint64_t)node->linkInfo->delta;
    // Wraps the sum to the address width: 0xFFFFFFFC plus 8 becomes 4, not 0x100000004.
    if (bits == 32)
        address = (uint32_t)address;
    if (argInReg(node)) {
        I86_mov_literal_gpr((int64_t)address, i86RegWidth(getParamGPRTemp(a.argIndex), bits));
    } else {
        // Two 32-bit stores avoid the sign extension of a 64-bit immediate store and need no
        // register. For 0x180000000 the low half is 0x80000000 and the high half is 1.
        I86_mov_literal_mem((int32_t)address, frame(a.argIndex), 32);
        if (bits == 64)
            I86_mov_literal_mem((int32_t)(address >> 32), frame(a.argIndex + 4), 32);
    }
}

void emit_ARG_REG(nmiNode *node) {
    checkNodeType(node, NMI_ARG_REG);
    const nmiOpsArg &a = node->u.arg;
    unsigned sBits = a.bits, dBits = a.argBits;
    unsigned sBytes = (sBits + 7) / 8;
    if (argInReg(node) && argIsFP(node)) {
        // The load below reads the register's home in memory, so a newer value held only in a host
        // register has to be stored first.
        raWriteBackOverlapRange(a.r, sBytes);
        emitOp2GPRMem(0xF2, 0x10, paramFPR(a.argIndex), raHomeAddress(a.r)); // MOVSD
        return;
    }
    if (argInReg(node)) {
        i86Reg r = paramGPRs[a.argIndex];
        // Asks for the simulated register directly in the argument register, which saves a copy.
        // Widths under 8 bits are loaded as a byte.
        unsigned s = raSrcRequire(a.r, sBits < 8 ? 8 : sBits, r);
        i86RASlot &sl = raCurrent.slots[s];
        I86_ASSERT(sl.status != RA_LOCKED, "unable to lock allocated register");
        // The size is read before the slot is forgotten, because the choice of extension below
        // still depends on it.
        unsigned loaded = sl.size;
        // The argument register no longer caches the simulated register.
        if (sl.status == RA_DIRTY)
            raWriteBackSlot(s);
        // From here on the host register belongs to the argument. A dirty value was stored just
        // before, since this may be its only current copy, and the extension below would spoil the
        // register as a cache anyway.
        raForgetSlot(s);
        // Sign extension always fills 64 bits. Zero extension is needed only where the slot held
        // more bytes than the argument has: an 8-bit argument taken from a slot of 4 bytes would
        // otherwise carry three bytes that do not belong to it.
        if (a.sext && sBits < 64)
            I86_movsx_gpr_gpr(r, i86RegWidth(r, sBits <= 8 ? 8 : sBits <= 16 ? 16 : 32));
        else if (sBits < 32 && loaded > sBytes)
            I86_movzx_gpr_gpr(i86RegWidth(r, 32), i86RegWidth(r, sBits <= 8 ? 8 : 16));
        lockSlot(s);
        return;
    }
    i86Reg low, high = 0;
    if (sBits < 32) {
        unsigned s = raSrc(a.r, sBits <= 8 ? 8 : 16);
        // The extension is done in a temporary so that the slot caching the simulated register
        // keeps its contents. It reads its source from t itself, so t must already hold the value
        // of s.
        unsigned t = raTmp(sBits <= 8 ? 8 : 16, (int)s);
        low = raSlotReg(t, 64);
        if (a.sext)
            I86_movsx_gpr_gpr(low, raSlotReg(t, sBits <= 8 ? 8 : 16));
        else
            I86_movzx_gpr_gpr(raSlotReg(t, 32), raSlotReg(t, sBits <= 8 ? 8 : 16));
    } else if (sBits <= 64) {
        unsigned s = raSrc(a.r, sBits);
        low = raSlotReg(s, 64);
        if (a.sext && sBits == 32) {
            unsigned t = raTmp(64);
            I86_movsx_gpr_gpr(raSlotReg(t, 64), raSlotReg(s, 32));
            low = raSlotReg(t, 64);
        }
    } else if (sBits == 128) {
        // The upper half is the register 8 bytes further on; the two halves go to adjacent frame
        // slots below.
        low = raSlotReg(raSrc(a.r, 64), 64);
        high = raSlotReg(raSrc(raRegDelta(a.r, 8), 64), 64);
    } else {
        I86_ABORT("unsupported sBits %u", sBits);
    }
    uint32_t o = a.argIndex;
    if (dBits <= 64) {
        storeStack(o, low);
    } else if (dBits == 128 && sBits == 128) {
        storeStack(o, low);
        storeStack(o + 8, high);
    } else if (dBits == 128) {
        storeStack(o, low);
        I86_mov_literal_mem(0, frame(o + 8), 64);
    } else {
        I86_ABORT("unsupported sBits/dBits %u/%u", sBits, dBits);
    }
}

void emit_ARG_REG_PTR(nmiNode *node) {
    checkNodeType(node, NMI_ARG_REG_PTR);
    const nmiOpsArg &a = node->u.arg;
    if (argInReg(node)) {
        // The argument register is emptied before the address is formed, so any value it was
        // caching is dealt with before it is overwritten.
        i86Reg r = getParamGPRTemp(a.argIndex);
        emitGetAddress(a.r, a.bits, r);
    } else {
        i86Reg t = raSlotReg(raTmp(64), 64);
        emitGetAddress(a.r, a.bits, t);
        storeStack(a.argIndex, t);
    }
}

// Flushes the cached registers, releases the argument registers, prepares the FP environment,
// calls, and then binds the result to RAX and RDX. The argument registers are already loaded when
// the environment is restored or its flags are taken, so neither step may change them.
void emit_CALL(nmiNode *node) {
    checkNodeType(node, NMI_CALL);
    const nmiOpsCall &c = node->u.call;
    // Temporaries too: the instruction may read them after the call.
    raFlushAll();
    // Covers the same range as walkCall. Only integer arguments in registers were locked; XMM and
    // frame arguments have no lock to release. Releasing frees the slot for the allocator but
    // leaves the value in the host register for the callee.
    for (const nmiNode *p = node->prev; p && p->thisPC == node->thisPC && p->type != NMI_CALL;
         p = p->prev) {
        if (!isArgNode(p) || argIsFP(p) || !argInReg(p))
            continue;
        i86RASlot &sl = raCurrent.slots[raHostSlot(paramGPRs[p->u.arg.argIndex])];
        I86_ASSERT(sl.status == RA_LOCKED, "attempting to unlock unlocked register");
        sl.status = RA_FREE;
        sl.age = 255;
    }
    // The model's routine runs on the host FP environment as translated code left it: flags a
    // run left pending there reach their register first (the routine may read or clear it).
    if (c.callFlags & CALL_FP_ENV)
        I86_call_absolute_morph(node, node->platformData, i86GetPrimLibFn(PRIM_RESTORE_FP_ENV), 0,
                                true);
    else
        i86TakePendingFPFlags();
    I86_call_absolute_morph(node, node->platformData, c.function, 0, false);
    // Moves a floating-point result to the integer register, so that the code below can treat
    // every result alike. CALL_FP_ENV contains both result bits, so a float result on its own also
    // selects the restore above.
    if (c.callFlags & CALL_RESULT_F32) {
        emit1(0x66); // MOVD EAX, XMM0
        emit1(0x0F);
        emit1(0x7E);
        emit1(0xC0);
    } else if (c.callFlags & CALL_RESULT_F64) {
        emit1(0x66); // MOVQ RAX, XMM0
        emit1(0x48);
        emit1(0x0F);
        emit1(0x7E);
        emit1(0xC0);
    }
    // The return address must lie inside the block's code.
    if (i86IsLastNode(node))
        I86_nop();
    // A result register without a home means that the caller discards the result.
    if (!regHasHome(c.result))
        return;
    unsigned bits = c.resultBits;
    if (bits <= 64) {
        raDstRequire(c.result, bits, I86_RAX, (int)raHostSlot(I86_RAX));
    } else if (bits <= 128) {
        // The convention returns the low 64 bits in RAX and the rest in RDX. An 80-bit result
        // takes 64 bits from RAX and 16 from RDX.
        raRestrictSlots((uint16_t)(1u << raHostSlot(I86_RAX) | 1u << raHostSlot(I86_RDX)));
        raDstRequire(c.result, 64, I86_RAX, (int)raHostSlot(I86_RAX));
        raDstRequire(raRegDelta(c.result, 8), bits - 64, I86_RDX, (int)raHostSlot(I86_RDX));
    } else {
        I86_ABORT("unsupported bits %u", bits);
    }
    // The earlier flush came before the result existed. At the end of a block no later node would
    // store it, so it goes to memory here.
    if (i86IsLastNode(node))
        raFlushAll();
}

void emitImmediateReturn(nmiNode *node, uint32_t reason, uint32_t distance, bool ring) {
    i86PlatformData *pd = node->platformData;
    // Start of the sequence, the point from which the distance counts backwards. It is taken
    // before the first instruction so that the stores below are included.
    uint32_t d0 = i86NativeOffset();
    I86_mov_literal_mem(reason, core(PC_CORE_OFF(stopReason)), 8);
    if (reason == STOP_EXIT && ring) {
        // The newest return hint becomes this block (the ring pointer stays where it is).
        I86_mov_mem_gpr(core(PC_CORE_OFF(traceCache)), I86_R11);
        // Only the low byte of the pointer is changed, so the step wraps inside a 256-byte ring: a
        // low byte of 0x00 becomes 0xF8 and the upper bytes stay. This needs the ring to be
        // aligned to 256 bytes.
        I86_binop_literal_gpr(I86_OP_SUB, 8, i86Gpr8(I86_R11_N));
        uint64_t block = reinterpret_cast<uint64_t>(i86ExtGetThisBlock());
        if (i86FitsS32((int64_t)block))
            I86_mov_literal_mem((int64_t)block, newMemRef(0, I86_R11), 64);
        else
            I86_mov_gpr_mem(raTmpGPRLiteral(block), newMemRef(0, I86_R11));
    }
    if (distance) {
        // EAX is how far the resume point lies behind the end of the call: the distance, the bytes
        // emitted since d0, and a constant for this load and the call, which are not emitted yet
        // when the offset is read. With a distance of 40 and 15 bytes emitted, EAX is 65.
        I86_mov_literal_gpr(distance + (i86NativeOffset() - d0) + 10, I86_EAX);
        I86_call_absolute_morph(node, pd,
                                getLongJumpFn(pd, "returnImmDN_ASM",
                                              i86GetPrimLibFn(PRIM_RETURN_IMM_DN),
                                              &pd->stubs->returnImmDN),
                                0, true);
    } else {
        I86_call_absolute_morph(node, pd,
                                getLongJumpFn(pd, "returnImmD0_ASM",
                                              i86GetPrimLibFn(PRIM_RETURN_IMM_D0),
                                              &pd->stubs->returnImmD0),
                                0, true);
        // Without a distance the processor resumes at the return address, so an instruction has to
        // follow the call within the block.
        I86_nop();
    }
    // Code after this point can be reached without passing through the constants loaded above, so
    // R15 must not be assumed to hold one of them.
    raResetTmpGPRLiteral();
}

void emit_RETURN_I(nmiNode *node) {
    checkNodeType(node, NMI_RETURN_I);
    uint32_t reason = node->u.ret.code;
    // The simulated registers have to be in memory before control goes back to the core.
    raKillTempsInvalidateAll();
    // Only STOP_BP_ADDRESS resumes at an earlier point; the other reasons continue after the
    // sequence. Bit 1 of the node's flags asks for the return hint, which only takes effect for
    // STOP_EXIT.
    emitImmediateReturn(node, reason, reason == STOP_BP_ADDRESS ? node->nativeOffset : 0,
                        node->flags & 2);
}

void emit_RETURN_D(nmiNode *node) {
    checkNodeType(node, NMI_RETURN_D);
    raKillTempsInvalidateAll();
    // RDI and RSI can be written without a claim because the allocator holds nothing after the
    // line above.
    I86_mov_reg_reg(I86_RDI, I86_RBP);
    I86_mov_literal_gpr(node->u.ret.code, I86_ESI);
    callCore(node, SLOT_STEP_BREAKPOINT, false);
}

void emit_IDLE(nmiNode *node) {
    checkNodeType(node, NMI_IDLE);
    raKillTempsInvalidateAll();
    I86_mov_reg_reg(I86_RDI, I86_RBP);
    callCore(node, SLOT_IDLE, false);
}

void emit_ATOMIC(nmiNode *node) {
    checkNodeType(node, NMI_ATOMIC);
    raKillTempsInvalidateAll();
    callCore(node, SLOT_ATOMIC, true);
}

// Connections
// ---------------------------------------------------------------------------------------------

namespace {

void raSrcAddress(unsigned slot, nmiReg r, unsigned bits) {
    i86Reg dst = raSlotReg(slot, 64);
    // A data register without a home is passed as a null address.
    if (!regHasHome(r)) {
        I86_mov_literal_gpr(0, dst);
        return;
    }
    emitGetAddress(r, bits, dst);
}

// RDI the connection, RSI the address of the data register.
void connArguments(const nmiOpsConn &c) {
    // The connection is loaded before RSI is claimed; forming the address then only stores
    // registers and computes into RSI, so RDI survives.
    raSrcRequire(c.conn, 64, I86_RDI);
    unsigned rsi = raClaim(I86_RSI);
    raSrcAddress(rsi, c.r, c.bits);
}

void emitNonBlockingConnOp(nmiNode *node, unsigned slot) {
    const nmiOpsConn &c = node->u.conn;
    connArguments(c);
    // Comes after the arguments are loaded: the allocator forgets RDI and RSI but their contents
    // remain for the call. Loading the arguments after it would leave cached values live across
    // the callback.
    raKillTempsInvalidateAll();
    callCore(node, slot, true);
    // The callback's result is its low byte in RAX; without a flag register it is ignored.
    if (regHasHome(c.flag))
        raDstRequire(c.flag, 8, I86_RAX, (int)raHostSlot(I86_RAX));
}

void emitBlockingConnOp(nmiNode *node, unsigned slot) {
    const nmiOpsConn &c = node->u.conn;
    const nmiNode *first = node;
    while (first->prev && first->prev->thisPC == node->thisPC)
        first = first->prev;
    // Native offset where the instruction begins. When it is the first in the block the offset is
    // 0, so a restart also repeats whatever code stands ahead of its first node.
    uint32_t h = first->prev ? first->nativeOffset : 0;
    raResetTmpGPRLiteral();
    connArguments(c);
    raClaim(I86_RDX);
    I86_mov_literal_gpr((int64_t) reinterpret_cast<uintptr_t>(c.ptr), I86_RDX);
    raClaim(I86_RCX);
    I86_mov_reg_reg(I86_RCX, I86_RBP);
    raKillTempsInvalidateAll();
    callCore(node, slot, true);
    nmiLocalLabel *done = newLocalLabel(node);
    // A nonzero result means that the transfer took place and skips the halt; zero falls through
    // to it.
    I86_test_gpr_gpr(I86_EAX, I86_EAX);
    I86_jmp_cond_label(I86_CC_NE, done);
    // The processor halts; when it runs again the instruction starts over.
    emitImmediateReturn(node, STOP_HALT, i86NativeOffset() - h, false);
    insertLocalLabel(done);
}

} // namespace

void emit_CONN_GET_RB(nmiNode *node) {
    checkNodeType(node, NMI_CONN_GET_RB);
    emitBlockingConnOp(node, node->u.conn.peek ? SLOT_CONN_PEEK_BLOCK : SLOT_CONN_GET_BLOCK);
}

void emit_CONN_GET_RNB(nmiNode *node) {
    checkNodeType(node, NMI_CONN_GET_RNB);
    emitNonBlockingConnOp(node, node->u.conn.peek ? SLOT_CONN_PEEK : SLOT_CONN_GET);
}

void emit_CONN_PUT_RB(nmiNode *node) {
    checkNodeType(node, NMI_CONN_PUT_RB);
    emitBlockingConnOp(node, SLOT_CONN_PUT_BLOCK);
}

void emit_CONN_PUT_RNB(nmiNode *node) {
    checkNodeType(node, NMI_CONN_PUT_RNB);
    emitNonBlockingConnOp(node, SLOT_CONN_PUT);
}

// Operands passed through the native call frame
// ---------------------------------------------------------------------------------------------

void emitSetArgInMemBlock(unsigned width, nmiReg r, uint64_t constant, uint32_t offset) {
    unsigned piece = width < 64 ? width : 64;
    if (!regHasHome(r)) {
        // The constant form writes a second piece 8 bytes on, even for narrow operands, so the
        // block at this offset needs room for both. A 128-bit constant is thereby zero-extended
        // from 64 bits.
        I86_mov_literal_mem((int64_t)constant, frame(offset), piece);
        I86_mov_literal_mem(0, frame(offset + 8), piece);
        return;
    }
    // Counts in bits while the offsets are in bytes: a width of 128 moves pieces at bytes 0 and 8,
    // a width of 32 a single piece.
    for (unsigned done = 0; done < width; done += piece) {
        unsigned s = raSrc(raRegDelta(r, done / 8), piece);
        I86_mov_gpr_mem(raSlotReg(s, piece), frame(offset + done / 8));
    }
}

void emitGetResultFromMemBlock(unsigned width, nmiReg r, uint32_t offset) {
    if (!regHasHome(r))
        return;
    unsigned piece = width < 64 ? width : 64;
    for (unsigned done = 0; done < width; done += piece) {
        // The value is loaded into a host register bound to the simulated one; nothing here stores
        // it to the register's home, which is left to a later write-back.
        unsigned s = raDst(raRegDelta(r, done / 8), piece);
        I86_mov_mem_gpr(frame(offset + done / 8), raSlotReg(s, piece));
    }
}
