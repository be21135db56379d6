// Fakes of the translation cache's forwarders (same shape as src/dict/dict_ext.cpp).
#include <cstring>

#include "dict/dict_ext.h"
#include "dict_fakes.h"

// Shared record of what the code under test asks of its surroundings. Code generator calls append
// to patches and domain calls append to the events of their memDomain, and the tests compare both
// with what they expect.
DictFakes fakes;

// Assigning a fresh object also empties the arena that owns the native code, so no block may still
// be in use at this point.
void resetFakes() { fakes = DictFakes{}; }

namespace {
uint8_t fixJump32[8] = {0xf3};
uint8_t fixJump64[8] = {0xf6};

std::string at(uint64_t address) {
    char text[32];
    snprintf(text, sizeof(text), "0x%lx", address);
    return text;
}
} // namespace

// Processor core and scheduler.
bool amExtAcceptBreakpoint(vmiProcessorP processor) { return !processor->artifactScope; }
void amExtRestoreFPEnvCurrent(vmiProcessorP processor) { processor->fpRestores++; }
// The root pointer merely serves as an opaque handle here. There is no i86PlatformData behind it,
// so it must not be dereferenced.
i86PlatformData *amExtGetPlatformData(pcSchedRoot *root) {
    return reinterpret_cast<i86PlatformData *>(root);
}
// The address of the list head is returned, so the caller can change the head itself.
amDict **amExtGetDictList(pcSchedRoot *root) { return &root->dicts; }
// Returns 1 only for the call that turns the fence on and 0 when it was on already.
uint32_t amExtEnableMemFence(pcSchedRoot *root) {
    bool was = root->fence;
    root->fence = true;
    return was ? 0 : 1;
}
bool amExtMemGetFence(pcSchedRoot *root) { return root->fence; }
// Returns the address of the processor's resume field, not its value, so the caller can tell which
// processor is inside and change where it resumes. Both bounds are inclusive, and a null resume
// means that it isn't in translated code.
uint8_t **amExtRemoveCodeBlockFromProcessor(vmiProcessorP processor, uint8_t *low,
                                            uint8_t *high) {
    return processor->resume && processor->resume >= low && processor->resume <= high
               ? &processor->resume
               : nullptr;
}
amBlock *amExtRemoveSimRangeFromProcessor(vmiProcessorP processor, amDict *dict, uint64_t low,
                                          uint64_t high) {
    return nullptr;
}
// Adds to the countdown and never resets it, so a test with several ejections sees their sum.
void amExtCorrectICount(vmiProcessorP processor, uint32_t count) {
    processor->countdown += count;
}
uint64_t amExtGetASID(vmiProcessorP processor) { return 0; }
uint8_t *amExtGetNativeAddress(vmiProcessorP processor) { return processor->resume; }
void amExtSchedRootAllocBlock(pcSchedRoot *root) { root->blockAllocs++; }
void amExtSchedRootFreeBlock(pcSchedRoot *root) { root->blockFrees++; }
void amExtForgetIndirectTarget(amBlock *) {}
void amExtNotifyDeleteTraceBuffer(pcSchedRoot *root, amBlock *block) {
    root->traceNotices.push_back(block);
}
// Clearing an empty list does nothing and isn't counted, so scopeClears is the number of entries
// really deleted.
void amExtClearScope(vmiProcessorP processor, pcScopeList *list) {
    if (*list) {
        delete *list;
        *list = nullptr;
        fakes.scopeClears++;
    }
}
// Text other than "on" or "off" is refused before the list is touched, so an earlier scope
// survives a bad update. The entry is allocated on the first accepted text, reused after that and
// deleted by amExtClearScope.
bool amExtUpdateScope(vmiProcessorP processor, pcScopeList *list, const char *text) {
    std::string t = text;
    if (t != "on" && t != "off") {
        return false;
    }
    if (!*list) {
        *list = new pcScopeEntryS;
    }
    (*list)->text = t;
    return true;
}
const char *amExtGetScope(vmiProcessorP processor, pcScopeList *list) {
    return *list ? (*list)->text.c_str() : "";
}
// A null list asks for the processor's own debug scope. A list without an entry counts as active,
// so only an explicit "off" disables it.
uint32_t amExtActiveScope(vmiProcessorP processor, pcScopeList *list) {
    if (!list) {
        return processor->debugScopeActive;
    }
    return !*list || (*list)->text == "on";
}
const char *const *amExtGetDictNames(const pcIASAttrs *attrs) { return fakes.modeNames; }

