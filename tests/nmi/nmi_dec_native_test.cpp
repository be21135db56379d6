// Decode tables decoded through generated native decoders and through the interpreted ones give
// the same value for every word.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "common/pool.h"
#include "i86/decode_gen.h"
#include "nmi/dec_table.h"

#include "../i86/i86_test_util.h"

namespace {

// Builds each set of entries twice, once with generated native decoders and once without, and
// compares the two tables word by word. build() sets the flag below, then creates, fills and
// elaborates a table; the hook at the end, decExtGenerateDecodeFunction(), reads the flag and
// either generates code or returns null. The flag is shared state, so it must hold the wanted
// value until build() has elaborated the table. Random entry sets cover four widths, and one
// hand-made set covers dense groups.
bool generateNative;

struct Entry {
    uint64_t mask, pattern;
    uint32_t value, priority;
};

decDecodeTable *build(uint32_t bits, const std::vector<Entry> &entries, bool native) {
    generateNative = native;
    decDecodeTable *t = decNewDecodeTable("agree", bits, 0x7777, 0, 1);
    for (const Entry &e : entries) {
        EXPECT_TRUE(decNewEntry("agree", t, "e", e.value, e.mask, e.pattern, e.priority));
    }
    decElaborateDecodeTable("agree", t);
    return t;
}

// 64 bits need their own case because shifting a 64-bit value by 64 is undefined; 8 bits give
// 0xFF.
uint64_t widthMask(uint32_t bits) { return bits == 64 ? ~0ULL : (1ULL << bits) - 1; }

// Entries that share the low opcode bits, as instruction sets do, with more bits fixed further
// up; distinct priorities, so no entry conflicts with another.
std::vector<Entry> randomEntries(std::mt19937_64 &rng, uint32_t bits, uint32_t count) {
    std::vector<uint32_t> priorities(count);
    std::iota(priorities.begin(), priorities.end(), 1u);
    std::shuffle(priorities.begin(), priorities.end(), rng);
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; i++) {
        // Bits 0 and 1 are fixed in every mask, so the entries always have common bits to index
        // by.
        uint64_t mask = (rng() & widthMask(bits)) | 0x3;
        if (rng() % 3 == 0) {
            mask |= 0xFFFF & widthMask(bits);
        }
        // The pattern is cut to the mask because an entry with pattern bits outside its mask is
        // refused.
        uint64_t pattern = rng() & mask;
        entries.push_back({mask, pattern, (uint32_t)(rng() % (i % 3 ? 100 : 100000)),
                           priorities[i]});
    }
    return entries;
}

class DecNativeTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ensureI86Init();
        memoryPoolP pool = memoryPoolCreate("dec-native-test", 0);
        memoryPoolSetBucket(pool, 256);
        decConfigure(pool);
    }
};

TEST_F(DecNativeTest, InterpretedAndNativeDecodersAgree) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937_64 rng(20240611);
    for (uint32_t bits : {8u, 16u, 32u, 64u}) {
        for (uint32_t round = 0; round < 12; round++) {
            std::vector<Entry> entries = randomEntries(rng, bits, 1 + round * 4);
            decDecodeTable *interpreted = build(bits, entries, false);
            decDecodeTable *native = build(bits, entries, true);
            // Byte tables have no decoders array, so the loop below may not index it for 8 bits.
            if (bits > 8) {
                bool generated = false;
                for (uint32_t i = 0; i <= native->primaryMask; i++) {
                    generated |= native->decoders[i] != nullptr;
                    EXPECT_EQ(interpreted->decoders[i], nullptr);
                }
                EXPECT_TRUE(generated || entries.size() == 1) << bits << " " << round;
            }
            std::vector<uint64_t> words;
            for (const Entry &e : entries) {
                // Random values in the free bits still match this entry, though one of higher
                // priority may win.
                words.push_back(e.pattern | (rng() & ~e.mask & widthMask(bits)));
                words.push_back(e.pattern);
            }
            for (int i = 0; i < 200; i++) {
                words.push_back(rng() & widthMask(bits));
            }
            for (uint64_t w : words) {
                ASSERT_EQ(decDecode("agree", native, w), decDecode("agree", interpreted, w))
                    << "bits " << bits << " round " << round << " word 0x" << std::hex << w;
            }
        }
    }
}

TEST_F(DecNativeTest, DenseGroupsAgree) {
    // Sixteen entries under one mask: the generator turns them into a lookup table.
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < 16; i++) {
        // Leaving out 5 makes a hole in the group, so 0x5033 must fall to the catch-all.
        if (i != 5) {
            entries.push_back({0xF07F, (uint64_t)i << 12 | 0x33, 200 + i, 10});
        }
    }
    entries.push_back({0x7F, 0x33, 1, 0}); // a catch-all below the others
    decDecodeTable *interpreted = build(16, entries, false);
    decDecodeTable *native = build(16, entries, true);
    for (uint64_t w = 0; w < 0x10000; w++) {
        ASSERT_EQ(decDecode("agree", native, w), decDecode("agree", interpreted, w)) << w;
    }
    // Fixed answers catch the case where both decoders agree on a wrong value: 0x7033 is i = 7, so
    // 200 + 7.
    EXPECT_EQ(decDecode("agree", native, 0x5033), 1u);
    EXPECT_EQ(decDecode("agree", native, 0x7033), 207u);
}

} // namespace

decDecoderFn decExtGenerateDecodeFunction(const decEntry *entries, uint32_t bytes,
                                          uint32_t defaultValue, uint8_t print) {
    if (!generateNative) {
        return nullptr;
    }
    // The cast passes the entries on without converting them, so decEntry and i86DecodeEntry must
    // have the same layout.
    return (decDecoderFn)i86GenerateDecodeFunction((const i86DecodeEntry *)entries, bytes,
                                                   defaultValue, print);
}
