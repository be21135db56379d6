// Test stand-ins for the services behind the intermediate code's forwarders.
#include "common/range_table.h"
#include "nmi/fake_nmi_ext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "nmi/dec_table.h"
#include "nmi/nmi_debug.h"

// Answers the calls that the intermediate code makes to its surroundings from one global object,
// fakeNmi, in place of a real processor, dictionary and code generator. Tests set its fields
// first; the functions then return those fields or record what they were given in counters,
// vectors and FakeBlock objects for later checks. A block handed out by nmiExtAllocBlock is a
// FakeBlock behind a cast, and the other block functions that keep data cast it back, so they must
// only see such pointers. Services without a matching field do nothing or return zero or null.
void nmiExtSetCodeBuffer(nmiContext *context) {}
void nmiExtResetNode(nmiNode *node) {}
// Emits no bytes: the node takes the current native size as its offset and the size grows by
// nodeBytes. From size 0 with the default of 4, three nodes land at 0, 4 and 8.
void nmiExtEmitNode(nmiNode *node) {
    static std::set<nmiNode *> asked;
    nmiContext *c = nmiState.current;
    node->nativeOffset = c->codeBuffer.nativeSize;
    c->codeBuffer.nativeSize += fakeNmi.nodeBytes;
    // Only the first emission of a node raises the request. Without the record, a repeated pass
    // over the same node would ask for long labels again each time.
    if (node->type == fakeNmi.longLabelsFor && !asked.count(node)) {
        asked.insert(node);
        nmiState.longLabelsRequested = 1;
    }
}
void nmiExtGenerateCode(amBlock *block, void *nativeMemory) {
    if (!block) {
        return; // a function of the morph library
    }
    FakeBlock *b = fakeBlock(block);
    // Both vectors grow together, so an index means the same node in nodes and types. The text is
    // taken now, which lets tests compare the list as it stood at generation. Nothing is written
    // to nativeMemory.
    for (nmiNode *n = nmiState.current->firstNode; n; n = n->next) {
        b->nodes.push_back(nmiNodeText(n));
        b->types.push_back(n->type);
    }
}
// The native size is the whole saved state and sits in the first four bytes of the buffer;
// nmiExtRestoreCGState reads it from the same place, so the two must change together.
void nmiExtSaveCGState(nmiNode *first, i86RACxt *raCxt, i86CGState *state) {
    memcpy(state, &nmiState.current->codeBuffer.nativeSize, sizeof(uint32_t));
}
// Rewinds the size, so nodes emitted afterwards get offsets counted from the saved point again.
// The counter lets a test see how often this happened.
void nmiExtRestoreCGState(amBlock *block, i86CGState *state) {
    memcpy(&nmiState.current->codeBuffer.nativeSize, state, sizeof(uint32_t));
    fakeNmi.restores++;
}
const uint8_t *nmiExtGetCGSaveFragment(uint32_t *bytes) { return {}; }
// A small evaluator for the folding tests: a few operations with the zero and sign flags (and
// the carry of ADD and SUB); everything else cannot be folded.
static bool fakeEvaluate(uint32_t bits, uint64_t r, uint8_t cf, uint64_t *result, uint8_t flags[5]) {
    // Shifting a 64-bit one by 64 is undefined, so full width takes the all-ones mask directly. At
    // 8 bits the mask is 0xff.
    uint64_t m = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    *result = r & m;
    flags[0] = cf;
    // Set when the low byte has an even number of one bits: 0x03 gives 1, 0x07 gives 0. Higher
    // bytes do not count.
    flags[1] = !__builtin_parity((unsigned)(*result & 0xff));
    flags[2] = *result == 0;
    // The top bit at the operation's width, taken after masking: 0x80 is negative at 8 bits but
    // not at 16. The width must be at least 1.
    flags[3] = (*result >> (bits - 1)) & 1;
    flags[4] = 0;
    return true;
}
bool nmiExtEvaluateUnop(uint32_t op, uint32_t bits, uint64_t value, uint64_t *result,
                        uint8_t flags[5]) {
    switch (op) {
    case NMI_NEG:
        // Negating is subtracting from zero, which borrows unless the value is zero: 1 at 8 bits
        // becomes 0xff with carry 1.
        return fakeEvaluate(bits, 0 - value, value != 0, result, flags);
    case NMI_NOT:
        return fakeEvaluate(bits, ~value, 0, result, flags);
    default:
        return false;
    }
}
// Returning false means the operation cannot be folded; result and flags are then left untouched.
// The operands may carry bits above the width, since the result is masked in fakeEvaluate and the
// carry tests mask for themselves.
bool nmiExtEvaluateBinop(uint32_t op, uint32_t bits, uint64_t a, uint64_t b, uint64_t *result,
                         uint8_t flags[5]) {
    uint64_t m = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    switch (op) {
    case NMI_ADD:
        // Two tests are needed for the carry. Below 64 bits the sum exceeds the mask: 0xff + 1 is
        // 0x100 at 8 bits. At 64 bits the sum itself wraps, so it comes out smaller than an
        // operand.
        return fakeEvaluate(bits, a + b, ((a & m) + (b & m)) > m || ((a & m) + (b & m)) < (a & m),
                            result, flags);
    case NMI_SUB:
        // The carry is a borrow, found on the masked operands: 1 - 2 at 8 bits gives 0xff with
        // carry 1.
        return fakeEvaluate(bits, a - b, (a & m) < (b & m), result, flags);
    case NMI_OR:
        return fakeEvaluate(bits, a | b, 0, result, flags);
    case NMI_AND:
        return fakeEvaluate(bits, a & b, 0, result, flags);
    case NMI_SHL:
        // The count wraps at the width, which works for powers of two: 33 at 32 bits shifts by 1.
        // The carry is reported as 0 whatever is shifted out.
        return fakeEvaluate(bits, a << (b & (bits - 1)), 0, result, flags);
    default:
        return false;
    }
}
i86RACxt *nmiExtAllocRACxt() { return fakeAllocRACxt(); }
void nmiExtFreeRACxt(i86RACxt *cxt) { fakeNmi.racxtFrees++; }
// Numbers arguments in the order of the calls, from the running paramIndex, and keeps their byte
// sizes so that tests can check the slots. The slot class has no effect.
void nmiExtGetParamDesc(nmiNode *node, uint32_t bytes, uint32_t slotClass) {
    node->u.arg.argIndex = fakeNmi.paramIndex++;
    node->u.arg.argFlags = 2;
    fakeNmi.paramBytes.push_back(bytes);
}
const char *nmiExtDisassembleNat(const uint8_t **address) { return {}; }
const uint8_t *nmiExtNextNativeInstruction(const uint8_t *address) { return {}; }
void nmiExtResolvedJump(nmiContext *context, amBlock *target, void *targetCode, uint32_t kind,
                        uint8_t flags) {}
