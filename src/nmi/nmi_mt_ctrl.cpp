// Morph-time interface: memory accesses, block control, jumps and delay slots, labels, calls,
// connections, registers by description and instruction classes.
#include <bit>

#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_driver.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmi_kill.h"
#include "nmi/nmi_mt_common.h"
#include "nmi/nmi_services.h"

using namespace nmimt;

namespace {

// Turns one of the core's own registers into an operand by looking up its offset. With temp set it
// is marked NMI_INFO_TEMP instead of NMI_INFO_REG, a difference that nmiRegIsTemp users such as
// nmimtRegNotReadR depend on.
nmiReg coreReg(nmiCoreReg which, bool temp = false) {
    return nmiRegMake(nmiExtGetCoreRegOffset(which), temp ? NMI_INFO_TEMP : NMI_INFO_REG);
}

// Reading the pending mask also clears it, so a mask from nmimtSetAddressMask serves one taker: of
// two jumps in a row the first gets it and the second gets 0. Call it once per use and keep the
// result in a local.
uint64_t takeAddressMask() {
    uint64_t mask = cxt().addressMask;
    cxt().addressMask = 0;
    return mask;
}

// An access of 1 byte, more than 128 bytes or a size that is no power of two has no natural
// alignment to check.
uint32_t alignConstraint(uint32_t bytes, uint32_t constraint) {
    // Bit 0 of the constraint asks for the alignment check and is the only bit dropped here. A
    // 16-byte access keeps constraint 3, while a 24-byte one continues with 2.
    bool aligned = bytes >= 2 && bytes <= 128 && std::has_single_bit(bytes);
    return aligned ? constraint : constraint & ~1u;
}

// Takes the smaller of the two values and rounds it down to a power of two: 13 bytes with limit 8
// split into 8, 4 and 1. The remaining count must not be 0, since a piece of 0 would keep the
// callers' loops from advancing.
uint32_t largestPiece(uint32_t remaining, uint32_t limit) {
    return std::bit_floor(remaining < limit ? remaining : limit);
}

// Probes covering the area from its start, largest power of two (at most 1024 bytes) first.
void probeArea(nmiType type, int64_t offset, nmiReg ra, memDomain *domain, uint32_t constraint,
               uint32_t bytes) {
    // An area of 1536 bytes gets a probe of 1024 at the start and one of 512 at offset 1024. Zero
    // bytes emit nothing. The nodes take their width in bits, hence the factor of 8.
    for (uint32_t done = 0; done < bytes;) {
        uint32_t piece = largestPiece(bytes - done, 1024);
        if (type == NMI_TRYSTORE_RC) {
            nmiAlloc_TRYSTORE_RC(pc(), nullptr, offset + done, ra, domain, constraint, piece * 8);
        } else {
            nmiAlloc_TRYLOAD_RC(pc(), nullptr, offset + done, ra, domain, constraint, piece * 8);
        }
        done += piece;
    }
}

// These are the widths that go out as one access node; the load and store functions split others
// into pieces unless attributes are being collected.
bool standardWidth(uint32_t bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }

} // namespace

void checkNotCompound(nmiName name) {
    if (cxt().inCompound) {
        iMessage("F", "NMI_IIC", "'%s' may not be used within floating point compound operation",
                 name);
    }
}

// ---------------------------------------------------------------------------------------------
// Memory.

void nmimtStoreRRO(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, nmiReg rs,
                   memDomain *domain, uint32_t endian, uint32_t constraint) {
    checkValidContext(name);
    checkNotCompound(name);
    checkBitWidth128Bytes(name, bits);
    // A source that names no register stores zero, so the work passes to the constant form, which
    // applies its own limits, alignment rule and probes.
    if (!isSrc(rs)) {
        nmimtStoreRCO(name, bits, offset, ra, 0, domain, endian, constraint);
        return;
    }
    // While attributes are collected, a wide store stays one node of its full width, so the
    // attributes show the access as the model asked for it and not as probes and pieces.
    if (inAttrs() || standardWidth(bits)) {
        nmiAlloc_STORE_RRC(pc(), nullptr, offset, ra, domain, rs, endian, constraint, bits);
        return;
    }
    uint32_t bytes = bits / 8;
    // The natural alignment is judged on the whole access, so this must come before the split;
    // each piece on its own would be a power of two and look alignable.
    constraint = alignConstraint(bytes, constraint);
    // The probes for the whole area are queued ahead of the first piece, so every part of it has
    // been tried before any byte is written.
    probeArea(NMI_TRYSTORE_RC, offset, ra, domain, constraint, bytes);
    // A store of 80 bits is 10 bytes: 8 bytes from rs at offset 0, then 2 bytes from rs plus 8 at
    // offset 8. Register and memory advance by the same amount.
    for (uint32_t done = 0; done < bytes;) {
        uint32_t piece = largestPiece(bytes - done, 8);
        nmiAlloc_STORE_RRC(pc(), nullptr, offset + done, ra, domain,
                           nmimtRegDelta(rs, (int32_t)done), 0, constraint, piece * 8);
        done += piece;
    }
}

void nmimtStoreRCO(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, uint64_t c,
                   memDomain *domain, uint32_t endian, uint32_t constraint) {
    checkValidContext(name);
    checkNotCompound(name);
    // Only whole bytes up to 64 KiB are accepted. A width of 0 passes this test and ends up
    // emitting nothing.
    if (bits % 8 || bits > 524288) {
        iMessage("F", "NMI_UO", "'%s' unimplemented for bits=%u", name, bits);
    }
    // Zero and all ones read the same in either byte order.
    if (!standardWidth(bits) || c == 0 || c == ~0ULL) {
        endian = 0;
    }
    constraint = alignConstraint(bits / 8, constraint);
    // Bit 0 survives alignConstraint only for powers of two from 2 to 128 bytes, so the probe is
    // for aligned stores of 16 to 128 bytes; 256 bits give one 32-byte probe. Narrower stores
    // carry the constraint in their own node, and larger ones have already lost the bit.
    if ((constraint & 1) && bits > 120) {
        probeArea(NMI_TRYSTORE_RC, offset, ra, domain, constraint, bits / 8);
    }
    // This is 4096 bytes, the most that one constant store node is given here.
    constexpr uint32_t pieceBits = 32768;
    uint32_t done = 0;
    if (bits > pieceBits) {
        // A fill of 70000 bits emits two full pieces at byte offsets 0 and 4096 and leaves 4464
        // bits for the store below. Comparing bits - done cannot wrap, because done never passes
        // bits.
        for (; bits - done >= pieceBits; done += pieceBits) {
            nmiAlloc_STORE_CRC(pc(), nullptr, offset + done / 8, ra, (int64_t)c, domain, endian,
                               constraint, pieceBits);
        }
    }
    // Stores the tail, or the whole access when it was no larger than one piece. An exact multiple
    // of the piece size above one piece leaves nothing to do.
    if (done < bits) {
        nmiAlloc_STORE_CRC(pc(), nullptr, offset + done / 8, ra, (int64_t)c, domain, endian,
                           constraint, bits - done);
    }
}

