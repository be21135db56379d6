// Interned operation descriptors and the rows the getters select.
#include <thread>
#include <vector>

#include "fp_test_support.h"

using Desc = FPTest;

// Interning makes the pointer the identity of a request, so the test compares addresses. Each
// inequality changes one argument of the first request: lane count, rounding mode, then the
// compound flag. A field left out of the comparison would hand one caller another's descriptor.
TEST_F(Desc, EqualRequestsInternToOneDescriptorAndEveryComparedFieldSeparatesThem) {
    const pcFPOpDesc *a = binop(FT_F32, OP_FADD, 2);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, binop(FT_F32, OP_FADD, 2));
    EXPECT_EQ(a->dispatch, dispatch_Flt32);
    EXPECT_EQ(a->entry, &binopEntries[1][0]);
    EXPECT_NE(a, binop(FT_F32, OP_FADD, 4));
    EXPECT_NE(a, binop(FT_F32, OP_FADD, 2, nullptr, FPR_ZERO));
    EXPECT_NE(a, binop(FT_F32, OP_FADD, 2, nullptr, FPR_CURRENT, true));
    // The processor's own record named explicitly is another request than "the processor's".
    const pcFPOpDesc *own = binop(FT_F32, OP_FADD, 2, &proc.config);
    // The explicit pointer and the default lead to the same configuration here, yet the
    // descriptors differ, because the request's config argument is compared as given and not
    // resolved first.
    EXPECT_NE(a, own);
    EXPECT_EQ(own->config, &proc.config);

    // The two compare requests differ only in the value stored for an unordered result, 1 against
    // 2, so the result values belong to the identity too.
    const pcFPOpDesc *un1 = pcGetFCompareDesc(h(), 32, FT_F64, 1, 1, 1, 2, 4, 8, nullptr, 0);
    const pcFPOpDesc *un2 = pcGetFCompareDesc(h(), 32, FT_F64, 1, 1, 2, 2, 4, 8, nullptr, 0);
    EXPECT_NE(un1, un2);
    EXPECT_EQ(un1, pcGetFCompareDesc(h(), 32, FT_F64, 1, 1, 1, 2, 4, 8, nullptr, 0));
    EXPECT_EQ(un1->dispatch, dispatch_Cmp32x2);
    EXPECT_EQ(un1->rounding, 0);
}

// Codes 8 to 11 and 13 are the operation of code 12 with the rounding mode fixed by the code. The
// getter points them at row 12 and overrides the caller's mode.
TEST_F(Desc, RoundingToIntegerCodesUseTheCurrentModeRowWithAFixedMode) {
    const pcFPOpDesc *ceil = pcGetFUnopDesc(h(), FT_F32, 1, 8, nullptr, FPR_ZERO, 0);
    const pcFPOpDesc *roundc = pcGetFUnopDesc(h(), FT_F32, 1, 12, nullptr, FPR_POS_INF, 0);
    ASSERT_NE(ceil, nullptr);
    ASSERT_NE(roundc, nullptr);
    EXPECT_EQ(ceil->entry, &unopEntries[1][12]);
    // The request asked for FPR_ZERO; code 8 replaces it.
    EXPECT_EQ(ceil->rounding, FPR_POS_INF);
    EXPECT_EQ(roundc->entry, ceil->entry);
    EXPECT_EQ(roundc->rounding, FPR_CURRENT);
    // Both share one table row, so only the stored rounding mode keeps the two descriptors apart.
    EXPECT_NE(ceil, roundc);
    // Indexed by op - 8: code 8 rounds up, 9 down, 10 to nearest and 11 toward zero.
    const uint8_t modes[] = {FPR_POS_INF, FPR_NEG_INF, FPR_NEAREST, FPR_ZERO};
    for (uint32_t op = 8; op <= 11; op++) {
        // FPR_ODD is none of the expected modes, so a getter that passed the caller's mode through
        // would fail for each code.
        EXPECT_EQ(pcGetFUnopDesc(h(), FT_F64, 1, op, nullptr, FPR_ODD, 0)->rounding, modes[op - 8]);
    }
    EXPECT_EQ(pcGetFUnopDesc(h(), FT_F64, 1, 13, nullptr, FPR_ODD, 0)->rounding, FPR_AWAY);

    // floor(-1.5) = -2 and ceil(-1.5) = -1 whatever the control word says.
    float v = -1.5f, r = 0;
    pcFUnopSimdRR(h(), pcGetFUnopDesc(h(), FT_F32, 1, 9, nullptr, 0, 0), &r, &v, nullptr);
    EXPECT_EQ(r, -2.0f);
    pcFUnopSimdRR(h(), ceil, &r, &v, nullptr);
    EXPECT_EQ(r, -1.0f);
}

