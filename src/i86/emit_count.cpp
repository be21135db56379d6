// Instruction counting: COUNTDOWN with the checks that decide whether a translation may run, its
// block masks, the count-expiry stubs, and PARENTMASK, COUNTUP1 and ICOUNT.
#include "i86/block_exits.h"
#include "i86/code_area.h"
#include "i86/cold_area.h"
#include "i86/emit_driver.h"
#include "i86/emit_memory.h"
#include "i86/emitters.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/i86_support.h"
#include "i86/int_emit.h"
#include "i86/jump_link.h"
#include "i86/mem_stubs.h"
#include "i86/mem_tags.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"
#include "i86/stub_cache.h"

#include "core/pc_proc_core.h"
#include "dict/dict_layout.h"
#include "nmi/nmi_node.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <memory>
#include <cstring>

namespace {

enum : unsigned {
    PRIM_RETURN_1 = 3,
    PRIM_RETURN_N = 4,
    PRIM_SELECT_POLYMORPHIC = 7,
    SLOT_REMORPH_MAP_PHYSICAL = 74,
    SLOT_REMORPH_BLOCK_MASK = 75,
    SLOT_REMORPH_PARENT = 76,
    SLOT_REMORPH_CHECK_NATIVE = 77,
    SLOT_TRASH_FP = 78,
    SLOT_CHECK_WATCHPOINT = 81,
    SLOT_TRACE_BLOCK = 88,
};

// COUNTDOWN attribute flags set by the translator.
enum : uint8_t { CD_WATCH = 1, CD_MEMORY_TRACE = 2, CD_TRACE_BUFFER = 4 };

inline i86Mem core(int32_t offset) { return newMemRef(offset, I86_RBP); }

// The distance from a code address to its block-map word, with which the core finds the block
// that owns a return address.
inline int64_t mapDistance(const i86PlatformData *pd) { return (int64_t)pd->capacity * 8; }

// A call of the core from a check: the host registers it may change are forgotten.
void callNoMarkers(nmiNode *node, const void *target) {
    I86_call_absolute_morph(node, node->platformData, target, 0, true);
    raKillTempsInvalidateAll();
}

// Count-expiry stubs
// ---------------------------------------------------------------------------------------------

struct CountExpiry {
    i86PlatformData *pd;
    unsigned distance, kind;
};

// Kind of a count: 0 one, 1 a signed byte, 2 anything else (the SUB's immediate form).
unsigned countKind(uint32_t count) { return count == 1 ? 0 : i86FitsS8(count) ? 1 : 2; }

// e: bytes from the counting node's start to the end of its JAE.
unsigned afterJAE(unsigned distance, unsigned kind) { return distance + (kind == 2 ? 7 : 4) + 2; }

// Entered by the call after the JAE. RAX is always the distance from the node's first byte to the
// return address; the block sets it itself when its checks took more than 15 bytes.
void generateCountExpiryFn(nmiNode *, void *data) {
    const CountExpiry &c = *static_cast<const CountExpiry *>(data);
    bool inStub = c.distance < 16;
    unsigned e = afterJAE(c.distance, c.kind);
    if (c.kind == 0) {
        if (inStub)
            I86_mov_literal_gpr(e + 5, I86_EAX);
        raResetTmpGPRLiteral();
        I86_jmp_absolute(c.pd, i86GetPrimLibFn(PRIM_RETURN_1));
        return;
    }
    // The count comes back from the SUB's immediate, read below the return address.
    unsigned k = c.kind == 1 ? (inStub ? 8 : 13) : (inStub ? 11 : 16);
    I86_mov_mem_gpr(newMemRef(0, I86_RSP), I86_RDI);
    if (c.kind == 1)
        I86_movzx_mem_gpr(newMemRef(-(int64_t)k, I86_RDI), 8, I86_EDX);
    else
        I86_mov_mem_gpr(newMemRef(-(int64_t)k, I86_RDI), I86_EDX);
    I86_binop_gpr_mem(I86_OP_ADD, I86_EDX, core(PC_CORE_OFF(countdown)));
    I86_mov_literal_gpr(mapDistance(c.pd), I86_RDX);
    if (inStub)
        I86_mov_literal_gpr(e + 5, I86_EAX);
    raResetTmpGPRLiteral();
    I86_jmp_absolute(c.pd, i86GetPrimLibFn(PRIM_RETURN_N));
}

void *countExpiryStub(i86PlatformData *pd, unsigned distance, unsigned kind) {
    void *&cell = pd->stubs->countExpiry[distance][kind];
    if (!cell) {
        static const char *const kinds[] = {"1", "1B", "4B"};
        char name[48];
        snprintf(name, sizeof name, "countExpiry%u_%s_ASM", distance, kinds[kind]);
        CountExpiry c{pd, distance, kind};
        cell = i86MorphFuncCreate(pd, pd->library, generateCountExpiryFn, &c, name, true);
    }
    return cell;
}

// Entered by the call at the end of a block's cold counting exit (see emitColdCount), which has
// already given the count back when it is not 1; RAX is the distance from the node's first byte
// to the return address.
void generateColdCountExpiryFn(nmiNode *, void *data) {
    const CountExpiry &c = *static_cast<const CountExpiry *>(data);
    if (c.kind == 0) {
        raResetTmpGPRLiteral();
        I86_jmp_absolute(c.pd, i86GetPrimLibFn(PRIM_RETURN_1));
        return;
    }
    I86_mov_literal_gpr(mapDistance(c.pd), I86_RDX);
    raResetTmpGPRLiteral();
    I86_jmp_absolute(c.pd, i86GetPrimLibFn(PRIM_RETURN_N));
}

void *coldCountExpiryStub(i86PlatformData *pd, unsigned kind) {
    void *&cell = pd->stubs->coldCountExpiry[kind != 0];
    if (!cell) {
        CountExpiry c{pd, 0, kind != 0};
        cell = i86MorphFuncCreate(pd, pd->library, generateColdCountExpiryFn, &c,
                                  kind ? "coldCountExpiryN_ASM" : "coldCountExpiry1_ASM", true);
    }
    return cell;
}

// The count check with its expiry path in the cold area, so that an entry with count left falls
// through: SUB dword [countdown], count; JB cold. The cold path gives a count other than 1 back
// itself (the stubs for 1 do) and calls its stub with RAX the distance from the node's first
// byte, start, to the call's return address, from which the core finds the block.
void emitColdCount(nmiNode *node, uint32_t start) {
    const nmiOpsCountdown &cd = node->u.countdown;
    i86PlatformData *pd = node->platformData;
    uint32_t count = cd.count;
    nmiLocalLabel *cold = newLocalLabel(node);
    I86_binop_literal_mem(I86_OP_SUB, count, core(PC_CORE_OFF(countdown)), 32);
    I86_jmp_cond_label_32(I86_CC_B, cold);
    i86ColdDefer(start, cold, [=] {
        unsigned kind = countKind(count);
        if (kind)
            I86_binop_literal_mem(I86_OP_ADD, count, core(PC_CORE_OFF(countdown)), 32);
        uint32_t at = i86NativeOffset();
        I86_mov_literal_gpr(at + 10 - start, I86_EAX);
        emit1(0xE8);
        emitEntry(ICET_ABS32, reinterpret_cast<uint64_t>(coldCountExpiryStub(pd, kind)), 4);
        I86_ASSERT(i86NativeOffset() == at + 10, "cold counting exit of unexpected length");
        // The call may end the cold area, and its return address must lie inside the block's
        // code, not at the start of the code placed after it: the core finds the block there.
        emit1(0xCC); // INT3, never reached
        raResetTmpGPRLiteral();
    });
}

// The count check with its expiry path in line.
void emitInlineCount(nmiNode *node, uint32_t start) {
    const nmiOpsCountdown &cd = node->u.countdown;
    // The counting exit has a fixed layout that the expiry stub reads back from its return
    // address: SUB dword [countdown], count; JAE over; [MOV EAX, distance]; CALL stub.
    unsigned d = i86NativeOffset() - start;
    unsigned kind = countKind(cd.count);
    I86_binop_literal_mem(I86_OP_SUB, cd.count, core(PC_CORE_OFF(countdown)), 32);
    unsigned over = 5;
    if (d > 15) {
        d = 16;
        over = 10;
    }
    emit1(0x73); // JAE
    emit1((uint8_t)over);
    if (over == 10)
        I86_mov_literal_gpr(i86NativeOffset() - start + 10, I86_EAX);
    emit1(0xE8);
    emitEntry(ICET_ABS32,
              reinterpret_cast<uint64_t>(countExpiryStub(node->platformData, d, kind)), 4);
}

// Checks of COUNTDOWN
// ---------------------------------------------------------------------------------------------

// The value of the processor being translated at an offset from its handle.
uint64_t readProcessor(int64_t offset, unsigned bytes) {
    auto *processor = reinterpret_cast<const uint8_t *>(0) - i86ExtGetOffsetFromProcessor(nullptr);
    uint64_t v = 0;
    memcpy(&v, processor + offset, bytes);
    return v;
}

void emitPolymorphicCheck(nmiNode *node, const nmiOpsCountdown &cd) {
    if (cd.keyBits != 8 && cd.keyBits != 16)
        I86_ABORT("unhandled block key bits %u", cd.keyBits);
    unsigned bytes = cd.keyBits / 8;
    uint64_t key = readProcessor(cd.keyReg.offset, bytes);
    raClaim(I86_RAX);
    raClaim(I86_RDX);
    i86Mem home = raHomeAddress(cd.keyReg);
    nmiLocalLabel *ok = newLocalLabel(node);
    I86_binop_literal_mem(I86_OP_CMP, (int64_t)key, home, cd.keyBits);
    I86_jmp_cond_label(I86_CC_E, ok);
    I86_movzx_mem_gpr(home, cd.keyBits, I86_EAX);
    I86_mov_literal_gpr(mapDistance(node->platformData), I86_RDX);
    i86PlatformData *pd = node->platformData;
    callNoMarkers(node, getLongJumpFn(pd, "selectPolymorphicASM",
                                      i86GetPrimLibFn(PRIM_SELECT_POLYMORPHIC),
                                      &pd->stubs->selectPolymorphic));
    insertLocalLabel(ok);
}

void emitPhysicalMappingCheck(nmiNode *node) {
    uint64_t offset = (uint64_t)-node->linkInfo->delta;
    unsigned halves = ((i86ExtGetIBusBitsVA() - 1) >> 5) + 1;
    for (unsigned i = 0; i < halves; i++) {
        nmiLocalLabel *ok = newLocalLabel(node);
        I86_binop_literal_mem(I86_OP_CMP, (int32_t)(offset >> (32 * i)),
                              core(PC_PHYS_OFF(offset) + 4 * (int32_t)i), 32);
        I86_jmp_cond_label(I86_CC_E, ok);
        callNoMarkers(node, i86GetCallback(SLOT_REMORPH_MAP_PHYSICAL));
        insertLocalLabel(ok);
    }
}

void emitStorePC(nmiNode *node) {
    if (node->linkInfo) {
        I86_mov_literal_gpr((int64_t)node->thisPC, I86_RAX);
        I86_binop_mem_gpr(I86_OP_SUB, core(PC_PHYS_OFF(offset)), I86_RAX);
        I86_mov_gpr_mem(I86_RAX, core(PC_CORE_OFF(pc)));
    } else {
        I86_mov_literal_mem((int64_t)node->thisPC, core(PC_CORE_OFF(pc)), 64);
    }
}

inline bool fullMask(uint32_t m, unsigned bits) {
    return bits >= 32 ? m == 0xFFFFFFFFu : m == (1u << bits) - 1;
}

// One block-mask comparison; returns the condition under which it passes. Following zero tests
// of the same width are merged into an OR chain; next is left at the last node consumed.
unsigned emitBlockMaskTest(nmiNode *&next) {
    const nmiOpsBlockMask &b = next->u.blockMask;
    uint32_t m = b.mask, v = b.value;
    unsigned e = b.bits;
    nmiReg source = b.reg;
    for (unsigned k = 0; k < 4; k++) {
        uint32_t byteMask = 0xFFu << (8 * k);
        if (m && !(m & ~byteMask)) {
            source = raRegDelta(source, k);
            m >>= 8 * k;
            v >>= 8 * k;
            e = 8;
            break;
        }
    }
    raClaim(I86_RAX);
    i86Mem mem = raHomeAddress(source);
    i86Reg acc = i86RegMake(I86_RAX_N, e);
    bool full = fullMask(m, e);
    if (v) {
        if (full) {
            I86_binop_literal_mem(I86_OP_CMP, (int32_t)v, mem, e);
            return I86_CC_E;
        }
        if (!(m & (m - 1))) {
            I86_test_literal_mem((int32_t)m, mem, e);
            return I86_CC_NE;
        }
        I86_mov_mem_gpr(mem, acc);
        I86_binop_literal_gpr(I86_OP_AND, (int32_t)m, acc);
        I86_binop_literal_gpr(I86_OP_CMP, (int32_t)v, acc);
        return I86_CC_E;
    }
    if (full && next->next && compatibleZeroTest(next->next, e) && e == b.bits) {
        I86_mov_mem_gpr(mem, acc);
        while (next->next && compatibleZeroTest(next->next, e)) {
            next = next->next;
            I86_binop_mem_gpr(I86_OP_OR, raHomeAddress(next->u.blockMask.reg), acc);
        }
        return I86_CC_E;
    }
    if (full) {
        I86_binop_literal_mem(I86_OP_CMP, 0, mem, e);
        return I86_CC_E;
    }
    I86_test_literal_mem((int32_t)m, mem, e);
    return I86_CC_E;
}

// The tests of the BLOCKMASK nodes from first on, at the start of node's block.
void emitBlockMasks(nmiNode *node, nmiNode *first) {
    nmiLocalLabel *fail = nullptr;
    i86PlatformData *pd = node->platformData;
    for (nmiNode *n = first; n && n->type == NMI_BLOCKMASK; n = n->next) {
        unsigned pass = emitBlockMaskTest(n);
        if (fail) {
            I86_jmp_cond_label(pass ^ 1, fail);
            continue;
        }
        nmiLocalLabel *ok = newLocalLabel(node);
        fail = newLocalLabel(node);
        I86_jmp_cond_label(pass, ok);
        insertLocalLabel(fail);
        callNoMarkers(node, getLongJumpFn(pd, "remorphBlockMaskASM",
                                          i86GetCallback(SLOT_REMORPH_BLOCK_MASK),
                                          &pd->stubs->remorphBlockMask));
        insertLocalLabel(ok);
    }
}

void emitInstructionCheck(nmiNode *node, uint32_t mode) {
    amBlock *block = i86ExtGetThisBlock();
    uint32_t size = i86ExtGetCodeBlockSimSize(block);
    const uint8_t *fetched = i86ExtGetBlockFetchedBytes(block);
    uint64_t address = node->thisPC + (node->linkInfo ? (uint64_t)-node->linkInfo->delta : 0);
    auto *native =
        static_cast<const uint8_t *>(i86ExtGetNativeAddress(i86ExtCodeDomain(), address));
    uint32_t length = mode == 2 ? size : size < 2 ? 1 : size < 4 ? 2 : 4;
    I86_ASSERT(fetched, "block fetched bytes unexpectedly NULL");
    I86_ASSERT(native, "native memory bytes unexpectedly NULL");
    I86_ASSERT(!memcmp(fetched, native, length),
               "fetched and native memory for %u bytes at simulated address 0x%lxunexpectedly "
               "differs",
               length, (unsigned long)node->thisPC);
    raClaim(I86_RAX);
    I86_mov_literal_gpr((int64_t)(uintptr_t)native, I86_RAX);
    if (length == 1 || length == 2 || length == 4 || length == 8) {
        uint64_t value = 0;
        memcpy(&value, fetched, length);
        i86Mem mem = newMemRef(0, I86_RAX);
        if (length == 8 && !i86FitsS32((int64_t)value)) {
            I86_binop_mem_gpr(I86_OP_CMP, mem, raTmpGPRLiteral(value));
        } else {
            I86_binop_literal_mem(I86_OP_CMP, (int64_t)value, mem, length * 8);
        }
    } else {
        unsigned unit = (length & 1) ? 1 : (length & 2) ? 2 : (length & 4) ? 4 : 8;
        raClaim(I86_RSI);
        raClaim(I86_RDI);
        raClaim(I86_RCX);
        I86_mov_literal_gpr((int64_t)(uintptr_t)fetched, I86_RSI);
        I86_mov_literal_gpr((int64_t)(uintptr_t)native, I86_RDI);
        I86_mov_literal_gpr(length / unit, I86_ECX);
        emit1(0xFC); // CLD
        emit1(0xF3); // REPE
        if (unit == 1) {
            emit1(0xA6);
        } else {
            if (unit == 2)
                emit1(0x66);
            else if (unit == 8)
                emit1(0x48);
            emit1(0xA7);
        }
    }
    nmiLocalLabel *ok = newLocalLabel(node);
    I86_jmp_cond_label(I86_CC_E, ok);
    callNoMarkers(node, i86GetCallback(SLOT_REMORPH_CHECK_NATIVE));
    insertLocalLabel(ok);
}

// Entries past the block-mask test
// ---------------------------------------------------------------------------------------------

// Whether a block made of these nodes may change the core's block-mask word and go on through
// its own exits. The word changes only in the run-time; a change made while the block runs frees
// the block, so that the rest of it runs elsewhere and leaves through the core, unless the call
// that made it carries a marker that keeps the block: embedded calls may, and any node not listed
// here is taken to be one. Memory accesses and indirect-jump lookups call the run-time without
// such markers.
bool mayKeepMaskChange(const nmiNode *n) {
    for (; n; n = n->next) {
        switch (n->type) {
        case NMI_COUNTDOWN:
        case NMI_BLOCKMASK:
        case NMI_TOUCH_R:
        case NMI_KILL_R:
        case NMI_MOVE_RR:
        case NMI_MOVE_EXTEND_RR:
        case NMI_MOVE_RC:
        case NMI_MOVE_RPC:
        case NMI_MOVE_COND_RRR:
        case NMI_MOVE_COND_RRC:
        case NMI_MOVE_COND_RCC:
        case NMI_UNOP_RR:
        case NMI_UNOP_RC:
        case NMI_BINOP_RRR:
        case NMI_BINOP_RRC:
        case NMI_BINOP_RCR:
        case NMI_BINOP_RCC:
        case NMI_MULOP_RRR:
        case NMI_COMPARE_RR:
        case NMI_COMPARE_RC:
        case NMI_COMPARE_CR:
        case NMI_TEST_RR:
        case NMI_TEST_RC:
        case NMI_LEA_RRRC:
        case NMI_STORE_RRC:
        case NMI_STORE_CRC:
        case NMI_LOAD_RRC:
        case NMI_OPT_MEM_WINDOW:
        case NMI_OPT_MEM_KILL:
        case NMI_LABEL:
        case NMI_J_LABEL:
        case NMI_B_LABEL:
        case NMI_TEST_RR_B_LABEL:
        case NMI_TEST_RC_B_LABEL:
        case NMI_COMPARE_RR_B_LABEL:
        case NMI_COMPARE_RC_B_LABEL:
        case NMI_SET_FLAG:
        case NMI_OPTFENCE:
        case NMI_NOMERGE:
        case NMI_NOP:
        case NMI_J:
        case NMI_B:
        case NMI_JR:
            break;
        default:
            return true;
        }
    }
    return false;
}

// The one mask of the core's block-mask word that a block's start tests, when its masks are
// exactly that (false otherwise).
bool singleCoreMask(const nmiNode *countdown, uint16_t &mask, uint16_t &value) {
    const nmiNode *n = countdown->next;
    if (!n || n->type != NMI_BLOCKMASK || (n->next && n->next->type == NMI_BLOCKMASK))
        return false;
    const nmiOpsBlockMask &b = n->u.blockMask;
    if (!regHasHome(b.reg) || regKind(b.reg.info) != 1 || regKey(b.reg.info) != 0 ||
        b.reg.offset != PC_CORE_OFF(blockMask) || b.bits != 32 || b.mask > 0xFFFF ||
        b.value > 0xFFFF || !b.mask)
        return false;
    mask = (uint16_t)b.mask;
    value = (uint16_t)b.value;
    return true;
}

// The mask of the block-mask word that the last block starting with one such test tested.
uint16_t neighbourMask = 0;

// A block that tests no mask and cannot change one runs the same in every mode, but without a
// test of its own it can neither be entered past one nor enter the blocks it jumps to past
// theirs: every block after it tested the mask again. It tests the mask that blocks before it
// tested, for the value the word has now, so that it takes part in those entries; where the
// test fails, it is translated again for the new value like any block whose mask fails.
bool emitAdoptedMask(nmiNode *countdown, uint16_t &mask, uint16_t &value) {
    const nmiNode *n = countdown->next;
    if (!neighbourMask || !i86Statics.adoptedMask || !i86Statics.linkPastMask ||
        (n && (n->type == NMI_BLOCKMASK || n->type == NMI_PARENTMASK)) ||
        mayKeepMaskChange(countdown))
        return false;
    mask = neighbourMask;
    value = (uint16_t)(readProcessor(PC_CORE_OFF(blockMask), 4) & mask);
    nmiNode test{};
    test.type = NMI_BLOCKMASK;
    test.platformData = countdown->platformData;
    test.u.blockMask = nmiOpsBlockMask{32, nmiRegMake(PC_CORE_OFF(blockMask)), mask, value};
    emitBlockMasks(countdown, &test);
    return true;
}

// Records in the block where direct jumps may enter it (past the mask test, at skip bytes from
// its start, 0 for none) and whether its own direct jumps may enter others so. adopted: the
// mask and value of the test emitAdoptedMask made, if any.
void recordLinkEntry(nmiNode *countdown, unsigned skip, const uint16_t *adopted) {
    amBlock *block = i86ExtGetThisBlock();
    if (!block)
        return;
    block->linkSkip = 0;
    block->linkSource = 0;
    uint16_t mask = 0, value = 0;
    if (!i86Statics.linkPastMask)
        return;
    if (adopted) {
        mask = adopted[0];
        value = adopted[1];
    } else if (singleCoreMask(countdown, mask, value)) {
        neighbourMask = mask;
    } else {
        return;
    }
    block->linkMask = mask;
    block->linkValue = value;
    block->linkSkip = skip < 256 ? (uint8_t)skip : 0;
    block->linkSource = !mayKeepMaskChange(countdown);
}

} // namespace

