// Guest programs, state files and flags that would harm the host or mislead the user, on the real
// product and model: a program reaches no view of the simulator's process or the host's devices,
// a far heap costs no more than a near one, a state file cannot create or truncate files, and a
// run that ends before its program, or a flag that cannot be met, says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include "product_runner.h"

namespace {

using args = std::vector<std::string>;

const std::string programs = ZLK_PROGRAMS;
const std::string hello64 = programs + "/hello.rv64.elf";
constexpr int RUN_SECONDS = 60; // every case here ends within a few seconds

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
    EXPECT_FALSE(contains(run.output, "Abort reached")) << run.output;
    EXPECT_FALSE(contains(run.output, "Hello from RISC-V")) << "the program must not run\n"
                                                            << run.output;
}

// The program's own checks (pk_host.c) pass for RV64 and RV32, also through links in the
// working directory to /proc/self/mem, to /proc/self and to a device.
TEST(HostileInput, ProgramsReachNoViewOfTheSimulatorOrTheHostsDevices) {
    for (const char *arch : {"rv64", "rv32"}) {
        SCOPED_TRACE(arch);
        scratchDir dir;
        ASSERT_EQ(symlink("/proc/self/mem", dir.file("mem").c_str()), 0);
        ASSERT_EQ(symlink("/proc/self", dir.file("self").c_str()), 0);
        ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
        productRun run = runOn(std::string(arch) == "rv64" ? "RV64GC" : "RV32GC",
                               programs + "/pk_host." + arch + ".elf",
                               {"--argv", "mem", "self/environ", "zero"}, dir);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, "ok\n")) << run.output;
        EXPECT_TRUE(contains(run.output, "Warning (OS_HVR) Attempting to open 'mem' which is "
                                         "not a regular file of the host's file system"))
            << run.output;
    }
}

// brk asks for the whole range at once: on a 40- or 64-bit bus the heap grows by terabytes to just
// below the stack as fast as on a 32-bit one (page by page it took seconds to hours).
TEST(HostileInput, TheHeapGrowsFarOnWideBusesAtOnce) {
    for (const char *bits : {"32", "40", "64"}) {
        SCOPED_TRACE(bits);
        scratchDir dir;
        productRun run =
            runOn("RV64GC", programs + "/pk_brk.rv64.elf", {"--addressbits", bits}, dir);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0) << run.output;
    }
}

// pk saves open files to be opened again as they are, never created or truncated: a state file
// whose record asks for that is refused before the file is touched.
TEST(HostileInput, AStateFileThatWouldCreateOrTruncateAFileIsRefused) {
    scratchDir dir;
    productRun saving = runOn("RV64GC", programs + "/checkpoint.rv64.elf",
                              {"--savestate", "state.txt", "--saveafter", "300000"}, dir);
    ASSERT_EQ(saving.status, 0) << saving.output;
    std::string state = readFile(dir.file("state.txt"));
    std::string kept = readFile(dir.file("zlk_checkpoint_test.txt"));
    ASSERT_FALSE(kept.empty());
    // The record is fd, flags and position, shown as one hex number: the flags are its second
    // word from the right.
    size_t at = state.find("PK_FILE\n");
    ASSERT_NE(at, std::string::npos) << "no open file was saved";
    size_t flags = at + 8 + 16;
    ASSERT_EQ(state.substr(flags, 8), "00000002") << state.substr(at, 50);
    for (const char *changed : {"00000602", "00000202", "00000402", "00000003"}) {
        SCOPED_TRACE(changed);
        std::string bad = state;
        bad.replace(flags, 8, changed);
        FILE *f = fopen(dir.file("bad.txt").c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(bad.data(), 1, bad.size(), f);
        fclose(f);
        productRun run =
            runOn("RV64GC", programs + "/checkpoint.rv64.elf", {"--restorestate", "bad.txt"}, dir);
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_TRUE(contains(run.output, "(PK_RSFL) Saved open file 3")) << run.output;
        EXPECT_EQ(readFile(dir.file("zlk_checkpoint_test.txt")), kept);
    }
    productRun good =
        runOn("RV64GC", programs + "/checkpoint.rv64.elf", {"--restorestate", "state.txt"}, dir);
    EXPECT_EQ(good.status, 0) << good.output;
}

// Control-C stops the run at once and says so, with the status of a run that did not finish
// (the product always stops on control-C; --stoponcontrolc changes nothing).
TEST(HostileInput, ControlCEndsTheRunWithAnError) {
    for (bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "--stoponcontrolc" : "no flag");
        scratchDir dir;
        args arguments = {"--variant", "RV64GC", "--program", programs + "/spinloop.rv64.elf"};
        if (flag) {
            arguments.push_back("--stoponcontrolc");
        }
        productRun run = runProductInterrupted(arguments, dir.path(), 1500, RUN_SECONDS);
        EXPECT_FALSE(run.timedOut) << run.output;
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, "Error (FP_INT) The simulation was interrupted before "
                                         "the program finished"))
            << run.output;
    }
}

