// A small model on the whole engine: its morph callback builds intermediate code through the
// model interface (vmimt*), the translator and the code generator turn it into host code, and the
// scheduler runs it. Instructions are 32-bit little-endian words:
//   op << 24 | rd << 20 | rs << 16 | imm16
// with ops LI rd,imm; ADD rd,rs; ADDI rd,simm; LD rd,[rs+simm]; ST rd,[rs+simm];
// BNE rd,rs,simm (to pc + 4*simm); JR rs; DIVU rd,rs; EXIT; CALLH rd,imm (rd := helper(imm));
// CALL rd,simm (rd := pc + 4, to pc + 4*simm); RET rs; ICPT imm (the intercepted call imm, with
// its arguments from r2 on and its result in r0, or r0 and r1 for 64 bits).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/pool.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_intercept.h"
#include "core/pc_proc_core.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "dict/dict.h"
#include "i86/statics.h"
#include "memory/memory.h"
#include "core/pc_commands.h"
#include "nmi/nmi_node.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/vmi_mt.h"
#include "vmi/vmi_ocl.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/tiny_engine.h"
#include "vmi/vmi_stubs.h"

namespace {

enum : uint32_t { LI = 1, ADD, ADDI, LD, ST, BNE, JR, DIVU, EXIT, CALLH, CALL, RET, ICPT };

constexpr uint32_t word(uint32_t op, uint32_t rd = 0, uint32_t rs = 0, uint32_t imm = 0) {
    return op << 24 | rd << 20 | rs << 16 | (imm & 0xffff);
}

struct TinyState {
    Uns32 r[8];
    Uns8 flag;
};

vmiReg R(uint32_t i) {
    return vmiRegMake(Int64(offsetof(TinyState, r) + 4 * i), VMI_REG_KIND_REG);
}
vmiReg flagReg() { return vmiRegMake(Int64(offsetof(TinyState, flag)), VMI_REG_KIND_REG); }

TinyState &state(vmiProcessorP processor) { return *reinterpret_cast<TinyState *>(processor); }

// The odd guest FP state a helper leaves behind, as translated FP code would: round towards
// zero, flush to zero, denormals are zero, underflow unmasked; x87 rounding up with underflow
// unmasked.
constexpr uint32_t ODD_MXCSR = 0xffc0 & ~0x0800u;
constexpr uint16_t ODD_X87CW = 0x086f;

struct FPSeen {
    uint32_t mxcsr;
    uint16_t x87cw;
};
std::vector<FPSeen> &fpSeen() {
    static std::vector<FPSeen> seen;
    return seen;
}
FPSeen hostFP() {
    FPSeen s{};
    __asm__ volatile("stmxcsr %0" : "=m"(s.mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(s.x87cw));
    return s;
}

// A model's failed assertion, reported through its message entry.
void modelMessage(const char *severity, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vmiStubs.vMessage(severity, "TINY_A", format, ap);
    va_end(ap);
}
Uns32 failAssertion(vmiProcessorP, Uns32 value) {
    modelMessage("a", "assertion %u failed", value);
    return value;
}

Uns32 setOddFP(vmiProcessorP processor, Uns32 value) {
    uint32_t mxcsr = ODD_MXCSR;
    uint16_t x87cw = ODD_X87CW;
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    __asm__ volatile("fldcw %0" : : "m"(x87cw));
    pcGetProcCore(processor)->flags |= PC_CF_FP_ENV_CHANGED;
    return value;
}

Uns32 recordFP(vmiProcessorP, Uns32 value) {
    fpSeen().push_back(hostFP());
    return value;
}

void deviceRead(vmiProcessorP, uint64_t address, uint32_t bytes, void *value, void *, uint64_t,
                bool, uint32_t) {
    fpSeen().push_back(hostFP());
    uint32_t answer = uint32_t(address) ^ 0x5a5a5a5a;
    memcpy(value, &answer, bytes < 4 ? bytes : 4);
}

// Host functions of intercepted calls.
struct CountSeen {
    vmiProcessorP processor;
    uint64_t address;
    uint32_t value;
} countSeen;
uint32_t countFn(vmiProcessorP processor, uint64_t address, uint32_t value) {
    countSeen = {processor, address, value};
    return 2 * value + 1;
}
uint64_t wideFn(uint64_t value) { return value | 0xabcd000000000000ull; }
uint32_t maskFn(uint32_t value) { return value | 0xf00; }
uint64_t echoFn(uint64_t address) { return address; }
double halfFn(uint32_t value) { return value / 2.0; }
float thirdFn(uint32_t value) { return float(value) / 3.0f; }
uint32_t whereFn(uint32_t value) { return 0x80000000u + value; }

template <typename F> const void *fn(F f) { return reinterpret_cast<const void *>(f); }
const itcCallDesc interceptCalls[] = {
    {'4', "count", "pa4", fn(countFn), ITC_TYPE_INTERCEPT},
    {'8', "wide", "8", fn(wideFn), ITC_TYPE_INTERCEPT},
    {'k', "mask", "4", fn(maskFn), ITC_TYPE_INTERCEPT},
    {'s', "name", "s", fn(echoFn), ITC_TYPE_INTERCEPT},
    {'d', "half", "4", fn(halfFn), ITC_TYPE_INTERCEPT},
    {'f', "third", "4", fn(thirdFn), ITC_TYPE_INTERCEPT},
    {'a', "where", "4", fn(whereFn), ITC_TYPE_INTERCEPT},
};
// Call 7: a descriptor that changes once the code is translated, as the descriptors of a table
// do when the table is resolved for another program.
uint32_t rebuildFn(uint32_t value);
itcCallDesc rebuilt = {'4', "rebuilt", "4", fn(rebuildFn), ITC_TYPE_INTERCEPT};
uint32_t rebuildFn(uint32_t value) {
    rebuilt.name = "gone";
    return value;
}
// Call 8: an intercept without symbol, which is named by its address.
std::string nameSeen;
uint32_t namedFn(const char *name, uint32_t value) {
    nameSeen = name;
    return value + 1;
}
const itcCallDesc unnamed = {'4', nullptr, "c4", fn(namedFn), ITC_TYPE_INTERCEPT};

// Argument words are taken from r2 on; a 64-bit value takes two, low word first.
void tinyArgs(vmiProcessorP, vmiInterceptCallP, const char *format, const char *) {
    uint32_t next = 2;
    for (const char *f = format; *f; f++) {
        switch (*f) {
        case '8':
            vmimtArgReg(64, R(next));
            next += 2;
            break;
        case 'a':
            vmimtArgRegSimAddress(32, R(next++));
            break;
        default:
            vmimtArgReg(32, R(next++));
            break;
        }
    }
}
void tinyResult(vmiProcessorP, vmiInterceptCallP, char result) {
    vmimtMoveRR(result == '8' || result == 'd' ? 64 : 32, R(0), VMI_FUNCRESULT);
}

void tinyMorph(vmiProcessorP processor, Addr pc, Uns8, Bool, Bool, void *, void *) {
    Uns32 w = vmiStubs.fetch4Byte(processor, pc);
    uint32_t rd = (w >> 20) & 7, rs = (w >> 16) & 7, imm = w & 0xffff;
    int32_t simm = int16_t(imm);
    switch (w >> 24) {
    case LI:
        vmimtMoveRC(32, R(rd), imm);
        break;
    case ADD:
        vmimtBinopRR(32, vmi_ADD, R(rd), R(rs), nullptr);
        break;
    case ADDI:
        vmimtBinopRC(32, vmi_ADD, R(rd), Uns32(simm), nullptr);
        break;
    case LD:
        vmimtLoadRRO(32, 32, simm, R(rd), R(rs), VMI_ENDIAN_LITTLE, false, VMI_CONSTRAINT_NONE);
        break;
    case ST:
        vmimtStoreRRO(32, simm, R(rs), R(rd), VMI_ENDIAN_LITTLE, VMI_CONSTRAINT_NONE);
        break;
    case BNE:
        vmimtCompareRR(32, vmi_COND_NZ, R(rd), R(rs), flagReg());
        vmimtCondJump(flagReg(), true, pc + 4 * Addr(Int64(simm)), 0, VMI_NOREG, vmi_JH_NONE);
        break;
    case JR:
        vmimtUncondJumpReg(0, R(rs), VMI_NOREG, vmi_JH_NONE);
        break;
    case DIVU:
        vmimtBinopRR(32, vmi_DIV, R(rd), R(rs), nullptr);
        break;
    case EXIT:
        vmimtExit();
        break;
    case CALL:
        vmimtUncondJump(pc + 4, pc + 4 * Addr(Int64(simm)), R(rd), vmi_JH_CALL);
        break;
    case RET:
        vmimtUncondJumpReg(0, R(rs), VMI_NOREG, vmi_JH_RETURN);
        break;
    case CALLH:
        vmimtArgProcessor();
        vmimtArgUns32(imm);
        vmimtCallResultAttrs(reinterpret_cast<vmiCallFn>(rs == 2 ? failAssertion
                                                         : rs   ? recordFP
                                                                : setOddFP),
                             32, R(rd), 0);
        break;
    case ICPT: {
        // The core's intercept pass calls the emitter the same way for a call descriptor.
        const itcCallDesc &call = imm < std::size(interceptCalls) ? interceptCalls[imm]
                                  : imm == 7                        ? rebuilt
                                                                    : unnamed;
        // As the core names an intercept without symbol: in a buffer that the next name reuses.
        static char text[32];
        snprintf(text, sizeof text, "address:0x%lx", (unsigned long)pc);
        pcMorphInterceptNative(processor, nullptr, call.name ? call.name : text, &call,
                               (pcGetSimAttrs(processor) & PC_SA_INTERCEPT_TRACE) != 0);
        snprintf(text, sizeof text, "reused");
        break;
    }
    default:
        vmimtExit();
        break;
    }
}

// The model documents itself under one root section.
vmiDocNodeP tinyDoc(vmiProcessorP processor) {
    vmiDocNodeP root = vmiStubs.vmidocumentProcessor(processor, "Tiny");
    vmiStubs.vmidocAddText(vmiStubs.vmidocAddSection(root, "Description"), "A test model.");
    return root;
}

pcIASAttrs makeTiny() {
    pcIASAttrs a = tiny::modelAttrs(sizeof(TinyState), tinyMorph, tinyDoc);
    a.argsCB = tinyArgs;
    a.resultCB = tinyResult;
    return a;
}
const pcIASAttrs tinyAttrs = makeTiny();

// One engine per test process (the engine is brought up once); each test makes its own root
// and processor.
class TinyEngine : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool up = false;
        if (!up) {
            tiny::engineUp("tiny engine", true);
            engineFP = hostFP();
            up = true;
        }
    }
    void SetUp() override {
        root = pcSchedRootNew(nullptr, nullptr, nullptr);
        pcSchedRootSetAttrs(root, "tiny", 0, 0, false, 16, false, false, false, false, false, 0);
        pcCreateAttrs attrs = {};
        attrs.modelAttrs = &tinyAttrs;
        attrs.extraHeaderSize = pcGetPhysicalInfoSize();
        attrs.addressBits = 32;
        cpu = pcCreate("tiny", pcSchedRootGetGroup(root), &attrs, true);
        fpSeen().clear();
    }
    void TearDown() override {
        // In the order the end of a run takes.
        pcDelete(cpu);
        amDictionaryDeleteAll(root);
        memDomainDeleteAll(root);
        pcSchedRootFree(root);
    }
    void load(uint64_t address, const std::vector<uint32_t> &program) {
        ASSERT_EQ(memWriteNByteDomain(pcGetCodeDomain(cpu), address, program.data(),
                                      4 * program.size(), nullptr, address, MEM_AA_ARTEFACT),
                  MEM_NBYTE_ALL);
        pcSetPC(cpu, address);
    }
    uint32_t read32(uint64_t address) {
        uint32_t value = 0;
        memReadNByteDomain(pcGetDataDomain(cpu), address, &value, 4, nullptr, address,
                           MEM_AA_ARTEFACT);
        return value;
    }
    vmiProcessorP simulate() { return pcSchedRootSimulate(root); }

