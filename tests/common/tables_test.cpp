/*
 * Checks the symbol table and the 32-bit and 64-bit hash tables, mostly by running long random
 * sequences of operations on a table and a std::map side by side and comparing the two. Smaller
 * tests pin down what random runs do not show: how duplicates are treated, walk order, return
 * values, tree depth and failed assertions. The tables draw on one memory account, made on first
 * use, and the tests delete the tables they create.
 */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/hash_table.h"
#include "common/symtab.h"
#include "test_support.h"

namespace {

// The static is initialised once, on the first call, and then shared by every test in the process.
// Pool and account are never released.
memoryAccountP testAccount() {
    static memoryAccountP account = [] {
        memoryPoolP pool = memoryPoolCreate("tables", 65536);
        memoryPoolSetBucket(pool, 256);
        return memoryAccountCreate(pool, "tables");
    }();
    return account;
}

int collectName(symbolEntryP e, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(symbolName(e));
    // A value other than 0 lets the tests see that a sorted walk returns the result of its last
    // callback.
    return 7;
}

TEST(SymbolTable, AgainstStdMapOnRandomKeys) {
    symbolTableP t = symbolTableCreate(testAccount());
    std::map<std::string, intptr_t> model;
    // The fixed seed makes a failing run repeatable. With 20000 steps over 3000 keys, adds often
    // meet a key already present and removals one that is absent.
    std::mt19937 rng(1234);
    for (int step = 0; step < 20000; step++) {
        std::string key = "k" + std::to_string(rng() % 3000);
        if (rng() % 3 == 0) {
            bool removed = symbolRemove(t, key.c_str());
            EXPECT_EQ(removed, model.erase(key) == 1) << key;
        } else {
            intptr_t v = (intptr_t)rng();
            symbolEntryP e = symbolAdd(t, key.c_str(), (void *)v);
            // emplace keeps the old value when the key exists, which is also what symbolAdd must
            // do when it returns null.
            bool fresh = model.emplace(key, v).second;
            EXPECT_EQ(e != nullptr, fresh) << key;
        }
        if (step % 1000 == 0) {
            // The sweep goes through all possible keys, not just the present ones, so entries that
            // should have gone are noticed too.
            for (int i = 0; i < 3000; i++) {
                std::string k = "k" + std::to_string(i);
                symbolEntryP e = symbolFind(t, k.c_str());
                auto it = model.find(k);
                // This must be an ASSERT: the value is read through the map iterator below, which
                // is only valid if both sides agree.
                ASSERT_EQ(e != nullptr, it != model.end()) << k;
                if (e) {
                    EXPECT_EQ((intptr_t)symbolValue(e), it->second);
                    EXPECT_STREQ(symbolName(e), k.c_str());
                }
            }
        }
    }
    EXPECT_EQ(symbolCount(t), model.size());
    std::vector<std::string> sorted;
    // The map orders its keys as strings, so k10 comes before k2, and the sorted walk must give
    // the same order.
    int last = symbolFindAllSorted(t, collectName, &sorted);
    std::vector<std::string> expected;
    for (auto &kv : model) {
        expected.push_back(kv.first);
    }
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(last, model.empty() ? 0 : 7);
    symbolTableDestroy(t);
}

TEST(SymbolTable, AddFindAddAndComponents) {
    symbolTableP t = symbolTableCreate(testAccount());
    int one, two;
    symbolEntryP e = symbolAdd(t, "name", &one);
    // symbolAdd refuses a name that exists, and symbolFindAdd returns the old entry without
    // touching its value. Only symbolSet replaces it.
    EXPECT_EQ(symbolAdd(t, "name", &two), nullptr);
    EXPECT_EQ(symbolValue(e), &one);
    EXPECT_EQ(symbolFindAdd(t, "name", &two), e);
    EXPECT_EQ(symbolValue(e), &one);
    symbolSet(e, &two);
    EXPECT_EQ(symbolValue(symbolFind(t, "name")), &two);

    const char *parts[] = {"a", "b", "c", nullptr};
    symbolEntryP abc = symbolAdd(t, "a/b/c", nullptr);
    // The components, ended by null, are joined with slashes, so this finds the entry added as one
    // string.
    EXPECT_EQ(symbolFindN(t, parts), abc);
    const char *other[] = {"x", "y", nullptr};
    symbolEntryP xy = symbolAddN(t, other, &one);
    EXPECT_STREQ(symbolName(xy), "x/y");
    EXPECT_EQ(symbolFindAddN(t, other, nullptr), xy);

    EXPECT_TRUE(symbolRemove(t, "name"));
    EXPECT_FALSE(symbolRemove(t, "name"));
    symbolDeleteAll(t);
    EXPECT_EQ(symbolCount(t), 0u);
    EXPECT_FALSE(symbolRemove(t, "a/b/c")) << "empty table";
    symbolTableDestroy(t);
}

TEST(SymbolTable, HashTakesHighBytesAsNegative) {
    // h = (h + c) * 0x98765437 with c a signed byte; bit 31 cleared.
    uint32_t h = (uint32_t)(0 + (int8_t)0x80) * 0x98765437u;
    // The byte 0x80 entered the first step as -128, or 0xffffff80; taken as unsigned it would have
    // entered as 0x80 and given another hash.
    h = (h + (uint32_t)'a') * 0x98765437u;
    EXPECT_EQ(symbolHash("\x80"
                         "a"),
              (int32_t)(h & 0x7fffffff));
    EXPECT_EQ(symbolHash(""), 0);
    EXPECT_GE(symbolHash("\xff\xfe\xfd"), 0);
}

TEST(SymbolTable, SortedGlobWalkAndDump) {
    symbolTableP t = symbolTableCreate(testAccount());
    for (const char *n : {"cpu1", "bus", "cpu0", "ram", "cpux"}) {
        symbolAdd(t, n, nullptr);
    }
    std::vector<std::string> seen;
    // The question mark takes one character of any kind, so cpux matches as well as cpu0. A walk
    // that ends on an entry outside the pattern returns 0, not the last callback's result.
    int last = symbolFindAllSortedGlob(t, "cpu?", collectName, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"cpu0", "cpu1", "cpux"}));
    EXPECT_EQ(last, 0) << "the last entry (ram) did not match";
    std::string dump = captureStdout([&] { symbolDumpSorted(t); });
    // Only the start of the dump is compared: the first name in sorted order and the opening of
    // its null value.
    EXPECT_EQ(dump.substr(0, 6), "bus (n");
    symbolTableDestroy(t);
}