void emit_COUNTDOWN(nmiNode *node) {
    checkNodeType(node, NMI_COUNTDOWN);
    const nmiOpsCountdown &cd = node->u.countdown;
    uint32_t s = i86NativeOffset();
    raResetTmpGPRLiteral();
    if (regHasHome(cd.keyReg))
        emitPolymorphicCheck(node, cd);
    if (!node->prev && node->linkInfo && !(node->linkInfo->flags & 1))
        emitPhysicalMappingCheck(node);
    if (cd.attrFlags & (CD_WATCH | CD_MEMORY_TRACE)) {
        raClaim(I86_RAX);
        emitStorePC(node);
    }
    if (cd.attrFlags & CD_WATCH)
        callNoMarkers(node, i86GetCallback(SLOT_CHECK_WATCHPOINT));
    emitBlockMasks(node, node->next);
    if (cd.checkMode)
        emitInstructionCheck(node, cd.checkMode);
    // Only the block's own first node, with nothing but its mask test before the count, can be
    // entered past that test.
    if (!node->prev) {
        bool onlyMasks = s == 0 && !regHasHome(cd.keyReg) && !node->linkInfo &&
                         !(cd.attrFlags & (CD_WATCH | CD_MEMORY_TRACE)) && !cd.checkMode;
        uint16_t adopted[2];
        bool adopt = onlyMasks && emitAdoptedMask(node, adopted[0], adopted[1]);
        recordLinkEntry(node, onlyMasks ? i86NativeOffset() - s : 0, adopt ? adopted : nullptr);
    }

    if (i86Statics.coldCount && i86ColdAvailable())
        emitColdCount(node, s);
    else
        emitInlineCount(node, s);
    raResetTmpGPRLiteral();

    if (cd.attrFlags & CD_TRACE_BUFFER)
        callNoMarkers(node, i86GetCallback(SLOT_TRACE_BLOCK));
    if (cd.loopHead)
        i86LoopHead(node);
}

