/*
 * Exercises the host wrappers for mutexes, time, files and the environment against the real
 * system, with real threads, real directories and the process's own environment. The tests share
 * no state and can run in any order. Within the file test the order matters: it makes two
 * directories, fills the first, lists and resolves what is there, and then removes both.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/test_support.h"
#include "host/tos_file.h"
#include "host/tos_system.h"
#include "host/tos_thread.h"
#include "host/tos_time.h"

namespace {

TEST(TosMutex, SerialisesThreads) {
    tosMutex m;
    ASSERT_EQ(tosMutexInit(&m, nullptr), 0);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                tosMutexLock(&m);
                // The increment is a plain read, add and write, so only the lock keeps updates
                // from being lost: 4 threads times 20000 rounds must give exactly 80000.
                counter++;
                tosMutexUnlock(&m);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 80000);
    ASSERT_EQ(tosMutexLock(&m), 0);
    EXPECT_NE(tosMutexTryLock(&m), 0) << "a held mutex";
    tosMutexUnlock(&m);
    EXPECT_EQ(tosMutexDestroy(&m), 0);
    EXPECT_TRUE(tosThreadEqual(tosThreadSelf(), pthread_self()));
}

TEST(TosTime, TimestampIsMonotonic) {
    long double a = tosGetTimestamp();
    tosUSleep(1000);
    long double b = tosGetTimestamp();
    EXPECT_GT(b, a);
    EXPECT_GT(a, 0.0L);
    EXPECT_GT(tosTime(), (time_t)1600000000);
}

TEST(TosFile, TmpDirRealPathAndScan) {
    char first[32], second[32];
    ASSERT_EQ(tosTmpDir(first), 0);
    ASSERT_EQ(tosTmpDir(second), 0);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(strncmp(first, "/tmp/temp", 9), 0);
    struct stat st;
    ASSERT_EQ(stat(first, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(tosIsDirectory(first));
    EXPECT_TRUE(tosNotRegularFile(first));

    std::string dir = first;
    writeFile(dir + "/b.txt", "b");
    writeFile(dir + "/a.txt", "a");
    EXPECT_TRUE(tosRegularFile((dir + "/a.txt").c_str()));
    EXPECT_FALSE(tosRegularFile((dir + "/missing").c_str()));
    struct dirent **list;
    int n = tosScanDir(first, &list);
    // The count includes "." and "..", which sort ahead of the two files. b.txt was written first,
    // so a.txt at index 2 shows sorted order, not creation order.
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(list[2]->d_name, "a.txt");
    EXPECT_STREQ(list[3]->d_name, "b.txt");
    for (int i = 0; i < n; i++) {
        free(list[i]);
    }
    free(list);

    char real[PATH_MAX];
    std::string dotted = dir + "/./a.txt";
    ASSERT_NE(tosRealPath(dotted.c_str(), real), nullptr);
    EXPECT_EQ(std::string(real), dir + "/a.txt");
    EXPECT_EQ(tosRealPath((dir + "/none").c_str(), real), nullptr);

    std::string cmd = "rm -rf " + dir + " " + second;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(TosSystem, Getenv) {
    ScopedEnv env("ZLK_HOST_TEST", "v");
    EXPECT_STREQ(tosGetenv("ZLK_HOST_TEST"), "v");
    // The null value removes the variable while the outer object still stands, and the two are
    // destroyed in reverse order.
    ScopedEnv gone("ZLK_HOST_TEST", nullptr);
    EXPECT_EQ(tosGetenv("ZLK_HOST_TEST"), nullptr);
    EXPECT_EQ(tosGetPID(), getpid());
}

} // namespace
