/*
 * Tests memory pools, the accounts that count their use, and the page mapping calls below them.
 * Tests build a pool, usually set a bucket limit so that blocks can be freed and reused, open
 * accounts on it, and then check addresses, counters or the printed report before deleting the
 * pool. Cases that must end the process run inside EXPECT_EXIT, which confines the exit to a child
 * process. The list of pools, the mapped byte count, asyncStateCurrent and pageEvents outlive a
 * single test, so tests use distinct pool names, compare differences, or reset what they changed.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/async_state.h"
#include "common/pool.h"
#include "test_support.h"

namespace {

TEST(Pool, BucketReuseAndHeapBlocks) {
    memoryPoolP pool = memoryPoolCreate("reuse", 8192);
    memoryPoolSetBucket(pool, 256);
    memoryAccountP a = memoryAccountCreate(pool, "acct");

    void *p = memoryAlloc(a, 20, 4);
    memoryFree(a, p, 20);
    // Buckets step by 8 bytes, so 17 to 24 bytes share one and the freed 20-byte block must come
    // back for a 17-byte request.
    EXPECT_EQ(memoryAlloc(a, 17, 1), p) << "17 and 20 share bucket 2";
    // 300 bytes is above the bucket limit of 256, so this block takes the heap path; filling it
    // shows that its full length is usable.
    void *big = memoryAlloc(a, 300, 8);
    ASSERT_NE(big, nullptr);
    memset(big, 0xab, 300);
    memoryFree(a, big, 300);
    EXPECT_EQ(memoryAccountObjects(a), 1u);
    // Accounts count the requested sizes, not the rounded ones: 17 bytes remain. The peak is 17 +
    // 300 = 317, because the 20-byte block was already freed when the large one was taken.
    EXPECT_EQ(memoryAccountBytes(a), 17u);
    EXPECT_EQ(memoryAccountMaxBytes(a), 317u);
    EXPECT_EQ(memoryAccountAllocs(a), 3u);
    EXPECT_EQ(memoryAccountFrees(a), 2u);
    memoryPoolDelete(pool);
}

TEST(Pool, ReuseRespectsTheRequestedAlignment) {
    memoryPoolP pool = memoryPoolCreate("aligned", 65536);
    memoryPoolSetBucket(pool, 256);
    memoryAccountP a = memoryAccountCreate(pool, "acct");
    // Find a 24-byte block that is 8- but not 16-aligned and put it on the free list.
    void *odd = nullptr;
    // 24 is an odd multiple of 8, so blocks laid end to end alternate between 0 and 8 modulo 16
    // and a suitable one turns up quickly.
    for (int i = 0; i < 8 && !odd; i++) {
        void *p = memoryAlloc(a, 24, 8);
        if ((uintptr_t)p % 16) {
            odd = p;
        }
    }
    ASSERT_NE(odd, nullptr);
    memoryFree(a, odd, 24);
    // The free block fits by size but not by alignment. The request must pass it over and leave it
    // on the list, which the next 8-aligned request confirms by getting it.
    void *sixteen = memoryAlloc(a, 24, 16);
    EXPECT_EQ((uintptr_t)sixteen % 16, 0u);
    EXPECT_NE(sixteen, odd);
    EXPECT_EQ(memoryAlloc(a, 24, 8), odd) << "the freed block still serves weaker alignments";
    // A block aligned to 128 may later serve a request for 64, so only the address modulo is
    // checked here, not which block is returned.
    void *wide = memoryAlloc(a, 100, 128);
    EXPECT_EQ((uintptr_t)wide % 128, 0u);
    memoryFree(a, wide, 100);
    EXPECT_EQ((uintptr_t)memoryAlloc(a, 100, 64) % 64, 0u);
    // Above the bucket limit the alignment has to be honoured by the heap path as well.
    void *heap = memoryAlloc(a, 1000, 256);
    EXPECT_EQ((uintptr_t)heap % 256, 0u);
    memoryFree(a, heap, 1000);
    memoryPoolDelete(pool);
}

TEST(Pool, ZeroAlignmentIsRefused) {
    memoryPoolP pool = memoryPoolCreate("zeroalign", 4096);
    memoryAccountP a = memoryAccountCreate(pool, "acct");
    // Starts as a non-null value, so a null afterwards can only have come from the call. The
    // refusal is reported on stderr, the process goes on, and the account must not count an
    // allocation.
    void *p = reinterpret_cast<void *>(1);
    std::string err = captureStderr([&] { p = memoryAlloc(a, 16, 0); });
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(err.find("Assertion failure : zero alignment"), std::string::npos) << err;
    EXPECT_EQ(memoryAccountAllocs(a), 0u);
    memoryPoolDelete(pool);
}

TEST(Pool, ExactPlacementWithoutBuckets) {
    memoryPoolP pool = memoryPoolCreate("exact", 4096);
    memoryAccountP a = memoryAccountCreate(pool, "acct");
    auto *p = (char *)memoryAlloc(a, 5, 1);
    auto *q = (char *)memoryAlloc(a, 3, 1);
    // Without buckets sizes are not rounded: a 3-byte block begins right after the 5-byte one. The
    // 4-aligned request then skips at most 3 bytes past the end of q.
    EXPECT_EQ(q, p + 5);
    auto *r = (char *)memoryAlloc(a, 4, 4);
    EXPECT_EQ((uintptr_t)r % 4, 0u);
    EXPECT_GE(r, q + 3);
    EXPECT_LT(r, q + 3 + 4);
    EXPECT_EQ(memoryAlloc(a, 0, 1), nullptr);
    memoryPoolDelete(pool);
}

TEST(Pool, FreeIntoPoolWithoutBucketsEndsTheRun) {
    // No bucket limit was set on this pool, and giving a block back to such a pool exits with code
    // 1. The text is matched as a regular expression against the child's stderr.
    EXPECT_EXIT(
        {
            memoryPoolP pool = memoryPoolCreate("nofree", 4096);
            memoryAccountP a = memoryAccountCreate(pool, "acct");
            memoryFree(a, memoryAlloc(a, 8, 8), 8);
        },
        testing::ExitedWithCode(1), "Returning memory pool nofree which won't allow it");
}

TEST(Pool, MoreFreesThanAllocsEndsTheRun) {
    // One allocation followed by two frees of the same block: the second free would make the
    // account's count 2 against 1, which ends the process with a message naming pool and account.
    EXPECT_EXIT(
        {
            memoryPoolP pool = memoryPoolCreate("frees", 4096);
            memoryPoolSetBucket(pool, 64);
            memoryAccountP a = memoryAccountCreate(pool, "acct");
            void *p = memoryAlloc(a, 8, 8);
            memoryFree(a, p, 8);
            memoryFree(a, p, 8);
        },
        testing::ExitedWithCode(1), "more frees than allocs from frees.acct");
}

TEST(Pool, NotInMainThreadIsReported) {
    memoryPoolP pool = memoryPoolCreate("threads", 4096);
    memoryAccountP a = memoryAccountCreate(pool, "acct");
    // This is global state that the allocation consults, so it has to be put back to 0 or later
    // tests that allocate would report the same failure.
    asyncStateCurrent = 2;
    std::string err = captureStderr([&] { memoryAlloc(a, 8, 8); });
    asyncStateCurrent = 0;
    EXPECT_NE(err.find("Assertion failure : not in main thread"), std::string::npos);
    memoryPoolDelete(pool);
}

TEST(Pool, DuplicateAccountNameIsReportedAndStillUsable) {
    memoryPoolP pool = memoryPoolCreate("dups", 4096);
    memoryAccountCreate(pool, "same");
    memoryAccountP b = nullptr;
    // A repeated name is reported but not refused: the caller still gets a working account, under
    // a name that differs from the first one.
    std::string err = captureStderr([&] { b = memoryAccountCreate(pool, "same"); });
    EXPECT_NE(err.find("Memory account name same not unique in pool dups"), std::string::npos);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(memoryAlloc(b, 10, 1), nullptr);
    EXPECT_STRNE(memoryAccountName(b), "same");
    memoryPoolDelete(pool);
}

// Indexed by the action passed to the pool's callback: the test below sees slot 0 rise when a page
// is obtained and slot 1 when it is given up.
size_t pageEvents[2];
void countPages(memoryPoolP, void *, size_t, int action) { pageEvents[action]++; }

TEST(Pool, EmptyKeepsTheMaximumAndStartsAFreshPage) {
    memoryPoolP pool = memoryPoolCreate("empty", 4096);
    memoryPoolSetBucket(pool, 128);
    memoryAccountP a = memoryAccountCreate(pool, "acct");
    pageEvents[0] = pageEvents[1] = 0;
    memoryPoolActionInstall(pool, countPages);
    memoryAlloc(a, 100, 8);
    void *big = memoryAlloc(a, 5000, 8); // above the bucket limit: host heap, not the pool's
    memoryAlloc(a, 50, 8);
    // The 100- and 50-byte blocks fit one 4096-byte page and the 5000-byte block never touches the
    // pool's pages, so one page event is expected.
    EXPECT_EQ(pageEvents[0], 1u);
    memoryPoolEmpty(pool);
    EXPECT_EQ(pageEvents[1], 1u);
    EXPECT_EQ(memoryAccountObjects(a), 0u);
    free(big); // emptying the pool leaves host-heap blocks to their owner
    EXPECT_EQ(memoryAccountBytes(a), 0u);
    EXPECT_EQ(memoryAccountAllocs(a), 0u);
    // The peak, 100 + 5000 + 50 = 5150, survives emptying while the object, byte and allocation
    // counts go back to 0.
    EXPECT_EQ(memoryAccountMaxBytes(a), 5150u);
    memoryAlloc(a, 10, 8);
    EXPECT_EQ(pageEvents[0], 2u);
    memoryPoolActionUninstall(pool);
    memoryPoolDelete(pool);
}

TEST(Pool, ReportGolden) {
    memoryPoolP pool = memoryPoolCreate("verylongpoolname", 4096);
    memoryPoolSetBucket(pool, 64);
    memoryAccountP a = memoryAccountCreate(pool, "first");
    memoryAccountP b = memoryAccountCreate(pool, "averylongaccount");
    void *x = memoryAlloc(a, 16, 8);
    memoryAlloc(a, 24, 8);
    void *y = memoryAlloc(b, 8, 8);
    memoryFree(a, x, 16);
    memoryFree(b, y, 8);
    std::string report = captureStdout([&] { memoryUsage(pool); });
    // Names longer than the column keep nine characters plus dots. The peak of the first account
    // is 16 + 24 = 40, and the second has no objects left, so its average must print as 0 without
    // a division by zero. Of the 4096 bytes, 48 were handed out and 32 more are not counted as
    // free, leaving 4016. The freed 8- and 16-byte blocks sit in buckets 0 and 1, 24 bytes in 2
    // items.
    std::string expected =
        "=======================================================================\n"
        "Pool-name      allocd     used   wasted     free    pages\n"
        "verylongp...     4096       24        0     4016        1\n"
        "-----------------------------------------------------------------------\n"
        "Account-name  objects    bytes maxbytes      avg   allocs    frees\n"
        "first               1       24       40       24        2        1\n"
        "averylong...        0        0        8        0        1        1\n"
        "-----------------------------------------------------------------------\n"
        " ( 0)=1 ( 1)=1\n"
        "   8 buckets       24 bytes        2 items\n";
    EXPECT_EQ(report, expected);
    memoryPoolDelete(pool);
}

TEST(Pool, LargeRequestGetsAPageOfItsOwn) {
    memoryPoolP pool = memoryPoolCreate("ownpage", 4096);
    memoryAccountP a = memoryAccountCreate(pool, "acct");
    memoryAlloc(a, 100, 8);
    auto *big = (char *)memoryAlloc(a, 4090, 8);
    auto *after = (char *)memoryAlloc(a, 8, 8);
    // The 4090 bytes end at an address that is not a multiple of 8, so the following 8-aligned
    // block starts at 4096 past big.
    EXPECT_EQ(after, big + 4096) << "the rest of the own page serves the next request";
    std::string report = captureStdout([&] { memoryUsage(pool); });
    // Used is 100 + 4090 + 8 = 4198. The unused tail of the first page, 3964 bytes, becomes wasted
    // once the pool moves on, and only the rest of the newer page, 4056 bytes, stays free.
    // Allocated is 4096 + 8192 over two pages.
    EXPECT_NE(report.find("ownpage         12288     4198     3964     4056        2\n"),
              std::string::npos)
        << report;
    memoryPoolDelete(pool);
}

TEST(Pool, DeletingAMiddlePoolKeepsTheListInOrder) {
    memoryPoolP a = memoryPoolCreate("listA", 4096);
    memoryPoolP b = memoryPoolCreate("listB", 4096);
    memoryPoolP c = memoryPoolCreate("listC", 4096);
    memoryPoolDelete(b);
    // Creating a pool after the removal checks both links: listC must still be reachable from
    // listA, and listD must be appended behind listC.
    memoryPoolP d = memoryPoolCreate("listD", 4096);
    std::string report = captureStdout([] { memoryUsage(nullptr); });
    size_t pa = report.find("listA"), pc = report.find("listC"), pd = report.find("listD");
    EXPECT_NE(pa, std::string::npos);
    EXPECT_EQ(report.find("listB"), std::string::npos);
    EXPECT_LT(pa, pc);
    EXPECT_LT(pc, pd);
    // rfind with position 0 is a test for a prefix: the report has to begin with this text.
    EXPECT_EQ(report.rfind("Memory Usage", 0), 0u);
    EXPECT_NE(report.find("\nMapped pages\n"), std::string::npos);
    memoryPoolDelete(a);
    memoryPoolDelete(c);
    memoryPoolDelete(d);
}

TEST(Pool, StringCopies) {
    memoryPoolP pool = memoryPoolCreate("strs", 4096);
    memoryPoolSetBucket(pool, 64);
    memoryAccountP a = memoryAccountCreate(pool, "acct");
    char *s = memoryStralloc(a, "hello");
    EXPECT_STREQ(s, "hello");
    // A null string copies to null and freeing null is accepted, so neither may disturb the object
    // count, which must return to 0.
    EXPECT_EQ(memoryStralloc(a, nullptr), nullptr);
    memoryStrFree(a, s);
    memoryStrFree(a, nullptr);
    EXPECT_EQ(memoryAccountObjects(a), 0u);
    auto *z = (unsigned char *)memoryCalloc(a, 40, 8);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(z[i], 0);
    }
    memoryPoolDelete(pool);
}

TEST(PageMap, CountsAndRealloc) {
    size_t page = mmpGetPageSize();
    EXPECT_EQ(mmpRoundUpToPage(1), page);
    EXPECT_EQ(mmpRoundUpToPage(page), page);
    EXPECT_EQ(mmpRoundUpToPage(0), 0u);
    // The count covers the whole process and pools elsewhere may hold pages, so the checks use
    // differences from this value.
    size_t before = mmpGetBytes();
    auto *p = (char *)mmpAlloc(nullptr, 10, PROT_READ | PROT_WRITE, 0);
    EXPECT_EQ(mmpGetBytes(), before + page);
    p[0] = 42;
    // 10 bytes and one page both round up to one page, so the mapping stays where it is. Growing
    // to three pages may move it, so from then on only q is used, and it must be freed with its
    // new size.
    EXPECT_EQ(mmpRealloc(p, 10, page, PROT_READ | PROT_WRITE, 0), p) << "same rounded size";
    auto *q = (char *)mmpRealloc(p, page, 3 * page, PROT_READ | PROT_WRITE, 0);
    EXPECT_EQ(q[0], 42);
    EXPECT_EQ(mmpGetBytes(), before + 3 * page);
    EXPECT_GE(mmpGetMaxBytes(), mmpGetBytes());
    mmpFree(q, 3 * page);
    EXPECT_EQ(mmpGetBytes(), before);
}

TEST(PageMap, ReallocToSmallerEndsTheRun) {
    // Shrinking from two pages to one is refused by ending the process with code 1, not by
    // returning null.
    EXPECT_EXIT(
        {
            size_t page = mmpGetPageSize();
            void *p = mmpAlloc(nullptr, 2 * page, PROT_READ | PROT_WRITE, 0);
            mmpRealloc(p, 2 * page, page, PROT_READ | PROT_WRITE, 0);
        },
        testing::ExitedWithCode(1), "mmpRealloc: reducing size not supported");
}

TEST(PageMap, FixedAddressNeverReplacesAMapping) {
    size_t page = mmpGetPageSize();
    auto *held = (char *)mmpAlloc(nullptr, page, PROT_READ | PROT_WRITE, 0);
    held[0] = 7;
    // MAP_FIXED by itself makes mmap replace whatever is already at the address. Here the request
    // must fail and exit instead; the parentheses are escaped because the message is matched as a
    // regular expression.
    EXPECT_EXIT(mmpAlloc(held, page, PROT_READ | PROT_WRITE, MAP_FIXED),
                testing::ExitedWithCode(1),
                "Fatal \\(Corvane Simulator\\) Failed to allocate");
    EXPECT_EQ(held[0], 7);
    mmpFree(held, page);
    // A free range is taken at exactly the address asked for.
    auto *again = (char *)mmpAlloc(held, page, PROT_READ | PROT_WRITE, MAP_FIXED);
    EXPECT_EQ(again, held);
    mmpFree(again, page);
}

} // namespace
