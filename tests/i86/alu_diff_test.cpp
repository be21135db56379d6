// Differential tests of the integer emitters: every binop, unop, double-width multiply and
// division, in every node form, width and flag request, with operands in memory or already cached,
// aliased in every way, at optimisation levels 0, 1 and 2, run on a processor record against the
// reference interpreter.
#include "block_runner.h"
#include "i86_test_util.h"
#include "int_reference.h"

#include "i86/divisor_sites.h"
#include "i86/host_regs.h"
#include "i86/statics.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace {

// Builds small blocks of nodes, emits them as machine code, runs that code on a processor record
// with known contents and compares the outcome with a reference calculation. The general tests
// share one path: choose operands and flag requests, add optional loads, the node under test, flag
// nodes and a closing copy, then emit, run and check. The setup that fills the record also tells
// the checker which bits had to stay unchanged, so both must describe the same registers. The last
// two fixtures switch global emitter settings, restore them afterwards, and check divisions whose
// rare cases have defined results.
constexpr unsigned WIDTHS[] = {8, 16, 32, 64};
constexpr unsigned LEVELS[] = {0, 1, 2};
// No flag store produces this value, as flags are 0 or 1. It therefore shows both a flag that was
// written without a request and one that was requested but never written.
constexpr uint8_t FLAG_SENTINEL = 0xEE;
constexpr uint64_t UPPER = 0xC3A5F00F96695AA5ull; // bytes above the width that must survive
// The order is shared: bit k of a request, byte k at R_FLAGS, entry k of the reference flags and
// the names below all mean the same flag.
constexpr uint8_t FLAG_CONDS[5] = {I86_CC_B, I86_CC_P, I86_CC_E, I86_CC_S, I86_CC_O};
const char *const FLAG_NAMES[5] = {"CF", "PF", "ZF", "SF", "OF"};

// The 14 fixed values come first and random ones fill the rest. A smaller count cuts the list: 8
// keeps 0 to 3, the three values around the sign bit and all ones, while 4 keeps only 0 to 3.
std::vector<uint64_t> edgeValues(unsigned bits, unsigned count) {
    uint64_t m = maskBits(bits), minS = 1ull << (bits - 1);
    std::vector<uint64_t> v = {0,
                               1,
                               2,
                               3,
                               minS - 1,
                               minS,
                               minS + 1,
                               m,
                               m - 1,
                               0x5555555555555555ull & m,
                               0xAAAAAAAAAAAAAAAAull & m,
                               0x80ull,
                               0x7Full,
                               0x100ull & m};
    // A seed made from width and count gives the same values on every run, so a failure can be
    // repeated.
    std::mt19937_64 rng(bits * 7919 + count);
    while (v.size() < count)
        v.push_back(rng() & m);
    v.resize(count);
    return v;
}

std::vector<uint64_t> shiftCounts(unsigned bits) {
    // Counts lie on both sides of the width, of 32 and of 64, where masking a count starts again
    // from zero. Some values repeat at certain widths, which costs time but changes nothing.
    return {0, 1, 2, 7, bits - 1, bits, bits + 1, 31, 32, 33, 63, 64, 65, 127, 200, 255};
}

// These operations need the carry as an input, so the tests load it before the node and try both
// of its values.
bool consumesCarry(uint32_t op) {
    switch (op) {
    case NMI_ADC:
    case NMI_SBB:
    case NMI_ADCSQ:
    case NMI_SBBSQ:
    case NMI_ADCUQ:
    case NMI_SBBUQ:
    case NMI_RCL:
    case NMI_RCR:
        return true;
    default:
        return false;
    }
}

bool keepsCarryAtZero(uint32_t op) {
    // With a count of zero the processor leaves the carry flag as it was. When the carry is
    // requested from one of these, the incoming carry is therefore part of the expected result.
    return op == NMI_ROL || op == NMI_ROR || op == NMI_SHL || op == NMI_SHR || op == NMI_SAR;
}

// Operations listed here get their second operand from the shift counts instead of the edge
// values.
bool isShift(uint32_t op) {
    return keepsCarryAtZero(op) || op == NMI_RCL || op == NMI_RCR || op == NMI_SHLSQ ||
           op == NMI_SHLUQ || op == NMI_SHRR || op == NMI_SARR;
}

bool isDivision(uint32_t op) {
    return op == NMI_IDIV || op == NMI_DIV || op == NMI_IREM || op == NMI_REM;
}

// The flag requests to try: none, all defined, and each defined flag alone.
std::vector<unsigned> flagRequests(unsigned defined, bool singles) {
    // With 0x0e defined and singles wanted, the list is 0, 0x0e, 2, 4 and 8. The request for
    // nothing shows that the sentinels survive.
    std::vector<unsigned> r = {0, defined};
    if (singles)
        for (unsigned k = 0; k < 5; k++)
            if (defined & (1u << k))
                r.push_back(1u << k);
    return r;
}

// Collects mismatches of one test, reporting the first few in full.
struct Checker {
    unsigned failures = 0;
    void fail(const std::string &what) {
        // Failures after the twentieth are counted but not printed, which keeps a broken emitter
        // from flooding the log; the test has failed by then anyway.
        if (++failures <= 20)
            ADD_FAILURE() << what;
    }
};

// One operand of a node under test and the register it lives in.
struct Operand {
    bool isReg;
    // Position of the register in the processor record, which also identifies it when operands are
    // compared for aliasing.
    int64_t offset;
    // Bits above the tested width are masked off wherever this is used.
    uint64_t value;
};

