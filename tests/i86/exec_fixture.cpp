/*
 * Builds blocks from node lists, runs them on a made-up processor and answers the code generator's
 * questions while it does so. Translation emits nodes through the real generator, whose calls for
 * jumps, labels and ancestors come back to the fakes here and are served from the one live
 * fixture. Each jump to another block is recorded as a cross-reference, and that list later drives
 * linking, resolving at run time and unlinking on removal. The generator and primitives must be
 * initialised before a fixture is constructed, because construction already allocates platform
 * data.
 */
#include "exec_fixture.h"

#include "fake_morphlib.h"

#include "i86/code_buffer.h"
#include "i86/emit_driver.h"
#include "i86/i86_ext.h"
#include "i86/i86_init.h"
#include "i86/jump_link.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "common/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Set by the constructor and cleared by the destructor, so only one fixture can be live at a time.
ExecFixture *execFixture;

namespace {

// Null except during translate; the jump fake uses it as the source of new cross-references.
amBlock *current;                      // the block being translated
// A deque keeps labels at fixed addresses while more are added, which the pointers handed to the
// generator need.
std::deque<nmiLocalLabel> localLabels; // labels of the block being translated
amBlock emptyBlock;                    // matches no address and no dictionary

[[noreturn]] void notFaked(const char *name) {
    fprintf(stderr, "fake forwarder %s called\n", name);
    abort();
}

ExecFixture &fx() {
    if (!execFixture)
        notFaked("(no execution fixture)");
    return *execFixture;
}

// Sites are matched by address, so this works only once the source block has been placed. The
// result points into a vector and must not be kept across a translation, which may grow it.
ExecFixture::XRef *xrefAt(const uint8_t *site) {
    for (ExecFixture::XRef &x : fx().xrefs)
        if (x.from->nativeCode + x.offset == site)
            return &x;
    return nullptr;
}

} // namespace

// Translated code reaches these through fake_core.S.
extern "C" const void *testResolveJump(uint8_t *site, uint32_t mode, uint32_t taken) {
    ExecFixture::XRef *x = xrefAt(site);
    if (!x)
        notFaked("testResolveJump (no cross-reference at the site)");
    // A conditional jump that is not taken continues 6 bytes on, the length of a near conditional
    // jump, and its site stays unresolved.
    if (mode == 2 && !taken)
        return site + 6;
    // On a miss the site is left untouched, so a block translated later can still be linked to it.
    amBlock *to = fx().find(x->target);
    if (!to)
        return reinterpret_cast<const void *>(&fakeExitMissASM);
    // Patches the site, so the next pass goes straight to the block and does not return here; a
    // test can see this because the count stops rising.
    i86ResolveJmp(site, to, to->nativeCode);
    fx().resolutions++;
    return to->nativeCode;
}

extern "C" const void *testJumpIndirect(uint64_t target, amBlock **cell) {
    fx().indirectLookups++;
    amBlock *to = fx().find(target);
    // A miss leaves the caller's cell as it was.
    if (!to)
        return reinterpret_cast<const void *>(&fakeExitMissASM);
    *cell = to;
    return to->nativeCode;
}

// Nodes live in a deque because their neighbours and the tests hold pointers to them, and
// appending must not move them.
nmiNode *NodeList::add(nmiType type, uint64_t pc) {
    nodes_.emplace_back();
    nmiNode *n = &nodes_.back();
    n->type = type;
    n->thisPC = pc;
    if (nodes_.size() > 1) {
        nmiNode *p = &nodes_[nodes_.size() - 2];
        p->next = n;
        n->prev = p;
    }
    return n;
}

nmiNode *countdown(NodeList &l, uint64_t pc, uint32_t count) {
    nmiNode *n = l.add(NMI_COUNTDOWN, pc);
    n->u.countdown.count = count;
    return n;
}

nmiNode *jump(NodeList &l, uint64_t pc, uint64_t target) {
    nmiNode *n = l.add(NMI_J, pc);
    n->u.jump.target = target;
    return n;
}

nmiNode *returnI(NodeList &l, uint64_t pc, uint32_t reason) {
    nmiNode *n = l.add(NMI_RETURN_I, pc);
    n->u.ret.code = reason;
    return n;
}

nmiNode *branch(NodeList &l, uint64_t pc, nmiReg flag, uint8_t select, uint64_t target,
                uint64_t next) {
    nmiNode *n = l.add(NMI_B, pc);
    n->u.jump.flag = flag;
    n->u.jump.select = select;
    n->u.jump.target = target;
    n->u.jump.next = next;
    return n;
}

