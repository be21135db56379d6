/*
 * Runs a processor model from a shared library without its simulator, by filling the library's
 * stub table with the functions here. For each new instruction, run calls the model's morph
 * callback, whose morph-time calls append nodes to a Translation. HarnessAccess::runTranslation
 * then interprets those nodes against the model state and a sparse memory, and the translation is
 * cached by PC and mode. Stubs find their harness through the global H and report back through
 * shared flags, chiefly pcSet and stop. The order of use is loadModel, construct, optional
 * attachLibrary, loadProgram, run.
 */
#include "model_harness.h"

#include "vmi/vmi_fp.h"
#include "vmi/vmi_mt.h"
#include "vmi/vmi_rt.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// The stubs get no harness argument, so they work on whatever H names. The constructor, run,
// morphAndRun, disassemble and constructLibrary set it; construct does not, so with two harnesses
// each should be constructed before the next one is created.
ModelHarness *H = nullptr; // the harness whose processor runs

// A failure of the harness itself or a model's misuse of the interface: ends the test.
[[noreturn]] void harnessFail(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Inside run this is caught and becomes StopReason::Abort with the text in faultText. From
    // other methods it reaches the test itself. When a stub raises it, it unwinds through the
    // model's frames.
    throw std::runtime_error(text);
}

// --- the intermediate code of one instruction -------------------------------------------

enum class K {
    MoveRC,
    MoveRR,
    MoveExt,
    Binop,
    Mulop,
    Unop,
    Compare,
    Test,
    Load,
    Store,
    // Makes the same alignment and privilege checks as a load or store but moves no data.
    TryAccess,
    Label,
    JumpLabel,
    CondJumpLabel,
    CmpJumpLabel,
    TestJumpLabel,
    Jump,
    JumpReg,
    CondJump,
    // Arguments pile up in order until the next Call node takes them all.
    Arg,
    Call,
    FCompare,
    FMinMax,
    EndBlock,
    Exit,
    Finish,
    // Only sets a flag; the remaining nodes of the instruction still run.
    Halt,
    Yield,
    Nop,
};

// A source that is either a register or a constant. The reg flag also decides how a shift count is
// treated, so the two forms are not interchangeable.
struct Operand {
    bool reg = false;
    vmiReg r{};
    uint64_t c = 0;
};
Operand R(vmiReg r) {
    Operand o;
    o.reg = true;
    o.r = r;
    return o;
}
Operand C(uint64_t c) {
    Operand o;
    o.c = c;
    return o;
}

// A processor argument is filled in when the call is interpreted; a value argument comes from the
// node's operand.
enum class ArgKind { Value, Processor };

// One recorded operation. The fields are shared between kinds, so their meaning depends on kind:
// rd, for instance, is a destination for arithmetic but the tested flag for conditional jumps.
struct Node {
    K kind = K::Nop;
    // For memory and extending moves, bits is the register width and bits2 the narrower or equal
    // source width. op holds an operation, a condition or a call's attributes, as the kind
    // requires.
    uint32_t bits = 0, bits2 = 0, op = 0;
    // rd2 is the low half of a widening multiply, or the flags register of an FP operation.
    vmiReg rd{}, rd2{};
    Operand a, b;
    int64_t offset = 0;
    // sign asks for sign extension, except in FCompare, where it carries allowQNaN.
    bool sign = false, select = false, isStore = false;
    uint32_t constraint = 0;
    uint64_t target = 0;
    // Index into Translation::labels and not a node index, since the label may not have been
    // placed yet.
    int label = -1;
    vmiCallFn fn = nullptr;
    ArgKind argKind = ArgKind::Value;
    uint32_t values[4] = {};          // a compare's results: unordered, equal, less, greater
    vmiFPConfigCP fpConfig = nullptr; // an FP operation's configuration
};

// The recorded form of one instruction. It may be reused only while the instruction bytes are the
// same and the validated bits of the block mask still have the values kept here.
struct Translation {
    uint32_t code = 0;      // the instruction's parcels when translated
    uint32_t validated = 0; // block-mask bits the translation depends on
    uint32_t maskValue = 0; // their values then
    std::vector<Node> nodes;
    // An entry is -1 from the label's creation until its insertion.
    std::vector<int> labels; // node index of each label
    bool endsBlock = false;
    bool replaced = false; // an intercept library replaced the instruction
};

// --- memory ------------------------------------------------------------------------------

constexpr uint64_t PAGE = 4096;

} // namespace

struct ModelHarness::Impl {
    HarnessOptions options;
    // Keyed by page number. A page comes into being on its first touch, by a read as well as a
    // write, and starts as zeros.
    std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> pages;
    // Part of the cache key, so the same address can have one translation per mode.
    uint32_t mode = 0;
    uint32_t blockMask = 0;
    // Set by rtSetPC and cleared before each callback that may redirect execution. Testing it
    // afterwards is how the harness learns that the model took an exception.
    bool pcSet = false;
    // While true, rtGetPC reports instructionPC and rtGetCurrentProcessor returns the processor
    // instead of null.
    bool inInstruction = false;
    bool syncInterrupt = false;
    // True at first, so that the model's fetch callback is asked before the first instruction.
    bool blockStart = true;
    bool halted = false;
    StopReason stop = StopReason::None;
    std::vector<std::unique_ptr<Library>> libraries;
    // A map keeps its elements in place, so a reference to a translation survives the insertion of
    // others.
    std::map<std::pair<uint64_t, uint32_t>, Translation> cache;
    // Points at the translation being built and is null otherwise; add refuses to record when it
    // is null.
    Translation *recording = nullptr;
    std::vector<uint64_t> args;
    // The full 64-bit result of the latest call, which later nodes read through a register of the
    // FUNCRESULT kind.
    uint64_t funcResult = 0;
    uint64_t instructionPC = 0;
    std::map<int, int> hostFds; // program descriptor -> host descriptor (for osOpen)
    bool trace = getenv("ZLK_HARNESS_TRACE") != nullptr;

    uint64_t addressMask() const {
        // A 64-bit shift by 64 is undefined, so the full width is a separate case. With 32 address
        // bits the result is 0xffffffff.
        return options.addressBits >= 64 ? ~0ull : (1ull << options.addressBits) - 1;
    }
    // Expects an address already cut to the bus width. Address 0x1234 is in page 1, and the caller
    // adds the offset 0x234.
    uint8_t *page(uint64_t address) {
        auto &p = pages[address / PAGE];
        if (!p) {
            p.reset(new uint8_t[PAGE]);
            // The new array has indeterminate contents, and programs must see untouched memory as
            // zero.
            memset(p.get(), 0, PAGE);
        }
        return p.get();
    }
    uint32_t privilege(uint64_t address) const {
        // Any bit above the bus width means no rights at all, which is why callers must pass the
        // address before masking it.
        if (address & ~addressMask())
            return 0;
        // The first range that holds the address wins, with both ends included, so a narrow
        // exception must stand before a wider range. An address in no range has full rights.
        for (const auto &r : options.privs)
            if (address >= r.low && address <= r.high)
                return r.priv;
        return VMI_PRIV_RWX;
    }
};