// Used twice for each block: first with zero values to build the loads, then with real values for
// each run. The offsets, the width and the prelude choice must agree between the two, or the
// expected words will not match the code.
struct RegSetup {
    std::vector<Operand> regs; // registers with their initial values (low bits)
    bool prelude = false;      // load them from copies first, so they start cached and dirty
    unsigned bits = 32;
};

void initProcessor(FakeProcessor &p, const RegSetup &s, unsigned cin) {
    // The pattern fills the whole record first, so the specific stores below must come after it.
    p.fill(0x5A);
    for (unsigned k = 0; k < 5; k++)
        p.u8(R_FLAGS + k) = FLAG_SENTINEL;
    p.u8(R_CIN) = (uint8_t)cin;
    uint64_t m = maskBits(s.bits);
    for (const Operand &o : s.regs) {
        if (!o.isReg)
            continue;
        // The low bits hold the operand and the rest a recognisable pattern: 0x7f at 8 bits
        // becomes 0xC3A5F00F96695A7F.
        uint64_t init = (UPPER & ~m) | (o.value & m);
        if (s.prelude) {
            p.u64(o.offset) = UPPER ^ 0x1111111111111111ull; // stale memory: the cache must win
            // The real value goes only to the copy, from which the block's first moves load it.
            p.u64(R_SRC + o.offset) = init;
        } else {
            p.u64(o.offset) = init;
        }
    }
    // Possible destinations that are not also sources start with the known pattern, so a write
    // beyond the tested width can be seen.
    for (int64_t r : {R_D, R_E, R_H})
        if (std::none_of(s.regs.begin(), s.regs.end(),
                         [r](const Operand &o) { return o.isReg && o.offset == r; }))
            p.u64(r) = UPPER;
}

// What a register holds after the block when it was not written (or above the written bits).
uint64_t initialWord(const FakeProcessor &, const RegSetup &s, int64_t offset) {
    // A cached operand was loaded by a move of the tested width only, so its upper bits are those
    // of the stale word in memory. At 8 bits, a value of 0x7f gives 0xD2B4E11E87784B7F when cached
    // and 0xC3A5F00F96695A7F otherwise.
    uint64_t m = maskBits(s.bits);
    for (const Operand &o : s.regs)
        if (o.isReg && o.offset == offset)
            return s.prelude ? ((UPPER ^ 0x1111111111111111ull) & ~m) | (o.value & m)
                             : (UPPER & ~m) | (o.value & m);
    return UPPER;
}

void addPrelude(TestBlock &b, const RegSetup &s) {
    if (!s.prelude)
        return;
    // A register used as both sources is loaded just once.
    std::vector<int64_t> done;
    for (const Operand &o : s.regs) {
        if (!o.isReg || std::find(done.begin(), done.end(), o.offset) != done.end())
            continue;
        done.push_back(o.offset);
        b.moveRR(reg(o.offset), reg(R_SRC + o.offset), s.bits);
    }
}

// These nodes come straight after the node under test and read its conditions. A flag that is not
// requested gets no node, so its byte keeps the sentinel.
void addFlagNodes(TestBlock &b, unsigned request) {
    for (unsigned k = 0; k < 5; k++)
        if (request & (1u << k))
            b.setFlag(flagReg(k), FLAG_CONDS[k]);
}

// Finishes the block: the result is read once more in the same instruction, then everything
// reaches memory.
void addEpilogue(TestBlock &b, nmiReg rd, unsigned bits) {
    // The copy shows whether the value that later nodes read equals the one stored to memory. A
    // block without a destination has nothing to copy.
    if (nmiRegIsReg(rd))
        b.moveRR(reg(R_E), rd, bits);
    b.nextInstruction();
    b.fence(2);
}

struct Expect {
    bool hasDst = false;
    int64_t dst = 0;
    uint64_t value = 0;
    // The second destination serves nodes with two results: the upper half of a product or the
    // remainder of a division.
    bool hasDst2 = false;
    int64_t dst2 = 0;
    uint64_t value2 = 0;
    unsigned flags = 0; // requested flags
    // Only the entries selected by the request are compared.
    RefFlags f{};
};

// Fills in one destination; tests of nodes with two results add the second to the returned value.
Expect expect(bool hasDst, int64_t dst, uint64_t value, unsigned flags, const RefFlags &f) {
    Expect e;
    e.hasDst = hasDst;
    e.dst = dst;
    e.value = value;
    e.flags = flags;
    e.f = f;
    return e;
}

