// Carry-less multiply and the AES steps through the whole engine: a small model whose instructions
// morph through the model interface (vmimt*), the translator and the code generator, run in a
// loop over operand rows in guest memory. Checked against published vectors (FIPS-197's example
// cipher, known carry-less products), a bit-by-bit reference, and the host's own AES-NI, at
// optimisation levels 0 and 2, with PCLMULQDQ and AES-NI in use and with each of them masked off
// as the host-feature overrides do.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include <cpuid.h>
#include <wmmintrin.h>

#include "common/pool.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_except.h"
#include "fp/fp_emulate.h"
#include "core/pc_proc_core.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "dict/dict.h"
#include "i86/crypto_eval.h"
#include "i86/statics.h"
#include "memory/memory.h"
#include "nmi/nmi_node.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/vmi_mt.h"
#include "vmi/tiny_engine.h"
#include "table_rig.h"
#include "vmi/vmi_stubs.h"

namespace {

// Instructions: op << 24 | rd << 20 | rs << 16 | imm16.
enum : uint32_t { LI = 1, ADDI, BNE, EXIT, LDQ, STQ, OP };

// The immediate is masked so that a negative one cannot spill into the register and opcode fields:
// uint32_t(-16) is stored as 0xfff0. The other fields are not masked, so rd must stay below 16 and
// rs below 8 to survive cMorph's decoding. For example, word(LDQ, 2, 2, 8) gives 0x05220008.
constexpr uint32_t word(uint32_t op, uint32_t rd = 0, uint32_t rs = 0, uint32_t imm = 0) {
    return op << 24 | rd << 20 | rs << 16 | (imm & 0xffff);
}

// Guest register file, addressed by byte offset from the morph code and read directly through the
// processor handle by the exception tests. No program writes r[0]: run() compares its row counter
// against it, so the loop ends only if r[0] holds zero in a newly made processor.
struct CState {
    Uns32 r[8];
    Uns64 q[16]; // eight 128-bit registers v0-v7, two quadwords each
    Uns8 cmp;
};

// Register operands are byte offsets into CState, so an index past the end of the array would
// silently name a neighbouring field. The R form takes 0-7, the Q form below it 0-15.
vmiReg R(uint32_t i) { return vmiRegMake(Int64(offsetof(CState, r) + 4 * i), VMI_REG_KIND_REG); }
vmiReg Q(uint32_t i) { return vmiRegMake(Int64(offsetof(CState, q) + 8 * i), VMI_REG_KIND_REG); }
// Byte offset `byte` into the quadwords.
vmiReg QB(uint32_t byte) {
    // Byte granularity lets a test place the high half of a narrow product right after its low
    // half, for instance at QB(1) and QB(0) for 8 bits, and lets the flags live in one byte of a
    // vector register.
    return vmiRegMake(Int64(offsetof(CState, q) + byte), VMI_REG_KIND_REG);
}
// Vector register i starts at quadword 2 * i, so V(3) covers Q(6) and Q(7). An operation wider
// than 128 bits simply runs on into the next register.
vmiReg V(uint32_t i) { return Q(2 * i); }

// Operation 0 clears the output registers v0 and v3.
std::vector<std::function<void()>> &ops() {
    // Emitters are looked up by position, which is the immediate of the guest OP instruction.
    // Entries are appended and not removed, so an index stays valid for later translations, and
    // the list must stay within the 65536 values that a 16-bit immediate can name.
    static std::vector<std::function<void()>> v = {[] {
        // Clearing matters because the checks compare whole quadwords or blocks while many
        // operations write less, such as a single 8-bit product or three lanes out of four.
        // Without it, the untouched part would still hold the previous row's result, and the flags
        // byte in v3 would start with old flags.
        for (uint32_t q : {0u, 1u, 6u, 7u})
            vmimtMoveRC(64, Q(q), 0);
    }};
    // The reference is to the shared list itself, so callers can both append to it and read from
    // it.
    return v;
}

// Translates one guest instruction. It runs when the code is translated, not when it is executed,
// so the calls here emit operations, and C++ values they use become constants in the generated
// code.
void cMorph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    Uns32 w = vmiStubs.fetch4Byte(processor, pc);
    // Four bits of rd reach all sixteen quadwords for loads and stores, but instructions that use
    // rd as a 32-bit register must keep it below 8, the size of r. Three bits of rs are enough
    // because it names a 32-bit register wherever it is used.
    uint32_t rd = (w >> 20) & 15, rs = (w >> 16) & 7, imm = w & 0xffff;
    // Sign extension serves ADDI, the branch distance and the load and store offsets. For example
    // 0xffff becomes -1 and 0xfff0 becomes -16.
    int32_t simm = int16_t(imm);
    switch (w >> 24) {
    case LI:
        // The immediate is loaded without sign extension. The table address 0x8000 depends on
        // this, since it would otherwise turn into 0xffff8000.
        vmimtMoveRC(32, R(rd), imm);
        break;
    case ADDI:
        // Adding 0xffff therefore subtracts one, which is how the loop in run() counts down its
        // rows.
        vmimtBinopRC(32, vmi_ADD, R(rd), Uns32(simm), nullptr);
        break;
    case BNE: {
        vmiReg cmp = vmiRegMake(Int64(offsetof(CState, cmp)), VMI_REG_KIND_REG);
        // The comparison leaves its result in the cmp byte of the state, where the conditional
        // jump picks it up, so it has to be emitted first.
        vmimtCompareRR(32, vmi_COND_NZ, R(rd), R(rs), cmp);
        // The distance counts instructions from the branch itself, not from the one after it. In
        // run() the branch sits at 0x148, and -16 instructions, or -64 bytes, lead to 0x108, the
        // first load of the loop.
        vmimtCondJump(cmp, true, pc + 4 * Addr(Int64(simm)), 0, VMI_NOREG, vmi_JH_NONE);
        break;
    }
    case LDQ:
        vmimtLoadRRO(64, 64, simm, Q(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        break;
    case STQ:
        vmimtStoreRRO(64, simm, R(rs), Q(rd), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case OP:
        // Calls the recorded emitter in the middle of translation, so whatever it emits becomes
        // the body of this one guest instruction. An index that was not registered makes at()
        // throw instead of emitting nothing.
        ops().at(imm)();
        break;
    default:
        // EXIT has no case of its own and shares this path with unknown opcodes, so a word whose
        // top byte is zero also ends the run.
        vmimtExit();
        break;
    }
}

vmiDocNodeP cDoc(vmiProcessorP processor) {
    return vmiStubs.vmidocumentProcessor(processor, "CryptoTiny");
}
// Ties the state size, the translation callback and the documentation callback together.
// EngineBase::fresh() creates its processors from it.
const pcIASAttrs cAttrs = tiny::modelAttrs(sizeof(CState), cMorph, cDoc);

// A row in guest memory: v1 and v2 in, v0 and v3 out.
struct Block {
    // Memory order is low quadword first, and on the little-endian host byte 0 of an AES block is
    // the low byte of lo. Both members are plain 64-bit integers with no padding, which the memcpy
    // calls between blocks, byte arrays and the key schedule rely on.
    uint64_t lo, hi;
    bool operator==(const Block &o) const { return lo == o.lo && hi == o.hi; }
};
struct Row {
    // The guest program addresses these fields by fixed offsets: a at 0, b at 16, out0 at 32 and
    // out3 at 48. Reordering or resizing them means changing the loads and stores in run() too;
    // the step to the next row follows sizeof(Row), which is 64.
    Block a, b, out0, out3;
};

std::ostream &operator<<(std::ostream &os, const Block &b) {
    // Sixteen digits, a colon and sixteen digits take 33 characters plus the terminator, which
    // fits in 40. The high half comes first so that a failure message reads as one 128-bit number.
    char text[40];
    snprintf(text, sizeof text, "%016llx:%016llx", (unsigned long long)b.hi,
             (unsigned long long)b.lo);
    return os << text;
}

// Has to fit the 16-bit immediate of LI. The longest tables here have 400 rows of 64 bytes, so
// they end at 0xe400.
constexpr uint64_t TABLE = 0x8000;
constexpr uint64_t PROGRAM = 0x100;

Block bytesToBlock(const uint8_t (&b)[16]) {
    Block r;
    // A plain copy keeps the published byte order: the example plaintext, which starts 32 43 f6 a8
    // 88 5a 30 8d, gets a lo of 0x8d305a88a8f64332.
    memcpy(&r, b, 16);
    return r;
}

// A processor of the tiny model, made afresh for each run, with the FP configuration a test sets.
class EngineBase : protected tableRig::Rig {
  protected:
    static void setUpEngine() { tiny::engineUp("vector engine", true); }
    // The optimisation level, the host features and the emulation switch are process-wide, so they
    // are recorded before a fixture changes them. A fixture must call this before touching any of
    // the three, or restore() would put the altered value back.
    void save(int optLevel) {
        savedOpt = nmiState.optLevel;
        savedFeatures = i86Statics.features;
        savedEmulate = i86Statics.forceFPEmulate;
        nmiState.optLevel = uint8_t(optLevel);
    }
    // Undoes save(), so that a masked feature or forced emulation from one parameter set does not
    // leak into the tests that follow.
    void restore() {
        drop();
        nmiState.optLevel = savedOpt;
        i86Statics.features = savedFeatures;
        i86Statics.forceFPEmulate = savedEmulate;
    }
    // Configuration and control word are handed over when the processor is made, so a test sets
    // fpConfig and fpcsr before calling this or run(). A zero quietNaN32 stands for no
    // configuration at all, which is the case in CryptoEngine; LaneEngine fills it in during
    // SetUp.
    void fresh() { make("cryptotiny", &cAttrs, fpConfig.quietNaN32 ? &fpConfig : nullptr, fpcsr); }

    // Runs the operation over the rows: v1, v2 loaded, v0 and v3 cleared, the operation, all four
    // stored.
    std::vector<Row> run(std::function<void()> op, std::vector<Row> rows) {
        // Registering the emitter under a new index gives each run its own OP word. The processor
        // made below remains in cpu after the function returns, and the lane tests use it to fetch
        // the matching FP configuration and to call the lane runners.
        ops().push_back(std::move(op));
        uint32_t index = uint32_t(ops().size() - 1);
        fresh();
        // r1 counts the remaining rows and r2 walks the table. The count is tested at the bottom
        // of the loop, so at least one row is required: starting from zero, r1 would wrap to
        // 0xffffffff and the loop would run on past the table. The row count must also fit in 16
        // bits.
        std::vector<uint32_t> program = {
            word(LI, 1, 0, uint32_t(rows.size())),
            word(LI, 2, 0, uint32_t(TABLE)),
            word(LDQ, 2, 2, 0), // loop
            word(LDQ, 3, 2, 8),
            word(LDQ, 4, 2, 16),
            word(LDQ, 5, 2, 24),
            word(OP, 0, 0, 0), // clear v0 and v3
            word(OP, 0, 0, index),
            word(STQ, 0, 2, 32),
            word(STQ, 1, 2, 40),
            word(STQ, 6, 2, 48),
            word(STQ, 7, 2, 56),
            word(STQ, 2, 2, 0), // v1 and v2 back, as the operation left them
            word(STQ, 3, 2, 8),
            word(STQ, 4, 2, 16),
            word(STQ, 5, 2, 24),
            word(ADDI, 2, 0, sizeof(Row)),
            word(ADDI, 1, 0, 0xffff),
            word(BNE, 1, 0, uint32_t(-16)),
            word(EXIT),
        };
        // The same buffer supplies the operands and receives the results, so the returned rows
        // hold a and b as the operation left them. A caller that needs the original operands of an
        // overwriting operation must keep its own copy.
        runProgram(program, PROGRAM, rows.data(), rows.size() * sizeof(Row));
        return rows;
    }

    // These three hold the process-wide settings between save() and restore().
    uint8_t savedOpt = 0;
    uint64_t savedFeatures = 0;
    uint8_t savedEmulate = 0;
    // Zero-initialised, so a fixture that does not fill it in runs without an FP configuration.
    pcFPUConfig fpConfig{};
    uint32_t fpcsr = 0x3f; // every FP exception masked
};

// The host feature sets a run is made with: as detected, and with each instruction set the
// code generator may use for these nodes masked off, as CORVANE_DBG_NO_SSE4_1 masks them.
enum Features { ALL, NO_AES, NO_PCLMUL, NONE };

class CryptoEngine : public EngineBase,
                     public testing::TestWithParam<std::tuple<int, Features>> {
  protected:
    static void SetUpTestSuite() { setUpEngine(); }
    void SetUp() override {
        // Must come first, because the switch below modifies one of the settings being saved.
        save(std::get<0>(GetParam()));
        // Feature bits are only cleared here, not set, so no parameter can enable an instruction
        // set the host was not detected to have. The ALL case leaves the detected set alone.
        switch (std::get<1>(GetParam())) {
        case NO_AES: i86Statics.features &= ~I86_FEAT_AES; break;
        case NO_PCLMUL: i86Statics.features &= ~I86_FEAT_PCLMULQDQ; break;
        case NONE: i86Statics.features &= ~(I86_FEAT_AES | I86_FEAT_PCLMULQDQ); break;
        default: break;
        }
    }
    void TearDown() override { restore(); }
};

// Carry-less multiply, bit by bit.
void clmulRef(uint64_t a, uint64_t b, unsigned bits, uint64_t &lo, uint64_t &hi) {
    // The 64-bit width needs its own case because shifting a 64-bit value by 64 is undefined in
    // C++.
    uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    a &= mask;
    b &= mask;
    // Each set bit i of b adds a shifted left by i, with XOR in place of addition so that nothing
    // carries. For 3 times 3 this is 0b11 ^ 0b110 = 0b101, or 5. The accumulator has to be 128
    // bits wide to hold a 64-bit product.
    unsigned __int128 p = 0;
    for (unsigned i = 0; i < bits; i++)
        if (b >> i & 1)
            p ^= (unsigned __int128)a << i;
    // The product is split at the operand width into two halves. For 0xff times 0xff at 8 bits, p
    // is 0x5555 and both halves are 0x55.
    lo = uint64_t(p) & mask;
    hi = uint64_t(p >> bits) & mask;
}

// The list is shared by the four widths, so narrow runs also see operands with bits above their
// width. Those bits must be ignored: at 8 bits 0x8001 has to behave as 0x01, and clmulRef masks
// its operands in the same way.
std::vector<uint64_t> pmulValues() {
    return {0,
            1,
            0xff,
            0x80,
            0xffff,
            0x8001,
            0xffffffffull,
            0x87654321ull,
            0xffffffffffffffffull,
            0x8000000000000000ull,
            0x123456789abcdef0ull,
            0xfedcba9876543210ull,
            0x5555555555555555ull,
            0xd3};
}

// Pairs each value with each value in both orders, 14 times 14 or 196 rows, so a mix-up between
// the two operands has a chance to show.
std::vector<Row> pmulRows() {
    std::vector<Row> rows;
    for (uint64_t a : pmulValues())
        for (uint64_t b : pmulValues())
            rows.push_back({{a, 0}, {b, 0}, {}, {}});
    return rows;
}

TEST_P(CryptoEngine, CarryLessMultiplyMatchesTheReferenceInEveryForm) {
    for (unsigned bits : {8u, 16u, 32u, 64u}) {
        // Size of one half in bytes, which is the distance from the low destination to an adjacent
        // high one.
        unsigned B = bits / 8;
        // MULOP with adjacent destinations (the product at once), with separate ones, and BINOP.
        std::vector<Row> adj = run(
            [=] { vmimtMulopRRR(bits, vmi_PMUL, QB(B), QB(0), Q(2), Q(4), nullptr); }, pmulRows());
        // The high half is the first destination and the low half the second, so here the high
        // half lands in v3 and the low half in v0.
        std::vector<Row> sep = run(
            [=] { vmimtMulopRRR(bits, vmi_PMUL, Q(6), Q(0), Q(2), Q(4), nullptr); }, pmulRows());
        std::vector<Row> bin =
            run([=] { vmimtBinopRRR(bits, vmi_PMUL, Q(0), Q(2), Q(4), nullptr); }, pmulRows());
        // The same register twice.
        std::vector<Row> sq =
            run([=] { vmimtMulopRRR(bits, vmi_PMUL, Q(6), Q(0), Q(2), Q(2), nullptr); },
                pmulRows());
        for (size_t i = 0; i < adj.size(); i++) {
            uint64_t lo, hi;
            clmulRef(adj[i].a.lo, adj[i].b.lo, bits, lo, hi);
            // Up to 32 bits the two adjacent halves together fit in the low quadword: at 8 bits,
            // halves of 0x55 and 0x55 read as 0x5555. At 64 bits the high half fills the next
            // quadword instead, and the shift by 64 would be undefined.
            uint64_t wantAdj = bits == 64 ? lo : lo | hi << bits;
            EXPECT_EQ(adj[i].out0.lo, wantAdj) << bits << " row " << i;
            EXPECT_EQ(adj[i].out0.hi, bits == 64 ? hi : 0) << bits << " row " << i;
            EXPECT_EQ(sep[i].out0.lo, lo) << bits << " row " << i;
            EXPECT_EQ(sep[i].out3.lo, hi) << bits << " row " << i;
            EXPECT_EQ(bin[i].out0.lo, lo) << bits << " row " << i;
            // BINOP delivers just the low half, so v3 must still hold the zero it was cleared to.
            EXPECT_EQ(bin[i].out3.lo, 0u);
            // The squaring run used v1 for both operands, so its reference is a times a and the
            // row's b plays no part.
            clmulRef(adj[i].a.lo, adj[i].a.lo, bits, lo, hi);
            EXPECT_EQ(sq[i].out0.lo, lo) << bits << " row " << i;
            EXPECT_EQ(sq[i].out3.lo, hi) << bits << " row " << i;
        }
    }
}

TEST_P(CryptoEngine, CarryLessMultiplyKnownProducts) {
    // 0xff x 0xff is 0x5555; all ones at 64 bits give alternate bits over 127 bits; x^63 x^63 is
    // x^126; the constant forms fold nothing away.
    std::vector<Row> r8 = run(
        [] { vmimtMulopRRR(8, vmi_PMUL, QB(1), QB(0), Q(2), Q(4), nullptr); },
        {{{0xff, 0}, {0xff, 0}, {}, {}}});
    // Product bit n is the parity of n + 1 overlapping ones up to bit 7 and of 15 - n above it.
    // That is odd exactly for even n, which sets bits 0, 2 and so on up to 14.
    EXPECT_EQ(r8[0].out0.lo, 0x5555u);
    std::vector<Row> r8b = run([] { vmimtBinopRCC(8, vmi_PMUL, Q(0), 0xff, 0xff, nullptr); },
                               {{{0, 0}, {0, 0}, {}, {}}});
    // The same product through BINOP with two constant operands, cut to its low 8 bits.
    EXPECT_EQ(r8b[0].out0.lo, 0x55u);
    std::vector<Row> r64 = run(
        [] { vmimtMulopRRR(64, vmi_PMUL, Q(1), Q(0), Q(2), Q(4), nullptr); },
        {{{~0ull, 0}, {~0ull, 0}, {}, {}},
         {{1ull << 63, 0}, {1ull << 63, 0}, {}, {}},
         {{0x0000000000000003ull, 0}, {0x0000000000000003ull, 0}, {}, {}}});
    EXPECT_EQ(r64[0].out0, (Block{0x5555555555555555ull, 0x5555555555555555ull}));
    // Bit 126 of the product is bit 62 of the high quadword.
    EXPECT_EQ(r64[1].out0, (Block{0, 1ull << 62}));
    EXPECT_EQ(r64[2].out0, (Block{5, 0}));
    std::vector<Row> rc = run([] { vmimtBinopRRC(32, vmi_PMUL, Q(0), Q(2), 0x3, nullptr); },
                              {{{0x80000001ull, 0}, {0, 0}, {}, {}}});
    // 0x80000001 ^ 0x100000002 is 0x180000003, and BINOP at 32 bits drops the top bit.
    EXPECT_EQ(rc[0].out0.lo, 0x80000003ull);
    std::vector<Row> rcr = run([] { vmimtBinopRCR(16, vmi_PMUL, Q(0), 0x100, Q(4), nullptr); },
                               {{{0, 0}, {0x1234, 0}, {}, {}}});
    // Multiplying by 0x100 shifts left by eight, giving 0x123400, of which 16 bits remain.
    EXPECT_EQ(rcr[0].out0.lo, 0x3400u);
}

// FIPS-197 appendix B: the example key and block, and the key schedule.
const uint8_t fipsKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                             0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t fipsPlain[16] = {0x32, 0x43, 0xf6, 0xa8, 0x88, 0x5a, 0x30, 0x8d,
                               0x31, 0x31, 0x98, 0xa2, 0xe0, 0x37, 0x07, 0x34};
const uint8_t fipsCipher[16] = {0x39, 0x25, 0x84, 0x1d, 0x02, 0xdc, 0x09, 0xfb,
                                0xdc, 0x11, 0x85, 0x97, 0x19, 0x6a, 0x0b, 0x32};

// Round keys 0-10 by the standard expansion (written here independently of the evaluators).
std::vector<Block> roundKeys() {
    static const uint8_t sboxRow[256] = {
        0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab,
        0x76, 0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4,
        0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71,
        0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2,
        0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6,
        0xb3, 0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb,
        0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45,
        0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5,
        0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44,
        0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a,
        0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49,
        0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d,
        0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08, 0xba, 0x78, 0x25,
        0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70, 0x3e,
        0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1,
        0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
        0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb,
        0x16};
    // Eleven round keys of 16 bytes, built as 44 words of four bytes, with word i at offset 4 * i.
    uint8_t w[176];
    memcpy(w, fipsKey, 16);
    uint8_t rcon = 1;
    // Each new word is the word four places back XORed with the previous word, which is
    // transformed first at the start of a round key.
    for (unsigned i = 4; i < 44; i++) {
        uint8_t t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % 4 == 0) {
            // The first byte is saved because the rotation needs it last, after t[0] has already
            // been overwritten.
            uint8_t t0 = t[0];
            t[0] = uint8_t(sboxRow[t[1]] ^ rcon);
            t[1] = sboxRow[t[2]];
            t[2] = sboxRow[t[3]];
            t[3] = sboxRow[t0];
            // Doubles the round constant in the AES field. It passes through 1, 2, 4 and so on to
            // 0x80, whose doubling overflows the byte and is reduced to 0x1b, and then to 0x36.
            // The ten values match the ten round keys derived here.
            rcon = uint8_t((rcon << 1) ^ (rcon & 0x80 ? 0x1b : 0));
        }
        for (unsigned k = 0; k < 4; k++)
            w[4 * i + k] = uint8_t(w[4 * (i - 4) + k] ^ t[k]);
    }
    std::vector<Block> keys(11);
    // Works as one copy because eleven blocks of 16 bytes without padding occupy exactly 176
    // bytes.
    memcpy(keys.data(), w, 176);
    return keys;
}

TEST_P(CryptoEngine, FipsExampleCipherRoundByRound) {
    std::vector<Block> k = roundKeys();
    // The round-1 key of the appendix.
    EXPECT_EQ(k[1], (Block{0xb12c548817fefaa0ull, 0x05766c2a3939a323ull}));
    Block state = bytesToBlock(fipsPlain);
    // AESENC1 adds its key at the end of the step, so the initial key addition has to be done
    // before round 1. Here the host does it; the one-block test emits it as guest operations.
    state.lo ^= k[0].lo;
    state.hi ^= k[0].hi;
    // Rounds 1-9 with AESENC1, the last with AESENC1L, each a run of its own on the previous
    // state.
    for (unsigned r = 1; r <= 10; r++) {
        // The final AES round has no MixColumns, hence a separate operation for round 10.
        vmiBinop op = r == 10 ? vmi_AESENC1L : vmi_AESENC1;
        std::vector<Row> out =
            run([=] { vmimtBinopRRR(128, op, V(0), V(1), V(2), nullptr); },
                {{state, k[r], {}, {}}});
        if (r == 1) {
            // Start of round 2 in the appendix.
            const uint8_t round2[16] = {0xa4, 0x9c, 0x7f, 0xf2, 0x68, 0x9f, 0x35, 0x2b,
                                        0x6b, 0x5b, 0xea, 0x43, 0x02, 0x6a, 0x50, 0x49};
            EXPECT_EQ(out[0].out0, bytesToBlock(round2));
        }
        // The engine's own output feeds the next round, so an error in one round carries through
        // to the final comparison; the check after round 1 helps to tell an early failure from a
        // late one.
        state = out[0].out0;
    }
    EXPECT_EQ(state, bytesToBlock(fipsCipher));

    // Decryption by the equivalent inverse cipher: AESIMC makes the round keys.
    Block s = bytesToBlock(fipsCipher);
    // Decryption undoes the last key addition first, with round key 10 used as it stands.
    s.lo ^= k[10].lo;
    s.hi ^= k[10].hi;
    // The keys are used in descending order. Stopping at 1 keeps the unsigned counter from
    // wrapping and leaves key 0 for the last step, which takes it unmixed.
    for (unsigned r = 9; r >= 1; r--) {
        std::vector<Row> out = run(
            [=] {
                // AESDEC1 adds its key after InvMixColumns, so the encryption key must pass
                // through InvMixColumns too. The transformed key is put in v3, which this test
                // does not compare, and has to be ready before the next line reads it.
                vmimtUnopRR(128, vmi_AESIMC, V(3), V(2), nullptr);
                vmimtBinopRRR(128, vmi_AESDEC1, V(0), V(1), V(3), nullptr);
            },
            {{s, k[r], {}, {}}});
        s = out[0].out0;
    }
    std::vector<Row> last =
        run([=] { vmimtBinopRRR(128, vmi_AESDEC1L, V(0), V(1), V(2), nullptr); },
            {{s, k[0], {}, {}}});
    EXPECT_EQ(last[0].out0, bytesToBlock(fipsPlain));
}

// The whole cipher in one translated block, state kept in one register: the register allocator
// sees the destination as a source of the next step. AESENC2 has its key XOR first.
TEST_P(CryptoEngine, FipsExampleCipherInOneBlock) {
    std::vector<Block> k = roundKeys();
    // Two rows: the FIPS block, and the cipher with AESENC2 (rounds 0-8 AESENC2, AESENC2L with
    // key 9, then key 10 XORed).
    std::vector<Row> rows = {{bytesToBlock(fipsPlain), {}, {}, {}}};
    std::vector<Row> enc1 = run(
        [k] {
            // The state lives in v1, that is Q(2) and Q(3), and the initial key is XORed in as two
            // 64-bit constants.
            vmimtBinopRRC(64, vmi_XOR, Q(2), Q(2), k[0].lo, nullptr);
            vmimtBinopRRC(64, vmi_XOR, Q(3), Q(3), k[0].hi, nullptr);
            // This loop runs during translation and so unrolls into ten rounds inside one guest
            // instruction. The keys are captured by value and end up as constants in the emitted
            // code.
            for (unsigned r = 1; r <= 10; r++) {
                // The key as constants: its low half through the constant operand, the high
                // half through a register.
                vmimtMoveRC(64, Q(4), k[r].lo);
                vmimtMoveRC(64, Q(5), k[r].hi);
                vmimtBinopRRR(128, r == 10 ? vmi_AESENC1L : vmi_AESENC1, V(1), V(1), V(2),
                              nullptr);
            }
            // Copies the finished state into v0, since that is the register run() stores into
            // out0.
            vmimtMoveRR(64, Q(0), Q(2));
            vmimtMoveRR(64, Q(1), Q(3));
        },
        rows);
    EXPECT_EQ(enc1[0].out0, bytesToBlock(fipsCipher));
    std::vector<Row> enc2 = run(
        [k] {
            // With the key XOR at the front of each step, the initial key addition is absorbed
            // into the first step. Ten steps therefore use keys 0 to 9, and key 10 remains for the
            // two XORs after the loop.
            for (unsigned r = 0; r <= 9; r++) {
                vmimtMoveRC(64, Q(4), k[r].lo);
                vmimtMoveRC(64, Q(5), k[r].hi);
                vmimtBinopRRR(128, r == 9 ? vmi_AESENC2L : vmi_AESENC2, V(1), V(1), V(2),
                              nullptr);
            }
            // The last key addition also moves the state from v1 to v0, so no separate copy is
            // needed.
            vmimtBinopRRC(64, vmi_XOR, Q(0), Q(2), k[10].lo, nullptr);
            vmimtBinopRRC(64, vmi_XOR, Q(1), Q(3), k[10].hi, nullptr);
        },
        rows);
    EXPECT_EQ(enc2[0].out0, bytesToBlock(fipsCipher));
}

// Published single-step values: MixColumns of the appendix's first round, the all-zero state.
TEST_P(CryptoEngine, SingleStepsOnKnownBlocks) {
    // The first column shows the mixing: doubling 0xd4 gives 0xb3, tripling 0xbf gives 0xda, and
    // 0xb3 ^ 0xda ^ 0x5d ^ 0x30 is 0x04, the first byte of the mixed block.
    const uint8_t shifted[16] = {0xd4, 0xbf, 0x5d, 0x30, 0xe0, 0xb4, 0x52, 0xae,
                                 0xb8, 0x41, 0x11, 0xf1, 0x1e, 0x27, 0x98, 0xe5};
    const uint8_t mixed[16] = {0x04, 0x66, 0x81, 0xe5, 0xe0, 0xcb, 0x19, 0x9a,
                               0x48, 0xf8, 0xd3, 0x7a, 0x28, 0x06, 0x26, 0x4c};
    std::vector<Row> mc =
        run([] { vmimtUnopRR(128, vmi_AESMC, V(0), V(1), nullptr); },
            {{bytesToBlock(shifted), {}, {}, {}}, {bytesToBlock(mixed), {}, {}, {}}});
    EXPECT_EQ(mc[0].out0, bytesToBlock(mixed));
    std::vector<Row> imc =
        run([] { vmimtUnopRR(128, vmi_AESIMC, V(0), V(1), nullptr); },
            {{bytesToBlock(mixed), {}, {}, {}}});
    // Applies the inverse to the published output, so AESIMC is checked on its own and not merely
    // as the inverse of this engine's AESMC.
    EXPECT_EQ(imc[0].out0, bytesToBlock(shifted));
    // Zero state, zero key: every byte 0x63 after SubBytes; mixing keeps equal columns.
    const Block all63 = {0x6363636363636363ull, 0x6363636363636363ull};
    // With a zero key it makes no difference whether the key is added first or last, and with
    // equal bytes MixColumns changes nothing, because the factors 2, 3, 1 and 1 XOR to 1. All four
    // operations must therefore agree.
    for (vmiBinop op : {vmi_AESENC1, vmi_AESENC1L, vmi_AESENC2, vmi_AESENC2L}) {
        std::vector<Row> z = run([=] { vmimtBinopRCC(128, op, V(0), 0, 0, nullptr); },
                                 {{{}, {}, {}, {}}});
        EXPECT_EQ(z[0].out0, all63) << op;
    }
    // AESMC of a constant (low half only).
    std::vector<Row> mcc =
        run([] { vmimtUnopRC(128, vmi_AESMC, V(0), 0x305dbfd4ull, nullptr); }, {{}});
    // The constant holds the bytes d4 bf 5d 30 in memory order, the first column of the shifted
    // block above, and comes out as 04 66 81 e5. The remaining columns are zero and stay zero
    // under the mixing.
    EXPECT_EQ(mcc[0].out0, (Block{0xe5816604ull, 0}));
}

// Every step on assorted blocks against the host's AES-NI (when the machine has it) and against
// the identities that tie the key-first forms to the key-last ones.
__attribute__((target("aes,sse2"))) Block hostStep(vmiBinop op, Block s, Block k) {
    // The target attribute lets this one function use AES instructions even if the rest of the
    // file is built without them. Running it on a processor that lacks them would fault, so
    // callers check hostHasAES() first.
    __m128i a, b, r;
    memcpy(&a, &s, 16);
    memcpy(&b, &k, 16);
    // Covers the four key-last operations; anything that is not one of the first three is treated
    // as AESDEC1L. The key-first forms have no matching host instruction and are checked through
    // the identity instead.
    switch (op) {
    case vmi_AESENC1: r = _mm_aesenc_si128(a, b); break;
    case vmi_AESENC1L: r = _mm_aesenclast_si128(a, b); break;
    case vmi_AESDEC1: r = _mm_aesdec_si128(a, b); break;
    default: r = _mm_aesdeclast_si128(a, b); break;
    }
    Block out;
    memcpy(&out, &r, 16);
    return out;
}

bool hostHasAES() {
    unsigned a, b, c, d;
    // Bit 25 of ECX in CPUID leaf 1 reports AES-NI. The processor is asked directly, so the host
    // comparison still takes place in runs where the engine's own feature bits are masked off.
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 25));
}