namespace {

ModelHarness::Impl &I() { return *H->impl_; }
vmiProcessorP P() { return H->processor(); }

// A vmiReg is a byte offset from the processor handle, which is the start of the model's state.
uint8_t *regPtr(vmiReg r) { return reinterpret_cast<uint8_t *>(P()) + r.offset; }
uint64_t maskBits(uint32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }
// Moves the sign bit to bit 63 and shifts back arithmetically: 0x80 at 8 bits becomes -128. The
// width must be at least 1, because a shift by 64 is undefined.
int64_t signExtend(uint64_t v, uint32_t bits) {
    return bits >= 64 ? (int64_t)v : (int64_t)(v << (64 - bits)) >> (64 - bits);
}

// A register of neither known kind, such as VMI_NOREG, reads as zero. Widths are in bits but the
// copy is in whole bytes.
uint64_t readReg(vmiReg r, uint32_t bits) {
    uint64_t kind = r.info & VMI_REG_KIND_MASK;
    if (kind == VMI_REG_KIND_FUNCRESULT)
        return I().funcResult & maskBits(bits);
    if (kind != VMI_REG_KIND_REG)
        return 0;
    uint64_t v = 0;
    memcpy(&v, regPtr(r), bits / 8);
    return v;
}
// A write to anything but a real register is dropped, so a model can pass VMI_NOREG for a result
// it doesn't want. Only bits / 8 bytes change; the rest of a wider register keeps its old value.
void writeReg(vmiReg r, uint32_t bits, uint64_t value) {
    if ((r.info & VMI_REG_KIND_MASK) != VMI_REG_KIND_REG)
        return;
    memcpy(regPtr(r), &value, bits / 8);
}
// Constants are cut to the width here, so the arithmetic can rely on operands with clear upper
// bits.
uint64_t value(const Operand &o, uint32_t bits) {
    return o.reg ? readReg(o.r, bits) : o.c & maskBits(bits);
}
bool isReg(vmiReg r) { return (r.info & VMI_REG_KIND_MASK) == VMI_REG_KIND_REG; }

// --- recording: the morph-time slots -----------------------------------------------------

Node &add(K kind) {
    // Stops a model that emits code from a run-time callback, where there is no translation to
    // take it.
    if (!I().recording)
        harnessFail("morph-time call outside translation");
    Node node;
    node.kind = kind;
    I().recording->nodes.push_back(node);
    // The reference points into the vector, so it is good only until the next add.
    return I().recording->nodes.back();
}

vmiReg mtRegDelta(vmiReg r, Int32 delta) {
    // The delta is in bytes. A non-register has no place in the state to move, so it passes
    // through unchanged.
    if ((r.info & VMI_REG_KIND_MASK) == VMI_REG_KIND_REG)
        r.offset += delta;
    return r;
}
void mtMoveRC(const char *, Uns32 bits, vmiReg rd, Uns64 c) {
    Node &n = add(K::MoveRC);
    n.bits = bits;
    n.rd = rd;
    n.a = C(c);
}
void mtMoveRR(const char *, Uns32 bits, vmiReg rd, vmiReg rs) {
    Node &n = add(K::MoveRR);
    n.bits = bits;
    n.rd = rd;
    n.a = isReg(rs) || (rs.info & VMI_REG_KIND_MASK) == VMI_REG_KIND_FUNCRESULT ? R(rs) : C(0);
}
void mtMoveExtendRR(const char *, Uns32 destBits, vmiReg rd, Uns32 srcBits, vmiReg rs, Bool sign) {
    // The value is masked to the destination afterwards, so narrowing would silently lose bits; it
    // is treated as misuse.
    if (destBits < srcBits)
        harnessFail("vmimtMoveExtendRR narrows %u to %u", srcBits, destBits);
    Node &n = add(K::MoveExt);
    n.bits = destBits;
    n.bits2 = srcBits;
    n.rd = rd;
    n.a = isReg(rs) ? R(rs) : C(0);
    n.sign = sign;
}
// Later steps depend on these four widths: copies take bits / 8 bytes, and shift counts and
// alignment use masks of the power-of-two size.
void checkWidth(const char *caller, Uns32 bits) {
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
        harnessFail("%s: width %u", caller, bits);
}
// Turns a register that holds no value into the constant 0. The result then has reg false, which
// compare and cmpJump use to reject a missing first operand.
Operand src(vmiReg r) {
    return isReg(r) || (r.info & VMI_REG_KIND_MASK) == VMI_REG_KIND_FUNCRESULT ? R(r) : C(0);
}
// All the binary forms end here. The letters in the callers' names give the destination and then
// the sources, R for a register and C for a constant.
void binop(const char *caller, Uns32 bits, vmiBinop op, vmiReg rd, Operand a, Operand b,
           vmiFlagsCP flags) {
    checkWidth(caller, bits);
    // Nothing in the interpreter computes flags for these operations, so a request for them fails
    // instead of leaving stale flags.
    if (flags)
        harnessFail("%s: flags are not modelled by the harness", caller);
    Node &n = add(K::Binop);
    n.bits = bits;
    n.op = op;
    n.rd = rd;
    n.a = a;
    n.b = b;
}
void mtBinopRRR(const char *c, Uns32 bits, vmiBinop op, vmiReg rd, vmiReg a, vmiReg b,
                vmiFlagsCP f) {
    binop(c, bits, op, rd, src(a), src(b), f);
}
void mtBinopRR(const char *c, Uns32 bits, vmiBinop op, vmiReg rd, vmiReg b, vmiFlagsCP f) {
    // The two-operand form: the destination is also the first source. The interpreter evaluates
    // both sources before it writes, so the overlap is harmless.
    binop(c, bits, op, rd, src(rd), src(b), f);
}
void mtBinopRRC(const char *c, Uns32 bits, vmiBinop op, vmiReg rd, vmiReg a, Uns64 k,
                vmiFlagsCP f) {
    binop(c, bits, op, rd, src(a), C(k), f);
}
void mtBinopRC(const char *c, Uns32 bits, vmiBinop op, vmiReg rd, Uns64 k, vmiFlagsCP f) {
    binop(c, bits, op, rd, src(rd), C(k), f);
}
void mtBinopRCR(const char *c, Uns32 bits, vmiBinop op, vmiReg rd, Uns64 k, vmiReg b,
                vmiFlagsCP f) {
    // Keeps the constant on the left, which matters for subtraction, division and shifts. A shift
    // count here comes from a register and is masked to the width.
    binop(c, bits, op, rd, C(k), src(b), f);
}
void mtBinopRCC(const char *c, Uns32 bits, vmiBinop op, vmiReg rd, Uns64 k1, Uns64 k2,
                vmiFlagsCP f) {
    binop(c, bits, op, rd, C(k1), C(k2), f);
}
void mtMulopRRR(const char *c, Uns32 bits, vmiBinop op, vmiReg rdH, vmiReg rdL, vmiReg a, vmiReg b,
                vmiFlagsCP f) {
    checkWidth(c, bits);
    if (!isReg(a) || !isReg(b))
        harnessFail("%s: the operands must be registers", c);
    Node &n = add(K::Mulop);
    n.bits = bits;
    n.op = op;
    // rd takes the high half of the product and rd2 the low half.
    n.rd = rdH;
    n.rd2 = rdL;
    n.a = R(a);
    n.b = R(b);
}
void mtUnopRR(const char *c, Uns32 bits, vmiUnop op, vmiReg rd, vmiReg rs, vmiFlagsCP f) {
    checkWidth(c, bits);
    Node &n = add(K::Unop);
    n.bits = bits;
    n.op = op;
    n.rd = rd;
    n.a = src(rs);
}
// Shared by compare and test; the kind decides whether the condition is taken from a - b or from a
// & b.
void compare(const char *c, Uns32 bits, vmiCondition cond, Operand a, Operand b, vmiReg flag,
             K kind) {
    checkWidth(c, bits);
    if (!a.reg)
        harnessFail("%s: the first operand must be a register", c);
    Node &n = add(kind);
    n.bits = bits;
    n.op = cond;
    n.a = a;
    n.b = b;
    n.rd = flag;
}
void mtCompareRR(const char *c, Uns32 bits, vmiCondition cond, vmiReg a, vmiReg b, vmiReg flag) {
    compare(c, bits, cond, src(a), src(b), flag, K::Compare);
}
void mtCompareRC(const char *c, Uns32 bits, vmiCondition cond, vmiReg a, Uns64 k, vmiReg flag) {
    compare(c, bits, cond, src(a), C(k), flag, K::Compare);
}
void mtTestRC(const char *c, Uns32 bits, vmiCondition cond, vmiReg a, Uns64 k, vmiReg flag) {
    compare(c, bits, cond, src(a), C(k), flag, K::Test);
}
void mtTestRR(const char *c, Uns32 bits, vmiCondition cond, vmiReg a, vmiReg b, vmiReg flag) {
    compare(c, bits, cond, src(a), src(b), flag, K::Test);
}

// FP: the harness computes only the compares and the minimum and maximum of ordered operands
// that differ (what a model's fast path for min/max asks of the engine); the rest are failures.
void checkFPType(const char *c, vmiFType type) {
    // Only the 32-bit and 64-bit IEEE formats pass, which lets the helpers below treat every width
    // other than 32 as 64.
    if (type != vmi_FT_32_IEEE_754 && type != vmi_FT_64_IEEE_754)
        harnessFail("%s: FP type 0x%x is not modelled by the harness", c, (unsigned)type);
}
void mtFCompareRR(const char *c, Uns32 resultBits, vmiFType type, vmiReg rd, vmiReg a, vmiReg b,
                  vmiReg flags, Bool allowQNaN, Uns32 un, Uns32 eq, Uns32 lt, Uns32 gt,
                  vmiFPConfigCP config) {
    checkFPType(c, type);
    checkWidth(c, resultBits);
    if (!isReg(a) || !isReg(b))
        harnessFail("%s: the operands must be registers", c);
    Node &n = add(K::FCompare);
    // The operand width is taken from within the type code, in bits 3 to 11. The result has its
    // own width in bits2.
    n.bits = type & 0xff8;
    n.bits2 = resultBits;
    n.rd = rd;
    n.rd2 = flags;
    n.a = R(a);
    n.b = R(b);
    n.sign = allowQNaN;
    // The order must match the interpreter, which picks index 0 for unordered, 1 for equal, 2 for
    // less and 3 for greater.
    n.values[0] = un, n.values[1] = eq, n.values[2] = lt, n.values[3] = gt;
    n.fpConfig = config;
}
void mtFBinopRRR(const char *c, vmiFType type, vmiFBinop op, vmiReg rd, vmiReg a, vmiReg b,
                 vmiReg flags, vmiFPConfigCP config) {
    checkFPType(c, type);
    if (op != vmi_FMIN && op != vmi_FMAX)
        harnessFail("%s: FP operation %u is not modelled by the harness", c, (unsigned)op);
    if (!isReg(a) || !isReg(b))
        harnessFail("%s: the operands must be registers", c);
    Node &n = add(K::FMinMax);
    n.bits = type & 0xff8;
    n.op = op;
    n.rd = rd;
    n.rd2 = flags;
    n.a = R(a);
    n.b = R(b);
    n.fpConfig = config;
}

// The common recorder of loads, stores and try accesses. For a store valueOp is the data; for the
// others it is a zero that is not used.
void access(const char *c, Uns32 destBits, Uns32 memBits, Offset offset, vmiReg rd, vmiReg ra,
            bool store, Operand valueOp, bool sign, vmiConstraint constraint, K kind) {
    checkWidth(c, memBits);
    Node &n = add(kind);
    n.bits = destBits;
    n.bits2 = memBits;
    n.offset = offset;
    n.rd = rd;
    n.a = src(ra);
    n.b = valueOp;
    n.isStore = store;
    n.sign = sign;
    // A single byte cannot be misaligned, so its constraint is dropped.
    n.constraint = memBits > 8 ? constraint : 0;
}
void mtStoreRRO(const char *c, Uns32 bits, Offset offset, vmiReg ra, vmiReg rb, memDomainP,
                vmiEndian, vmiConstraint constraint) {
    // A store has no destination, hence VMI_NOREG. The domain and byte order arguments are
    // ignored, since there is one flat memory and data is copied in host order.
    access(c, bits, bits, offset, VMI_NOREG, ra, true, src(rb), false, constraint, K::Store);
}
void mtStoreRCO(const char *c, Uns32 bits, Offset offset, vmiReg ra, Uns64 k, memDomainP, vmiEndian,
                vmiConstraint constraint) {
    access(c, bits, bits, offset, VMI_NOREG, ra, true, C(k), false, constraint, K::Store);
}
void mtLoadRRO(const char *c, Uns32 destBits, Uns32 memBits, Offset offset, vmiReg rd, vmiReg ra,
               memDomainP, vmiEndian, Bool sign, vmiConstraint constraint) {
    if (destBits < memBits)
        harnessFail("%s: destination narrower than memory", c);
    access(c, destBits, memBits, offset, rd, ra, false, C(0), sign, constraint, K::Load);
}
// Addresses are always computed at XLEN bits here (see the Load case): the mask adds nothing.
void mtSetAddressMask(const char *, Uns64) {}
void mtTryStoreRC(const char *c, Uns32 bits, Offset offset, vmiReg ra, memDomainP,
                  vmiConstraint constraint) {
    // Lets a model take the exception of a store before it changes any state; the constant 0 is
    // never written.
    access(c, bits, bits, offset, VMI_NOREG, ra, true, C(0), false, constraint, K::TryAccess);
}
void mtTryLoadRC(const char *c, Uns32 bits, Offset offset, vmiReg ra, memDomainP,
                 vmiConstraint constraint) {
    access(c, bits, bits, offset, VMI_NOREG, ra, false, C(0), false, constraint, K::TryAccess);
}

vmiLabelP mtNewLabel(const char *) {
    Translation *t = I().recording;
    // The handle is the count after this push, that is the index plus one: the first label is 1,
    // so no valid handle is null.
    t->labels.push_back(-1);
    return reinterpret_cast<vmiLabelP>((intptr_t)t->labels.size());
}
int labelIndex(vmiLabelP l) {
    // Undoes the plus one, so a null handle becomes -1 and is refused with the other unknown ones.
    int i = (int)(intptr_t)l - 1;
    if (i < 0 || i >= (int)I().recording->labels.size())
        harnessFail("unknown label");
    return i;
}
void mtInsertLabel(const char *, vmiLabelP l) {
    int i = labelIndex(l);
    if (I().recording->labels[i] >= 0)
        harnessFail("label inserted twice");
    // Taken before the Label node is added, so the stored number is the index of that node.
    I().recording->labels[i] = (int)I().recording->nodes.size();
    add(K::Label).label = i;
}
// Records only which label is meant. Its position is looked up when the jump runs, so a jump may
// come before its label.
void mtUncondJumpLabel(const char *, vmiLabelP l) { add(K::JumpLabel).label = labelIndex(l); }
void mtCondJumpLabel(const char *, vmiReg flag, Bool select, vmiLabelP l) {
    Node &n = add(K::CondJumpLabel);
    n.rd = flag;
    n.select = select;
    n.label = labelIndex(l);
}
// Like compare, but the outcome picks the next node directly and no flag register is written.
void cmpJump(const char *c, K kind, Uns32 bits, vmiCondition cond, Operand a, Operand b,
             vmiLabelP l) {
    checkWidth(c, bits);
    if (!a.reg)
        harnessFail("%s: the first operand must be a register", c);
    Node &n = add(kind);
    n.bits = bits;
    n.op = cond;
    n.a = a;
    n.b = b;
    n.label = labelIndex(l);
}
void mtCompareRRJumpLabel(const char *c, Uns32 bits, vmiCondition cond, vmiReg a, vmiReg b,
                          vmiLabelP l) {
    cmpJump(c, K::CmpJumpLabel, bits, cond, src(a), src(b), l);
}
void mtCompareRCJumpLabel(const char *c, Uns32 bits, vmiCondition cond, vmiReg a, Uns64 k,
                          vmiLabelP l) {
    cmpJump(c, K::CmpJumpLabel, bits, cond, src(a), C(k), l);
}
void mtTestRCJumpLabel(const char *c, Uns32 bits, vmiCondition cond, vmiReg a, Uns64 k,
                       vmiLabelP l) {
    cmpJump(c, K::TestJumpLabel, bits, cond, src(a), C(k), l);
}

void mtUncondJump(const char *, Addr linkPC, Addr to, vmiReg linkReg, vmiJumpHint) {
    // No return address is ever written by a jump node, so a model that asks for one has to be
    // told.
    if (isReg(linkReg))
        harnessFail("link registers of jumps are not used by the models");
    add(K::Jump).target = to;
}
void mtUncondJumpReg(const char *, Addr linkPC, vmiReg ra, vmiReg linkReg, vmiJumpHint) {
    if (isReg(linkReg))
        harnessFail("link registers of jumps are not used by the models");
    Node &n = add(K::JumpReg);
    n.a = src(ra);
}
// When the flag does not match select, the instruction goes on with its next node, and at the end
// falls through to the sequential address.
void mtCondJump(const char *, vmiReg flag, Bool select, Addr to, Addr linkPC, vmiReg linkReg,
                vmiJumpHint) {
    Node &n = add(K::CondJump);
    n.rd = flag;
    n.select = select;
    n.target = to;
}

// Kept as a property of the translation and not as a node. After the instruction run sets
// blockStart, which gives the model a chance to take an interrupt.
void mtEndBlock(const char *) { I().recording->endsBlock = true; }
void mtValidateBlockMask(const char *, Uns32 mask) {
    Translation *t = I().recording;
    t->validated |= mask;
    // Replaces only the bits named now and keeps those from earlier calls. With mask 3 and a block
    // mask of 6, validated becomes 3 and maskValue 2; if the block mask later turns into 4, its
    // masked value is 0 and the instruction is translated again.
    t->maskValue = (t->maskValue & ~mask) | (I().blockMask & mask);
}
// Nothing to record, as instructions are interpreted one after another for a single processor.
void mtAtomic(const char *) {}
void mtExit(const char *) { add(K::Exit); }
void mtFinish(const char *) { add(K::Finish); }
void mtHalt(const char *) { add(K::Halt); }
void mtYield(const char *) { add(K::Yield); }

// Leaves the node's bits at 0, which tells the interpreter to take the constant as it stands.
void arg(uint64_t v) {
    Node &n = add(K::Arg);
    n.a = C(v);
}
void mtArgProcessor(const char *) { add(K::Arg).argKind = ArgKind::Processor; }
void mtArgUns32(const char *, Uns32 v) { arg(v); }
void mtArgUns64(const char *, Uns64 v) { arg(v); }
void mtArgSimAddress(const char *, Addr v) { arg(v); }
// The host address itself is stored in the translation, so the object must live as long as the
// cached code that refers to it.
void mtArgNatAddress(const char *, const void *p) { arg((uint64_t)(uintptr_t)p); }
void mtArgReg(const char *c, Uns32 bits, vmiReg r) {
    Node &n = add(K::Arg);
    // The top bit of the width is a separate request for sign extension: 0x80000020 means a signed
    // 32-bit argument.
    n.bits = bits & 0x7fffffff;
    n.sign = (bits >> 31) != 0;
    n.a = src(r);
    checkWidth(c, n.bits);
}
void mtArgRegSimAddress(const char *c, Uns32 bits, vmiReg r) { mtArgReg(c, bits, r); }
// The arguments must have been recorded first. The attributes travel in op, where the interpreter
// looks for VMCA_EXCEPTION.
void mtCall(const char *, vmiCallFn fn, Uns32 bits, vmiReg rd, vmiCallAttrs attrs) {
    Node &n = add(K::Call);
    n.fn = fn;
    n.bits = bits;
    n.rd = rd;
    n.op = attrs;
}

// --- interpretation ------------------------------------------------------------------------

uint64_t binopValue(uint32_t op, uint32_t bits, uint64_t a, uint64_t b, bool countFromReg) {
    uint64_t m = maskBits(bits);
    int64_t sa = signExtend(a, bits), sb = signExtend(b, bits);
    switch (op) {
    case vmi_ADD:
        return (a + b) & m;
    case vmi_SUB:
        return (a - b) & m;
    case vmi_AND:
        return a & b;
    case vmi_OR:
        return a | b;
    case vmi_XOR:
        return a ^ b;
    case vmi_ANDN:
        return a & ~b & m;
    case vmi_ORN:
        return (a | ~b) & m;
    case vmi_XORN:
        return (a ^ ~b) & m;
    case vmi_SHL:
    case vmi_SHR:
    case vmi_SAR: {
        // A register count is masked to the width; a constant count of the width or more
        // shifts everything out.
        uint64_t count = countFromReg ? b & (bits - 1) : b;
        // Handled apart because C++ leaves such shifts undefined. An arithmetic shift leaves
        // copies of the sign, the others leave 0.
        if (count >= bits)
            return op == vmi_SAR ? (uint64_t)(sa < 0 ? -1 : 0) & m : 0;
        if (op == vmi_SHL)
            return (a << count) & m;
        if (op == vmi_SHR)
            return a >> count;
        // sa is already sign-extended to 64 bits, so the right shift brings in copies of the
        // operand's own sign bit.
        return (uint64_t)(sa >> count) & m;
    }
    case vmi_IMUL:
    case vmi_MUL:
    case vmi_IMULSU:
    case vmi_IMULUS:
        // The low half of a product is the same for every mix of signed and unsigned operands.
        return (a * b) & m;
    case vmi_IDIV:
    case vmi_IREM:
        // The smallest value divided by -1 has no result at this width. Both cases must be dealt
        // with by the model's own code before the division.
        if (b == 0 || (sa == signExtend(1ull << (bits - 1), bits) && sb == -1))
            harnessFail("signed division fault reached the host (%lx / %lx)", (long)sa, (long)sb);
        return (uint64_t)(op == vmi_IDIV ? sa / sb : sa % sb) & m;
    case vmi_DIV:
    case vmi_REM:
        if (b == 0)
            harnessFail("division by zero reached the host");
        return op == vmi_DIV ? a / b : a % b;
    case vmi_IMIN:
        // The comparison is signed, but the original operand is returned, so the result stays cut
        // to the width.
        return sa < sb ? a : b;
    case vmi_IMAX:
        return sa > sb ? a : b;
    case vmi_MIN:
        return a < b ? a : b;
    case vmi_MAX:
        return a > b ? a : b;
    default:
        harnessFail("binop %u is not modelled by the harness", op);
    }
}

// The upper half of a double-width product. At 8 bits, 0xff times 2 is 0xff for vmi_IMUL, where -1
// * 2 = -2, and 1 for vmi_MUL, where 255 * 2 = 0x1fe.
uint64_t mulHigh(uint32_t op, uint32_t bits, uint64_t a, uint64_t b) {
    __int128 x, y;
    int64_t sa = signExtend(a, bits), sb = signExtend(b, bits);
    switch (op) {
    case vmi_IMUL:
        x = sa;
        y = sb;
        break;
    case vmi_MUL:
        x = (__int128)(unsigned __int128)a;
        y = (__int128)(unsigned __int128)b;
        break;
    // Mixed signs: a is signed and b unsigned, so swapping the operands changes the result.
    case vmi_IMULSU:
        x = sa;
        y = (__int128)(unsigned __int128)b;
        break;
    default:
        harnessFail("mulop %u is not modelled by the harness", op);
    }
    // The low 128 bits of the product are the same signed or not; unsigned cannot overflow.
    unsigned __int128 p = (unsigned __int128)x * (unsigned __int128)y;
    return (uint64_t)(p >> bits) & maskBits(bits);
}

// Derives processor-style flags from a - b, or from a & b for a test, and reads the condition from
// them. At 8 bits, 0x80 against 1 gives r = 0x7f with sf clear and of set, so L holds (-128 < 1)
// while B does not (128 < 1 is false).
bool condition(uint32_t cond, uint32_t bits, uint64_t a, uint64_t b, bool test) {
    uint64_t m = maskBits(bits);
    uint64_t r = test ? (a & b) : ((a - b) & m);
    int64_t sa = signExtend(a, bits), sb = signExtend(b, bits);
    bool zf = r == 0, sf = (r >> (bits - 1)) & 1;
    // A borrow happens just when a is below b unsigned; a test clears both carry and overflow.
    bool cf = !test && a < b;
    // A subtraction overflows only if the operands differ in sign and the result's sign is not
    // that of a.
    bool of = !test && (((sa < 0) != (sb < 0)) && ((signExtend(r, bits) < 0) != (sa < 0)));
    // Parity covers only the low 8 bits and is true for an even number of ones.
    bool pf = !(__builtin_popcountll(r & 0xff) & 1);
    switch (cond) {
    case vmi_COND_O:
        return of;
    case vmi_COND_NO:
        return !of;
    case vmi_COND_B:
        return cf;
    case vmi_COND_NB:
        return !cf;
    case vmi_COND_Z:
        return zf;
    case vmi_COND_NZ:
        return !zf;
    case vmi_COND_BE:
        return cf || zf;
    case vmi_COND_NBE:
        return !cf && !zf;
    case vmi_COND_S:
        return sf;
    case vmi_COND_NS:
        return !sf;
    case vmi_COND_P:
        return pf;
    case vmi_COND_NP:
        return !pf;
    case vmi_COND_L:
        return sf != of;
    case vmi_COND_NL:
        return sf == of;
    case vmi_COND_LE:
        return zf || sf != of;
    case vmi_COND_NLE:
        return !zf && sf == of;
    }
    // A condition code not listed above counts as false.
    return false;
}

bool fpIsNaN(uint64_t v, uint32_t bits) {
    // With the sign bit removed, every NaN pattern is numerically above the pattern of infinity.
    return bits == 32 ? (v & 0x7fffffffu) > 0x7f800000u
                      : (v & 0x7fffffffffffffffull) > 0x7ff0000000000000ull;
}
bool fpIsSignalling(uint64_t v, uint32_t bits) {
    // A NaN signals when the top bit of its fraction is clear: bit 22 for 32-bit and bit 51 for
    // 64-bit values.
    return fpIsNaN(v, bits) && !(v & (bits == 32 ? 0x400000ull : 0x8000000000000ull));
}
// A float converts to double exactly, so one pair of double comparisons serves both widths.
double fpValue(uint64_t v, uint32_t bits) {
    if (bits == 32) {
        float f;
        uint32_t w = (uint32_t)v;
        memcpy(&f, &w, 4);
        return f;
    }
    double d;
    memcpy(&d, &v, 8);
    return d;
}
// Flags of an FP operation into its flags register (accrued when the model's flags are sticky).
void fpRaise(const Node &n, uint8_t flags) {
    if (!isReg(n.rd2))
        return;
    // Suppressed flags are removed before the merge, so they neither appear nor disturb flags
    // already accrued.
    flags &= (uint8_t)~(n.fpConfig ? n.fpConfig->suppressFlags : 0);
    uint8_t old = (uint8_t)readReg(n.rd2, 8);
    // Sticky flags are added to the old ones; otherwise the register is overwritten, so an
    // operation that raises nothing clears it. A null configuration behaves as not sticky.
    writeReg(n.rd2, 8, n.fpConfig && n.fpConfig->stickyFlags ? (uint8_t)(old | flags) : flags);
}

} // namespace