// Gathers all differences of one run into a single text, so that a wrong result appears together
// with its wrong flags or damaged sources. Nothing is reported when the text stays empty.
void checkAfter(Checker &chk, FakeProcessor &p, const RegSetup &s, const Expect &e,
                const std::string &what) {
    uint64_t m = maskBits(s.bits);
    std::ostringstream out;
    auto checkDst = [&](int64_t dst, uint64_t value) {
        // The written bits come from the reference and the bits above them from the initial word,
        // at all widths alike.
        uint64_t want = (initialWord(p, s, dst) & ~m) | (value & m);
        if (p.u64(dst) != want)
            out << " reg@0x" << std::hex << dst << "=0x" << p.u64(dst) << " want 0x" << want;
        // The epilogue copies only the first destination, so the copy is not compared for the
        // second.
        if ((p.u64(R_E) & m) != (value & m) && dst == e.dst)
            out << " copy=0x" << std::hex << p.u64(R_E) << " want 0x" << (value & m);
    };
    if (e.hasDst)
        checkDst(e.dst, e.value);
    if (e.hasDst2)
        checkDst(e.dst2, e.value2);
    for (const Operand &o : s.regs) {
        // Registers that the node writes were checked above. The remaining sources must still hold
        // their initial words, which catches an emitter that uses a source's register as scratch.
        if (!o.isReg || (e.hasDst && o.offset == e.dst) || (e.hasDst2 && o.offset == e.dst2))
            continue;
        if (p.u64(o.offset) != initialWord(p, s, o.offset))
            out << " source@0x" << std::hex << o.offset << " changed to 0x" << p.u64(o.offset);
    }
    for (unsigned k = 0; k < 5; k++) {
        uint8_t got = p.u8(R_FLAGS + k);
        // An unrequested flag must still be the sentinel, not merely hold a plausible value.
        uint8_t want = (e.flags & (1u << k)) ? e.f.v[k] : FLAG_SENTINEL;
        if (got != want)
            out << " " << FLAG_NAMES[k] << "=" << (unsigned)got << " want " << (unsigned)want;
    }
    std::string text = out.str();
    if (!text.empty())
        chk.fail(what + ":" + text);
}

// Names everything needed to build the failing case again. The variant is the index into the
// test's table of layouts, and the division test passes the high half of the dividend as the last
// argument.
std::string describe(const char *kind, uint32_t op, unsigned bits, const char *form, unsigned v,
                     unsigned flags, unsigned level, bool prelude, uint64_t a, uint64_t b,
                     unsigned cin) {
    std::ostringstream out;
    out << kind << " " << op << " w" << bits << " " << form << " variant " << v << " flags 0x"
        << std::hex << flags << std::dec << " O" << level << (prelude ? " cached" : "") << " a=0x"
        << std::hex << a << " b=0x" << b << " cin=" << cin;
    return out.str();
}

// Binops
// ---------------------------------------------------------------------------------------------

class BinopDiff : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override { ensureI86Init(); }
    Checker chk;
};

// Operand layouts of the register form: which registers are rd, rs1 and rs2.
struct Layout {
    // Zero stands for a missing destination, so a register at offset 0 could not be used as one
    // here.
    int64_t rd, rs1, rs2; // rd 0: no destination
};
// In order: all different, destination equal to the first source, destination equal to the second,
// both sources equal, all three equal, and flags only. Aliasing matters because writing the result
// early would destroy a source that is still needed.
const Layout LAYOUTS[] = {
    {R_D, R_A, R_B}, {R_A, R_A, R_B}, {R_B, R_A, R_B},
    {R_D, R_A, R_A}, {R_A, R_A, R_A}, {0, R_A, R_B},
};

// Pairs every first operand with every second one: n = 8 gives 64 pairs, or 128 for shifts with
// their 16 counts. Divisions that would fault are removed, because these nodes do not ask for
// defined results.
std::vector<std::pair<uint64_t, uint64_t>> binopInputs(uint32_t op, unsigned bits, unsigned n) {
    std::vector<std::pair<uint64_t, uint64_t>> in;
    std::vector<uint64_t> as = edgeValues(bits, n), bs = edgeValues(bits, n);
    if (isShift(op))
        bs = shiftCounts(bits);
    std::mt19937_64 rng(op * 31 + bits);
    for (uint64_t a : as)
        for (uint64_t b : bs)
            in.push_back({a, b});
    if (isDivision(op)) {
        std::vector<std::pair<uint64_t, uint64_t>> ok;
        for (auto [a, b] : in)
            if (!refDivFaults(op, bits, false, 0, a, b))
                ok.push_back({a, b});
        in = ok;
    }
    return in;
}