// Loops inside self-looping blocks
// ---------------------------------------------------------------------------------------------

namespace {

// Host registers that keep a loop's registers: none of them is claimed by the memory-access
// paths or the checks at a block's start. The last two only where the body names no host
// register (see bodyLeavesExtraSlots).
constexpr unsigned loopSlots[NMI_LOOP_PINS] = {RA_SLOT_RSI, RA_SLOT_RDI, RA_SLOT_R8, RA_SLOT_R9,
                                               RA_SLOT_R10, RA_SLOT_RDX, RA_SLOT_RCX};
static_assert(NMI_LOOP_PINS == NMI_LOOP_BASE_PINS + 2);

struct LoopState {
    nmiNode *countdown = nullptr; // of the block being generated, while it may loop
    bool bodyPending = false;
    uint32_t body = 0; // native offset of the body's first node
    i86RASlot pins[NMI_LOOP_PINS];
    unsigned pinCount = 0; // of the pins the block asks for, those kept in host registers
    int countSlot = -1; // the host register that carries the count from one iteration to the next
    i86LoopLimit limits[8];
    unsigned limitCount = 0;
    // The check-free copy of the body (see planUncheckedCopy): the label the loop's entry jumps
    // to where every access of the run stays below its bound, placed after the copy.
    nmiNode *bodyNode = nullptr; // the body's first node
    nmiLocalLabel *copyGate = nullptr;
    i86RACxt bodyContext;  // the allocator's state where both bodies start
    bool unchecked = false; // generating the copy
    bool copyChecks = false; // an access of the copy kept its check
    // In-place sign extensions of 32-bit results that the copy makes only where it leaves (see
    // planDeferredExtends).
    const nmiNode *deferred[8];
    unsigned deferredCount = 0;
} loop;

// The count as a register of the allocator: a clean copy of it in a host register is what the
// loop counts down, with memory kept equal to it at every back edge.
inline nmiReg countReg() { return nmiRegMake(PC_CORE_OFF(countdown)); }

bool countInPlace() {
    if (loop.countSlot < 0)
        return false;
    const i86RASlot &cur = raCurrent.slots[loop.countSlot];
    return cur.status == RA_CLEAN && regKind(cur.info) == 1 && regKey(cur.info) == 0 &&
           cur.offset == PC_CORE_OFF(countdown) && cur.size == 4;
}


// Whether the body is generated with pin i dirty: it then carries the body's latest value from one
// iteration to the next.
bool pinCarried(unsigned i) { return loop.countdown->u.countdown.pinWritten & (1u << i); }

// A pin in its host register, clean or dirty (a clean one where the body expects a dirty one
// only costs the body's write-backs a store).
bool pinInPlace(unsigned i) {
    const i86RASlot &want = loop.pins[i];
    const i86RASlot &cur = raCurrent.slots[loopSlots[i]];
    return (cur.status == RA_CLEAN || (cur.status == RA_DIRTY && pinCarried(i))) &&
           regKind(cur.info) == 1 && regKey(cur.info) == 0 && cur.offset == want.offset &&
           cur.size == want.size && cur.topZero >= want.topZero;
}

// The slot that holds carried pin i dirty, whole and with nothing else to keep in the pin's own
// host register, so that a move puts it in place: -1 when there is none.
int movableCarried(unsigned i) {
    if (!pinCarried(i) || pinInPlace(i))
        return -1;
    const i86RASlot &want = loop.pins[i];
    int holder = raMatchReg(want.offset, want.info, want.size);
    if (holder < 0 || (unsigned)holder == loopSlots[i])
        return -1;
    const i86RASlot &h = raCurrent.slots[holder];
    const i86RASlot &place = raCurrent.slots[loopSlots[i]];
    if (h.status != RA_DIRTY || h.size != want.size || h.topZero < want.topZero ||
        regBaseKey(h.info) || place.status == RA_DIRTY || place.status == RA_LOCKED)
        return -1;
    // The place may hold another pin that is not in place either and still has to move out.
    for (unsigned j = 0; j < loop.pinCount; j++) {
        const i86RASlot &other = loop.pins[j];
        if (j != i && place.status == RA_CLEAN && place.offset == other.offset &&
            regKind(place.info) == 1 && regKey(place.info) == 0)
            return -1;
    }
    return holder;
}

} // namespace

namespace {

// The pin of the loop being emitted that keeps this slot, -1 when there is none (or no loop body).
int loopPinOf(unsigned slot) {
    if (!loop.countdown || loop.bodyPending)
        return -1;
    for (unsigned i = 0; i < loop.pinCount; i++) {
        if (loopSlots[i] == slot)
            return (int)i;
    }
    return -1;
}

} // namespace

bool i86LoopCarriesInPlace(unsigned slot) {
    int i = loopPinOf(slot);
    return i >= 0 && pinCarried(i) && raCurrent.slots[slot].status == RA_DIRTY && pinInPlace(i);
}

bool i86LoopPinInPlace(unsigned slot) {
    int i = loopPinOf(slot);
    return i >= 0 && pinInPlace(i);
}

int i86LoopCarriedSlotFor(const nmiReg &r, unsigned bytes) {
    if (!loop.countdown || loop.bodyPending || regKind(r.info) != 1 || regKey(r.info))
        return -1;
    for (unsigned i = 0; i < loop.pinCount; i++) {
        const i86RASlot &want = loop.pins[i];
        if (!pinCarried(i) || want.offset != r.offset || want.size != bytes)
            continue;
        const i86RASlot &cur = raCurrent.slots[loopSlots[i]];
        bool free = cur.status == RA_FREE && cur.age != 0;
        bool holds = (cur.status == RA_CLEAN || cur.status == RA_DIRTY) && regKind(cur.info) == 1 &&
                     regKey(cur.info) == 0 && cur.offset == r.offset && cur.size == bytes;
        return free || holds ? (int)loopSlots[i] : -1;
    }
    return -1;
}

namespace {

// Whether the bound of a stepping access stays from one run of the loop to the next. A bound set
// for a constant step depends on the range entry alone: every base that the entry serves below
// it steps up to it without leaving the entry or wrapping (see i86EmitLoopAccessBound). A step
// held in a register may differ in the next run, so that such a bound holds for one run only.
bool boundKept(const i86LoopLimit &l) {
    return i86Statics.keptLoopLimits &&
           !(l.access->u.mem.lsi.cgWord & (NMI_LSC_STEP_REG | NMI_LSC_INVARIANT));
}

// The bound of an access whose base is the same at the access in every iteration of the run,
// once the entry has been found to serve it: the highest, so that the base, which does not change
// before the run ends, is below it. Anything that empties the entries empties it; the loop's
// entry sets it again for the base of the run starting.
void emitInvariantAccessBound(const i86LoopLimit &l) {
    i86Mem cell = newMemRefAbs((uint32_t)(uintptr_t)l.tag + offsetof(i86MemTag, spare));
    I86_mov_literal_mem(-1, cell, 64);
}

} // namespace