// Memory accesses of translated code, with the engine's exception protocol.
struct HarnessAccess {
    static bool memoryAccess(const Node &n, uint64_t address, bool store, bool doIt);
    static bool runTranslation(Translation &t, uint64_t &nextPC);
};

// Returns true when the access may go ahead. On false, either stop is Fault with a text, or the
// model has taken its exception and the PC is already moved. Misalignment is tested before
// privileges, so it wins when both apply.
bool HarnessAccess::memoryAccess(const Node &n, uint64_t address, bool store, bool doIt) {
    ModelHarness::Impl &impl = I();
    const pcIASAttrs *a = H->attrs();
    uint32_t bytes = n.bits2 / 8;
    // The full address: one beyond the bus has no privileges, as on the engine.
    bool sim = impl.options.simulateExceptions;
    // The size is a power of two, so size minus one masks the offset: 4 bytes at 0x1002 leave 2,
    // which is misaligned.
    if ((n.constraint & VMI_CONSTRAINT_ALIGNED) && (address & (bytes - 1))) {
        // Without simulated exceptions the model is not asked, and the run ends with a fault.
        if (!sim) {
            char text[128];
            snprintf(text, sizeof text, "Misaligned %u-byte %s 0x%lx", bytes,
                     store ? "write to" : "read from", (unsigned long)address);
            H->faultText = text;
            impl.stop = StopReason::Fault;
            return false;
        }
        // Scratch space for the callback, large enough for the widest access. Its contents are not
        // copied anywhere and the access is not repeated.
        uint8_t buffer[8] = {};
        // Cleared first, so that the test after the callback sees only a redirect made by this
        // exception.
        impl.pcSet = false;
        if (store)
            a->wrAlignExceptCB(P(), nullptr, address, bytes, buffer);
        else
            a->rdAlignExceptCB(P(), nullptr, address, bytes, buffer);
        if (!impl.pcSet)
            harnessFail("alignment exception callback did not take an exception");
        return false;
    }
    uint32_t need = store ? VMI_PRIV_W : VMI_PRIV_R;
    // Checks byte by byte because an access can cross into another range. If rights end at 0xfff,
    // an 8-byte read at 0xffc reports 0x1000, the first byte refused.
    for (uint32_t i = 0; i < bytes; i++) {
        if (impl.privilege(address + i) & need)
            continue;
        if (!sim) {
            char text[128];
            snprintf(text, sizeof text, "No %s access at 0x%lx", store ? "write" : "read",
                     (unsigned long)(address + i));
            H->faultText = text;
            impl.stop = StopReason::Fault;
            return false;
        }
        Uns32 handled = 0;
        // Only a changed PC counts as an answer; the value left in handled is not looked at.
        impl.pcSet = false;
        (store ? a->wrPrivExceptCB : a->rdPrivExceptCB)(P(), nullptr, address + i, bytes, nullptr,
                                                        VMI_AA_PROCESSOR, &handled);
        if (!impl.pcSet)
            harnessFail("privilege exception callback did not take an exception");
        return false;
    }
    (void)doIt;
    return true;
}