// Despite its name this only counts visits through the user pointer.
int freeEach(symbolEntryP, void *user) {
    (*static_cast<int *>(user))++;
    return 0;
}

TEST(SymbolTable, FindAllVisitsEveryEntry) {
    symbolTableP t = symbolTableCreate(testAccount());
    for (int i = 0; i < 100; i++) {
        symbolAdd(t, ("s" + std::to_string(i)).c_str(), nullptr);
    }
    int count = 0;
    symbolFindAll(t, freeEach, &count);
    EXPECT_EQ(count, 100);
    symbolTableDestroy(t);
}

// Gives both key widths the same set of static operations, so that one template can test either
// table. find fills the value only when the key is present.
template <typename K> struct HashOps;
template <> struct HashOps<uint32_t> {
    using T = hash32TableP;
    static T create() { return hash32TableCreate(testAccount()); }
    static bool find(T t, uint32_t k, void **v) {
        hash32EntryP e = hash32Find(t, k);
        if (e) {
            *v = hash32GetValue(e);
            EXPECT_EQ(hash32GetKey(e), k);
        }
        return e;
    }
    // Adding and then setting overwrites an existing value, which matches the plain assignment to
    // the model.
    static void put(T t, uint32_t k, void *v) { hash32SetValue(hash32FindAdd(t, k), v); }
    static bool remove(T t, uint32_t k) { return hash32Remove(t, k); }
    static uint32_t depth(T t) { return hash32Depth(t); }
    static void destroy(T t) { hash32TableDelete(t); }
};
template <> struct HashOps<uint64_t> {
    using T = hash64TableP;
    static T create() { return hash64TableCreate(testAccount()); }
    static bool find(T t, uint64_t k, void **v) {
        hash64EntryP e = hash64Find(t, k);
        if (e) {
            *v = hash64GetValue(e);
            EXPECT_EQ(hash64GetKey(e), k);
        }
        return e;
    }
    static void put(T t, uint64_t k, void *v) { hash64SetValue(hash64FindAdd(t, k), v); }
    static bool remove(T t, uint64_t k) { return hash64Remove(t, k); }
    static uint32_t depth(T t) { return hash64Depth(t); }
    static void destroy(T t) { hash64TableDelete(t); }
};

