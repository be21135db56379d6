// Saving a running platform at an instruction count and restoring it into a new run, on the real
// product and model, with a program that keeps a file open and grows its heap across the run.
// A restored run must carry on exactly as the uninterrupted run did: the same output from the
// save point on, exit status, instruction count, and the same state (registers, CSRs, memory)
// at a later instruction. States that do not fit the run are refused before it starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "product_runner.h"

namespace {

using args = std::vector<std::string>;

const std::string programs = ZLK_PROGRAMS;
constexpr int RUN_SECONDS = 120;

struct variantCase {
    const char *variant;
    std::string program;
};
const variantCase rv64 = {"RV64GC", programs + "/checkpoint.rv64.elf"};
const variantCase rv32 = {"RV32GC", programs + "/checkpoint.rv32.elf"};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

productRun runOn(const variantCase &v, const args &more, const scratchDir &dir) {
    args arguments = {"--variant", v.variant, "--program", v.program, "--verbose"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runProductFor(arguments, dir.path(), RUN_SECONDS);
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The checkpoint program's own lines.
bool isProgramLine(const std::string &line) {
    for (const char *word : {"phase ", "hash ", "read "}) {
        if (line.rfind(word, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> programLines(const std::string &output) {
    std::vector<std::string> lines;
    for (const std::string &line : linesOf(output)) {
        if (isProgramLine(line)) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The program's lines printed before the state was saved.
size_t linesBeforeSave(const std::string &output) {
    size_t count = 0;
    for (const std::string &line : linesOf(output)) {
        if (contains(line, "(FP_SSD)")) {
            return count;
        }
        if (isProgramLine(line)) {
            count++;
        }
    }
    ADD_FAILURE() << "no state was saved\n" << output;
    return count;
}

uint64_t instructions(const std::string &output) {
    for (const std::string &line : linesOf(output)) {
        if (size_t at = line.find("Simulated instructions:"); at != std::string::npos) {
            std::string digits;
            for (char c : line.substr(at)) {
                if (c >= '0' && c <= '9') {
                    digits += c;
                }
            }
            return std::stoull(digits);
        }
    }
    ADD_FAILURE() << "no instruction count\n" << output;
    return 0;
}

// A saved state with the memory records decoded into their non-zero bytes: two saves of the
// same state may cut memory into records at other places (regions split as they are used).
struct decodedState {
    std::vector<std::string> items;
    std::map<uint64_t, uint8_t> memory;
};

decodedState decode(const std::string &path) {
    decodedState state;
    std::vector<std::string> lines = linesOf(readFile(path));
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] == "+" && i + 3 < lines.size()) {
            uint64_t address = std::stoull(lines[i + 2], nullptr, 16);
            const std::string &data = lines[i + 3];
            size_t bytes = data.size() / 2;
            for (size_t k = 0; k < bytes; k++) {
                auto byte = uint8_t(std::stoul(data.substr(data.size() - 2 * (k + 1), 2), nullptr, 16));
                if (byte) {
                    state.memory[address + k] = byte;
                }
            }
            i += 3;
        } else if (lines[i] == "END_OF_STATE") {
            break; // the trailer counts the bytes of the records
        } else {
            state.items.push_back(lines[i]);
        }
    }
    return state;
}

void expectSameState(const std::string &expected, const std::string &actual) {
    decodedState a = decode(expected), b = decode(actual);
    ASSERT_FALSE(a.items.empty());
    EXPECT_EQ(a.items, b.items);
    EXPECT_TRUE(a.memory == b.memory) << "memory differs";
}

void expectRefused(const productRun &run, const std::string &message) {
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, message)) << message << "\n" << run.output;
    EXPECT_FALSE(contains(run.output, "Internal Abort")) << run.output;
    EXPECT_FALSE(contains(run.output, "Abort reached")) << run.output;
    EXPECT_TRUE(programLines(run.output).empty()) << "the program must not run\n" << run.output;
}

// For each save point: the saving run goes on unchanged, the restored run carries on from the
// save point, and both reach the same state at a later instruction as the uninterrupted run.
void checkRoundTrips(const variantCase &v) {
    scratchDir whole;
    productRun full = runOn(v, {}, whole);
    ASSERT_EQ(full.status, 0) << full.output;
    std::vector<std::string> expected = programLines(full.output);
    ASSERT_EQ(expected.size(), 5u) << full.output;
    std::string fileContents = readFile(whole.file("zlk_checkpoint_test.txt"));
    ASSERT_FALSE(fileContents.empty());
    uint64_t total = instructions(full.output);
    ASSERT_GT(total, 100000u);
    // A late point at which the uninterrupted run's state is the reference.
    uint64_t late = total - 2000;
    productRun reference = runOn(v, {"--savestate", "late.txt", "--saveafter", std::to_string(late)},
                                 whole);
    ASSERT_EQ(reference.status, 0) << reference.output;

    // Before the file is opened, with the file open and the heap growing, near the end.
    for (uint64_t at : {uint64_t(1000), total / 2, total - 20000}) {
        SCOPED_TRACE("saved after " + std::to_string(at) + " instructions");
        scratchDir dir;
        productRun saving =
            runOn(v, {"--savestate", "state.txt", "--saveafter", std::to_string(at)}, dir);
        EXPECT_EQ(saving.status, 0) << saving.output;
        EXPECT_EQ(programLines(saving.output), expected) << saving.output;
        EXPECT_EQ(instructions(saving.output), total);
        size_t before = linesBeforeSave(saving.output);

        productRun restored = runOn(v, {"--restorestate", "state.txt", "--savestate", "late.txt",
                                        "--saveafter", std::to_string(late)},
                                    dir);
        EXPECT_EQ(restored.status, 0) << restored.output;
        EXPECT_TRUE(contains(restored.output, "(FP_RSD)")) << restored.output;
        EXPECT_EQ(programLines(restored.output),
                  std::vector<std::string>(expected.begin() + long(before), expected.end()))
            << restored.output;
        EXPECT_EQ(instructions(restored.output), total);
        EXPECT_EQ(readFile(dir.file("zlk_checkpoint_test.txt")), fileContents);
        expectSameState(whole.file("late.txt"), dir.file("late.txt"));
    }
}

TEST(SaveRestore, RestoredRunsCarryOnExactlyRV64) { checkRoundTrips(rv64); }

TEST(SaveRestore, RestoredRunsCarryOnExactlyRV32) { checkRoundTrips(rv32); }

// The test modes save and restore before ever larger chunks of the run (at most 0x2000
// instructions with the modes 0x2001 and 0x2002): the simple mode the processor alone, the full
// mode the whole platform, around a trial run of each chunk. The run must not change at all.
TEST(SaveRestore, TestModesRestoreBetweenChunksWithoutChangingTheRun) {
    for (const variantCase &v : {rv64, rv32}) {
        scratchDir plain;
        productRun full = runOn(v, {}, plain);
        for (const char *mode : {"0x2001", "0x2002"}) {
            SCOPED_TRACE(std::string(v.variant) + " mode " + mode);
            scratchDir tested;
            args arguments = {"--variant", v.variant, "--program", v.program, "--verbose"};
            productRun run = runProduct(arguments, tested.path(),
                                        {std::string("CORVANE_DBG_SAVE_RESTORE_MODE=") + mode});
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(programLines(run.output), programLines(full.output)) << run.output;
            EXPECT_EQ(instructions(run.output), instructions(full.output));
            EXPECT_TRUE(contains(run.output, "Save/restore tests")) << run.output;
            // Only the full mode runs chunks on trial.
            EXPECT_EQ(contains(run.output, "Instructions run twice"), mode[5] == '2')
                << run.output;
            EXPECT_EQ(readFile(tested.file("zlk_checkpoint_test.txt")),
                      readFile(plain.file("zlk_checkpoint_test.txt")));
        }
    }
}

// A restore in the test modes leaves the trace as it was: the instruction trace switched on
// after three instructions, and the register changes, which compare with the values before each
// instruction across every restore.
TEST(SaveRestore, TheTraceIsTheSameInTheTestModes) {
    const std::string program = std::string(ZLK_PRODUCT_PROGRAMS) + "/trace.elf";
    auto traceOf = [&](const char *mode) {
        scratchDir dir;
        productRun run = runProduct({"--variant", "RV32I", "--program", program, "--trace",
                                     "--tracechange", "--traceafter", "3"},
                                    dir.path(),
                                    {std::string("CORVANE_DBG_SAVE_RESTORE_MODE=") + mode});
        EXPECT_EQ(run.status, 0) << run.output;
        std::vector<std::string> lines;
        for (const std::string &line : linesOf(run.output)) {
            if (line.rfind("Info ", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    std::vector<std::string> plain = traceOf("0");
    ASSERT_EQ(plain.size(), 11u);
    EXPECT_EQ(plain[0], "Info 'riscvZLKsim/cpu', 0x0000000000001008(_start+8): auipc   t2,0x1");
    EXPECT_EQ(plain[1], "Info   t2 00000000 -> 00002008");
    EXPECT_EQ(traceOf("1"), plain);
    EXPECT_EQ(traceOf("2"), plain);
}

// With banners (0x10) the test shows each chunk and the message switches instead of silencing
// messages: chunks double from one instruction with each test save, up to the limit in the mode's
// upper bits (0x100 here), and start again at one after 64 saves.
TEST(SaveRestore, TestModeChunksDoubleUpToTheModesLimit) {
    scratchDir dir;
    productRun run =
        runProduct({"--variant", "RV32I", "--program",
                    std::string(ZLK_PRODUCT_PROGRAMS) + "/twoquanta.elf"},
                   dir.path(), {"CORVANE_DBG_SAVE_RESTORE_MODE=0x112"});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<unsigned long> chunks;
    for (const std::string &line : linesOf(run.output)) {
        unsigned long chunk;
        if (sscanf(line.c_str(), "*** SAVE/RESTORE SLICE %lu ***", &chunk) == 1) {
            chunks.push_back(chunk);
        }
    }
    ASSERT_GT(chunks.size(), 65u) << run.output.substr(0, 2000);
    for (size_t i = 0; i < chunks.size(); i++) {
        unsigned long expected = 1ul << (i % 64);
        EXPECT_EQ(chunks[i], expected < 0x100 ? expected : 0x100) << i;
    }
    EXPECT_TRUE(contains(run.output, "*** MESSAGES OFF ***"));
    EXPECT_TRUE(contains(run.output, "*** MESSAGES ON ***"));
}

TEST(SaveRestore, StatesThatDoNotFitAreRefusedBeforeTheRun) {
    scratchDir dir;
    productRun saving = runOn(rv64, {"--savestate", "state.txt", "--saveafter", "200000"}, dir);
    ASSERT_EQ(saving.status, 0) << saving.output;
    std::string state = readFile(dir.file("state.txt"));
    ASSERT_TRUE(contains(state, "END_OF_STATE"));

    // Another variant.
    expectRefused(runOn(rv32, {"--restorestate", "state.txt"}, dir),
                  "(RISCV_SRV) The saved state is of variant RV64GC (RV64), but this processor is "
                  "variant RV32GC (RV32)");
    // Another set of extensions of the same variant.
    const variantCase imac = {"RV64IMAC", rv64.program};
    productRun withF = runOn(imac, {"--override", "riscvZLKsim/cpu/add_Extensions=F",
                                    "--savestate", "imacf.txt", "--saveafter", "1000"},
                             dir);
    ASSERT_EQ(withF.status, 0) << withF.output;
    expectRefused(runOn(imac, {"--restorestate", "imacf.txt"}, dir),
                  "(RISCV_SRE) The saved state has extensions");

    auto write = [&](const char *name, const std::string &text) {
        FILE *f = fopen(dir.file(name).c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    };
    // Cut short, in the middle and just before its end.
    write("half.txt", state.substr(0, state.size() / 2));
    expectRefused(runOn(rv64, {"--restorestate", "half.txt"}, dir),
                  "(OP_SRTR) 'half.txt' is not a complete saved platform state");
    write("short.txt", state.substr(0, state.size() - 3));
    expectRefused(runOn(rv64, {"--restorestate", "short.txt"}, dir), "(OP_SRTR)");

    // A section no part of the platform expects, in a file that is otherwise whole.
    size_t end = state.rfind("END_OF_STATE\n");
    std::string body = state.substr(0, end);
    size_t at = body.find("MODEL_VERSION\n");
    ASSERT_NE(at, std::string::npos);
    body.insert(at, "SURPRISE\n01\n");
    char trailer[40];
    snprintf(trailer, sizeof trailer, "END_OF_STATE\n%016zx\n", body.size());
    write("unknown.txt", body + trailer);
    expectRefused(runOn(rv64, {"--restorestate", "unknown.txt"}, dir),
                  "(SRE1) Expected 'MODEL_VERSION' but found 'SURPRISE' - terminating restore");

    // A register the processor does not have, and a register check that fails: the register
    // section sets the registers, the check section holds what they must read afterwards.
    auto rewritten = [&](const std::string &from, const std::string &to, size_t skip) {
        std::string text = state.substr(0, state.rfind("END_OF_STATE\n"));
        size_t found = 0;
        for (size_t i = 0; i <= skip; i++) {
            found = text.find(from, i ? found + 1 : 0);
        }
        EXPECT_NE(found, std::string::npos) << from;
        text.replace(found, from.size(), to);
        char end[40];
        snprintf(end, sizeof end, "END_OF_STATE\n%016zx\n", text.size());
        return text + end;
    };
    write("noreg.txt", rewritten("REGISTER\nra\n", "REGISTER\nbogus\n", 0));
    expectRefused(runOn(rv64, {"--restorestate", "noreg.txt"}, dir),
                  "(PC_NO_REG) Register 'bogus' not found");
    size_t check = state.find("START_CHECK");
    ASSERT_NE(check, std::string::npos);
    size_t ra = state.find("REGISTER\nra\n", check);
    ASSERT_NE(ra, std::string::npos);
    std::string value = state.substr(ra + 12, 16);
    std::string changed = value;
    changed[15] = changed[15] == '0' ? '1' : '0';
    write("check.txt", rewritten("REGISTER\nra\n" + value, "REGISTER\nra\n" + changed, 1));
    expectRefused(runOn(rv64, {"--restorestate", "check.txt"}, dir),
                  "(PC_RESTORE_CHK) Register 'ra' value mismatch after restore - expected:0x" +
                      changed + " actual:0x" + value);

    // No file at all.
    expectRefused(runOn(rv64, {"--restorestate", "missing.txt"}, dir),
                  "(OP_SROF) Cannot open 'missing.txt' to restore the state from");
}

// A state file edited in place (the trailer counts bytes only): the value that follows the item
// named key, with text written over it at offset (hexadecimal digits, last byte first).
std::string editedState(const std::string &state, const std::string &key, size_t offset,
                        const std::string &text) {
    std::string edited = state;
    size_t at = edited.find("\n" + key + "\n");
    EXPECT_NE(at, std::string::npos) << key;
    if (at != std::string::npos) {
        edited.replace(at + key.size() + 2 + offset, text.size(), text);
    }
    return edited;
}

void writeText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A state file is outside input: times and counts that no run can have are refused before the
// run starts, and none of them makes the restored run spin.
TEST(SaveRestore, TimesAndCountsNoRunCanHaveAreRefused) {
    scratchDir dir;
    productRun saving = runOn(rv64, {"--savestate", "state.txt", "--saveafter", "200000"}, dir);
    ASSERT_EQ(saving.status, 0) << saving.output;
    std::string state = readFile(dir.file("state.txt"));
    struct edit {
        const char *key;
        size_t offset;
        const char *text;
        const char *message;
    } edits[] = {
        // 80-bit times: about 1e4932 seconds, a NaN, minus one.
        {"thisSliceEnd", 0, "7ffe8000000000000000", "(PC_SRBT) Saved time 'thisSliceEnd'"},
        {"thisSliceEnd", 0, "7fffc000000000000000", "(PC_SRBT) Saved time 'thisSliceEnd'"},
        {"thisSliceSize", 0, "bfff8000000000000000", "(PC_SRBT) Saved time 'thisSliceSize'"},
        // A slice end far beyond any instruction count (about 1e15 seconds at 100 MIPS).
        {"thisSliceEnd", 0, "4030e35fa931a0000000", "(PC_SRBT) Saved time 'thisSliceEnd'"},
        {"baseTimeIndex", 0, "7fffffffffffffff", "(PC_SRBT) Saved slice index"},
        // The core records: a countdown above the largest one, an unknown stop reason, a NaN
        // derating factor, more halted instructions than counted ones.
        {"CORE1", 24, "ffffffff", "(PC_SRBC) Saved countdown of processor 'riscvZLKsim/cpu'"},
        {"CORE1", 22, "7f", "(PC_SRBC) Saved stop reason"},
        {"CORE2", 96, "7ff8000000000000", "(PC_SRBC) Saved derating factor"},
        {"CORE3", 64, "ffffffffffffffff", "(PC_SRBC) Saved halted or skipped instruction count"},
    };
    for (const edit &e : edits) {
        SCOPED_TRACE(std::string(e.key) + " " + e.text);
        writeText(dir.file("edited.txt"), editedState(state, e.key, e.offset, e.text));
        expectRefused(runOn(rv64, {"--restorestate", "edited.txt"}, dir), e.message);
    }
}

// A run is saved and restored wherever it stands, here between a load-reserved and the
// store-conditional that completes it: the store succeeds after the restore as it does without.
TEST(SaveRestore, AReservationHeldAtTheSaveHoldsAfterTheRestore) {
    for (const char *arch : {"rv64", "rv32"}) {
        SCOPED_TRACE(arch);
        const variantCase v = {std::string(arch) == "rv64" ? "RV64GC" : "RV32GC",
                               programs + "/atomic." + arch + ".elf"};
        scratchDir dir;
        productRun plain = runOn(v, {}, dir);
        ASSERT_EQ(plain.status, 0) << plain.output;
        productRun traced =
            runOn(v, {"--trace", "--traceshowicount", "--tracefile", "trace.txt"}, dir);
        ASSERT_EQ(traced.status, 0) << traced.output;
        // "Info <count>: 'riscvZLKsim/cpu', 0x...: lr.w ...": the count before the LR runs.
        uint64_t lr = 0;
        for (const std::string &line : linesOf(readFile(dir.file("trace.txt")))) {
            if (contains(line, ": lr.")) {
                lr = std::stoull(line.substr(5));
                break;
            }
        }
        ASSERT_NE(lr, 0u);
        std::string after = std::to_string(lr + 1);
        productRun saving = runOn(v, {"--savestate", "state.txt", "--saveafter", after}, dir);
        ASSERT_TRUE(contains(saving.output, "after " + after + " instructions")) << saving.output;
        productRun restored = runOn(v, {"--restorestate", "state.txt"}, dir);
        EXPECT_EQ(restored.status, 0) << restored.output;
        EXPECT_EQ(instructions(restored.output), instructions(plain.output));
    }
}

// The count at which a state is saved is the one the statistics report: instructions executed,
// which a fetch exception (here of the program's instruction page faults) does not add to.
TEST(SaveRestore, SavingCountsExecutedInstructions) {
    const variantCase v = {"RV64GC", programs + "/sv_tvec.rv64.elf"};
    scratchDir dir;
    productRun saving = runOn(v, {"--override", "riscvZLKsim/cpu/simulateexceptions=T",
                                  "--savestate", "state.txt", "--saveafter", "100"},
                              dir);
    EXPECT_EQ(saving.status, 0) << saving.output;
    EXPECT_TRUE(contains(saving.output, "(FP_SSD) Platform state saved to 'state.txt' after 100 "
                                        "instructions"))
        << saving.output;
    EXPECT_FALSE(contains(saving.output, "(FP_SNR)")) << saving.output;
    std::string state = readFile(dir.file("state.txt"));
    // The state records the fetch exceptions taken before the save as halted instructions.
    size_t core = state.find("\nCORE3\n");
    ASSERT_NE(core, std::string::npos);
    uint64_t halted = std::stoull(state.substr(core + 7 + 64, 16), nullptr, 16);
    EXPECT_GT(halted, 0u) << "the program takes fetch exceptions before the save";
}

// Standard input that cannot be moved to where the saved run had read it to is read from where
// it stands, with a warning.
TEST(SaveRestore, StandardInputThatCannotSeekIsReadFromWhereItStands) {
    const variantCase v = {"RV64GC", programs + "/stdin.rv64.elf"};
    scratchDir dir;
    productRun saving = runOn(v, {"--savestate", "state.txt", "--saveafter", "1000"}, dir);
    ASSERT_EQ(saving.status, 0) << saving.output;
    // The run's standard input is /dev/null: here it had read 40 bytes of a file.
    std::string state = readFile(dir.file("state.txt"));
    writeText(dir.file("read.txt"), editedState(state, "PK_STDIN_POSITION", 0,
                                                "0000000000000028"));
    productRun restored = runOn(v, {"--restorestate", "read.txt"}, dir);
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(contains(restored.output, "Warning (PK_RSIN) Standard input cannot be moved to "
                                          "byte 40, where the saved program had read it to"))
        << restored.output;
    EXPECT_TRUE(contains(restored.output, "lines=0 bytes=0 eof=1")) << restored.output;
}

// A time is the instruction count the processor reaches at that time (100 MIPS by default).
TEST(SaveRestore, SavingAtATimeIsSavingAtItsInstructionCount) {
    scratchDir dir;
    productRun byTime = runOn(rv64, {"--savestate", "time.txt", "--savetime", "0.02"}, dir);
    EXPECT_EQ(byTime.status, 0) << byTime.output;
    EXPECT_TRUE(contains(byTime.output, "saved to 'time.txt' after 2000000 instructions"))
        << byTime.output;
    productRun byCount = runOn(rv64, {"--savestate", "count.txt", "--saveafter", "2000000"}, dir);
    EXPECT_EQ(byCount.status, 0) << byCount.output;
    expectSameState(dir.file("count.txt"), dir.file("time.txt"));
    productRun slower = runOn(rv64, {"--override", "riscvZLKsim/cpu/mips=50", "--savestate",
                                     "slow.txt", "--savetime", "0.02"},
                              dir);
    EXPECT_TRUE(contains(slower.output, "after 1000000 instructions")) << slower.output;
}

TEST(SaveRestore, SaveOptionsNeedEachOtherAndAReachablePoint) {
    scratchDir dir;
    for (const args &wrong : {args{"--saveafter", "1000"}, args{"--savetime", "0.01"}}) {
        productRun alone = runOn(rv64, wrong, dir);
        EXPECT_EQ(alone.status, 1) << alone.output;
        EXPECT_TRUE(contains(alone.output, "(FP_SNF) " + wrong[0] + " needs --savestate <file>"))
            << alone.output;
        EXPECT_TRUE(programLines(alone.output).empty()) << alone.output;
    }
    productRun both = runOn(rv64, {"--savestate", "s.txt", "--saveafter", "5", "--savetime", "1"}, dir);
    EXPECT_EQ(both.status, 1) << both.output;
    EXPECT_TRUE(contains(both.output, "(FP_STA) --saveafter and --savetime cannot be given together"))
        << both.output;
    productRun negative = runOn(rv64, {"--savestate", "s.txt", "--savetime", "-1"}, dir);
    EXPECT_EQ(negative.status, 1) << negative.output;
    EXPECT_TRUE(contains(negative.output, "(FP_STN)")) << negative.output;

    productRun late = runOn(rv64, {"--savestate", "never.txt", "--saveafter", "1000000000000"}, dir);
    EXPECT_EQ(late.status, 0) << late.output;
    EXPECT_TRUE(contains(late.output, "(FP_SNR) The simulation ended before instruction "
                                      "1000000000000: no state saved to 'never.txt'"))
        << late.output;
    EXPECT_EQ(programLines(late.output).size(), 5u) << late.output;
    EXPECT_FALSE(std::ifstream(dir.file("never.txt")).good());

    productRun nowhere = runOn(rv64, {"--savestate", "no/such/dir/state.txt", "--saveafter", "1000"}, dir);
    EXPECT_EQ(nowhere.status, 1) << nowhere.output;
    EXPECT_TRUE(contains(nowhere.output, "(OP_SROF) Cannot open 'no/such/dir/state.txt'"))
        << nowhere.output;
    EXPECT_EQ(programLines(nowhere.output).size(), 5u) << nowhere.output;
}

} // namespace