// nextPC arrives as the address to use when nothing jumps and is changed only by the jump nodes.
// Returns true at the end of the nodes or on a jump, and false when the instruction was cut short
// by an exception or a stop.
bool HarnessAccess::runTranslation(Translation &t, uint64_t &nextPC) {
    ModelHarness::Impl &impl = I();
    std::vector<uint64_t> args;
    const vmiProcessorP proc = P();
    for (size_t i = 0; i < t.nodes.size(); i++) {
        const Node &n = t.nodes[i];
        switch (n.kind) {
        case K::MoveRC:
            writeReg(n.rd, n.bits, n.a.c);
            break;
        case K::MoveRR:
            writeReg(n.rd, n.bits, value(n.a, n.bits));
            break;
        case K::MoveExt: {
            uint64_t v = value(n.a, n.bits2);
            if (n.sign)
                v = (uint64_t)signExtend(v, n.bits2);
            writeReg(n.rd, n.bits, v & maskBits(n.bits));
            break;
        }
        case K::Binop:
            // The last argument tells binopValue whether the shift count came from a register.
            writeReg(n.rd, n.bits,
                     binopValue(n.op, n.bits, value(n.a, n.bits), value(n.b, n.bits), n.b.reg));
            break;
        case K::Mulop: {
            // Both operands are read before the first write, since either destination may be one
            // of the sources. If rd and rd2 are the same register, the low half remains.
            uint64_t a = value(n.a, n.bits), b = value(n.b, n.bits);
            writeReg(n.rd, n.bits, mulHigh(n.op, n.bits, a, b));
            writeReg(n.rd2, n.bits, (a * b) & maskBits(n.bits));
            break;
        }
        case K::Unop: {
            uint64_t a = value(n.a, n.bits);
            uint64_t r = n.op == vmi_NOT ? ~a : n.op == vmi_NEG ? -a : a;
            writeReg(n.rd, n.bits, r & maskBits(n.bits));
            break;
        }
        // The result is a byte of 0 or 1, the form the conditional jumps read back.
        case K::Compare:
        case K::Test:
            writeReg(
                n.rd, 8,
                condition(n.op, n.bits, value(n.a, n.bits), value(n.b, n.bits), n.kind == K::Test));
            break;
        case K::FCompare: {
            uint64_t a = value(n.a, n.bits), b = value(n.b, n.bits);
            bool aNaN = fpIsNaN(a, n.bits), bNaN = fpIsNaN(b, n.bits);
            uint32_t r;
            uint8_t flags = 0;
            if (aNaN || bNaN) {
                r = n.values[0];
                // Invalid: any NaN for a signalling compare, a signalling NaN for a quiet one.
                if (!n.sign || fpIsSignalling(a, n.bits) || fpIsSignalling(b, n.bits))
                    flags = 0x01;
            } else {
                double x = fpValue(a, n.bits), y = fpValue(b, n.bits);
                // The comparison is of values and not of bit patterns, so -0 and +0 take the equal
                // result.
                r = x == y ? n.values[1] : x < y ? n.values[2] : n.values[3];
            }
            fpRaise(n, flags);
            writeReg(n.rd, n.bits2, r & maskBits(n.bits2));
            break;
        }
        case K::FMinMax: {
            uint64_t a = value(n.a, n.bits), b = value(n.b, n.bits);
            // NaNs and equal operands, -0 against +0 among them, have rules of their own that the
            // harness leaves to the model.
            if (fpIsNaN(a, n.bits) || fpIsNaN(b, n.bits))
                harnessFail("FP minimum or maximum of a NaN is not modelled by the harness");
            double x = fpValue(a, n.bits), y = fpValue(b, n.bits);
            if (x == y)
                harnessFail("FP minimum or maximum of equal operands is not modelled by the harness");
            bool takeA = n.op == vmi_FMIN ? x < y : x > y;
            // Raises nothing, but the call still matters: with flags that are not sticky it clears
            // the register.
            fpRaise(n, 0);
            // Writes the chosen operand's own bits, with no round trip through double.
            writeReg(n.rd, n.bits, takeA ? a : b);
            break;
        }
        case K::Load:
        case K::Store:
        case K::TryAccess: {
            uint64_t address = value(n.a, H->xlen()) + (uint64_t)n.offset;
            // Wraps the sum at XLEN: with 32 bits, base 0xfffffffc plus 8 gives address 4.
            address &= maskBits(H->xlen());
            // A false result leaves the instruction at once, so a load that faults does not touch
            // its destination register.
            if (!memoryAccess(n, address, n.isStore, true))
                return false;
            // Done only after the check. Masking earlier would turn an address beyond the bus into
            // a valid one and hide the missing privilege.
            address &= impl.addressMask();
            uint32_t bytes = n.bits2 / 8;
            if (n.kind == K::Load) {
                uint64_t v = 0;
                H->read(address, &v, bytes);
                if (n.sign)
                    v = (uint64_t)signExtend(v, n.bits2);
                writeReg(n.rd, n.bits, v & maskBits(n.bits));
            } else if (n.kind == K::Store) {
                // Takes the data at the memory width, so the upper part of a wider register is
                // ignored.
                uint64_t v = value(n.b, n.bits2);
                H->write(address, &v, bytes);
            }
            break;
        }
        case K::Label:
            break;
        case K::JumpLabel:
            // Lands on the Label node, and the loop's own increment then steps past it.
            i = (size_t)t.labels[n.label];
            break;
        case K::CondJumpLabel:
            // Any nonzero flag byte counts as true, then select chooses which outcome jumps.
            if ((readReg(n.rd, 8) != 0) == n.select)
                i = (size_t)t.labels[n.label];
            break;
        case K::CmpJumpLabel:
        case K::TestJumpLabel:
            if (condition(n.op, n.bits, value(n.a, n.bits), value(n.b, n.bits),
                          n.kind == K::TestJumpLabel))
                i = (size_t)t.labels[n.label];
            break;
        case K::Jump:
            nextPC = n.target;
            // Leaves at once, so nodes recorded after a taken jump do not run.
            return true;
        case K::JumpReg:
            nextPC = value(n.a, 64) & impl.addressMask();
            return true;
        case K::CondJump:
            if ((readReg(n.rd, 8) != 0) == n.select) {
                nextPC = n.target;
                return true;
            }
            break;
        case K::Arg:
            if (n.argKind == ArgKind::Processor)
                args.push_back((uint64_t)(uintptr_t)proc);
            else if (n.bits) {
                uint64_t v = value(n.a, n.bits);
                args.push_back(n.sign ? (uint64_t)signExtend(v, n.bits) : v);
            } else
                args.push_back(n.a.c);
            break;
        case K::Call: {
            if (args.size() > 8)
                harnessFail("more than 8 call arguments");
            // The call below always passes eight values, so missing ones become zeros that the
            // callee doesn't look at. This depends on callbacks that take only integers and
            // pointers.
            args.resize(8, 0);
            typedef uint64_t (*fn8)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                    uint64_t, uint64_t);
            impl.pcSet = false;
            uint64_t r = reinterpret_cast<fn8>(n.fn)(args[0], args[1], args[2], args[3], args[4],
                                                     args[5], args[6], args[7]);
            // Emptied so that the next call in the same instruction starts with its own arguments.
            args.clear();
            if (n.bits && isReg(n.rd))
                writeReg(n.rd, n.bits, r & maskBits(n.bits));
            // Kept uncut and kept even without a destination register, so later nodes can still
            // use the result.
            impl.funcResult = r;
            // The attribute is a promise that the callee takes an exception. Returning with
            // neither a new PC nor a stop breaks it.
            if ((n.op & VMCA_EXCEPTION) && !impl.pcSet && impl.stop == StopReason::None)
                harnessFail("a call with VMCA_EXCEPTION returned without changing the PC");
            // The rest of the instruction is abandoned, so a callee that redirects the PC prevents
            // all writes recorded after it.
            if (impl.pcSet || impl.stop != StopReason::None)
                return false;
            break;
        }
        case K::EndBlock:
            break;
        case K::Exit:
            impl.stop = StopReason::Exit;
            return false;
        case K::Finish:
            impl.stop = StopReason::Finish;
            return false;
        case K::Halt:
            // The instruction is completed, and run notices the flag before it starts the next
            // one.
            impl.halted = true;
            break;
        case K::Yield:
        case K::Nop:
            break;
        }
    }
    return true;
}