    static inline FPSeen engineFP;
    pcSchedRoot *root = nullptr;
    vmiProcessorP cpu = nullptr;
};

TEST_F(TinyEngine, LoopRunsThroughTranslatedCodeToItsExitWithExactCounts) {
    load(0x100, {
                    word(LI, 1, 0, 10),       // 0x100
                    word(LI, 2, 0, 0),        // 0x104
                    word(ADD, 2, 1),          // 0x108 loop
                    word(ADDI, 1, 0, 0xffff), // 0x10c
                    word(BNE, 1, 0, 0xfffe),  // 0x110 -> 0x108
                    word(ST, 2, 0, 0x2000),   // 0x114
                    word(LD, 3, 0, 0x2000),   // 0x118
                    word(EXIT),               // 0x11c
                });
    EXPECT_EQ(simulate(), cpu);
    EXPECT_EQ(pcGetStopReason(cpu), PC_SR_EXIT);
    EXPECT_EQ(state(cpu).r[2], 55u);
    EXPECT_EQ(state(cpu).r[3], 55u);
    EXPECT_EQ(read32(0x2000), 55u);
    EXPECT_EQ(pcGetPC(cpu, nullptr), 0x11cu);
    // Two set-ups, ten passes of three, the store, the load and the exit.
    EXPECT_EQ(pcGetExactICount(cpu), 2u + 30 + 3);
}