// A run ended by --finishafter or --finishtime says that the program did not finish; its status
// stays that of the run the user asked for. A run that ends by itself says nothing of the kind.
TEST(HostileInput, ALimitThatEndsTheRunSaysSo) {
    scratchDir dir;
    productRun count = runOn("RV64GC", hello64, {"--finishafter", "100"}, dir);
    EXPECT_EQ(count.status, 0) << count.output;
    EXPECT_TRUE(contains(count.output, "Info (FP_LIM) The simulation ended at the limit "
                                       "--finishafter set, before the program finished"))
        << count.output;
    productRun time =
        runOn("RV64GC", programs + "/spinloop.rv64.elf", {"--finishtime", "0.01"}, dir);
    EXPECT_EQ(time.status, 0) << time.output;
    EXPECT_TRUE(contains(time.output, "the limit --finishtime set")) << time.output;
    productRun whole = runOn("RV64GC", hello64, {"--finishafter", "100000000"}, dir);
    EXPECT_EQ(whole.status, 0) << whole.output;
    EXPECT_TRUE(contains(whole.output, "Hello from RISC-V")) << whole.output;
    EXPECT_FALSE(contains(whole.output, "FP_LIM")) << whole.output;
}

// A count is no count when it is negative (strtoull would read -1 as the largest number).
TEST(HostileInput, NegativeCountsAreRefused) {
    const struct {
        const char *flag, *parameter;
    } cases[] = {
        {"--finishafter", "maxinstructions"},
        {"--traceafter", "tracestart"},
        {"--tracecount", "tracecount"},
    };
    for (const auto &c : cases) {
        scratchDir dir;
        expectRefused(runOn("RV64GC", hello64, {c.flag, "-1"}, dir),
                      std::string("riscvZLKsim/cpu/") + c.parameter +
                          "' with '-1' which is not a legal Uns64 value");
    }
}

// Flags whose values cannot be met are refused with a message naming the flag as given.
TEST(HostileInput, FlagsThatCannotBeMetSayWhy) {
    scratchDir dir;
    productRun bare = runProductFor({"--variant", "RV64GC", "--program"}, dir.path(), RUN_SECONDS);
    EXPECT_EQ(bare.status, 1) << bare.output;
    EXPECT_TRUE(contains(bare.output, "Fatal (CF_RVE) --program requires a value")) << bare.output;
    expectRefused(runOn("RV64GC", hello64, {"--ecallresultreg", "99"}, dir),
                  "Error (FP_ERR) --ecallresultreg 99 names no register");
    expectRefused(runOn("RV64GC", hello64, {"--memory", "0x0:0xffffffffffffffff"}, dir),
                  "Error (FP_MBB) --memory range 0x0:0xffffffffffffffff runs past the 32-bit "
                  "address bus (highest address 0xffffffff)");
    expectRefused(runOn("RV64GC", hello64, {"--priv", "0x0:0x100000000:r"}, dir),
                  "Error (FP_MBB) --priv range 0x0:0x100000000 runs past the 32-bit address bus");
    // The same ranges on a bus that holds them.
    productRun wide = runOn("RV64GC", hello64,
                            {"--addressbits", "64", "--memory", "0x0:0xffffffffffffffff"}, dir);
    EXPECT_EQ(wide.status, 0) << wide.output;
    // Two programs that both set the start: loaded as asked, with a word on which start counts.
    productRun two = runOn("RV64GC", hello64, {"--program", programs + "/argv.rv64.elf"}, dir);
    EXPECT_TRUE(contains(two.output, "Warning (OP_PTW) Programs '" + hello64 + "' and '" +
                                         programs +
                                         "/argv.rv64.elf' are both loaded onto "
                                         "processor 'riscvZLKsim/cpu'"))
        << two.output;
}

// A path that is no program file says what it is: "was not found" only when nothing is there.
TEST(HostileInput, PathsThatAreNoProgramsSayWhatTheyAre) {
    scratchDir dir;
    ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
    const struct {
        std::string path, message;
    } cases[] = {
        {dir.path(), "Error (OR_FNR) File '" + dir.path() + "' is a directory, not a program"},
        {"/dev/null", "Error (OR_FNR) File '/dev/null' is a device, FIFO or socket, not a program"},
        {"/dev/zero", "Error (OR_FNR) File '/dev/zero' is a device, FIFO or socket, not a program"},
        {"loop1", "Error (OR_FNR) File 'loop1' cannot be read: Too many levels of symbolic links"},
        {"absent.elf", "Error (OR_FNF) File 'absent.elf' was not found."},
    };
    for (const auto &c : cases) {
        productRun run = runOn("RV64GC", c.path, {}, dir);
        expectRefused(run, c.message);
        EXPECT_FALSE(contains(run.output, "was not found") && c.path != "absent.elf") << run.output;
    }
}

} // namespace