// Being in the dictionary like any other block, it can be the target of direct and indirect jumps.
// The reason ends up in the core's stopReason, which tells tests where a run went.
amBlock *ExecFixture::stopper(uint64_t start, uint32_t reason) {
    NodeList l;
    countdown(l, start, 1);
    returnI(l, start, reason);
    return translate(start, l);
}

ExecFixture::ExecFixture() {
    execFixture = this;
    emptyBlock.start = ~0ull;
    // Code that jumps to the empty block's code by mistake ends in the unexpected-call routine
    // instead of at a null address.
    emptyBlock.nativeCode = reinterpret_cast<uint8_t *>(&fakeUnexpectedASM);
    pd = i86AllocPlatformData(32, 0);
    dict.iBusBits = 32;
    size_t bytes = 8 + sizeof(pcPhysicalInfo) + sizeof(pcProcCore) + MODEL_BYTES;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 5000
    // bytes would become 5120.
    record = static_cast<uint8_t *>(aligned_alloc(256, (bytes + 255) & ~(size_t)255));
    memset(record, 0, bytes);
    // The handle lies just past the core state, so model registers have offsets 0 to 4095 and the
    // core and physical state have negative ones.
    processor =
        reinterpret_cast<vmiProcessorP>(record + 8 + sizeof(pcPhysicalInfo) + sizeof(pcProcCore));
    ring = static_cast<uint8_t *>(aligned_alloc(256, 256));
    memset(ring, 0, 256);
    core().traceCache = ring;
    core().dict = &dict;
    jumpCache.assign(PC_JUMP_CACHE_ENTRIES, nullptr);
    // Large enough that test blocks counting one or two instructions do not run it out.
    core().countdown = 1000000;
    // An empty-looking window: no 32-bit address falls in it, so a test that wants a page hit has
    // to set the window itself.
    physical().low = physical().high = ~0ull;
}

// The global is cleared last, so a forwarder called while the platform data is being freed would
// still find its fixture.
ExecFixture::~ExecFixture() {
    i86FreePlatformData(pd);
    free(record);
    free(ring);
    execFixture = nullptr;
}

// Bit 0 of the dict field marks a removed block, which is passed over. When two live blocks share
// a start address, the older one is found.
amBlock *ExecFixture::find(uint64_t start) {
    for (amBlock &b : blocks)
        if (b.start == start && !(b.dict & 1))
            return &b;
    return nullptr;
}

amBlock *ExecFixture::translate(uint64_t start, NodeList &nodes) {
    // Blocks are kept in a deque since cross-references and tests hold pointers to them.
    blocks.emplace_back();
    amBlock *b = &blocks.back();
    b->start = start;
    b->dict = reinterpret_cast<uintptr_t>(&dict);
    current = b;
    localLabels.clear();
    i86CodeBuffer cb{};
    i86SetCodeBuffer(&cb);
    raEmptyContext(&raCurrent);
    // Marks where this block's own cross-references begin; only older ones can be waiting for it.
    size_t firstXRef = xrefs.size();
    std::deque<nmiNode> &all = nodes.nodes();
    for (size_t first = 0; first < all.size();) {
        // Consecutive nodes with the same address form one instruction, the unit that is repeated
        // when a short jump does not reach. A countdown and a branch at 0x1000 followed by two
        // nodes at 0x1004 give two units.
        size_t after = first + 1;
        while (after < all.size() && all[after].thisPC == all[first].thisPC)
            after++;
        // Taken before the first node of the instruction, so a second attempt starts from the same
        // code position and register state.
        i86CGCheckpoint checkpoint;
        i86SaveCGState(&all[first], nullptr, &checkpoint);
        size_t xrefsBefore = xrefs.size();
        for (;;) {
            longLabels = false;
            for (size_t i = first; i < after; i++) {
                all[i].platformData = pd;
                i86EmitNode(&all[i]);
            }
            if (!longLabels)
                break;
            // The instruction again with long jumps, as translation does.
            i86RestoreCGState(nullptr, &checkpoint);
            // Drops what the abandoned attempt recorded; otherwise its jumps would be listed
            // twice, with offsets that no longer hold.
            xrefs.resize(xrefsBefore);
            for (size_t i = first; i < after; i++) {
                nmiNode &n = all[i];
                // The range test relies on all label-jump types lying together in the enumeration,
                // from NMI_J_LABEL to NMI_DJNZ_B_LABEL.
                nmiLabel *l = n.type == NMI_LABEL ? &n.u.label
                              : n.type >= NMI_J_LABEL && n.type <= NMI_DJNZ_B_LABEL
                                  ? n.u.labelJump.label
                                  : nullptr;
                if (l) {
                    // Both the label and the jumps to it are marked long, so the repeated emission
                    // chooses the long form and the loop can end.
                    l->position = NMI_LABEL_UNPLACED_LONG;
                    l->flags |= NMI_LF_LONG;
                }
                i86ResetNode(&n);
            }
        }
        first = after;
    }
    // The size is known only after every instruction has been emitted, so memory is allocated here
    // and the buffered code is then written to its final place.
    uint32_t size = cb.nativeSize;
    b->nativeCode = static_cast<uint8_t *>(i86AllocNatMem(b, size));
    b->sizeWord = size;
    i86GenerateCode(b, b->nativeCode);
    uint32_t fragment;
    i86GetCGSaveFragment(nullptr, &fragment);
    i86SetCodeBuffer(nullptr);
    current = nullptr;
    // Jumps waiting for this block are linked now, as the dictionary links them.
    for (size_t i = 0; linkOnCreate && i < firstXRef; i++) {
        XRef &x = xrefs[i];
        // Delay-slot jumps are left unlinked, as they are at emission, and so are jumps in removed
        // blocks.
        if (x.target == start && x.kind != I86_JK_DELAY_SLOT && !(x.from->dict & 1))
            i86ResolveJmp(x.from->nativeCode + x.offset, b, b->nativeCode);
    }
    return b;
}