// --- the run-time slots ------------------------------------------------------------------

namespace {

// Fetches read memory directly and do not check execute rights; the model asks about those through
// rtIsExecutable.
Uns16 rtFetch2Byte(vmiProcessorP, Addr address) {
    Uns16 v = 0;
    H->read(address, &v, 2);
    return v;
}
Uns32 rtFetch4Byte(vmiProcessorP, Addr address) {
    Uns32 v = 0;
    H->read(address, &v, 4);
    return v;
}
Bool rtIsExecutable(vmiProcessorP, Addr address) {
    return (I().privilege(address) & VMI_PRIV_X) != 0;
}
Addr rtGetPC(vmiProcessorP, Uns8 *delay) {
    if (delay)
        *delay = 0;
    // During an instruction and in the fetch callback this is the address of the current
    // instruction; outside them it is the harness PC.
    return I().inInstruction ? I().instructionPC : H->pc();
}
void rtSetPC(vmiProcessorP, Addr pc) {
    H->setPC(pc);
    // Set in addition to the new address, because a jump to the same address would otherwise look
    // as if nothing had happened.
    I().pcSet = true;
}
Uns32 rtGetMode(vmiProcessorP) { return I().mode; }
Bool rtSetMode(vmiProcessorP, Uns32 mode) {
    I().mode = mode;
    // A mode change may also change what the fetch callback decides, so it is asked again before
    // the next instruction.
    I().blockStart = true;
    return true;
}
Uns32 rtGetBlockMask(vmiProcessorP) { return I().blockMask; }
void rtSetBlockMask(vmiProcessorP, Uns32 mask) { I().blockMask = mask; }
// The harness runs no FP operations of the engine; the model's FP set-up is accepted.
void rtConfigureFPU(vmiProcessorP, vmiFPConfigCP) {}
void rtSetFPControlWord(vmiProcessorP, Uns32) {}
Uns64 rtGetICount(vmiProcessorP) { return H->icount(); }
vmiProcessorP rtGetCurrentProcessor() { return I().inInstruction ? P() : nullptr; }
// Simulated time follows the instruction count at 100 million per second: 50,000,000 instructions
// make 0.5 seconds. It does not depend on the host's speed.
Flt64 rtGetLocalTime(vmiProcessorP) { return (double)H->icount() / 100e6; }
// Only leaves a request. The run loop consumes it before the next instruction, even in the middle
// of a block.
void rtDoSynchronousInt(vmiProcessorP) { I().syncInterrupt = true; }
void rtHalt(vmiProcessorP) { I().halted = true; }
Bool rtIsHalted(vmiProcessorP) { return I().halted; }
void rtRestartNext(vmiProcessorP) { I().halted = false; }
void rtExit(vmiProcessorP) {
    // An earlier reason is kept, so a fault or finish is not replaced by a plain exit.
    if (I().stop == StopReason::None)
        I().stop = StopReason::Exit;
}
void rtFinish(Int32 status) {
    H->exitStatus = status;
    // Unlike rtExit, this replaces whatever reason was set before.
    I().stop = StopReason::Finish;
}
Bool rtGetProcessorBoolAttr(vmiProcessorP, const char *name, Bool *value) {
    // The one attribute known here; for any other name the caller gets false and its variable
    // stays unchanged.
    if (!strcmp(name, "simulateexceptions")) {
        *value = I().options.simulateExceptions;
        return true;
    }
    return false;
}
const char *rtGetProcessorName(vmiProcessorP) { return "cpu"; }
const char *rtGetProcessorVariant(vmiProcessorP) { return I().options.variant.c_str(); }

void rtMessage(const char *severity, const char *id, const char *format, va_list ap) {
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    // Appended before the fatal check, so the text is still in messages after the test has been
    // ended.
    H->messages += std::string(severity) + " " + id + " " + text + "\n";
    // Only the first letter of the severity is examined: E and F count as errors, and F also stops
    // the run.
    if (severity[0] == 'E' || severity[0] == 'F')
        H->errors++;
    if (severity[0] == 'F')
        harnessFail("fatal message %s: %s", id, text);
}
void rtPrintf(const char *format, va_list ap) {
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    H->messages += text;
}
[[noreturn]] void rtAbort(const char *id, const char *format, va_list ap) {
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    harnessFail("model abort %s: %s", id, text);
}

// Decode tables.
std::vector<std::unique_ptr<HarnessDecodeTable>> decodeTables;

// The handle is the table's own address. The list holds pointers, so tables stay in place when it
// grows, and they live until the process ends.
vmidDecodeTableP rtNewDecodeTable(const char *name, Uns32 bits, Uns32 defaultValue, Bool, Bool) {
    if (!bits || bits > 64 || bits % 8)
        harnessFail("decode table %s: unsupported width %u", name, bits);
    auto t = std::make_unique<HarnessDecodeTable>();
    t->name = name;
    t->bits = bits;
    t->defaultValue = defaultValue;
    decodeTables.push_back(std::move(t));
    return reinterpret_cast<vmidDecodeTableP>(decodeTables.back().get());
}
Bool rtNewEntry(const char *tableName, vmidDecodeTableP table, const char *entryName, Uns32 value,
                Uns64 mask, Uns64 pattern, Uns32 priority) {
    auto *t = reinterpret_cast<HarnessDecodeTable *>(table);
    // Pattern bits outside the mask could never compare equal, and the entry would silently never
    // match.
    if (pattern & ~mask)
        harnessFail("%s: entry %s pattern outside mask", tableName, entryName);
    Int32 p = (Int32)priority;
    // Priorities in this band are relative: the number of mask bits is added, so a more specific
    // entry ranks higher. Priority 0x80000001 with mask 0x7f becomes 1 + 7 = 8.
    if (priority >= 0x7fffffe0u && priority <= 0x80000020u)
        p = (Int32)(priority & 0x7fffffffu) + __builtin_popcountll(mask);
    t->entries.push_back({entryName, value, mask, pattern, p});
    // Entries may be added after a decode; the next decode sorts again.
    t->sorted = false;
    return true;
}
Bool rtNewEntryFmtBin(const char *tableName, vmidDecodeTableP table, const char *entryName,
                      Uns32 value, const char *format, Uns32 priority) {
    auto *t = reinterpret_cast<HarnessDecodeTable *>(table);
    Uns64 mask = 0, pattern = 0;
    Uns32 n = 0;
    // Reads the format from the most significant bit down. Separators are skipped, 0 and 1 are
    // fixed bits, and any other character is a free bit: the piece "01.1" gives mask 1101 and
    // pattern 0101.
    for (const char *c = format; *c; c++) {
        if (strchr(" \t,/|", *c))
            continue;
        mask <<= 1;
        pattern <<= 1;
        if (*c == '0' || *c == '1') {
            mask |= 1;
            pattern |= (Uns64)(*c == '1');
        }
        n++;
    }
    // A missing or extra character would shift all the bits to its left, so the count must match
    // the table exactly.
    if (n != t->bits)
        harnessFail("%s: entry %s has %u bits, the table %u", tableName, entryName, n, t->bits);
    return rtNewEntry(tableName, table, entryName, value, mask, pattern, priority);
}
Uns32 rtDecode(const char *, vmidDecodeTableP table, Uns64 word) {
    return reinterpret_cast<HarnessDecodeTable *>(table)->decode(word);
}

void rtRegImplRaw(vmiProcessorP, vmiRegInfoCP, vmiReg, Uns32) {}

// Documentation: nodes are kept so that tests can look at them.
struct DocNode {
    std::string text;
    std::vector<std::unique_ptr<DocNode>> children;
};
std::vector<std::unique_ptr<DocNode>> docRoots;
// A null parent makes a new root. The node's raw address is taken before ownership moves, and it
// remains the valid handle for adding children.
vmiDocNodeP docAdd(vmiDocNodeP parent, const char *text) {
    auto node = std::make_unique<DocNode>();
    node->text = text;
    DocNode *raw = node.get();
    if (parent)
        reinterpret_cast<DocNode *>(parent)->children.push_back(std::move(node));
    else
        docRoots.push_back(std::move(node));
    return reinterpret_cast<vmiDocNodeP>(raw);
}
vmiDocNodeP rtDocProcessor(vmiProcessorP, const char *title) { return docAdd(nullptr, title); }

// Memory services of intercept libraries.
vmiMapped rtReadNByteDomain(memDomainP, Addr address, void *buffer, Addr bytes, memRegionPP,
                            vmiAccessAttrs) {
    // Bypasses the privilege ranges and always reports a full mapping, since every masked address
    // has memory behind it.
    H->read(address, buffer, bytes);
    return VMI_MAP_FULL;
}
vmiMapped rtWriteNByteDomain(memDomainP, Addr address, const void *buffer, Addr bytes, memRegionPP,
                             vmiAccessAttrs) {
    H->write(address, buffer, bytes);
    return VMI_MAP_FULL;
}
const char *rtGetString(memDomainP, Addr address) {
    // Static, so the pointer returned is good only until the next call; a caller that needs two
    // strings must copy the first.
    static std::string text;
    text.clear();
    for (;; address++) {
        char c;
        H->read(address, &c, 1);
        if (!c)
            break;
        text += c;
    }
    return text.c_str();
}
// A nonzero token and not a real object. The functions here that receive a domain ignore it.
memDomainP rtGetDataDomain(vmiProcessorP) { return reinterpret_cast<memDomainP>(1); }
Uns32 rtGetDomainAddressBits(memDomainP) { return I().options.addressBits; }
vmiPriv rtGetDomainPrivileges(memDomainP, Addr address) { return I().privilege(address); }
Bool rtAddressLookup(vmiProcessorP, const char *name, Addr *address) {
    // Looks in the program's symbols, so it finds nothing before loadProgram. The output is left
    // alone when the name is unknown.
    auto it = H->program().symbols.find(name);
    if (it == H->program().symbols.end())
        return false;
    *address = it->second;
    return true;
}
vmiRegInfoCP rtGetRegByName(vmiProcessorP, const char *name) { return H->regInfo(name); }
Bool rtRegRead(vmiProcessorP proc, vmiRegInfoCP reg, void *buffer) {
    // A register with a callback may have no plain storage, so the callback goes first and the raw
    // offset is used only without one.
    if (reg->readCB)
        return reg->readCB(proc, reg, buffer);
    memcpy(buffer, reinterpret_cast<uint8_t *>(proc) + reg->raw.offset, reg->bits / 8);
    return true;
}
Bool rtRegWrite(vmiProcessorP proc, vmiRegInfoCP reg, const void *buffer) {
    // The callback's parameter is not const, hence the cast.
    if (reg->writeCB)
        return reg->writeCB(proc, reg, const_cast<void *>(buffer));
    memcpy(reinterpret_cast<uint8_t *>(proc) + reg->raw.offset, buffer, reg->bits / 8);
    return true;
}

// Host file services.
Int32 osOpen(vmiProcessorP, const char *path, Int32 flags, Int32 mode) {
    // The two lowest bits, the access mode, go to the host as they are; the other flags are
    // translated one by one.
    int hostFlags = flags & 3;
    if (flags & VMIOS_O_APPEND)
        hostFlags |= O_APPEND;
    if (flags & VMIOS_O_CREAT)
        hostFlags |= O_CREAT;
    if (flags & VMIOS_O_TRUNC)
        hostFlags |= O_TRUNC;
    // Cleared first, so that a nonzero value afterwards comes from this call.
    errno = 0;
    return open(path, hostFlags, mode);
}
Int32 osClose(vmiProcessorP, Int32 fd) {
    errno = 0;
    // Descriptors up to 2 are reported as closed but left open, as the test process itself uses
    // them.
    return fd <= 2 ? 0 : close(fd);
}
// Transfers go in pieces, so that a length from a program never sizes a host buffer.
constexpr Uns64 OS_PIECE = 65536;

Int64 osRead(vmiProcessorP, Int32 fd, memDomainP, Addr address, Uns64 bytes) {
    std::vector<uint8_t> buffer(OS_PIECE);
    Uns64 total = 0;
    errno = 0;
    while (total < bytes) {
        // 100000 bytes go as one piece of 65536 and one of 34464.
        size_t want = (size_t)std::min(bytes - total, OS_PIECE);
        ssize_t n = read(fd, buffer.data(), want);
        // An error after some data still reports that data, because it is already in memory. Only
        // a failure on the first piece gives -1.
        if (n < 0)
            return total ? (Int64)total : -1;
        H->write(address + total, buffer.data(), (size_t)n);
        total += (Uns64)n;
        // A short read means the end of the file or nothing more for now; asking again could block
        // on a terminal or pipe.
        if ((size_t)n < want)
            break;
    }
    return (Int64)total;
}
Int64 osWrite(vmiProcessorP, Int32 fd, memDomainP, Addr address, Uns64 bytes) {
    std::vector<char> buffer(OS_PIECE);
    Uns64 total = 0;
    errno = 0;
    while (total < bytes) {
        size_t piece = (size_t)std::min(bytes - total, OS_PIECE);
        H->read(address + total, buffer.data(), piece);
        // Standard output and error are collected in one string in the order of the writes, for
        // the test to compare.
        if (fd == 1 || fd == 2) {
            H->output.append(buffer.data(), piece);
        } else if (write(fd, buffer.data(), piece) != (ssize_t)piece) {
            return total ? (Int64)total : -1;
        }
        total += piece;
    }
    return (Int64)total;
}
Int32 osUnlink(vmiProcessorP, const char *path) {
    errno = 0;
    return unlink(path);
}
void fillStat(const struct stat &s, vmiosStatBufP b) {
    // The file type is rebuilt with the two codes used here, since the host has its own, and the
    // nine permission bits are kept. A regular file with mode 0644 gives 0x11a4; other types get
    // no type bits.
    b->mode = (S_ISDIR(s.st_mode) ? 0x4000 : S_ISREG(s.st_mode) ? 0x1000 : 0) | (s.st_mode & 0777);
    b->size = (Uns64)s.st_size;
    b->blksize = (Uns32)s.st_blksize;
    b->blocks = (Uns32)s.st_blocks;
    b->atime = (Uns32)s.st_atime;
    b->mtime = (Uns32)s.st_mtime;
    b->ctime = (Uns32)s.st_ctime;
}
Int32 osStat(vmiProcessorP, const char *path, vmiosStatBufP b) {
    struct stat s;
    errno = 0;
    if (stat(path, &s) < 0)
        return -1;
    // Filled only on success, so after a failure the caller's buffer is as it was.
    fillStat(s, b);
    return 0;
}
Int32 osLStat(vmiProcessorP, const char *path, vmiosStatBufP b) {
    struct stat s;
    errno = 0;
    // Describes a symbolic link itself, where osStat follows it.
    if (lstat(path, &s) < 0)
        return -1;
    fillStat(s, b);
    return 0;
}
Int32 osFstat(vmiProcessorP, Int32 fd, vmiosStatBufP b) {
    struct stat s;
    errno = 0;
    if (fstat(fd, &s) < 0)
        return -1;
    fillStat(s, b);
    return 0;
}
Int64 osLseek(vmiProcessorP, Int32 fd, Int64 offset, Int32 whence) {
    errno = 0;
    return lseek(fd, offset, whence);
}
Int32 osTimeofday(vmiProcessorP, vmiosTimeBufP b) {
    // A constant time, so that a program that reads the clock behaves the same on every run.
    b->sec = 1700000000;
    b->usec = 0;
    return 0;
}
Int32 osGetStdin() { return 0; }
Int32 osGetStdout() { return 1; }
Int32 osGetStderr() { return 2; }
Int32 *errnoLocation() { return &errno; }

// The whole address space is one mapped region; the search is bounded by [*low, *high].
Bool rtGetNextMappedRange(memDomainP, Addr *low, Addr *high) {
    if (*low > I().addressMask() || *high < *low)
        return false;
    // Clips the end to the bus: with 32 address bits, a search up to all ones ends at 0xffffffff.
    // The low end needs no change.
    if (*high > I().addressMask())
        *high = I().addressMask();
    return true;
}
// The harness memory is one flat mapped range: 2 when all of [low, high] lies in it, 1 when part.
Uns32 rtGetDomainMapped(memDomainP, Addr low, Addr high) {
    if (low > I().addressMask() || high < low)
        return 0;
    return high <= I().addressMask() ? 2 : 1;
}
vmiSymbolFileCP rtNextSymbolFile(vmiProcessorP, vmiSymbolFileCP previous) {
    // There is one file at most, so any previous handle ends the walk, as does a harness without a
    // program.
    if (previous || H->program().path.empty())
        return nullptr;
    return reinterpret_cast<vmiSymbolFileCP>(&H->program());
}
const char *rtGetSymbolFileName(vmiSymbolFileCP file) {
    return reinterpret_cast<const ElfImage *>(file)->path.c_str();
}
// Symbols by address: the map entries of the program, in address order.
std::vector<std::pair<uint64_t, std::string>> symbolsByAddress() {
    std::vector<std::pair<uint64_t, std::string>> v;
    for (const auto &[name, address] : H->program().symbols)
        v.push_back({address, name});
    // Pairs sort by address and then by name, which fixes the order of symbols that share an
    // address.
    std::sort(v.begin(), v.end());
    return v;
}
vmiSymbolCP rtNextSymbolByAddr(vmiProcessorP, vmiSymbolCP previous) {
    static std::vector<std::pair<uint64_t, std::string>> list;
    // The list is taken afresh at the start of a walk and reused for its later steps, so one walk
    // sees one consistent order.
    if (!previous)
        list = symbolsByAddress();
    // A handle is the index plus one, which is also the index of its successor: null gives entry 0
    // with handle 1, and handle 1 gives entry 1 with handle 2.
    size_t next = previous ? (size_t)(uintptr_t)previous : 0;
    return next < list.size() ? reinterpret_cast<vmiSymbolCP>((uintptr_t)next + 1) : nullptr;
}
Addr rtGetSymbolAddr(vmiSymbolCP symbol) {
    auto list = symbolsByAddress();
    // Rebuilds the same ordering to undo the handle, which is right as long as the symbols have
    // not changed since. A null handle wraps to a huge index and gives 0.
    size_t i = (size_t)(uintptr_t)symbol - 1;
    return i < list.size() ? list[i].first : 0;
}
Uns64 rtGetSymbolSize(vmiSymbolCP) { return 0; }

} // namespace

