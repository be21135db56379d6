// Fixture of the translation-cache tests: one scheduler root with one processor and its
// dictionaries, and a helper that translates a block the way the translator does (request,
// allocation, address map, native memory, cross-references, completion).
#pragma once

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "common/message.h"
#include "common/pool.h"
#include "common/test_support.h"
#include "dict/dict.h"
#include "dict/dict_internal.h"
#include "dict_fakes.h"

// Death tests print through the message path: send it where gtest looks.
#define EXPECT_ABORT(statement, regex)                                                             \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        testing::ExitedWithCode(1), regex)

struct BlockSpec {
    uint64_t start = 0;
    uint32_t instructions = 1;
    uint32_t bytesEach = 4;          // simulated bytes per instruction
    uint32_t nativeEach = 16;        // native bytes per instruction
    uint32_t nativeExtra = 8;        // native bytes after the last instruction
    int32_t exitOffset = -1;
    uint8_t slotDelta = 0;
    uint32_t slotBytes = 0;          // the last slotBytes simulated bytes are a delay slot
    uint16_t key = 0;
    bool pair = false;
    amBlock *ring = nullptr;
    uint32_t attrs = 0;
    uint8_t tag = 0;
    std::vector<uint8_t> fragment;   // write-back fragment of the block
    // Per instruction (fragment offset, fragment size); default (0, 0).
    std::vector<std::pair<int16_t, uint8_t>> fragments;
    // Jumps recorded while the block is emitted: (native offset, target, delay slot).
    struct Jump {
        uint32_t offset;
        uint64_t target;
        bool delaySlot;
    };
    std::vector<Jump> jumps;
    // A block continued through jumps: its instructions' addresses in the order they run, and
    // its covered span (bytes below the start, bytes from the start).
    std::vector<uint64_t> addresses;
    uint32_t below = 0;
    uint32_t simSize = 0;
};

class DictTest : public testing::Test {
  public:
    void SetUp() override {
        resetFakes();
        fakes.modeNames = modeNames;
        pool = memoryPoolCreate("dict test", 0x10000);
        memoryPoolSetBucket(pool, 0x1000);
        amCreateAccounts(pool, &accounts);
        bpAccount = memoryAccountCreate(pool, "amBreakpoint");
        amInit();
        bp = amBPDictCreate(&cpu, bpAccount);
        dict = amDictionaryCreate(&root, &accounts, nullptr, 0, &code, &code, 0, nullptr, bp);
        amSetBPMasterDict(bp, dict);
        amAddProcessorToDict(dict, &cpu);
    }

    void TearDown() override {
        amBPDictDelete(bp);
        amDictionaryDeleteAll(&root);
        EXPECT_EQ(root.dicts, nullptr);
        EXPECT_EQ(root.blockAllocs, root.blockFrees);
        for (const char *name : {"amBlock", "amXRef", "amMap", "amWBFrag", "amFBytes"}) {
            memoryAccountS *account = name == std::string("amBlock")    ? accounts.block
                                      : name == std::string("amXRef")   ? accounts.xref
                                      : name == std::string("amMap")    ? accounts.map
                                      : name == std::string("amWBFrag") ? accounts.wbFrag
                                                                        : accounts.fBytes;
            EXPECT_EQ(memoryAccountBytes(account), 0u) << name << " leaked";
        }
        memoryPoolDelete(pool);
    }

    amDict *makeDict(uint32_t bits) {
        memDomain *domain = newDomain(bits);
        amDict *d = amDictionaryCreate(&root, &accounts, nullptr, 1, domain, domain, 0, nullptr,
                                       nullptr);
        amAddProcessorToDict(d, &cpu);
        return d;
    }

    // A fresh domain that lives as long as the fixture.
    memDomain *newDomain(uint32_t bits = 32) {
        domains.emplace_back(new memDomain);
        domains.back()->bits = bits;
        return domains.back().get();
    }

    // Gives the code domain a physical domain, so that its dictionaries can get VM pairs.
    memDomain *addPhysical(uint32_t bits = 32) { return code.physical = newDomain(bits); }

    amBlock *translate(amDict *d, const BlockSpec &spec) {
        amBlockRequest request = {};
        request.dict = d;
        request.ring = spec.ring;
        request.start = spec.start;
        request.attrs = spec.attrs;
        request.slotDelta = spec.slotDelta;
        request.slotBytes = spec.slotBytes;
        request.simSize = spec.instructions * spec.bytesEach - spec.slotBytes;
        request.below = spec.below;
        if (spec.simSize) {
            request.simSize = spec.simSize;
        }
        request.key = spec.key;
        request.pair = spec.pair;
        request.tag = spec.tag;
        amBlock *block = amAllocCodeBlock(&request);
        std::vector<uint64_t> addresses = spec.addresses;
        for (uint32_t i = uint32_t(addresses.size()); i < spec.instructions; i++) {
            addresses.push_back(spec.start + uint64_t(i) * spec.bytesEach);
        }
        amCodeBlockAllocAddressMap(block, spec.instructions, addresses.data());
        for (const auto &jump : spec.jumps) {
            amXRefCreate(block, amGetCodeBlockForSimLowAddressNoDS(d, jump.target), jump.offset,
                         jump.target, jump.delaySlot);
        }
        uint32_t position = 0;
        for (uint32_t i = 0; i < spec.instructions; i++) {
            amNativeRecord record = {i * spec.nativeEach, 0, 0};
            if (i < spec.fragments.size()) {
                record.fragOffset = spec.fragments[i].first;
                record.fragSize = spec.fragments[i].second;
            }
            amCodeBlockFillAddressMapEntry(block, &position, addresses[i], &record);
        }
        amCodeBlockAllocWriteBackFragment(block, spec.fragment.data(),
                                          uint32_t(spec.fragment.size()));
        amCodeBlockAllocMemory(block, spec.instructions * spec.nativeEach + spec.nativeExtra);
        amCodeBlockComplete(block, spec.exitOffset);
        return block;
    }

    amBlock *translate(uint64_t start, uint32_t instructions = 1) {
        BlockSpec spec;
        spec.start = start;
        spec.instructions = instructions;
        return translate(dict, spec);
    }

    amBlock *find(uint64_t address) { return amGetCodeBlockForSimLowAddressNoDS(dict, address); }

    // Patches of one kind, in order.
    std::vector<Patch> patchesOf(const std::string &kind) {
        std::vector<Patch> result;
        for (const Patch &p : fakes.patches) {
            if (p.kind == kind) {
                result.push_back(p);
            }
        }
        return result;
    }

    const char *modeNames[3] = {"User", "Supervisor", nullptr};
    memoryPoolS *pool = nullptr;
    memoryAccountS *bpAccount = nullptr;
    amAccounts accounts = {};
    pcSchedRoot root;
    vmiProcessorS cpu;
    memDomain code;
    amBPDict *bp = nullptr;
    amDict *dict = nullptr;
    std::vector<std::unique_ptr<memDomain>> domains;
};