// The block is only marked, not erased, so pointers to it stay valid. Its own jumps and those of
// blocks already removed are skipped.
void ExecFixture::remove(amBlock *block) {
    for (XRef &x : xrefs) {
        if (x.from == block || x.target != block->start || (x.from->dict & 1))
            continue;
        uint8_t *site = x.from->nativeCode + x.offset;
        // A linked site starts with a direct near jump, 0xE9, or with 0x0F, the first byte of a
        // near conditional jump. Other sites are still waiting and need no undoing, except the
        // handle kind, which is always undone.
        bool resolved = site[0] == 0xE9 || site[0] == 0x0F;
        if (resolved || x.kind == I86_JK_HANDLE)
            i86UnresolveJmp(x.from, site, x.offset);
    }
    block->dict |= 1;
}

uint32_t ExecFixture::runAt(const void *code) {
    // Cleared so that a result of an earlier run cannot be taken for this one; exit kinds start at
    // 1, so 0 means none was recorded.
    memset(&testExit, 0, sizeof testExit);
    testEnterASM(processor, code);
    return testExit.kind;
}

uint32_t ExecFixture::run(amBlock *block) { return runAt(block->nativeCode); }

// Returns copies in emission order, which stay usable when later translations grow the list.
std::vector<ExecFixture::XRef> ExecFixture::xrefsFrom(amBlock *block) const {
    std::vector<XRef> out;
    for (const XRef &x : xrefs)
        if (x.from == block)
            out.push_back(x);
    return out;
}

unsigned testMisalignedCalls = 0;

// Called first thing by a C function: the compiler keeps the stack aligned relative to that
// function's entry, so the routine sees the alignment the function was called with.
void noteCallAlignment() {
    fakeRecordRspASM();
    // The ABI aligns the stack to 16 bytes before a call, and the pushed return address moves it
    // by 8, so a properly called function starts at 8 modulo 16.
    if (testRspMod != 8)
        testMisalignedCalls++;
}

