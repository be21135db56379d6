// customControl on a fake processor: custom-0 with funct3 0 prints the low byte of rs1 in
// place of the instruction; every other encoding stays the processor's (an illegal
// instruction).
#include "library_host.h"

#include <gtest/gtest.h>

namespace {

uint32_t custom(uint32_t opcode, uint32_t funct3, uint32_t rs1, uint32_t rd = 0) {
    return opcode | rd << 7 | funct3 << 12 | rs1 << 15;
}

TEST(CustomControl, CustomZeroFunct3ZeroPrintsTheLowByteOfRs1) {
    FakeProcessor cpu(64);
    cpu.write32(0x1000, custom(0x0b, 0, 10));    // a0
    cpu.write32(0x1004, custom(0x0b, 0, 31, 5)); // t6, with rd and rs2 ignored
    cpu.write32(0x1008, custom(0x0b, 0, 10) | 7u << 20);
    cpu.setReg("a0", 0x1234567848); // 'H'
    cpu.setReg("t6", 0x169);        // 'i'
    HostedLibrary lib("customControl");
    lib.construct(cpu);
    for (uint64_t pc : {0x1000, 0x1004}) {
        MorphResult r = lib.execute(pc);
        EXPECT_TRUE(r.callback);
        EXPECT_TRUE(r.replace);
    }
    cpu.setReg("a0", '\n');
    lib.execute(0x1008);
    EXPECT_EQ(cpu.output, "Hi\n");
    EXPECT_EQ(cpu.errors, 0);
}

TEST(CustomControl, OtherEncodingsStayTheProcessors) {
    FakeProcessor rv32e(32, true);
    const struct {
        const char *what;
        uint32_t encoding;
    } cases[] = {
        {"custom-0 funct3 1", custom(0x0b, 1, 10)},
        {"custom-0 funct3 7", custom(0x0b, 7, 10)},
        {"custom-1", custom(0x2b, 0, 10)},
        {"addi", 0x00050513},
        {"custom-0 with x20 on RV32E", custom(0x0b, 0, 20)},
    };
    HostedLibrary lib("customControl");
    lib.construct(rv32e);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rv32e.write32(0x2000, c.encoding);
        MorphResult r = lib.execute(0x2000);
        EXPECT_FALSE(r.callback);
        EXPECT_FALSE(r.replace);
    }
    rv32e.write16(0x3000,
                  0x000b & 0xffff); // a 2-byte parcel with custom-0's low bits is not 4 bytes
    EXPECT_FALSE(lib.execute(0x3000).callback);
    EXPECT_EQ(rv32e.output, "");
}

} // namespace
