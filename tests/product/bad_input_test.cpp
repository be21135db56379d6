// Bad input on the real product and model: values no parameter may take, programs for another
// machine or class, segments past the memory. Each ends at once with a message naming it and
// status 1, never with an internal fault, a hang or a run of the wrong program.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "product_runner.h"

namespace {

using args = std::vector<std::string>;

const std::string programs = ZLK_PROGRAMS;
const std::string hello64 = programs + "/hello.rv64.elf";
const std::string hello32 = programs + "/hello.rv32.elf";
constexpr int RUN_SECONDS = 30; // every case here ends within a second

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

productRun runOn(const std::string &variant, const std::string &program, const args &more,
                 const scratchDir &dir) {
    args arguments = {"--variant", variant, "--program", program};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runProductFor(arguments, dir.path(), RUN_SECONDS);
}

void expectRefused(const productRun &run, const std::string &message) {
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, message)) << message << "\n" << run.output;
    EXPECT_FALSE(contains(run.output, "Internal Abort")) << run.output;
    EXPECT_FALSE(contains(run.output, "Hello from RISC-V")) << "the program must not run\n"
                                                             << run.output;
}

// A copy of a 64-bit little-endian ELF file with a few bytes changed.
class elfCopy {
  public:
    explicit elfCopy(const std::string &from) {
        std::ifstream in(from, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    template <class T> T get(size_t at) const {
        T value;
        memcpy(&value, bytes_.data() + at, sizeof value);
        return value;
    }
    template <class T> void set(size_t at, T value) { memcpy(bytes_.data() + at, &value, sizeof value); }
    // The offset of the program header of the last loadable segment that is not code.
    size_t dataSegment() const {
        size_t found = 0;
        for (uint16_t i = 0; i < get<uint16_t>(56); i++) {
            size_t at = get<uint64_t>(32) + size_t(i) * get<uint16_t>(54);
            if (get<uint32_t>(at) == 1 && !(get<uint32_t>(at + 4) & 1)) {
                found = at;
            }
        }
        return found;
    }
    std::string save(const scratchDir &dir, const std::string &name) const {
        std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary).write(bytes_.data(), std::streamsize(bytes_.size()));
        return path;
    }

  private:
    std::vector<char> bytes_;
};

// NaN and the infinities pass every comparison with a limit (or meet none); they are refused
// like any value out of range, for the times and the rates alike.
TEST(BadInput, NonFiniteTimesAndRatesAreRefused) {
    const struct {
        args arguments;
        const char *formal;
        const char *value;
    } cases[] = {
        {{"--quantum", "nan"}, "riscvZLKsim/quantum", "nan"},
        {{"--quantum", "inf"}, "riscvZLKsim/quantum", "inf"},
        {{"--finishtime", "nan"}, "riscvZLKsim/finishtime", "nan"},
        {{"--timeprecision", "nan"}, "riscvZLKsim/timeprecision", "nan"},
        {{"--wallclockfactor", "nan"}, "riscvZLKsim/wallclockfactor", "nan"},
        {{"--override", "riscvZLKsim/cpu/mips=nan"}, "riscvZLKsim/cpu/mips", "nan"},
        {{"--override", "riscvZLKsim/cpu/mips=-inf"}, "riscvZLKsim/cpu/mips", "-inf"},
    };
    for (const auto &c : cases) {
        scratchDir dir;
        productRun run = runOn("RV64GC", hello64, c.arguments, dir);
        expectRefused(run, std::string("Fatal (OP_DNF) Parameter ") + c.formal + " double value " +
                               c.value + " is not a finite number");
    }
}

// The model runs ELF machine 243 of the class of its variant; anything else is refused before
// a byte of it is loaded.
TEST(BadInput, ProgramsForAnotherMachineOrClassAreRefused) {
    scratchDir dir;
    elfCopy arm(hello64);
    arm.set<uint16_t>(18, 40);
    const struct {
        std::string variant;
        std::string program;
        std::string message;
    } cases[] = {
        {"RV64GC", hello32,
         "Error (OP_PNC) Program '" + hello32 + "' is a 32-bit ELF file, which the 64-bit "
         "processor 'riscvZLKsim/cpu' (variant RV64GC) cannot run"},
        {"RV32GC", hello64,
         "Error (OP_PNC) Program '" + hello64 + "' is a 64-bit ELF file, which the 32-bit "
         "processor 'riscvZLKsim/cpu' (variant RV32GC) cannot run"},
        {"RV64GC", ZLK_PRODUCT,
         std::string("Error (OP_PNM) Program '") + ZLK_PRODUCT + "' is for ELF machine 62, which "
         "processor 'riscvZLKsim/cpu' (variant RV64GC, ELF machine 243) cannot run"},
        {"RV64GC", arm.save(dir, "arm.elf"),
         "Error (OP_PNM) Program '" + dir.file("arm.elf") + "' is for ELF machine 40"},
    };
    for (const auto &c : cases) {
        expectRefused(runOn(c.variant, c.program, {}, dir), c.message);
    }
    productRun fits = runOn("RV32GC", hello32, {}, dir);
    EXPECT_EQ(fits.status, 0) << fits.output;
    EXPECT_TRUE(contains(fits.output, "Hello from RISC-V")) << fits.output;
}

// A zero-filled segment of 4 GiB runs past the 32-bit bus: one message for the segment, and the
// run ends at once.
TEST(BadInput, ASegmentPastTheBusIsRefusedOnce) {
    scratchDir dir;
    elfCopy big(hello64);
    big.set<uint64_t>(big.dataSegment() + 40, 0x100000000ull);
    productRun run = runOn("RV64GC", big.save(dir, "big.elf"), {}, dir);
    expectRefused(run, "runs past the 32-bit address space it is loaded into: the segment is "
                       "not loaded");
    size_t messages = 0;
    for (size_t at = 0; (at = run.output.find("OR_", at)) != std::string::npos; at++) {
        messages++;
    }
    EXPECT_EQ(messages, 1u) << run.output;
}

// 1.75 GiB of zeros inside the bus cost no host memory until the program touches them: the load
// ends at once and the program runs.
TEST(BadInput, AHugeZeroFilledSegmentLoadsAtOnce) {
    scratchDir dir;
    elfCopy big(hello64);
    big.set<uint64_t>(big.dataSegment() + 40, 0x70000000ull);
    productRun run = runOn("RV64GC", big.save(dir, "big.elf"), {}, dir);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Hello from RISC-V")) << run.output;
}

// On a 64-bit bus a segment's zero part of nearly 128 TiB passes over untouched memory in one
// step: the load ends at once (piece by piece it took hours) and the program runs.
TEST(BadInput, ATerabyteZeroPartOnAWideBusLoadsAtOnce) {
    scratchDir dir;
    elfCopy big(hello64);
    big.set<uint64_t>(big.dataSegment() + 40, 0x7f0000001e34ull);
    productRun run = runOn("RV64GC", big.save(dir, "big.elf"), {"--addressbits", "64"}, dir);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Hello from RISC-V")) << run.output;
}

// A program must give its processor something to run, from an address it can run from: no
// loadable segment (none at all, or no program headers) and an odd entry (RISC-V instructions
// lie at even addresses) are refused before the run, never run as zeros or misaligned.
TEST(BadInput, ProgramsWithNothingToRunOrAnOddEntryAreRefused) {
    scratchDir dir;
    elfCopy noLoad(hello64);
    for (uint16_t i = 0; i < noLoad.get<uint16_t>(56); i++) {
        size_t at = noLoad.get<uint64_t>(32) + size_t(i) * noLoad.get<uint16_t>(54);
        if (noLoad.get<uint32_t>(at) == 1) {
            noLoad.set<uint32_t>(at, 4); // PT_LOAD becomes PT_NOTE
        }
    }
    elfCopy noHeaders(hello64);
    noHeaders.set<uint16_t>(56, 0);
    elfCopy odd(hello64);
    odd.set<uint64_t>(24, odd.get<uint64_t>(24) + 1);
    elfCopy odd32(hello32);
    odd32.set<uint32_t>(24, odd32.get<uint32_t>(24) + 1);
    const struct {
        std::string variant, program, message;
    } cases[] = {
        {"RV64GC", noLoad.save(dir, "noload.elf"),
         "Error (OP_PNL) Program '" + dir.file("noload.elf") + "' has no loadable segment with "
         "contents"},
        {"RV64GC", noHeaders.save(dir, "noheaders.elf"), "Error (OP_PNL)"},
        {"RV64GC", odd.save(dir, "odd.elf"),
         "Error (OP_PSA) Program '" + dir.file("odd.elf") + "' starts at 0x80000001, an address "
         "processor 'riscvZLKsim/cpu' cannot run from"},
        {"RV32GC", odd32.save(dir, "odd32.elf"), "Error (OP_PSA)"},
    };
    for (const auto &c : cases) {
        productRun run = runOn(c.variant, c.program, {}, dir);
        expectRefused(run, c.message);
        EXPECT_FALSE(contains(run.output, "Processor Exception")) << run.output;
    }
}

// An ELF file the reader recognises but refuses is reported with the reason, once: no reader
// after it is tried, and nothing says the file was not recognised.
TEST(BadInput, RefusedElfFilesAreReportedWithTheReasonAlone) {
    scratchDir dir;
    elfCopy elf(hello64);
    const uint64_t programHeaders = elf.get<uint64_t>(32);
    const uint16_t programHeaderSize = elf.get<uint16_t>(54);
    const uint16_t lastHeader = elf.get<uint16_t>(56) - 1;
    auto programHeader = [&](uint16_t i) { return programHeaders + size_t(i) * programHeaderSize; };
    size_t symtab = 0;
    for (uint16_t i = 0; i < elf.get<uint16_t>(60); i++) {
        size_t at = elf.get<uint64_t>(40) + size_t(i) * elf.get<uint16_t>(58);
        if (elf.get<uint32_t>(at + 4) == 2) {
            symtab = at;
        }
    }
    ASSERT_NE(symtab, 0u) << "the program has a symbol table";
    size_t load = programHeader(1);
    ASSERT_EQ(elf.get<uint32_t>(load), 1u) << "the second program header loads";
    const struct {
        const char *name;
        std::function<void(elfCopy &)> change;
        const char *message;
    } cases[] = {
        {"phdr", [&](elfCopy &e) { e.set<uint32_t>(programHeader(0), 6);
                                   e.set<uint32_t>(programHeader(lastHeader), 6); },
         "Error (OR_PD) Attempting to load more than one PT_PHDR"},
        {"interp", [&](elfCopy &e) { e.set<uint32_t>(programHeader(0), 3);
                                     e.set<uint32_t>(programHeader(lastHeader), 3); },
         "Error (OR_PD) Attempting to load more than one PT_INTERP"},
        {"offset", [&](elfCopy &e) { e.set<uint64_t>(load + 8, 0x7fff0000ull); },
         "Error (OR_SOF) Program header 1 of"},
        {"address", [&](elfCopy &e) { e.set<uint64_t>(load + 16, ~0xfffull);
                                      e.set<uint64_t>(load + 24, ~0xfffull); },
         "Error (OR_SAR) Program header 1 of"},
        {"entsize", [&](elfCopy &e) { e.set<uint64_t>(symtab + 56, 0); },
         "Error (OR_SEZ) Symbol table of"},
        {"link", [&](elfCopy &e) { e.set<uint32_t>(symtab + 40, 200); },
         "Error (OR_SSL) Symbol table of"},
        {"size", [&](elfCopy &e) { e.set<uint64_t>(symtab + 32, 0x10000000ull); },
         "Error (ELF_GETDATA)"},
    };
    for (const auto &c : cases) {
        elfCopy changed = elf;
        c.change(changed);
        productRun run = runOn("RV64GC", changed.save(dir, std::string(c.name) + ".elf"), {}, dir);
        expectRefused(run, c.message);
        EXPECT_FALSE(contains(run.output, "was not recognised")) << c.name << "\n" << run.output;
        size_t reasons = 0;
        for (size_t at = 0; (at = run.output.find(c.message, at)) != std::string::npos; at++) {
            reasons++;
        }
        EXPECT_EQ(reasons, 1u) << c.name << "\n" << run.output;
    }
}

} // namespace