void initExecPrimitives(void *lookupRegion, void *refreshASID, void *refreshStack,
                        void *mapVAToPA) {
    auto unexpected = reinterpret_cast<void *>(&fakeUnexpectedASM);
    // A primitive the test did not supply ends the run as unexpected, so using it shows up as a
    // wrong exit kind.
    auto orUnexpected = [&](void *p) { return p ? p : unexpected; };
    i86PrimLibFunctions p;
    p.pcProcessorReturnImmD0ASM = reinterpret_cast<void *>(&fakeReturnImmD0ASM);
    p.pcProcessorReturnImmDNASM = reinterpret_cast<void *>(&fakeReturnImmDNASM);
    p.pcFeatureDisabledASM = reinterpret_cast<void *>(&fakeFeatureDisabledASM);
    p.pcProcessorReturn1ASM = reinterpret_cast<void *>(&fakeReturn1ASM);
    p.pcProcessorReturnNASM = reinterpret_cast<void *>(&fakeReturnNASM);
    p.pcJumpSimAddressASM = unexpected;
    p.pcInJumpSimAddressASM = unexpected;
    p.pcSelectPolymorphicASM = reinterpret_cast<void *>(&fakeSelectPolymorphicASM);
    // Both widths share one fake because the lookup behind it takes a 64-bit target in either
    // case.
    p.pcJumpIndirect32IntASM = reinterpret_cast<void *>(&fakeJumpIndirectIntASM);
    p.pcJumpIndirect64IntASM = reinterpret_cast<void *>(&fakeJumpIndirectIntASM);
    p.pcFixJumpIndirect32ASM = unexpected;
    p.pcFixJumpIndirect64ASM = unexpected;
    p.pcResolveJumpASM = reinterpret_cast<void *>(&fakeResolveJumpASM);
    p.pcResolveJumpCondIASM = reinterpret_cast<void *>(&fakeResolveJumpCondIASM);
    p.pcResolveJumpCondASM = reinterpret_cast<void *>(&fakeResolveJumpCondASM);
    p.pcNoWriteBackASM = reinterpret_cast<void *>(&fakeNoWriteBackASM);
    p.memMapVAToPAASM = orUnexpected(mapVAToPA);
    p.memRefreshStackASM = orUnexpected(refreshStack);
    p.pcHandleFPExceptionASM = unexpected;
    p.pcRestoreFPEnvCurrentASM = reinterpret_cast<void *>(&fakeRestoreFPEnvASM);
    p.pcTraceCallASM = unexpected;
    p.pcTraceReturnASM = unexpected;
    p.memRefreshASIDASM = orUnexpected(refreshASID);
    p.memLookupRegionASM = orUnexpected(lookupRegion);
    i86InitPrimLib(&p);
}

void initExecCodeGenerator(const i86Callbacks *callbacks) {
    static bool initialised = false;
    if (!initialised) {
        memoryPoolP pool = memoryPoolCreate("i86 exec test", 0);
        memoryPoolSetBucket(pool, 1024);
        i86Init(pool, callbacks);
        initialised = true;
    } else if (callbacks) {
        // Callbacks start at slot 2. The slot advances even for a null argument, which keeps later
        // ones in position and leaves the earlier value in place.
        unsigned slot = 2;
#define I86_CALLBACK(argument, slots, placeholder)                                                 \
    for (unsigned i = 0; i < (slots); i++, slot++)                                                 \
        if (callbacks->argument)                                                                   \
            i86Statics.callbacks[slot] = callbacks->argument;
#include "i86/i86_callbacks.def"
    }
    // Reset on every call, so a suite that switched these on does not affect the next.
    i86Statics.callReturnDebug = 0;
    i86Statics.forceIndirectTarget = 0;
}

// Fakes of the forwarders
// ---------------------------------------------------------------------------------------------