TEST_P(CryptoEngine, EveryStepMatchesTheHostAndTheKeyFirstIdentities) {
    std::vector<Row> rows;
    // A fixed seed makes the rows the same in each run, so a failing row number can be reproduced.
    // It must not be zero, because this shift and XOR generator would then return zero for ever.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (unsigned i = 0; i < 24; i++)
        rows.push_back({{next(), next()}, {next(), next()}, {}, {}});
    rows.push_back({{~0ull, ~0ull}, {0, 0}, {}, {}});
    // The two arrays run in parallel: entry i of one is the same step as entry i of the other,
    // with the key added at the opposite end.
    const vmiBinop keyLast[4] = {vmi_AESENC1, vmi_AESENC1L, vmi_AESDEC1, vmi_AESDEC1L};
    const vmiBinop keyFirst[4] = {vmi_AESENC2, vmi_AESENC2L, vmi_AESDEC2, vmi_AESDEC2L};
    for (unsigned i = 0; i < 4; i++) {
        std::vector<Row> last =
            run([=] { vmimtBinopRRR(128, keyLast[i], V(0), V(1), V(2), nullptr); }, rows);
        // The key-first step of (s, k) is the key-last step of (s ^ k, 0).
        std::vector<Row> first = run(
            [=] {
                // The key-first result goes to v0 before v1 and v2 are modified. The next lines
                // turn v1 into s ^ k and v2 into zero, and the key-last step on those writes v3,
                // so v0 and v3 must match.
                vmimtBinopRRR(128, keyFirst[i], V(0), V(1), V(2), nullptr);
                vmimtBinopRRR(64, vmi_XOR, Q(2), Q(2), Q(4), nullptr);
                vmimtBinopRRR(64, vmi_XOR, Q(3), Q(3), Q(5), nullptr);
                // An XOR of two zero constants clears the key register. It has to come after the
                // two XORs above, which still read the key from Q(4) and Q(5).
                vmimtBinopRCC(64, vmi_XOR, Q(4), 0, 0, nullptr);
                vmimtBinopRCC(64, vmi_XOR, Q(5), 0, 0, nullptr);
                vmimtBinopRRR(128, keyLast[i], V(3), V(1), V(2), nullptr);
            },
            rows);
        for (size_t r = 0; r < rows.size(); r++) {
            // The identity check below does not depend on the host, so the steps remain tied to
            // one another on machines without AES-NI.
            if (hostHasAES()) {
                EXPECT_EQ(last[r].out0, hostStep(keyLast[i], rows[r].a, rows[r].b))
                    << keyLast[i] << " row " << r;
            }
            EXPECT_EQ(first[r].out0, first[r].out3) << keyFirst[i] << " row " << r;
        }
    }
    // InvMixColumns undoes MixColumns, in one block, source and destination the same register.
    std::vector<Row> both = run(
        [] {
            vmimtUnopRR(128, vmi_AESMC, V(1), V(1), nullptr);
            // Keeps the mixed state in v3 so that it can be checked by itself. The round trip
            // alone would also succeed if both operations were wrong in ways that cancel out.
            vmimtMoveRR(64, Q(6), Q(2));
            vmimtMoveRR(64, Q(7), Q(3));
            vmimtUnopRR(128, vmi_AESIMC, V(0), V(1), nullptr);
        },
        rows);
    for (size_t r = 0; r < rows.size(); r++) {
        EXPECT_EQ(both[r].out0, rows[r].a) << r;
        Block mixedHost = rows[r].a;
        // evalAESMC works in place on a byte buffer. The state fills the first 16 bytes and is
        // read back from there; the rest is zero.
        uint8_t block[32] = {};
        memcpy(block, &mixedHost, 16);
        evalAESMC(block);
        memcpy(&mixedHost, block, 16);
        EXPECT_EQ(both[r].out3, mixedHost) << r;
    }
}