void nmiExtUnresolvedJump(nmiContext *context, uint32_t kind, amBlock *target, uint8_t flags) {}
uint32_t nmiExtGetDomainAddressBits(memDomain *domain) { return fakeNmi.domainBits; }
memRegion *nmiExtGetMemCRegion(memDomain *domain) { return {}; }
uint32_t nmiExtGetVMMode(memDomain *domain, uint64_t low, uint64_t high, uint64_t retLow,
                         uint64_t retHigh, int64_t *offset) {
    return {};
}
uint32_t nmiExtGetFetchType(memDomain *domain, uint64_t low, uint64_t high) {
    return fakeNmi.fetchType;
}
uint64_t nmiExtGetExecuteLimitAddr(memDomain *domain, uint64_t address, uint64_t limit) {
    uint64_t lower = fakeNmi.executeLimit;
    // Zero means no limit on either side; otherwise the lower one wins. An executeLimit of 0x1010
    // gives 0x1010 for a limit of 0 or 0x2000, but leaves a limit of 0x1008 alone.
    return lower && (!limit || lower < limit) ? lower : limit;
}
// The address range is ignored: each set in mruSets is reported for whatever range is asked, in
// the order the test listed them.
void nmiExtIterateMRUSets(memDomain *domain, uint64_t low, uint64_t high,
                          void (*fn)(memMRUSet *set, void *data), void *data) {
    for (const void *set : fakeNmi.mruSets) {
        fn((memMRUSet *)set, data);
    }
}
bool nmiExtEvaluateLoad(memDomain *domain, uint64_t address, void *buffer, uint32_t bytes) {
    auto found = fakeNmi.memory.find(address);
    // Only the exact address of an entry matches, so an entry at 0x100 does not answer for 0x104.
    // An entry holds eight bytes, hence the size check before the copy. On failure the buffer is
    // not written.
    if (found == fakeNmi.memory.end() || bytes > 8) {
        return false;
    }
    memcpy(buffer, &found->second, bytes);
    return true;
}
// Collected apart from simAttrs, so added bits can be checked but do not change what
// nmiExtGetDictSimAttrs answers.
void nmiExtAddDictSimAttrs(amDict *dict, uint32_t bits) { fakeNmi.addedSimAttrs |= bits; }
uint32_t nmiExtGetDictSimAttrs(amDict *dict) { return fakeNmi.simAttrs; }
uint32_t nmiExtGetDictDBusBits(amDict *dict) { return fakeNmi.dbusBits; }
uint32_t nmiExtGetDictIBusBitsVA(amDict *dict) { return fakeNmi.ibusBits; }
uint32_t nmiExtGetDictIBusBitsPA(amDict *dict) { return fakeNmi.ibusBits; }
uint64_t nmiExtGetNextBlockAddr(amDict *dict, amBlock *ring, uint64_t address) {
    return fakeNmi.nextBlock;
}
// fakeNmi.blocks owns the block. Each one is allocated separately, so the returned pointer stays
// valid when the vector grows and ends only when its entry is removed. The request is copied as it
// stands at this moment.
amBlock *nmiExtAllocBlock(amBlockRequest *request) {
    fakeNmi.blocks.push_back(std::make_unique<FakeBlock>());
    fakeNmi.blocks.back()->request = *request;
    return (amBlock *)fakeNmi.blocks.back().get();
}
// The memory belongs to the block's vector: a second call for the same block overwrites the
// contents and may move them, making the earlier pointer stale.
void *nmiExtAllocBlockMemory(amBlock *block, uint32_t bytes) {
    FakeBlock *b = fakeBlock(block);
    b->nativeSize = bytes;
    b->native.assign(bytes, 0x90);
    return b->native.data();
}
void nmiExtBlockComplete(amBlock *block, int32_t exitOffset) {
    fakeBlock(block)->completed = true;
    fakeBlock(block)->exitOffset = exitOffset;
}
amBlock *nmiExtFindBlockSimLowAddr(amDict *dict, uint64_t address) { return {}; }
uint64_t nmiExtGetBlockSimLow(amBlock *block) { return {}; }
uint32_t nmiExtGetBlockMapCount(amBlock *block) { return {}; }
uint64_t nmiExtGetBlockMapAddress(amBlock *block, uint32_t index) { return {}; }
uint32_t nmiExtGetBlockPageSize(amBlock *block) { return {}; }
void *nmiExtGetBlockNatMem(amBlock *block) { return {}; }
void *nmiExtGetBlockWriteBackMem(amBlock *block, uint32_t *bytes) { return {}; }
uint8_t *nmiExtGetBlockFetchedBytes(amBlock *block) { return fakeBlock(block)->fetched; }
void nmiExtDebugShowWriteBackUsage(amBlock *block) {}
amBlock *nmiExtGetEmptyBlock(amDict *dict) { return {}; }
void nmiExtLockAliasBlocks(amBlock *ring) {}
void nmiExtUnlockAliasBlocks(amBlock *ring) {}
// Must come before nmiExtFillAddressMapEntry for the same block, which looks its addresses up in
// this copy. A further call replaces the map but keeps the offsets already filled in.
void nmiExtAllocAddressMap(amBlock *block, uint32_t count, const uint64_t *addresses) {
    fakeBlock(block)->addresses.assign(addresses, addresses + count);
}
void nmiExtAllocWriteBackFragment(amBlock *block, const uint8_t *bytes, uint32_t length) {}
void nmiExtFillAddressMapEntry(amBlock *block, uint32_t *position, uint64_t address,
                               i86CGState *state, uint32_t nativeOffset) {
    // As the dictionary does: instructions without code of their own before the address (in the
    // order the instructions run) take the same entry.
    FakeBlock *b = fakeBlock(block);
    // The search starts at the position reached so far, so addresses must arrive in map order; one
    // already passed is not found again and is reported as a test failure, with position and
    // offsets unchanged.
    auto found = std::find(b->addresses.begin() + *position, b->addresses.end(), address);
    if (found == b->addresses.end()) {
        ADD_FAILURE() << "address map overflow at 0x" << std::hex << address;
        return;
    }
    // With the map 0x1000, 0x1004, 0x1008 and position 0, address 0x1004 at offset 12 stores 12
    // for both 0x1000 and 0x1004 and leaves position at 2.
    for (; b->addresses[*position] != address; ++*position) {
        b->nativeOffsets.push_back(nativeOffset);
    }
    b->nativeOffsets.push_back(nativeOffset);
    ++*position;
}
uint32_t nmiExtGetBlockVMMode(amBlock *block) { return {}; }
amDict *nmiExtGetAllocationDict(amDict *dict, uint32_t vmMode) { return dict; }
uint32_t nmiExtGetDictBlockAttrs(amDict *dict, uint64_t low, uint64_t high) { return {}; }
void *nmiExtGetBPs(amDict *dict, uint64_t address, uint8_t delaySlot) {
    const std::set<uint64_t> &set = delaySlot ? fakeNmi.delaySlotBreakpoints : fakeNmi.breakpoints;
    // A token to be tested against null or compared, not a pointer to follow. The low bit keeps it
    // non-null even for a breakpoint at address 0.
    return set.count(address) ? (void *)(uintptr_t)(address | 1) : nullptr;
}
nmiContext *nmiExtGetProcNMIContext(vmiProcessorP processor) { return fakeNmi.context; }
const char *nmiExtGetProcName(vmiProcessorP processor) { return fakeNmi.procName; }
namespace {

// The map as a range table, rebuilt at the start of every walk (tests change the registers).
rangeTableP fakeRegTable;

rangeTableP regTable(bool rebuild) {
    if (rebuild || !fakeRegTable) {
        if (fakeRegTable) {
            rangeTableFree(&fakeRegTable);
        }
        rangeTableAlloc(&fakeRegTable, nullptr);
        for (const FakeReg &r : fakeNmi.regMap) {
            // The end of a range is inclusive and the width is rounded up to whole bytes: 32 bits
            // at offset 64 cover 64 to 67, and a 1-bit flag covers one byte. The entry points into
            // regMap itself, so the map must not be resized during a walk.
            rangeInsert(fakeRegTable, uint64_t(r.offset), uint64_t(r.offset + (r.bits + 7) / 8 - 1),
                        const_cast<FakeReg *>(&r));
        }
    }
    return fakeRegTable;
}

// Tells a description taken from regMap from an arbitrary one by its address. Null means the
// pointer lies outside the map, and the callers then use their general answer or report failure.
const FakeReg *fakeReg(nmiRegDescCP reg) {
    auto *r = reinterpret_cast<const FakeReg *>(reg);
    const auto &map = fakeNmi.regMap;
    return !map.empty() && r >= map.data() && r < map.data() + map.size() ? r : nullptr;
}

} // namespace

