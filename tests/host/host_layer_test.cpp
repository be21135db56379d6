// Threads, conditions and spin locks; clocks; files and paths; the host's names and dates;
// memory mappings; dynamic loading.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "common/test_support.h"
#include "host/tos_dl.h"
#include "host/tos_file.h"
#include "host/tos_memory.h"
#include "host/tos_system.h"
#include "host/tos_thread.h"
#include "host/tos_time.h"

namespace {

// What the workers and the test share: spin guards counter, while mutex guards ready and goes with
// cond.
struct Shared {
    tosMutex mutex;
    tosCond cond;
    tosSpin spin;
    int ready = 0;
    long counter = 0;
};

void *worker(void *argument) {
    auto *s = static_cast<Shared *>(argument);
    for (int i = 0; i < 10000; i++) {
        tosSpinGetLock(&s->spin);
        s->counter++;
        tosSpinUnlock(&s->spin);
    }
    tosMutexLock(&s->mutex);
    // Changing ready under the mutex keeps the broadcast from falling between the waiter's check
    // and its sleep, where it would be lost.
    s->ready++;
    tosCondBroadcast(&s->cond);
    tosMutexUnlock(&s->mutex);
    tosYield();
    return argument;
}

TEST(Threads, CreateJoinConditionsAndSpinLocks) {
    Shared s;
    ASSERT_EQ(tosMutexInit(&s.mutex, nullptr), 0);
    ASSERT_EQ(tosCondInit(&s.cond, nullptr), 0);
    ASSERT_EQ(tosSpinInit(&s.spin, 0), 0);
    tosThreadAttr attr;
    ASSERT_EQ(tosThreadAttrInit(&attr), 0);
    EXPECT_EQ(tosThreadAttrSetStackSize(&attr, 1 << 20), 0);
    size_t stack = 0;
    EXPECT_EQ(tosThreadAttrGetStackSize(&attr, &stack), 0);
    EXPECT_EQ(stack, size_t(1) << 20);
    int detach = -1;
    EXPECT_EQ(tosThreadAttrGetDetachState(&attr, &detach), 0);
    EXPECT_EQ(detach, PTHREAD_CREATE_JOINABLE);

    tosThread threads[4];
    for (auto &t : threads) {
        ASSERT_EQ(tosThreadCreate(&t, &attr, worker, &s), 0);
    }
    tosMutexLock(&s.mutex);
    // The loop is needed because each worker broadcasts, so a wake-up may find ready at 1, 2 or 3,
    // and a condition wait may also return without any signal.
    while (s.ready < 4) {
        tosCondWait(&s.cond, &s.mutex);
    }
    tosMutexUnlock(&s.mutex);
    for (auto &t : threads) {
        void *result = nullptr;
        EXPECT_EQ(tosThreadJoin(t, &result), 0);
        EXPECT_EQ(result, &s);
        EXPECT_FALSE(tosThreadEqual(t, tosThreadSelf()));
    }
    // 4 workers times 10000 increments; a smaller number means the spin lock let two threads in
    // together.
    EXPECT_EQ(s.counter, 40000);
    EXPECT_EQ(tosSpinGetLock(&s.spin), 0);
    // The lock is already held by this same thread, so the attempt must fail at once;
    // tosSpinGetLock here would spin forever.
    EXPECT_NE(tosSpinTryLock(&s.spin), 0);
    tosSpinUnlock(&s.spin);
    EXPECT_EQ(tosThreadAttrDestroy(&attr), 0);
    EXPECT_EQ(tosSpinDestroy(&s.spin), 0);
    EXPECT_EQ(tosCondDestroy(&s.cond), 0);
    EXPECT_EQ(tosYield(), 0);
}

TEST(Threads, ExitCarriesTheResultAndAffinityRoundTrips) {
    tosThread t;
    // Static, so that its address stays valid after the thread has ended.
    static int token;
    ASSERT_EQ(tosThreadCreate(
                  &t, nullptr, [](void *) -> void * { tosThreadExit(&token); }, nullptr),
              0);
    void *result = nullptr;
    EXPECT_EQ(tosThreadJoin(t, &result), 0);
    EXPECT_EQ(result, &token);

    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(tosGetAffinity(tosThreadSelf(), sizeof(set), &set), 0);
    EXPECT_GT(CPU_COUNT(&set), 0);
    // Sets the very mask just read, which works on a machine with restricted processors and leaves
    // the thread's placement unchanged for later tests.
    EXPECT_EQ(tosSetAffinity(tosThreadSelf(), sizeof(set), &set), 0);
}

TEST(Time, TimesPagesAndCtime) {
    double user = -1, system = -1;
    long double stamp = 0;
    tosGetTimes(&user, &system, &stamp);
    EXPECT_GE(user, 0.0);
    EXPECT_GE(system, 0.0);
    EXPECT_GT(stamp, 0.0L);
    // Each of the three results may be declined with a null pointer.
    tosGetTimes(nullptr, nullptr, nullptr);
    EXPECT_EQ(tosGetPageSize(), getpagesize());
    EXPECT_EQ(tosSysConf(_SC_PAGESIZE), sysconf(_SC_PAGESIZE));
    time_t epoch = 0;
    char buffer[32];
    ASSERT_NE(tosCTime(&epoch, buffer), nullptr);
    EXPECT_NE(strstr(buffer, "1970"), nullptr);
}

TEST(Paths, NamesAndWorkingDirectory) {
    // Two writable copies, because the standard basename and dirname may modify the string they
    // are given.
    char path[] = "/usr/lib/libfoo.so";
    char path2[] = "/usr/lib/libfoo.so";
    EXPECT_STREQ(tosBaseName(path), "libfoo.so");
    EXPECT_STREQ(tosDirName(path2), "/usr/lib");
    EXPECT_TRUE(tosAbsolutePath("/x"));
    EXPECT_FALSE(tosAbsolutePath("x/y"));
    EXPECT_STREQ(tosGetShortPathName("a/b"), "a/b");
    EXPECT_STREQ(tosGetLongPathName("a/b"), "a/b");
    // Six bytes hold five characters and the terminator, so "/abc/def" is cut to "/abc/" and the
    // call still returns 0.
    char copy[6];
    EXPECT_EQ(tosCygifyPath("/abc/def", copy, sizeof(copy)), 0);
    EXPECT_STREQ(copy, "/abc/");
    EXPECT_EQ(tosDeCygifyPath("/a", copy, sizeof(copy)), 0);
    EXPECT_STREQ(copy, "/a");
    EXPECT_EQ(tosAccess("/", R_OK), 0);

    char before[PATH_MAX], now[PATH_MAX];
    ASSERT_NE(tosCWD(before, sizeof(before)), nullptr);
    TempDir dir;
    ASSERT_TRUE(tosSetCWD(dir.path().c_str()));
    ASSERT_NE(tosCWD(now, sizeof(now)), nullptr);
    char real[PATH_MAX];
    // The working directory is reported with symbolic links resolved, so the expected path has to
    // be resolved too.
    EXPECT_STREQ(now, realpath(dir.path().c_str(), real));
    EXPECT_FALSE(tosSetCWD("/nonexistent/dir"));
    // The working directory belongs to the whole process, so it is put back before the temporary
    // directory goes away and other tests run.
    ASSERT_TRUE(tosSetCWD(before));
}

TEST(Paths, OwnExecutable) {
    char name[PATH_MAX];
    tosExeName(name, sizeof(name));
    EXPECT_NE(strstr(name, "host_layer_test"), nullptr);
    char small[5];
    tosExeName(small, sizeof(small));
    // A name too long for the buffer is cut to four characters and still terminated.
    EXPECT_EQ(strlen(small), 4u);
    EXPECT_EQ(strncmp(small, name, 4), 0);
}

TEST(System, UserHostAndDate) {
    ScopedEnv user("USER", "zlkuser");
    EXPECT_STREQ(tosUser(), "zlkuser");
    char host[256];
    EXPECT_TRUE(tosGetHostName(host, sizeof(host)));
    EXPECT_GT(strlen(host), 0u);
    const char *date = tosGetHostDateTime();
    ASSERT_EQ(strlen(date), 14u);
    EXPECT_EQ(strspn(date, "0123456789"), 14u);
    // The date starts with a four-digit year, so comparing the text gives the same order as
    // comparing the numbers.
    EXPECT_GE(strncmp(date, "2024", 4), 0);
}

TEST(System, DecimalOrHexadecimal) {
    struct Case {
        uint64_t value;
        const char *text;
    };
    // In these cases values up to 255 print in decimal, and larger ones only when they are
    // multiples of 1000. So 3000 stays "3000", while 3100, which is 12 * 256 + 28, becomes
    // "0xc1c".
    const Case cases[] = {{0, "0"},          {255, "255"},         {256, "0x100"},
                          {3000, "3000"},    {3100, "0xc1c"},      {20000, "20000"},
                          {1001, "0x3e9"},   {4000000000u, "4000000000"}, {0xffffffffu, "0xffffffff"}};
    for (const Case &c : cases) {
        char buffer[32];
        EXPECT_EQ(tosSPrintfU32(buffer, uint32_t(c.value)), int(strlen(c.text)));
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
    char buffer[32];
    // Ten to the nineteenth exceeds the largest signed 64-bit value, so treating it as signed
    // would show up as a minus sign.
    tosSPrintfU64(buffer, 10000000000000000000ull);
    EXPECT_STREQ(buffer, "10000000000000000000");
    tosSPrintfU64(buffer, 0x123456789ull);
    EXPECT_STREQ(buffer, "0x123456789");
}

TEST(Memory, ReMapKeepsContentsWhenItMustMove) {
    size_t page = size_t(getpagesize());
    // Three pages, of which the third stays behind as a neighbour: the first two cannot grow.
    auto *base = static_cast<char *>(
        tosMMap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    memset(base, 0x5a, 2 * page);
    // This page stays mapped, so growing in place from two to four pages would run into it.
    char *blocker = base + 2 * page;
    // Flags come before protection here, the reverse of tosMMap. On success the old two pages are
    // no longer the caller's to use or unmap.
    auto *grown = static_cast<char *>(
        tosMreMap(base, 2 * page, 4 * page, MAP_PRIVATE | MAP_ANONYMOUS, PROT_READ | PROT_WRITE));
    ASSERT_NE(grown, MAP_FAILED);
    EXPECT_NE(grown, base);
    for (size_t i = 0; i < 2 * page; i++) {
        ASSERT_EQ(grown[i], 0x5a);
    }
    grown[4 * page - 1] = 1;  // the new part is writable
    EXPECT_EQ(tosMProtect(grown, page, PROT_READ), 0);
    EXPECT_EQ(tosMunMap(grown, 4 * page), 0);
    EXPECT_EQ(tosMunMap(blocker, page), 0);
}

// The test library's file name as the loader would search for it.
constexpr const char *LIB = "libzlk_dl_test.so";

bool cwdOnLibraryPath() {
    const char *p = getenv("LD_LIBRARY_PATH");
    if (!p) {
        return false;
    }
    // The loader reads an empty entry as the working directory, just like ".". The added colons
    // let entries at either end match: "/lib:" becomes ":/lib::" and ".:/lib" becomes ":.:/lib:".
    std::string path = std::string(":") + p + ":";
    return path.find("::") != std::string::npos || path.find(":.:") != std::string::npos;
}

TEST(DynamicLoading, BareNameIsNotTakenFromTheWorkingDirectory) {
    if (cwdOnLibraryPath()) {
        GTEST_SKIP() << "the working directory is on LD_LIBRARY_PATH";
    }
    TempDir dir;
    // The library really is in the working directory, so the failed load below comes from the
    // search rules and not from a missing file.
    writeFile(dir.file(LIB), readFile(ZLK_DL_TEST_LIB));
    char before[PATH_MAX];
    ASSERT_NE(tosCWD(before, sizeof(before)), nullptr);
    ASSERT_TRUE(tosSetCWD(dir.path().c_str()));

    EXPECT_EQ(tosDLOpen(LIB, RTLD_NOW), nullptr);
    EXPECT_NE(tosDLError(), nullptr);

    // A slash in the name makes the loader take it as a path relative to the working directory
    // instead of searching for it.
    std::string local = std::string("./") + LIB;
    void *handle = tosDLOpen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << tosDLError();
    auto value = reinterpret_cast<int (*)(void)>(tosDLSym(handle, "zlkDlTestValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 4242);
    EXPECT_EQ(tosDLSym(handle, "noSuchSymbol"), nullptr);
    EXPECT_EQ(tosDLClose(handle), 0);
    ASSERT_TRUE(tosSetCWD(before));
}

}  // namespace