void nmimtLoadRRO(nmiName name, uint32_t dstBits, uint32_t memBits, int64_t offset, nmiReg rd,
                  nmiReg ra, memDomain *domain, uint32_t endian, uint8_t sext,
                  uint32_t constraint) {
    checkValidContext(name);
    checkNotCompound(name);
    checkBitWidth128Bytes(name, dstBits);
    checkBitWidth128Bytes(name, memBits);
    // A load may widen but not narrow: 8 bits of memory into a 32-bit register is fine, the
    // reverse is refused.
    if (dstBits < memBits) {
        iMessage("F", "NMI_UBP", "'%s' unimplemented for destBits=%u srcBits=%u", name, dstBits,
                 memBits);
    }
    // This is the only path on which the two widths may differ, and the one node does the
    // extension as sext says.
    if (standardWidth(dstBits) && standardWidth(memBits)) {
        nmiAlloc_LOAD_RRC(pc(), nullptr, offset, rd, domain, ra, endian, sext, constraint, dstBits,
                          memBits);
        return;
    }
    // At least one width is not standard from here on, and the pieces below are copied without
    // extension, so both widths must match.
    if (dstBits != memBits) {
        iMessage("F", "NMI_UBP", "'%s' unimplemented for destBits=%u srcBits=%u", name, dstBits,
                 memBits);
    }
    if (inAttrs()) {
        nmiAlloc_LOAD_RRC(pc(), nullptr, offset, rd, domain, ra, endian, sext, constraint, dstBits,
                          memBits);
        return;
    }
    uint32_t bytes = memBits / 8;
    // Writing the first piece must not change the address of the next one.
    if (nmiRegIsReg(rd) && nmiRegIsReg(ra)) {
        // The width of an address comes from the dictionary of the block being morphed; without a
        // request the lookup is given a null dictionary.
        uint32_t busBits = nmiExtGetDictDBusBits(cxt().request ? cxt().request->dict : nullptr);
        // The address register is taken to occupy whole 32-bit words: a 48-bit bus gives 8 bytes
        // and a 16-bit bus gives 4.
        uint32_t addrBytes = (busBits + 31) / 32 * 4;
        // For example, a 16-byte load into the registers that also hold its address would lose the
        // address after the first 8 bytes. The address is then copied to the core's temporary, and
        // both the probes and the pieces use the copy.
        if (overlapReg(ra.offset, ra.info, addrBytes, rd.offset, rd.info, bytes)) {
            nmiReg temp = coreReg(NMI_CORE_TEMP, true);
            nmiAlloc_MOVE_RR(pc(), nullptr, temp, ra, busBits);
            ra = temp;
        }
    }
    constraint = alignConstraint(bytes, constraint);
    // Probing before the first piece means that no part of rd has been overwritten by the time the
    // last byte of the area is tried.
    probeArea(NMI_TRYLOAD_RC, offset, ra, domain, constraint, bytes);
    // A 16-byte load becomes two 8-byte loads, to rd and to rd plus 8. Source and destination
    // widths are equal in each piece, so there is nothing to extend.
    for (uint32_t done = 0; done < bytes;) {
        uint32_t piece = largestPiece(bytes - done, 8);
        nmiAlloc_LOAD_RRC(pc(), nullptr, offset + done, nmimtRegDelta(rd, (int32_t)done), domain,
                          ra, 0, 0, constraint, piece * 8, piece * 8);
        done += piece;
    }
}

static void tryAccess(nmiName name, nmiType type, uint32_t bits, int64_t offset, nmiReg ra,
                      memDomain *domain, uint32_t constraint) {
    checkValidContext(name);
    checkNotCompound(name);
    checkBitWidth128Bytes(name, bits);
    uint32_t bytes = bits / 8;
    // Any power of two keeps the alignment check here, including sizes that alignConstraint would
    // exclude, such as a single byte. An access of 3 bytes loses bit 0 and is probed as 2 bytes
    // and then 1.
    if (std::has_single_bit(bytes)) {
        probeArea(type, offset, ra, domain, constraint, bytes);
    } else {
        probeArea(type, offset, ra, domain, constraint & ~1u, bytes);
    }
}

void nmimtTryStoreRC(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, memDomain *domain,
                     uint32_t constraint) {
    tryAccess(name, NMI_TRYSTORE_RC, bits, offset, ra, domain, constraint);
}

void nmimtTryLoadRC(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, memDomain *domain,
                    uint32_t constraint) {
    tryAccess(name, NMI_TRYLOAD_RC, bits, offset, ra, domain, constraint);
}

void nmimtPreLoadRC(nmiName name, int64_t offset, nmiReg ra, memDomain *domain, uint32_t kind) {
    checkValidContext(name);
    checkNotCompound(name);
    // A preload leaves a node only while attributes are being collected; otherwise the call ends
    // after its checks and adds no code.
    if (inAttrs()) {
        nmiAlloc_PRELOAD_RC(pc(), nullptr, offset, ra, domain, kind);
    }
}

void nmimtNoFlushRC(nmiName name, uint32_t bits, int64_t offset, nmiReg ra, memDomain *domain) {
    checkValidContext(name);
    checkNotCompound(name);
    nmiAlloc_NOFLUSH_RC(pc(), nullptr, offset, ra, domain, bits);
}

void nmimtSetAddressMask(nmiName name, uint64_t mask) {
    checkValidContext(name);
    // The mask waits in the context until takeAddressMask picks it up, so this must be called
    // before the jump it is meant for. A second call before then replaces the first mask.
    cxt().addressMask = mask;
}

// ---------------------------------------------------------------------------------------------
// Block control.

void nmimtEndBlock(nmiName name) {
    checkValidContext(name);
    cxt().endBlock = 1;
    // This separates a block end asked for by the model from those that follow from other calls,
    // such as the block mask setters, which set endBlock alone.
    cxt().endRequested = 1;
}

void nmimtGetBlockMask(nmiName name, nmiReg rd) {
    checkValidContext(name);
    // With no destination register there is nothing to copy to, and no node is emitted.
    if (nmiRegIsReg(rd)) {
        nmiAlloc_MOVE_RR(pc(), nullptr, rd, coreReg(NMI_CORE_BLOCK_MASK), 32);
    }
}

void nmimtSetBlockMaskC(nmiName name, uint32_t mask) {
    checkValidContext(name);
    nmiAlloc_MOVE_RC(pc(), nullptr, coreReg(NMI_CORE_BLOCK_MASK), mask, 32);
    // The block ends with the change of mask, so that later instructions are not placed in the
    // same block as the write.
    cxt().endBlock = 1;
}

void nmimtSetBlockMaskR(nmiName name, nmiReg rs) {
    checkValidContext(name);
    nmiAlloc_MOVE_RR(pc(), nullptr, coreReg(NMI_CORE_BLOCK_MASK), rs, 32);
    cxt().endBlock = 1;
}

static void validateBlockMaskR32(nmiReg r, uint32_t mask) {
    // An empty mask has nothing to check, so it costs no node. The 64-bit case below relies on
    // this to leave out a half.
    if (mask) {
        nmiAlloc_BLOCKMASK(pc(), nullptr, 32, r, mask);
    }
}

void nmimtValidateBlockMask(nmiName name, uint32_t mask) {
    checkValidContext(name);
    validateBlockMaskR32(coreReg(NMI_CORE_BLOCK_MASK), mask);
}

