// Morph libraries and the code generator's callbacks into the translator.
#include <sys/mman.h>

#include <cstring>

#include "common/page_map.h"
#include "dict/morph_lib.h"
#include "dict_test.h"
#include "nmi/fake_nmi_ext.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_node.h"

namespace {

// The static flag makes the setup happen once per process. Both fixtures call this before each
// test, so all tests after the first share the same pool and initialised state.
void initNmi() {
    static bool done;
    if (!done) {
        memoryPoolS *pool = memoryPoolCreate("morph-lib-test", 0x10000);
        memoryPoolSetBucket(pool, 256);
        nmiInit(pool, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr);
        done = true;
    }
}

// What a generator saw and how much native code it "emits".
struct GenRecord {
    uint32_t bytes = 0;
    bool inLibraryContext = false;
    nmiContext *context = nullptr;
    bool prepared = false;
    nmiNode *first = nullptr;
};
// prepare() takes no argument, so it finds the current record through this global. It has to be
// set before each nmiMorphlibFuncCreate call and is valid only while that record lives.
GenRecord *record;

void prepare() { record->prepared = true; }

// Runs inside nmiMorphlibFuncCreate while the library's own context is current, so it copies what
// it sees into the record for the test to check after the call has returned.
void generator(nmiNode *first, void *data) {
    auto *r = static_cast<GenRecord *>(data);
    r->inLibraryContext = nmiInMorphlibContext();
    r->context = nmiState.current;
    r->first = first;
    // Two nodes of code, sized as the code generator would.
    nmiAlloc_NOP(0, nullptr);
    // Only the size counter moves and no instruction bytes are written, so a test can ask for a
    // function of any size and watch how the library places it.
    nmiState.current->codeBuffer.nativeSize += r->bytes;
}

// The record can live on the stack because generator and prepare both run before
// nmiMorphlibFuncCreate returns.
void *make(nmiMorphlib *library, uint32_t bytes, const char *name = "fn") {
    GenRecord r;
    r.bytes = bytes;
    record = &r;
    return nmiMorphlibFuncCreate(library, generator, &r, name, false, prepare);
}

class MorphLibTest : public testing::Test {
  public:
    void SetUp() override { initNmi(); }
};

TEST_F(MorphLibTest, HelperIsGeneratedInAPrivateLibraryContext) {
    nmiContext outer = {};
    // An outer context is installed so the test can see that creation switches to another one and
    // back. It lives on the stack, so the previous context is put back before the test ends.
    nmiContext *previous = nmiSetContext(&outer);
    nmiMorphlib *library = nmiMorphlibCreate(1, 1, "morph-time intrisics", nullptr);
    GenRecord r;
    r.bytes = 7;
    record = &r;
    void *fn = nmiMorphlibFuncCreate(library, generator, &r, "helper", false, prepare);
    EXPECT_NE(fn, nullptr);
    EXPECT_TRUE(r.prepared);
    EXPECT_TRUE(r.inLibraryContext);
    EXPECT_NE(r.context, &outer);
    ASSERT_NE(r.first, nullptr);
    EXPECT_EQ(r.first->type, NMI_NOP);
    EXPECT_EQ(nmiState.current, &outer);
    EXPECT_FALSE(nmiInMorphlibContext());
    // The generator's NOP must not land in the interrupted context's node list; an outer list that
    // is still empty shows it went elsewhere.
    EXPECT_EQ(outer.firstNode, nullptr);
    EXPECT_EQ(nmiMorphlibRemove(library), 1);
    EXPECT_EQ(nmiMorphlibRemove(nullptr), 0);
    nmiSetContext(previous);
}

TEST_F(MorphLibTest, FunctionsAreAlignedAndPacked) {
    nmiMorphlib *library = nmiMorphlibCreate(1, 16, "aligned", nullptr);
    auto *a = static_cast<uint8_t *>(make(library, 5));
    auto *b = static_cast<uint8_t *>(make(library, 5));
    auto *c = static_cast<uint8_t *>(make(library, 16));
    // With 16-byte alignment a 5-byte function takes 16 bytes, so the three start at offsets 0, 16
    // and 32. The total counts the padding: 16 + 16 + 16 = 48.
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(c - b, 16);
    EXPECT_EQ(library->total, 48u);
    nmiMorphlibRemove(library);
}

TEST_F(MorphLibTest, PageSizedChunksAndSeparateMappingsForLargeFunctions) {
    uint32_t page = uint32_t(mmpGetPageSize());
    nmiMorphlib *library = nmiMorphlibCreate(1, 1, "morph-time intrisics", nullptr);
    // The requested size of 1 is rounded up to a whole page.
    EXPECT_EQ(library->chunkSize, page);
    auto *a = static_cast<uint8_t *>(make(library, page - 10));
    auto *b = static_cast<uint8_t *>(make(library, 20));  // does not fit: a new chunk
    EXPECT_NE(b, a + page - 10);
    // One byte more than a chunk holds, so it gets a mapping of its own, rounded up to two pages.
    // That mapping must not become the current chunk, or c would not follow b.
    auto *large = static_cast<uint8_t *>(make(library, page + 1));
    auto *c = static_cast<uint8_t *>(make(library, 4));    // back in the current chunk
    EXPECT_EQ(c, b + 20);
    uint32_t chunks = 0;
    for (nmiMorphChunk *chunk = library->chunks; chunk; chunk = chunk->next) {
        chunks++;
        if (chunk->memory == large) {
            EXPECT_EQ(chunk->mappedBytes, 2 * page);
        }
    }
    // One chunk holds a, one holds b and c, and one holds the large function.
    EXPECT_EQ(chunks, 3u);
    memset(large, 0xc3, page + 1);  // the whole function is writable (and executable) memory
    // The 10 bytes left over behind a are not counted. With 4096-byte pages the sum is 4086 + 20 +
    // 4097 + 4 = 8207.
    EXPECT_EQ(library->total, page - 10 + 20 + page + 1 + 4);
    nmiMorphlibRemove(library);
}

TEST_F(MorphLibTest, FixedMemoryIsUsedExactly) {
    static uint8_t area[256];
    nmiMorphlib *library = nmiMorphlibCreate(sizeof(area), 16, "run-time intrinsics", area);
    // Each 100-byte function takes 112 bytes after rounding to 16, so the starts are 0, 112 and
    // 224. The last 32 bytes then end exactly at 256, which must still count as fitting.
    EXPECT_EQ(make(library, 100), area);
    EXPECT_EQ(make(library, 100), area + 112);
    EXPECT_EQ(make(library, 32), area + 224);
    nmiMorphlibRemove(library);
}

TEST_F(MorphLibTest, FullFixedLibraryStopsInsteadOfReusingLiveCode) {
    static uint8_t area[256];
    // The first function takes 208 of the 256 bytes after rounding, leaving 48 for a request of
    // 64. EXPECT_EXIT runs the block in a child process and matches only its stderr, hence the
    // redirection of stdout.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nmiMorphlib *library = nmiMorphlibCreate(sizeof(area), 16, "run-time intrinsics", area);
            make(library, 200, "first");
            make(library, 64, "second");
        },
        testing::ExitedWithCode(1),
        "Fatal \\(NMI_MLF\\) Morph library 'run-time intrinsics' is full: function 'second' needs "
        "64 bytes but only 48 of its 256 bytes are left");
}

