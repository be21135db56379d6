// Intercept libraries on processors of the real core: attaching and instantiating libraries,
// resolving their intercepts against a (fake) program, the overrides libraries supply, and
// intercepted calls of encapsulated processors with their trace.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/strings.h"
#include "common/test_support.h"
#include "core/intercept_internal.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "core_harness.h"
#include "fake_intercept_ext.h"

using namespace coretest;
using itctest::world;

namespace {

// Drives intercept tables at two levels: directly, by building a table from a library or package
// rows, resolving it against the fake program and freeing it, and through a processor, by
// attaching libraries and calling the core's public functions. The callbacks are plain functions,
// so they report through globals that a test has to set or reset before it relies on them. Library
// records are referenced by what is built from them and must outlive it. This callback does
// nothing; tests only compare its address.
void noteIntercept(vmiProcessorP, vmiosObjectP, Addr, const char *, void *, Bool) {}

// A library record with up to seven intercept descriptors after it.
using Library = VMIOS_ATTRS_WITH_INTERCEPTS(7);

// Starts from a zeroed record, so callbacks and descriptors a test does not fill in are absent.
// Tests then add just the parts they are about.
Library library(const char *name) {
    Library l = {};
    l.attrs.header.versionString = "7.48.0";
    l.attrs.header.modelType = 1;
    l.attrs.defaultName = name;
    l.attrs.objectSize = 16;
    return l;
}

// Describes an intercept by symbol or, with a null symbol, by address. The callback is the same
// for all, so a test can recognise it in the resolved entry.
vmiosInterceptDesc at(const char *symbol, Addr address = 0, Uns32 flags = 0) {
    vmiosInterceptDesc d = {};
    d.symbol = symbol;
    d.address = address;
    d.flags = flags;
    d.interceptCB = noteIntercept;
    return d;
}

// Gives each test a processor, a program to resolve against and a clean fake world. Members are
// destroyed in reverse order, so the program goes first, then the platform, and the library
// records last.
struct Intercepts : ::testing::Test {
    // Library records outlive the processor, as loaded libraries do.
    std::deque<Library> libraries;
    Platform p{translatedModel()};
    // Stores a copy and returns a reference to it. A deque does not move its elements when it
    // grows at the end, so references to earlier libraries, and the attribute pointers the core
    // was given, stay valid; a vector could break them.
    Library &keep(const Library &l) { return libraries.emplace_back(l); }
    itctest::FakeProgram program;
    void SetUp() override {
        itctest::resetWorld();
        world().program = &program;
    }
    // The world outlives the fixture while the program is one of its members, so the pointer has
    // to be dropped before the program is destroyed.
    void TearDown() override { world().program = nullptr; }
    memoryAccountP account() { return ossAccount(p.cpu); }
    // Lists the addresses in table order, so comparing with a vector checks sorting and removal of
    // duplicates together.
    std::vector<uint64_t> addresses(itcTable *t) {
        std::vector<uint64_t> out;
        for (uint32_t i = 0; i < itcGetEntryCount(t); i++) {
            out.push_back(itcGetInterceptAddress(itcGetEntry(t, i)));
        }
        return out;
    }
};

TEST_F(Intercepts, LibraryDescriptorsResolveWithTheLoadOffsetSortedAndUnique) {
    program.symbols = {{"main", 0x2000}, {"helper", 0x1800}, {"dup", 0x2000}, {"start", 0x1000}};
    Library l = library("lib");
    l.intercepts[0] = at("main", 0, VMIOS_INTERCEPT_OPAQUE);
    l.intercepts[1] = at("_start"); // the program has "start": no retry for libraries
    l.intercepts[2] = at(nullptr, 0x100, VMIOS_INTERCEPT_ASYNC);
    l.intercepts[3] = at("helper");
    l.intercepts[4] = at("dup"); // the same address as main: the first descriptor wins
    l.intercepts[5] = at("missing");
    itcTable *t = itcAddIntercepts(&l.attrs, nullptr, account(), nullptr, "lib", nullptr);
    itcResolveIntercepts(0x10000, account(), reinterpret_cast<ofdObjDescP>(&program), t);

    // Six descriptors leave three entries. 0x100 + 0x10000 shows that the load offset applies to
    // literal addresses too; helper gives 0x11800, and main and dup share 0x12000. The names
    // _start and missing are not in the program and leave no entry.
    EXPECT_EQ(addresses(t), (std::vector<uint64_t>{0x10100, 0x11800, 0x12000}));
    itcIntercept *main = itcGetInterceptByAddress(t, 0x12000);
    ASSERT_TRUE(main);
    EXPECT_STREQ(itcGetInterceptName(main), "main");
    EXPECT_EQ(itcGetInterceptType(main), 0x06u);
    EXPECT_EQ(itcGetInterceptType(itcGetInterceptByAddress(t, 0x10100)), 0x14u);
    EXPECT_EQ(itcGetOSSIntercept(main), noteIntercept);
    EXPECT_FALSE(itcGetCallDesc(main)) << "a descriptor without call function makes no call";
    EXPECT_FALSE(itcGetInterceptByAddress(t, 0x2000)) << "the load offset is part of the address";
    // One byte past helper's entry finds nothing: the lookup wants the exact address, not the
    // nearest entry below.
    EXPECT_FALSE(itcGetInterceptByAddress(t, 0x11801));

    // Resolving again (another program) rebuilds the entries.
    program.symbols = {{"helper", 0x40}};
    itcResolveIntercepts(0, account(), reinterpret_cast<ofdObjDescP>(&program), t);
    // With offset 0 only helper at 0x40 and the literal address 0x100 are left. The entry for main
    // is gone, so nothing of the first resolution stays behind.
    EXPECT_EQ(addresses(t), (std::vector<uint64_t>{0x40, 0x100}));
    itcFreeIntercepts(account(), t);
}

TEST_F(Intercepts, PackageRowsRetryWithoutTheLeadingUnderscore) {
    program.symbols = {{"exit", 0x300}, {"_write", 0x200}};
    // The table has no length, so the empty row at the end marks where it stops. The function slot
    // holds either a real function or one of the ITC_CALL_ codes cast to a pointer.
    static const itcCallDesc rows[] = {
        {0, "_exit", nullptr, reinterpret_cast<const void *>(ITC_CALL_EXIT), 0x4},
        {'4', "_write", "4a4", reinterpret_cast<const void *>(&strlen), 0x4},
        {0, "_missing", nullptr, reinterpret_cast<const void *>(ITC_CALL_FINISH), 0x4},
        {},
    };
    itcTable *t = itcInitIntercepts(rows, account());
    itcResolveIntercepts(0, account(), reinterpret_cast<ofdObjDescP>(&program), t);
    // The name _write matches as written at 0x200. The name _exit is not in the program, so it is
    // tried as exit and found at 0x300. For _missing neither spelling exists, and the row is left
    // out.
    EXPECT_EQ(addresses(t), (std::vector<uint64_t>{0x200, 0x300}));
    // The entry keeps the name from the row, although the symbol that matched was exit.
    EXPECT_STREQ(itcGetInterceptName(itcGetInterceptByAddress(t, 0x300)), "_exit");
    EXPECT_FALSE(itcGetOSSIntercept(itcGetInterceptByAddress(t, 0x300)));
    // The std::string on the right makes this a comparison of text; two character pointers would
    // be compared by address.
    EXPECT_EQ(itcGetCallDesc(itcGetInterceptByAddress(t, 0x200))->format, std::string("4a4"));
    itcFreeIntercepts(account(), t);
}

TEST_F(Intercepts, UnnamedEntriesAreNamedByAddressInOneReusedBuffer) {
    Library l = library("lib");
    l.intercepts[0] = at(nullptr, 0x10);
    // An empty symbol counts as no name, just like the null one above.
    l.intercepts[1] = at("", 0x20);
    itcTable *t = itcAddIntercepts(&l.attrs, nullptr, account(), nullptr, "lib", nullptr);
    // No program is needed here, since literal addresses resolve without symbols.
    itcResolveIntercepts(0, account(), nullptr, t);
    const char *first = itcGetInterceptName(itcGetEntry(t, 0));
    // The first text has to be checked before the second name is asked for, because both calls
    // return the same buffer.
    EXPECT_STREQ(first, "address:0x10");
    const char *second = itcGetInterceptName(itcGetEntry(t, 1));
    EXPECT_STREQ(second, "address:0x20");
    EXPECT_EQ(first, second) << "the next call overwrites the text";
    itcFreeIntercepts(account(), t);
}

// ---------------------------------------------------------------------------------------------
// Attaching and instances.

struct Counts {
    // Shared by the four callbacks below and by both libraries of the test, so the numbers are
    // totals over the libraries.
    int constructed = 0, postConstructed = 0, postSimulated = 0, destructed = 0;
    vmiosObjectP lastParent = nullptr;
} counts;

void construct(vmiProcessorP, vmiosObjectP, vmiosObjectP parent, void *parameters) {
    counts.constructed++;
    counts.lastParent = parent;
    EXPECT_TRUE(parameters) << "a library always gets a parameter block";
}
void postConstruct(vmiProcessorP, vmiosObjectP) { counts.postConstructed++; }
void postSimulate(vmiProcessorP, vmiosObjectP) { counts.postSimulated++; }
void destruct(vmiProcessorP, vmiosObjectP) { counts.destructed++; }

TEST(InterceptLibraries, PlainLibrariesWaitForInitialisationExtensionLibrariesDoNot) {
    itctest::resetWorld();
    counts = {};
    Library plain = library("plain");
    plain.attrs.constructorCB = construct;
    plain.attrs.destructorCB = destruct;
    Library ext = library("ext");
    ext.attrs.constructorCB = construct;
    ext.attrs.postConstructorCB = postConstruct;
    ext.attrs.postSimulateCB = postSimulate;
    ext.attrs.destructorCB = destruct;
    {
        // The inner scope destroys the platform while both library records still exist, so the
        // destructor callbacks can run and be counted after it.
        Platform p{translatedModel()};
        pcInterceptLibrary *a = pcCreateInterceptLibrary(p.cpu, &plain.attrs, nullptr, nullptr,
                                                         false);
        EXPECT_EQ(counts.constructed, 0) << "not an extension library: made on first need";
        pcInterceptLibrary *b = pcCreateInterceptLibrary(p.cpu, &ext.attrs, "mine", nullptr,
                                                         false);
        EXPECT_EQ(counts.constructed, 1) << "a post-constructor makes it an extension library";
        EXPECT_EQ(pcHasInterceptLibrary(p.cpu, &plain.attrs), a);
        EXPECT_STREQ(pcGetInterceptName(b), "mine");
        // The library itself has no name when none was given; the fallback to the default name
        // shows only on its instance, checked further down.
        EXPECT_FALSE(pcGetInterceptName(a));

        pcInitIntercepts(p.cpu);
        // The extension library already had its instance, so this call adds just the plain one: 1
        // becomes 2. The second call must leave it there.
        EXPECT_EQ(counts.constructed, 2);
        pcInitIntercepts(p.cpu);
        EXPECT_EQ(counts.constructed, 2) << "instances are made once";

        vmiosObjectP plainObject = getInterceptObject(p.cpu, a);
        vmiosObjectP extObject = getInterceptObject(p.cpu, b);
        ASSERT_TRUE(plainObject && extObject);
        EXPECT_STREQ(ossGetName(plainObject), "plain") << "the default name";
        EXPECT_STREQ(ossGetName(extObject), "mine");
        EXPECT_EQ(ossGetObject(extObject), b);
        EXPECT_EQ(ossGetAttrs(extObject), &ext.attrs);
        EXPECT_FALSE(ossGetParent(plainObject));
        // The plain library was attached first but its instance was made last, so newest goes by
        // when the instance was made and not by when the library was attached.
        EXPECT_EQ(itcGetOSSObject(pcGetInterceptTables(p.cpu)), plainObject) << "newest first";

        pcInterceptPostConstructors(p.root);
        pcPostSimulation(p.cpu);
        // Only the extension library has these two callbacks, so 1 is the full count although
        // there are two instances.
        EXPECT_EQ(counts.postConstructed, 1);
        EXPECT_EQ(counts.postSimulated, 1);
    }
    EXPECT_EQ(counts.destructed, 2) << "deleting the processor frees its instances";
}

TEST(InterceptLibraries, ContextsRecordWhichInstanceSuppliedAKey) {
    itctest::resetWorld();
    Platform p{translatedModel()};
    int key = 0;
    EXPECT_FALSE(pcGetInterceptContext(p.cpu, &key));
    // Any address other than the key's would do: the object is stored and compared here, not used
    // as an instance.
    auto object = reinterpret_cast<vmiosObjectP>(&key + 1);
    setInterceptContext(p.cpu, &key, object);
    EXPECT_EQ(pcGetInterceptContext(p.cpu, &key), object);
}

// ---------------------------------------------------------------------------------------------
// Overrides.

itcTable *reentered;
// What the nested call gave. The test sets it to true first, so a false afterwards proves that the
// callback ran and that the nested call got no answer.
bool innerAnswered;

// Calls the override again on the table it is being called from, as a library would by querying
// the same address in its own callback. The nested call writes to its own locals, so it cannot
// disturb the results of the outer one.
vmiosInterceptFn reenteringMorph(vmiProcessorP processor, vmiosObjectP, Addr thisPC, Uns8, Bool,
                                 Bool, Bool *replace, const char **name, void **) {
    bool innerReplace = false;
    const char *innerName = nullptr;
    void *user = nullptr;
    innerAnswered = itcOverrideMorphCB(reentered, processor, thisPC, 0, true, false,
                                       &innerReplace, &innerName, &user) != nullptr;
    *replace = true;
    *name = "ecall";
    return noteIntercept;
}

// Answers for 0x500 only. Its 0x506 differs from the step of 4 that the model takes, so a test can
// tell whose answer it got.
Bool nextPC(vmiProcessorP, vmiosObjectP, Addr thisPC, Addr *next) {
    if (thisPC == 0x500) {
        *next = 0x506;
        return true;
    }
    return false;
}

// A null text means the library has nothing to say about the address, and the model's text is
// used.
const char *disassemble(vmiProcessorP, vmiosObjectP, Addr thisPC, Uns32) {
    return thisPC == 0x500 ? "library text" : nullptr;
}

TEST_F(Intercepts, OverridesRunOnceAndNeverReenterThemselves) {
    Library l = library("lib");
    l.attrs.morphCB = reenteringMorph;
    itcTable *t = itcAddIntercepts(&l.attrs, nullptr, account(), nullptr, "lib", nullptr);
    reentered = t;
    innerAnswered = true;
    bool replace = false;
    const char *name = nullptr;
    void *user = nullptr;
    vmiosInterceptFn cb =
        itcOverrideMorphCB(t, p.cpu, 0x500, 0, true, false, &replace, &name, &user);
    EXPECT_EQ(cb, noteIntercept);
    EXPECT_TRUE(replace);
    EXPECT_STREQ(name, "ecall");
    EXPECT_FALSE(innerAnswered) << "the guard answers the re-entered call with nothing";
    // If the guard stayed set after the first call, this one would come back null like the nested
    // call did.
    EXPECT_EQ(itcOverrideMorphCB(t, p.cpu, 0x500, 0, true, false, &replace, &name, &user),
              noteIntercept)
        << "the guard is cleared again";
    itcFreeIntercepts(account(), t);
}

TEST_F(Intercepts, LibrariesSupplyNextAddressesAndDisassemblyUnlessAskedNotTo) {
    // The library is attached to the fixture's processor, which outlives this function, so the
    // record has to be in the fixture and not a local.
    Library &l = keep(library("lib"));
    l.attrs.nextPCCB = nextPC;
    l.attrs.disassCB = disassemble;
    pcCreateInterceptLibrary(p.cpu, &l.attrs, nullptr, nullptr, false);
    pcInitIntercepts(p.cpu);
    EXPECT_EQ(pcNextInstruction(p.cpu, 0x500), 0x506u);
    EXPECT_EQ(pcNextInstruction(p.cpu, 0x600), 0x604u) << "else the model's answer";
    EXPECT_STREQ(pcDisassemble(p.cpu, 0x500, 0), "library text");
    EXPECT_STREQ(pcDisassemble(p.cpu, 0x500, 0x2), "???") << "0x2 ignores intercept overrides";
    EXPECT_STREQ(pcDisassemble(p.cpu, 0x600, 0), "???");
}

// ---------------------------------------------------------------------------------------------
// Intercepted calls of encapsulated processors.

std::vector<uint32_t> received;
// Takes seven words, the most an intercepted call can pass, and notes them in received. Its 42
// comes back through the result format '4'.
uint32_t record7(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                 uint32_t g) {
    received = {a, b, c, d, e, f, g};
    return 42;
}

// Sets a call function and formats but no intercept callback, so a hit on fn makes a call with
// arguments decoded by the format.
Library callLibrary(const char *format) {
    Library l = library("calls");
    l.intercepts[0] = {};
    l.intercepts[0].symbol = "fn";
    l.intercepts[0].callFn = reinterpret_cast<vmiCallFn>(record7);
    l.intercepts[0].format = format;
    l.intercepts[0].resultFormat = '4';
    return l;
}

TEST_F(Intercepts, EncapsulatedCallsTakeArgumentWordsByFormat) {
    program.symbols = {{"fn", 0x800}};
    Library &l = keep(callLibrary("4a8"));
    pcCreateInterceptLibrary(p.cpu, &l.attrs, nullptr, nullptr, false);
    // Unlike the received arguments, the source words are packed: the 5 follows 0x1234 directly,
    // with no zero word between them. The format yields five words, and the last two parameters of
    // record7 arrive as 0.
    uint32_t words[] = {7, 0x1234, 5, 6};
    EXPECT_EQ(pcEncapIntercept(p.cpu, 0x800, words), 42u);
    // '4' one word, 'a' one word and a zero word, '8' two words.
    EXPECT_EQ(received, (std::vector<uint32_t>{7, 0x1234, 0, 5, 6, 0, 0}));
}

TEST_F(Intercepts, EncapsulatedCallsBeyondSevenArgumentWordsAbort) {
    program.symbols = {{"fn", 0x800}};
    // Each '8' takes two words, so four of them ask for eight, one more than can be passed.
    Library &l = keep(callLibrary("8888"));
    pcCreateInterceptLibrary(p.cpu, &l.attrs, nullptr, nullptr, false);
    uint32_t words[8] = {};
    // The statement runs in a child process, and the text is matched against its stderr, so the
    // message has to be moved there from stdout first.
    EXPECT_DEATH(
        {
            stdoutToStderr();
            pcEncapIntercept(p.cpu, 0x800, words);
        },
        "Abort reached. call: unimplemented function arguments 8");
}

TEST_F(Intercepts, AnAddressWithoutInterceptWarnsAndReturnsZero) {
    program.symbols = {{"fn", 0x800}};
    Library &l = keep(callLibrary("4"));
    pcCreateInterceptLibrary(p.cpu, &l.attrs, nullptr, nullptr, false);
    uint32_t words[1] = {1};
    // Starts at a nonzero value so that the 0 checked below must have come from the call.
    uint64_t result = 1;
    // 0x810 lies 16 bytes past fn at 0x800, which is why the warning speaks of fn+16 although
    // nothing is intercepted there.
    std::string out = captureStdout([&] { result = pcEncapIntercept(p.cpu, 0x810, words); });
    EXPECT_EQ(result, 0u);
    EXPECT_NE(out.find("PC_NEIN"), std::string::npos) << out;
    EXPECT_NE(out.find("Processor 'cpu' function interception failed for function fn+16 at "
                       "address 0x810 - return 0"),
              std::string::npos)
        << out;
    // Without a program there is no symbol to name the place, and the warning falls back to the
    // address alone.
    world().program = nullptr;
    out = captureStdout([&] { pcEncapIntercept(p.cpu, 0x810, words); });
    EXPECT_NE(out.find("Processor 'cpu' function interception failed for address 0x810 - return 0"),
              std::string::npos)
        << out;
}

TEST_F(Intercepts, TracedCallsShowDecodedArgumentsOnly) {
    // The trace line takes its prefix from the current processor, so one has to be set; the old
    // one is put back at the end.
    vmiProcessorP previous = pcSetCurrentProcessor(p.cpu);
    const char text[] = "hi";
    // sizeof counts the terminating zero, so it lands in memory at 0x42 and the string read back
    // by the trace ends there.
    for (size_t i = 0; i < sizeof(text); i++) {
        world().memory[0x40 + i] = uint8_t(text[i]);
    }
    // There is one format letter per argument. The first two, 'p' and 'c', do not show up in the
    // trace; each 'a' is printed in hex and the '4' in decimal.
    itcCallDesc call = {'4', "fn", "pcaaa4", reinterpret_cast<const void *>(record7), 4};
    uint64_t args[] = {uint64_t(uintptr_t(p.cpu)), 0, 0x10, 0x20, 0x30, 7};
    std::string out = captureStdout([&] { itcTraceCall(&call, args); });
    EXPECT_NE(out.find("ABI_ITCPT"), std::string::npos) << out;
    EXPECT_NE(out.find("cpu: fn(0x10, 0x20, 0x30, 7)"), std::string::npos) << out;

    // The call is only traced and not made, so it needs no function. The first 's' is address 0
    // and prints as null, the second shows the text found at 0x40, 'b' prints 1 and 'k' prints
    // hex.
    itcCallDesc strings = {0, "puts", "ssbk", nullptr, 4};
    uint64_t stringArgs[] = {0, 0x40, 1, 0xff};
    out = captureStdout([&] { itcTraceCall(&strings, stringArgs); });
    EXPECT_NE(out.find("cpu: puts(0x0 (null), 0x40=\"hi\", 1, 0xff)"), std::string::npos) << out;

    out = captureStdout([&] { itcTraceResult(&call, 42); });
    EXPECT_NE(out.find("cpu: fn -> 42"), std::string::npos) << out;
    pcSetCurrentProcessor(previous);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Source-level services that debug-support libraries answer.

vmiosStepLineInfo lastStep;
Bool stepAnswer;
// Copies the record instead of keeping the pointer, so the test can look at it after the call has
// returned. The answer is whatever the test put in stepAnswer.
Bool recordStep(vmiProcessorP, vmiosObjectP, void *context) {
    lastStep = *static_cast<vmiosStepLineInfo *>(context);
    return stepAnswer;
}
int declined; // calls that the partial library answered with nothing
Uns32 noFrames(vmiProcessorP, vmiosObjectP, void *, Uns32) {
    declined++;
    return 0;
}
// Writes no more than maximum frames but reports five regardless, so a caller with less room sees
// a count larger than what was stored.
Uns32 fiveFrames(vmiProcessorP, vmiosObjectP, void *frames, Uns32 maximum) {
    for (Uns32 i = 0; i < maximum && i < 5; i++) {
        static_cast<Uns64 *>(frames)[i] = 0x1000 + i;
    }
    return 5;
}
Bool noValue(vmiProcessorP, vmiosObjectP, const char *, char *, Uns32) {
    declined++;
    return false;
}
Bool echoValue(vmiProcessorP, vmiosObjectP, const char *expression, char *result, Uns32 size) {
    // snprintf cuts the text to the given size and keeps the terminating zero, so a long
    // expression cannot run past the buffer.
    snprintf(result, size, "value of %s", expression);
    return true;
}

TEST_F(Intercepts, LineStepsStacksAndExpressionsComeFromTheFirstLibraryThatAnswers) {
    uint64_t frames[8] = {};
    stringVar text = svNew(16);
    EXPECT_EQ(pcLineStepBegin(p.cpu, 0, nullptr, 0), 0u) << "no library: no line step";
    EXPECT_EQ(pcGetStack(p.cpu, frames, 8), 0u);
    EXPECT_FALSE(pcEvaluateExpression(p.cpu, "x", text));

    // One library can only begin a step (so it cannot step), has no stack and no value; the
    // other answers everything.
    Library &partial = keep(library("partial"));
    partial.attrs.stepLineBeginCB = recordStep;
    partial.attrs.getStackCB = noFrames;
    partial.attrs.evaluateCB = noValue;
    Library &full = keep(library("full"));
    full.attrs.stepLineBeginCB = recordStep;
    full.attrs.stepLineIterateCB = recordStep;
    full.attrs.getStackCB = fiveFrames;
    full.attrs.evaluateCB = echoValue;
    // The tables are asked newest first: the partial library before the full one.
    pcCreateInterceptLibrary(p.cpu, &full.attrs, nullptr, nullptr, false);
    pcCreateInterceptLibrary(p.cpu, &partial.attrs, nullptr, nullptr, false);
    pcInitIntercepts(p.cpu);
    declined = 0;

    // A false answer tells the two calls apart: beginning a step still returns 1, while iterating
    // returns the 0 that the library gave.
    stepAnswer = false;
    EXPECT_EQ(pcLineStepBegin(p.cpu, 1, "main.c", 12), 1u) << "begun whatever the callback says";
    EXPECT_EQ(lastStep.kind, 1u);
    EXPECT_STREQ(lastStep.file, "main.c");
    EXPECT_EQ(lastStep.line, 12u);
    EXPECT_EQ(pcLineStepIterate(p.cpu, 0, "main.c", 13), 0u) << "the library's own answer";
    stepAnswer = true;
    EXPECT_EQ(pcLineStepIterate(p.cpu, 2, "other.c", 7), 1u);
    EXPECT_EQ(lastStep.kind, 2u);
    EXPECT_STREQ(lastStep.file, "other.c");

    EXPECT_EQ(pcGetStack(p.cpu, frames, 8), 5u);
    EXPECT_EQ(frames[0], 0x1000u);
    EXPECT_EQ(frames[4], 0x1004u);
    // The library claims five frames even with room for three, so the 3 shows that the core limits
    // the count itself.
    EXPECT_EQ(pcGetStack(p.cpu, frames, 3), 3u) << "never more than the caller has room for";

    ASSERT_TRUE(pcEvaluateExpression(p.cpu, "a+1", text));
    EXPECT_STREQ(svString(text), "value of a+1");
    // Two stack requests and one evaluation make three. The line steps do not count, as recordStep
    // leaves declined alone.
    EXPECT_EQ(declined, 3) << "the partial library was asked first each time";
    svOld(text);
}