void nmimtValidateBlockMaskR(nmiName name, uint32_t bits, nmiReg r, uint64_t modeMask) {
    checkValidContext(name);
    checkValidRegId(name, "r", r);
    uint64_t mask = (uint64_t)checkConstWidth(name, "modeMask", modeMask, bits);
    checkBitWidth_8_16_32_64(name, bits);
    // The node checks 32 bits, so narrow masks are cut to their width, 16 bits keeping the low
    // 0xffff. A width of 64 needs its own branch because shifting a 64-bit value by 64 is
    // undefined.
    if (bits < 64) {
        validateBlockMaskR32(r, (uint32_t)(mask & ((1ULL << bits) - 1)));
    } else {
        // The low half is checked at r and the high half 4 bytes further on. With the mask
        // 0x100000000 the low half is 0 and emits nothing, and the high half is checked against 1.
        validateBlockMaskR32(r, (uint32_t)mask);
        validateBlockMaskR32(nmimtRegDelta(r, 4), (uint32_t)(mask >> 32));
    }
}

void nmimtTagBlock(nmiName name, uint8_t tag) {
    checkValidContext(name);
    if (cxt().request) {
        // Tags accumulate over the block, so calls with 1 and 4 leave both bits set. Without a
        // request there is nowhere to keep them and the call has no effect.
        cxt().request->tag |= tag;
    }
}

void nmimtPolymorphicBlock(nmiName name, uint32_t bits, nmiReg r) {
    checkValidContext(name);
    if (bits != 8 && bits != 16) {
        iMessage("F", "NMI_UO", "'%s' unimplemented for bits=%u", name, bits);
    }
    amBlockRequest *request = cxt().request;
    // The request is quietly ignored while attributes are collected and for blocks whose request
    // has ring or pair set, so the three fields below keep their earlier values.
    if (inAttrs() || (request && (request->ring || request->pair))) {
        return;
    }
    cxt().polyReg = r;
    cxt().polyBits = bits;
    // Register, width and mask belong together and must change together: 8 bits give 0xff and 16
    // bits give 0xffff. A later call in the same block replaces all three.
    cxt().polyMask = (1ULL << bits) - 1;
}

bool nmimtIsDirtyR(nmiName name, uint32_t bits, nmiReg r) {
    checkValidContext(name);
    checkValidRegId(name, "ra", r);
    // Asks each node emitted so far whether it kills the register, so the answer covers only code
    // that comes before this call. The width is rounded up to bytes: 1 bit counts as 1 byte and 12
    // bits as 2.
    for (nmiNode *n = cxt().firstNode; n; n = n->next) {
        if (nmiAttrs(n).kill(n, r.offset, r.info, (bits + 7) / 8)) {
            return true;
        }
    }
    return false;
}

bool nmimtIsPair(nmiName name) {
    checkValidContext(name);
    // Without a request the answer is false.
    return cxt().request && cxt().request->pair;
}

// ---------------------------------------------------------------------------------------------
// Jumps and delay slots.