// Code generator.
void amExtResolveJump(uint8_t *site, amBlock *target, uint8_t *targetCode) {
    // A patch holds the kind of call, a block, the native site and a value, which is 0 where the
    // call has nothing more to tell. The code bytes are left alone here.
    fakes.patches.push_back({"resolve", target, site, 0});
}
void amExtUnresolveJump(amBlock *block, uint8_t *site, uint32_t offset) {
    fakes.patches.push_back({"unresolve", block, site, offset});
}
void amExtNegateJumpCondition(amBlock *block, uint8_t *site) {
    fakes.patches.push_back({"negate", block, site, 0});
}
// Must match the number of bytes amExtPatchJump writes: one opcode, four for the displacement and
// one 0x90.
uint32_t amExtGetJumpBytes(void) { return 6; }
void amExtPatchJump(amBlock *block, uint8_t *site, bool unconditional) {
    site[0] = 0xe8;
    memset(site + 1, 0, 4);
    site[5] = 0x90;
    fakes.patches.push_back({"patch", block, site, unconditional});
}
void amExtRetargetEscape(uint8_t *code, uint32_t from, uint32_t to, uint32_t size) {
    fakes.patches.push_back({"retarget", nullptr, code + from, to});
}
// Reporting the full size as the start of cold code means that a block has none, and so
// amExtColdHomeOffset can return each offset unchanged.
uint32_t amExtColdStart(const uint8_t *, uint32_t size) { return size; }
uint32_t amExtColdHomeOffset(const uint8_t *, uint32_t offset) { return offset; }
uint8_t *amExtFixJumpIndirect32(void) { return fixJump32; }
uint8_t *amExtFixJumpIndirect64(void) { return fixJump64; }
// The arena keeps ownership, and each buffer is a separate allocation, so earlier code addresses
// stay valid as more blocks are made. The 8 extra bytes are filled like the rest.
uint8_t *amExtAllocNatMem(amBlock *block, uint32_t bytes) {
    fakes.arena.emplace_back(new uint8_t[bytes + 8]);
    uint8_t *code = fakes.arena.back().get();
    memset(code, NATIVE_FILL, bytes + 8);
    return code;
}
// Only records the call. The memory stays in the arena, so tests can still inspect native bytes
// after the block is gone.
void amExtDeregisterCodeBlock(amBlock *block, amBlock *replacement, uint8_t *code,
                              uint32_t bytes) {
    fakes.patches.push_back({"deregister", replacement, code, bytes});
}
void amExtEnablePageCheck(i86PlatformData *platformData, uint8_t *code, uint32_t bytes) {
    fakes.patches.push_back({"pagecheck", nullptr, code, bytes});
}
// Treats each byte as an instruction of its own and moves the caller's address on by one. The text
// lives in a static buffer and is overwritten by the next call.
const char *amExtDisassembleNative(const uint8_t **address) {
    static char text[16];
    snprintf(text, sizeof(text), "byte 0x%02x", **address);
    (*address)++;
    return text;
}

// Memory model.
void amExtStitchJITMemory(memDomain *domain, uint64_t address, uint32_t bytes) {
    domain->events.push_back("stitch " + at(address) + " " + std::to_string(bytes));
}
// The size isn't logged, so tests see just the start address, as in "code- 0x100".
void amExtMemMarkHasCode(memDomain *domain, uint64_t address, uint32_t bytes, bool add) {
    domain->events.push_back((add ? "code+ " : "code- ") + at(address));
}
void amExtMemModifyBreakpoint(memDomain *domain, uint64_t address, uint32_t reason) {
    domain->events.push_back("bp " + at(address) + " " + std::to_string(reason));
}
// Adds one fixed offset for the whole domain: with 0x40000, address 0x500 becomes 0x40500. When
// the domain isn't mapped the address is left unchanged.
bool amExtMapVAToPA(memDomain *domain, uint64_t *address) {
    if (!domain->mapped) {
        return false;
    }
    *address += domain->offset;
    return true;
}
// The value is the page size minus one, so 0xfff stands for pages of 0x1000 bytes.
uint32_t amExtGetDomainVMPageSizeM1(memDomain *domain) { return domain->pageSizeM1; }
memDomain *amExtGetPhysicalDomain(memDomain *domain) { return domain->physical; }
uint32_t amExtMemGetAddressBits(memDomain *domain) { return domain->bits; }
// Keeps no list of dictionaries. The event is the only trace, and its place among the others shows
// the order of calls on that domain.
void amExtMemAddDictToDomain(memDomain *domain, amDict *dict) {
    domain->events.push_back("add dict");
}
void amExtMemRemoveDictFromDomain(memDomain *domain, amDict *dict) {
    domain->events.push_back("remove dict");
}