// The end of a run deletes the processors, the dictionaries and then the domains, which return
// their region records one by one.
TEST_F(TinyEngine, DomainsOfARunAreDeletedWithTheirRegions) {
    load(0x100, {word(LI, 1, 0, 3), word(ST, 1, 0, 0x5000), word(EXIT)});
    EXPECT_EQ(simulate(), cpu);
    EXPECT_EXIT(
        {
            pcDestructor(cpu);
            pcDelete(cpu);
            amDictionaryDeleteAll(root);
            memDomainDeleteAll(root);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A model asks for instruction attributes through its binding table. The tiny model cannot name
// where its registers live, so it gets none; a model that can gets them from the translator,
// and its library walks them with the run-time table's entries: the tiny registers have no
// names, so what ADD r1,r2 reads and writes stays as byte ranges of the processor structure.
TEST_F(TinyEngine, InstructionAttributesThroughTheBindingTable) {
    vmiInstructionAttrsP attrs = reinterpret_cast<vmiInstructionAttrsP>(1);
    std::string out = captureStdout([&] { attrs = vmiStubs.iaGetAttrs(cpu, 0x100, 0xff, false); });
    EXPECT_EQ(attrs, nullptr);
    EXPECT_NE(out.find("Processor 'tiny' does not support instruction attributes"),
              std::string::npos)
        << out;
    static pcIASAttrs withImpl = tinyAttrs;
    withImpl.regImplCB = [](vmiProcessorP) {};
    pcCreateAttrs a = {};
    a.modelAttrs = &withImpl;
    a.extraHeaderSize = pcGetPhysicalInfoSize();
    a.addressBits = 32;
    vmiProcessorP other = pcCreate("other", pcSchedRootGetGroup(root), &a, true);
    uint32_t add = word(ADD, 1, 2);
    ASSERT_EQ(memWriteNByteDomain(pcGetCodeDomain(other), 0x100, &add, 4, nullptr, 0x100,
                                  MEM_AA_ARTEFACT),
              MEM_NBYTE_ALL);
    attrs = vmiStubs.iaGetAttrs(other, 0x100, 0xff, false);
    ASSERT_NE(attrs, nullptr);
    auto *ia = reinterpret_cast<octiaAttrP>(attrs);
    const vmiRunTimeFn *rt = vmiStubs.runTime;
    auto firstRead =
        reinterpret_cast<vmiOciFn_iaGetFirstReadRange *>(rt[VMI_OCI_iaGetFirstReadRange]);
    auto firstWritten =
        reinterpret_cast<vmiOciFn_iaGetFirstWrittenRange *>(rt[VMI_OCI_iaGetFirstWrittenRange]);
    auto low = reinterpret_cast<vmiOciFn_iaGetRangeLow *>(rt[VMI_OCI_iaGetRangeLow]);
    auto high = reinterpret_cast<vmiOciFn_iaGetRangeHigh *>(rt[VMI_OCI_iaGetRangeHigh]);
    auto next = reinterpret_cast<vmiOciFn_iaGetRangeNext *>(rt[VMI_OCI_iaGetRangeNext]);
    auto firstReg =
        reinterpret_cast<vmiOciFn_iaGetFirstReadReg *>(rt[VMI_OCI_iaGetFirstReadReg]);
    auto fetch =
        reinterpret_cast<vmiOciFn_iaGetFirstFetchRecord *>(rt[VMI_OCI_iaGetFirstFetchRecord]);
    auto fetchLow =
        reinterpret_cast<vmiOciFn_iaGetFetchRecordLow *>(rt[VMI_OCI_iaGetFetchRecordLow]);
    auto release = reinterpret_cast<vmiOciFn_iaFreeAttrs *>(rt[VMI_OCI_iaFreeAttrs]);
    EXPECT_EQ(firstReg(ia), nullptr);
    octiaAddrRangeP read = firstRead(ia);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(low(read), offsetof(TinyState, r) + 4);
    EXPECT_EQ(high(read), offsetof(TinyState, r) + 11);
    EXPECT_EQ(next(read), nullptr);
    octiaAddrRangeP written = firstWritten(ia);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(low(written), offsetof(TinyState, r) + 4);
    EXPECT_EQ(high(written), offsetof(TinyState, r) + 7);
    octiaFetchRecordP f = fetch(ia);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fetchLow(f), 0x100u);
    release(ia);
    pcDelete(other);
}

// Models and their libraries reach memory through their binding table: byte orders, access
// modes, N-byte accesses, strings, and the loader's entry PC.
TEST_F(TinyEngine, ModelsReachMemoryThroughTheirSlotsAndTheLoaderSetsThePC) {
    memDomainP d = pcGetDataDomain(cpu);
    vmiStubs.write4ByteDomain(d, 0x6000, VMI_ENDIAN_BIG, 0x11223344, VMI_AA_ARTEFACT);
    EXPECT_EQ(vmiStubs.read1ByteDomain(d, 0x6000, VMI_AA_ARTEFACT), 0x11u);
    EXPECT_EQ(vmiStubs.read4ByteDomain(d, 0x6000, VMI_ENDIAN_LITTLE, VMI_AA_ARTEFACT), 0x44332211u);
    const char text[] = "pk";
    EXPECT_EQ(vmiStubs.writeNByteDomain(d, 0x6010, text, sizeof text, nullptr, VMI_AA_PROCESSOR),
              VMI_MAP_FULL);
    EXPECT_STREQ(vmiStubs.getString(d, 0x6010), "pk");
    char back[sizeof text] = {};
    EXPECT_EQ(vmiStubs.readNByteDomain(d, 0x6010, back, sizeof back, nullptr, VMI_AA_ARTEFACT),
              VMI_MAP_FULL);
    EXPECT_STREQ(back, "pk");
    pcSetPCHier(cpu, 0x700);
    EXPECT_EQ(pcGetPC(cpu, nullptr), 0x700u);
    EXPECT_TRUE(pcIsPCSet(cpu));
}

namespace {
struct SeenAccess {
    uint64_t address;
    uint32_t bytes;
    uint32_t value;
};
void recordAccess(vmiProcessorP, uint64_t address, uint32_t bytes, void *value, void *user,
                  uint64_t) {
    uint32_t v = 0;
    memcpy(&v, value, bytes < 4 ? bytes : 4);
    static_cast<std::vector<SeenAccess> *>(user)->push_back({address, bytes, v});
}
} // namespace

// The core's memory-callback forwarders reach the memory model: a read and a write callback see
// the accesses in their range only, an identical registration is not doubled, and removal ends it.
TEST_F(TinyEngine, MemoryCallbacksThroughTheCoreSeeAccessesInTheirRange) {
    memDomainP d = pcGetDataDomain(cpu);
    std::vector<SeenAccess> reads, writes;
    ASSERT_TRUE(pcExtMemAddReadCallback(d, 0x6000, 0x6007, nullptr, recordAccess, nullptr, &reads,
                                        "reads"));
    ASSERT_TRUE(pcExtMemAddWriteCallback(d, 0x6000, 0x6007, nullptr, recordAccess, nullptr,
                                         &writes, "writes"));
    pcExtMemAddWriteCallback(d, 0x6000, 0x6007, nullptr, recordAccess, nullptr, &writes, "writes");
    vmiStubs.write4ByteDomain(d, 0x6004, VMI_ENDIAN_LITTLE, 0xcafe, VMI_AA_PROCESSOR);
    vmiStubs.write4ByteDomain(d, 0x6100, VMI_ENDIAN_LITTLE, 1, VMI_AA_PROCESSOR);
    EXPECT_EQ(vmiStubs.read4ByteDomain(d, 0x6004, VMI_ENDIAN_LITTLE, VMI_AA_PROCESSOR), 0xcafeu);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, 0x6004u);
    EXPECT_EQ(writes[0].bytes, 4u);
    EXPECT_EQ(writes[0].value, 0xcafeu);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].address, 0x6004u);

    EXPECT_TRUE(pcExtMemRemoveReadCallback(d, 0x6000, 0x6007, nullptr, recordAccess, nullptr,
                                           &reads, "reads"));
    EXPECT_TRUE(pcExtMemRemoveWriteCallback(d, 0x6000, 0x6007, nullptr, recordAccess, nullptr,
                                            &writes, "writes"));
    vmiStubs.write4ByteDomain(d, 0x6004, VMI_ENDIAN_LITTLE, 2, VMI_AA_PROCESSOR);
    vmiStubs.read4ByteDomain(d, 0x6004, VMI_ENDIAN_LITTLE, VMI_AA_PROCESSOR);
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(reads.size(), 1u);
}

