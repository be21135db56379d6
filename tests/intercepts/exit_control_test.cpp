// exitControl on a fake processor: each condition ends the run at its instruction and no
// other, the ecall and the opcode are taken from the processor and pk, and the result
// register tells pass or fail by its convention.
#include "library_host.h"

#include <gtest/gtest.h>

namespace {

// MARKER is addi x0, x0, -1: it changes no register, just like NOP, but its encoding differs, so
// an onOpcode condition on it matches one address and none of the nops.
constexpr uint32_t NOP = 0x00000013, ECALL = 0x00000073, MARKER = 0xfff00013;

// A program of one instruction per address: nop, nop, ecall, c.nop, marker, nop, and the
// functions terminate and write_tohost (a nop each).
struct Program {
    FakeProcessor cpu;
    // Filled by put32 and put16 in call order, so the calls in the constructor must stay in
    // execution order. The tests walk this list instead of adding 4 to a pc, because the 2-byte
    // instruction at 0x100c puts the next one at 0x100e.
    std::vector<uint64_t> order; // the addresses in execution order

    explicit Program(unsigned xlen = 64, bool embedded = false) : cpu(xlen, embedded) {
        put32(0x1000, NOP);
        put32(0x1004, NOP);
        put32(0x1008, ECALL);
        put16(0x100c, 0x0001);
        put32(0x100e, MARKER);
        put32(0x1012, NOP);
        put32(0x2000, NOP);
        put32(0x3000, NOP);
        // Tests erase or add names here before they construct the library, to choose which lookups
        // succeed.
        cpu.symbols = {
            {"main", 0x1000}, {"done", 0x1012}, {"terminate", 0x2000}, {"write_tohost", 0x3000}};
    }
    void put32(uint64_t a, uint32_t v) {
        cpu.write32(a, v);
        order.push_back(a);
    }
    void put16(uint64_t a, uint16_t v) {
        cpu.write16(a, v);
        order.push_back(a);
    }
};

// One row per condition: params configures the library, and reason is the text expected after
// "Finishing at" in its message.
struct ExitCase {
    const char *what;
    std::map<std::string, std::string> params;
    uint64_t at;  // where the run finishes
    bool replace; // the instruction there is taken away
    const char *reason;
};

TEST(ExitControl, EachConditionFinishesAtItsInstructionOnly) {
    const ExitCase cases[] = {
        {"address", {{"address", "0x1012"}}, 0x1012, false, "address"},
        {"symbol", {{"symbol", "done"}}, 0x1012, false, "symbol 'done'"},
        {"4-byte opcode", {{"onOpcode", "0xfff00013"}}, 0x100e, true, "opcode 0xfff00013"},
        {"2-byte opcode", {{"onOpcode", "1"}}, 0x100c, true, "opcode 0x1"},
        {"terminate", {{"onTerminate", "1"}}, 0x2000, false, "terminate()"},
        {"write_tohost", {{"onWriteToHost", "1"}}, 0x3000, false, "write_tohost()"},
        {"ecall", {{"ecallResultReg", "10"}}, 0x1008, true, "ecall"},
    };
    // Each row gets a new program and a new library, so finishes starts at 0 and no condition
    // carries over from the row before.
    for (const ExitCase &c : cases) {
        SCOPED_TRACE(c.what);
        Program program;
        HostedLibrary exit("exitControl");
        exit.construct(program.cpu, c.params);
        EXPECT_EQ(program.cpu.errors, 0) << program.cpu.messages;
        // Walks the program up to the finishing address. For the ecall row, 0x1000 and 0x1004 must
        // leave no callback, no replacement and no finish, then 0x1008 must give all three.
        // Addresses after the finish are not executed.
        for (uint64_t pc : program.order) {
            MorphResult r = exit.execute(pc);
            EXPECT_EQ(r.callback != nullptr, pc == c.at) << std::hex << pc;
            EXPECT_EQ(r.replace, pc == c.at && c.replace) << std::hex << pc;
            EXPECT_EQ(program.cpu.finishes, pc == c.at ? 1 : 0) << std::hex << pc;
            if (pc == c.at)
                break;
        }
        EXPECT_EQ(program.cpu.finishStatus, 0);
        char line[80];
        // For the first row this gives "I EXIT_AT Finishing at address (0x1012)". The longest
        // reason, "opcode 0xfff00013", still fits well within the 80 bytes.
        snprintf(line, sizeof line, "I EXIT_AT Finishing at %s (0x%lx)\n", c.reason,
                 (unsigned long)c.at);
        EXPECT_NE(program.cpu.messages.find(line), std::string::npos) << program.cpu.messages;
        // Once finished, reaching it again reports nothing more.
        exit.execute(c.at);
        EXPECT_EQ(program.cpu.finishes, 1);
    }
}

TEST(ExitControl, WriteToHostIsAlsoFoundAsWriteToHost) {
    Program program;
    // With the usual name gone, only the alternative spelling can lead to 0x3000.
    program.cpu.symbols.erase("write_tohost");
    program.cpu.symbols["write_to_host"] = 0x3000;
    HostedLibrary exit("exitControl");
    exit.construct(program.cpu, {{"onWriteToHost", "1"}});
    exit.execute(0x3000);
    EXPECT_EQ(program.cpu.finishes, 1);
}

TEST(ExitControl, WithoutTheResultRegisterAnEcallIsLeftToPk) {
    Program program;
    HostedLibrary exit("exitControl");
    // An unrelated condition is set, so the library is active but has no reason to touch the ecall
    // at 0x1008.
    exit.construct(program.cpu, {{"address", "0x1012"}});
    MorphResult r = exit.execute(0x1008);
    EXPECT_FALSE(r.callback);
    EXPECT_FALSE(r.replace);
    EXPECT_EQ(program.cpu.finishes, 0);
}

// The register appears twice: number goes into the ecallResultReg parameter, while reg names it
// for setReg and in the expected message.
struct ResultCase {
    const char *reg;
    unsigned number;
    uint64_t value;
    bool pass;
    const char *text;
};

TEST(ExitControl, TheResultRegisterTellsPassOrFailByItsConvention) {
    // For gp and t3 only 1 passes, and a failing value holds the test number above bit 0: 0xb >> 1
    // is 5, 0x15 >> 1 is 10, and 0 fails as test 0. For a0 and s1, 0 passes and any other value is
    // itself the failure code, so 7 is reported as 7 and not shifted. The all-ones row checks that
    // the code is printed as an unsigned 64-bit number.
    const ResultCase cases[] = {
        {"gp", 3, 1, true, "I EXIT_PASS Test passed (gp = 1)"},
        {"gp", 3, (5 << 1) | 1, false, "E EXIT_FAIL Test 5 failed (gp = 0xb)"},
        {"gp", 3, 0, false, "E EXIT_FAIL Test 0 failed (gp = 0x0)"},
        {"t3", 28, 1, true, "I EXIT_PASS Test passed (t3 = 1)"},
        {"t3", 28, 0x15, false, "E EXIT_FAIL Test 10 failed (t3 = 0x15)"},
        {"a0", 10, 0, true, "I EXIT_PASS Test passed (a0 = 0)"},
        {"a0", 10, 1, false, "E EXIT_FAIL Test failed with code 1 (a0 = 0x1)"},
        {"a0", 10, 0xffffffffffffffffull, false,
         "E EXIT_FAIL Test failed with code 18446744073709551615 (a0 = 0xffffffffffffffff)"},
        {"s1", 9, 7, false, "E EXIT_FAIL Test failed with code 7 (s1 = 0x7)"},
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(std::string(c.reg) + " = " + std::to_string(c.value));
        Program program;
        HostedLibrary exit("exitControl");
        exit.construct(program.cpu, {{"ecallResultReg", std::to_string(c.number)}});
        program.cpu.setReg(c.reg, c.value);
        // The ecall both ends the run and triggers the report, so the register must be set before
        // this call.
        exit.execute(0x1008);
        EXPECT_EQ(program.cpu.finishes, 1);
        EXPECT_EQ(program.cpu.finishStatus, 0) << "pass or fail changes only the error count";
        EXPECT_EQ(program.cpu.errors, c.pass ? 0 : 1);
        EXPECT_NE(program.cpu.messages.find(c.text), std::string::npos) << program.cpu.messages;
    }
}

TEST(ExitControl, TheResultIsReportedWhereverTheRunEndsAtTheRegisterWidth) {
    Program program(32);
    HostedLibrary exit("exitControl");
    // Two settings work together: the symbol ends the run, and the register is still judged
    // although no ecall is executed.
    exit.construct(program.cpu, {{"ecallResultReg", "3"}, {"symbol", "done"}});
    // Cut to 32 bits the value is 1, a pass. Taken at 64 bits it would differ from 1 and be
    // reported as a failure.
    program.cpu.setReg("gp", 0xffffffff00000001ull); // only the low 32 bits are gp on RV32
    exit.execute(0x1012);
    EXPECT_EQ(program.cpu.finishes, 1);
    EXPECT_EQ(program.cpu.errors, 0) << program.cpu.messages;
    EXPECT_NE(program.cpu.messages.find("EXIT_PASS"), std::string::npos);
}

TEST(ExitControl, BadConfigurationsAreReportedAtStart) {
    // errors separates the severities: an E message counts as one error, while the W message for a
    // missing terminate() leaves the count at 0.
    struct Case {
        const char *what;
        std::map<std::string, std::string> params;
        bool embedded;
        const char *text;
        int errors;
    } cases[] = {
        {"undefined symbol",
         {{"symbol", "nowhere"}},
         false,
         "E EXIT_NSYM Symbol 'nowhere' is not defined by the program",
         1},
        {"no such register",
         {{"ecallResultReg", "32"}},
         false,
         "E EXIT_NREG ecallResultReg 32 is not a register of this processor",
         1},
        {"t3 on RV32E",
         {{"ecallResultReg", "28"}},
         true,
         "E EXIT_NREG ecallResultReg 28 is not a register of this processor",
         1},
        {"no terminate()", {{"onTerminate", "1"}}, false, "W EXIT_NTRM", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The embedded base has only x0 to x15, so register 28 is rejected there, although the
        // result table above accepts it on the full register file.
        Program program(64, c.embedded);
        // Removed for every row, but only the last one sets onTerminate, so the others are
        // unaffected.
        program.cpu.symbols.erase("terminate");
        HostedLibrary exit("exitControl");
        exit.construct(program.cpu, c.params);
        EXPECT_EQ(program.cpu.errors, c.errors);
        EXPECT_NE(program.cpu.messages.find(c.text), std::string::npos) << program.cpu.messages;
        // Nothing of it ends the run.
        for (uint64_t pc : program.order)
            exit.execute(pc);
        // The walk includes the ecall at 0x1008, so a rejected result register must not leave the
        // ecall condition active.
        EXPECT_EQ(program.cpu.finishes, 0);
    }
}

TEST(ExitControl, SymbolsOfAProgramLoadedAfterConstructionAreFoundAtTranslation) {
    Program program;
    // Must be cleared before construct, so that the library starts without a symbol table to
    // search.
    program.cpu.programLoaded = false;
    HostedLibrary exit("exitControl");
    exit.construct(program.cpu, {{"symbol", "done"}});
    EXPECT_EQ(program.cpu.errors, 0) << "nothing can be looked up yet";
    program.cpu.programLoaded = true;
    // An instruction other than the target runs first, after the program is loaded. It must
    // neither finish the run nor report the symbol as undefined.
    exit.execute(0x1000);
    exit.execute(0x1012);
    EXPECT_EQ(program.cpu.finishes, 1);
    EXPECT_EQ(program.cpu.errors, 0) << program.cpu.messages;
}

TEST(ExitControl, AFourByteInstructionAtTheEndOfCodeIsNotFetchedBeyond) {
    Program program;
    // The low two bits of 0x0073 are 11, which marks a 4-byte instruction, so its upper half would
    // have to come from 0x4002.
    program.cpu.write16(0x4000, ECALL & 0xffff); // the second parcel is not mapped
    HostedLibrary exit("exitControl");
    // Both conditions would match if the missing upper half were read as zero, since that gives
    // 0x00000073, the ecall encoding. Setting both checks that neither acts on an incomplete
    // fetch.
    exit.construct(program.cpu, {{"ecallResultReg", "10"}, {"onOpcode", "0x73"}});
    MorphResult r = exit.execute(0x4000);
    EXPECT_FALSE(r.callback);
    EXPECT_EQ(program.cpu.finishes, 0);
}

} // namespace