void i86ExtEmitBlockJump(uint64_t target, uint32_t kind, bool skipForm) {
    ExecFixture &f = fx();
    // Recorded before the jump is emitted, while the native offset is still that of the jump site.
    f.xrefs.push_back({current, i86NativeOffset(), target, kind});
    // Delay-slot jumps are emitted unresolved even when the target exists.
    amBlock *found = kind != I86_JK_DELAY_SLOT ? f.find(target) : nullptr;
    if (found)
        i86ResolvedJump(nullptr, found, found->nativeCode, kind, skipForm);
    else
        i86UnresolvedJump(nullptr, kind, &emptyBlock, skipForm);
}
void *i86ExtGetNthLevelAncestor(uint32_t n) {
    if (n >= fx().ancestors.size())
        notFaked("i86ExtGetNthLevelAncestor");
    return fx().ancestors[n];
}
// translate reads this flag after the instruction and emits it again with long jumps.
void i86ExtSetLongLabels() { fx().longLabels = true; }
bool i86ExtNoDirectJumps(nmiNode *, uint64_t target, int64_t) {
    return fx().indirectTargets.count(target) != 0;
}
amBlock *i86ExtGetThisBlock() { return current; }
amBlock *i86ExtGetEmptyBlock() { return &emptyBlock; }
// With null the stubs are generated without a probe, so each indirect jump goes to the counted
// lookup.
amBlock **i86ExtGetJumpCache() {
    return fx().stubsProbeJumpCache ? fx().jumpCache.data() : nullptr;
}
const uint8_t *i86ExtGetBlockFetchedBytes(amBlock *) { return fx().fetched.data(); }
uint32_t i86ExtGetCodeBlockSimSize(amBlock *) { return (uint32_t)fx().fetched.size(); }
void *i86ExtGetNativeAddress(memDomain *domain, uint64_t address) {
    if (!fx().nativeAddress)
        notFaked("i86ExtGetNativeAddress");
    return fx().nativeAddress(domain, address);
}
memRegion *i86ExtDefaultRegion(memDomain *domain) {
    if (!fx().defaultRegion)
        notFaked("i86ExtDefaultRegion");
    return fx().defaultRegion(domain);
}
// Unlike the two hooks above, an unset one is a valid answer here and means no.
bool i86ExtDomainAtHostAddresses(memDomain *domain) {
    return fx().atHostAddresses && fx().atHostAddresses(domain);
}
memDomain *i86ExtCodeDomain() { return fx().codeDomain; }
nmiLocalLabel *i86ExtNewLocalLabel(nmiNode *) {
    localLabels.emplace_back();
    return &localLabels.back();
}
// Nothing to do: translate clears the labels before the next block.
void i86ExtFreeLocalLabels(nmiNode *) {}
uint32_t i86ExtGetIBusBitsVA() { return fx().iBusBits; }
uint32_t i86ExtGetIBusBitsPA() { return fx().iBusBits; }
i86PlatformData *i86ExtGetPlatformDataCodeBlock(amBlock *) { return fx().pd; }
void i86ExtFreeCodeBlock(amBlock *block, uint32_t) {
    // Jumps into the block are undone while its code is still registered, and only then is the
    // code deregistered.
    fx().remove(block);
    i86DeregisterCodeBlock(block, nullptr, block->nativeCode, block->sizeWord & 0xFFFFF);
}
// Every block but the one asking counts as inactive, so the generator may free any other.
bool i86ExtIsCodeBlockInactiveNonAlias(amBlock *block, amBlock *requester) {
    return block != requester;
}
void *i86ExtGetCodeBlockNatMem(amBlock *block) { return block->nativeCode; }
uint32_t i86ExtGetCodeBlockNatSize(amBlock *block) { return block->sizeWord & 0xFFFFF; }
// Negative for core and physical state, which lie below the handle.
int64_t i86ExtGetOffsetFromProcessor(const void *address) {
    return static_cast<const uint8_t *>(address) - reinterpret_cast<uint8_t *>(fx().processor);
}
void *i86ExtGetPrfNode(void *, nmiNode *) { notFaked("i86ExtGetPrfNode"); }
uint64_t i86ExtPrfGetPeriodNS(void *) { notFaked("i86ExtPrfGetPeriodNS"); }
void *i86ExtPrfGetCurrentNodeHandle(void *) { notFaked("i86ExtPrfGetCurrentNodeHandle"); }
// Only key 1 is known, and it stands for the core's windowBase field; other keys abort.
int64_t i86ExtGetKeyIndex(uint32_t key) {
    if (key == 1)
        return PC_CORE_OFF(windowBase);
    notFaked("i86ExtGetKeyIndex");
}
uint32_t i86ExtGetIndexKey(int64_t) { notFaked("i86ExtGetIndexKey"); }
bool i86ExtValidateRC() { return false; }
uint64_t i86ExtGetExactICount() { return 0; }

// This and the four lookups below abort, so blocks that need floating-point descriptors cannot be
// translated with this fixture.
const pcFPOpDesc *i86ExtGetFConvertDesc(uint8_t, uint32_t, uint32_t, const pcFPUConfig *, uint8_t,
                                        uint8_t) {
    notFaked("i86ExtGetFConvertDesc");
}
const pcFPOpDesc *i86ExtGetFUnopDesc(uint32_t, uint8_t, uint32_t, const pcFPUConfig *, uint8_t,
                                     uint8_t) {
    notFaked("i86ExtGetFUnopDesc");
}
const pcFPOpDesc *i86ExtGetFBinopDesc(uint32_t, uint8_t, uint32_t, const pcFPUConfig *, uint8_t,
                                      uint8_t) {
    notFaked("i86ExtGetFBinopDesc");
}
const pcFPOpDesc *i86ExtGetFTernopDesc(uint32_t, uint8_t, uint32_t, const pcFPUConfig *, uint8_t,
                                       uint8_t, uint8_t) {
    notFaked("i86ExtGetFTernopDesc");
}
const pcFPOpDesc *i86ExtGetFCompareDesc(uint8_t, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t,
                                        uint32_t, uint32_t, const pcFPUConfig *, uint8_t) {
    notFaked("i86ExtGetFCompareDesc");
}
