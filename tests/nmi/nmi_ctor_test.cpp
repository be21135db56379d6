// Node constructors: local simplifications, operand records and side effects on the context.
#include <cstring>

#include "common/test_support.h"
#include "nmi/nmi_fixture.h"

namespace {

using NmiCtorTest = NmiTest;

// A constructor may return null when no node is needed, or a node of a simpler type than its name
// says, so callers cannot rely on either. The cases below pin down when that happens.
TEST_F(NmiCtorTest, MoveSimplifications) {
    EXPECT_EQ(nmiAlloc_MOVE_RR(0x1000, nullptr, R(8), R(8), 32), nullptr);
    EXPECT_EQ(nmiAlloc_MOVE_RR(0x1000, nullptr, NMI_NOREG, R(8), 32), nullptr);
    // NMI_NOREG as a source reads as zero, so the copy becomes a constant move of 0. As a
    // destination, just above, it makes the move pointless and no node results.
    nmiNode *zero = nmiAlloc_MOVE_RR(0x1000, nullptr, R(8), NMI_NOREG, 32);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->type, NMI_MOVE_RC);
    EXPECT_EQ(zero->u.move.c, 0);
    // NMI_FUNCRESULT is a special source too, but it stands for a real value and must stay a
    // register move.
    nmiNode *result = nmiAlloc_MOVE_RR(0x1000, nullptr, R(8), NMI_FUNCRESULT, 64);
    EXPECT_EQ(result->type, NMI_MOVE_RR);
    EXPECT_EQ(nmiAlloc_MOVE_EXTEND_RR(0x1000, nullptr, R(8), NMI_NOREG, 1, 64, 32)->type,
              NMI_MOVE_RC);
    // Both outcomes are the constant 7, so the condition does not matter and a plain move is
    // enough. The next case does the same with R(12) on both sides.
    EXPECT_EQ(nmiAlloc_MOVE_COND_RCC(0x1000, nullptr, 32, R(8), 7, 7, R(1), 1)->type, NMI_MOVE_RC);
    EXPECT_EQ(nmiAlloc_MOVE_COND_RRR(0x1000, nullptr, 32, R(8), 1, R(12), R(12), R(1))->type,
              NMI_MOVE_RR);

    // While instruction attributes are computed every move is kept as it is.
    nmiInstructionAttrs attrs = {};
    // A non-null attrsObject switches the simplifications off: the self-move that gave null above
    // now yields a node.
    cxt->attrsObject = &attrs;
    EXPECT_EQ(nmiAlloc_MOVE_RR(0x1000, nullptr, R(8), R(8), 32)->type, NMI_MOVE_RR);
    EXPECT_EQ(nmiAlloc_MOVE_COND_RCC(0x1000, nullptr, 32, R(8), 7, 7, R(1), 1)->type,
              NMI_MOVE_COND_RCC);
    // attrs lives on this test's stack, so the context must let go of it before the test returns.
    cxt->attrsObject = nullptr;
}

TEST_F(NmiCtorTest, WidthsAndShiftMasks) {
    // Odd widths round up to the next operand size: 12 becomes 16 and 33 becomes 64.
    EXPECT_EQ(nmiAlloc_MOVE_RPC(0x1000, nullptr, R(8), 12)->u.move.bits, 16u);
    EXPECT_EQ(nmiAlloc_MOVE_RPC(0x1000, nullptr, R(8), 33)->u.move.bits, 64u);
    EXPECT_EQ(nmiAlloc_MOVE_RPROC(0x1000, nullptr, R(8))->u.move.bits, 64u);
    EXPECT_EQ(
        nmiAlloc_BINOP_RRR(0x1000, nullptr, NMI_SHL, R(8), 32, R(8), R(12))->u.binop.shiftMask, 31);
    // With no mask in the context, the 32-bit shift above got its width less one, 31. A mask set
    // here is used as it is, even for a 64-bit shift.
    cxt->shiftMask = 0x1f;
    EXPECT_EQ(nmiAlloc_BINOP_RCR(0x1000, nullptr, NMI_SHL, R(8), 1, R(12), 64)->u.binop.shiftMask,
              0x1f);
    nmiNode *wrap = nmiAlloc_WRAP_R(0x1000, nullptr, R(40), 64, 1, 0);
    EXPECT_EQ(wrap->u.wrap.bits, 64u);
    // The end is stored as an absolute host address, not as an offset into the processor, hence
    // the addition of proc.
    EXPECT_EQ(wrap->u.wrap.wrapEnd, (uint64_t)(uintptr_t)proc + 64);
}

