// Instruction, register and memory tracing of the product on the built-in RISC-V model: the
// exact lines of a short known program (programs/trace.S), at optimisation levels 0 and 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "product_runner.h"

namespace {

using args = std::vector<std::string>;

// Only run() takes this path; the tests that need another program build their own argument list
// and call runProduct directly.
const std::string program = testProgram("trace");

// The fixed options come first and the test's own follow, so extra can hold both switches and
// switch-value pairs. env is a list of NAME=value strings. A caller that passes dir keeps
// ownership of it, and the product then runs with that directory instead of one made for this
// call.
productRun run(args extra, const std::vector<std::string> &env = {}, scratchDir *dir = nullptr) {
    args all = {"--nobanner", "--variant", "RV32I", "--program", program};
    all.insert(all.end(), extra.begin(), extra.end());
    // This directory is made even when dir is given. It lives until the return expression has been
    // evaluated, so it outlasts the run but is gone once the caller has the result.
    scratchDir own;
    return runProduct(all, dir ? dir->path() : own.path(), env);
}

// Splits at newlines and drops them. A final newline adds no empty entry and empty text gives an
// empty vector, but a blank line in the middle stays as an empty string, so comparisons with an
// expected list still notice it.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The instruction lines of trace.S, with the prefix and the address.
const std::vector<std::string> instructions = {
    "0x0000000000001000(_start): li      t0,5",
    "0x0000000000001004(_start+4): add     t1,t0,3",
    "0x0000000000001008(_start+8): auipc   t2,0x1",
    "0x000000000000100c(_start+c): add     t2,t2,28",
    "0x0000000000001010(_start+10): sw      t1,0(t2)",
    "0x0000000000001014(_start+14): lw      t3,0(t2)",
    "0x0000000000001018(_start+18): li      a0,0",
    "0x000000000000101c(_start+1c): li      a7,93",
    "0x0000000000001020(_start+20): ecall",
};

// Both ends are inclusive and index instructions, so last must not exceed 8. Since each
// instruction takes 4 bytes, index i is the one at 0x1000 + 4 * i: plainTrace(2, 3) gives the
// lines of 0x1008 and 0x100c.
std::vector<std::string> plainTrace(size_t first, size_t last) {
    std::vector<std::string> out;
    for (size_t i = first; i <= last; i++) {
        out.push_back("Info 'riscvZLKsim/cpu', " + instructions[i]);
    }
    return out;
}

// The whole list is compared, so a line that is missing, repeated, out of order or added by
// something else in the output fails the test.
TEST(ProductTrace, EveryInstructionIsTracedOnceBeforeItRuns) {
    productRun r = run({"--trace"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lines(r.output), plainTrace(0, 8));
}

// The values can be worked out by hand: auipc at 0x1008 adds 0x1000 to its own address and gives
// 0x2008, and adding 28 (0x1c) gives 0x2024, where the sw puts 8 and the lw reads it back. The li
// a0,0 has no change line because a0 already holds 0. The load's memory line comes before the line
// of the register it changes.
TEST(ProductTrace, CountsModesChangesAndMemoryAreIdenticalAtBothOptimisationLevels) {
    const std::vector<std::string> expected = {
        "Info 0: 'riscvZLKsim/cpu', 0x0000000000001000(_start): Machine li      t0,5",
        "Info   t0 00000000 -> 00000005",
        "Info 1: 'riscvZLKsim/cpu', 0x0000000000001004(_start+4): Machine add     t1,t0,3",
        "Info   t1 00000000 -> 00000008",
        "Info 2: 'riscvZLKsim/cpu', 0x0000000000001008(_start+8): Machine auipc   t2,0x1",
        "Info   t2 00000000 -> 00002008",
        "Info 3: 'riscvZLKsim/cpu', 0x000000000000100c(_start+c): Machine add     t2,t2,28",
        "Info   t2 00002008 -> 00002024",
        "Info 4: 'riscvZLKsim/cpu', 0x0000000000001010(_start+10): Machine sw      t1,0(t2)",
        "Info   MEMW 0x2024 0x2024 4 00000008",
        "Info 5: 'riscvZLKsim/cpu', 0x0000000000001014(_start+14): Machine lw      t3,0(t2)",
        "Info   MEMR 0x2024 0x2024 4 00000008",
        "Info   t3 00000000 -> 00000008",
        "Info 6: 'riscvZLKsim/cpu', 0x0000000000001018(_start+18): Machine li      a0,0",
        "Info 7: 'riscvZLKsim/cpu', 0x000000000000101c(_start+1c): Machine li      a7,93",
        "Info   a7 00000000 -> 0000005d",
        "Info 8: 'riscvZLKsim/cpu', 0x0000000000001020(_start+20): Machine ecall",
    };
    // One expected list serves both levels, so a difference in text, count or order between them
    // shows up as a failure of one of the two runs.
    for (const char *level : {"0", "2"}) {
        // With A the data reads and writes are listed but no instruction fetches; the next test
        // asks for those with X.
        productRun r = run({"--trace", "--traceshowicount", "--tracemode", "--tracechange",
                            "--tracemem", "A"},
                           {std::string("CORVANE_DBG_OPT_LEVEL=") + level});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(lines(r.output), expected) << "optimisation level " << level;
    }
}

// The 4-byte instruction is fetched as two halves of 2 bytes, low half first: 8313 at 0x1004 and
// 0032 at 0x1006 make the word 0x00328313, which encodes the add t1,t0,3 on the line above them.
// The memory lines carry the processor's name here, which they lack without --traceshowcpuname.
TEST(ProductTrace, FetchesAndTheCpuNameOnEveryLine) {
    // The low and high PC bounds are both inclusive, so giving the same address twice selects
    // exactly one instruction.
    productRun r = run({"--trace", "--tracemem", "X", "--traceshowcpuname", "--tracelowpc",
                        "0x1004", "--tracehighpc", "0x1004"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lines(r.output),
              (std::vector<std::string>{
                  "Info 'riscvZLKsim/cpu', " + instructions[1],
                  "Info 'riscvZLKsim/cpu',   MEMX 0x1004 0x1004 2 8313",
                  "Info 'riscvZLKsim/cpu',   MEMX 0x1006 0x1006 2 0032",
              }));
}

TEST(ProductTrace, TraceAfterAndCountSelectAWindowOfInstructions) {
    // Tracing starts after traceafter - 1 instructions and lasts tracecount instructions.
    productRun r = run({"--trace", "--traceafter", "3", "--tracecount", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    // With traceafter 3, two instructions pass untraced and the third, index 2, is the first line;
    // a count of 2 then ends the trace at index 3.
    EXPECT_EQ(lines(r.output), plainTrace(2, 3));
    // The same through the processor's itrace command.
    r = run({"--callcommand", "riscvZLKsim/cpu/itrace -on -after 5"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The command counts differently from the option: -after 5 lets five instructions pass, so the
    // first line is index 5, where --traceafter 5 would begin at index 4. No count is given, so
    // the trace runs on to the ecall.
    EXPECT_EQ(lines(r.output), plainTrace(5, 8));
}

// tracecount ends tracing; it does not start it.
TEST(ProductTrace, TraceCountStopsTracingThatTraceStarted) {
    productRun r = run({"--tracecount", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The output must be wholly empty, which also relies on the --nobanner that run() adds.
    EXPECT_EQ(r.output, "");
    r = run({"--trace", "--tracecount", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lines(r.output), plainTrace(0, 1));
    r = run({"--helpall"});
    // The two literals join into one search text, so the help has to carry the sentence unbroken,
    // without a line wrap inside it.
    EXPECT_NE(r.output.find("Stop tracing after this many instructions (--trace or --traceafter "
                            "starts it)"),
              std::string::npos)
        << r.output;
}

TEST(ProductTrace, RegistersAfterEachInstructionAndOnceMoreAtTheEnd) {
    productRun r = run({"--trace", "--traceregs"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> out = lines(r.output);
    // Stops the test before the indexes up to 11, and those counted back from the end, can reach
    // outside the vector.
    ASSERT_GE(out.size(), 12u) << r.output;
    // No dump before the first instruction; after it t0 holds 5 and the PC has moved on.
    EXPECT_EQ(out[0], plainTrace(0, 0)[0]);
    EXPECT_EQ(out[1], "Info 'riscvZLKsim/cpu' REGISTERS");
    // (sp depends on the length of the program's path, which pk puts on the stack.)
    EXPECT_EQ(out[2].substr(0, 33), " zero 00000000   ra 00000000   sp");
    EXPECT_EQ(out[3], "   tp 00000000   t0 00000005   t1 00000000   t2 00000000");
    // The dump shows the state after the instruction at 0x1000, so the PC is already that of the
    // next one.
    EXPECT_EQ(out[10], "   pc 00001004");
    EXPECT_EQ(out[11], plainTrace(1, 1)[0]);
    // The last dump follows the ecall.
    EXPECT_EQ(out[out.size() - 11], plainTrace(8, 8)[0]);
    // The PC has moved past the ecall at 0x1020, by its 4 bytes.
    EXPECT_EQ(out.back(), "   pc 00001024");
    // Counted back from the PC line, the register rows run from x28 to x31 upwards, so the fifth
    // line from the end is the row of x16 to x19. Its a7 is 93 (0x5d), set by the last li.
    EXPECT_EQ(out[out.size() - 5], "   a6 00000000   a7 0000005d   s2 00000000   s3 00000000");
}

TEST(ProductTrace, TheTraceFileTakesTheTraceAndTheConsoleStaysQuiet) {
    scratchDir dir;
    // The directory belongs to the test, so the trace file is still there to be read after the run
    // has returned.
    productRun r = run({"--trace", "--tracefile", dir.file("trace.log")}, {}, &dir);
    ASSERT_EQ(r.status, 0) << r.output;
    // The trace is moved to the file, not copied: an empty console shows that no line went to
    // both.
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(lines(readFile(dir.file("trace.log"))), plainTrace(0, 8));
}

TEST(ProductTrace, TheTraceBufferListsTheBlocksRunAtTheEnd) {
    productRun r = run({"--tracebuffer"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> out = lines(r.output);
    ASSERT_GE(out.size(), 3u) << r.output;
    // The nine instructions stand under one heading, as a single block that starts at instruction
    // count 0. Instruction i is therefore at index 2 + i, which puts the ecall at index 10.
    EXPECT_EQ(out[1], "'riscvZLKsim/cpu' iCount:0 VA:0x1000 ASID:0x0 mode:0 (MACHINE)");
    EXPECT_EQ(out[2], "    0x1000 li      t0,5");
    EXPECT_EQ(out[10], "    0x1020 ecall");
}

TEST(ProductTrace, WrittenRegistersAreTracedEvenWhenTheirValueStaysTheSame) {
    // li a0,0 writes 0 over 0: only the write trace shows it; sw and ecall write no register.
    std::vector<std::string> expected = {
        "Info 'riscvZLKsim/cpu', " + instructions[0],
        "Info   t0 00000000 -> 00000005",
        "Info 'riscvZLKsim/cpu', " + instructions[1],
        "Info   t1 00000000 -> 00000008",
        "Info 'riscvZLKsim/cpu', " + instructions[2],
        "Info   t2 00000000 -> 00002008",
        "Info 'riscvZLKsim/cpu', " + instructions[3],
        "Info   t2 00002008 -> 00002024",
        "Info 'riscvZLKsim/cpu', " + instructions[4],
        "Info 'riscvZLKsim/cpu', " + instructions[5],
        "Info   t3 00000000 -> 00000008",
        "Info 'riscvZLKsim/cpu', " + instructions[6],
        "Info   a0 00000000 -> 00000000",
        "Info 'riscvZLKsim/cpu', " + instructions[7],
        "Info   a7 00000000 -> 0000005d",
        "Info 'riscvZLKsim/cpu', " + instructions[8],
    };
    for (const char *level : {"0", "2"}) {
        // Adding --tracechange to --tracewrite must change nothing: a register that is written and
        // also changes still gets one line, not two.
        for (args flags : {args{"--trace", "--tracewrite"},
                           args{"--trace", "--tracewrite", "--tracechange"}}) {
            productRun r = run(flags, {std::string("CORVANE_DBG_OPT_LEVEL=") + level});
            ASSERT_EQ(r.status, 0) << r.output;
            // The number of flags in the message, 2 or 3, tells which of the two sets failed.
            EXPECT_EQ(lines(r.output), expected) << "optimisation level " << level << " "
                                                 << flags.size() << " flags";
        }
    }
    // Without the instruction trace there is nothing to add the lines to.
    productRun r = run({"--tracewrite"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

TEST(ProductTrace, PCCallbacksOfALibraryFireBeforeTheInstructionsTheyWatch) {
    scratchDir dir;
    // This calls runProduct directly because run() always names the trace program, while the
    // callbacks need their own program and the library that registers them.
    productRun r = runProduct({"--nobanner", "--variant", "RV32I", "--program", testProgram("pccb"),
                               "--extlib", ZLK_PC_CALLBACK_LIBRARY, "--trace"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    // Adds only the common prefix; the addresses and labels are those of the other program, so
    // plainTrace cannot supply these lines.
    auto line = [](const char *text) { return std::string("Info 'riscvZLKsim/cpu', ") + text; };
    // "twice" removes itself at its second call, so the third pass of the loop runs without it;
    // "never" is outside its condition. An entry without a condition reads as "clear".
    EXPECT_EQ(lines(r.output),
              (std::vector<std::string>{
                  "Info (PCCB_COND) never: 99 (accepted 1, bad text 0, no entry 0 (none)), "
                  "always: clear",
                  line("0x0000000000001000(_start): li      t0,3"),
                  "Info (PCCB_AT) twice at 0x1004 on riscvZLKsim/cpu",
                  line("0x0000000000001004(loop): add     t0,t0,-1"),
                  line("0x0000000000001008(loop+4): bnez    t0,1004"),
                  "Info (PCCB_AT) twice at 0x1004 on riscvZLKsim/cpu",
                  line("0x0000000000001004(loop): add     t0,t0,-1"),
                  line("0x0000000000001008(loop+4): bnez    t0,1004"),
                  line("0x0000000000001004(loop): add     t0,t0,-1"),
                  line("0x0000000000001008(loop+4): bnez    t0,1004"),
                  line("0x000000000000100c(loop+8): li      t1,1"),
                  line("0x0000000000001010(loop+c): li      t2,2"),
                  "Info (PCCB_AT) always at 0x1014 on riscvZLKsim/cpu",
                  line("0x0000000000001014(loop+10): nop"),
                  line("0x0000000000001018(loop+14): li      a0,0"),
                  line("0x000000000000101c(loop+18): li      a7,93"),
                  line("0x0000000000001020(loop+1c): ecall"),
              }));
}

// The bars give the call depth, and a return carries as many as the call it ends. The call at
// 0x1030 runs twice: the first time it has no prediction, the second time it has the hint 0x1034,
// and the return at 0x1040 goes there, so its line has no remark. The last return goes to 0x101c
// while the prediction was 0x1010, hence the mismatch.
TEST(ProductTrace, TheReturnPredictorReportsCallsAndReturnsWhenAsked) {
    // programs/predictor.S: the first pass through each call finds its return block not yet
    // translated; h returns elsewhere than its call predicted.
    const std::vector<std::string> expected = {
        "| 0x1000: CALL (uninitialized)",
        "|| 0x1030: CALL (uninitialized)",
        "|| 0x1040: RETURN 0x1034 (uninitialized)",
        "| 0x103c: RETURN 0x1004 (uninitialized)",
        "| 0x1004: CALL (uninitialized)",
        "|| 0x1030: CALL hint=0x1034",
        "|| 0x1040: RETURN 0x1034",
        "| 0x103c: RETURN 0x1008 (uninitialized)",
        "| 0x100c: CALL hint=0x1010",
        "| 0x104c: RETURN 0x101c (*** mismatch block=0x1010 ***)",
    };
    for (const char *level : {"0", "2"}) {
        scratchDir dir;
        productRun r = runProduct({"--nobanner", "--variant", "RV32I", "--program",
                                   testProgram("predictor")},
                                  dir.path(),
                                  {"CORVANE_DBG_CALL_RETURN=1",
                                   std::string("CORVANE_DBG_OPT_LEVEL=") + level});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(lines(r.output), expected) << "optimisation level " << level;
    }
    // The same program without the reporting variable prints nothing, so the lines above come from
    // that setting and not from the program.
    scratchDir dir;
    productRun r = runProduct({"--nobanner", "--variant", "RV32I", "--program",
                               testProgram("predictor")},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

// programs/superloop.S: the body's block goes on through its jump back into the loop test. The
// trace shows every instruction at its own address, in the order they run, exactly as with
// blocks that end at the jump.
TEST(ProductTrace, LoopContinuedThroughItsJumpIsTracedAtEveryAddress) {
    // Each call makes a directory of its own, so the two runs share no files, and env is the only
    // thing that differs between them.
    auto trace = [](const std::vector<std::string> &env) {
        scratchDir dir;
        return runProduct({"--nobanner", "--variant", "RV32I", "--program",
                           testProgram("superloop"), "--trace"},
                          dir.path(), env);
    };
    productRun on = trace({});
    productRun off = trace({"CORVANE_DBG_NO_SUPERBLOCKS=1"});
    ASSERT_EQ(on.status, 0) << on.output;
    // Comparing the raw text covers the order and the number of lines as well as each address.
    EXPECT_EQ(on.output, off.output);
    std::vector<std::string> all = lines(on.output);
    const std::string test = "Info 'riscvZLKsim/cpu', 0x0000000000001018(test): beq     a2,a3,1038";
    const std::string jump = "Info 'riscvZLKsim/cpu', 0x0000000000001034(test+1c): j       1018";
    // The loop makes 40 passes that end in the jump, and the test runs once more to leave for
    // 0x1038, hence 41 against 40. These fixed counts catch an error that both runs would share,
    // which comparing them with each other cannot.
    EXPECT_EQ(std::count(all.begin(), all.end(), test), 41);
    EXPECT_EQ(std::count(all.begin(), all.end(), jump), 40);
    // Each jump is followed by the test it goes to.
    for (size_t i = 0; i + 1 < all.size(); i++) {
        if (all[i] == jump) {
            EXPECT_EQ(all[i + 1], test) << "after line " << i;
        }
    }
}

} // namespace