std::string paramName(const testing::TestParamInfo<std::tuple<int, Features>> &i) {
    // Indexed by the enumerator, so the order must follow Features. Level 2 with NO_AES becomes
    // O2NoAES, and the names use letters and digits because test names may not contain
    // punctuation.
    static const char *const names[] = {"AllFeatures", "NoAES", "NoPCLMUL", "NoAESNoPCLMUL"};
    return "O" + std::to_string(std::get<0>(i.param)) + names[std::get<1>(i.param)];
}

// Two optimisation levels times four feature sets make eight instances of each test.
INSTANTIATE_TEST_SUITE_P(OptLevelsAndHostFeatures, CryptoEngine,
                         testing::Combine(testing::Values(0, 2),
                                          testing::Values(ALL, NO_AES, NO_PCLMUL, NONE)),
                         paramName);

// Floating-point lanes
// ---------------------------------------------------------------------------------------------

// How the code generator may run floating point: as it likes, everything through the emulation,
// or on a host without SSE4.1, AVX, FMA and F16C (what CORVANE_DBG_NO_SSE4_1 leaves).
enum LaneMode { NATIVE, EMULATED, NO_EXTENSIONS };

class LaneEngine : public EngineBase, public testing::TestWithParam<std::tuple<int, LaneMode>> {
  protected:
    static void SetUpTestSuite() { setUpEngine(); }
    void SetUp() override {
        // Has to precede the switch, which alters the emulation flag or the feature bits that are
        // being saved.
        save(std::get<0>(GetParam()));
        switch (std::get<1>(GetParam())) {
        case EMULATED: i86Statics.forceFPEmulate = 1; break;
        case NO_EXTENSIONS:
            i86Statics.features &= ~(I86_FEAT_SSE4_1 | I86_FEAT_SSE4_2 | I86_FEAT_AVX |
                                     I86_FEAT_FMA | I86_FEAT_F16C | I86_FEAT_AES |
                                     I86_FEAT_PCLMULQDQ);
            break;
        default: break;
        }
        // The values are the default quiet NaNs of the three IEEE widths. A nonzero quietNaN32 is
        // also what makes fresh() pass this configuration to the processor at all.
        fpConfig.quietNaN16 = 0x7e00;
        fpConfig.quietNaN32 = 0x7fc00000;
        fpConfig.quietNaN64 = 0x7ff8000000000000ull;
        fpConfig.indeterminate32 = 0x80000000u;
        fpConfig.indeterminate64 = 0x8000000000000000ull;
    }
    void TearDown() override { restore(); }
};