TEST_F(NmiCtorTest, LoadStoreRecord) {
    // A positive offset with the top address bit set is sign-extended from that bit.
    nmiNode *store = nmiAlloc_STORE_RRC(0x1000, nullptr, 0x80000000, R(8), nullptr, R(12), 1, 1, 8);
    const nmiLoadStoreInfo &s = store->u.mem.lsi;
    // With 32 address bits, 0x80000000 has bit 31 set and is recorded as minus 2 to the 31st. The
    // offset must be signed for the comparison to hold.
    EXPECT_EQ(s.offset, -0x80000000LL);
    EXPECT_EQ(s.flags & NMI_LSF_BIGENDIAN, 0u); // never for one byte
    EXPECT_EQ(s.flags & NMI_LSF_ALIGN, 0u);     // one byte has no alignment
    EXPECT_EQ(s.addrBits, 32);

    nmiNode *odd = nmiAlloc_LOAD_RRC(0x1000, nullptr, 4, R(16), nullptr, R(8), 1, 1, 1, 24, 24);
    EXPECT_EQ(odd->u.mem.lsi.flags & NMI_LSF_ALIGN, 0u); // 3 bytes
    EXPECT_EQ(odd->u.mem.lsi.flags & NMI_LSF_BIGENDIAN, NMI_LSF_BIGENDIAN);
    EXPECT_EQ(odd->u.mem.lsi.flags & NMI_LSF_SIGNEXT, 0u); // equal widths

    nmiNode *load = nmiAlloc_LOAD_RRC(0x1000, nullptr, 4, R(16), nullptr, R(8), 0, 1, 7, 64, 16);
    const nmiLoadStoreInfo &l = load->u.mem.lsi;
    // Sign extension is recorded here because 16 loaded bits fill a 64-bit destination; the
    // 24-to-24 load above asked for it as well but had nothing to extend.
    EXPECT_EQ(l.flags, NMI_LSF_ALIGN | NMI_LSF_CALLER1 | NMI_LSF_CALLER2 | NMI_LSF_SIGNEXT);
    EXPECT_EQ(l.memBits, 16u);
    EXPECT_EQ(l.dstBits, 64u);

    // An explicit domain uses its own address bits; a pending mask narrows them once.
    fakeNmi.domainBits = 48;
    // 0xffffff has 24 one bits, so the next access gets 24 address bits instead of the domain's
    // 48. That access also clears the mask; otherwise it would narrow later, unrelated ones.
    cxt->addressMask = 0xffffff;
    memDomain *domain = (memDomain *)0x4000;
    nmiNode *masked = nmiAlloc_TRYLOAD_RC(0x1000, nullptr, 0, R(8), domain, 0, 32);
    EXPECT_EQ(masked->u.mem.lsi.addrBits, 24);
    EXPECT_EQ(masked->u.mem.lsi.flags, NMI_LSF_DOMAIN);
    EXPECT_EQ(masked->u.mem.lsi.domain, domain);
    EXPECT_EQ(cxt->addressMask, 0u);
    nmiNode *wide = nmiAlloc_TRYLOAD_RC(0x1000, nullptr, 0, R(8), domain, 0, 32);
    EXPECT_EQ(wide->u.mem.lsi.addrBits, 48);
    // 48 bits exceed 32, which brings in NMI_LSF_ADDR64; the 24-bit access before did not have it.
    EXPECT_EQ(wide->u.mem.lsi.flags, NMI_LSF_DOMAIN | NMI_LSF_ADDR64);
    // A mask wider than the domain keeps the model's whole address (the memory model faults
    // the part beyond the domain instead of wrapping it).
    fakeNmi.domainBits = 32;
    cxt->addressMask = ~0ull;
    nmiNode *full = nmiAlloc_TRYLOAD_RC(0x1000, nullptr, 0, R(8), domain, 0, 32);
    EXPECT_EQ(full->u.mem.lsi.addrBits, 64);
    EXPECT_EQ(full->u.mem.lsi.flags, NMI_LSF_DOMAIN | NMI_LSF_ADDR64);
    EXPECT_EQ(cxt->addressMask, 0u);
    // The all-ones mask was used up by the previous load, so the width falls back to the domain's
    // 32 bits and the 64-bit flag disappears.
    nmiNode *bus = nmiAlloc_TRYLOAD_RC(0x1000, nullptr, 0, R(8), domain, 0, 32);
    EXPECT_EQ(bus->u.mem.lsi.addrBits, 32);
    EXPECT_EQ(bus->u.mem.lsi.flags, NMI_LSF_DOMAIN);
    fakeNmi.domainBits = 48;

    cxt->blockAttrs = NMI_BA_MEMFENCE | NMI_BA_BIT27;
    nmiNode *fenced = nmiAlloc_STORE_CRC(0x1000, nullptr, 0, R(8), 5, nullptr, 0, 0, 32);
    // The two block attributes end up in different places: bit 27 in flags, the memory fence in
    // the separate fence field.
    EXPECT_EQ(fenced->u.mem.lsi.flags, NMI_LSF_ATTR27);
    // The dictionary's fence alone (simulated exceptions) is light; with the root's fence
    // (callbacks at accesses), or the light fence switched off, it is whole.
    EXPECT_EQ(fenced->u.mem.lsi.fence, 1 | NMI_LSL_LIGHT);
    fakeNmi.rootMemFence = true;
    nmiNode *rooted = nmiAlloc_STORE_CRC(0x1000, nullptr, 0, R(8), 5, nullptr, 0, 0, 32);
    EXPECT_EQ(rooted->u.mem.lsi.fence, 1);
    // Put back first, so that the next store shows the effect of lightFence alone.
    fakeNmi.rootMemFence = false;
    nmiState.lightFence = false;
    nmiNode *whole = nmiAlloc_STORE_CRC(0x1000, nullptr, 0, R(8), 5, nullptr, 0, 0, 32);
    EXPECT_EQ(whole->u.mem.lsi.fence, 1);
    // The switch belongs to the shared nmiState rather than to this context, so it is turned on
    // again for whatever runs next.
    nmiState.lightFence = true;
}