// A fetch callback added through the core sees the instructions the processor fetches.
TEST_F(TinyEngine, FetchCallbackThroughTheCoreSeesTheProgramsFetches) {
    load(0x100, {
                    word(LI, 1, 0, 3),        // 0x100
                    word(ADDI, 1, 0, 0xffff), // 0x104 loop
                    word(BNE, 1, 0, 0xffff),  // 0x108 -> 0x104
                    word(EXIT),               // 0x10c
                });
    std::vector<SeenAccess> fetches;
    ASSERT_TRUE(pcExtMemAddFetchCallback(pcGetCodeDomain(cpu), 0x104, 0x107, nullptr,
                                         recordAccess, nullptr, &fetches, "fetches"));
    EXPECT_EQ(simulate(), cpu);
    EXPECT_EQ(pcGetStopReason(cpu), PC_SR_EXIT);
    // The loop's first instruction is fetched on each of its three passes.
    ASSERT_EQ(fetches.size(), 3u);
    for (const SeenAccess &f : fetches) {
        EXPECT_EQ(f.address, 0x104u);
        EXPECT_EQ(f.bytes, 4u);
    }
    EXPECT_TRUE(pcExtMemRemoveFetchCallback(pcGetCodeDomain(cpu), 0x104, 0x107, nullptr,
                                            recordAccess, nullptr, &fetches, "fetches"));
}