// Sorts on first use and after new entries, then returns the value of the first match in that
// order, or the table's default.
uint32_t HarnessDecodeTable::decode(uint64_t word) {
    if (!sorted) {
        // Higher priority comes first. The numeric order of mask and pattern only breaks ties, so
        // the outcome does not depend on the order of registration unless all three are equal.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            if (a.priority != b.priority)
                return a.priority > b.priority;
            if (a.mask != b.mask)
                return a.mask > b.mask;
            return a.pattern > b.pattern;
        });
        conflicts = 0;
        for (size_t i = 0; i < entries.size(); i++)
            for (size_t j = i + 1; j < entries.size(); j++) {
                const Entry &a = entries[i], &b = entries[j];
                uint64_t both = a.mask & b.mask;
                // Two entries of equal priority conflict if some word matches both, that is if
                // they agree on the bits both fix. Masks 0xf0 and 0x0f share none, so patterns
                // 0x10 and 0x02 conflict: 0x12 fits both.
                if (a.priority == b.priority && (a.pattern & both) == (b.pattern & both))
                    conflicts++;
            }
        sorted = true;
    }
    for (const Entry &e : entries)
        if ((word & e.mask) == e.pattern)
            return e.value;
    return defaultValue;
}

void harnessEmitCall(vmiCallFn function, Uns32 bits, vmiReg rd) {
    // Adds to the translation in progress, so it may be used only while one is recorded, as in the
    // emit function of morphAndRun.
    mtCall("harness", function, bits, rd, 0);
}

// Covers the tables of every model loaded in this process. The pointers are borrowed, and the list
// here keeps ownership.
std::vector<HarnessDecodeTable *> harnessDecodeTables() {
    std::vector<HarnessDecodeTable *> result;
    for (auto &t : decodeTables)
        result.push_back(t.get());
    return result;
}