namespace {

// The delay-slot state byte of a jump: a negative count with annul annuls on taken, a positive
// one with annul on not taken.
uint8_t getDelta(nmiName name, int32_t slots, bool annul) {
    // The byte keeps the annul bits in 0xc0 and the slot count in bits 4 and 5; enterDelaySlotC
    // later fills the low four bits with a distance. With annul, -1 slot gives 0x50 and 2 slots
    // give 0xa0.
    uint32_t count = (uint32_t)slots;
    uint8_t state = 0;
    if (annul && slots < 0) {
        state |= 0x40;
        count = (uint32_t)-slots;
    } else if (annul && slots > 0) {
        state |= 0x80;
    }
    // The count has two bits, so 3 is the highest. A negative count without annul was not negated
    // above, becomes a huge unsigned number and is caught here too.
    if (count > 3) {
        iMessage("F", "NMI_ISO", "'%s' illegal slot instructions %u", name, count);
    }
    return (uint8_t)(state | count << 4);
}

// Extracts the number of slots still to run; 0 means that the jump has no delay slot.
uint32_t iDelta(uint8_t state) { return (state >> 4) & 3; }

void branchInstructionClassAdd(uint8_t state) {
    // The count is tested first, so a jump without slots is a plain branch even when its annul
    // form was called. With slots, either annul bit selects the DSA class.
    if (iDelta(state) == 0) {
        classAdd(NMI_CLASS_BRANCH);
    } else if (state & 0xc0) {
        classAdd(NMI_CLASS_BRANCH_DSA);
    } else {
        classAdd(NMI_CLASS_BRANCH_DS);
    }
}

void checkValidHint(nmiName name, uint32_t hint) {
    // Either bit alone, or neither, is acceptable; only the two together are refused.
    if ((hint & (NMI_HINT_CALL | NMI_HINT_RETURN)) == (NMI_HINT_CALL | NMI_HINT_RETURN)) {
        iMessage("F", "NMI_IJH1",
                 "'%s' jump hint must specify either vmi_JH_CALL or vmi_JH_RETURN (not both)",
                 name);
    }
}

// Entry checks of every jump form; returns the address mask the jump takes.
uint64_t jumpEntry(nmiName name, uint8_t state, bool checkHint, uint32_t hint) {
    // The register-target forms pass false, so their hint is not checked.
    if (checkHint) {
        checkValidHint(name, hint);
    }
    checkNotCompound(name);
    branchInstructionClassAdd(state);
    // The mask must be taken here, before any delay slot is morphed, so that it stays with this
    // jump and cannot be picked up by something in the slot.
    return takeAddressMask();
}

uint64_t nextInstruction() { return nmiExtNextInstruction(cxt().processor, pc()); }

// A call without return address and link register returns to the next instruction.
uint64_t defaultReturn(uint64_t returnAddr, nmiReg linkReg, uint32_t hint, uint64_t next) {
    // A given return address or link register is left in charge: with a link register and no
    // address the result stays 0.
    return (hint & NMI_HINT_CALL) && !returnAddr && !nmiRegIsReg(linkReg) ? next : returnAddr;
}

// Guards against a jump with a delay slot inside another delay slot. On false the caller returns
// without emitting the jump; on true it must lower inDelaySlot again once the slot has been
// handled.
bool enterNestedDelaySlot() {
    nmiContext &c = cxt();
    if (c.inDelaySlot) {
        iMessage("W", "NMI_DSJ",
                 "Unsupported jump with delay slot encountered in a delay slot at 0x%lx for "
                 "processor '%s'- ignored",
                 c.curPC, nmiExtGetProcName(c.processor));
        return false;
    }
    c.inDelaySlot = 1;
    return true;
}

// The link register of a jump to the next instruction: the current address plus the distance.
void setLinkToNext(nmiReg link, uint64_t target, uint64_t mask) {
    // Only the low 32 bits of the mask choose the width: 0xfffe gives 16 bits and 0xfffffffe gives
    // 32. If they are 0, the instruction bus decides, so a 36-bit bus gives 64.
    uint32_t low = (uint32_t)mask;
    uint32_t bits;
    if (low && low < 0x10000) {
        bits = 16;
    } else if (low) {
        bits = 32;
    } else {
        uint32_t bus = nmiGetIBusBitsVA();
        bits = bus <= 16 ? 16 : bus <= 32 ? 32 : 64;
    }
    nmiAlloc_MOVE_RPC(pc(), nullptr, link, bits);
    // For a jump at 0x1000 whose next instruction is at 0x1004, the link register receives the
    // current address and then 4 is added.
    nmiAlloc_BINOP_RRC(pc(), nullptr, NMI_ADD, link, (int64_t)(target - pc()), link, bits);
    // The link value is cut by the same mask as the jump, and this has to follow the addition
    // because the sum can carry past the mask.
    if (mask) {
        nmiAlloc_BINOP_RRC(pc(), nullptr, NMI_AND, link, (int64_t)mask, link, bits);
    }
}

// The delay-slot target of a jump whose delay slot continues in the next block.
void setDelaySlotJumpPC(uint64_t at, uint64_t target) {
    nmiReg dsTarget = coreReg(NMI_CORE_DS_TARGET);
    uint32_t bits = nmiGetIBusBitsVA() <= 32 ? 32 : 64;
    // The distance is measured from the address the MOVE_RPC node is given, so all three uses of
    // `at` must agree. With `at` 0x1004 and target 0xf00 the amount added is -0x104.
    nmiAlloc_MOVE_RPC(at, nullptr, dsTarget, bits);
    nmiAlloc_BINOP_RRC(at, nullptr, NMI_ADD, dsTarget, (int64_t)(target - at), dsTarget, bits);
}

// Ends the block inside the delay slot; the next block starts there with the new state byte.
void enterDelaySlotC(uint8_t state, uint64_t branchPC, uint64_t lastPC, uint64_t nextPC,
                     uint32_t morphed, uint64_t linkValue, bool setTaken) {
    // Unconditional jumps have no flag to decide them, so the taken state is written as a
    // constant. Conditional callers pass false, because writing 1 here would destroy the flag they
    // saved.
    if (setTaken) {
        nmiAlloc_MOVE_RC(lastPC, nullptr, coreReg(NMI_CORE_BRANCH_TAKEN), 1, 8);
    }
    nmiAlloc_MOVE_RC(lastPC, nullptr, coreReg(NMI_CORE_DS_LINK), (int64_t)linkValue, 64);
    // The next block inherits the annul bits, the slots still to run and the distance from the
    // branch modulo 16. State 0xa0 with one slot morphed, a branch at 0x1000 and nextPC 0x1008
    // becomes 0x98.
    uint8_t newState = (uint8_t)((state & 0xc0) | ((iDelta(state) - morphed) & 3) << 4 |
                                 ((nextPC - branchPC) & 0xf));
    nmiAlloc_PREPARE_DS(lastPC, nullptr, takeAddressMask(), newState);
    // This node leaves the block, so everything the next block needs, the link value, the taken
    // flag and the state, has to be queued before it.
    nmiAlloc_J_ENTER_DSC(lastPC, nullptr, nextPC);
}

// A select value of 0 takes the branch when the flag is clear: the saved branch flag is
// inverted (an OR with 0 whose zero flag is written back).
void negateBranchFlag(nmiName name, uint64_t at) {
    nmiReg taken = coreReg(NMI_CORE_BRANCH_TAKEN);
    // The result goes to no register; only the zero flag matters. A saved 0 sets it and is written
    // back as 1, and a saved 1 is written back as 0. The two nodes must stay adjacent so that
    // nothing changes the flags between them.
    nmiAlloc_BINOP_RRC(at, nullptr, NMI_OR, NMI_NOREG, 0, taken, 8);
    nmiAlloc_SET_FLAG(at, nullptr, taken, NMI_COND_Z, 0, 0, nullptr, nullptr, 0);
}

// Morphs the delay slot of the pre-delay-slot node `pre`; fills in a call's default return
// address once the address after the delay slot is known.
uint32_t morphDelaySlot(nmiNode *pre, nmiType preType, uint8_t state, uint64_t *lastPC,
                        nmiReg linkReg, uint32_t hint, uint64_t *returnAddr) {
    // Morphing moves curPC forward and updates lastPC. Callers compare the returned count with the
    // slots in the state: if equal, the jump finishes in this block, otherwise the rest is left to
    // the next block.
    uint32_t morphed = nmiMorphDelaySlotInstructions(state, lastPC);
    if ((hint & NMI_HINT_CALL) && !*returnAddr && !nmiRegIsReg(linkReg)) {
        *returnAddr = cxt().curPC;
        // The return address is written into the jump member of the node's union, which is
        // meaningful only for the node type the caller allocated.
        ZLK_ASSERT(pre->type == preType, "wrong node type");
        // The node was built before this address was known, so it is patched afterwards. The
        // caller's variable receives the same value, which keeps the pre and post nodes in
        // agreement.
        pre->u.jump.link.returnAddr = *returnAddr;
    }
    return morphed;
}

// Looks for a node left by nmimtGetDelaySlotNextPC among those emitted after the given one, that
// is, for a slot instruction that asked for its next address.
bool dsTargetFollows(nmiNode *node) {
    for (nmiNode *n = node->next; n; n = n->next) {
        if (n->type == NMI_DS_TARGET) {
            return true;
        }
    }
    return false;
}

void condJumpDelaySlotCommon(nmiName name, int32_t slots, bool annul, nmiReg flag, uint8_t select,
                             uint64_t target, uint64_t returnAddr, nmiReg linkReg, uint32_t hint,
                             uint64_t linkValue) {
    checkValidContext(name);
    uint8_t state = getDelta(name, slots, annul);
    uint64_t mask = jumpEntry(name, state, true, hint);
    // The following address has to be read now, while curPC is still that of the branch.
    uint64_t next = nextInstruction();
    if (!iDelta(state)) {
        // A branch to the very next instruction ends up there whether taken or not. If no hint or
        // link has to be recorded either, a skip is enough: for example a 4-byte branch at 0x1000
        // to 0x1004.
        if (target == next && !hint && !linkValue && !nmiRegIsReg(linkReg)) {
            nmiAlloc_SKIP_B(pc(), nullptr, flag, select, next);
        } else {
            nmiAlloc_B(pc(), nullptr, flag, select, next, target, mask,
                       defaultReturn(returnAddr, linkReg, hint, next), linkReg, hint, linkValue);
        }
        return;
    }
    if (!enterNestedDelaySlot()) {
        return;
    }
    // Morphing the slot changes curPC, so the address of the branch is saved for the state byte's
    // distance and as the starting value of the last address.
    uint64_t branchPC = pc();
    nmiNode *pre =
        nmiAlloc_B_PRE_DS(branchPC, nullptr, flag, select, target, mask, returnAddr, linkReg, hint);
    uint64_t last = branchPC;
    uint32_t morphed = morphDelaySlot(pre, NMI_B_PRE_DS, state, &last, linkReg, hint, &returnAddr);
    // The whole slot fitted into this block, so the branch completes here, and curPC, now past the
    // slot, is where a branch that is not taken continues.
    if (morphed == iDelta(state)) {
        nmiAlloc_B_POST_DS(last, nullptr, select, cxt().curPC, target, mask, returnAddr, hint,
                           linkValue);
    } else {
        // The next block sees only the saved flag and not the select value, so the flag has to
        // mean "taken" before this block is left.
        if (!select) {
            negateBranchFlag(name, last);
        }
        // The target is stored before enterDelaySlotC, which emits the node that leaves the block.
        setDelaySlotJumpPC(last, target);
        enterDelaySlotC(state, branchPC, last, cxt().curPC, morphed, linkValue, false);
    }
    // Releases the claim made by enterNestedDelaySlot; without it, the next jump with a slot in
    // this context would be refused as nested.
    cxt().inDelaySlot--;
}

void condJumpRegDelaySlotCommon(nmiName name, int32_t slots, bool annul, nmiReg flag,
                                uint8_t select, uint64_t returnAddr, nmiReg target, nmiReg linkReg,
                                uint32_t hint, uint64_t linkValue) {
    checkValidContext(name);
    uint8_t state = getDelta(name, slots, annul);
    uint64_t mask = jumpEntry(name, state, false, hint);
    uint64_t next = nextInstruction();
    if (!iDelta(state)) {
        // The target is known only at run time, so there is no shortcut for a branch to the next
        // instruction as in the constant form.
        nmiAlloc_BR(pc(), nullptr, flag, select, next, target, mask,
                    defaultReturn(returnAddr, linkReg, hint, next), linkReg, hint, linkValue);
        return;
    }
    if (!enterNestedDelaySlot()) {
        return;
    }
    uint64_t branchPC = pc();
    // The target register is handed over ahead of the slot instructions, since one of them may
    // write that register.
    nmiNode *pre = nmiAlloc_BR_PRE_DS(branchPC, nullptr, flag, select, mask, target, returnAddr,
                                      linkReg, hint);
    uint64_t last = branchPC;
    uint32_t morphed = morphDelaySlot(pre, NMI_BR_PRE_DS, state, &last, linkReg, hint, &returnAddr);
    if (morphed == iDelta(state)) {
        nmiAlloc_BR_POST_DS(last, nullptr, select, cxt().curPC, target, mask, returnAddr, hint,
                            linkValue);
    } else {
        if (!select) {
            negateBranchFlag(name, last);
        }
        // No call to setDelaySlotJumpPC comes first as in the constant form: that helper needs a
        // target known now, while here the register went to the pre node.
        enterDelaySlotC(state, branchPC, last, cxt().curPC, morphed, linkValue, false);
    }
    cxt().inDelaySlot--;
}

} // namespace