TEST_F(TinyEngine, DocumentationTreesAreKeptInOrder) {
    EXPECT_EQ(pcGetProcessorDoc(cpu), nullptr);
    pcBuildDocNodes(cpu, nullptr);
    vmiDocNodeP extra = pcDocAddSection(nullptr, "Extra");
    pcDocumentProcessor(cpu, extra);
    auto root = reinterpret_cast<docNodeP>(pcGetProcessorDoc(cpu));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(docText(root), "Tiny");
    EXPECT_STREQ(docText(docChild(root)), "Description");
    EXPECT_STREQ(docText(docChild(docChild(root))), "A test model.");
    EXPECT_EQ(docNext(root), reinterpret_cast<docNodeP>(extra));
}

// A slow processor runs the loop over many time slices: every slice ends inside a block, and
// the count and the result are still exact.
TEST_F(TinyEngine, CountsStayExactWhenSlicesEndInsideBlocks) {
    pcDelete(cpu);
    pcCreateAttrs attrs = {};
    attrs.modelAttrs = &tinyAttrs;
    attrs.extraHeaderSize = pcGetPhysicalInfoSize();
    attrs.addressBits = 32;
    attrs.mips = 0.097; // 97 instructions per slice of a millisecond
    cpu = pcCreate("slow", pcSchedRootGetGroup(root), &attrs, true);
    load(0x100, {
                    word(LI, 1, 0, 1000),
                    word(LI, 2, 0, 0),
                    word(ADD, 2, 1),
                    word(ADDI, 1, 0, 0xffff),
                    word(BNE, 1, 0, 0xfffe),
                    word(EXIT),
                });
    EXPECT_EQ(simulate(), cpu);
    EXPECT_EQ(state(cpu).r[2], 500500u);
    EXPECT_EQ(pcGetExactICount(cpu), 2u + 3000 + 1);
    EXPECT_GT(pcSchedRootGetCurrentTime(root), 0.030L) << "more than thirty slices ran";
}

