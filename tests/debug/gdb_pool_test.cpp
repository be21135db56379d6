// The pool of GDB processes over fake processors and a fake GDB driver: hand-out, reuse of free
// GDBs, stealing and tear-down at the limit, temporary GDBs, locking and retirement.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "debug/fake_mp_debug_ext.h"
#include "debug/gdb_pool.h"
#include "debug/mp_debug.h"

using mpfake::world;

namespace {

// Fixture in which each test fills the fake world with processors, asks the pool for GDBs and then
// checks two things: the world's ordered call log and the mainGdb and tempGdb slots of the
// processor records. The handles can be compared directly, because a reused GDB comes back as the
// same pointer.
class Pool : public ::testing::Test {
  protected:
    // The platform goes first because freeing it still sends detach and exit calls to the fake
    // driver, which the reset would wipe. It also runs after tests that freed the platform
    // themselves or never made one, so the free has to accept having no platform.
    void TearDown() override {
        qdxFreePlatform();
        mpfake::reset();
    }
    // Two processors with the same GDB settings and the platform over them.
    void twoProcessors() {
        // Processors must be in the world before the platform is made over them. A test that needs
        // another pool limit sets the environment variable before calling this, since a new pool
        // already carries its limit.
        world().add("top/cpu0");
        world().add("top/cpu1");
        platform = qdxMakePlatform();
        // Passing nullptr starts the walk and passing a processor gives the one after it, in the
        // order in which they were added.
        cpu0 = qdxGetNextProcessor(platform, nullptr);
        cpu1 = qdxGetNextProcessor(platform, cpu0);
    }
    // Turns a pool handle into the fake's record of that process, where tests read what it is
    // attached to or set it as expired.
    mpfake::Gdb *gdbOf(gdbwProcessP g) { return world().gdb(g); }
    qdxPlatformP platform = nullptr;
    qdxProcessorP cpu0 = nullptr, cpu1 = nullptr;
};

TEST_F(Pool, AtLimitOneTheSecondProcessorStealsTheCompatibleGdb) {
    ScopedEnv limit("CORVANE_QDX_MAX_POOL", "1");
    twoProcessors();
    // Only cpu1 has a source directory, so the log shows whether its settings are applied once the
    // GDB changes hands.
    qdxSLAddString(cpu1, "/src/cpu1");
    gdbwProcessP first = qdxGetGdb(cpu0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(gdbOf(first)->attached->name, "top/cpu0");

    gdbwProcessP second = qdxGetGdb(cpu1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(world().callsStarting("create").size(), 1u);
    // The loser's slot has to be emptied, or two processors would hold the same process.
    EXPECT_EQ(cpu0->mainGdb, nullptr) << "the slot of the record it was stolen from";
    EXPECT_EQ(cpu1->mainGdb, first);
    EXPECT_EQ(gdbOf(first)->attached->name, "top/cpu1");
    // A steal keeps process 1 running: it is detached, its source path is cleared so nothing of
    // cpu0 stays behind, and only then is it attached and given cpu1's directory. There is no exit
    // and no second create.
    const std::vector<std::string> expected = {
        "create 1 top/cpu0 prog.elf", "attach 1 top/cpu0", "detach 1", "dir-clear 1",
        "attach 1 top/cpu1", "dir 1 /src/cpu1"};
    EXPECT_EQ(world().calls, expected);

    // cpu0 takes it back the same way.
    EXPECT_EQ(qdxGetGdb(cpu0), first);
    EXPECT_EQ(cpu1->mainGdb, nullptr);
}

TEST_F(Pool, AtLimitOneADifferentGdbPathTearsTheOldestDownAndStartsANewOne) {
    ScopedEnv limit("CORVANE_QDX_MAX_POOL", "1");
    world().add("top/cpu0");
    // The path is the only difference between the two processors, and it is enough to rule out a
    // steal.
    world().add("top/cpu1").gdbPath = "/opt/other-gdb";
    platform = qdxMakePlatform();
    cpu0 = qdxGetNextProcessor(platform, nullptr);
    cpu1 = qdxGetNextProcessor(platform, cpu0);
    gdbwProcessP first = qdxGetGdb(cpu0);
    gdbwProcessP second = qdxGetGdb(cpu1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(gdbOf(second)->path, "/opt/other-gdb");
    EXPECT_EQ(cpu0->mainGdb, nullptr);
    // The old GDB is detached and ended before the new one is created, so the number of processes
    // never passes the limit of one. The new process gets number 2, not the freed number 1.
    const std::vector<std::string> expected = {
        "create 1 top/cpu0 prog.elf", "attach 1 top/cpu0", "detach 1", "exit 1",
        "create 2 top/cpu1 prog.elf", "attach 2 top/cpu1"};
    EXPECT_EQ(world().calls, expected);
}

TEST_F(Pool, SettingsThatDifferInAnyWayAreIncompatible) {
    // An unset value differs from a set one, even an empty one.
    struct Case {
        const char *what;
        // A plain function pointer suffices because the lambdas below capture nothing. Each one
        // changes a single setting of cpu1 and leaves cpu0 with the defaults.
        void (*change)(mpfake::Proc &);
    } cases[] = {
        {"executable", [](mpfake::Proc &p) { p.exe = "other.elf"; }},
        {"flags", [](mpfake::Proc &p) { p.gdbFlags = "-q"; }},
        {"empty flags", [](mpfake::Proc &p) { p.gdbFlags = ""; }},
        {"init commands", [](mpfake::Proc &p) { p.gdbCmds = "set x 1"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv limit("CORVANE_QDX_MAX_POOL", "1");
        world().add("top/cpu0");
        c.change(world().add("top/cpu1"));
        platform = qdxMakePlatform();
        cpu0 = qdxGetNextProcessor(platform, nullptr);
        cpu1 = qdxGetNextProcessor(platform, cpu0);
        qdxGetGdb(cpu0);
        qdxGetGdb(cpu1);
        // Two creates and one exit mean replacement. A compatible pair would show one create and
        // no exit, as in the stealing test.
        EXPECT_EQ(world().callsStarting("create").size(), 2u);
        EXPECT_EQ(world().callsStarting("exit").size(), 1u);
        // Called by hand so that the next case starts with an empty world and call log; otherwise
        // the counts would add up across cases. The framework calls it once more after the last
        // case.
        TearDown();
    }
}

TEST_F(Pool, AFreedGdbIsReusedAndConfiguredForItsNewProcessor) {
    twoProcessors();
    // The directories are added as a, then b, but the log below has b first. GDB's directory
    // command puts the newest entry in front, so sending them in reverse leaves /src/a searched
    // first.
    qdxSLAddString(cpu1, "/src/a");
    qdxSLAddString(cpu1, "/src/b");
    // The second argument selects the command: this entry, with 0, is replayed as add-symbol-file
    // with its address and section text, and the next one, with 1, as symbol-file with the path
    // alone.
    qdxSflAppend(cpu1, 0, "/lib/extra.elf", "0x1000", "-s .data 0x2000");
    qdxSflAppend(cpu1, 1, "/lib/main.elf", nullptr, nullptr);
    gdbwProcessP gdb = qdxGetGdb(cpu0);
    qdxFreePoolGdb(platform->pool, gdb, cpu0);
    EXPECT_EQ(cpu0->mainGdb, nullptr);
    EXPECT_FALSE(qdxHasPoolGdb(platform->pool, cpu0));
    // Drops the calls made for cpu0, so the expected list holds just what reuse costs. It has no
    // create, which shows that freeing left the process running.
    world().calls.clear();

    EXPECT_EQ(qdxGetGdb(cpu1), gdb);
    const std::vector<std::string> expected = {
        "attach 1 top/cpu1", "dir 1 /src/b", "dir 1 /src/a",
        "add-symbol-file 1 /lib/extra.elf 0x1000 -s .data 0x2000", "symbol-file 1 /lib/main.elf"};
    EXPECT_EQ(world().calls, expected);
    EXPECT_TRUE(qdxHasPoolGdb(platform->pool, cpu1));
}

TEST_F(Pool, ATemporaryGdbIsNeverTheProcessorsOwnOne) {
    twoProcessors();
    gdbwProcessP main = qdxGetGdb(cpu0);
    gdbwProcessP temp = qdxGetTemporaryPoolGdb(cpu0);
    ASSERT_NE(temp, nullptr);
    EXPECT_NE(temp, main);
    // The temporary GDB comes back already locked, without a call to qdxLockPoolGdb, while the
    // main one stays unlocked.
    EXPECT_TRUE(qdxIsLockedPoolGdb(platform->pool, temp));
    EXPECT_FALSE(qdxIsLockedPoolGdb(platform->pool, main));
    // Asking again gives the same temporary GDB, refreshed, and the main one stays the main one.
    EXPECT_EQ(qdxGetTemporaryPoolGdb(cpu0), temp);
    // The temporary GDB was the second one created, hence number 2. The first request created it,
    // so only the repeated request counts as a refresh.
    EXPECT_EQ(world().callsStarting("refresh 2").size(), 1u);
    EXPECT_EQ(qdxGetGdb(cpu0), main);

    // A free compatible GDB serves as a temporary one before a new one is started.
    qdxFreePoolGdb(platform->pool, main, cpu0);
    // Counted just before the request, so the check holds whatever number of GDBs was started
    // earlier.
    size_t created = world().callsStarting("create").size();
    EXPECT_EQ(qdxGetTemporaryPoolGdb(cpu1), main);
    EXPECT_EQ(world().callsStarting("create").size(), created);
}

TEST_F(Pool, WithEveryEntryLockedAtTheLimitARequestIsRefused) {
    ScopedEnv limit("CORVANE_QDX_MAX_POOL", "1");
    twoProcessors();
    gdbwProcessP temp = qdxGetTemporaryPoolGdb(cpu0);
    ASSERT_NE(temp, nullptr);
    // Starts out non-null, so the check for nullptr proves that the call returned it.
    gdbwProcessP got = temp;
    std::string out = captureStdout([&] { got = qdxGetGdb(cpu1); });
    EXPECT_EQ(got, nullptr);
    EXPECT_NE(out.find("QDX_TMG"), std::string::npos) << out;
    EXPECT_NE(out.find("Too many GDBs (1). Likely breakpoint/watchpoint callback recursion."),
              std::string::npos)
        << out;
    // Unlocked, it can be stolen again.
    qdxUnlockPoolGdb(platform->pool, temp);
    EXPECT_EQ(qdxGetGdb(cpu1), temp);
    // The steal empties the slot that held the GDB, here tempGdb, even though cpu1 takes it as its
    // main one.
    EXPECT_EQ(cpu0->tempGdb, nullptr);
}

TEST_F(Pool, TheLimitComesFromTheEnvironmentAndIsCutTo250) {
    // Unset and 0 both give the default of 250 without a word. Exactly 250 is accepted quietly,
    // while 1000 is cut to 250 and reported.
    struct Case {
        const char *value;
        uint32_t limit;
        bool told;
    } cases[] = {{nullptr, 250, false}, {"0", 250, false}, {"7", 7, false},
                 {"250", 250, false}, {"1000", 250, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ScopedEnv limit("CORVANE_QDX_MAX_POOL", c.value);
        qdxGdbPoolP pool = nullptr;
        std::string out = captureStdout([&] { pool = qdxNewGdbPool(); });
        EXPECT_EQ(pool->limit, c.limit);
        // Comparing the search result with the flag checks both directions: the notice appears for
        // 1000 and stays away for the other values.
        EXPECT_EQ(out.find("GDB pool size limited to 250 because of resourse limitations") !=
                      std::string::npos,
                  c.told)
            << out;
        qdxFreePool(pool);
    }
}

TEST_F(Pool, ProcessorsThatCannotHaveAGdbGetNoneAndSayWhy) {
    world().add("top/basic").basic = true;
    world().add("top/nopath").gdbPath = nullptr;
    world().add("top/broken");
    platform = qdxMakePlatform();
    qdxProcessorP basic = qdxGetNextProcessor(platform, nullptr);
    qdxProcessorP noPath = qdxGetNextProcessor(platform, basic);
    qdxProcessorP broken = qdxGetNextProcessor(platform, noPath);

    EXPECT_EQ(qdxGetGdb(basic), nullptr);
    std::string out = captureStdout([&] { EXPECT_EQ(qdxGetGdb(noPath), nullptr); });
    EXPECT_NE(out.find("Missing GDB executable path for processor \"top/nopath\" (riscv)"),
              std::string::npos)
        << out;
    world().failCreate = true;
    out = captureStdout([&] { EXPECT_EQ(qdxGetGdb(broken), nullptr); });
    EXPECT_NE(out.find("Unable to create GDB process for processor \"top/broken\" (riscv)"),
              std::string::npos)
        << out;
    // A GDB that starts but cannot reach its processor is ended again.
    world().failCreate = false;
    world().failAttach = true;
    out = captureStdout([&] { EXPECT_EQ(qdxGetGdb(broken), nullptr); });
    EXPECT_EQ(world().callsStarting("exit").size(), 1u);
    // The earlier refused start left no create in the log, so this single one belongs to the GDB
    // that failed to attach.
    EXPECT_EQ(world().callsStarting("create").size(), 1u);
    EXPECT_FALSE(qdxHasPoolGdb(platform->pool, broken));
}

TEST_F(Pool, ExpiredGdbsAreRetiredUnlessInUse) {
    twoProcessors();
    gdbwProcessP a = qdxGetGdb(cpu0);
    gdbwProcessP b = qdxGetGdb(cpu1);
    gdbwProcessP t = qdxGetTemporaryPoolGdb(cpu1);
    // Of three GDBs, a is expired and idle, b is not expired, and t is expired but locked. Only a
    // meets both conditions for retirement, which gives one exit.
    world().gdb(a)->expired = true;
    world().gdb(t)->expired = true;
    qdxRemoveOldPoolGdbs(platform);
    EXPECT_EQ(cpu0->mainGdb, nullptr);
    EXPECT_EQ(cpu1->mainGdb, b);
    EXPECT_EQ(cpu1->tempGdb, t) << "locked, still evaluating";
    EXPECT_EQ(world().callsStarting("exit").size(), 1u);
    EXPECT_FALSE(qdxHasPoolGdb(platform->pool, cpu0));
    // The processor gets a fresh one when it next needs one.
    gdbwProcessP fresh = qdxGetGdb(cpu0);
    EXPECT_NE(fresh, nullptr);
    EXPECT_NE(fresh, a);
}

TEST_F(Pool, FreeingThePlatformEndsEveryGdb) {
    twoProcessors();
    qdxGetGdb(cpu0);
    qdxGetGdb(cpu1);
    qdxGetTemporaryPoolGdb(cpu1);
    qdxFreePlatform();
    EXPECT_EQ(qdxCurrentPlatform(), nullptr);
    // Three are cpu0's main GDB plus cpu1's main and temporary ones; the lock on the temporary one
    // does not spare it.
    EXPECT_EQ(world().callsStarting("exit").size(), 3u);
    EXPECT_EQ(world().callsStarting("detach").size(), 3u);
}

TEST_F(Pool, PoolDiagnosticsReportEachStep) {
    ScopedEnv debug("CORVANE_DBG_POOL", "1");
    twoProcessors();
    std::string out = captureStdout([&] {
        qdxGetGdb(cpu0);
        // Freed inside the capture because the release line and the closing totals are printed at
        // this point.
        qdxFreePlatform();
    });
    for (const char *text : {"Get GDB for proc:top/cpu0 gdb:/usr/bin/gdb-multiarch exe:prog.elf@0x0",
                             "Not exceeded max pool size so making a new one",
                             "New pool entry 1 for (/usr/bin/gdb-multiarch:prog.elf)",
                             "Done: ID=1 GDB-PID=1001", "Free pool entry 1",
                             "GDB Pool process limit : 250", "GDB Pool process peak  : 0",
                             "GDB Pool process total : 1"}) {
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
}

using PoolDeath = Pool;

TEST_F(PoolDeath, LockingMistakesAreInternalErrors) {
    twoProcessors();
    gdbwProcessP gdb = qdxGetGdb(cpu0);
    qdxLockPoolGdb(platform->pool, gdb);
    // The death check runs its block in a child process, so here the GDB is still locked exactly
    // once and the unlock below succeeds.
    EXPECT_DEATH(
        {
            stdoutToStderr();
            qdxLockPoolGdb(platform->pool, gdb);
        },
        "Pool GDB already locked");
    qdxUnlockPoolGdb(platform->pool, gdb);
    EXPECT_DEATH(
        {
            stdoutToStderr();
            qdxUnlockPoolGdb(platform->pool, gdb);
        },
        "Attempt to unlock a pool GDB which is not locked");
    // An address that belongs to no pool entry, so the search for it has to fail.
    auto stranger = reinterpret_cast<gdbwProcessP>(0x1234);
    EXPECT_DEATH(
        {
            stdoutToStderr();
            qdxLockPoolGdb(platform->pool, stranger);
        },
        "Abort reached. Attempt to lock a non-existent pool GDB");
}

} // namespace