// Each shared library has a table of its own, so this runs once per library, before any of its
// callbacks is called.
void harnessFillStubs(vmiStubsT *s) {
    s->vMessage = rtMessage;
    s->vPrintf = rtPrintf;
    s->vAbort = rtAbort;
    s->fetch2Byte = rtFetch2Byte;
    s->fetch4Byte = rtFetch4Byte;
    s->isExecutable = rtIsExecutable;
    s->getPC = rtGetPC;
    s->setPC = rtSetPC;
    // An exception's PC change is handled like any other; run needs only to know that the PC was
    // set.
    s->setPCException = rtSetPC;
    s->getMode = rtGetMode;
    s->setMode = rtSetMode;
    s->getBlockMask = rtGetBlockMask;
    s->setBlockMask = rtSetBlockMask;
    s->configureFPU = rtConfigureFPU;
    s->setFPCW = rtSetFPControlWord;
    s->getICount = rtGetICount;
    s->getExecutedICount = rtGetICount;
    s->getCurrentProcessor = rtGetCurrentProcessor;
    s->getLocalTime = rtGetLocalTime;
    s->doSynchronousInt = rtDoSynchronousInt;
    s->halt = rtHalt;
    s->isHalted = rtIsHalted;
    s->restartNext = rtRestartNext;
    s->exit = rtExit;
    s->finish = rtFinish;
    s->getProcessorBoolAttr = rtGetProcessorBoolAttr;
    s->getProcessorName = rtGetProcessorName;
    s->getProcessorVariant = rtGetProcessorVariant;
    s->vmidNewDecodeTable = rtNewDecodeTable;
    s->vmidNewEntry = rtNewEntry;
    s->vmidNewEntryFmtBin = rtNewEntryFmtBin;
    s->vmidDecode = rtDecode;
    s->regImplRaw = rtRegImplRaw;
    s->vmidocumentProcessor = rtDocProcessor;
    // Sections and texts are both plain nodes in the tree, so one function serves the two.
    s->vmidocAddSection = docAdd;
    s->vmidocAddText = docAdd;
    s->readNByteDomain = rtReadNByteDomain;
    s->writeNByteDomain = rtWriteNByteDomain;
    s->getString = rtGetString;
    s->getProcessorDataDomain = rtGetDataDomain;
    // Code and data share one memory, so a program can write instructions and then run them.
    s->getProcessorCodeDomain = rtGetDataDomain;
    s->getDomainAddressBits = rtGetDomainAddressBits;
    s->getDomainPrivileges = rtGetDomainPrivileges;
    s->addressLookup = rtAddressLookup;
    s->getRegByName = rtGetRegByName;
    s->regRead = rtRegRead;
    s->regWrite = rtRegWrite;
    s->osOpen = osOpen;
    s->osClose = osClose;
    s->osRead = osRead;
    s->osWrite = osWrite;
    s->osUnlink = osUnlink;
    s->osStat = osStat;
    s->osLStat = osLStat;
    s->osFstat = osFstat;
    s->osLseek = osLseek;
    s->osTimeofday = osTimeofday;
    s->osGetStdin = osGetStdin;
    s->osGetStdout = osGetStdout;
    s->osGetStderr = osGetStderr;
    s->getNextMappedRange = rtGetNextMappedRange;
    s->getDomainMapped = rtGetDomainMapped;
    s->nextSymbolFile = rtNextSymbolFile;
    s->getSymbolFileName = rtGetSymbolFileName;
    s->nextSymbolByAddr = rtNextSymbolByAddr;
    s->getSymbolAddr = rtGetSymbolAddr;
    s->getSymbolSize = rtGetSymbolSize;

    s->morphRegDelta = mtRegDelta;
    // Registers a model names for instruction attributes: the harness computes none.
    s->morphRegReadImpl = [](const char *, const char *) {};
    s->morphRegWriteImpl = [](const char *, const char *) {};
    s->morphMoveRC = mtMoveRC;
    s->morphMoveRR = mtMoveRR;
    s->morphMoveExtendRR = mtMoveExtendRR;
    s->morphUnopRR = mtUnopRR;
    s->morphBinopRR = mtBinopRR;
    s->morphBinopRRR = mtBinopRRR;
    s->morphBinopRC = mtBinopRC;
    s->morphBinopRCC = mtBinopRCC;
    s->morphBinopRRC = mtBinopRRC;
    s->morphBinopRCR = mtBinopRCR;
    s->morphMulopRRR = mtMulopRRR;
    s->morphCompareRR = mtCompareRR;
    s->morphCompareRC = mtCompareRC;
    s->morphTestRR = mtTestRR;
    s->morphTestRC = mtTestRC;
    s->morphStoreRRO = mtStoreRRO;
    s->morphStoreRCO = mtStoreRCO;
    s->morphLoadRRO = mtLoadRRO;
    s->morphTryStoreRC = mtTryStoreRC;
    s->morphSetAddressMask = mtSetAddressMask;
    s->morphTryLoadRC = mtTryLoadRC;
    s->morphNewLabel = mtNewLabel;
    s->morphInsertLabel = mtInsertLabel;
    s->morphUncondJumpLabel = mtUncondJumpLabel;
    s->morphCondJumpLabel = mtCondJumpLabel;
    s->morphCompareRRJumpLabel = mtCompareRRJumpLabel;
    s->morphCompareRCJumpLabel = mtCompareRCJumpLabel;
    s->morphTestRCJumpLabel = mtTestRCJumpLabel;
    s->morphUncondJump = mtUncondJump;
    s->morphUncondJumpReg = mtUncondJumpReg;
    s->morphCondJump = mtCondJump;
    s->morphEndBlock = mtEndBlock;
    s->morphValidateBlockMask = mtValidateBlockMask;
    s->morphAtomic = mtAtomic;
    s->morphExit = mtExit;
    s->morphFinish = mtFinish;
    s->morphHalt = mtHalt;
    s->morphYield = mtYield;
    s->morphArgProcessor = mtArgProcessor;
    s->morphArgUns32 = mtArgUns32;
    s->morphArgUns64 = mtArgUns64;
    s->morphArgReg = mtArgReg;
    s->morphArgRegSimAddress = mtArgRegSimAddress;
    s->morphArgSimAddress = mtArgSimAddress;
    s->morphArgNatAddress = mtArgNatAddress;
    s->morphCall = mtCall;
    s->morphFCompareRR = mtFCompareRR;
    s->morphFBinopRRR = mtFBinopRRR;
    (void)errnoLocation;
}

// --- ModelHarness ----------------------------------------------------------------------------

ModelHarness::ModelHarness() : impl_(new Impl) { H = this; }

ModelHarness::~ModelHarness() {
    // The destructor callbacks below use the stubs, which must reach this harness even if another
    // was active last.
    H = this;
    // Libraries go before the processor they are attached to, as at the end of a simulation.
    for (auto &lib : impl_->libraries)
        if (lib->constructed && lib->attrs->destructorCB && proc_)
            lib->attrs->destructorCB(proc_, reinterpret_cast<vmiosObjectP>(lib->object.data()));
    // Skipped when no processor was constructed, for example after a failed loadModel.
    if (attrs_ && attrs_->destructorCB && proc_)
        attrs_->destructorCB(proc_);
    if (H == this)
        H = nullptr;
}

bool ModelHarness::loadModel(const std::string &path, std::string &error) {
    // RTLD_NOW brings unresolved symbols to light here and not in the middle of a run. RTLD_LOCAL
    // keeps apart the equally named modelAttrs and vmiStubs of several libraries.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error = dlerror();
        return false;
    }
    attrs_ = static_cast<const pcIASAttrs *>(dlsym(handle_, "modelAttrs"));
    stubs_ = static_cast<vmiStubsT *>(dlsym(handle_, "vmiStubs"));
    if (!attrs_ || !stubs_) {
        error = path + " has no modelAttrs or vmiStubs";
        return false;
    }
    harnessFillStubs(stubs_);
    return true;
}

namespace {

// Writes the default of every parameter, then the given values, into a parameter block.
void fillParams(const vmiParamSpec *spec, std::vector<uint8_t> &block,
                const std::map<std::string, std::string> &values,
                const std::map<std::string, const void *> &pointers) {
    static std::vector<std::unique_ptr<std::string>> strings; // live as long as the test
    // The table ends at an entry without a name. The loop follows the specifications and not the
    // given values, so a value for a name the model lacks is ignored.
    for (; spec && spec->name; spec++) {
        uint8_t *at = block.data() + spec->valueOffset;
        auto given = values.find(spec->name);
        switch (spec->type) {
        case VMI_PT_BOOL: {
            uint8_t v = spec->u.boolParam.defaultValue;
            if (given != values.end())
                v = given->second == "1" || given->second == "T" || given->second == "true";
            *at = v;
            break;
        }
        case VMI_PT_UNS32: {
            uint32_t v = spec->u.uns32Param.defaultValue;
            // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal.
            if (given != values.end())
                v = (uint32_t)strtoul(given->second.c_str(), nullptr, 0);
            memcpy(at, &v, 4);
            break;
        }
        case VMI_PT_UNS64: {
            uint64_t v = spec->u.uns64Param.defaultValue;
            if (given != values.end())
                v = strtoull(given->second.c_str(), nullptr, 0);
            memcpy(at, &v, 8);
            break;
        }
        case VMI_PT_STRING: {
            const char *v = spec->u.stringParam.defaultValue;
            if (given != values.end()) {
                // The block stores only a pointer, so the text is copied to a place that outlives
                // the caller's map.
                strings.push_back(std::make_unique<std::string>(given->second));
                v = strings.back()->c_str();
            }
            memcpy(at, &v, sizeof v);
            break;
        }
        case VMI_PT_ENUM: {
            uint32_t v = spec->u.enumParam.defaultValue ? spec->u.enumParam.defaultValue->value : 0;
            if (given != values.end()) {
                bool found = false;
                // Enumerations are given by name and stored by value; an unknown name fails, so a
                // misspelt variant cannot quietly become the default.
                for (vmiEnumParameterP e = spec->u.enumParam.legalValues; e && e->name; e++)
                    if (given->second == e->name) {
                        v = e->value;
                        found = true;
                    }
                if (!found)
                    harnessFail("no value %s for parameter %s", given->second.c_str(), spec->name);
            }
            memcpy(at, &v, 4);
            break;
        }
        case VMI_PT_PTR: {
            auto p = pointers.find(spec->name);
            const void *v = p != pointers.end() ? p->second : nullptr;
            memcpy(at, &v, sizeof v);
            break;
        }
        default:
            break;
        }
        // Lets the model tell an explicit value from a default, even if the two are equal. Offset
        // 0 means the parameter has no such mark.
        if (spec->setOffset && (given != values.end() || pointers.count(spec->name)))
            block[spec->setOffset] = 1;
    }
}

} // namespace

void ModelHarness::construct(const HarnessOptions &options) {
    impl_->options = options;
    // The extra bytes leave room to round the start up to a multiple of 16. The buffer must not be
    // resized later, as proc_ and all register offsets refer to it.
    state_.assign(attrs_->stateSize + 64, 0);
    // The processor handle is the start of the model state.
    proc_ = reinterpret_cast<vmiProcessorP>((reinterpret_cast<uintptr_t>(state_.data()) + 15) &
                                            ~(uintptr_t)15);
    Uns32 size = attrs_->paramTableSizeCB ? attrs_->paramTableSizeCB(proc_, nullptr) : 16;
    // Rounds the size up to a multiple of 8, with 8 as the least: 13 becomes 16. Zeros cover the
    // fields that no specification sets.
    params_.assign(size < 8 ? 8 : (size + 7) & ~7u, 0);
    std::vector<const vmiParamSpec *> specs;
    std::map<std::string, std::string> values = {{"variant", options.variant}};
    if (!options.addExtensions.empty())
        values["add_Extensions"] = options.addExtensions;
    if (options.unaligned)
        values["unaligned"] = "1";
    // The specifications are a table; the iterator walks it.
    const vmiParamSpec *first =
        reinterpret_cast<const vmiParamSpec *>(attrs_->paramSpecsCB(proc_, nullptr));
    fillParams(first, params_, values, {});
    // Runs when the block is complete and before the constructor reads it.
    if (attrs_->preParamValuesCB)
        attrs_->preParamValuesCB(proc_, params_.data(), params_.data());
    vmiSMPInfo smp = {};
    impl_->inInstruction = false;
    attrs_->constructorCB(proc_, 1, &smp, params_.data());
}

bool ModelHarness::attachLibrary(const std::string &path, const std::string &name,
                                 const std::map<std::string, std::string> &params,
                                 const std::map<std::string, const void *> &pointerParams,
                                 std::string &error) {
    // Needs a constructed processor, since proc_ goes to the library's callbacks. An error before
    // the push below leaves the harness without the library.
    auto lib = std::make_unique<Library>();
    lib->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) {
        error = dlerror();
        return false;
    }
    lib->attrs = static_cast<const ossAttrs *>(dlsym(lib->handle, "modelAttrs"));
    lib->stubs = static_cast<vmiStubsT *>(dlsym(lib->handle, "vmiStubs"));
    if (!lib->attrs || !lib->stubs) {
        error = path + " has no modelAttrs or vmiStubs";
        return false;
    }
    harnessFillStubs(lib->stubs);
    lib->name = name;
    // The library's private object, zeroed as the model state is; its address is handed to every
    // callback as the object handle.
    lib->object.assign(lib->attrs->objectSize + 16, 0);
    Uns32 size = lib->attrs->paramSizeCB ? lib->attrs->paramSizeCB(proc_, lib->attrs, nullptr) : 16;
    lib->params.assign(size < 8 ? 8 : (size + 7) & ~7u, 0);
    fillParams(lib->attrs->paramSpecs, lib->params, params, pointerParams);
    // The Library stays at this address when ownership moves into the list.
    Library *raw = lib.get();
    impl_->libraries.push_back(std::move(lib));
    // Libraries with ports, registers or a post-constructor are made at once; the others when
    // the processor first needs them, which is after the program is loaded.
    const ossAttrs *a = raw->attrs;
    if (a->allProcessors || a->postConstructorCB || a->regGroupCB || a->regInfoCB ||
        a->busPortsCB || a->netPortsCB || a->fifoPortsCB)
        constructLibrary(raw);
    return true;
}

