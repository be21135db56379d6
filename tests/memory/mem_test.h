// Fixture shared by the memory model's tests: fresh fake services and accounts per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "mem_check.h"
#include "mem_fakes.h"
#include "memory/mem_internal.h"

class MemTest : public ::testing::Test {
  protected:
    // The region layouts these tests check are those of host-page demand windows; the wide
    // windows of first accesses to plain RAM have tests of their own.
    void SetUp() override {
        fakesReset();
        memEnsureInit();
        memStaticsInst.smallDemandWindows = true;
    }
    void TearDown() override { fakesTearDown(); }

    static memDomain *newDomain(const char *name = "bus", uint32_t bits = 32, bool quiet = false) {
        return memDomainCreate(&fakes.root, name, bits, quiet);
    }
    static memRegion *ram(memDomain *d, uint64_t low, uint64_t high) {
        EXPECT_TRUE(memDefineMemory(MEM_RAM, low, high, MEM_PRIV_RWX, d, "test"));
        return memFindInRegion(d, low);
    }
    // Maps [low, high] on demand as an artefact access asking for privileges priv.
    static uint32_t touch(memDomain *d, uint64_t low, uint64_t high, uint32_t priv = 0) {
        memRegion *cached = memEmptyRegion(d);
        return memGetRegionsForSimAddressesMap(low, high, d, &cached, priv);
    }
    static unsigned regionCount(memDomain *d) {
        unsigned n = 0;
        for (memRegion *r = d->firstRegion; r; r = r->next) {
            n++;
        }
        return n;
    }
};

#define EXPECT_CONSISTENT(d) EXPECT_EQ(memCheckDomain(d), "")

// An internal abort of the memory model: the child prints the message (on standard output, here
// joined to standard error) and exits with status 1.
#define EXPECT_MEM_ABORT(statement, regex)                                                         \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            fflush(stdout);                                                                        \
            dup2(2, 1);                                                                            \
            statement;                                                                             \
        },                                                                                         \
        ::testing::ExitedWithCode(1), regex)