// Emission callbacks, with a block being generated in the fixture's dictionary.
class EmissionTest : public DictTest {
  public:
    void SetUp() override {
        initNmi();
        DictTest::SetUp();
        fakeNmi = FakeNmi();
        context = nmiAllocNMIContext(nullptr);
        // The processor starts 64 bytes into the buffer, so addresses in front of it are still
        // valid memory and give negative offsets.
        context->processor = reinterpret_cast<vmiProcessorP>(processorMemory + 64);
        context->codeDomain = &code;
        previous = nmiSetContext(context);
    }
    void TearDown() override {
        // The old context is made current again before this one is freed, so the global state does
        // not point at freed memory.
        nmiSetContext(previous);
        nmiFreeNMIContext(&context);
        DictTest::TearDown();
    }

    // Starts a block at start in d, as the translator does before it emits code.
    amBlock *begin(amDict *d, uint64_t start, uint32_t attrs = 0) {
        // The request is a member, not a local, because the context keeps a pointer to it after
        // begin() returns.
        request = {};
        request.dict = d;
        request.start = start;
        request.simSize = 4;
        request.attrs = attrs;
        context->request = &request;
        context->codeBlock = amAllocCodeBlock(&request);
        context->codeBuffer.nativeSize = 0;
        return context->codeBlock;
    }

    // Completes the block with a one-entry address map and 32 bytes of native memory, so the site
    // offsets the tests use must stay below 32.
    void finish() {
        amBlock *block = context->codeBlock;
        uint64_t address = block->start;
        amCodeBlockAllocAddressMap(block, 1, &address);
        amCodeBlockAllocMemory(block, 32);
        amCodeBlockComplete(block, -1);
        context->codeBlock = nullptr;
    }