namespace {

// The bound of an access stepping down by a constant whose base register (zero-extended, in base)
// the range entry has just been found to serve, R12 holding the served unit's index in the entry:
// one below the lowest base the entry serves from there down, that lowest base raised to the step
// where it is lower, so that no base above the bound wraps when it steps. While the bases it meets
// stay above the bound, each iteration runs the access once and steps its base down once, so that
// they go down from this one without wrapping and keep the access aligned: all are served by the
// entry as it is now. Where the lowest base would lie above this one (its next step wraps), the
// bound stays empty, as it does for a range of 2^40 units or more below the base. R13-R15 are free.
void emitLowerAccessBound(const i86LoopLimit &l, i86Reg base) {
    uint64_t cw = l.access->u.mem.lsi.cgWord;
    int64_t step = (int64_t)(cw & NMI_LSC_STEP_VALUE);
    unsigned k = l.bytes == 8 ? 3 : l.bytes == 4 ? 2 : l.bytes == 2 ? 1 : 0;
    i86Mem cell = newMemRefAbs((uint32_t)(uintptr_t)l.tag + offsetof(i86MemTag, spare));
    nmiNode *node = const_cast<nmiNode *>(l.access);
    nmiLocalLabel *skip = newLocalLabel(node);
    nmiLocalLabel *raise = newLocalLabel(node);
    nmiLocalLabel *set = newLocalLabel(node);
    i86Reg t = I86_R13, u = I86_R14, v = I86_R15;
    I86_mov_reg_reg(t, I86_R12);
    if (l.a64) {
        I86_mov_reg_reg(v, t);
        I86_shiftop_literal_gpr(I86_OP_SHR, 40, v);
        I86_jmp_cond_label_32(I86_CC_NE, skip);
    }
    if (k)
        I86_shiftop_literal_gpr(I86_OP_SHL, k, t);
    I86_mov_reg_reg(u, base);
    I86_binop_gpr_gpr(I86_OP_SUB, u, t);
    I86_jmp_cond_label_32(I86_CC_B, raise);
    I86_binop_literal_gpr(I86_OP_CMP, step, u);
    I86_jmp_cond_label_32(I86_CC_AE, set);
    insertLocalLabel(raise);
    I86_mov_literal_gpr(step, u);
    insertLocalLabel(set);
    I86_binop_gpr_gpr(I86_OP_CMP, u, base);
    I86_jmp_cond_label_32(I86_CC_A, skip);
    I86_binop_literal_gpr(I86_OP_SUB, 1, u);
    I86_mov_gpr_mem(u, cell);
    insertLocalLabel(skip);
}

} // namespace

// The bound of a stepping access whose base register (zero-extended, in base) the range entry
// has just been found to serve at its first or only unit, R12 holding the unit's index in the
// entry: the base plus the bytes the entry serves from there, lowered so that no base below it
// wraps when it steps. While the bases it meets stay below the bound, each iteration runs the
// access once and steps its base once, so that they go up from this one without wrapping and
// keep the access aligned: all are served by the entry as it is now. Anything that empties the
// entries empties the bound with them; the loop's entry empties it, and an access that finds
// its base at or past it empties it again before the entry is checked in full, so that a later
// base that wrapped, or one of another run, is checked in full. Where the step would leave the
// access misaligned, the bound stays empty. A bound kept from one run to the next stays empty
// where the range runs past the top of the address space: the entry then also serves bases that
// wrapped, from which stepping leaves it below the bound. R13-R15 are free.
void i86EmitLoopAccessBound(const i86LoopLimit &l, i86Reg base) {
    if (l.down) {
        emitLowerAccessBound(l, base);
        return;
    }
    const nmiLoadStoreInfo &lsi = l.access->u.mem.lsi;
    uint64_t cw = lsi.cgWord;
    if (cw & NMI_LSC_INVARIANT) {
        emitInvariantAccessBound(l);
        return;
    }
    unsigned k = l.bytes == 8 ? 3 : l.bytes == 4 ? 2 : l.bytes == 2 ? 1 : 0;
    uint32_t entry = (uint32_t)(uintptr_t)l.tag;
    i86Mem cell = newMemRefAbs(entry + offsetof(i86MemTag, spare));
    i86Mem tagCount = newMemRefAbs(entry + offsetof(i86MemTag, count));
    nmiLocalLabel *skip = newLocalLabel(const_cast<nmiNode *>(l.access));
    nmiLocalLabel *lower = newLocalLabel(const_cast<nmiNode *>(l.access));
    nmiLocalLabel *set = newLocalLabel(const_cast<nmiNode *>(l.access));
    i86Reg t = I86_R13, u = I86_R14, v = I86_R15;
    // The units the entry serves from here, in bytes (a range of 2^40 units or more is not
    // needed; a 32-bit site's range stops at 4 GB).
    I86_mov_mem_gpr(tagCount, t);
    I86_binop_gpr_gpr(I86_OP_SUB, t, I86_R12);
    if (l.a64) {
        I86_mov_reg_reg(v, t);
        I86_shiftop_literal_gpr(I86_OP_SHR, 40, v);
        I86_jmp_cond_label_32(I86_CC_NE, skip);
    }
    if (k)
        I86_shiftop_literal_gpr(I86_OP_SHL, k, t);
    // The highest bound that a step cannot wrap past: 2^w - step (0 for a step of 0).
    if (cw & NMI_LSC_STEP_REG) {
        i86Reg s = i86RegWidth(u, l.a64 ? 64 : 32);
        I86_mov_mem_gpr(newMemRef((int32_t)(uint32_t)(cw & NMI_LSC_STEP_VALUE), I86_RBP), s);
        I86_unop_gpr(I86_OP_NEG, s);
        if (l.bytes > 1) {
            I86_test_literal_gpr(l.bytes - 1, i86RegWidth(u, 32));
            I86_jmp_cond_label_32(I86_CC_NE, skip);
        }
    } else {
        int64_t step = (int64_t)(cw & NMI_LSC_STEP_VALUE);
        if (l.a64)
            I86_mov_literal_gpr(-step, u);
        else
            I86_mov_literal_gpr((int64_t)((1ull << 32) - (uint64_t)step), u);
    }
    I86_binop_gpr_gpr(I86_OP_ADD, t, base);
    I86_jmp_cond_label_32(I86_CC_B, boundKept(l) ? skip : lower);
    I86_binop_gpr_gpr(I86_OP_CMP, t, u);
    I86_jmp_cond_label_32(I86_CC_BE, set);
    insertLocalLabel(lower);
    I86_mov_reg_reg(t, u);
    insertLocalLabel(set);
    // A base at or past the lowered bound (its next step wraps) leaves it empty: the wrapped
    // bases would lie below it.
    I86_binop_gpr_gpr(I86_OP_CMP, t, base);
    I86_jmp_cond_label_32(I86_CC_BE, skip);
    I86_mov_gpr_mem(t, cell);
    insertLocalLabel(skip);
}