// Calls nest far deeper than the return hints reach; every return still lands after its call.
TEST_F(TinyEngine, DeepRecursionReturnsThroughEveryLevel) {
    load(0x100, {
                    word(LI, 1, 0, 300),     // 0x100 depth
                    word(LI, 6, 0, 0x8000),  // 0x104 stack
                    word(CALL, 7, 0, 6),     // 0x108 -> f
                    word(EXIT),              // 0x10c
                    word(EXIT), word(EXIT), word(EXIT), word(EXIT),
                    word(ST, 7, 6, 0),       // 0x120 f: push the link
                    word(ADDI, 6, 0, 0xfffc),
                    word(ADDI, 2, 0, 1),
                    word(ADDI, 1, 0, 0xffff),
                    word(BNE, 1, 0, 3),      // 0x130 -> 0x13c while levels remain
                    word(LI, 5, 0, 0x140),
                    word(JR, 0, 5),          // 0x138 -> 0x140
                    word(CALL, 7, 0, 0xfff9), // 0x13c -> f
                    word(ADDI, 6, 0, 4),     // 0x140
                    word(LD, 7, 6, 0),
                    word(RET, 0, 7),         // 0x148
                });
    EXPECT_EQ(simulate(), cpu);
    EXPECT_EQ(pcGetPC(cpu, nullptr), 0x10cu);
    EXPECT_EQ(state(cpu).r[2], 300u);
    EXPECT_EQ(state(cpu).r[6], 0x8000u);
}

TEST_F(TinyEngine, IndirectJumpsReachEachTargetAgain) {
    // r5 alternates between the two targets; each is reached once per pass.
    load(0x400, {
                    word(LI, 1, 0, 4),      // 0x400 passes
                    word(LI, 5, 0, 0x420),  // 0x404
                    word(JR, 0, 5),         // 0x408 loop: jump to r5
                    word(EXIT),             // 0x40c (never)
                    word(EXIT),             // 0x410
                    word(EXIT),             // 0x414
                    word(EXIT),             // 0x418
                    word(EXIT),             // 0x41c
                    word(ADDI, 2, 0, 1),    // 0x420 target A: r2++
                    word(LI, 5, 0, 0x430),  // 0x424
                    word(JR, 0, 5),         // 0x428
                    word(EXIT),             // 0x42c
                    word(ADDI, 3, 0, 1),    // 0x430 target B: r3++
                    word(LI, 5, 0, 0x420),  // 0x434
                    word(ADDI, 1, 0, 0xffff),
                    word(BNE, 1, 0, 0xfff3), // 0x43c -> 0x408
                    word(EXIT),              // 0x440
                });
    EXPECT_EQ(simulate(), cpu);
    EXPECT_EQ(state(cpu).r[2], 4u);
    EXPECT_EQ(state(cpu).r[3], 4u);
    EXPECT_EQ(pcGetPC(cpu, nullptr), 0x440u);
}

TEST_F(TinyEngine, DivideByZeroStopsWithTheArithmeticStopAndItsText) {
    load(0x800, {
                    word(LI, 1, 0, 7),
                    word(DIVU, 1, 2), // r2 is 0
                    word(EXIT),
                });
    EXPECT_EQ(simulate(), cpu) << "the processor that stopped the simulation";
    EXPECT_EQ(pcGetStopReason(cpu), PC_SR_ARITH);
    EXPECT_EQ(pcGetPC(cpu, nullptr), 0x804u);
    EXPECT_EQ(pcGetExactICount(cpu), 2u) << "the faulting division was started";
    EXPECT_STREQ(pcGetArithDescription(cpu), "integer divide by zero");
    std::string out = captureStdout([&] { pcReportAbnormalTermination(cpu); });
    EXPECT_NE(out.find("Arithmetic exception (integer divide by zero)"), std::string::npos) << out;
}