    nmiContext *context = nullptr;
    nmiContext *previous = nullptr;
    amBlockRequest request = {};
    alignas(16) uint8_t processorMemory[256] = {};
};

TEST_F(EmissionTest, JumpsRecordCrossReferencesAtTheCurrentSite) {
    amBlock *target = translate(0x2000);
    amBlock *block = begin(dict, 0x1000);
    EXPECT_EQ(nmiGetThisBlock(), block);
    // The native size so far is the position of the next instruction, and the jump records it as
    // its site.
    context->codeBuffer.nativeSize = 12;
    nmiEmitCodeBlockJump(0x2000, 0, 0);      // linked at once
    context->codeBuffer.nativeSize = 20;
    nmiEmitCodeBlockJump(0x3000, 4, 0);      // nothing there yet
    context->codeBuffer.nativeSize = 26;
    nmiEmitCodeBlockJump(0x2000, NMI_JUMP_DELAY_SLOT, 0);  // never linked
    finish();
    // The newest reference comes first, so the list runs through sites 26, 20 and 12.
    amXRef *slot = block->outgoing;
    amXRef *waiting = slot->nextSource;
    amXRef *linked = waiting->nextSource;
    EXPECT_EQ(linked->toBlock, target);
    EXPECT_EQ(linked->siteFlags, 12u);
    EXPECT_EQ(waiting->toBlock, nullptr);
    EXPECT_EQ(waiting->siteFlags, 20u);
    EXPECT_EQ(slot->toBlock, nullptr);
    EXPECT_EQ(slot->siteFlags, 26u | AM_XREF_DS);
    translate(0x3000);
    EXPECT_NE(waiting->toBlock, nullptr);
}

TEST_F(EmissionTest, OneShotBlocksDoNotLinkTheirJumps) {
    translate(0x2000);
    // The target already exists, so only the one-shot attribute can keep the jump from linking.
    amBlock *block = begin(dict, 0x1000, AM_BA_ONESHOT);
    nmiEmitCodeBlockJump(0x2000, 0, 0);
    finish();
    EXPECT_EQ(block->outgoing->toBlock, nullptr);
}

TEST_F(EmissionTest, DirectJumpsStayInsideTheBlocksVMPage) {
    addPhysical();
    // With 4 KB pages the block at 0x1ff0 lies in 0x1000 to 0x1fff: 0x2000 is outside it and
    // 0x1f00 inside.
    code.pageSizeM1 = 0xfff;
    amDict *pair = amGetAllocationDict(dict, 1);
    begin(pair, 0x1ff0);
    nmiNode *jump = nmiAlloc_NOP(0x1ff0, nullptr);
    EXPECT_TRUE(nmiNoDirectJumps(jump, 0x2000, 0));
    EXPECT_FALSE(nmiNoDirectJumps(jump, 0x1f00, 0));
    // The flag on the node forbids a direct jump even to the page that was allowed a moment ago.
    jump->flags |= NMI_NF_SM;
    EXPECT_TRUE(nmiNoDirectJumps(jump, 0x1f00, 0));
    nmiFreeNodeNoOptOk(jump);
    finish();

    begin(dict, 0x1ff0);  // virtual: the memory model decides (the fake says not mapped)
    jump = nmiAlloc_NOP(0x1ff0, nullptr);
    EXPECT_FALSE(nmiNoDirectJumps(jump, 0x2000, 0));
    nmiFreeNodeNoOptOk(jump);
    finish();
}

TEST_F(EmissionTest, FactsAboutTheBlockAndItsDictionary) {
    begin(dict, 0x1000);
    EXPECT_EQ(nmiGetEmptyBlock(), amEmptyBlock(dict));
    EXPECT_EQ(nmiGetCodeDomain(), &code);
    EXPECT_EQ(nmiGetOffsetFromProcessor(processorMemory), -64);
    EXPECT_FALSE(nmiValidateRC());
    dict->simAttrs |= AM_DA_VALIDATE_RC;
    EXPECT_TRUE(nmiValidateRC());
    nmiState.longLabelsRequested = 0;
    nmiSetLongLabels();
    EXPECT_EQ(nmiState.longLabelsRequested, 1);
    // nmiState is global and outlives the test, so the request is cleared again.
    nmiState.longLabelsRequested = 0;
    vmiProcessorP ancestor = reinterpret_cast<vmiProcessorP>(processorMemory + 8);
    fakeNmi.ancestors[2] = ancestor;
    EXPECT_EQ(nmiGetNthLevelAncestor(2), ancestor);
    finish();
}

} // namespace
