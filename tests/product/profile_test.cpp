// The self-profiler, hot blocks, the quantum trace, the call/return debug lines and the run
// statistics of the product on the built-in RISC-V model, each on a small program whose
// behaviour is known (programs/hotloop.S, calls.S, spin.S, bigcode.S).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "product_runner.h"

namespace {

using args = std::vector<std::string>;

productRun run(const char *program, args extra, const std::vector<std::string> &env = {},
               scratchDir *dir = nullptr) {
    args all = {"--nobanner", "--variant", "RV32I", "--program", testProgram(program)};
    all.insert(all.end(), extra.begin(), extra.end());
    scratchDir own;
    return runProduct(all, dir ? dir->path() : own.path(), env);
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

const std::string SEPARATOR(68, '-');

// The lines of the profile report between its heading and its last separator.
std::vector<std::string> profileEntries(const std::string &output) {
    std::vector<std::string> all = lines(output);
    std::vector<std::string> entries;
    for (size_t i = 0; i + 2 < all.size(); i++) {
        if (all[i] == SEPARATOR && all[i + 1] == "PROFILE REPORT" && all[i + 2] == SEPARATOR) {
            for (size_t j = i + 3; j < all.size() && all[j] != SEPARATOR; j++) {
                entries.push_back(all[j]);
            }
            return entries;
        }
    }
    return entries;
}

const std::string *findEntry(const std::vector<std::string> &entries, const std::string &name) {
    for (const std::string &e : entries) {
        if (e.rfind("    " + name + " ", 0) == 0) {
            return &e;
        }
    }
    return nullptr;
}

// hotlong runs 50,000,000 iterations of 8 xor, addi and bne: the samples fall on xor. The run
// keeps the loop out of the block's host code: there the back edge's bookkeeping is charged to
// bne, which then weighs about as much as the eight xor.
TEST(ProductProfile, SamplingNamesTheHotInstructionFirst) {
    productRun r = run("hotlong", {"--profile", "3"}, {"CORVANE_DBG_NO_LOOPS=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> entries = profileEntries(r.output);
    ASSERT_GE(entries.size(), 2u) << r.output;
    EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(    xor {16}[ 0-9]{4}\.\d\ds  \(riscvZLKsim/cpu\))")))
        << entries[0];
    EXPECT_TRUE(std::regex_match(entries.back(), std::regex(R"(    TOTAL TIME {9}[ 0-9]{4}\.\d\ds)")))
        << entries.back();
    EXPECT_LE(entries.size(), 4u) << "at most 3 entries and the total";
    EXPECT_EQ(r.output.find("Abort reached"), std::string::npos) << r.output;
}

// A run throttled to real time spends its time asleep, which the profile shows.
TEST(ProductProfile, WallclockSleepIsChargedToSleeping) {
    productRun r = run("spin", {"--wallclock", "--finishtime", "0.5", "--profile", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> entries = profileEntries(r.output);
    ASSERT_FALSE(entries.empty()) << r.output;
    EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(    \(sleeping\) {9}[ 0-9]{4}\.\d\ds)")))
        << entries[0];
}

// A negative setting also counts: every executed instruction is charged to its mnemonic.
TEST(ProductProfile, CountingModeCountsEveryInstructionOfEachMnemonic) {
    productRun r = run("hotcount", {"--profile", "-10"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> entries = profileEntries(r.output);
    const struct {
        const char *name;
        const char *count;
    } expected[] = {{"xor", "8,000,000"}, {"bne", "1,000,000"}, {"addi", "1,000,003"}};
    for (const auto &e : expected) {
        const std::string *line = findEntry(entries, e.name);
        ASSERT_NE(line, nullptr) << e.name << "\n" << r.output;
        std::string pattern = std::string("    ") + e.name + " +[ 0-9]{4}\\.\\d\\ds +" + e.count +
                              " +[ 0-9.]+(s|ms|ns|ps)/instruction \\(riscvZLKsim/cpu\\)";
        EXPECT_TRUE(std::regex_match(*line, std::regex(pattern))) << *line;
    }
    // Nodes of no processor (translation, the default) carry no name; the total counts the
    // executed instructions, lui and ecall included.
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(std::regex_match(entries.back(), std::regex(R"(    TOTAL {14}[ 0-9]{4}\.\d\ds {9}10,000,005)")))
        << entries.back();
}

TEST(ProductProfile, HotBlocksListTheLoopFirst) {
    // 10,000,000 instructions at 100 MIPS: one hundred slices, each ending inside the loop.
    productRun r = run("hotcount", {}, {"CORVANE_DBG_HOT=2"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> all = lines(r.output);
    auto at = std::find(all.begin(), all.end(), "riscvZLKsim/cpu HOT BLOCKS:");
    ASSERT_NE(at, all.end()) << r.output;
    ASSERT_NE(at + 1, all.end());
    EXPECT_TRUE(std::regex_match(*(at + 1), std::regex(R"(      1: 0x0000000000001008: +(99|100) hits)")))
        << *(at + 1);

    // One slice boundary inside the loop: one hit, in the singular.
    productRun once = run("twoquanta", {}, {"CORVANE_DBG_HOT=2"});
    ASSERT_EQ(once.status, 0) << once.output;
    EXPECT_NE(once.output.find("riscvZLKsim/cpu HOT BLOCKS:\n      1: 0x0000000000001008:        1 hit\n"),
              std::string::npos)
        << once.output;
}

// twoquanta runs 150,002 instructions: the quantum trace holds the slices at 0 and 1 ms.
TEST(ProductQuantumTrace, TheFileHoldsEverySliceInValueChangeDumpFormat) {
    scratchDir dir;
    productRun r = run("twoquanta", {"--quantumtracefile", "q.vcd"}, {}, &dir);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Info (PC_QTF) Writing quantum trace file 'q.vcd'"), std::string::npos)
        << r.output;
    std::vector<std::string> vcd = lines(readFile(dir.file("q.vcd")));
    const std::vector<std::string> header = {
        "$version",
        "Corvane Quantum Trace",
        "$end",
        "$comment corvane platform riscvZLKsim $end",
        "$timescale 100ps $end",
        "$scope module riscvZLKsim/cpu $end",
        "\t$var real 64 ! Quantum_Utilization $end",
        "\t$var real 64 \" Cumulative_Utilization $end",
        "\t$var integer 64 # PC $end",
        "\t$var string 0 $ Symbol $end",
        "$upscope $end",
        "$scope module JIT_Statistics $end",
        "\t$var real 64 % Dictionary_Usage $end",
        "\t$var integer 32 & Active_Blocks $end",
        "\t$var integer 32 ' Quantum_Block_Allocations $end",
        "\t$var integer 32 ( Quantum_Block_Deallocations $end",
        "\t$var integer 64 ) Cumulative_Block_Allocations $end",
        "\t$var integer 64 * Cumulative_Block_Deallocations $end",
        "$upscope $end",
        "$scope module Memory_Statistics $end",
        "\t$var integer 64 + Current_Memory_Usage $end",
        "\t$var integer 64 , Quantum_Memory_Allocation $end",
        "\t$var integer 64 - Quantum_Memory_Free $end",
        "\t$var integer 64 . Cumulative_Memory_Allocation $end",
        "\t$var integer 64 / Cumulative_Memory_Free $end",
        "$upscope $end",
        "$enddefinitions $end",
    };
    ASSERT_GT(vcd.size(), header.size());
    EXPECT_EQ(std::vector<std::string>(vcd.begin(), vcd.begin() + (long)header.size()), header);

    // The two slices, each with the values that changed.
    std::vector<std::vector<std::string>> slices;
    for (size_t i = header.size(); i < vcd.size(); i++) {
        if (vcd[i][0] == '#') {
            slices.push_back({});
        }
        ASSERT_FALSE(slices.empty()) << vcd[i];
        slices.back().push_back(vcd[i]);
    }
    ASSERT_EQ(slices.size(), 2u) << readFile(dir.file("q.vcd"));
    auto has = [](const std::vector<std::string> &slice, const std::string &line) {
        return std::find(slice.begin(), slice.end(), line) != slice.end();
    };
    EXPECT_EQ(slices[0][0], "#0");
    for (const char *line : {"r100 !", "r100 \"", "b1000000000000 #", "s_start $", "b0 &"}) {
        EXPECT_TRUE(has(slices[0], line)) << line;
    }
    // At 1 ms (10,000,000 ticks of 100 ps) 100,000 instructions have run: the loop's addi is next.
    EXPECT_EQ(slices[1][0], "#10000000");
    for (const char *line : {"b1000000101000 #", "sloop $"}) {
        EXPECT_TRUE(has(slices[1], line)) << line;
    }
    EXPECT_FALSE(has(slices[1], "r100 !")) << "an unchanged value is not written again";
    for (const auto &slice : slices) {
        for (size_t i = 1; i < slice.size(); i++) {
            EXPECT_TRUE(std::regex_match(slice[i], std::regex(R"((b[01]+|r\S+|s\S*) \S+)")))
                << slice[i];
        }
    }
}

// A run compared with a trace of many slices ends after the slice chosen for analysis, or where
// it first differs from the trace; neither waits for the program (spin never ends by itself).
TEST(ProductQuantumTrace, ComparedRunsEndAfterTheChosenSliceOrTheFirstDifference) {
    scratchDir dir;
    productRun written = run("spin", {"--parallel", "--quantumtracefile", "q.vcd",
                                      "--finishafter", "2000000"},
                             {}, &dir);
    ASSERT_EQ(written.status, 0) << written.output;
    ASSERT_GT(lines(readFile(dir.file("q.vcd"))).size(), 40u);

    auto compared = [&](const char *program, args extra) {
        args all = {"--nobanner", "--variant", "RV32I", "--program", testProgram(program),
                    "--parallel", "--quantumtracefile", "q.vcd"};
        all.insert(all.end(), extra.begin(), extra.end());
        return runProductFor(all, dir.path(), 60);
    };
    productRun same = compared("spin", {"--quantumdifftime", "0.01", "--verbose"});
    EXPECT_FALSE(same.timedOut);
    EXPECT_EQ(same.status, 0) << same.output;
    for (const char *line : {"Info (PC_QTCB) Quantum compare started for quantum at 0.01\n",
                             "Info (PC_QTCS) Quantum compare succeeded: rerun using "
                             "--quantumdifftime 0.00",
                             "Info   Simulated instructions: 1,100,000\n"}) {
        EXPECT_NE(same.output.find(line), std::string::npos) << line << same.output;
    }

    productRun other = compared("hotlong", {"--quantumdifftime", "0.01"});
    EXPECT_FALSE(other.timedOut);
    EXPECT_EQ(other.status, 1) << other.output;
    EXPECT_NE(other.output.find("Error (PC_QTCF) Quantum compare failed: rerun using "
                                "--quantumdifftime "),
              std::string::npos)
        << other.output;
}

TEST(ProductQuantumTrace, AnUnwritableFileIsFatalAndNamed) {
    productRun r = run("twoquanta", {"--quantumtracefile", "no/such/dir/q.vcd"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("(PC_BQTF) Could not open vcd file 'no/such/dir/q.vcd' for write"),
              std::string::npos)
        << r.output;
}

// Each call line names the call's address and the block the predictor expects to return to;
// each return line names the return's address and the address returned to.
TEST(ProductCallReturnDebug, CallsAndReturnsAreShownByDepth) {
    productRun r = run("calls", {}, {"CORVANE_DBG_CALL_RETURN=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> got;
    for (const std::string &line : lines(r.output)) {
        if (!line.empty() && line[0] == '|') {
            got.push_back(line);
        }
    }
    const std::vector<std::string> expected = {
        "| 0x1004: CALL (uninitialized)",
        "|| 0x1024: CALL (uninitialized)",
        "|| 0x1034: RETURN 0x1028 (uninitialized)",
        "| 0x1030: RETURN 0x1008 (uninitialized)",
        "| 0x1004: CALL hint=0x1008",
        "|| 0x1024: CALL hint=0x1028",
        "|| 0x1034: RETURN 0x1028",
        "| 0x1030: RETURN 0x1008",
        "| 0x1004: CALL hint=0x1008",
        "|| 0x1024: CALL hint=0x1028",
        "|| 0x1034: RETURN 0x1028",
        "| 0x1030: RETURN 0x1008",
    };
    EXPECT_EQ(got, expected) << r.output;
}

// A spinning program throttled to real time sleeps for most of half a second: the statistics
// count that sleep.
TEST(ProductStatistics, WallclockRunsReportTheirHostUtilization) {
    productRun r = run("spin", {"--wallclock", "--finishtime", "0.5", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex(R"(\nInfo   Host utilization      : \d+\.\d% \(wallclock enabled\)\n)")))
        << r.output;
    std::smatch elapsed;
    ASSERT_TRUE(std::regex_search(r.output, elapsed,
                                  std::regex(R"(Elapsed time          : (\d+\.\d\d) seconds)")))
        << r.output;
    EXPECT_GE(std::stod(elapsed[1]), 0.3) << "the run was throttled";

    productRun unthrottled = run("hotcount", {"--verbose"});
    ASSERT_EQ(unthrottled.status, 0) << unthrottled.output;
    EXPECT_EQ(unthrottled.output.find("Host utilization"), std::string::npos) << unthrottled.output;
}

// bigcode translates far more than the smallest dictionary (32 MB) holds when every register is
// written back after each instruction; the run still ends normally, with the warning.
TEST(ProductStatistics, AFullDictionaryIsReportedAtTheEnd) {
    const char *warning = "Warning (I86_DF) JIT code dictionary was full during this simulation - "
                          "consider increasing the code dictionary size from its current value "
                          "(32Mb) for better performance (up to a maximum value of 512Mb)";
    productRun full = run("bigcode", {"--dictsize", "32"}, {"CORVANE_DBG_OPT_LEVEL=0"});
    ASSERT_EQ(full.status, 0) << full.output;
    EXPECT_NE(full.output.find(warning), std::string::npos) << full.output;

    productRun roomy = run("hotcount", {"--dictsize", "32"});
    ASSERT_EQ(roomy.status, 0) << roomy.output;
    EXPECT_EQ(roomy.output.find("I86_DF"), std::string::npos) << roomy.output;
}

} // namespace