// The lane width in bits is part of each type code, and BF16 differs from T16 only in the low bits
// below it.
constexpr uint32_t T16 = 0x1010, BF16 = 0x1011, T32 = 0x1020, T64 = 0x1040, I32 = 0x3020,
                   U32 = 0x4020;

// The mask keeps the width and drops the low three bits: 0x1011 & 0xff8 is 0x10, so BF16 has 2
// bytes, and 0x3020 gives 0x20, or 4 bytes.
unsigned bytesOf(uint32_t type) { return (type & 0xff8) / 8; }

// Lane values of a type: edges (zeros, infinities, NaNs, subnormals, extremes, halves) and
// ordinary numbers.
std::vector<uint64_t> laneValues(uint32_t type) {
    switch (type) {
    case T16:
        // The edges sit next to one another: 0x03ff is the largest subnormal, 0x0400 the smallest
        // normal and 0x7bff the largest finite number. 0x7d01 is a NaN with its quiet bit clear,
        // so using it raises the invalid flag.
        return {0, 0x8000, 0x7c00, 0xfc00, 0x7e00, 0x7d01, 1, 0x03ff, 0x0400, 0x7bff, 0x3c00,
                0x3e00, 0xc100, 0x3555, 0x4248, 0xbc01};
    case BF16:
        return {0, 0x8000, 0x7f80, 0xff80, 0x7fc0, 0x7f81, 1, 0x007f, 0x0080, 0x7f7f, 0x3f80,
                0x3fc0, 0xc000, 0x3eab, 0x4049, 0xbf81};
    case T32:
        // 0x4f000000 is 2 to the 31st, one past the largest signed 32-bit integer, and 0xcf000001
        // lies just below the smallest. They exercise out-of-range conversion to integers.
        return {0,          0x80000000u, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0x7fa00001u,
                1,          0x007fffffu, 0x00800000u, 0x7f7fffffu, 0x3f800000u, 0x3fc00000u,
                0xc0200000u, 0x3dcccccdu, 0x4f000000u, 0xcf000001u, 0x40490fdbu};
    case T64:
        return {0,
                0x8000000000000000ull,
                0x7ff0000000000000ull,
                0xfff0000000000000ull,
                0x7ff8000000000000ull,
                0x7ff4000000000001ull,
                1,
                0x0010000000000000ull,
                0x7fefffffffffffffull,
                0x3ff0000000000000ull,
                0x3ff8000000000000ull,
                0xc004000000000000ull,
                0x3fb999999999999aull,
                0x41e0000000000000ull,
                0x400921fb54442d18ull};
    default:
        // Used for integer sources. 0x01000001 is 2 to the 24th plus 1, which a single cannot hold
        // exactly, so converting it has to round.
        return {0, 1, 0xffffffffu, 0x7fffffffu, 0x80000000u, 12345, 0x01000001u, 0xfffffff3u};
    }
}

