// The processor's mandatory extension on a fake processor: its two bus-fault nets. While the
// instruction net is high the processor fetches from an empty domain, while the data net is
// high it loads and stores through one (so that every access takes the engine's
// memory-exception path and becomes an access fault); when a net falls, the processor's own
// domain is back.
#include "library_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Extension : ::testing::Test {
    FakeProcessor cpu{32};
    HostedLibrary lib{"extension"};
    vmiNetPortP instruction = nullptr, data = nullptr;

    void SetUp() override {
        lib.construct(cpu);
        for (vmiNetPortP n = lib.attrs()->netPortsCB(lib.processor(), lib.object(), nullptr); n;
             n = lib.attrs()->netPortsCB(lib.processor(), lib.object(), n)) {
            EXPECT_EQ(n->type, (Uns32)vmi_NP_INPUT) << n->name;
            EXPECT_TRUE(n->netCB) << n->name;
            EXPECT_TRUE(n->handle) << n->name;
            if (!strcmp(n->name, "InstructionBusFault"))
                instruction = n;
            else if (!strcmp(n->name, "DataBusFault"))
                data = n;
            else
                ADD_FAILURE() << "unexpected net " << n->name;
        }
        ASSERT_TRUE(instruction && data);
    }
    void drive(vmiNetPortP net, uint64_t value) { net->netCB(net->userData, value); }
    bool empty(const FakeDomain *d) { return !d->memoryOf && d->bits == cpu.physical.bits; }
};

TEST_F(Extension, EachNetEmptiesOnlyItsOwnDomainWhileHigh) {
    drive(data, 1);
    EXPECT_TRUE(empty(cpu.dataDomain));
    EXPECT_EQ(cpu.codeDomain, &cpu.physical);
    drive(data, 0);
    EXPECT_EQ(cpu.dataDomain, &cpu.physical);

    drive(instruction, 1);
    EXPECT_TRUE(empty(cpu.codeDomain));
    EXPECT_EQ(cpu.dataDomain, &cpu.physical);
    drive(instruction, 0);
    EXPECT_EQ(cpu.codeDomain, &cpu.physical);
}

TEST_F(Extension, RepeatedAndOverlappingLevelsRestoreTheProcessorsDomains) {
    // A net driven high twice, any non-zero value as high, and both nets high at once in
    // either order: the fall of each net brings back exactly the domain it replaced.
    drive(data, 1);
    drive(data, 0xff);
    drive(instruction, 2);
    EXPECT_TRUE(empty(cpu.dataDomain));
    EXPECT_TRUE(empty(cpu.codeDomain));
    EXPECT_NE(cpu.codeDomain, cpu.dataDomain) << "each net has its own empty domain";
    drive(data, 0);
    EXPECT_EQ(cpu.dataDomain, &cpu.physical);
    EXPECT_TRUE(empty(cpu.codeDomain));
    drive(data, 0);
    drive(instruction, 0);
    EXPECT_EQ(cpu.codeDomain, &cpu.physical);
    EXPECT_EQ(cpu.dataDomain, &cpu.physical);
    // The empty domains are made once and used again.
    size_t made = cpu.created.size();
    drive(data, 1);
    drive(data, 0);
    EXPECT_EQ(cpu.created.size(), made);
}

} // namespace