void nmimtUncondJumpDelaySlot(nmiName name, int32_t slots, uint64_t returnAddr, uint64_t target,
                              nmiReg linkReg, uint32_t hint, uint64_t linkValue) {
    checkValidContext(name);
    uint8_t state = getDelta(name, slots, false);
    uint64_t mask = jumpEntry(name, state, true, hint);
    if (!iDelta(state)) {
        uint64_t next = nextInstruction();
        // The default has to be filled in before the test below, which compares the return address
        // with the target.
        returnAddr = defaultReturn(returnAddr, linkReg, hint, next);
        // A call to the next instruction that also returns there needs no real jump. At 0x1000
        // with target and return address both 0x1004, the link register is computed directly and
        // execution falls through.
        if (target == next && !linkValue && returnAddr == target) {
            if (nmiRegIsReg(linkReg)) {
                setLinkToNext(linkReg, target, mask);
            }
            nmiAlloc_SKIP_J(pc(), nullptr, next);
        } else if (hint || linkValue || target != next) {
            nmiAlloc_J(pc(), nullptr, target, mask, returnAddr, hint, linkReg, linkValue);
        } else {
            nmiAlloc_SKIP_J(pc(), nullptr, next);
        }
        return;
    }
    if (!enterNestedDelaySlot()) {
        return;
    }
    uint64_t branchPC = pc();
    // The node goes in before the slot so that it runs first. Its return address may still be 0
    // and is then filled in by morphDelaySlot.
    nmiNode *pre = nmiAlloc_J_PRE_DS(branchPC, nullptr, target, mask, returnAddr, hint, linkReg);
    uint64_t last = branchPC;
    uint32_t morphed = morphDelaySlot(pre, NMI_J_PRE_DS, state, &last, linkReg, hint, &returnAddr);
    if (morphed == iDelta(state)) {
        // With no link register to set and no slot instruction asking for its next address,
        // nothing has to happen before the slot, and one plain jump after it does the work. The
        // search starts at pre, so it must come before pre is freed.
        if (!nmiRegIsReg(linkReg) && !dsTargetFollows(pre)) {
            nmiFreeNode(pre);
            nmiAlloc_J(last, nullptr, target, mask, returnAddr, hint, linkReg, linkValue);
        } else {
            nmiAlloc_J_POST_DS(last, nullptr, target, mask, returnAddr, hint, linkValue);
        }
    } else {
        setDelaySlotJumpPC(last, target);
        // The final argument marks the jump as taken, since no condition was saved for it.
        enterDelaySlotC(state, branchPC, last, cxt().curPC, morphed, linkValue, true);
    }
    cxt().inDelaySlot--;
}

void nmimtUncondJump(nmiName name, uint64_t returnAddr, uint64_t target, nmiReg linkReg,
                     uint32_t hint) {
    nmimtUncondJumpDelaySlot(name, 0, returnAddr, target, linkReg, hint, 0);
}

void nmimtUncondJumpRegDelaySlot(nmiName name, int32_t slots, uint64_t returnAddr, nmiReg target,
                                 nmiReg linkReg, uint32_t hint, uint64_t linkValue) {
    checkValidContext(name);
    uint8_t state = getDelta(name, slots, false);
    uint64_t mask = jumpEntry(name, state, false, hint);
    if (!iDelta(state)) {
        uint64_t next = nextInstruction();
        // A register jump always gets a real node, as its target cannot be compared with the next
        // address while morphing.
        nmiAlloc_JR(pc(), nullptr, target, mask, defaultReturn(returnAddr, linkReg, hint, next),
                    linkReg, hint, linkValue);
        return;
    }
    if (!enterNestedDelaySlot()) {
        return;
    }
    uint64_t branchPC = pc();
    nmiNode *pre = nmiAlloc_JR_PRE_DS(branchPC, nullptr, target, mask, returnAddr, linkReg, hint);
    uint64_t last = branchPC;
    uint32_t morphed = morphDelaySlot(pre, NMI_JR_PRE_DS, state, &last, linkReg, hint, &returnAddr);
    // Unlike the constant form, the pre node is always kept: it takes the target register ahead of
    // slot instructions that may change it.
    if (morphed == iDelta(state)) {
        nmiAlloc_JR_POST_DS(last, nullptr, target, mask, returnAddr, hint, linkValue);
    } else {
        enterDelaySlotC(state, branchPC, last, cxt().curPC, morphed, linkValue, true);
    }
    cxt().inDelaySlot--;
}

void nmimtUncondJumpReg(nmiName name, uint64_t returnAddr, nmiReg target, nmiReg linkReg,
                        uint32_t hint) {
    nmimtUncondJumpRegDelaySlot(name, 0, returnAddr, target, linkReg, hint, 0);
}

void nmimtCondJump(nmiName name, nmiReg flag, uint8_t select, uint64_t target, uint64_t returnAddr,
                   nmiReg linkReg, uint32_t hint) {
    // Zero slots give a state without a count, so the common code takes its direct path and never
    // enters a delay slot.
    condJumpDelaySlotCommon(name, 0, false, flag, select, target, returnAddr, linkReg, hint, 0);
}

void nmimtCondJumpDelaySlot(nmiName name, int32_t slots, nmiReg flag, uint8_t select,
                            uint64_t target, uint64_t returnAddr, nmiReg linkReg, uint32_t hint,
                            uint64_t linkValue) {
    condJumpDelaySlotCommon(name, slots, false, flag, select, target, returnAddr, linkReg, hint,
                            linkValue);
}

void nmimtCondJumpDelaySlotAnnul(nmiName name, int32_t slots, nmiReg flag, uint8_t select,
                                 uint64_t target, uint64_t returnAddr, nmiReg linkReg,
                                 uint32_t hint, uint64_t linkValue) {
    // The sign of slots matters in this form: a negative count annuls the slot when the branch is
    // taken, a positive one when it is not. Without annul a negative count is refused.
    condJumpDelaySlotCommon(name, slots, true, flag, select, target, returnAddr, linkReg, hint,
                            linkValue);
}