// Applies the same random removals and overwrites to a table and a map, then looks up every key
// that was used. One step in three removes.
template <typename K> void differential(uint32_t seed) {
    using Ops = HashOps<K>;
    auto t = Ops::create();
    std::map<K, void *> model;
    std::mt19937_64 rng(seed);
    std::vector<K> keys;
    for (int i = 0; i < 600; i++) {
        // For 32-bit keys the cast keeps the low half of the random number. A key that appears
        // twice does no harm, as the model sees the same operations.
        keys.push_back((K)rng());
        keys.push_back((K)i); // dense keys share their high bits
    }
    for (int step = 0; step < 30000; step++) {
        K key = keys[rng() % keys.size()];
        if (rng() % 3 == 0) {
            EXPECT_EQ(Ops::remove(t, key), model.erase(key) == 1);
        } else {
            void *v = (void *)(uintptr_t)rng();
            Ops::put(t, key, v);
            model[key] = v;
        }
    }
    for (K key : keys) {
        void *v = nullptr;
        bool found = Ops::find(t, key, &v);
        auto it = model.find(key);
        ASSERT_EQ(found, it != model.end());
        if (found) {
            EXPECT_EQ(v, it->second);
        }
    }
    Ops::destroy(t);
}

TEST(HashTable, Hash32AgainstStdMap) { differential<uint32_t>(11); }
TEST(HashTable, Hash64AgainstStdMap) { differential<uint64_t>(12); }

TEST(HashTable, ConsecutiveKeysBuildABalancedTree) {
    hash32TableP t = hash32TableCreate(testAccount());
    for (uint32_t k = 0; k < 1024; k++) {
        hash32FindAdd(t, k);
    }
    // Ten full levels of a binary tree hold 1023 nodes, so 1024 entries cannot do with fewer than
    // the 11 expected here.
    EXPECT_EQ(hash32Depth(t), 11u);
    std::vector<uint32_t> order;
    hash32FindAll(t, &order, [](hash32EntryP e, void *user) {
        static_cast<std::vector<uint32_t> *>(user)->push_back(hash32GetKey(e));
    });
    ASSERT_EQ(order.size(), 1024u);
    // Entries are ordered by their key with its bits reversed. The ten low ones of 1023 become the
    // ten highest bits, the largest value of all, and 0 stays the smallest.
    EXPECT_EQ(order.front(), 1023u) << "descending reversed key: all ones first";
    EXPECT_EQ(order.back(), 0u);
    hash32TableDelete(t);
}

TEST(HashTable, Hash64AddKeepsTheFirstValue) {
    hash64TableP t = hash64TableCreate(testAccount());
    int a, b;
    // The key has its only set bit above the low 32, so a table that cut keys to 32 bits would see
    // 0.
    hash64EntryP e = hash64Add(t, 1ull << 40, &a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(hash64Add(t, 1ull << 40, &b), nullptr);
    EXPECT_EQ(hash64GetValue(hash64Find(t, 1ull << 40)), &a);
    EXPECT_EQ(hash64GetValue(hash64FindAdd(t, 5)), nullptr);
    EXPECT_FALSE(hash64Remove(t, 77));
    hash64TableDelete(t);
    hash32TableP empty = hash32TableCreate(testAccount());
    EXPECT_FALSE(hash32Remove(empty, 0));
    hash32TableDelete(empty);
}

TEST(HashTable, NullEntryIsAnAssertion) {
    // The redirection is part of the statement and so happens in the child process only; the
    // test's own output is left alone.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            hash32GetValue(nullptr);
        },
        testing::ExitedWithCode(1), "Assertion failure : hashGetValue null entry");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            hash64SetValue(nullptr, nullptr);
        },
        testing::ExitedWithCode(1), "Assertion failure : hashSetValue null entry");
}

} // namespace