// Rows whose lanes mix the values of the types, each lane from its own pseudo-random pick.
std::vector<Row> laneRows(uint32_t typeA, uint32_t typeB, unsigned lanesA, unsigned lanesB) {
    // The generator starts from the same seed on each call, so the same arguments give the same
    // rows.
    std::vector<uint64_t> va = laneValues(typeA), vb = laneValues(typeB);
    uint64_t x = 0x2545f4914f6cdd1dull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<Row> rows;
    for (unsigned r = 0; r < 48; r++) {
        Row row{};
        // Lanes beyond the requested count stay zero. The lane count times the lane size must not
        // exceed the 16 bytes of these buffers.
        uint8_t a[16] = {}, b[16] = {};
        for (unsigned i = 0; i < lanesA; i++) {
            // The position moves with the row and the lane, plus a small random step, so
            // neighbouring lanes tend to differ. The second operand advances three places per row
            // instead of one, so that edge values meet different partners.
            uint64_t v = va[(r + i * 7 + next() % 3) % va.size()];
            memcpy(a + i * bytesOf(typeA), &v, bytesOf(typeA));
        }
        for (unsigned i = 0; i < lanesB; i++) {
            uint64_t v = vb[(r * 3 + i + next() % 5) % vb.size()];
            memcpy(b + i * bytesOf(typeB), &v, bytesOf(typeB));
        }
        memcpy(&row.a, a, 16);
        memcpy(&row.b, b, 16);
        rows.push_back(row);
    }
    return rows;
}

enum LaneKind { L_CONV, L_UNOP, L_BINOP, L_TERNOP, L_CMP };

// One operation to test. srcType matters for conversions alone, and for comparisons op is not an
// operation number but a flag, 0 or 1, passed on to the compare.
struct LaneCase {
    LaneKind kind;
    uint32_t type, srcType, op;
    unsigned lanes;
};

// The flags register: the low byte of v3.
vmiReg laneFlags() { return QB(48); }

void morphLaneCase(const LaneCase &c) {
    vmiReg f = laneFlags();
    switch (c.kind) {
    case L_CONV:
        // The operand assignment here has to mirror the direct runner calls in the test below: v1
        // is row.a, v2 is row.b, and the result goes to v0.
        vmimtFConvertSimdRR(c.lanes, vmiFType(c.type), V(0), vmiFType(c.srcType), V(1),
                            vmi_FPR_CURRENT, f, nullptr);
        break;
    case L_UNOP:
        vmimtFUnopSimdRR(vmiFType(c.type), c.lanes, vmiFUnop(c.op), V(0), V(1), f, nullptr);
        break;
    case L_BINOP:
        vmimtFBinopSimdRRR(vmiFType(c.type), c.lanes, vmiFBinop(c.op), V(0), V(1), V(2), f,
                           nullptr);
        break;
    case L_TERNOP:
        // v1 serves as both the first and the third operand, since a row carries two inputs. The
        // reference call passes row.a twice for the same reason.
        vmimtFTernopSimdRRRR(vmiFType(c.type), c.lanes, vmiFTernop(c.op), V(0), V(1), V(2), V(1),
                             f, false, nullptr);
        break;
    case L_CMP:
        // The relation values 8, 4, 2 and 1 and the flag taken from op must be the same as those
        // given to pcGetFCompareDesc in the test.
        vmimtFCompareSimdRRC(8, vmiFType(c.type), c.lanes, V(0), V(1), V(2), f, c.op != 0, 8, 4,
                             2, 1, nullptr);
        break;
    }
}