namespace {

// A register's value at the loop's entry as a source operand: its host register where the loop
// keeps it there whole at this width, its home otherwise.
bool pinnedSource(const nmiOpsCountdown &cd, const nmiReg &r, unsigned bits, i86Reg &reg) {
    for (unsigned i = 0; i < loop.pinCount; i++) {
        if (cd.pins[i].offset == r.offset && cd.pinBytes[i] >= bits / 8) {
            reg = raSlotReg(loopSlots[i], bits);
            return true;
        }
    }
    return false;
}

// At the loop's entry, a kept bound stays where the entry serves the base register the loop
// starts from, and that base lies below the bound (above it, stepping down): the bases of the run
// then go up (down) from there and the access meets the bound before it leaves the range.
// Anywhere else it is emptied, so that the first access of the run checks the entry in full and
// sets the bound again.
void emitKeptBoundCheck(nmiNode *countdown, const i86LoopLimit &l) {
    const nmiOpsCountdown &cd = countdown->u.countdown;
    const nmiLoadStoreInfo &lsi = l.access->u.mem.lsi;
    uint32_t entry = (uint32_t)(uintptr_t)l.tag;
    i86Mem cell = newMemRefAbs(entry + offsetof(i86MemTag, spare));
    // The base as the access compares it: whole, or zero-extended from 32 bits.
    i86Reg v = I86_R15;
    i86Reg load = l.a64 ? v : i86RegWidth(v, 32);
    i86Reg held;
    // A whole base held in a host register is compared there and rotated into R15 by the range
    // test; anything else is copied or loaded into R15 first.
    bool inPlace = false;
    if (pinnedSource(cd, lsi.base, l.a64 ? 64 : 32, held)) {
        inPlace = l.a64 && !l.add && i86Statics.rorxChecks && l.bytes > 1;
        if (!inPlace)
            I86_mov_reg_reg(load, held);
    } else {
        I86_mov_mem_gpr(core((int32_t)lsi.base.offset), load);
    }
    nmiLocalLabel *empty = newLocalLabel(countdown);
    nmiLocalLabel *keep = newLocalLabel(countdown);
    // Where the cold area takes the emptying, the kept bound falls through.
    bool cold = i86Statics.coldCount && i86ColdAvailable();
    int64_t emptied = l.down ? -1 : 0;
    I86_binop_mem_gpr(I86_OP_CMP, cell, inPlace ? held : v);
    if (cold)
        I86_jmp_cond_label_32(l.down ? I86_CC_BE : I86_CC_AE, empty);
    else
        I86_jmp_cond_label(l.down ? I86_CC_BE : I86_CC_AE, empty);
    if (l.add)
        I86_lea_mem_gpr(newMemRef(l.add, v), v);
    if (inPlace)
        emitRangeEntryTestFrom(entry, v, held, l.bytes);
    else
        emitRangeEntryTest(entry, v, l.bytes);
    if (cold) {
        I86_jmp_cond_label_32(I86_CC_AE, empty);
        i86ColdDefer(countdown->nativeOffset, empty, [=] {
            I86_mov_literal_mem(emptied, cell, 64);
            I86_jmp_label(keep);
        });
    } else {
        I86_jmp_cond_label(I86_CC_B, keep);
        insertLocalLabel(empty);
        I86_mov_literal_mem(emptied, cell, 64);
    }
    insertLocalLabel(keep);
    raResetTmpGPRLiteral();
}

// At the loop's entry, the bound of an access whose base is the same at the access in every
// iteration: the base that the body will find, made from the registers it is made of (the body
// writes none of them), is checked against the range entry once; the bound is the highest where
// the entry serves it and empty where it does not, so that the access then checks in full.
// Returns false where the base is made in a way not worked out here (the bound is then left to
// the first access). R13-R15 are free.
bool emitInvariantHeadBound(nmiNode *countdown, const i86LoopLimit &l) {
    const nmiOpsCountdown &cd = countdown->u.countdown;
    const nmiLoadStoreInfo &lsi = l.access->u.mem.lsi;
    unsigned w = l.a64 ? 64 : 32;
    // The node of the body that writes the base, if any (the loop pass found at most one, before
    // the access).
    const nmiNode *writer = nullptr;
    for (const nmiNode *n = countdown->next; n && n != l.access; n = n->next) {
        const nmiReg *rd = nullptr;
        switch (n->type) {
        case NMI_BINOP_RRR:
        case NMI_BINOP_RRC:
            if (n->u.binop.rd.offset == lsi.base.offset)
                writer = n;
            break;
        case NMI_BINOP_RCR:
        case NMI_BINOP_RCC:
            rd = &n->u.binop.rd;
            break;
        case NMI_LEA_RRRC:
            rd = &n->u.lea.rd;
            break;
        case NMI_MOVE_RR:
        case NMI_MOVE_RC:
            rd = &n->u.move.rd;
            break;
        case NMI_MOVE_EXTEND_RR:
            rd = &n->u.moveExtend.rd;
            break;
        case NMI_UNOP_RR:
        case NMI_UNOP_RC:
            rd = &n->u.unop.rd;
            break;
        case NMI_LOAD_RRC:
            rd = &n->u.mem.r;
            break;
        default:
            break;
        }
        // Written in another form than the one the loop pass looks for (no later pass makes
        // one): not worked out here.
        if (rd && rd->offset == lsi.base.offset)
            return false;
    }
    nmiReg first = lsi.base;
    const nmiReg *second = nullptr;
    int64_t constant = 0;
    if (writer) {
        const nmiOpsBinop &b = writer->u.binop;
        if (b.op != NMI_ADD || b.bits < w || b.rs1.offset == b.rd.offset)
            return false;
        first = b.rs1;
        if (writer->type == NMI_BINOP_RRR) {
            if (b.rs2.offset == b.rd.offset)
                return false;
            second = &b.rs2;
        } else {
            constant = w == 32 ? (int32_t)b.c2 : b.c2;
            if (!i86FitsS32(constant))
                return false;
        }
    }
    i86Mem cell = newMemRefAbs((uint32_t)(uintptr_t)l.tag + offsetof(i86MemTag, spare));
    i86Reg v = i86RegWidth(I86_R15, w);
    // The base at the address's width (a 32-bit one zero-extended), as the body makes it.
    i86Reg src, src2;
    bool held = pinnedSource(cd, first, w, src);
    bool held2 = second && pinnedSource(cd, *second, w, src2);
    if (held && held2) {
        I86_lea_mem_gpr(newMemRefSIB(0, 1, i86RegWidth(src, 64), i86RegWidth(src2, 64)), v);
    } else if (held) {
        I86_mov_reg_reg(v, src);
    } else {
        I86_mov_mem_gpr(core((int32_t)first.offset), v);
    }
    if (second && !(held && held2)) {
        if (held2)
            I86_binop_gpr_gpr(I86_OP_ADD, v, src2);
        else
            I86_binop_mem_gpr(I86_OP_ADD, core((int32_t)second->offset), v);
    } else if (constant) {
        I86_binop_literal_gpr(I86_OP_ADD, constant, v);
    }
    // The address in 64 bits, as the access forms it from the base.
    if (l.add)
        I86_lea_mem_gpr(newMemRef(l.add, I86_R15), I86_R15);
    emitRangeEntryTest((uint32_t)(uintptr_t)l.tag, I86_R15, l.bytes);
    I86_binop_gpr_gpr(I86_OP_SBB, I86_R15, I86_R15);
    I86_mov_gpr_mem(I86_R15, cell);
    raResetTmpGPRLiteral();
    return true;
}

// The stepping accesses of the loop's body that take the inline path with a range entry: a bound
// that holds for one run is emptied at each entry into the loop, a kept one where it does not
// hold for the run starting; the first access of the run sets an empty bound.
void emitAccessLimits(nmiNode *countdown) {
    loop.limitCount = 0;
    const i86StaticsInst &s = i86Statics;
    if (!s.loopAccessLimits || !s.inlineMemory || !s.memoryTags)
        return;
    for (nmiNode *n = countdown->next; n && loop.limitCount < std::size(loop.limits); n = n->next) {
        bool write = n->type == NMI_STORE_RRC || n->type == NMI_STORE_CRC;
        bool down = s.downLoopLimits && (n->u.mem.lsi.cgWord & NMI_LSC_STEP_DOWN);
        bool up = n->u.mem.lsi.cgWord & NMI_LSC_STEP;
        if ((!write && n->type != NMI_LOAD_RRC) || (!up && !down))
            continue;
        if ((n->u.mem.lsi.cgWord & NMI_LSC_INVARIANT) && !s.invariantLoopAccesses)
            continue;
        const nmiLoadStoreInfo &lsi = n->u.mem.lsi;
        unsigned bits = lsi.memBits;
        bool a64 = lsi.addrBits == 64 || (lsi.addrBits == 0 && (lsi.flags & NMI_LSF_ADDR64));
        int64_t add = a64 ? lsi.offset : (int32_t)lsi.offset;
        if ((bits != 8 && bits != 16 && bits != 32 && bits != 64) ||
            (lsi.addrBits != 32 && !a64) || !i86FitsS32(add) ||
            !i86FitsS32(lsi.base.offset) || !i86GetTagFillStub(n->platformData, write, !a64, bits / 8))
            continue;
        if (!(lsi.cgWord & NMI_LSC_STEP_REG) && (lsi.cgWord & NMI_LSC_STEP_VALUE) % (bits / 8))
            continue;
        i86MemTag *tag = i86NewMemTag();
        if (!tag)
            return;
        i86LoopLimit &l = loop.limits[loop.limitCount++];
        l = i86LoopLimit{n, tag, add, bits / 8, write, a64, down};
        if (down)
            i86MemTagLowerBound(tag);
        if (boundKept(l))
            emitKeptBoundCheck(countdown, l);
        else if ((lsi.cgWord & NMI_LSC_INVARIANT) && emitInvariantHeadBound(countdown, l))
            continue;
        else
            I86_mov_literal_mem(down ? -1 : 0,
                                newMemRefAbs((uint32_t)(uintptr_t)tag + offsetof(i86MemTag, spare)),
                                64);
    }
}

} // namespace

const i86LoopLimit *i86LoopAccessLimit(const nmiNode *access) {
    if (!loop.countdown || loop.bodyPending)
        return nullptr;
    for (unsigned i = 0; i < loop.limitCount; i++) {
        if (loop.limits[i].access == access)
            return &loop.limits[i];
    }
    return nullptr;
}

namespace {

// Whether the body leaves RDX and RCX to the allocator: none of its nodes asks for them by name
// (multiplications, divisions, shifts by a register, wide moves, calls, floating point and
// everything else outside this list do), so that they can keep registers from one iteration to
// the next as the first five do.
bool bodyLeavesExtraSlots(const nmiNode *countdown) {
    for (const nmiNode *n = countdown->next; n; n = n->next) {
        switch (n->type) {
        case NMI_BINOP_RRR:
        case NMI_BINOP_RRC:
        case NMI_BINOP_RCR:
        case NMI_BINOP_RCC:
            if (!i86BinopNamesNoRegister(n))
                return false;
            break;
        case NMI_MOVE_EXTEND_RR:
            if (n->u.moveExtend.dstBits > 64)
                return false;
            break;
        case NMI_MOVE_RC:
            if (n->u.move.bits > 128)
                return false;
            break;
        case NMI_NOP:
        case NMI_TOUCH_R:
        case NMI_KILL_R:
        case NMI_WBI_R:
        case NMI_MOVE_RR:
        case NMI_MOVE_COND_RRR:
        case NMI_MOVE_COND_RRC:
        case NMI_MOVE_COND_RCC:
        case NMI_UNOP_RR:
        case NMI_UNOP_RC:
        case NMI_COMPARE_RR:
        case NMI_COMPARE_RC:
        case NMI_COMPARE_CR:
        case NMI_TEST_RR:
        case NMI_TEST_RC:
        case NMI_LEA_RRRC:
        case NMI_STORE_RRC:
        case NMI_STORE_CRC:
        case NMI_LOAD_RRC:
        case NMI_OPT_MEM_WINDOW:
        case NMI_OPT_MEM_KILL:
        case NMI_J:
        case NMI_B:
        case NMI_LABEL:
        case NMI_J_LABEL:
        case NMI_B_LABEL:
        case NMI_TEST_RR_B_LABEL:
        case NMI_TEST_RC_B_LABEL:
        case NMI_COMPARE_RR_B_LABEL:
        case NMI_COMPARE_RC_B_LABEL:
        case NMI_TESTBIT_B_LABEL:
        case NMI_DJNZ_B_LABEL:
        case NMI_B_LABEL_FR:
        case NMI_SET_FLAG:
        case NMI_CLEAR_CARRY:
        case NMI_GET_CARRY:
        case NMI_BLOCKMASK:
        case NMI_OPTFENCE:
        case NMI_NOMERGE:
            break;
        default:
            return false;
        }
    }
    return true;
}

// Whether a label of the body gives back part of the count (a path that skips instructions):
// with the count in memory, such an iteration would add to it and subtract from it again, two
// changes of one memory word in a chain from each iteration to the next. A register breaks the
// chain, and is worth RDX or RCX where the body leaves those.
bool bodyGivesBackCount(const nmiNode *countdown) {
    for (const nmiNode *n = countdown->next; n; n = n->next) {
        if (n->type == NMI_LABEL && n->u.label.addICount)
            return true;
    }
    return false;
}

} // namespace

namespace {

void writeBackUncarried();

// Puts the kept registers back where the body expects them: each moves from the host register
// that holds its newest value, or is loaded again where memory holds it.
void placePins() {
    const nmiOpsCountdown &cd = loop.countdown->u.countdown;
    for (unsigned i = 0; i < loop.pinCount; i++) {
        if (pinInPlace(i))
            continue;
        int holder = movableCarried(i);
        if (holder < 0) {
            raLoadIntoSlot(loopSlots[i], cd.pins[i], cd.pinBytes[i]);
            continue;
        }
        // Its newest value moves into place and stays dirty there.
        if (raCurrent.slots[loopSlots[i]].status != RA_FREE)
            raForgetSlot(loopSlots[i]);
        i86RASlot &from = raCurrent.slots[holder];
        i86RASlot &to = raCurrent.slots[loopSlots[i]];
        I86_mov_reg_reg(raSlotReg(loopSlots[i], 64), raSlotReg((unsigned)holder, 64));
        to = from;
        to.age = 0;
        from.status = RA_FREE;
        raForgetSlot((unsigned)holder);
    }
}

} // namespace

