// Fakes of the code generator's forwarders, with the same shape as src/i86/i86_ext.cpp.
#include "i86/i86_ext.h"

#include "i86_test_util.h"

#include "common/page_map.h"
#include "nmi/nmi_node.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

FakeExtState fakeExt;

// Being noreturn lets a forwarder with a return type consist of this call alone, with no made-up
// result.
[[noreturn]] static void notFaked(const char *name) {
    fprintf(stderr, "fake forwarder %s called\n", name);
    abort();
}

void i86ExtEmitBlockJump(uint64_t, uint32_t, bool) { notFaked("i86ExtEmitBlockJump"); }
void *i86ExtGetNthLevelAncestor(uint32_t) { notFaked("i86ExtGetNthLevelAncestor"); }
void i86ExtSetLongLabels() { fakeExt.longLabels = true; }
bool i86ExtNoDirectJumps(nmiNode *, uint64_t, int64_t) { notFaked("i86ExtNoDirectJumps"); }
amBlock *i86ExtGetThisBlock() { notFaked("i86ExtGetThisBlock"); }
amBlock *i86ExtGetEmptyBlock() { notFaked("i86ExtGetEmptyBlock"); }
amBlock **i86ExtGetJumpCache() { notFaked("i86ExtGetJumpCache"); }
const uint8_t *i86ExtGetBlockFetchedBytes(amBlock *) { notFaked("i86ExtGetBlockFetchedBytes"); }
uint32_t i86ExtGetCodeBlockSimSize(amBlock *) { notFaked("i86ExtGetCodeBlockSimSize"); }
void *i86ExtGetNativeAddress(memDomain *, uint64_t) { notFaked("i86ExtGetNativeAddress"); }
memRegion *i86ExtDefaultRegion(memDomain *) { notFaked("i86ExtDefaultRegion"); }
bool i86ExtDomainAtHostAddresses(memDomain *) { notFaked("i86ExtDomainAtHostAddresses"); }
memDomain *i86ExtCodeDomain() { notFaked("i86ExtCodeDomain"); }
// The label goes on the front of the node's list, so creating A and then B leaves B before A. The
// node's list owns it until i86ExtFreeLocalLabels. The braces zero the other fields, but the
// unplaced position has to be set by hand.
nmiLocalLabel *i86ExtNewLocalLabel(nmiNode *node) {
    nmiLocalLabel *label = new nmiLocalLabel{};
    label->position = NMI_LABEL_UNPLACED_LONG;
    label->next = node->localLabels;
    node->localLabels = label;
    return label;
}
void i86ExtFreeLocalLabels(nmiNode *node) {
    for (nmiLocalLabel *l = node->localLabels, *next; l; l = next) {
        // The link lives inside the label, so it must be read before the delete.
        next = l->next;
        delete l;
    }
    // With the head cleared, a second call does nothing and the node can take new labels.
    node->localLabels = nullptr;
}
uint32_t i86ExtGetIBusBitsVA() { notFaked("i86ExtGetIBusBitsVA"); }
uint32_t i86ExtGetIBusBitsPA() { notFaked("i86ExtGetIBusBitsPA"); }
i86PlatformData *i86ExtGetPlatformDataCodeBlock(amBlock *block) { return block->pd; }
void i86ExtFreeCodeBlock(amBlock *block, uint32_t reason) {
    block->freedReason = (int)reason;
    fakeExt.freed.push_back(block);
    // Deregistration is given the native address, so natMem may be cleared only after it. The
    // block itself is not deleted, which leaves freedReason readable.
    i86DeregisterCodeBlock(block, nullptr, block->natMem, block->natSize);
    block->natMem = nullptr;
}
// The requester gets false for itself even when it is inactive.
bool i86ExtIsCodeBlockInactiveNonAlias(amBlock *block, amBlock *requester) {
    return !block->active && block != requester;
}
void *i86ExtGetCodeBlockNatMem(amBlock *block) { return block->natMem; }
uint32_t i86ExtGetCodeBlockNatSize(amBlock *block) { return block->natSize; }
int64_t i86ExtGetOffsetFromProcessor(const void *) { notFaked("i86ExtGetOffsetFromProcessor"); }
void *i86ExtGetPrfNode(void *, nmiNode *) { notFaked("i86ExtGetPrfNode"); }
uint64_t i86ExtPrfGetPeriodNS(void *) { notFaked("i86ExtPrfGetPeriodNS"); }
void *i86ExtPrfGetCurrentNodeHandle(void *) { notFaked("i86ExtPrfGetCurrentNodeHandle"); }
// Only the low four bits of the key count: keys 3 and 0x13 both read entry 3.
int64_t i86ExtGetKeyIndex(uint32_t key) { return fakeExt.keyOffsets[key & 15]; }
uint32_t i86ExtGetIndexKey(int64_t) { notFaked("i86ExtGetIndexKey"); }
bool i86ExtValidateRC() { notFaked("i86ExtValidateRC"); }
uint64_t i86ExtGetExactICount() { return fakeExt.exactICount; }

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