rangeEntryS *nmiExtGetNextRegMapEntry(vmiProcessorP processor, rangeEntryS *previous, int64_t low,
                                      int64_t high) {
    if (fakeNmi.regMap.empty()) {
        return {};
    }
    // A null previous entry starts a walk and rebuilds the table, which frees the old one along
    // with its entries. Later calls use previous only as a sign to go on, not as a position, so
    // walks must not be interleaved.
    rangeTableP t = regTable(previous == nullptr);
    return previous ? rangeFindNext(t, uint64_t(low), uint64_t(high))
                    : rangeFindFirst(t, uint64_t(low), uint64_t(high));
}
uint32_t nmiExtGetBlockMask(vmiProcessorP processor) { return {}; }
memDomain *nmiExtGetProcCodeDomain(vmiProcessorP processor) { return {}; }
memDomain *nmiExtGetProcDataDomain(vmiProcessorP processor) { return {}; }
i86PlatformData *nmiExtGetProcPlatformData(vmiProcessorP processor) { return {}; }
int64_t nmiExtGetProcBranchInfo(vmiProcessorP processor) { return {}; }
bool nmiExtIsExecutable(vmiProcessorP processor, uint64_t address) { return {}; }
bool nmiExtRootMemFence(vmiProcessorP) { return fakeNmi.rootMemFence; }
void *nmiExtValidateVMMode() { return fakeNmi.validateVMMode; }
const pcFPUConfig *nmiExtGetFPUConfig(vmiProcessorP processor) { return fakeNmi.fpu; }
uint32_t nmiExtGetSIMDMaxUnroll(vmiProcessorP processor) { return {}; }
vmiProcessorP nmiExtGetNthLevelAncestor(vmiProcessorP processor, uint32_t level) {
    // Levels 0 to 3 come from the array and higher ones give null, so a climb through the
    // ancestors ends.
    return level < 4 ? fakeNmi.ancestors[level] : nullptr;
}
void *nmiExtForceInstructionAttrs(vmiProcessorP processor, uint64_t address) { return {}; }
bool nmiExtMorphInstruction(vmiProcessorP processor, uint64_t address, uint32_t dsDelta, bool first,
                            uint8_t tag) {
    // Recorded before the model runs, so the list also holds addresses whose morph returns false.
    // Without a callback the result is false.
    fakeNmi.morphed.push_back(address);
    return fakeNmi.morph ? fakeNmi.morph(address, dsDelta, first) : false;
}
void nmiExtPostMorph(vmiProcessorP processor, void *context, uint64_t lastAddress) {
    fakeNmi.postMorphs.push_back({context, lastAddress});
}
// An entry in sizes overrides the common instruction length for its address alone, which lets a
// test mix lengths.
uint64_t nmiExtNextInstruction(vmiProcessorP processor, uint64_t address) {
    auto size = fakeNmi.sizes.find(address);
    return address + (size == fakeNmi.sizes.end() ? fakeNmi.instrBytes : size->second);
}
const char *nmiExtDisassembleSim(vmiProcessorP processor, uint64_t address, uint32_t mode) {
    return fakeNmi.disassembly;
}
void *nmiExtGetTraceCallback(bool intercept, uint32_t variant) {
    // Gives each variant below 0x10 its own address, with and without interception. From the
    // default 0x7ace, variant 2 with interception is 0x7ae0. The result is for comparison, not for
    // calling.
    return (char *)fakeNmi.traceCallback + variant + (intercept ? 0x10 : 0);
}
void *nmiExtGetWatchRegRefreshCallback() { return fakeNmi.watchCallback; }
uint64_t nmiExtGetExactICount(vmiProcessorP processor) { return fakeNmi.exactICount; }
bool nmiExtEvaluateInstructionCondition(vmiProcessorP processor, uint32_t condition) { return {}; }
void *nmiExtGetAsyncInterceptCB() { return fakeNmi.asyncCB; }
nmiRegDescCP nmiExtGetPCRegInfo(vmiProcessorP processor) {
    return reinterpret_cast<nmiRegDescCP>(fakeNmi.pcReg);
}
nmiRegDescCP nmiExtGetRegInfo(vmiProcessorP processor, const char *name) { return fakeNmi.regInfo; }
bool nmiExtReadReg(vmiProcessorP processor, nmiRegDescCP reg, void *buffer) {
    const FakeReg *r = fakeReg(reg);
    if (!r) {
        return false;
    }
    // Widths round up to whole bytes, so a 12-bit register copies two. The value field has eight
    // bytes, so registers read here must not be wider than 64 bits.
    memcpy(buffer, &r->value, (r->bits + 7) / 8);
    return true;
}
void *nmiExtGetFPScratch(vmiProcessorP processor, uint32_t *bytes) { return {}; }
void *nmiExtGetPlatformProfile(vmiProcessorP processor) { return {}; }
void *nmiExtGetProfileRoot(vmiProcessorP processor) { return {}; }
void *nmiExtGetJITNode(vmiProcessorP processor) { return {}; }
const void *nmiExtGetRegReadCB(vmiProcessorP processor, nmiRegDescCP reg) {
    return fakeNmi.regReadCB;
}
const void *nmiExtGetRegWriteCB(vmiProcessorP processor, nmiRegDescCP reg) {
    return fakeNmi.regWriteCB;
}
void *nmiExtGetRegReadRawPtr(vmiProcessorP processor, nmiRegDescCP reg) {
    return fakeNmi.regReadRaw;
}
void *nmiExtGetRegWriteRawPtr(vmiProcessorP processor, nmiRegDescCP reg) {
    return fakeNmi.regWriteRaw;
}
void nmiExtFillSkipInfo(vmiProcessorP processor, nmiSkipInfo *info) { *info = fakeNmi.skip; }
bool nmiExtCheckNative(vmiProcessorP processor) { return fakeNmi.checkNative; }
void *nmiExtGetInterceptContext(vmiProcessorP processor, nmiRegDescCP reg) {
    const FakeReg *r = fakeReg(reg);
    return r ? r->interceptContext : nullptr;
}
// A register inside the map answers with its own width, any other description with the common
// regBits; nmiExtGetRegDescName chooses the same way.
uint32_t nmiExtGetRegDescBits(nmiRegDescCP reg) {
    const FakeReg *r = fakeReg(reg);
    return r ? r->bits : fakeNmi.regBits;
}
const char *nmiExtGetRegDescName(nmiRegDescCP reg) {
    const FakeReg *r = fakeReg(reg);
    return r ? r->name : fakeNmi.regName;
}
nmiReg nmiExtGetRegDescDirect(nmiRegDescCP reg) { return fakeNmi.regDirect; }
int64_t nmiExtGetCoreRegOffset(nmiCoreReg which) { return fakeCoreRegOffset(which); }
bool nmiExtFPUPerElementFlags(const pcFPUConfig *config) { return fakeNmi.perElementFlags; }
bool nmiExtFPUStickyFlags(const pcFPUConfig *config) { return fakeNmi.stickyFlags; }
const void *nmiExtFPUCompoundHandler(const pcFPUConfig *config) { return nullptr; }
uint32_t nmiExtFPUFlagMask(const pcFPUConfig *config) { return 0; }
bool nmiExtPrfWithCount(void *profile) { return false; }
void nmiExtPrfEnterContext(void *node, uint32_t count) {}
void *nmiExtPrfGetNode(void *profile, const char *name, void *root, bool create) { return {}; }
uint64_t *nmiExtPrfGetNodeSampleP(void *node) { return {}; }
decDecoderFn decExtGenerateDecodeFunction(const decEntry *entries, uint32_t bytes,
                                          uint32_t defaultValue, uint8_t print) {
    return nullptr;
}