TEST_F(NmiCtorTest, PreloadUsesTheDomainOfItsKind) {
    memDomain *code = (memDomain *)0x10, *data = (memDomain *)0x20;
    cxt->codeDomain = code;
    cxt->dataDomain = data;
    // No domain is passed, so the last argument decides: 2 takes the code domain, 1 the data
    // domain. The two made-up pointers differ so that a mix-up would show.
    EXPECT_EQ(nmiAlloc_PRELOAD_RC(0x1000, nullptr, 0, R(8), nullptr, 2)->u.preload.domain, code);
    EXPECT_EQ(nmiAlloc_PRELOAD_RC(0x1000, nullptr, 0, R(8), nullptr, 1)->u.preload.domain, data);
}

TEST_F(NmiCtorTest, SkipAnnulOnlyForAnnullingRequests) {
    // Null is the normal answer for a request without an annul attribute, so callers must expect
    // it.
    EXPECT_EQ(nmiAlloc_SKIP_ANNUL(0x1000, nullptr), nullptr);
    request.attrs = AM_REQ_ANNUL_T;
    nmiNode *skip = nmiAlloc_SKIP_ANNUL(0x1000, nullptr);
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(skip->u.skip.select, 1);
    // The target is the address after the instruction: 0x1000 plus the default instrBytes of 4.
    EXPECT_EQ(skip->u.skip.target, 0x1004u);
    // Once this branch has been built, the same call gives select 0 instead of 1, so SKIP_ANNUL
    // has to come after the branch it belongs to.
    nmiAlloc_B_PRE_DS(0x1000, nullptr, R(1), 0, 0x2000, 0, 0, NMI_NOREG, 0);
    EXPECT_EQ(nmiAlloc_SKIP_ANNUL(0x1000, nullptr)->u.skip.select, 0);
}

