// Generated decode functions against an interpreted decode of the same sorted entries.
#include "i86/decode_gen.h"
#include "i86/host_decoder.h"

#include "i86_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

struct Entries {
    std::vector<i86DecodeEntry> list;

    void add(uint64_t mask, uint64_t pattern, uint32_t value, int32_t priority = 0) {
        list.push_back({nullptr, "e", value, mask, pattern & mask, priority});
    }
    // The decode-table builder's slot order, then chained.
    const i86DecodeEntry *sorted() {
        std::stable_sort(list.begin(), list.end(),
                         [](const i86DecodeEntry &a, const i86DecodeEntry &b) {
                             if (a.priority != b.priority)
                                 return a.priority > b.priority;
                             if (a.mask != b.mask)
                                 return a.mask > b.mask;
                             return a.pattern > b.pattern;
                         });
        for (size_t i = 0; i < list.size(); i++)
            list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
        return list.empty() ? nullptr : &list[0];
    }
    uint32_t interpret(uint64_t word, uint32_t defaultValue) const {
        for (const auto &e : list)
            if ((word & e.mask) == e.pattern)
                return e.value;
        return defaultValue;
    }
};

class DecodeGen : public ::testing::Test {
  protected:
    void SetUp() override { ensureI86Init(); }

    static i86DecodeFn generate(Entries &e, unsigned widthBytes, uint32_t defaultValue) {
        return reinterpret_cast<i86DecodeFn>(
            i86GenerateDecodeFunction(e.sorted(), widthBytes, defaultValue, false));
    }