TEST_P(LaneEngine, EveryLaneCountAndTypeMatchesTheLaneRunners) {
    const unsigned FADD = vmi_FADD, FMUL = vmi_FMUL, FDIV = vmi_FDIV, FMIN = vmi_FMIN,
                   FSQRT = vmi_FSQRT, FMADD = vmi_FMADD;
    std::vector<LaneCase> cases;
    for (auto [type, lanes] : std::initializer_list<std::pair<uint32_t, unsigned>>{
             {T32, 4}, {T32, 3}, {T32, 2}, {T32, 1}, {T64, 2}, {T64, 1}, {T16, 8}, {T16, 5},
             {T16, 1}, {BF16, 8}, {BF16, 2}}) {
        // Lane counts that do not fill the register, such as three singles or five halves, also
        // check that the remaining lanes of v0 are left at zero.
        for (unsigned op : {FADD, FMUL, FDIV, FMIN})
            cases.push_back({L_BINOP, type, 0, op, lanes});
        cases.push_back({L_UNOP, type, 0, FSQRT, lanes});
        cases.push_back({L_TERNOP, type, 0, FMADD, lanes});
        cases.push_back({L_CMP, type, 0, 0, lanes});
        cases.push_back({L_CMP, type, 0, 1, lanes});
    }
    cases.push_back({L_CONV, T32, T16, 0, 4});
    cases.push_back({L_CONV, T16, T32, 0, 4});
    cases.push_back({L_CONV, T32, BF16, 0, 4});
    cases.push_back({L_CONV, BF16, T32, 0, 4});
    cases.push_back({L_CONV, T16, T64, 0, 2});
    cases.push_back({L_CONV, T32, T64, 0, 2});
    cases.push_back({L_CONV, T64, T32, 0, 2});
    cases.push_back({L_CONV, I32, T32, 0, 4});
    cases.push_back({L_CONV, U32, T32, 0, 3});
    cases.push_back({L_CONV, T32, I32, 0, 4});
    for (const LaneCase &c : cases) {
        // Derives the rounding mode from the case, so the list as a whole varies it without
        // multiplying the number of runs. It is put in the control word from bit 8 up, above the
        // six exception masks, and must be set before run() makes the processor.
        unsigned mode = (c.lanes + c.op) % 4; // the rounding modes in turn
        fpcsr = 0x3f | mode << 8;
        uint32_t srcType = c.kind == L_CONV ? c.srcType : c.type;
        std::vector<Row> rows = run([c] { morphLaneCase(c); },
                                    laneRows(srcType, srcType, c.lanes, c.lanes));
        // Taken from the processor that run() left behind, so the runners work with the same
        // configuration as the translated code.
        const pcFPUConfig *cfg = pcGetFPUConfig(cpu);
        // Most rows produce some nonzero lane: the operation really ran.
        size_t nonzero = 0;
        for (const Row &row : rows)
            nonzero += !(row.out0 == Block{0, 0});
        // Guards against an empty success: if neither side computed anything, zeros would compare
        // equal to zeros throughout.
        EXPECT_GT(nonzero, rows.size() / 2) << "kind " << c.kind << " op " << c.op;
        for (size_t r = 0; r < rows.size(); r++) {
            // The expected block starts at zero to match the cleared v0, so a case with few lanes
            // can still be compared as a whole block.
            uint8_t want[16] = {}, flags = 0;
            // This is the row as it came back from guest memory. None of these cases writes v1 or
            // v2, so a and b are still the operands that went in.
            const Row &row = rows[r];
            switch (c.kind) {
            case L_CONV:
                pcFConvertSimdRR(cpu,
                                 pcGetFConvertDesc(cpu, uint8_t(c.lanes), c.type, c.srcType, cfg,
                                                   FPR_CURRENT, 0),
                                 want, &row.a, &flags);
                break;
            case L_UNOP:
                pcFUnopSimdRR(cpu,
                              pcGetFUnopDesc(cpu, c.type, uint8_t(c.lanes), c.op, cfg,
                                             FPR_CURRENT, 0),
                              want, &row.a, &flags);
                break;
            case L_BINOP:
                pcFBinopSimdRRR(cpu,
                                pcGetFBinopDesc(cpu, c.type, uint8_t(c.lanes), c.op, cfg,
                                                FPR_CURRENT, 0),
                                want, &row.a, &row.b, &flags);
                break;
            case L_TERNOP:
                pcFTernopSimdRRRR(cpu,
                                  pcGetFTernopDesc(cpu, c.type, uint8_t(c.lanes), c.op, cfg,
                                                   FPR_CURRENT, 0, 0),
                                  want, &row.a, &row.b, &row.a, &flags);
                break;
            case L_CMP:
                pcFCompareSimdRRC(cpu,
                                  pcGetFCompareDesc(cpu, 8, c.type, uint8_t(c.lanes),
                                                    uint8_t(c.op), 8, 4, 2, 1, cfg, 0),
                                  want, &row.a, &row.b, &flags);
                break;
            }
            Block w;
            memcpy(&w, want, 16);
            ASSERT_EQ(row.out0, w) << "kind " << c.kind << " type 0x" << std::hex << c.type
                                   << " src 0x" << c.srcType << " op " << std::dec << c.op
                                   << " lanes " << c.lanes << " row " << r << " a " << row.a
                                   << " b " << row.b;
            // The flags occupy the low byte of v3, hence the mask.
            ASSERT_EQ(int(row.out3.lo & 0xff), int(flags))
                << "flags: kind " << c.kind << " type 0x" << std::hex << c.type << " op "
                << std::dec << c.op << " lanes " << c.lanes << " row " << r << " a " << row.a
                << " b " << row.b;
        }
    }
}

// Lanes over two registers: v0:v1 = op(v1:v2, v1:v2), the destination overlapping the sources
// (every lane group is computed before any is stored).
TEST_P(LaneEngine, WideLaneGroupsOverlappingTheirSources) {
    struct Wide {
        LaneKind kind;
        uint32_t type, op;
        unsigned lanes;
    };
    const Wide cases[] = {{L_BINOP, T32, vmi_FADD, 8}, {L_BINOP, T32, vmi_FMUL, 8},
                          {L_BINOP, T64, vmi_FDIV, 4}, {L_BINOP, T64, vmi_FSUB, 4},
                          {L_UNOP, T64, vmi_FSQRT, 4}, {L_UNOP, T32, vmi_FSQRT, 8}};
    for (const Wide &c : cases) {
        // Fills both input registers completely, as the operation reads 32 bytes starting at v1.
        std::vector<Row> rows = laneRows(c.type, c.type, 16 / bytesOf(c.type), 16 / bytesOf(c.type));
        std::vector<Row> out = run(
            [c] {
                if (c.kind == L_BINOP)
                    vmimtFBinopSimdRRR(vmiFType(c.type), c.lanes, vmiFBinop(c.op), V(0), V(1),
                                       V(1), laneFlags(), nullptr);
                else
                    vmimtFUnopSimdRR(vmiFType(c.type), c.lanes, vmiFUnop(c.op), V(0), V(1),
                                     laneFlags(), nullptr);
            },
            rows);
        const pcFPUConfig *cfg = pcGetFPUConfig(cpu);
        for (size_t r = 0; r < rows.size(); r++) {
            // The operands come from the original rows, because the run overwrote v1 with the
            // upper half of the result. The two blocks lie next to each other in the array just as
            // v1 and v2 do in the state.
            Block in[2] = {rows[r].a, rows[r].b}, want[2];
            uint8_t flags = 0;
            if (c.kind == L_BINOP)
                pcFBinopSimdRRR(cpu,
                                pcGetFBinopDesc(cpu, c.type, uint8_t(c.lanes), c.op, cfg,
                                                FPR_CURRENT, 0),
                                want, in, in, &flags);
            else
                pcFUnopSimdRR(cpu,
                              pcGetFUnopDesc(cpu, c.type, uint8_t(c.lanes), c.op, cfg,
                                             FPR_CURRENT, 0),
                              want, in, &flags);
            ASSERT_EQ(out[r].out0, want[0]) << "op " << c.op << " row " << r;
            // The second half of the destination is v1, which run() stores back into the row's
            // first field.
            ASSERT_EQ(out[r].a, want[1]) << "op " << c.op << " row " << r;
            // v2 is a source but not part of the destination, so it must come back unchanged.
            ASSERT_EQ(out[r].b, rows[r].b) << "op " << c.op << " row " << r;
            ASSERT_EQ(int(out[r].out3.lo & 0xff), int(flags)) << "op " << c.op << " row " << r;
        }
    }
}

// The emulation entry, counted: lanes of ordinary values stay on the host as whole packed
// groups; a group with a NaN or subnormal lane leaves the fast path once for the node.
constexpr unsigned SLOT_EMULATE_FP = 61;
// Has to agree with the signature of the function stored in the callback slot, since the pointer
// is converted without any check.
typedef uint32_t (*EmulateFn)(vmiProcessorP, const void *);
EmulateFn realEmulate;
unsigned emulateCalls;
uint32_t countingEmulate(vmiProcessorP processor, const void *record) {
    // Counts and then forwards to the original function, so results are the same as without the
    // counter.
    emulateCalls++;
    return realEmulate(processor, record);
}

TEST_P(LaneEngine, OrdinaryLanesStayOnTheHost) {
    bool emulatedRun = std::get<1>(GetParam()) == EMULATED;
    // The original pointer is kept for forwarding and for putting back at the end. The table is
    // shared by the whole process, and the checks in this test use EXPECT, not ASSERT, so a failed
    // one does not return before the slot is restored.
    realEmulate = reinterpret_cast<EmulateFn>(i86Statics.callbacks[SLOT_EMULATE_FP]);
    i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(&countingEmulate);
    // Places x in the lower lane and y in the upper lane of a quadword.
    auto pack32 = [](float x, float y) {
        uint32_t a, b;
        memcpy(&a, &x, 4);
        memcpy(&b, &y, 4);
        return uint64_t(a) | uint64_t(b) << 32;
    };
    auto bits64 = [](double d) {
        uint64_t u;
        memcpy(&u, &d, 8);
        return u;
    };
    // Rows are divided by expectation: an ordinary row should not reach the emulation entry unless
    // it is forced, and an unusual row should reach it once. Unusual includes results as well as
    // operands: halves 0x0400 and 0x8401 are both normal, yet their sum is a subnormal, -2 to the
    // power -24.
    struct Case {
        uint32_t type, op;
        unsigned lanes;
        std::vector<Row> ordinary, unusual;
    };
    const std::vector<Case> cases = {
        {T32, vmi_FADD, 4,
         {{{pack32(1, 2), pack32(3, 4)}, {pack32(0.5f, 0.25f), pack32(-8, 1e10f)}, {}, {}}},
         {{{pack32(1, 2), 0x7fc00000ull}, {pack32(1, 1), pack32(1, 1)}, {}, {}},
          {{pack32(1, 2), 1}, {pack32(1, 1), pack32(1, 1)}, {}, {}}}},
        {T64, vmi_FMUL, 2,
         {{{bits64(1.5), bits64(-3)}, {bits64(2), bits64(0.1)}, {}, {}}},
         {{{bits64(1e300), bits64(1)}, {bits64(1e300), bits64(1)}, {}, {}}}},
        {T64, vmi_FSQRT, 2,
         {{{bits64(2), bits64(9)}, {}, {}, {}}},
         {{{bits64(2), bits64(-1)}, {}, {}, {}}}},
        // Single half-precision lanes.
        {T16, vmi_FADD, 1,
         {{{0x3c00, 0}, {0x4000, 0}, {}, {}}, {{0x3555, 0}, {0xbc01, 0}, {}, {}},
          {{0, 0}, {0x7bff, 0}, {}, {}}},
         {{{0x7bff, 0}, {0x7bff, 0}, {}, {}}, {{1, 0}, {0x3c00, 0}, {}, {}},
          {{0x7e00, 0}, {0x3c00, 0}, {}, {}}, {{0x0400, 0}, {0x8401, 0}, {}, {}}}},
        {T16, vmi_FSQRT, 1,
         {{{0x4000, 0}, {}, {}, {}}, {{0x4400, 0}, {}, {}, {}}},
         {{{0xc000, 0}, {}, {}, {}}, {{0x7c00, 0}, {}, {}, {}}}},
    };
    for (const Case &c : cases) {
        std::vector<Row> rows = c.ordinary;
        rows.insert(rows.end(), c.unusual.begin(), c.unusual.end());
        // Reset just before the run and read right after it, so the count covers the translated
        // code alone.
        emulateCalls = 0;
        std::vector<Row> out = run(
            [c] {
                // Unary and binary operations share the op field, so this test works only while
                // the number of vmi_FSQRT differs from those of the binary operations in the list.
                if (c.op == vmi_FSQRT)
                    vmimtFUnopSimdRR(vmiFType(c.type), c.lanes, vmiFUnop(c.op), V(0), V(1),
                                     laneFlags(), nullptr);
                else
                    vmimtFBinopSimdRRR(vmiFType(c.type), c.lanes, vmiFBinop(c.op), V(0), V(1),
                                       V(2), laneFlags(), nullptr);
            },
            rows);
        // Halves stay on the host with or without F16C (integer code widens and narrows them).
        size_t want = emulatedRun ? rows.size() : c.unusual.size();
        // One call per row is expected, not one per lane. The four-lane addition has one ordinary
        // and two unusual rows, so it makes two calls normally and three when emulation is forced.
        EXPECT_EQ(emulateCalls, want) << "op " << c.op << " type 0x" << std::hex << c.type;
        const pcFPUConfig *cfg = pcGetFPUConfig(cpu);
        for (size_t r = 0; r < rows.size(); r++) {
            Block want{0, 0};
            uint8_t flags = 0;
            if (c.op == vmi_FSQRT)
                pcFUnopSimdRR(cpu, pcGetFUnopDesc(cpu, c.type, uint8_t(c.lanes), c.op, cfg,
                                                  FPR_CURRENT, 0),
                              &want, &rows[r].a, &flags);
            else
                pcFBinopSimdRRR(cpu, pcGetFBinopDesc(cpu, c.type, uint8_t(c.lanes), c.op, cfg,
                                                     FPR_CURRENT, 0),
                                &want, &rows[r].a, &rows[r].b, &flags);
            EXPECT_EQ(out[r].out0, want) << "op " << c.op << " row " << r;
            EXPECT_EQ(int(out[r].out3.lo & 0xff), int(flags)) << "op " << c.op << " row " << r;
        }
    }
    i86Statics.callbacks[SLOT_EMULATE_FP] = reinterpret_cast<void *>(realEmulate);
}