namespace {

// A loop whose body runs straight from its first node to the back edge, loads from and stores to
// memory only through bases that one addition steps up by a power of two per iteration, each
// access with a bound, and leaves where a register stepped up the same way meets one the body
// does not write, also runs as a copy of its body without the accesses' compares with their
// bounds. The loop's entry works out from the registers how many iterations the run makes at most
// (the count may stop it sooner) and enters the copy only where each access's base stays below
// its bound to the last of them; the bounds stay as they are during the run, for the copy calls
// nothing that could empty them. A store's bound comes from an entry filled for writes, which
// only ever serves memory that takes plain inline stores: no translated code, watchpoint or
// callback lies below it, and a store that would reach one runs the checked body and meets it
// there. Everywhere else the checked body runs, as without the copy.
struct CopyAccess {
    const i86LoopLimit *limit;
    nmiReg base;
    unsigned shift;  // log2 of the base's step
    bool stepFirst;  // the base steps before the access in the body
};
struct CopyPlan {
    nmiReg stepping, fixed; // the exit compare's registers
    unsigned bits = 0;
    unsigned shift = 0; // log2 of the stepping register's step
    CopyAccess accesses[8];
    unsigned accessCount = 0;
};

// The same simulated register (the forms of one may differ in their use marks).
bool sameReg(const nmiReg &a, const nmiReg &b) {
    return a.offset == b.offset && regKind(a.info) == regKind(b.info) && regKey(a.info) == regKey(b.info);
}

// The register a node of the allowed kinds writes, or null.
const nmiReg *writtenBy(const nmiNode *n) {
    switch (n->type) {
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
        return &n->u.binop.rd;
    case NMI_MOVE_RR:
    case NMI_MOVE_RC:
        return &n->u.move.rd;
    case NMI_MOVE_EXTEND_RR:
        return &n->u.moveExtend.rd;
    case NMI_LOAD_RRC:
        return &n->u.mem.r;
    default:
        return nullptr;
    }
}

// The one node of the body that writes the register, which must add a positive power of two up
// to 2^30 to it at the width given, or null.
const nmiNode *soleStep(const nmiNode *first, const nmiNode *end, const nmiReg &r, unsigned bits,
                        unsigned &shift) {
    const nmiNode *writer = nullptr;
    for (const nmiNode *n = first; n != end; n = n->next) {
        const nmiReg *w = writtenBy(n);
        if (!w || w->offset != r.offset)
            continue;
        if (writer)
            return nullptr;
        writer = n;
    }
    if (!writer || writer->type != NMI_BINOP_RRC)
        return nullptr;
    const nmiOpsBinop &b = writer->u.binop;
    if (b.op != NMI_ADD || b.bits != bits || !sameReg(b.rd, r) || !sameReg(b.rs1, r))
        return nullptr;
    int64_t c = bits == 32 ? (int32_t)b.c2 : b.c2;
    if (c <= 0 || c > (1 << 30) || (c & (c - 1)))
        return nullptr;
    shift = (unsigned)__builtin_ctzll((uint64_t)c);
    return writer;
}

bool planUncheckedCopy(nmiNode *first, CopyPlan &plan) {
    const nmiOpsCountdown &cd = loop.countdown->u.countdown;
    if (!i86Statics.loopVersions || cd.loopStartPC || cd.loopMaskCheck || !loop.limitCount)
        return false;
    for (unsigned s : {RA_SLOT_R12, RA_SLOT_R13, RA_SLOT_R14}) {
        if (raCurrent.slots[s].status != RA_FREE)
            return false;
    }
    const nmiNode *jump = nullptr;
    for (const nmiNode *n = first; n && !jump; n = n->next) {
        switch (n->type) {
        case NMI_B:
            if (!n->u.jump.loopBack)
                return false;
            jump = n;
            break;
        case NMI_BINOP_RRR:
        case NMI_BINOP_RRC:
            switch (n->u.binop.op) {
            case NMI_ADD:
            case NMI_SUB:
            case NMI_AND:
            case NMI_OR:
            case NMI_XOR:
            case NMI_IMUL:
            case NMI_SHL:
            case NMI_SHR:
            case NMI_SAR:
                break;
            default:
                return false;
            }
            if (n->u.binop.bits > 64)
                return false;
            break;
        case NMI_MOVE_RR:
        case NMI_MOVE_RC:
            if (n->u.move.bits > 64)
                return false;
            break;
        case NMI_MOVE_EXTEND_RR:
            if (n->u.moveExtend.dstBits > 64)
                return false;
            break;
        case NMI_STORE_RRC:
        case NMI_STORE_CRC:
            // Processors on parallel threads: code that another one translates while the run
            // goes on empties the bound only for the checked body, which reads it every time.
            if (!i86Statics.loopStoreVersions || (n->platformData && n->platformData->parallel))
                return false;
            [[fallthrough]];
        case NMI_LOAD_RRC: {
            const i86LoopLimit *l = i86LoopAccessLimit(n);
            uint64_t cw = n->u.mem.lsi.cgWord;
            if (!l || l->down || !(cw & NMI_LSC_STEP) ||
                (cw & (NMI_LSC_STEP_REG | NMI_LSC_INVARIANT)) ||
                plan.accessCount == std::size(plan.accesses))
                return false;
            CopyAccess &a = plan.accesses[plan.accessCount++];
            a.limit = l;
            a.base = n->u.mem.lsi.base;
            break;
        }
        case NMI_COMPARE_RR:
        case NMI_SET_FLAG:
        case NMI_NOP:
        case NMI_NOMERGE:
        case NMI_BLOCKMASK:
            break;
        default:
            return false;
        }
    }
    if (!jump || !plan.accessCount)
        return false;
    // The exit: compare, flag, branch back while the two registers differ.
    const nmiNode *sf = jump->prev;
    const nmiNode *cmp = sf ? sf->prev : nullptr;
    if (!cmp || sf->type != NMI_SET_FLAG || cmp->type != NMI_COMPARE_RR ||
        sf->u.setFlag.link1 || sf->u.setFlag.constFlag ||
        !sameRegister(sf->u.setFlag.flag, jump->u.jump.flag))
        return false;
    unsigned cond = sf->u.setFlag.cond & 15;
    bool whileDiffer = (cond == I86_CC_NE && jump->u.jump.select == 1) ||
                       (cond == I86_CC_E && jump->u.jump.select == 0);
    if (!whileDiffer)
        return false;
    const nmiOpsCompare &c = cmp->u.compare;
    if (c.bits != 32 && c.bits != 64)
        return false;
    plan.bits = c.bits;
    unsigned shift = 0;
    if (soleStep(first, jump, c.rs1, c.bits, shift)) {
        plan.stepping = c.rs1;
        plan.fixed = c.rs2;
    } else if (soleStep(first, jump, c.rs2, c.bits, shift)) {
        plan.stepping = c.rs2;
        plan.fixed = c.rs1;
    } else {
        return false;
    }
    plan.shift = shift;
    for (const nmiNode *n = first; n != jump; n = n->next) {
        const nmiReg *w = writtenBy(n);
        if (w && w->offset == plan.fixed.offset)
            return false;
    }
    for (unsigned i = 0; i < plan.accessCount; i++) {
        CopyAccess &a = plan.accesses[i];
        unsigned aw = a.limit->a64 ? 64 : 32;
        const nmiNode *step = soleStep(first, jump, a.base, aw, a.shift);
        if (!step || (uint64_t)1 << a.shift != (a.limit->access->u.mem.lsi.cgWord & NMI_LSC_STEP_VALUE))
            return false;
        a.stepFirst = false;
        for (const nmiNode *n = first; n != a.limit->access; n = n->next)
            a.stepFirst |= n == step;
    }
    return true;
}

// The registers a node of the copy reads, each with the width it reads.
template <typename F> void forEachRead(const nmiNode *n, F &&f) {
    switch (n->type) {
    case NMI_BINOP_RRR:
        f(n->u.binop.rs1, n->u.binop.bits);
        f(n->u.binop.rs2, n->u.binop.bits);
        break;
    case NMI_BINOP_RRC:
        f(n->u.binop.rs1, n->u.binop.bits);
        break;
    case NMI_MOVE_RR:
        f(n->u.move.rs, n->u.move.bits);
        break;
    case NMI_MOVE_EXTEND_RR:
        f(n->u.moveExtend.rs, n->u.moveExtend.srcBits);
        break;
    case NMI_LOAD_RRC:
    case NMI_STORE_CRC:
        f(n->u.mem.lsi.base, n->u.mem.lsi.addrBits);
        break;
    case NMI_STORE_RRC:
        f(n->u.mem.lsi.base, n->u.mem.lsi.addrBits);
        f(n->u.mem.r, n->u.mem.lsi.memBits);
        break;
    case NMI_COMPARE_RR:
        f(n->u.compare.rs1, n->u.compare.bits);
        f(n->u.compare.rs2, n->u.compare.bits);
        break;
    default:
        break;
    }
}

// A word operation's result extended in place over its whole register, rd = sext(rd) from 32
// to 64 bits, need not be extended in every iteration of the copy where nothing in the body
// reads more of that register than its low word and nothing writes it after the extension:
// its host register then holds the right low word all through the run, and the copy extends it
// once on each way out (the copy has no other: its loads cannot fault and it calls nothing).
// The extended value then reaches memory exactly as each iteration would have left it. Word
// sums that a loop carries from one iteration to the next lose one operation from their chain.
void planDeferredExtends(const nmiNode *first) {
    loop.deferredCount = 0;
    if (!i86Statics.loopDeferredExtends)
        return;
    const nmiNode *jump = first;
    while (jump && jump->type != NMI_B)
        jump = jump->next;
    for (const nmiNode *n = first; n != jump; n = n->next) {
        if (n->type != NMI_MOVE_EXTEND_RR)
            continue;
        const nmiOpsMoveExtend &e = n->u.moveExtend;
        const nmiReg &r = e.rd;
        if (!e.sext || e.srcBits != 32 || e.dstBits != 64 || !sameReg(e.rs, r) ||
            regKind(r.info) != 1 || regKey(r.info) || regBaseKey(r.info) || regIsTemp(r.info) ||
            regWriteThrough(r.info) || loop.deferredCount == std::size(loop.deferred))
            continue;
        bool ok = true;
        for (const nmiNode *m = first; m != jump && ok; m = m->next) {
            const nmiReg *w = writtenBy(m);
            if (m != n && w && w->offset < r.offset + 8 && r.offset < w->offset + 8) {
                // An earlier writer is overwritten by the extension before any exit.
                bool before = false;
                for (const nmiNode *q = first; q != n && !before; q = q->next)
                    before = q == m;
                ok = before;
            }
            forEachRead(m, [&](const nmiReg &x, unsigned bits) {
                if (regKind(x.info) != 1)
                    return;
                if (regKey(x.info) || regBaseKey(x.info)) {
                    ok = false;
                    return;
                }
                bool overlaps = x.offset < r.offset + 8 && r.offset < x.offset + (int64_t)(bits + 7) / 8;
                if (overlaps && (x.offset != r.offset || bits > 32))
                    ok = false;
            });
        }
        if (ok)
            loop.deferred[loop.deferredCount++] = n;
    }
}

// A register's value at the loop's entry, at a width of 32 (zero-extended) or 64 bits, into r.
void loadEntryValue(const nmiReg &r, unsigned bits, i86Reg into) {
    i86Reg held;
    i86Reg to = i86RegWidth(into, bits);
    if (pinnedSource(loop.countdown->u.countdown, r, bits, held))
        I86_mov_reg_reg(to, held);
    else
        I86_mov_mem_gpr(core((int32_t)r.offset), to);
}

// The iterations after the first that the run makes before the compare ends it, i: the stepping
// register, after its step, meets the fixed one at the i-th further iteration. Where the
// difference is no multiple of the step (it never meets it before the count ends the run) or i
// reaches 2^32, the checked body runs. Each load's base at the last iteration, (i + 1) or i steps
// above its value at the entry, must then lie below its bound, which the kept-bound check has
// left set only where the entry serves the base at the loop's entry (an empty bound is 0). R12-R15
// are free here.
void emitCopyGuard(const CopyPlan &plan) {
    nmiLocalLabel *checked = newLocalLabel(loop.countdown);
    unsigned w = plan.bits;
    i86Reg t = i86RegWidth(I86_R14, w);
    loadEntryValue(plan.stepping, w, I86_R13);
    loadEntryValue(plan.fixed, w, I86_R14);
    I86_binop_gpr_gpr(I86_OP_SUB, t, i86RegWidth(I86_R13, w));
    I86_binop_literal_gpr(I86_OP_SUB, (int64_t)1 << plan.shift, t);
    if (plan.shift) {
        I86_test_literal_gpr(((int64_t)1 << plan.shift) - 1, i86RegWidth(I86_R14, 32));
        I86_jmp_cond_label_32(I86_CC_NE, checked);
        I86_shiftop_literal_gpr(I86_OP_SHR, plan.shift, t);
    }
    if (w == 64) {
        I86_mov_reg_reg(I86_R13, I86_R14);
        I86_shiftop_literal_gpr(I86_OP_SHR, 32, I86_R13);
        I86_jmp_cond_label_32(I86_CC_NE, checked);
    }
    for (unsigned i = 0; i < plan.accessCount; i++) {
        const CopyAccess &a = plan.accesses[i];
        i86Mem bound = newMemRefAbs((uint32_t)(uintptr_t)a.limit->tag + offsetof(i86MemTag, spare));
        loadEntryValue(a.base, a.limit->a64 ? 64 : 32, I86_R13);
        I86_binop_mem_gpr(I86_OP_CMP, bound, I86_R13);
        I86_jmp_cond_label_32(I86_CC_AE, checked);
        I86_mov_mem_gpr(bound, I86_R15);
        I86_binop_gpr_gpr(I86_OP_SUB, I86_R15, I86_R13);
        I86_mov_reg_reg(I86_R12, I86_R14);
        if (a.stepFirst)
            I86_binop_literal_gpr(I86_OP_ADD, 1, I86_R12);
        if (a.shift)
            I86_shiftop_literal_gpr(I86_OP_SHL, a.shift, I86_R12);
        I86_binop_gpr_gpr(I86_OP_CMP, I86_R12, I86_R15);
        I86_jmp_cond_label_32(I86_CC_AE, checked);
    }
    I86_jmp_label_32(loop.copyGate);
    insertLocalLabel(checked);
    raResetTmpGPRLiteral();
}

} // namespace