TEST_F(NmiCtorTest, AtomicGoesRightAfterTheMarkerOnce) {
    EXPECT_EQ(nmiAlloc_ATOMIC(0x1000, nullptr), nullptr); // marking off
    cxt->blockAttrs = NMI_BA_ATOMICS;
    nmiNode *marker = nmiAlloc_NOP(0x1000, nullptr);
    nmiNode *move = nmiAlloc_MOVE_RC(0x1000, nullptr, R(8), 1, 32);
    nmiNode *atomic = nmiAlloc_ATOMIC(0x1000, nullptr);
    // The node is placed after the first node of its instruction, ahead of the move that already
    // existed, not at the end of the list. Asking again returns the same node, so repeated
    // requests are harmless.
    EXPECT_EQ(nodes(), (std::vector<nmiNode *>{marker, atomic, move}));
    EXPECT_EQ(nmiAlloc_ATOMIC(0x1000, nullptr), atomic);
    // An instruction without nodes yet gets its ATOMIC at the end.
    nmiNode *next = nmiAlloc_ATOMIC(0x1004, nullptr);
    EXPECT_EQ(cxt->lastNode, next);
}

TEST_F(NmiCtorTest, CallFlagsAndArgumentSlots) {
    nmiArgUns32(0x1000, nullptr, 3);
    nmiArgReg(0x1000, nullptr, 128, 1, R(8), 0);
    nmiArgSimPC(0x1000, nullptr, 32, 2);
    // Slots are whole multiples of eight bytes here: the 32-bit constant and the 32-bit address
    // take 8 each, the 128-bit register 16.
    EXPECT_EQ(fakeNmi.paramBytes, (std::vector<uint32_t>{8, 16, 8}));
    EXPECT_EQ(cxt->lastNode->u.arg.ibusBits, 32);
    nmiNode *call = nmiCall(0x1000, nullptr, (void *)0x100, NMI_NOREG, 0, NMI_CALL_NORETURN, 0);
    EXPECT_EQ(call->u.call.callFlags, NMI_CALL_NORETURN);
    // A call that does not return also marks the context, since nothing after it in the
    // instruction would run.
    EXPECT_TRUE(cxt->callEndsInstr);
    cxt->interceptStarted = 1;
    // With an intercept started and a last argument of 1, flag 8 is added to a call that has no
    // flags. The call below already carries flag 1 and keeps just that.
    EXPECT_EQ(nmiCall(0x1000, nullptr, (void *)0x100, NMI_NOREG, 0, 0, 1)->u.call.callFlags, 8u);
    EXPECT_EQ(nmiCall(0x1000, nullptr, (void *)0x100, NMI_NOREG, 0, 1, 1)->u.call.callFlags, 1u);
}

TEST_F(NmiCtorTest, LabelJumpsCountReferences) {
    nmiLabel *label = nmiNewLabel(0);
    nmiAlloc_J_LABEL(0x1000, nullptr, label);
    nmiAlloc_B_LABEL(0x1000, nullptr, R(1), 1, label);
    nmiAlloc_COMPARE_RC_B_LABEL(0x1000, nullptr, NMI_COND_Z, R(8), 5, label, 32);
    // One reference for each jump, whether unconditional, on a flag or on a comparison.
    EXPECT_EQ(label->refCount, 3u);
}