TEST_P(BinopDiff, RegisterForm) {
    uint32_t op = GetParam();
    for (unsigned bits : WIDTHS) {
        auto inputs = binopInputs(op, bits, 8);
        // One evaluation with operands 1 and 1 tells which flags the operation defines; 1 avoids
        // both a zero divisor and a zero count.
        unsigned defined = refBinop(op, bits, 1, 1, 0).defined;
        // Shifts also run with a mask of 255, which lets counts beyond the width reach the
        // emitter.
        std::vector<unsigned> masks = {(unsigned)bits - 1};
        if (isShift(op))
            masks.push_back(255);
        for (unsigned mask : masks)
            for (unsigned li = 0; li < 6; li++) {
                const Layout &lay = LAYOUTS[li];
                bool cmp = op == NMI_CMP;
                // A comparison has no result, so it runs only in the layout without a destination.
                if (cmp && lay.rd)
                    continue;
                for (unsigned flags : flagRequests(defined, true)) {
                    // With neither a destination nor a flag there would be nothing to check.
                    if (!lay.rd && !flags)
                        continue;
                    for (unsigned level : LEVELS)
                        for (bool prelude : {false, true}) {
                            nmiReg rd = lay.rd ? reg(lay.rd) : NMI_NOREG;
                            bool sameSrc = lay.rs1 == lay.rs2;
                            TestBlock blk;
                            RegSetup s;
                            s.bits = bits;
                            s.prelude = prelude;
                            // The values are not known yet. Only the offsets matter while the
                            // block is built.
                            s.regs = {{true, lay.rs1, 0}, {true, lay.rs2, 0}};
                            addPrelude(blk, s);
                            bool carry =
                                consumesCarry(op) || (keepsCarryAtZero(op) && (flags & F_CF));
                            // Must come before the tested node, which takes the carry as its
                            // input.
                            if (carry)
                                blk.getCarry(reg(R_CIN), 0);
                            blk.binopRRR(op, rd, reg(lay.rs1), reg(lay.rs2), bits, mask);
                            addFlagNodes(blk, flags);
                            addEpilogue(blk, rd, bits);
                            // The code is emitted once and run with all inputs, so it cannot
                            // depend on their values, and the large number of combinations stays
                            // affordable.
                            BlockCode code = blk.emit(level);
                            for (auto [a, b] : inputs) {
                                if (sameSrc)
                                    b = a;
                                // Making both operands equal can bring back a fault that the input
                                // list had excluded: the pair 0 and 1 is accepted, but becomes 0
                                // divided by 0.
                                if (isDivision(op) && refDivFaults(op, bits, false, 0, a, b))
                                    continue;
                                for (unsigned cin : {0u, 1u}) {
                                    // Without a carry input, the second run would only repeat the
                                    // first.
                                    if (!carry && cin)
                                        continue;
                                    s.regs = {{true, lay.rs1, a}, {true, lay.rs2, b}};
                                    // The register is described once when both sources are the
                                    // same.
                                    if (sameSrc)
                                        s.regs.pop_back();
                                    FakeProcessor p;
                                    initProcessor(p, s, cin);
                                    code.run(p);
                                    // The reference receives the count already masked: 200 becomes
                                    // 0 with the mask 7 and stays 200 with the mask 255.
                                    uint64_t n = isShift(op) ? (b & mask) : b;
                                    RefResult r = refBinop(op, bits, a, n, cin);
                                    Expect e = expect(lay.rd != 0 && !cmp, lay.rd, r.r, flags, r.f);
                                    checkAfter(chk, p, s, e,
                                               describe("binop", op, bits, "RRR", li, flags, level,
                                                        prelude, a, b, cin));
                                }
                            }
                        }
                }
            }
    }
}

// The constants become part of the code, so each pair of inputs needs a new block. That is why
// only four edge values are used here, and flags are requested all together or not at all.
TEST_P(BinopDiff, ConstantForms) {
    uint32_t op = GetParam();
    for (unsigned bits : WIDTHS) {
        auto inputs = binopInputs(op, bits, 4);
        unsigned defined = refBinop(op, bits, 1, 1, 0).defined;
        for (unsigned form = 0; form < 3; form++) { // RRC, RCR, RCC
            if (form != 0 && isShift(op) && form == 1)
                continue; // a register count is covered by the register form
            for (unsigned flags : flagRequests(defined, false))
                for (unsigned level : LEVELS)
                    for (auto [a, b] : inputs)
                        for (unsigned cin : {0u, 1u}) {
                            uint32_t nodeOp = op;
                            uint64_t count = b;
                            if (isShift(op) && form != 1) {
                                // The constant count is prepared here before it goes into a node.
                                // From this point nodeOp is used instead of op for the carry test,
                                // the node and the reference, so the three stay in step.
                                count = adjustConstCount(nodeOp, bits, b);
                                if (op == NMI_SHRR || op == NMI_SARR)
                                    count &= 0xff;
                            }
                            bool carry = consumesCarry(nodeOp) ||
                                         (keepsCarryAtZero(nodeOp) && (flags & F_CF));
                            if (!carry && cin)
                                continue;
                            if (isDivision(op) && refDivFaults(op, bits, false, 0, a, b))
                                continue;
                            bool cmp = op == NMI_CMP;
                            nmiReg rd = cmp ? NMI_NOREG : reg(R_D);
                            TestBlock blk;
                            RegSetup s;
                            s.bits = bits;
                            if (carry)
                                blk.getCarry(reg(R_CIN), 0);
                            // The same value goes into the node and, below, into the reference.
                            uint64_t second = isShift(op) ? count : b;
                            if (form == 0) {
                                s.regs = {{true, R_A, a}};
                                // Constants are passed sign-extended from the tested width, so
                                // 0xff at 8 bits becomes -1.
                                blk.binopRRC(nodeOp, rd, reg(R_A), (int64_t)signExt(second, bits),
                                             bits);
                            } else if (form == 1) {
                                // Only the register operand is listed. The form with two constants
                                // lists none, and then the checker looks at the destination and
                                // the flags alone.
                                s.regs = {{true, R_B, b}};
                                blk.binopRCR(nodeOp, rd, (int64_t)signExt(a, bits), reg(R_B), bits);
                            } else {
                                blk.binopRCC(nodeOp, rd, (int64_t)signExt(a, bits),
                                             (int64_t)signExt(second, bits), bits);
                            }
                            addFlagNodes(blk, flags);
                            addEpilogue(blk, rd, bits);
                            BlockCode code = blk.emit(level);
                            FakeProcessor p;
                            initProcessor(p, s, cin);
                            code.run(p);
                            RefResult r = refBinop(nodeOp, bits, a, second, cin);
                            Expect e = expect(!cmp, R_D, r.r, flags, r.f);
                            static const char *forms[] = {"RRC", "RCR", "RCC"};
                            checkAfter(chk, p, s, e,
                                       describe("binop", op, bits, forms[form], 0, flags, level,
                                                false, a, b, cin));
                        }
        }
    }
}