// A null descriptor is how a getter reports an unsupported request, so callers have to check
// before using the result. Support depends on format and operation together: unary code 17 exists
// for FT_F16 but not for FT_X80.
TEST_F(Desc, RequestsWithoutARowGiveNull) {
    EXPECT_EQ(pcGetFUnopDesc(h(), FT_X80, 1, 17, nullptr, 0, 0), nullptr);
    const pcFPOpDesc *unud = pcGetFUnopDesc(h(), FT_F16, 1, 17, nullptr, 0, 0);
    ASSERT_NE(unud, nullptr);
    EXPECT_EQ(unud->dispatch, dispatch_Usr16_Flt16);
    EXPECT_NE(binop(FT_X32, OP_FBINUD), nullptr);
    EXPECT_EQ(binop(FT_X80, OP_FBINUD), nullptr);
    EXPECT_EQ(pcGetFTernopDesc(h(), FT_X64, 1, 8, nullptr, 0, 0, 0), nullptr);
    for (uint32_t bad : {0x1080u, 0x3020u, 0u}) {
        EXPECT_EQ(pcGetFUnopDesc(h(), bad, 1, 1, nullptr, 0, 0), nullptr);
        EXPECT_EQ(binop(bad, OP_FADD), nullptr);
        EXPECT_EQ(pcGetFTernopDesc(h(), bad, 1, 0, nullptr, 0, 0, 0), nullptr);
        EXPECT_EQ(pcGetFCompareDesc(h(), 8, bad, 1, 1, 1, 2, 4, 8, nullptr, 0), nullptr);
    }
    // Conversions take two formats, so each bad code is tried as destination and then as source.
    for (uint32_t bad : {0x1080u, 0u, 0x2030u}) {
        EXPECT_EQ(convert(bad, FT_F32), nullptr);
        EXPECT_EQ(convert(FT_F32, bad), nullptr);
    }
    EXPECT_EQ(convert(FT_F32, FT_X32) != nullptr, true);
}

TEST_F(Desc, ConversionsToX87SingleAndDoubleShareTheIeeeRowsAndBit4SelectsTheModelHalf) {
    // The destination FT_X32 has to be replaced by FT_F32 before interning; otherwise the two
    // requests would reach the same row but give two pointers.
    EXPECT_EQ(convert(FT_X32, FT_F64), convert(FT_F32, FT_F64));
    EXPECT_EQ(convert(FT_X64, FT_F32), convert(FT_F64, FT_F32));
    // 0x12 carries two things: bit 4 (0x10) picks index 1 of the conversion table, and the
    // remaining 2 is the rounding mode.
    const pcFPOpDesc *model = convert(FT_F32, FT_F64, 0x12);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->entry, &convertEntries[1][TI_F32][TI_F64]);
    EXPECT_EQ(model->rounding, 2);
    // Model-defined conversions between equal floating-point formats keep the library's.
    EXPECT_EQ(convertEntries[1][TI_F32][TI_F32].wrapper, convertEntries[0][TI_F32][TI_F32].wrapper);
    EXPECT_EQ(convertEntries[1][TI_X80][TI_X80].wrapper, convertEntries[0][TI_X80][TI_X80].wrapper);
    // The exception for equal formats covers floating point only; an integer-to-integer conversion
    // has a wrapper of its own in the model half.
    EXPECT_NE(convertEntries[1][TI_I32][TI_I32].wrapper, convertEntries[0][TI_I32][TI_I32].wrapper);
    EXPECT_EQ(convertEntries[1][TI_I32][TI_F32].dispatch, dispatch_Convert_Any32);
}