// Half precision computed in single and rounded again: random halves (most of them normal), every
// operation, every host rounding mode, against the lane runners.
TEST_P(LaneEngine, HalfPrecisionInEveryRoundingMode) {
    uint64_t x = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    // Any 16-bit pattern is a valid half, so the low bits of the generator can be used directly.
    // The rows are reused for each mode and operation.
    std::vector<Row> rows;
    for (unsigned i = 0; i < 400; i++)
        rows.push_back({{next() & 0xffff, 0}, {next() & 0xffff, 0}, {}, {}});
    for (unsigned mode = 0; mode < 4; mode++) {
        for (unsigned op : {unsigned(vmi_FADD), unsigned(vmi_FSUB), unsigned(vmi_FMUL),
                            unsigned(vmi_FDIV), unsigned(vmi_FSQRT)}) {
            fpcsr = 0x3f | mode << 8;
            // Selects between the unary and binary forms both for the translated code and for the
            // reference, so the two stay in step.
            bool unop = op == vmi_FSQRT;
            std::vector<Row> out = run(
                [=] {
                    if (unop)
                        vmimtFUnopRR(vmiFType(T16), vmiFUnop(op), Q(0), Q(2), laneFlags(),
                                     nullptr);
                    else
                        vmimtFBinopRRR(vmiFType(T16), vmiFBinop(op), Q(0), Q(2), Q(4),
                                       laneFlags(), nullptr);
                },
                rows);
            const pcFPUConfig *cfg = pcGetFPUConfig(cpu);
            for (size_t r = 0; r < rows.size(); r++) {
                Block want{0, 0};
                uint8_t flags = 0;
                if (unop)
                    pcFUnopSimdRR(cpu, pcGetFUnopDesc(cpu, T16, 1, op, cfg, FPR_CURRENT, 0),
                                  &want, &rows[r].a, &flags);
                else
                    pcFBinopSimdRRR(cpu, pcGetFBinopDesc(cpu, T16, 1, op, cfg, FPR_CURRENT, 0),
                                    &want, &rows[r].a, &rows[r].b, &flags);
                ASSERT_EQ(out[r].out0, want) << "op " << op << " mode " << mode << " a "
                                             << rows[r].a << " b " << rows[r].b;
                ASSERT_EQ(int(out[r].out3.lo & 0xff), int(flags))
                    << "op " << op << " mode " << mode << " a " << rows[r].a << " b "
                    << rows[r].b;
            }
        }
        // Conversions: halves to single and double, singles (mostly within the half range,
        // with some beyond it and some special) to half.
        std::vector<Row> singles;
        for (unsigned i = 0; i < 400; i++) {
            uint64_t v = next();
            // Sign and fraction come from the random value and the exponent field is forced into
            // 100 to 139, which means magnitudes from 2 to the -27 up to just under 2 to the 13.
            // The lower end falls below the smallest half subnormal, 2 to the -24.
            uint32_t bits = uint32_t(v & 0x807fffff) | uint32_t(((v >> 40) % 40 + 100) << 23);
            if (i % 50 == 0)
                bits = uint32_t(v >> 32); // anything
            singles.push_back({{bits, 0}, {}, {}, {}});
        }
        for (auto [dst, src] : std::initializer_list<std::pair<uint32_t, uint32_t>>{
                 {T32, T16}, {T64, T16}, {T16, T32}}) {
            fpcsr = 0x3f | mode << 8;
            // Conversions from half reuse the random halves. The single inputs are generated anew
            // for each rounding mode from the continuing sequence, so the modes see different
            // values.
            const std::vector<Row> &in = src == T16 ? rows : singles;
            std::vector<Row> out = run(
                [=] {
                    vmimtFConvertRR(vmiFType(dst), Q(0), vmiFType(src), Q(2), vmi_FPR_CURRENT,
                                    laneFlags(), nullptr);
                },
                in);
            const pcFPUConfig *cfg = pcGetFPUConfig(cpu);
            for (size_t r = 0; r < in.size(); r++) {
                // A full zero block, although one lane is converted, so that a write beyond the
                // destination lane of v0 would be noticed.
                Block want{0, 0};
                uint8_t flags = 0;
                pcFConvertSimdRR(cpu, pcGetFConvertDesc(cpu, 1, dst, src, cfg, FPR_CURRENT, 0),
                                 &want, &in[r].a, &flags);
                ASSERT_EQ(out[r].out0, want) << std::hex << "0x" << src << " to 0x" << dst
                                             << " mode " << mode << " value " << in[r].a;
                ASSERT_EQ(int(out[r].out3.lo & 0xff), int(flags))
                    << std::hex << "0x" << src << " to 0x" << dst << " mode " << mode
                    << " value " << in[r].a;
            }
        }
    }
}

// Compound groups
// ---------------------------------------------------------------------------------------------

// The model's compound handler: counts its calls, notes the flags it was offered, and deals with
// them itself.
unsigned handlerCalls;
// Collects the union of the flags offered over a whole run, so it has to be cleared before each
// run along with the counter.
uint8_t handlerFlags;
Uns32 countingHandler(vmiProcessorP, Uns8 *flags) {
    handlerCalls++;
    handlerFlags |= *flags;
    return 1;
}

// FSTART; f0 = a0 + b0 (double); v1 = v0 * v2 (four singles, v0 half written by the group);
// f1 = f0 / v1's low double (written by the group); FEND. Results and the union of the flags
// appear together at FEND.
void morphGroup() {
    // Later steps read what earlier ones produced, so the group must see its own pending results.
    // With a = 1.0 and b = 0, the sum is 1.0, the single products are all zero, and 1.0 divided by
    // that zero quadword gives infinity and the divide-by-zero flag 0x04.
    vmimtFStart();
    vmimtFBinopRRR(vmiFType(T64), vmi_FADD, Q(0), Q(2), Q(4), laneFlags(), nullptr);
    vmimtFBinopSimdRRR(vmiFType(T32), 4, vmi_FMUL, V(1), V(0), V(2), laneFlags(), nullptr);
    vmimtFBinopRRR(vmiFType(T64), vmi_FDIV, Q(1), Q(0), Q(2), laneFlags(), nullptr);
    vmimtFEnd(1, laneFlags(), nullptr);
}