std::vector<uint32_t> knownBinops() {
    std::vector<uint32_t> ops;
    // Takes the operations that the reference can evaluate, so an operation the reference learns
    // is tested without a change here.
    for (uint32_t op = 0; op < NMI_BINOP_COUNT; op++)
        if (refBinopKnown(op))
            ops.push_back(op);
    return ops;
}

INSTANTIATE_TEST_SUITE_P(AllBinops, BinopDiff, ::testing::ValuesIn(knownBinops()));

// Unops
// ---------------------------------------------------------------------------------------------

class UnopDiff : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override { ensureI86Init(); }
    Checker chk;
};

TEST_P(UnopDiff, AllForms) {
    uint32_t op = GetParam();
    for (unsigned bits : WIDTHS) {
        // 24 values: the 14 fixed ones and 10 random ones.
        std::vector<uint64_t> inputs = edgeValues(bits, 24);
        unsigned defined = refUnop(op, bits, 1).defined;
        for (unsigned li = 0; li < 3; li++) { // rd, rs distinct; rd == rs; no rd
            int64_t rdOff = li == 0 ? (int64_t)R_D : li == 1 ? (int64_t)R_A : 0;
            for (unsigned flags : flagRequests(defined, true)) {
                // Without a destination and without flags the run would have nothing to show.
                if (!rdOff && !flags)
                    continue;
                for (unsigned level : LEVELS)
                    for (bool prelude : {false, true}) {
                        nmiReg rd = rdOff ? reg(rdOff) : NMI_NOREG;
                        TestBlock blk;
                        RegSetup s;
                        s.bits = bits;
                        s.prelude = prelude;
                        s.regs = {{true, R_A, 0}};
                        addPrelude(blk, s);
                        // A unary operation gets no carry, so the runs below always start with a
                        // carry of 0.
                        blk.unopRR(op, rd, reg(R_A), bits);
                        addFlagNodes(blk, flags);
                        addEpilogue(blk, rd, bits);
                        BlockCode code = blk.emit(level);
                        for (uint64_t a : inputs) {
                            s.regs = {{true, R_A, a}};
                            FakeProcessor p;
                            initProcessor(p, s, 0);
                            code.run(p);
                            RefResult r = refUnop(op, bits, a);
                            Expect e = expect(rdOff != 0, rdOff, r.r, flags, r.f);
                            checkAfter(chk, p, s, e,
                                       describe("unop", op, bits, "RR", li, flags, level, prelude,
                                                a, 0, 0));
                        }
                    }
            }
        }
    }
}

std::vector<uint32_t> integerUnops() {
    std::vector<uint32_t> ops;
    // Relies on the numbering: all operations before NMI_AESMC are taken to be integer ones, so a
    // new integer operation has to be numbered before it.
    for (uint32_t op = 0; op < NMI_AESMC; op++)
        ops.push_back(op);
    return ops;
}

INSTANTIATE_TEST_SUITE_P(AllUnops, UnopDiff, ::testing::ValuesIn(integerUnops()));

// Double-width multiplies
// ---------------------------------------------------------------------------------------------

class MulopDiff : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override { ensureI86Init(); }
    Checker chk;
};