// The same FT_F32 request yields tininess 1 and, once the option is cleared, 0. The getter
// therefore has to consult the configuration on every request and cannot return an earlier
// descriptor unchanged.
TEST_F(Desc, TininessBeforeRoundingAppliesToIeeeRowsOnly) {
    proc.config.tininessBeforeRounding = 1;
    EXPECT_EQ(binop(FT_F32, OP_FADD)->tininess, 1);
    EXPECT_EQ(binop(FT_X32, OP_FADD)->tininess, 0);
    EXPECT_EQ(binop(FT_F32, OP_FBINUD)->tininess, 0);
    proc.config.tininessBeforeRounding = 0;
    EXPECT_EQ(binop(FT_F32, OP_FADD)->tininess, 0);
}

TEST_F(Desc, TableRowsFollowTheirOperationKinds) {
    // The fused FMSUBR row runs the fused FNMSUB operation; the unfused one its own.
    for (int t = 0; t < 4; t++) {
        // The first index separates fused (0) from unfused (1) rows, t runs over the formats, and
        // columns 3 and 4 are the two operations compared.
        EXPECT_EQ(ternopEntries[0][t][4].wrapper, ternopEntries[0][t][3].wrapper);
        EXPECT_NE(ternopEntries[1][t][4].wrapper, ternopEntries[1][t][3].wrapper);
    }
    EXPECT_EQ(binopEntries[3][8].dispatch, dispatch_Any16x2);      // bfloat16 compares
    EXPECT_EQ(x87BinopEntries[2][8].dispatch, dispatch_Any64x2);   // x87-80 compares
    EXPECT_EQ(unopEntries[3][0].dispatch, dispatch_Flt16x1Q);      // bfloat16 quiet move
    EXPECT_EQ(unopEntries[3][0].argHandler, handleRaw16Argsx1);
    EXPECT_EQ(x87BinopEntries[2][7].argHandler, handleFlt80Raw64Args);
    EXPECT_EQ(x87BinopEntries[2][7].resArgHandler, handleFlt80Raw64Args);
    EXPECT_EQ(binopEntries[0][7].argType1, (uint32_t)FT_I16);
    EXPECT_FALSE(binopEntries[1][4].arithmetic);                  // minimum
    // The destination is the first index, so these rows convert from FT_F32, and signedResult
    // follows the integer type being produced.
    EXPECT_TRUE(convertEntries[0][TI_I32][TI_F32].signedResult);
    EXPECT_FALSE(convertEntries[0][TI_U32][TI_F32].signedResult);
    // A null dispatch marks a combination without a row. This one stays empty because requests for
    // an FT_X32 destination are served by the FT_F32 row.
    EXPECT_EQ(convertEntries[0][TI_X32][TI_F32].dispatch, nullptr);
    EXPECT_EQ(convertEntries[0][TI_F32][TI_NONE].dispatch, nullptr);
}

TEST_F(Desc, DescriptorsRequestedFromManyThreadsAtOnceAreOne) {
    // Sized before the threads start, so each thread writes only its own element and the vector
    // needs no lock.
    std::vector<const pcFPOpDesc *> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                // The lane count cycles from 1 to 8, which makes the threads race to create eight
                // different descriptors. The last pass has i = 199, and 199 % 8 = 7, so every
                // thread ends with the descriptor for 8 lanes and the pointers can be compared.
                got[t] = pcGetFBinopDesc(h(), FT_F64, (uint8_t)(1 + i % 8), OP_FMUL, nullptr, 3, 0);
            }
        });
    }
    // Joining comes first, since the elements of got may be read only after their writers have
    // finished.
    for (auto &t : threads) {
        t.join();
    }
    for (const pcFPOpDesc *d : got) {
        EXPECT_EQ(d, got[0]);
    }
}