void nmimtCondJumpReg(nmiName name, nmiReg flag, uint8_t select, uint64_t returnAddr, nmiReg target,
                      nmiReg linkReg, uint32_t hint) {
    condJumpRegDelaySlotCommon(name, 0, false, flag, select, returnAddr, target, linkReg, hint, 0);
}

void nmimtCondJumpRegDelaySlot(nmiName name, int32_t slots, nmiReg flag, uint8_t select,
                               uint64_t returnAddr, nmiReg target, nmiReg linkReg, uint32_t hint,
                               uint64_t linkValue) {
    condJumpRegDelaySlotCommon(name, slots, false, flag, select, returnAddr, target, linkReg, hint,
                               linkValue);
}

void nmimtCondJumpRegDelaySlotAnnul(nmiName name, int32_t slots, nmiReg flag, uint8_t select,
                                    uint64_t returnAddr, nmiReg target, nmiReg linkReg,
                                    uint32_t hint, uint64_t linkValue) {
    condJumpRegDelaySlotCommon(name, slots, true, flag, select, returnAddr, target, linkReg, hint,
                               linkValue);
}

void nmimtEnterDelaySlotC(nmiName name, int32_t slots, uint64_t continuation, uint64_t target,
                          uint64_t linkValue) {
    checkValidContext(name);
    uint8_t state = getDelta(name, slots, false);
    checkNotCompound(name);
    setDelaySlotJumpPC(pc(), target);
    // Passing continuation - 1 as the branch address makes the distance in the state byte 1, and
    // passing 0 as morphed leaves the whole count to the next block: one slot gives 0x11.
    enterDelaySlotC(state, continuation - 1, pc(), continuation, 0, linkValue, true);
}

void nmimtEnterDelaySlotR(nmiName name, int32_t slots, nmiReg continuation, uint64_t target,
                          uint64_t linkValue) {
    checkValidContext(name);
    checkNotCompound(name);
    setDelaySlotJumpPC(pc(), target);
    nmiAlloc_MOVE_RC(pc(), nullptr, coreReg(NMI_CORE_BRANCH_TAKEN), 1, 8);
    nmiAlloc_MOVE_RC(pc(), nullptr, coreReg(NMI_CORE_DS_LINK), (int64_t)linkValue, 64);
    // Two nodes need the mask and taking it clears it, so it is read once into a local; a second
    // call would give the jump 0.
    uint64_t mask = takeAddressMask();
    // Builds by hand the byte that the constant form gets from enterDelaySlotC, again with
    // distance 1: two slots give 0x21.
    nmiAlloc_PREPARE_DS(pc(), nullptr, mask, (uint8_t)(((uint32_t)slots % 4) * 16 + 1));
    nmiAlloc_J_ENTER_DSR(pc(), nullptr, continuation, mask);
}

void nmimtGetDelaySlotNextPC(nmiName name, nmiReg rd, uint8_t nextPC) {
    // The pointer is read directly because cxt() would dereference it, and having no context is
    // one of the cases reported here.
    nmiContext *c = nmiState.current;
    if (!c || !c->inDelaySlot) {
        iMessage("F", "NMI_NSC", "'%s' may not be called outside delay-slot context", name);
    }
    // This node also affects the jump that owns the slot: when dsTargetFollows finds it,
    // nmimtUncondJumpDelaySlot keeps its pre node.
    nmiAlloc_DS_TARGET(pc(), nullptr, rd, nextPC);
}