TEST_P(MulopDiff, AllForms) {
    uint32_t op = GetParam();
    // rdH, rdL, rs1, rs2
    const int64_t layouts[][4] = {{R_H, R_D, R_A, R_B}, {R_A, R_B, R_A, R_B},
                                  {R_B, R_A, R_A, R_B}, {R_H, R_D, R_A, R_A},
                                  {R_H, R_A, R_A, R_B}, {R_H, 0, R_A, R_B}}; // the upper half only
    for (unsigned bits : WIDTHS) {
        std::vector<uint64_t> vals = edgeValues(bits, 9);
        for (unsigned li = 0; li < std::size(layouts); li++) {
            const int64_t *l = layouts[li];
            // The last layout has no register for the lower half, so only the upper half is
            // requested.
            nmiReg low = l[1] ? reg(l[1]) : NMI_NOREG;
            for (unsigned flags : flagRequests(F_ALL, true))
                for (unsigned level : LEVELS)
                    for (bool prelude : {false, true}) {
                        TestBlock blk;
                        RegSetup s;
                        s.bits = bits;
                        s.prelude = prelude;
                        s.regs = {{true, l[2], 0}, {true, l[3], 0}};
                        addPrelude(blk, s);
                        nmiNode *n = blk.add(NMI_MULOP_RRR);
                        // The fields are the operation, the upper and the lower destination, the
                        // two sources and the width.
                        n->u.mulop = {op, reg(l[0]), low, reg(l[2]), reg(l[3]), bits};
                        addFlagNodes(blk, flags);
                        // The copy takes the lower half where there is one and the upper half
                        // otherwise. The expectation below must name the same register first, as
                        // the checker compares the copy with the first destination.
                        addEpilogue(blk, l[1] ? low : reg(l[0]), bits);
                        BlockCode code = blk.emit(level);
                        for (uint64_t a : vals)
                            for (uint64_t b : vals) {
                                // Squares a single value when both sources are the same register.
                                if (l[2] == l[3])
                                    b = a;
                                s.regs = {{true, l[2], a}, {true, l[3], b}};
                                if (l[2] == l[3])
                                    s.regs.pop_back();
                                FakeProcessor p;
                                initProcessor(p, s, 0);
                                code.run(p);
                                RefResult r = refMulop(op, bits, a, b);
                                // The reference returns the upper half in r and the lower half in
                                // r2. An unsigned 0xff times 0xff at 8 bits is 0xfe01: upper half
                                // 0xfe, lower half 0x01.
                                Expect e = l[1] ? expect(true, l[1], r.r2, flags, r.f)
                                                : expect(true, l[0], r.r, flags, r.f);
                                // Where no lower half is requested, the upper half is already the
                                // first destination and needs no second check.
                                e.hasDst2 = l[1] != 0;
                                e.dst2 = l[0];
                                e.value2 = r.r;
                                checkAfter(chk, p, s, e,
                                           describe("mulop", op, bits, "RRR", li, flags, level,
                                                    prelude, a, b, 0));
                            }
                    }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Multiplies, MulopDiff,
                         ::testing::Values(NMI_IMUL, NMI_MUL, NMI_IMULSU, NMI_IMULUS));

// Divisions
// ---------------------------------------------------------------------------------------------

class DivopDiff : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override { ensureI86Init(); }
    Checker chk;
};

TEST_P(DivopDiff, AllForms) {
    uint32_t op = GetParam();
    // rdQ, rdR, rsH (0: none), rsL, rsD
    const int64_t layouts[][5] = {{R_D, R_H, R_C, R_A, R_B}, {R_D, R_H, 0, R_A, R_B},
                                  {R_A, R_B, R_C, R_A, R_B}, {R_D, 0, R_C, R_A, R_B},
                                  {R_D, R_H, R_C, R_A, R_A}, {R_C, R_A, R_C, R_A, R_B}};
    for (unsigned bits : WIDTHS) {
        std::vector<uint64_t> vals = edgeValues(bits, 8);
        for (unsigned li = 0; li < 6; li++) {
            const int64_t *l = layouts[li];
            bool hasHigh = l[2] != 0;
            // A high half at 64 bits would mean a 128-bit dividend, which this test does not run.
            if (hasHigh && bits == 64)
                continue;
            // Only these three flags are requested from a division node.
            for (unsigned flags : flagRequests(F_PF | F_ZF | F_SF, true))
                for (unsigned level : LEVELS)
                    for (bool prelude : {false, true}) {
                        TestBlock blk;
                        RegSetup s;
                        s.bits = bits;
                        s.prelude = prelude;
                        s.regs = {{true, l[3], 0}, {true, l[4], 0}};
                        // Listed last so that it is loaded after the low half and the divisor.
                        if (hasHigh)
                            s.regs.push_back({true, l[2], 0});
                        addPrelude(blk, s);
                        nmiNode *n = blk.add(NMI_DIVOP_RRR);
                        n->u.divop = {op,
                                      reg(l[0]),
                                      l[1] ? reg(l[1]) : NMI_NOREG,
                                      hasHigh ? reg(l[2]) : NMI_NOREG,
                                      reg(l[3]),
                                      reg(l[4]),
                                      bits};
                        addFlagNodes(blk, flags);
                        addEpilogue(blk, reg(l[0]), bits);
                        BlockCode code = blk.emit(level);
                        // High halves of zero, one and all ones. Many larger ones lead to a
                        // quotient that does not fit and are dropped below.
                        for (uint64_t h : {(uint64_t)0, (uint64_t)1, maskBits(bits)})
                            for (uint64_t a : vals)
                                for (uint64_t d : vals) {
                                    // A node without a high half needs only one pass of this loop.
                                    if (!hasHigh && h)
                                        continue;
                                    uint64_t low = a, div = l[4] == l[3] ? a : d;
                                    if (hasHigh && l[2] == l[3])
                                        h = a; // the high half is the low register
                                    // Drops zero divisors and quotients too large for the width:
                                    // at 8 bits, a high half of 1 with a low half of 0 is 256,
                                    // which divided by 1 does not fit.
                                    if (refDivFaults(op, bits, hasHigh, h, low, div))
                                        continue;
                                    // Rebuilt for each input, naming each register once even where
                                    // the layout uses it for two operands.
                                    s.regs = {{true, l[3], low}};
                                    if (l[4] != l[3])
                                        s.regs.push_back({true, l[4], div});
                                    if (hasHigh && l[2] != l[3] && l[2] != l[4])
                                        s.regs.push_back({true, l[2], h});
                                    FakeProcessor p;
                                    initProcessor(p, s, 0);
                                    code.run(p);
                                    RefResult r = refDivop(op, bits, hasHigh, h, low, div);
                                    // The quotient is the first destination and the remainder the
                                    // second. At 8 bits, a high half of 1, a low half of 0 and a
                                    // divisor of 3 give 85, remainder 1.
                                    Expect e = expect(true, l[0], r.r, flags, r.f);
                                    e.hasDst2 = l[1] != 0;
                                    e.dst2 = l[1];
                                    e.value2 = r.r2;
                                    checkAfter(chk, p, s, e,
                                               describe("divop", op, bits, "RRR", li, flags, level,
                                                        prelude, low, div, (unsigned)h));
                                }
                    }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Divisions, DivopDiff, ::testing::Values(NMI_IDIV, NMI_DIV));

// Divisions that give the results of a zero divisor and of the signed overflow themselves, with
// the dividend cached and changed in each host register in turn (other registers are loaded
// before it), read again after the division: the dividend must keep its value wherever the
// division took it from, with the dividend left in its register and with it moved into RAX.
class GuardedDivision : public ::testing::TestWithParam<uint32_t> {
  protected:
    // The test block returns after its last node, where the rare results would be placed.
    void SetUp() override {
        ensureI86Init();
        // These settings are global to the emitter, so their old values are kept and put back
        // after each test.
        kept = i86Statics.keptDividend;
        cold = i86Statics.coldPaths;
        i86Statics.coldPaths = 0;
    }
    void TearDown() override {
        i86Statics.keptDividend = kept;
        i86Statics.coldPaths = cold;
    }
    uint8_t kept = 0, cold = 0;
    Checker chk;
};

TEST_P(GuardedDivision, CachedDividendKeepsItsValue) {
    uint32_t op = GetParam();
    bool isSigned = op == NMI_IDIV || op == NMI_IREM, isRem = op == NMI_IREM || op == NMI_REM;
    // Loading between none and four of these first moves the dividend to a different host register
    // each time.
    const int64_t fillers[] = {R_C, R_D, R_E, R_H};
    for (unsigned bits : {32u, 64u}) {
        uint64_t m = maskBits(bits), minS = 1ull << (bits - 1);
        std::vector<uint64_t> as = edgeValues(bits, 8), bs = {0, 1, 3, m, m - 1, minS, 0x10001};
        for (uint8_t keep : {0, 1})
            for (unsigned before = 0; before <= 4; before++) {
                // Must be set before the block is emitted, since the emitter reads it then.
                i86Statics.keptDividend = keep;
                TestBlock blk;
                for (unsigned k = 0; k < before; k++)
                    blk.moveRR(reg(fillers[k]), reg(R_SRC + fillers[k]), 64);
                blk.moveRR(reg(R_B), reg(R_SRC + R_B), 64);
                blk.moveRR(reg(R_A), reg(R_SRC + R_A), 64);
                // Asks the node to produce the results for a zero divisor and for signed overflow
                // instead of faulting, so the inputs need no filter here.
                blk.binopRRR(op, reg(R_D), reg(R_A), reg(R_B), bits)->u.binop.definedResults = 1;
                // The dividend read again, then changed in its register.
                blk.moveRR(reg(R_E), reg(R_A), 64);
                // The addition must reach only the dividend itself. If the division had left the
                // register mixed up with a copy, either this sum or the earlier reading would be
                // wrong.
                blk.binopRRC(NMI_ADD, reg(R_A), reg(R_A), 1, 64);
                blk.nextInstruction();
                blk.fence(2);
                BlockCode code = blk.emit(2);
                for (uint64_t a : as)
                    for (uint64_t b : bs) {
                        FakeProcessor p;
                        p.fill(0x5A);
                        for (int64_t f : fillers)
                            p.u64(R_SRC + f) = UPPER;
                        // At 32 bits the upper half holds a pattern that the division must ignore
                        // and the register must keep.
                        uint64_t wideA = (UPPER & ~m) | (a & m);
                        p.u64(R_SRC + R_A) = wideA;
                        p.u64(R_SRC + R_B) = (UPPER & ~m) | (b & m);
                        code.run(p);
                        uint64_t want;
                        // A zero divisor gives a quotient of all ones and leaves the dividend as
                        // remainder: 3 divided by 0 gives 0xffffffff and 3 at 32 bits. The
                        // smallest signed value divided by -1 gives itself, with remainder 0. Both
                        // cases must be decided here, before the reference is asked.
                        if (b == 0)
                            want = isRem ? a : m;
                        else if (isSigned && a == minS && b == m)
                            want = isRem ? 0 : minS;
                        else
                            want = refBinop(op, bits, a, b, 0).r;
                        uint64_t got = p.u64(R_D) & m;
                        // Three conditions at once: the result, the dividend as read after the
                        // division, and the dividend after adding one.
                        if (got != (want & m) || p.u64(R_E) != wideA || p.u64(R_A) != wideA + 1) {
                            std::ostringstream out;
                            out << "op " << op << " w" << bits << " kept " << (unsigned)keep
                                << " after " << before << std::hex << " a=0x" << a << " b=0x" << b
                                << ": result 0x" << got << " want 0x" << (want & m)
                                << ", dividend read 0x" << p.u64(R_E) << ", changed 0x"
                                << p.u64(R_A) << " want 0x" << wideA;
                            chk.fail(out.str());
                        }
                    }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Divisions, GuardedDivision,
                         ::testing::Values(NMI_IDIV, NMI_DIV, NMI_IREM, NMI_REM));

// Unsigned word divisions by a register, run again and again on one translation while the
// divisor changes in a chosen order. The first use of a divisor of 2 or more fills the site's
// entry and later uses of it multiply by the reciprocal; zero and one divide on the rare path
// and leave the entry as it was; once the entry's fills are spent every new divisor divides,
// and the divisor the entry holds still multiplies. The registers carry other bits above the
// word, which must reach neither the result nor the entry. The dividend comes from memory, or
// from a host register that holds it (its upper half then set by a 64-bit move).
class ReciprocalDivision : public ::testing::TestWithParam<uint32_t> {
  protected:
    // The test block returns after its last node, where the rare paths would be placed.
    void SetUp() override {
        ensureI86Init();
        // The old settings are kept for the restore in TearDown. Reciprocals are then switched on
        // explicitly, so the test does not depend on the setting it finds.
        on = i86Statics.reciprocalDivisions;
        cold = i86Statics.coldPaths;
        i86Statics.reciprocalDivisions = 1;
        i86Statics.coldPaths = 0;
    }
    void TearDown() override {
        i86Statics.reciprocalDivisions = on;
        i86Statics.coldPaths = cold;
    }
    uint8_t on = 0, cold = 0;
    Checker chk;
};

TEST_P(ReciprocalDivision, DivisorSequences) {
    uint32_t op = GetParam();
    bool isRem = op == NMI_REM;
    std::mt19937_64 rng(op);
    // Dividends next to the divisor and its double are where a reciprocal that is slightly off
    // gives a quotient wrong by one. The arithmetic wraps at 32 bits, so any divisor is accepted
    // here: for 0, d - 1 is 0xffffffff.
    auto dividends = [&](uint32_t d) {
        std::vector<uint32_t> v = {0,          1,          d - 1,      d,          d + 1,
                                   2 * d - 1,  2 * d,      0x7fffffff, 0x80000000, 0xfffffffe,
                                   0xffffffff, 0xffffffff - d % 7};
        for (unsigned k = 0; k < 6; k++)
            v.push_back((uint32_t)rng());
        return v;
    };
    for (bool held : {false, true}) {
        TestBlock blk;
        // When this move is left out, the division reads its dividend from memory.
        if (held)
            blk.moveRR(reg(R_A), reg(R_SRC + R_A), 64);
        blk.moveRR(reg(R_B), reg(R_SRC + R_B), 64);
        blk.binopRRR(op, reg(R_D), reg(R_A), reg(R_B), 32)->u.binop.definedResults = 1;
        blk.nextInstruction();
        blk.fence(2);
        BlockCode code = blk.emit(2);
        // Entries are handed out during emission, so the last one in use belongs to the code that
        // was just produced.
        unsigned used = i86DivisorEntriesInUse();
        ASSERT_GT(used, 0u);
        // A short jump that did not reach makes a second emission, with its own entry.
        const i86DivisorEntry &entry = *i86DivisorEntryAt(used - 1);
        // Marks an entry that has not been filled; no 32-bit divisor can equal it.
        ASSERT_EQ(entry.divisor, ~0ull);

        auto run = [&](uint32_t a, uint32_t b) {
            FakeProcessor p;
            p.fill(0x5A);
            // Both registers carry different bits above the word: a divisor of 7 is stored as
            // 0x6996A55A00000007. If those bits took part, the result or the stored divisor would
            // differ.
            uint64_t wideA = (UPPER & ~0xffffffffull) | a, wideB = (~UPPER << 32) | b;
            // The dividend goes to both the register and its copy, so the same run serves the
            // block that loads it and the one that does not.
            p.u64(R_SRC + R_A) = p.u64(R_A) = wideA;
            p.u64(R_SRC + R_B) = wideB;
            code.run(p);
            // A zero divisor yields all ones or the dividend itself; it must be tested first, as
            // the C++ division below would be undefined.
            uint32_t want = !b ? (isRem ? a : 0xffffffff) : isRem ? a % b : a / b;
            uint32_t got = (uint32_t)p.u64(R_D);
            if (got != want || p.u64(R_A) != wideA || p.u64(R_B) != wideB) {
                std::ostringstream out;
                out << (isRem ? "remu" : "divu") << (held ? " held" : "") << std::hex << " 0x" << a
                    << " / 0x" << b << ": 0x" << got << " want 0x" << want << ", sources 0x"
                    << p.u64(R_A) << " 0x" << p.u64(R_B);
                chk.fail(out.str());
            }
        };
        auto all = [&](uint32_t d) {
            for (uint32_t a : dividends(d))
                run(a, d);
        };

        all(7);
        EXPECT_EQ(entry.divisor, 7u);
        // All the dividends for 7 together cost a single fill, spent on the first use.
        EXPECT_EQ(entry.fills, I86_DIVISOR_FILLS - 1);
        all(0);
        all(1);
        EXPECT_EQ(entry.divisor, 7u) << "zero and one leave the entry";
        // Returning to 7 after zero and one must find the entry still filled.
        all(7);
        EXPECT_EQ(entry.fills, I86_DIVISOR_FILLS - 1) << "the same divisor multiplies";

        const uint32_t edges[] = {2,          3,          5,          641,        0x10001,
                                  0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff,
                                  0x55555555, 0xaaaaaaab};
        // Each of the 12 divisors differs from the one before and so takes a fill. With the one
        // spent on 7 that makes 13, and the loop below needs at least one more, so
        // I86_DIVISOR_FILLS has to be greater than 13.
        for (uint32_t d : edges) {
            all(d);
            EXPECT_EQ(entry.divisor, d);
        }
        // Spend the fills, then more divisors than that.
        uint32_t last = 0;
        while (entry.fills) {
            // Setting bit 1 keeps the divisor at 2 or more, since zero and one would spend no
            // fill.
            last = (uint32_t)rng() | 2;
            all(last);
        }
        EXPECT_EQ(entry.divisor, last);
        // The shifts shorten the divisors step by step, from 32 bits down to 4, and bit 1 again
        // keeps them above one. Their results must be right although the entry no longer accepts
        // them.
        for (unsigned k = 0; k < 8; k++)
            all((uint32_t)rng() >> (k * 4) | 2);
        all(0);
        EXPECT_EQ(entry.divisor, last) << "spent fills leave the entry";
        // The divisor still held by the entry must give correct results after the others have
        // passed through.
        all(last);
    }
}

INSTANTIATE_TEST_SUITE_P(Divisions, ReciprocalDivision, ::testing::Values(NMI_DIV, NMI_REM));

} // namespace