bool ModelHarness::loadProgram(const std::string &path, std::string &error) {
    if (!elf_.read(path, error))
        return false;
    for (const ElfSegment &s : elf_.segments) {
        // Goes straight to memory, so a segment can be placed in a range that the program itself
        // may not write.
        write(s.address, s.bytes.data(), s.bytes.size());
        // Clears the part of the segment that has no file bytes; it may hold data from an earlier
        // write.
        std::vector<uint8_t> zeros(s.memSize > s.bytes.size() ? s.memSize - s.bytes.size() : 0);
        write(s.address + s.bytes.size(), zeros.data(), zeros.size());
    }
    setPC(elf_.entry);
    return true;
}

// Runs code emitted by a test as if it were one instruction at the current PC. The translation is
// not cached, and neither the instruction count nor pc_ advances.
uint64_t ModelHarness::morphAndRun(void (*emit)(ModelHarness &), void *context) {
    H = this;
    morphContext = context;
    Translation t;
    impl_->recording = &t;
    emit(*this);
    impl_->recording = nullptr;
    // The value returned if the emitted code does not jump.
    uint64_t next = pc_ + 4;
    impl_->inInstruction = true;
    impl_->instructionPC = pc_;
    HarnessAccess::runTranslation(t, next);
    impl_->inInstruction = false;
    return next;
}

const Library *ModelHarness::library(size_t index) const {
    return index < impl_->libraries.size() ? impl_->libraries[index].get() : nullptr;
}

void ModelHarness::setPC(uint64_t pc) {
    pc_ = pc;
    // The model gets a chance to check the new address before an instruction is executed there.
    impl_->blockStart = true;
}

unsigned ModelHarness::xlen() const {
    // The width of the register named pc stands for XLEN, and 64 is assumed if the model has none.
    // The cast is needed because regInfo is not const.
    vmiRegInfoCP pcReg = const_cast<ModelHarness *>(this)->regInfo("pc");
    return pcReg ? pcReg->bits : 64;
}

vmiRegInfoCP ModelHarness::regInfo(const std::string &name) {
    // Each call to the callback returns the register after the one given; null starts the walk and
    // ends it.
    for (vmiRegInfoCP r = attrs_->regInfoCB(proc_, nullptr, 0); r;
         r = attrs_->regInfoCB(proc_, r, 0))
        if (name == r->name)
            return r;
    // An unknown name may be an alias, so the model is asked for its own name and that is looked
    // up in turn.
    if (attrs_->regNameMapCB)
        if (const char *mapped = attrs_->regNameMapCB(proc_, name.c_str()))
            return regInfo(mapped);
    return nullptr;
}

uint64_t ModelHarness::reg(const std::string &name) {
    vmiRegInfoCP r = regInfo(name);
    if (!r)
        harnessFail("no register %s", name.c_str());
    uint64_t v = 0;
    rtRegRead(proc_, r, &v);
    // Clears the bits above the register's width, so a 32-bit register compares equal to a plain
    // 32-bit number.
    return v & maskBits(r->bits);
}

void ModelHarness::write(uint64_t address, const void *data, size_t bytes) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < bytes; i++) {
        // Masks each byte's address, so a transfer that passes the top of the bus goes on at 0:
        // with 32 bits, 8 bytes at 0xfffffffc put the last four at 0 to 3. Privileges are not
        // checked here.
        uint64_t a = (address + i) & impl_->addressMask();
        impl_->page(a)[a % PAGE] = p[i];
    }
}

void ModelHarness::read(uint64_t address, void *data, size_t bytes) {
    uint8_t *p = static_cast<uint8_t *>(data);
    for (size_t i = 0; i < bytes; i++) {
        uint64_t a = (address + i) & impl_->addressMask();
        p[i] = impl_->page(a)[a % PAGE];
    }
}

std::string ModelHarness::disassemble(uint64_t address, uint32_t attrs) {
    H = this;
    return attrs_->disassCB(proc_, address, attrs);
}

void ModelHarness::constructLibrary(Library *lib) {
    // May be reached from attachLibrary and again from each run, but the constructor must run only
    // once.
    if (lib->constructed)
        return;
    // Set before the callbacks, so a nested call cannot construct the library twice.
    lib->constructed = true;
    H = this;
    impl_->inInstruction = false;
    if (lib->attrs->constructorCB)
        lib->attrs->constructorCB(proc_, reinterpret_cast<vmiosObjectP>(lib->object.data()),
                                  nullptr, lib->params.data());
    if (lib->attrs->postConstructorCB)
        lib->attrs->postConstructorCB(proc_, reinterpret_cast<vmiosObjectP>(lib->object.data()));
}

StopReason ModelHarness::run(uint64_t maxInstructions) {
    H = this;
    Impl &impl = *impl_;
    // Libraries that attachLibrary did not construct are made now, when the program and its
    // symbols are already loaded.
    for (auto &lib : impl.libraries)
        constructLibrary(lib.get());
    // The limit counts from this call, so repeated calls each run up to that many further
    // instructions.
    uint64_t limit = icount_ + maxInstructions;
    try {
        // stop is not reset here: after an exit or finish another call returns the same reason
        // without executing anything.
        while (impl.stop == StopReason::None) {
            if (impl.halted)
                return StopReason::Halted;
            if (icount_ >= limit)
                return StopReason::Limit;
            // At the start of a block, and when a synchronous interrupt is pending, the model
            // may take an interrupt or a fetch exception.
            if ((impl.blockStart || impl.syncInterrupt) && attrs_->ifetchExceptCB) {
                // Both requests are cleared before the callback, because it may raise them again
                // and that new request must not be lost.
                impl.syncInterrupt = false;
                impl.blockStart = false;
                impl.pcSet = false;
                impl.inInstruction = true;
                impl.instructionPC = pc_;
                Uns32 taken = attrs_->ifetchExceptCB(proc_, nullptr, pc_, false, false);
                impl.inInstruction = false;
                // The model has taken an interrupt or a fetch exception. The loop starts over at
                // the new PC, and no instruction is counted.
                if (taken) {
                    impl.blockStart = true;
                    continue;
                }
            }
            // Comes after the callback, so a model that handles fetch faults gets the first
            // chance. What is left is an address that nobody handled.
            if (!(impl.privilege(pc_) & VMI_PRIV_X)) {
                char text[64];
                snprintf(text, sizeof text, "Executing at unmapped address 0x%lx",
                         (unsigned long)pc_);
                faultText = text;
                return StopReason::Fault;
            }
            uint32_t code = 0;
            // Reads four bytes even for a shorter instruction. A change in the bytes after it
            // merely causes one more translation.
            read(pc_, &code, 4);
            auto key = std::make_pair(pc_, impl.mode);
            auto it = impl.cache.find(key);
            // Drops a translation whose bytes were overwritten, as by self-modifying code, or
            // whose validated block-mask bits now differ.
            if (it != impl.cache.end() &&
                (it->second.code != code ||
                 (impl.blockMask & it->second.validated) != it->second.maskValue))
                impl.cache.erase(it), it = impl.cache.end();
            if (it == impl.cache.end()) {
                Translation t;
                t.code = code;
                impl.recording = &t;
                impl.inInstruction = false;
                // Intercept libraries may replace the instruction.
                bool replaced = false;
                // Libraries are asked in the order they were attached, and the first that replaces
                // the instruction ends the search.
                for (auto &lib : impl.libraries) {
                    if (!lib->attrs->morphCB)
                        continue;
                    Bool replace = false;
                    const char *name = nullptr;
                    void *userData = nullptr;
                    vmiosObjectP object = reinterpret_cast<vmiosObjectP>(lib->object.data());
                    vmiosInterceptFn fn = lib->attrs->morphCB(proc_, object, pc_, 0, true, false,
                                                              &replace, &name, &userData);
                    if (fn) {
                        // Records a call to the library's function with its arguments in their
                        // fixed order. Without a replacement, the model's own code follows in the
                        // same translation, so the function runs before the instruction.
                        mtArgProcessor(nullptr);
                        mtArgNatAddress(nullptr, object);
                        mtArgUns64(nullptr, pc_);
                        mtArgNatAddress(nullptr, name ? name : "(anonymous)");
                        mtArgNatAddress(nullptr, userData);
                        mtArgUns32(nullptr, 0);
                        mtCall(nullptr, reinterpret_cast<vmiCallFn>(fn), 0, VMI_NOREG, 0);
                    }
                    if (replace) {
                        replaced = true;
                        // The function may have changed any state, so the next instruction starts
                        // a new block.
                        t.endsBlock = true;
                        break;
                    }
                }
                t.replaced = replaced;
                if (!replaced)
                    attrs_->morphCB(proc_, pc_, 0, true, false, nullptr, nullptr);
                impl.recording = nullptr;
                // A label still at -1 would send the interpreter to a node that does not exist.
                for (int l : t.labels)
                    if (l < 0)
                        harnessFail("label used but never inserted at 0x%lx", (unsigned long)pc_);
                // Reached only if recording did not fail, so the cache holds complete
                // translations.
                it = impl.cache.emplace(key, std::move(t)).first;
            }
            Translation &t = it->second;
            uint64_t startPC = pc_;
            if (impl.trace)
                fprintf(stderr, "%lu 0x%lx: %s\n", (unsigned long)icount_, (unsigned long)pc_,
                        attrs_->disassCB(proc_, pc_, 0));
            // The model works out the next address, as it depends on the instruction's length.
            uint64_t nextPC = attrs_->nextPCCB(proc_, pc_);
            // Counted before it executes, so the instruction is included in a count it reads, and
            // one that ends in an exception counts too.
            icount_++;
            impl.pcSet = false;
            impl.inInstruction = true;
            impl.instructionPC = startPC;
            bool fallThrough = HarnessAccess::runTranslation(t, nextPC);
            impl.inInstruction = false;
            // The PC stays on the instruction that failed, so the test can report and disassemble
            // it.
            if (impl.stop == StopReason::Fault) {
                pc_ = startPC;
                return StopReason::Fault;
            }
            // An exception or a callee has already chosen the PC, so nextPC is out of date and
            // must not overwrite it.
            if (impl.pcSet) {
                impl.blockStart = true; // pc_ is already the new PC
                continue;
            }
            if (impl.stop != StopReason::None)
                break;
            (void)fallThrough;
            // A jump to the address that follows anyway is not seen as a jump. For a 4-byte
            // instruction at 0x100, only a target other than 0x104 starts a new block here.
            bool jumped = nextPC != attrs_->nextPCCB(proc_, startPC);
            pc_ = nextPC;
            if (jumped || t.endsBlock)
                impl.blockStart = true;
        }
    } catch (const std::exception &e) {
        faultText = e.what();
        impl.inInstruction = false;
        // The translation it pointed to was a local that the unwinding has destroyed.
        impl.recording = nullptr;
        return StopReason::Abort;
    }
    return impl.stop;
}