TEST_P(LaneEngine, CompoundGroupsDeliverTheirFlagsOnceAtTheEnd) {
    std::vector<Row> rows;
    std::vector<uint64_t> d = laneValues(T64), f = laneValues(T32);
    for (size_t i = 0; i < d.size(); i++) {
        for (size_t j = 0; j < 4; j++) {
            // The second quadword of a is not an operand, because the group overwrites v1 before
            // reading it. It fills v1 with old contents, which would show up if the group's result
            // failed to arrive.
            uint64_t fa = f[(i + j) % f.size()], fb = f[(3 * i + j) % f.size()];
            rows.push_back({{d[i], fa | fa << 32}, {d[(i * 5 + j) % d.size()], fb}, {}, {}});
        }
    }
    rows.push_back({{0x3ff0000000000000ull, 0}, {0, 0}, {}, {}}); // 1 / 0
    for (bool withHandler : {false, true}) {
        fpConfig.exceptionCB = withHandler ? countingHandler : nullptr;
        // Divide by zero enabled: the handler is offered every group that raised it.
        fpcsr = withHandler ? 0x3f & ~0x04 : 0x3f;
        // The counters are file-level variables that other tests also change, so each pass starts
        // them afresh.
        handlerCalls = 0;
        handlerFlags = 0;
        std::vector<Row> out = run(morphGroup, rows);
        // (The lane runners below offer their own flags to the handler too.)
        unsigned calls = handlerCalls;
        // Copied before the comparison loop, since the reference calls run with the same
        // configuration and can add to the flags.
        uint8_t offered = handlerFlags;
        const pcFPUConfig *cfg = pcGetFPUConfig(cpu);
        unsigned wantCalls = 0;
        for (size_t r = 0; r < rows.size(); r++) {
            uint8_t flags = 0, f1 = 0, f2 = 0, f3 = 0;
            // Follows the group step by step: q plays v0 and is zero at first, the sum goes into
            // q[0], the product reads q while q[1] is still zero, and the quotient fills q[1]
            // last.
            uint64_t q[2] = {0, 0}, v1[2];
            pcFBinopSimdRRR(cpu, pcGetFBinopDesc(cpu, T64, 1, vmi_FADD, cfg, FPR_CURRENT, 0),
                            &q[0], &rows[r].a.lo, &rows[r].b.lo, &f1);
            pcFBinopSimdRRR(cpu, pcGetFBinopDesc(cpu, T32, 4, vmi_FMUL, cfg, FPR_CURRENT, 0), v1,
                            q, &rows[r].b, &f2);
            pcFBinopSimdRRR(cpu, pcGetFBinopDesc(cpu, T64, 1, vmi_FDIV, cfg, FPR_CURRENT, 0),
                            &q[1], &q[0], &v1[0], &f3);
            flags = f1 | f2 | f3;
            // Adds one per group that raised divide by zero, however many of its three operations
            // did so, because the handler is offered the combined flags once.
            wantCalls += (flags & 0x04) != 0;
            EXPECT_EQ(out[r].out0, (Block{q[0], q[1]})) << "row " << r << " handler " << withHandler;
            EXPECT_EQ(out[r].a, (Block{v1[0], v1[1]})) << "row " << r;
            EXPECT_EQ(out[r].b, rows[r].b) << "row " << r;
            EXPECT_EQ(int(out[r].out3.lo & 0xff), int(flags)) << "row " << r;
        }
        if (withHandler) {
            // Makes sure the handler comparison is not trivially zero against zero; the 1 / 0 row
            // added above guarantees a group that counts.
            EXPECT_GT(wantCalls, 0u);
            EXPECT_EQ(calls, wantCalls);
            EXPECT_TRUE(offered & 0x04);
        } else {
            EXPECT_EQ(calls, 0u);
        }
    }
    fpConfig.exceptionCB = nullptr;
}


// A handler that does not deal with the exception: the processor takes an arithmetic exception
// at the group's instruction, and none of the group's results or flags reach the registers.
Uns32 refusingHandler(vmiProcessorP, Uns8 *) {
    // Returning zero tells the engine that the exception was not dealt with. The call is still
    // counted, so a test can check that the handler was asked exactly once.
    handlerCalls++;
    return 0;
}

TEST_P(LaneEngine, RefusedCompoundExceptionLeavesTheRegistersAsTheyWere) {
    fpConfig.exceptionCB = refusingHandler;
    fpcsr = 0x3f & ~0x04; // divide by zero enabled
    handlerCalls = 0;
    // The upper half of a is nonzero so that an unwanted write to v1 would be visible afterwards.
    const Row row = {{0x3ff0000000000000ull, 0x3f8000003f800000ull}, {0, 0}, {}, {}}; // 1 / 0
    // The steps of run() are written out here because the program is meant to stop part-way, and
    // the test needs the registers as they stand at that point instead of a table of stored
    // results.
    ops().push_back(morphGroup);
    uint32_t index = uint32_t(ops().size() - 1);
    fresh();
    ASSERT_EQ(memWriteNByteDomain(pcGetDataDomain(cpu), TABLE, &row, sizeof row, nullptr, TABLE,
                                  MEM_AA_ARTEFACT),
              MEM_NBYTE_ALL);
    const uint32_t program[] = {word(LI, 2, 0, uint32_t(TABLE)),
                                word(LDQ, 2, 2, 0),
                                word(LDQ, 3, 2, 8),
                                word(LDQ, 4, 2, 16),
                                word(LDQ, 5, 2, 24),
                                word(OP, 0, 0, 0),
                                word(OP, 0, 0, index), // the group, at PROGRAM + 0x18
                                word(EXIT)};
    ASSERT_EQ(memWriteNByteDomain(pcGetCodeDomain(cpu), PROGRAM, program, sizeof program, nullptr,
                                  PROGRAM, MEM_AA_ARTEFACT),
              MEM_NBYTE_ALL);
    // Start address and run state are both set by hand before the scheduler is entered, as this
    // path does not go through runProgram.
    pcSetPC(cpu, PROGRAM);
    pcSetStopReason(cpu, PC_SR_RUN);
    EXPECT_EQ(pcSchedRootSimulate(root), cpu);
    EXPECT_EQ(pcGetStopReason(cpu), PC_SR_ARITH);
    // The processor must stop on the group's own instruction, the seventh word, and not on the
    // EXIT after it.
    EXPECT_EQ(pcGetPC(cpu, nullptr), PROGRAM + 0x18);
    EXPECT_EQ(handlerCalls, 1u);
    // The processor's state lies at its handle.
    const CState *st = reinterpret_cast<const CState *>(cpu);
    // The first addition did produce 1.0 inside the group, so a zero here shows that the result
    // was held back and not written and then left behind.
    EXPECT_EQ(st->q[0], 0u);
    EXPECT_EQ(st->q[1], 0u);
    EXPECT_EQ(st->q[2], row.a.lo);
    EXPECT_EQ(st->q[3], row.a.hi);
    EXPECT_EQ(st->q[6] & 0xff, 0u);
    fpConfig.exceptionCB = nullptr;
}

// Single operations offer their own enabled flags to the handler: an accepted exception runs on,
// a refused one stops the processor at the instruction with its destination unchanged.
TEST_P(LaneEngine, SingleOperationsOfferTheirExceptionsToTheHandler) {
    // A straight program without a loop for a single row. The division is the fifth word, which
    // puts it at offset 0x10.
    auto program = [](uint32_t index) {
        return std::vector<uint32_t>{word(LI, 2, 0, uint32_t(TABLE)),
                                     word(LDQ, 2, 2, 0),
                                     word(LDQ, 4, 2, 16),
                                     word(OP, 0, 0, 0),
                                     word(OP, 0, 0, index), // at PROGRAM + 0x10
                                     word(STQ, 0, 2, 32),
                                     word(EXIT)};
    };
    const Row row = {{0x3ff0000000000000ull, 0}, {0, 0}, {}, {}}; // 1 / 0
    // Registered once and used by both passes; each pass makes a new processor, with its own
    // handler.
    ops().push_back([] {
        vmimtFBinopRRR(vmiFType(T64), vmi_FDIV, Q(0), Q(2), Q(4), laneFlags(), nullptr);
    });
    uint32_t index = uint32_t(ops().size() - 1);
    fpcsr = 0x3f & ~0x04; // divide by zero enabled
    for (bool accept : {true, false}) {
        // Chosen before fresh(), which hands the configuration over.
        fpConfig.exceptionCB = accept ? countingHandler : refusingHandler;
        handlerCalls = 0;
        fresh();
        ASSERT_EQ(memWriteNByteDomain(pcGetDataDomain(cpu), TABLE, &row, sizeof row, nullptr,
                                      TABLE, MEM_AA_ARTEFACT),
                  MEM_NBYTE_ALL);
        std::vector<uint32_t> code = program(index);
        ASSERT_EQ(memWriteNByteDomain(pcGetCodeDomain(cpu), PROGRAM, code.data(), 4 * code.size(),
                                      nullptr, PROGRAM, MEM_AA_ARTEFACT),
                  MEM_NBYTE_ALL);
        pcSetPC(cpu, PROGRAM);
        pcSetStopReason(cpu, PC_SR_RUN);
        EXPECT_EQ(pcSchedRootSimulate(root), cpu);
        EXPECT_EQ(handlerCalls, 1u);
        const CState *st = reinterpret_cast<const CState *>(cpu);
        if (accept) {
            EXPECT_EQ(pcGetStopReason(cpu), PC_SR_EXIT);
            // The accepted exception yields the ordinary result of 1 / 0, positive infinity, and
            // execution continues to the EXIT. The flag is recorded in v3 as well.
            EXPECT_EQ(st->q[0], 0x7ff0000000000000ull);
            EXPECT_EQ(st->q[6] & 0xff, 0x04u);
        } else {
            EXPECT_EQ(pcGetStopReason(cpu), PC_SR_ARITH);
            EXPECT_EQ(pcGetPC(cpu, nullptr), PROGRAM + 0x10);
            // Zero is the value left by the clearing operation just before the division, so the
            // refused result did not reach its destination.
            EXPECT_EQ(st->q[0], 0u);
        }
    }
    fpConfig.exceptionCB = nullptr;
}

std::string laneParamName(const testing::TestParamInfo<std::tuple<int, LaneMode>> &i) {
    // The order must follow LaneMode, as the enumerator is the index.
    static const char *const names[] = {"Native", "Emulated", "NoExtensions"};
    return "O" + std::to_string(std::get<0>(i.param)) + names[std::get<1>(i.param)];
}

// Two optimisation levels times three modes make six instances of each lane test.
INSTANTIATE_TEST_SUITE_P(OptLevelsAndPaths, LaneEngine,
                         testing::Combine(testing::Values(0, 2),
                                          testing::Values(NATIVE, EMULATED, NO_EXTENSIONS)),
                         laneParamName);

} // namespace