// Guest code leaves an odd FP state behind (as translated FP code does); every call from
// translated code into engine C after it, and the engine after the run, see the engine's own
// state: a helper call, the memory slow path into a device callback, and the exit.
TEST_F(TinyEngine, EngineCodeNeverRunsUnderTheGuestFPState) {
    ASSERT_TRUE(memCreateDeviceNative(0x3000, 0x3fff, 7, pcGetDataDomain(cpu), deviceRead,
                                      nullptr, nullptr, nullptr, true, true, "probe"));
    load(0xc00, {
                    word(CALLH, 4, 0, 1),    // the guest FP state is set
                    word(LD, 3, 0, 0x3010),  // slow path into the device
                    word(CALLH, 4, 0, 2),    // set again
                    word(EXIT),
                });
    EXPECT_EQ(simulate(), cpu);
    FPSeen after = hostFP();
    EXPECT_EQ(state(cpu).r[3], 0x3010u ^ 0x5a5a5a5au);
    ASSERT_EQ(fpSeen().size(), 1u);
    EXPECT_EQ(fpSeen()[0].mxcsr, engineFP.mxcsr);
    EXPECT_EQ(fpSeen()[0].x87cw, engineFP.x87cw);
    EXPECT_EQ(after.mxcsr, engineFP.mxcsr);
    EXPECT_EQ(after.x87cw, engineFP.x87cw);
}


// With break-on-assertion set (as a debugger sets it), a model's assertion message stops its
// processor before the next instruction; without it the run goes on.
class BreakOnAssertion : public TinyEngine, public testing::WithParamInterface<bool> {};

TEST_P(BreakOnAssertion, StopsTheProcessorOnlyWhenSet) {
    bool on = GetParam();
    EXPECT_FALSE(pcSetBreakOnAssertion(on));
    load(0x800, {
                    word(LI, 1, 0, 5),
                    word(CALLH, 4, 2, 9), // the assertion
                    word(LI, 1, 0, 6),
                    word(EXIT),
                });
    std::string out = captureStdout([&] { EXPECT_EQ(simulate(), cpu); });
    EXPECT_NE(out.find("assertion 9 failed"), std::string::npos) << out;
    if (on) {
        EXPECT_EQ(pcGetStopReason(cpu), PC_SR_INTERRUPT_RSP);
        EXPECT_EQ(pcGetPC(cpu, nullptr), 0x808u);
        EXPECT_EQ(state(cpu).r[1], 5u) << "nothing after the assertion ran";
    } else {
        EXPECT_NE(pcGetStopReason(cpu), PC_SR_INTERRUPT_RSP);
        EXPECT_EQ(state(cpu).r[1], 6u);
    }
    EXPECT_EQ(pcSetBreakOnAssertion(false), on);
}

INSTANTIATE_TEST_SUITE_P(Setting, BreakOnAssertion, testing::Bool());

} // namespace

// ---------------------------------------------------------------------------------------------
// Intercepted calls in translated code, traced and not, at each optimisation level.

namespace {

struct OptLevel {
    explicit OptLevel(uint8_t level) : nmi(nmiState.optLevel), i86(i86Statics.optLevel) {
        nmiState.optLevel = level;
        i86Statics.optLevel = level;
    }
    ~OptLevel() {
        nmiState.optLevel = nmi;
        i86Statics.optLevel = i86;
    }
    uint8_t nmi, i86;
};

// Each call's result is stored to 0x3000 on, one word apart (64-bit results two words); r7 stays
// zero.
const std::vector<uint32_t> interceptProgram = {
    word(LI, 2, 0, 0x2000), word(LI, 3, 0, 5), word(ICPT, 0, 0, 0), word(ST, 0, 7, 0x3000),
    word(LI, 2, 0, 0x1234), word(LI, 3, 0, 0x5678), word(ICPT, 0, 0, 1), word(ST, 0, 7, 0x3004),
    word(ST, 1, 7, 0x3008),
    // A 32-bit result right after a 64-bit one: no high bits of the earlier result remain.
    word(ICPT, 0, 0, 2), word(ST, 0, 7, 0x300c),
    word(LI, 2, 0, 0x2000), word(ICPT, 0, 0, 3), word(ST, 0, 7, 0x3010),
    word(LI, 2, 0, 0), word(ICPT, 0, 0, 3), word(ST, 0, 7, 0x3014),
    word(LI, 2, 0, 5), word(ICPT, 0, 0, 4), word(ST, 0, 7, 0x3018), word(ST, 1, 7, 0x301c),
    word(ICPT, 0, 0, 5), word(ST, 0, 7, 0x3020),
    word(ICPT, 0, 0, 6), word(ST, 0, 7, 0x3024),
    word(EXIT),
};

std::vector<std::string> tracedLines(const std::string &out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end;
        std::string line = out.substr(start, end - start);
        if (line.find("ABI_ITCPT") != std::string::npos) {
            size_t text = line.find("tiny");
            lines.push_back(text == std::string::npos ? line : line.substr(text));
        }
        start = end + 1;
    }
    return lines;
}

uint64_t bits(double d) {
    uint64_t b;
    memcpy(&b, &d, 8);
    return b;
}
uint32_t bits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