TEST_F(NmiCtorTest, BackwardDJNZTouchesItsCounterAndProcessorPointers) {
    nmiLabel *loop = nmiNewLabel(0);
    // Placing the label before the DJNZ is built makes the jump a backward one, which is what
    // triggers the extra touches.
    nmiResolveLabel(0x1000, nullptr, loop);
    nmiAlloc_MOVE_RPROC(0x1000, nullptr, R(40));
    nmiAlloc_MOVE_RPROC(0x1000, nullptr, R(40));
    nmiAlloc_TOUCH_R(0x1000, nullptr, R(8), 32); // not after the DJNZ: does not count
    nmiNode *djnz = nmiAlloc_DJNZ_B_LABEL(0x1000, nullptr, R(8), loop, 32);
    // After the DJNZ come a touch of the processor pointer and one of the counter. R(40) was
    // loaded twice but is touched once, while the earlier touch of R(8) does not save the one at
    // the end.
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"label_0 (refCount:1 startBasic:F backward=F)",
                                        "R64:40 = processor", "R64:40 = processor", "touch R32:8",
                                        "djnz R32:8 => label_0 next:N branch:N", "touch R64:40",
                                        "touch R32:8"}));
    // A forward DJNZ adds nothing.
    nmiLabel *ahead = nmiNewLabel(0);
    // This label has not been placed yet, so the jump counts as forward and the DJNZ stays the
    // last node.
    nmiAlloc_DJNZ_B_LABEL(0x1000, nullptr, R(8), ahead, 32);
    EXPECT_EQ(cxt->lastNode->type, NMI_DJNZ_B_LABEL);
    (void)djnz;
}

TEST_F(NmiCtorTest, SetFlagLinksMustBeFlagNodes) {
    nmiNode *a = nmiAlloc_SET_FLAG(0x1000, nullptr, R(1), NMI_COND_Z, 0, 0, nullptr, nullptr, 0);
    nmiNode *b = nmiAlloc_SET_FLAG(0x1000, nullptr, R(2), NMI_COND_B, 0, 0, nullptr, nullptr, 0);
    // Linking raises the count of each flag node by one. A null link, as in the two nodes above,
    // is allowed.
    nmiAlloc_SET_FLAG(0x1000, nullptr, R(3), NMI_COND_BE, 0, 1, a, b, NMI_SUB);
    EXPECT_EQ(a->u.setFlag.refCount, 1u);
    EXPECT_EQ(b->u.setFlag.refCount, 1u);
    nmiNode *nop = nmiAlloc_NOP(0x1000, nullptr);
    // The failing call ends the process, so it runs in a child. EXPECT_EXIT matches its pattern
    // against stderr only, hence the redirection of stdout first.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiAlloc_SET_FLAG(0x1000, nullptr, R(3), NMI_COND_BE, 0, 1, nop, nullptr, 0);
        },
        testing::ExitedWithCode(1), "Assertion failure : wrong node type");
}

TEST_F(NmiCtorTest, BlockMaskRecordsTheRegisterValueNow) {
    uint32_t value = 0x12345678;
    // The value must be in the processor's memory before the node is built, because the
    // constructor reads it there and stores it in the node.
    memcpy((char *)proc + 64, &value, 4);
    nmiNode *mask = nmiAlloc_BLOCKMASK(0x1000, nullptr, 16, R(64), 0xff0f);
    // The low 16 bits of 0x12345678 are 0x5678, and the mask 0xff0f clears the 7, leaving 0x5608.
    EXPECT_EQ(mask->u.blockMask.value, 0x5608u); // only the register's two bytes, masked
}

TEST_F(NmiCtorTest, CountdownFlagsFromTheBlockAttributes) {
    cxt->blockAttrs = (1u << 18) | (1u << 13) | (1u << 8);
    nmiNode *cd = nmiAlloc_COUNTDOWN(0x1000, nullptr, NMI_NOREG, 0, 3, 0, 0);
    // The three attribute bits give three flags on the first countdown. The second, built from the
    // same attributes, lacks the flag worth 4, so that one goes to the first node alone.
    EXPECT_EQ(cd->u.countdown.attrFlags, 7);
    nmiNode *later = nmiAlloc_COUNTDOWN(0x1000, nullptr, NMI_NOREG, 0, 3, 0, 0);
    EXPECT_EQ(later->u.countdown.attrFlags, 3);
}

} // namespace