    // Our disassembly of the last generated function, one mnemonic per instruction.
    static std::vector<std::string> listing(i86DecodeFn fn) {
        std::vector<std::string> out;
        const uint8_t *p = reinterpret_cast<const uint8_t *>(fn),
                      *end = p + fakeMorphlib.lastSize;
        while (p < end) {
            std::string line = i86Disassemble(&p);
            out.push_back(line.substr(0, line.find(' ')) + " " +
                          line.substr(20, line.find_last_not_of(' ', 59) - 19));
        }
        return out;
    }
    static bool uses(const std::vector<std::string> &lines, const std::string &text) {
        for (const auto &l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(DecodeGen, EmptyAndCatchAll) {
    Entries none;
    i86DecodeFn fn = generate(none, 4, 77);
    EXPECT_EQ(fn(0), 77u);
    EXPECT_EQ(fn(0xFFFFFFFF), 77u);

    Entries all;
    all.add(0, 0, 9);
    fn = generate(all, 4, 77);
    EXPECT_EQ(fn(0), 9u);
    EXPECT_EQ(fn(0x12345678), 9u);
}

TEST_F(DecodeGen, DenseGroupBecomesATable) {
    Entries e;
    for (uint32_t i = 1; i <= 4; i++)
        e.add(0xF000, i << 12, 4 + i);
    i86DecodeFn fn = generate(e, 2, 0x99);
    std::vector<std::string> code = listing(fn);
    EXPECT_TRUE(uses(code, "movsbl (%rsi,%rdx)")) << ::testing::PrintToString(code);
    EXPECT_EQ(fn(0x1000), 5u);
    EXPECT_EQ(fn(0x4ABC), 8u);
    EXPECT_EQ(fn(0x5000), 0x99u); // an empty cell falls through to the default
    EXPECT_EQ(fn(0x9000), 0x99u); // bit 15 is where all patterns agree on 0
}

TEST_F(DecodeGen, TableThresholds) {
    // Patterns varying in 5 bits: a table of 32 cells needs at least 6 entries.
    for (unsigned count : {5u, 6u}) {
        Entries e;
        for (uint32_t i = 0; i < count; i++)
            e.add(0x1F0, (i * 7 + 1) << 4 & 0x1F0, i + 1);
        e.list[0].pattern = 0x1F0; // make all five bits vary
        e.list[1].pattern = 0x000;
        i86DecodeFn fn = generate(e, 4, 0);
        std::vector<std::string> code = listing(fn);
        EXPECT_EQ(uses(code, "movsbl"), count == 6) << count;
        for (uint32_t w = 0; w < 0x400; w++)
            ASSERT_EQ(fn(w), e.interpret(w, 0)) << count << " word " << w;
    }
}

// A group whose entries agree in every bit (duplicates, or several catch-alls) has nothing to
// index a table by; the first entry wins as in the interpreted decode.
TEST_F(DecodeGen, GroupOfIdenticalEntriesDecodesToTheFirst) {
    for (uint64_t mask : {0xF00ull, 0ull}) {
        Entries e;
        for (uint32_t i = 0; i < 16; i++)
            e.add(mask, 0x300, 10 + i);
        e.add(0xFFF, 0x123, 3);
        i86DecodeFn fn = generate(e, 4, 0x99);
        for (uint32_t w : {0x000u, 0x123u, 0x300u, 0x3FFu, 0x1300u, 0xFFFFFFFFu})
            EXPECT_EQ(fn(w), e.interpret(w, 0x99)) << std::hex << mask << " word " << w;
    }
}

TEST_F(DecodeGen, ElementWidthFollowsLargestValue) {
    struct Case {
        uint32_t base;
        const char *load;
    } cases[] = {
        {120, "movsbl"}, {128, "movswl"}, {0x7FFB, "movswl"}, {0x8000, "mov (%rsi,%rdx,4),%edx"}};
    for (const Case &c : cases) {
        Entries e;
        for (uint32_t i = 0; i < 4; i++)
            e.add(0x3, i, c.base + i);
        i86DecodeFn fn = generate(e, 1, 0);
        EXPECT_TRUE(uses(listing(fn), c.load)) << c.base;
        for (uint32_t w = 0; w < 4; w++)
            EXPECT_EQ(fn(w), c.base + w);
    }
}

TEST_F(DecodeGen, WideWordsCompareBothHalves) {
    Entries e;
    e.add(0xFF000000FF, 0x12000000AB, 1);
    e.add(0xFF00000000, 0x3400000000, 2); // high half only
    e.add(0xFF, 0xCD, 3);                 // low half only
    i86DecodeFn fn = generate(e, 8, 0);
    EXPECT_EQ(fn(0x12000000AB), 1u);
    EXPECT_EQ(fn(0x12FFFFFFAB), 1u);
    EXPECT_EQ(fn(0x13000000AB), 0u);
    EXPECT_EQ(fn(0x3400000077), 2u);
    EXPECT_EQ(fn(0x00000000CD), 3u);
    std::vector<std::string> code = listing(fn);
    EXPECT_TRUE(uses(code, "shr $0x20,%rsi"));
    EXPECT_TRUE(uses(code, "cmp $0x34,%ecx"));
}

// Random slots in the shape decode tables produce: a few masks shared by many entries, patterns
// inside them, priorities that reorder; generated code must agree with the interpreted order on
// every word.
TEST_F(DecodeGen, AgreesWithInterpretedDecodeOnRandomWords) {
    std::mt19937_64 rng(2024);
    for (int round = 0; round < 300; round++) {
        unsigned width = 1u << (rng() % 4); // 1, 2, 4, 8 bytes
        uint64_t full = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
        Entries e;
        std::vector<uint64_t> masks;
        unsigned nMasks = 1 + rng() % 4;
        for (unsigned m = 0; m < nMasks; m++) {
            uint64_t mask = 0;
            // Runs of bits, sometimes sparse.
            unsigned runs = 1 + rng() % 3;
            for (unsigned r = 0; r < runs; r++) {
                unsigned at = rng() % (8 * width), len = 1 + rng() % 8;
                for (unsigned b = at; b < at + len && b < 8 * width; b++)
                    mask |= 1ull << b;
            }
            if (rng() % 10 == 0)
                mask = 0;
            masks.push_back(mask & full);
        }
        unsigned count = rng() % 40;
        uint32_t valueRange = (rng() % 3 == 0) ? 100 : (rng() % 2 ? 30000 : 1000000);
        for (unsigned i = 0; i < count; i++) {
            uint64_t mask = masks[rng() % masks.size()];
            e.add(mask, rng(), (uint32_t)(rng() % valueRange), (int32_t)(rng() % 3));
        }
        uint32_t def = (uint32_t)(rng() % 1000);
        i86DecodeFn fn = generate(e, width, def);
        for (int k = 0; k < 400; k++) {
            uint64_t w = rng() & full;
            if (!e.list.empty() && k % 2) { // a word near an entry
                const auto &x = e.list[rng() % e.list.size()];
                w = (x.pattern | (w & ~x.mask)) & full;
            }
            ASSERT_EQ(fn(w), e.interpret(w, def))
                << "round " << round << " width " << width << " word 0x" << std::hex << w;
        }
    }
}

} // namespace