void nmimtSkipIfAnnul(nmiName name) {
    checkValidContext(name);
    checkNotCompound(name);
    nmiAlloc_SKIP_ANNUL(pc(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Labels.

static void checkValidLabel(nmiName name, nmiLabel *label) {
    if (!label) {
        iMessage("F", "NMI_IL1", "'%s' label must be non-null", name);
    } else if (label->djnz) {
        iMessage("F", "NMI_IL2", "'%s' label already used by DJNZ", name);
    }
}

nmiLabel *nmimtNewLabel(nmiName name) {
    checkValidContext(name);
    return nmiNewLabel(0);
}

void nmimtInsertLabel(nmiName name, nmiLabel *label) {
    checkValidContext(name);
    checkValidLabel(name, label);
    nmiResolveLabel(pc(), nullptr, label);
}

void nmimtUncondJumpLabel(nmiName name, nmiLabel *label) {
    checkValidContext(name);
    checkValidLabel(name, label);
    nmiAlloc_J_LABEL(pc(), nullptr, label);
}

void nmimtCondJumpLabel(nmiName name, nmiReg flag, uint8_t select, nmiLabel *label) {
    checkValidContext(name);
    checkValidLabel(name, label);
    nmiAlloc_B_LABEL(pc(), nullptr, flag, select, label);
}

void nmimtCondJumpLabelFunctionResult(nmiName name, uint8_t select, nmiLabel *label) {
    checkValidContext(name);
    checkValidLabel(name, label);
    nmiAlloc_B_LABEL_FR(pc(), nullptr, select, label);
}

static void labelCompareRR(nmiName name, bool test, uint32_t bits, uint8_t cond, nmiReg rs1,
                           nmiReg rs2, nmiLabel *label) {
    checkValidContext(name);
    checkValidLabel(name, label);
    checkBitWidth_8_16_32_64(name, bits);
    // A missing second register means a comparison or test against the constant 0, so callers need
    // no separate call for it.
    if (isSrc(rs2)) {
        (test ? nmiAlloc_TEST_RR_B_LABEL : nmiAlloc_COMPARE_RR_B_LABEL)(pc(), nullptr, cond, rs1,
                                                                        label, rs2, bits);
    } else {
        (test ? nmiAlloc_TEST_RC_B_LABEL : nmiAlloc_COMPARE_RC_B_LABEL)(pc(), nullptr, cond, rs1, 0,
                                                                        label, bits);
    }
}

static void labelCompareRC(nmiName name, bool test, uint32_t bits, uint8_t cond, nmiReg rs,
                           uint64_t c, nmiLabel *label) {
    checkValidContext(name);
    checkValidLabel(name, label);
    checkBitWidth_8_16_32_64(name, bits);
    // The width is checked first, so that the constant is measured against a valid one.
    int64_t value = checkConstWidth(name, "c", c, bits);
    (test ? nmiAlloc_TEST_RC_B_LABEL : nmiAlloc_COMPARE_RC_B_LABEL)(pc(), nullptr, cond, rs, value,
                                                                    label, bits);
}

void nmimtTestRRJumpLabel(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs1, nmiReg rs2,
                          nmiLabel *label) {
    labelCompareRR(name, true, bits, cond, rs1, rs2, label);
}

void nmimtCompareRRJumpLabel(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs1, nmiReg rs2,
                             nmiLabel *label) {
    labelCompareRR(name, false, bits, cond, rs1, rs2, label);
}

void nmimtTestRCJumpLabel(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs, uint64_t c,
                          nmiLabel *label) {
    labelCompareRC(name, true, bits, cond, rs, c, label);
}

void nmimtCompareRCJumpLabel(nmiName name, uint32_t bits, uint8_t cond, nmiReg rs, uint64_t c,
                             nmiLabel *label) {
    labelCompareRC(name, false, bits, cond, rs, c, label);
}

void nmimtTestBitVRJumpLabel(nmiName name, uint32_t vbits, uint32_t ibits, uint8_t select,
                             nmiReg rv, nmiReg ri, nmiLabel *label) {
    checkValidContext(name);
    checkValidLabel(name, label);
    checkValidRegId(name, "rv", rv);
    checkValidRegId(name, "ri", ri);
    // The two widths are independent: vbits belongs to rv, which may be any size its check admits,
    // and ibits to the index in ri.
    checkBitWidth_x8(name, vbits);
    checkBitWidth_8_16_32_64(name, ibits);
    nmiAlloc_TESTBIT_B_LABEL(pc(), nullptr, select, rv, label, ri, vbits, ibits);
}

void nmimtBitopVR(nmiName name, uint32_t vbits, uint32_t ibits, uint32_t op, nmiReg rv, nmiReg ri,
                  nmiReg flag) {
    checkValidContext(name);
    checkValidRegId(name, "rv", rv);
    checkValidRegId(name, "ri", ri);
    // Operation codes are accepted from 0 up to NMI_BTC, so a new one placed after it needs this
    // limit changed.
    if (op > NMI_BTC) {
        iMessage("F", "NMI_IM", "'%s' invalid bit operation %u", name, op);
    }
    checkBitWidth_x8(name, vbits);
    checkBitWidth_8_16_32(name, ibits);
    nmiAlloc_BITOP_VR(pc(), nullptr, op, rv, vbits, ri, ibits);
    if (nmiRegIsReg(flag)) {
        // The condition is taken from the flags left by the bit operation, so no node may come
        // between the two.
        nmiAlloc_SET_FLAG(pc(), nullptr, flag, NMI_COND_B, 0, 0, nullptr, nullptr, 0);
    }
}

void nmimtDJNZLabel(nmiName name, uint32_t bits, nmiReg counter, nmiLabel *label) {
    checkValidContext(name);
    if (!label) {
        iMessage("F", "NMI_IDJNZL1", "'%s' label must be non-null", name);
    } else if (!(label->flags & NMI_LF_RESOLVED)) {
        iMessage("F", "NMI_IDJNZL2", "'%s' label must precede branch", name);
    } else if (label->refCount) {
        iMessage("F", "NMI_IDJNZL3", "'%s' label already used", name);
    }
    checkBitWidth_8_16_32(name, bits);
    // Storing the node in the label reserves it, and from then on checkValidLabel rejects it for
    // other uses.
    label->djnz = nmiAlloc_DJNZ_B_LABEL(pc(), nullptr, counter, label, bits);
}

// ---------------------------------------------------------------------------------------------
// Calls, returns and counters.

void nmimtArgProcessor(nmiName name) {
    checkValidContext(name);
    nmiArgProcessor(pc(), nullptr);
}

void nmimtArgUns32(nmiName name, uint32_t value) {
    checkValidContext(name);
    nmiArgUns32(pc(), nullptr, value);
}

void nmimtArgUns64(nmiName name, uint64_t value) {
    checkValidContext(name);
    nmiArgUns64(pc(), nullptr, value);
}

void nmimtArgFlt64(nmiName name, double value) {
    checkValidContext(name);
    nmiArgFlt64(pc(), nullptr, value);
}

void nmimtArgReg(nmiName name, uint32_t bits, nmiReg r) {
    checkValidContext(name);
    // The top bit of bits is a separate flag and not part of the width: 0x80000020 passes width 32
    // and flag 1. It has to be removed before the width check.
    uint32_t width = bits & 0x7fffffff;
    checkBitWidth_8_16_32_64(name, width);
    nmiArgReg(pc(), nullptr, width, 0, r, (uint8_t)(bits >> 31));
}

void nmimtArgRegP(nmiName name, uint32_t usage, uint32_t bits, nmiReg r) {
    checkValidContext(name);
    if (usage < 1 || usage > 3) {
        iMessage("F", "NMI_IPRU", "'%s' illegal usage %u - require VPRAU_R, VPRAU_W or VPRAU_RW",
                 name, usage);
    }
    nmiArgRegP(pc(), nullptr, usage, bits, r);
}

void nmimtArgRegSimAddress(nmiName name, uint32_t bits, nmiReg r) {
    checkValidContext(name);
    checkBitWidth_8_16_32_64(name, bits);
    nmiArgRegSimAddress(pc(), nullptr, bits, r);
}

void nmimtArgSimAddress(nmiName name, uint64_t address) {
    checkValidContext(name);
    nmiArgSimAddress(pc(), nullptr, address);
}

void nmimtArgSimPC(nmiName name, uint32_t bits) {
    checkValidContext(name);
    if (bits != 32 && bits != 64) {
        iMessage("F", "NMI_UO", "'%s' unimplemented for bits=%u", name, bits);
    }
    nmiArgSimPC(pc(), nullptr, bits, 0);
}

void nmimtArgNatAddress(nmiName name, const void *pointer) {
    checkValidContext(name);
    nmiArgNatAddress(pc(), nullptr, pointer);
}

void nmimtCall(nmiName name, const void *function, uint32_t bits, nmiReg result, uint32_t attrs) {
    checkValidContext(name);
    // Without a result register the width has no meaning and is not checked.
    if (nmiRegIsReg(result)) {
        checkBitWidth_8_16_32_64(name, bits);
    }
    if ((attrs & 3) == 3) {
        iMessage("F", "NMI_NSC",
                 "'%s' attributes may not specify both VMCA_PURE and VMCA_EXCEPTION", name);
    }
    // Either of the two low attribute bits also brings in NMI_CALL_NOINVAL, so a caller need not
    // pass it. Both together were refused above.
    if (attrs & 3) {
        attrs |= NMI_CALL_NOINVAL;
    }
    nmiCall(pc(), nullptr, function, result, bits, attrs, 0);
}

void nmimtICount(nmiName name, uint32_t bits, nmiReg rd) {
    checkValidContext(name);
    checkBitWidth_8_16_32_64(name, bits);
    nmiAlloc_ICOUNT(pc(), nullptr, bits, rd);
}

// Places the code in a RETURN_D node, while immediateReturn uses RETURN_I. The wrappers below
// choose only the kind and the code, so changing a wrapper's helper changes the node it emits.
static void deferredReturn(nmiName name, uint32_t code) {
    checkValidContext(name);
    nmiAlloc_RETURN_D(pc(), nullptr, code);
}

static void immediateReturn(nmiName name, uint32_t code) {
    checkValidContext(name);
    nmiAlloc_RETURN_I(pc(), nullptr, code);
}

void nmimtYield(nmiName name) { deferredReturn(name, 2); }
void nmimtHalt(nmiName name) { deferredReturn(name, 16); }
void nmimtInterrupt(nmiName name) { deferredReturn(name, 3); }
void nmimtExit(nmiName name) { immediateReturn(name, 17); }
void nmimtFinish(nmiName name) { immediateReturn(name, 18); }

void nmimtIdle(nmiName name) {
    checkValidContext(name);
    nmiAlloc_IDLE(pc(), nullptr);
}

void nmimtAtomic(nmiName name) {
    checkValidContext(name);
    classAdd(NMI_CLASS_ATOMIC);
    nmiAlloc_ATOMIC(pc(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Connections. A transfer runs alone (ATOMIC); a blocking one may stop the processor, so it
// ends the block.

static void connCommon(nmiName name, uint32_t bits, nmiReg conn, const nmiReg *flag) {
    checkValidContext(name);
    checkValidRegId(name, "connReg", conn);
    // Only the non-blocking forms pass a flag, which must then be a valid register; the blocking
    // forms pass null.
    if (flag) {
        checkValidRegId(name, "flag", *flag);
    }
    checkNotCompound(name);
    checkBitWidth_8_16_32_64(name, bits);
    // This comes last, so the transfer node that the caller adds next follows the ATOMIC node
    // directly.
    nmiAlloc_ATOMIC(pc(), nullptr);
}

static void blockingTransfer() {
    cxt().endBlock = 1;
    // The request is marked as well as the context, but only if there is one; the block ends in
    // either case.
    if (cxt().request) {
        cxt().request->attrs |= AM_REQ_BLOCKING;
    }
}

void nmimtConnGetRB(nmiName name, uint32_t bits, nmiReg rd, nmiReg conn, uint8_t peek,
                    const void *pointer) {
    connCommon(name, bits, conn, nullptr);
    nmiAlloc_CONN_GET_RB(pc(), nullptr, bits, rd, peek, conn, pointer);
    blockingTransfer();
}

void nmimtConnGetRNB(nmiName name, uint32_t bits, nmiReg rd, nmiReg conn, uint8_t peek,
                     nmiReg flag) {
    connCommon(name, bits, conn, &flag);
    nmiAlloc_CONN_GET_RNB(pc(), nullptr, bits, rd, peek, conn, flag);
}

void nmimtConnPutRB(nmiName name, uint32_t bits, nmiReg conn, nmiReg rs, const void *pointer) {
    connCommon(name, bits, conn, nullptr);
    nmiAlloc_CONN_PUT_RB(pc(), nullptr, bits, conn, rs, pointer);
    blockingTransfer();
}

void nmimtConnPutRNB(nmiName name, uint32_t bits, nmiReg conn, nmiReg rs, nmiReg flag) {
    connCommon(name, bits, conn, &flag);
    nmiAlloc_CONN_PUT_RNB(pc(), nullptr, bits, conn, rs, flag);
}

// ---------------------------------------------------------------------------------------------
// Registers by description.

static void checkDescBits(nmiName name, uint32_t bits, nmiRegDescCP reg) {
    uint32_t regBits = nmiExtGetRegDescBits(reg);
    // The widths must match exactly; a narrower access to part of a described register is refused
    // as well.
    if (bits != regBits) {
        iMessage("F", "NMI_BMM", "'%s' requested bits (%u) does not match register %s bits (%u)",
                 name, bits, nmiExtGetRegDescName(reg), regBits);
    }
}

// Passes the description and the address of the model's register to the callback.
static void callRegCallback(const void *callback, vmiProcessorP processor, nmiRegDescCP reg,
                            nmiReg r) {
    // Arguments are queued one at a time and used by the nmiCall that follows, so their order is
    // the callback's parameter order: processor, description, value address.
    nmiArgProcessor(pc(), nullptr);
    nmiArgNatAddress(pc(), nullptr, reg);
    // Register offsets count from the start of the processor structure, so adding one to its
    // address gives the place of the value.
    nmiArgNatAddress(pc(), nullptr, (const char *)processor + r.offset);
    nmiCall(pc(), nullptr, callback, NMI_NOREG, 0, NMI_CALL_INTERCEPT, 0);
}

void nmimtGetR(nmiName name, vmiProcessorP processor, uint32_t bits, nmiReg rd, nmiRegDescCP reg) {
    checkValidContext(name);
    checkDescBits(name, bits, reg);
    // A callback takes priority over a raw pointer, because plain storage may not give the value
    // that the callback would produce.
    if (const void *callback = nmiExtGetRegReadCB(processor, reg)) {
        callRegCallback(callback, processor, reg, rd);
    } else if (void *raw = nmiExtGetRegReadRawPtr(processor, reg)) {
        // The raw pointer lies inside the processor structure, and its distance from the start is
        // the register offset: 0x5040 in a structure at 0x5000 is offset 0x40.
        nmiAlloc_MOVE_RR(pc(), nullptr, rd, nmiRegMake((char *)raw - (char *)processor), bits);
    } else if (nmiRegIsReg(rd)) {
        // A register with neither a callback nor storage reads as zero, so rd does not keep an old
        // value.
        nmiAlloc_MOVE_RC(pc(), nullptr, rd, 0, bits);
    }
}

void nmimtSetR(nmiName name, vmiProcessorP processor, uint32_t bits, nmiRegDescCP reg, nmiReg rs) {
    checkValidContext(name);
    checkDescBits(name, bits, reg);
    // The order is the same as for reading, but with neither a callback nor storage the write is
    // dropped without a message.
    if (const void *callback = nmiExtGetRegWriteCB(processor, reg)) {
        callRegCallback(callback, processor, reg, rs);
    } else if (void *raw = nmiExtGetRegWriteRawPtr(processor, reg)) {
        nmiAlloc_MOVE_RR(pc(), nullptr, nmiRegMake((char *)raw - (char *)processor), rs, bits);
    }
}

void nmimtRegNotReadR(nmiName name, uint32_t bits, nmiReg r) {
    checkValidContext(name);
    // For a temporary the kill is emitted in every run; for other registers it goes only into the
    // attributes and leaves generated code alone.
    if (inAttrs() || nmiRegIsTemp(r)) {
        nmiAlloc_KILL_R(pc(), nullptr, r, bits);
    }
}

static void regImpl(nmiName name, const char *regName, bool write) {
    checkValidContext(name);
    // The name is looked up only while attributes are collected, so an undefined name is reported
    // then and passes unnoticed in other runs.
    if (!inAttrs()) {
        return;
    }
    nmiRegDescCP reg = nmiExtGetRegInfo(cxt().processor, regName);
    if (!reg) {
        iMessage("F", "NMI_IVRN", "'%s' register '%s' is not defined", name, regName);
    }
    nmiReg direct = nmiExtGetRegDescDirect(reg);
    // A register with direct storage is recorded as an ordinary access, a kill for a write and a
    // touch for a read. Others have no offset to name and are recorded by their description.
    if (nmiRegIsReg(direct)) {
        uint32_t bits = nmiExtGetRegDescBits(reg);
        (write ? nmiAlloc_KILL_R : nmiAlloc_TOUCH_R)(pc(), nullptr, direct, bits);
    } else if (write) {
        nmiRegWriteImpl(reg);
    } else {
        nmiRegReadImpl(reg);
    }
}

void nmimtRegReadImpl(nmiName name, const char *regName) { regImpl(name, regName, false); }
void nmimtRegWriteImpl(nmiName name, const char *regName) { regImpl(name, regName, true); }

void nmimtInstructionClassAdd(nmiName name, uint64_t iclass) {
    checkValidContext(name);
    classAdd(iclass);
}

void nmimtInstructionClassSub(nmiName name, uint64_t iclass) {
    checkValidContext(name);
    if (nmiInstructionAttrs *attrs = cxt().attrsObject) {
        // Clears just the given bits, so 6 less 2 leaves 4. Order counts: a class added again
        // after this call is back in the set.
        attrs->iclass &= ~iclass;
    }
}

void nmimtSetInstructionCondition(nmiName name, uint32_t condition) {
    checkValidContext(name);
    if (nmiInstructionAttrs *attrs = cxt().attrsObject) {
        // The condition is replaced and not combined, so the last call for an instruction decides.
        attrs->condition = condition;
    }
}