TEST_F(TinyEngine, InterceptedCallsSetTheModelResultAndAreTracedWithTheirResults) {
    const uint64_t wide = 0xabcd567800001234ull;
    const std::vector<std::string> expected = {
        "tiny: count(0x2000, 5)",
        "tiny: count -> 11",
        "tiny: wide(" + std::to_string(0x0000567800001234ull) + ")",
        "tiny: wide -> " + std::to_string(wide),
        "tiny: mask(4660)",
        "tiny: mask -> 0x1f34",
        "tiny: name(0x2000=\"tiny\")",
        "tiny: name -> 0x2000=\"tiny\"",
        "tiny: name(0x0 (null))",
        "tiny: name -> 0x0 (null)",
        "tiny: half(5)",
        "tiny: half -> 2.5",
        "tiny: third(5)",
        "tiny: third -> 1.66667",
        "tiny: where(5)",
        "tiny: where -> 0x80000005",
    };
    const char name[] = "tiny";
    for (uint8_t level : {0, 2}) {
        for (bool trace : {true, false}) {
            SCOPED_TRACE(testing::Message() << "level " << int(level) << " trace " << trace);
            OptLevel opt(level);
            // A fresh processor: its blocks are translated at this level and with this setting.
            TearDown();
            SetUp();
            if (trace) {
                pcAddSimAttrs(cpu, PC_SA_INTERCEPT_TRACE);
            }
            ASSERT_EQ(memWriteNByteDomain(pcGetDataDomain(cpu), 0x2000, name, sizeof name,
                                          nullptr, 0x2000, MEM_AA_ARTEFACT),
                      MEM_NBYTE_ALL);
            load(0x100, interceptProgram);
            countSeen = {};
            vmiProcessorP stopped = nullptr;
            std::string out = captureStdout([&] { stopped = simulate(); });
            EXPECT_EQ(stopped, cpu);
            EXPECT_EQ(pcGetStopReason(cpu), PC_SR_EXIT);
            EXPECT_EQ(countSeen.processor, cpu);
            EXPECT_EQ(countSeen.address, 0x2000u);
            EXPECT_EQ(countSeen.value, 5u);
            EXPECT_EQ(read32(0x3000), 11u);
            EXPECT_EQ(read32(0x3004), uint32_t(wide));
            EXPECT_EQ(read32(0x3008), uint32_t(wide >> 32));
            EXPECT_EQ(read32(0x300c), 0x1f34u);
            EXPECT_EQ(read32(0x3010), 0x2000u);
            EXPECT_EQ(read32(0x3014), 0u);
            EXPECT_EQ(read32(0x3018), uint32_t(bits(2.5)));
            EXPECT_EQ(read32(0x301c), uint32_t(bits(2.5) >> 32));
            EXPECT_EQ(read32(0x3020), bits(5.0f / 3.0f));
            EXPECT_EQ(read32(0x3024), 0x80000005u);
            if (trace) {
                EXPECT_EQ(tracedLines(out), expected) << out;
            } else {
                EXPECT_TRUE(tracedLines(out).empty()) << out;
            }
        }
    }
}

TEST_F(TinyEngine, TracedCodeKeepsTheDescriptorItWasTranslatedWith) {
    const std::vector<std::string> expected = {
        "tiny: rebuilt(9)",
        "tiny: rebuilt -> 9",
        "tiny: rebuilt(9)",
        "tiny: rebuilt -> 9",
    };
    for (uint8_t level : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "level " << int(level));
        OptLevel opt(level);
        TearDown();
        SetUp();
        rebuilt.name = "rebuilt";
        pcAddSimAttrs(cpu, PC_SA_INTERCEPT_TRACE);
        load(0x100, {word(LI, 2, 0, 9), word(ICPT, 0, 0, 7), word(ICPT, 0, 0, 7), word(EXIT)});
        std::string out = captureStdout([&] { simulate(); });
        EXPECT_EQ(tracedLines(out), expected) << out;
        EXPECT_EQ(state(cpu).r[0], 9u);
    }
}

// The name of an intercept without symbol is made in a reused buffer: the call's 'c' argument
// and its trace still show it.
TEST_F(TinyEngine, AnInterceptWithoutSymbolIsCalledAndTracedWithItsAddressName) {
    for (uint8_t level : {0, 2}) {
        for (bool trace : {true, false}) {
            SCOPED_TRACE(testing::Message() << "level " << int(level) << " trace " << trace);
            OptLevel opt(level);
            TearDown();
            SetUp();
            if (trace) {
                pcAddSimAttrs(cpu, PC_SA_INTERCEPT_TRACE);
            }
            nameSeen.clear();
            load(0x100, {word(LI, 2, 0, 4), word(ICPT, 0, 0, 8), word(EXIT)});
            std::string out = captureStdout([&] { simulate(); });
            EXPECT_EQ(nameSeen, "address:0x104");
            EXPECT_EQ(state(cpu).r[0], 5u);
            std::vector<std::string> expected;
            if (trace) {
                expected = {"tiny: address:0x104(4)", "tiny: address:0x104 -> 5"};
            }
            EXPECT_EQ(tracedLines(out), expected) << out;
        }
    }
}

} // namespace