void i86LoopHead(nmiNode *countdown) {
    const nmiOpsCountdown &cd = countdown->u.countdown;
    loop.countdown = countdown;
    loop.bodyPending = true;
    unsigned slots = NMI_LOOP_BASE_PINS;
    if (i86Statics.loopExtraPins && bodyLeavesExtraSlots(countdown))
        slots = NMI_LOOP_PINS;
    loop.pinCount = std::min<unsigned>(cd.pinCount, slots);
    for (unsigned i = 0; i < loop.pinCount; i++) {
        raLoadIntoSlot(loopSlots[i], cd.pins[i], cd.pinBytes[i]);
        // The body writes it: it is generated as if the register were newer than memory, which
        // it is from the second iteration on. Code that runs once before a loop that starts
        // inside the block finds it as loaded.
        if (pinCarried(i) && !cd.loopStartPC)
            raCurrent.slots[loopSlots[i]].status = RA_DIRTY;
        loop.pins[i] = raCurrent.slots[loopSlots[i]];
    }
    // The count goes in the first of the five host registers the pins leave over: without it,
    // every iteration would read the count that the previous one stored. A loop that keeps five
    // or more counts in memory: taking RCX from the body for the count made matmul's rv32 loop
    // (five pins) slower, 1.24 s against 0.94 s, and the count in RDX or RCX of a body that names
    // neither made sieve's marking loop (six pins) run 17% more host instructions (the store of
    // the count and the test for a stop request) in no less time.
    loop.countSlot = -1;
    unsigned countSlots = NMI_LOOP_BASE_PINS;
    if (i86Statics.loopLabelCount && bodyGivesBackCount(countdown))
        countSlots = slots;
    if (i86Statics.loopCountReg && loop.pinCount < countSlots && !cd.loopStartPC) {
        loop.countSlot = (int)loopSlots[loop.pinCount];
        raLoadIntoSlot((unsigned)loop.countSlot, countReg(), 4);
    }
    raResetTmpGPRLiteral();
    emitAccessLimits(countdown);
}

void i86LoopBodyStart(nmiNode *node) {
    if (!node->prev) {
        loop = LoopState{};
        return;
    }
    if (!loop.bodyPending || node->type == NMI_BLOCKMASK)
        return;
    uint64_t start = loop.countdown->u.countdown.loopStartPC;
    if (start) {
        // A loop that starts inside the block: the code before it ran once with the registers
        // wherever it put them. The back edge comes here with the kept registers in place and
        // nothing else held, so the way in from the code before makes it so too.
        if (node->thisPC != start)
            return;
        writeBackUncarried();
        placePins();
        for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
            bool pin = false;
            for (unsigned i = 0; i < loop.pinCount && !pin; i++)
                pin = loopSlots[i] == s && pinInPlace(i);
            if (!pin && raCurrent.slots[s].status != RA_FREE)
                raForgetSlot(s);
        }
        // The loop is generated knowing of each kept register what the back edge can make
        // sure of: that it is newer than memory where the loop writes it, and its upper half as
        // loaded at the block's start.
        for (unsigned i = 0; i < loop.pinCount; i++) {
            if (!pinInPlace(i))
                continue;
            i86RASlot &sl = raCurrent.slots[loopSlots[i]];
            if (pinCarried(i))
                sl.status = RA_DIRTY;
            sl.topZero = loop.pins[i].topZero;
        }
        raResetTmpGPRLiteral();
    }
    loop.bodyPending = false;
    // The body is generated for the registers in place; should anything have moved them since
    // the loads, the block does not loop.
    for (unsigned i = 0; i < loop.pinCount; i++) {
        if (!pinInPlace(i))
            loop.countdown = nullptr;
    }
    if (raCurrent.r15Literal || (loop.countSlot >= 0 && !countInPlace()))
        loop.countdown = nullptr;
    loop.copyGate = nullptr;
    CopyPlan plan;
    // The copy goes in the cold area.
    if (loop.countdown && i86ColdAvailable() && planUncheckedCopy(node, plan)) {
        loop.bodyNode = node;
        loop.copyGate = newLocalLabel(loop.countdown);
        emitCopyGuard(plan);
        planDeferredExtends(node);
        loop.bodyContext = raCurrent;
    }
    loop.body = i86NativeOffset();
}

bool i86LoopUncheckedCopy() { return loop.unchecked; }

bool i86LoopDeferredExtend(const nmiNode *node) {
    if (!loop.unchecked)
        return false;
    for (unsigned i = 0; i < loop.deferredCount; i++) {
        if (loop.deferred[i] == node)
            return true;
    }
    return false;
}

void i86LoopCopyNeedsCheck() {
    if (loop.unchecked)
        loop.copyChecks = true;
}

