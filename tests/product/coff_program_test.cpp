// Programs in the two COFF variants through --program: the readers are installed after ELF, so
// the product loads and runs them on a processor that accepts their machine codes, refuses them
// on one that does not, and names every format it knows for a file none of them accepts.
#include <gtest/gtest.h>

#include "../objfile/coff_writer.h"
#include "product_runner.h"

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// addi a0, zero, status; ecall: the test processor ends the run with that status.
coffTestFile exitProgram(bool ti, uint8_t status) {
    coffTestFile f;
    f.ti = ti;
    f.entry = 0x1000;
    uint32_t addi = uint32_t(status) << 20 | 10 << 7 | 0x13;
    std::vector<uint8_t> code;
    for (uint32_t insn : {addi, 0x73u}) {
        for (int i = 0; i < 4; i++) {
            code.push_back(uint8_t(insn >> 8 * i));
        }
    }
    f.sections = {{".text", 0x1000, 0x1000, 0x20, code}};
    f.symbols = {{"_start", 0x1000, 1, 2}};
    return f;
}

TEST(CoffPrograms, BothVariantsLoadAndRunThroughTheProgramFlag) {
    for (auto [ti, status] : {std::pair{true, 5}, std::pair{false, 6}}) {
        scratchDir dir;
        coffTestFile f = exitProgram(ti, uint8_t(status));
        std::string path = dir.file(ti ? "exit.tic" : "exit.coff");
        writeCoffImage(path, f.image());
        productRun run = runProduct(
            withTestProcessor({"--variant", "TESTA", "--program", path, "--verbose"}), dir.path());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, "Program failed with status " + std::to_string(status)))
            << run.output;
        EXPECT_TRUE(contains(run.output, std::string(ti ? "(OR_OFC)" : "(OR1_OFC)") +
                                             " Target 'riscvZLKsim/cpu' has object file read"))
            << run.output;
        EXPECT_FALSE(contains(run.output, "OR_ANC")) << run.output;
        EXPECT_FALSE(contains(run.output, "Internal Abort")) << run.output;
    }
}

TEST(CoffPrograms, TheRiscvModelRefusesTheirMachineCodes) {
    for (auto [ti, machine] : {std::pair{true, 40}, std::pair{false, 1750}}) {
        scratchDir dir;
        coffTestFile f = exitProgram(ti, 0);
        std::string path = dir.file("exit.out");
        writeCoffImage(path, f.image());
        productRun run = runProduct({"--variant", "RV64GC", "--program", path}, dir.path());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, "Error (OP_PNM) Program '" + path + "' is for ELF machine " +
                                             std::to_string(machine)))
            << run.output;
    }
}

// The reader that recognised the file gives the reason it refused it; no other format is tried
// and no "not recognised" follows.
TEST(CoffPrograms, ADamagedFileIsRefusedWithItsReason) {
    scratchDir dir;
    coffTestFile f = exitProgram(true, 0);
    f.optionalBytes = 12;
    std::string path = dir.file("damaged.tic");
    writeCoffImage(path, f.image());
    productRun run = runProduct(withTestProcessor({"--variant", "TESTA", "--program", path}),
                                dir.path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "(OR_MHD) COFF optional header is missing or not recognized"))
        << run.output;
    EXPECT_FALSE(contains(run.output, "not recognised")) << run.output;
    EXPECT_TRUE(contains(run.output, "(OP_FIP)")) << run.output;
    EXPECT_FALSE(contains(run.output, "Internal Abort")) << run.output;
}

} // namespace