namespace {

// The count of the next iteration taken from the host register that carries it, then stored, so
// that no iteration reads what the previous one wrote. Memory holds the count everywhere but
// between the SUB and the store. Code that changes the count in the body changes both (or
// drops the register, as calls do, and the back edge reloads it). A stop request from a signal
// handler sets countdown 0 and moves the count to deferredCountdown; one that came in between
// the SUB and the store deferred the count before the SUB, and the store overwrote its 0: the
// test after the store sees either and leaves with nothing taken, the count deferred, so that
// the block's start meets the request as it would without the register.
void emitRegisterCount(nmiLocalLabel *exit) {
    const nmiOpsCountdown &cd = loop.countdown->u.countdown;
    unsigned slot = (unsigned)loop.countSlot;
    if (!countInPlace())
        raLoadIntoSlot(slot, countReg(), 4);
    i86Reg count = raSlotReg(slot, 32);
    // From here on the register runs ahead of memory: nothing on the way out may take it for a
    // copy.
    raForgetSlot(slot);
    I86_binop_literal_gpr(I86_OP_SUB, cd.count, count);
    I86_jmp_cond_label(I86_CC_B, exit);
    I86_mov_gpr_mem(count, core(PC_CORE_OFF(countdown)));
    I86_binop_literal_mem(I86_OP_CMP, 0, core(PC_CORE_OFF(deferredCountdown)), 32);
    I86_jmp_cond_offset(I86_CC_E, loop.body);
    // A request: the count before the SUB is deferred, whenever the request came.
    I86_binop_literal_gpr(I86_OP_ADD, cd.count, count);
    I86_mov_gpr_mem(count, core(PC_CORE_OFF(deferredCountdown)));
    I86_mov_literal_mem(0, core(PC_CORE_OFF(countdown)), 32);
}

// The back edge: the kept registers put back where the body expects them, the checks of the
// block's start made again (its block masks where the body may have changed the mode, then the
// count) and a jump to the body. A failing check goes on to exit with nothing taken from the
// count, so that the block's start fails the same check with the state in memory.
void emitBackEdge(nmiLocalLabel *exit) {
    const nmiOpsCountdown &cd = loop.countdown->u.countdown;
    placePins();
    raResetTmpGPRLiteral();
    if (cd.loopMaskCheck) {
        for (nmiNode *n = loop.countdown->next; n && n->type == NMI_BLOCKMASK; n = n->next) {
            unsigned pass = emitBlockMaskTest(n);
            I86_jmp_cond_label(pass ^ 1, exit);
        }
    }
    if (loop.countSlot < 0) {
        // An iteration counts the instructions from where the loop starts to the block's end.
        uint32_t count = cd.loopStartPC ? cd.loopCount : cd.count;
        I86_binop_literal_mem(I86_OP_SUB, count, core(PC_CORE_OFF(countdown)), 32);
        I86_jmp_cond_offset(I86_CC_AE, loop.body);
        I86_binop_literal_mem(I86_OP_ADD, count, core(PC_CORE_OFF(countdown)), 32);
        return;
    }
    emitRegisterCount(exit);
}

// Where the copy leaves: the registers whose extension it deferred, in every dirty host
// register that holds one whole (only slot `only` where given). MOVSXD leaves the flags alone.
void extendDeferred(int only = -1) {
    if (!loop.unchecked)
        return;
    for (unsigned s = 0; s < RA_NUM_SLOTS; s++) {
        const i86RASlot &sl = raCurrent.slots[s];
        if ((only >= 0 && (unsigned)only != s) || sl.status != RA_DIRTY || sl.size != 8 ||
            regKind(sl.info) != 1 || regKey(sl.info))
            continue;
        for (unsigned i = 0; i < loop.deferredCount; i++) {
            if (loop.deferred[i]->u.moveExtend.rd.offset == sl.offset) {
                I86_movsx_gpr_gpr(raSlotReg(s, 64), raSlotReg(s, 32));
                break;
            }
        }
    }
}

// The copy runs only where each register whose extension it deferred is still in a dirty host
// register at its end: nothing has stored its unextended value on the way.
void checkDeferredInPlace() {
    if (!loop.unchecked)
        return;
    for (unsigned i = 0; i < loop.deferredCount; i++) {
        const nmiReg &r = loop.deferred[i]->u.moveExtend.rd;
        int s = raMatchReg(r.offset, r.info, 8);
        if (s < 0 || raCurrent.slots[s].status != RA_DIRTY)
            loop.copyChecks = true;
    }
}

// Writes back every dirty register but the kept ones that the body carries dirty and that are in
// place or can move there. Stores leave the host flags alone.
void writeBackUncarried() {
    for (int s = RA_NUM_SLOTS - 1; s >= 0; s--) {
        const i86RASlot &sl = raCurrent.slots[s];
        if (sl.status != RA_DIRTY || regClass(sl.info) == 2)
            continue;
        bool carried = false;
        for (unsigned i = 0; i < loop.pinCount && !carried; i++)
            carried = pinCarried(i) && (((unsigned)s == loopSlots[i] && pinInPlace(i)) ||
                                        movableCarried(i) == s);
        if (!carried) {
            extendDeferred(s);
            raWriteBackSlot((unsigned)s);
        }
    }
}

uint64_t maskedTarget(const nmiOpsJump &j) {
    return j.link.addressMask ? j.target & j.link.addressMask : j.target;
}

} // namespace

namespace {

// The loop's end after its body: the exits and the back edge to loop.body.
void emitLoopEnd(nmiNode *jump) {
    const nmiOpsJump &j = jump->u.jump;
    uint64_t target = maskedTarget(j);
    bool branch = jump->type == NMI_B;
    nmiLocalLabel *notTaken = nullptr;
    unsigned skip = branch ? emitLabelTest(jump, j.flag, j.select) : 0;
    checkDeferredInPlace();
    writeBackUncarried();
    raResetTmpGPRLiteral();
    // Leaving by the fall-through, the exit writes back what the loop carried.
    i86RACxt leaving = raCurrent;
    if (branch) {
        notTaken = newLocalLabel(jump);
        I86_jmp_cond_label(skip, notTaken);
    }
    nmiLocalLabel *exit = newLocalLabel(jump);
    emitBackEdge(exit);
    insertLocalLabel(exit);
    extendDeferred();
    emitBlockJump(target, 0, I86_JK_UNCOND);
    if (branch) {
        insertLocalLabel(notTaken);
        raCurrent = leaving;
        extendDeferred();
        emitBlockJump(j.next, 0, I86_JK_UNCOND);
    }
}

// The gate the loop's entry jumps to where it enters the copy: a jump on to the copy's body, or
// to the checked body where an access of the copy kept its check after all (or there is no
// copy). It goes in the cold area after the copy, so that the hot code keeps its length.
void deferCopyGate(nmiNode *jump, nmiLocalLabel *gate, std::shared_ptr<uint32_t> target) {
    i86ColdDefer(jump->nativeOffset, gate, [=] { I86_jmp_offset(*target); });
}

// The check-free copy of the body and its own loop end, in the cold area: generated there, after
// the block's last instruction, from the allocator's state at the body's start and the loop's
// state at its end, as the body was; the nodes keep the positions of the checked body. The copy
// in line after the loop's end made the block's exit too far from its end for the exit's jump
// code. target tells the gate where to go.
void emitUncheckedCopy(nmiNode *jump, const LoopState &state, std::shared_ptr<uint32_t> target) {
    LoopState outer = loop;
    loop = state;
    uint32_t checkedBody = loop.body;
    uint32_t offsets[64];
    unsigned count = 0;
    for (nmiNode *n = loop.bodyNode; n != jump->next; n = n->next) {
        if (count == std::size(offsets)) {
            *target = checkedBody;
            loop = outer;
            return;
        }
        offsets[count++] = n->nativeOffset;
    }
    for (nmiNode *n = loop.bodyNode; n != jump->next; n = n->next)
        i86ResetNode(n);
    raCurrent = loop.bodyContext;
    loop.body = i86NativeOffset();
    loop.unchecked = true;
    loop.copyChecks = false;
    for (nmiNode *n = loop.bodyNode; n != jump; n = n->next)
        i86EmitNode(n);
    raNewNode();
    emitLoopEnd(jump);
    *target = loop.copyChecks ? checkedBody : loop.body;
    count = 0;
    for (nmiNode *n = loop.bodyNode; n != jump->next; n = n->next)
        n->nativeOffset = offsets[count++];
    loop = outer;
}

} // namespace

// The final jump of a looping block: J loops always, B when it is taken (its fall-through leaves
// the block). Both of the block's exits stay ordinary block jumps.
bool i86EmitLoopBackEdge(nmiNode *jump) {
    if (!loop.countdown || loop.bodyPending || !jump->u.jump.loopBack)
        return false;
    const nmiOpsJump &j = jump->u.jump;
    uint64_t target = maskedTarget(j);
    bool branch = jump->type == NMI_B;
    auto gateTarget = std::make_shared<uint32_t>(loop.body);
    if (i86ExtNoDirectJumps(jump, target, 0) || (branch && i86ExtNoDirectJumps(jump, j.next, 0))) {
        if (loop.copyGate)
            deferCopyGate(jump, loop.copyGate, gateTarget);
        return false;
    }
    emitLoopEnd(jump);
    if (loop.copyGate) {
        auto state = std::make_shared<LoopState>(loop);
        i86ColdDefer(jump->nativeOffset, newLocalLabel(jump),
                     [=] { emitUncheckedCopy(jump, *state, gateTarget); });
        deferCopyGate(jump, loop.copyGate, gateTarget);
    }
    return true;
}

void i86AddToCount(uint32_t n) {
    I86_binop_literal_mem(I86_OP_ADD, n, core(PC_CORE_OFF(countdown)), 32);
    // A loop that carries the count in a host register keeps it equal to memory.
    nmiReg count = countReg();
    int s = raMatchReg(count.offset, count.info, 4);
    if (s >= 0 && raCurrent.slots[s].status == RA_CLEAN && raCurrent.slots[s].size == 4)
        I86_binop_literal_gpr(I86_OP_ADD, n, raSlotReg((unsigned)s, 32));
}

void emit_BLOCKMASK(nmiNode *node) { checkNodeType(node, NMI_BLOCKMASK); }

void emit_PARENTMASK(nmiNode *node) {
    checkNodeType(node, NMI_PARENTMASK);
    uint32_t mask = node->u.blockMask.mask;
    i86PlatformData *pd = node->platformData;
    auto unlessEqual = [&] {
        nmiLocalLabel *ok = newLocalLabel(node);
        I86_jmp_cond_label(I86_CC_E, ok);
        I86_call_absolute_morph(node, pd, i86GetCallback(SLOT_REMORPH_PARENT), 0, false);
        insertLocalLabel(ok);
    };
    raClaim(I86_RAX);
    if (mask == 1) {
        auto ancestor = reinterpret_cast<int64_t>(i86ExtGetNthLevelAncestor(1));
        if (i86FitsS32(ancestor))
            I86_binop_literal_mem(I86_OP_CMP, ancestor, core(PC_CORE_OFF(parent)), 64);
        else
            I86_binop_gpr_mem(I86_OP_CMP, raTmpGPRLiteral((uint64_t)ancestor),
                              core(PC_CORE_OFF(parent)));
        unlessEqual();
        return;
    }
    for (uint32_t k = 1; mask; k++) {
        I86_mov_mem_gpr(newMemRef(PC_CORE_OFF(parent), k == 1 ? I86_RBP : I86_RAX), I86_RAX);
        uint32_t bit = 1u << (k - 1);
        if (!(mask & bit))
            continue;
        auto ancestor = reinterpret_cast<int64_t>(i86ExtGetNthLevelAncestor(k));
        I86_binop_literal_gpr(I86_OP_CMP, ancestor, I86_RAX);
        unlessEqual();
        mask &= ~bit;
    }
}

void emit_COUNTUP1(nmiNode *node) {
    checkNodeType(node, NMI_COUNTUP1);
    const nmiOpsCountup &c = node->u.countup;
    unsigned skip = emitLabelTest(node, c.flag, c.select);
    nmiLocalLabel *l = newLocalLabel(node);
    I86_jmp_cond_label(skip, l);
    i86AddToCount(1);
    insertLocalLabel(l);
}

void emit_ICOUNT(nmiNode *node) {
    checkNodeType(node, NMI_ICOUNT);
    const nmiOpsICount &ic = node->u.icount;
    unsigned bits = ic.bits;
    raTouchBase(ic.rd);
    unsigned d = raDst(ic.rd, bits);
    unsigned w = bits == 64 ? 32 : bits;
    i86Reg rw = raSlotReg(d, w), r = raSlotReg(d, bits);
    I86_mov_mem_gpr(core(PC_CORE_OFF(countdown)), rw);
    I86_binop_mem_gpr(I86_OP_OR, core(PC_CORE_OFF(deferredCountdown)), rw);
    if (ic.sub)
        I86_binop_literal_gpr(I86_OP_ADD, ic.sub, rw);
    I86_unop_gpr(I86_OP_NEG, r);
    I86_binop_mem_gpr(I86_OP_ADD, core(PC_CORE_OFF(targetCount)), r);
}
