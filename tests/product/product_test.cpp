// The product binary end to end.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "product/model_dir_guard.h"
#include "product_runner.h"

namespace {

using args = std::vector<std::string>;

// Until every service of the engine that a run needs is wired into the product, a run ends early
// ("Abort reached"); the tests that need that part are skipped, saying why, rather than failing.
// The probes are runs that must end with status 0 once the product is complete.
struct probe {
    // True when the probe run exited with status 0; why is then empty.
    bool ready;
    // One line of the run's output, quoted by REQUIRE in the failure message.
    std::string why;
};

// Ready when the run ends well; otherwise the reason is the line that ended it.
probe probeRun(const args &arguments) {
    scratchDir dir;
    productRun run = runProduct(arguments, dir.path());
    if (run.status == 0) {
        return {true, ""};
    }
    // The reason starts at the abort message if there is one, otherwise at the start of the last
    // line. The search for that line begins two characters before the end to step over the final
    // newline: for "a\nfoo\n" (6 characters) it starts at 4, finds the newline at 1 and yields
    // "foo". Empty output gives an empty reason.
    size_t at = run.output.find("Abort reached");
    if (at == std::string::npos) {
        at = run.output.rfind('\n', run.output.size() >= 2 ? run.output.size() - 2 : 0);
        at = at == std::string::npos ? 0 : at + 1;
    }
    return {false, run.output.substr(at, run.output.find('\n', at) - at)};
}

const probe &engineStarts() {
    // A function-local static, so the child process runs once, at the first test that asks, and
    // later tests in the same process reuse the answer. The other probes below work the same way.
    static probe p = probeRun({"--signaturedumphelp"});
    return p;
}

const probe &processorBuilds() {
    // Listing the variants needs neither a program nor a variant, so a failure here points at
    // building the processor and not at missing options.
    static probe p = probeRun(withTestProcessor({"--showvariants"}));
    return p;
}

#if ZLK_HAVE_PROGRAMS
const probe &programRuns() {
    // The most demanding probe: it loads and simulates a program to its end. It depends on the
    // built test programs, hence the surrounding condition.
    static probe p = probeRun(
        withTestProcessor({"--variant", "TESTA", "--program", testProgram("exit0")}));
    return p;
}
#endif

const probe &moduleShows() {
    // Builds and prints the platform without simulating, so no program or variant has to be given.
    static probe p = probeRun(withTestProcessor({"--nosimulation", "--showmodule"}));
    return p;
}

// A product that cannot do what the test needs fails it, naming why.
#define REQUIRE(what)                                                                              \
    if (!what().ready)                                                                             \
    FAIL() << "the product cannot run this: " << what().why

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Fatal option errors: the message with its identifier, and status 1.
struct optionCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    args arguments;
    // Looked for separately from text: both must appear in the output, but not necessarily on the
    // same line.
    const char *id;
    const char *text;
    // Selects the probe that guards the case: true requires processorBuilds, false only
    // engineStarts.
    bool processor = true; // the case builds the test processor
};

// googletest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the structure.
void PrintTo(const optionCase &c, std::ostream *os) { *os << c.name; }

class ProductOptions : public testing::TestWithParam<optionCase> {};

TEST_P(ProductOptions, ReportAndFail) {
    const optionCase &c = GetParam();
    // The braces matter: REQUIRE expands to an if of its own, and without them the else would
    // attach to that one. Its FAIL returns from the test, so nothing below runs when the probe is
    // not ready.
    if (c.processor) {
        REQUIRE(processorBuilds);
    } else {
        REQUIRE(engineStarts);
    }
    scratchDir dir;
    productRun run = runProduct(c.arguments, dir.path());
    // Exactly 1 is expected: a child that could not be started gives 127, and one that died by a
    // signal gives -1.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, c.id)) << run.output;
    EXPECT_TRUE(contains(run.output, c.text)) << run.output;
}

// Must stay above optionCases, which copies it while both are being initialized in order of
// definition. It is just a path, so the table also compiles where the test programs are not built.
const std::string exit0 = testProgram("exit0");

// Several cases depend on what they leave out. NoVariant names x.elf, which does not exist in the
// fresh directory, yet expects the message about the variant, so that complaint has to come ahead
// of one about the file. WriterNeedsEnvironment passes no extra environment and expects
// --readmefile to be refused as a parse error, whereas the writer tests further down set a
// variable and have the option accepted. AddressBitsBeyondSixtyFour uses 65, the first width past
// the limit. MissingLibrary maps the exit extension to a name meant not to be found, then uses an
// option that needs it.
const optionCase optionCases[] = {
        optionCase{"NoProgram", {}, "FP_NPRG",
                   "No program was specified. Suggest --program <your program>", false},
        optionCase{"NoProgramWithVariant", {"--variant", "TESTA"}, "FP_NPRG", "Suggest --program", false},
        optionCase{"NoVariant", {"--program", "x.elf"}, "FP_NVAR",
                   "No variant was specified. Suggest --variant <chosen variant>. Use "
                   "-showvariants to see a list.", false},
        optionCase{"ParseError", {"--nosuchoption"}, "FP_PE", "Command Line Parse Error", false},
        optionCase{"BadMemory",
                   withTestProcessor({"--variant", "TESTA", "--program", exit0, "--memory", "zz"}),
                   "FP_MEM", "Error in memory configuration"},
        optionCase{"BadPriv",
                   withTestProcessor({"--variant", "TESTA", "--program", exit0, "--priv", "1:"}),
                   "FP_MEM", "Error in priv configuration"},
        optionCase{"AddressBitsBeyondSixtyFour",
                   withTestProcessor({"--variant", "TESTA", "--program", exit0, "--addressbits",
                                      "65"}),
                   "OP_BWI", "width 65 is illegal"},
        optionCase{"FinishCoverWithoutCover",
                   withTestProcessor({"--variant", "TESTA", "--program", exit0, "--finishcover",
                                      "main"}),
                   "FP_ONV",
                   "Option finishcover is not valid without -cover to turn on instruction coverage"},
        optionCase{"CountThresholdWithoutCover",
                   withTestProcessor({"--variant", "TESTA", "--program", exit0, "--countthreshold",
                                      "2"}),
                   "FP_ONV", "Option countthreshold is not valid"},
        optionCase{"CoverWithoutWhat",
                   withTestProcessor({"--variant", "TESTA", "--program", exit0, "--cover", "basic"}),
                   "FP_IOE", "Please specify which instructions or extensions to cover"},
        optionCase{"WriterNeedsEnvironment", {"--readmefile", "r.md"}, "FP_PE",
                   "Command Line Parse Error", false},
        optionCase{"MissingLibrary",
                   withTestProcessor({"--variant", "TESTA", "--program", exit0, "--vlnvmap",
                                      "riscv.zlk.org/intercept/exitControl/1.0=none.zlk.org/"
                                      "intercept/none/1.0",
                                      "--finishonaddress", "0x1000"}),
                   "FP_NLIB", "The extension library 'exit'"},
};

INSTANTIATE_TEST_SUITE_P(Errors, ProductOptions, testing::ValuesIn(optionCases),
                         [](const testing::TestParamInfo<optionCase> &info) {
                             // Without this function the tests would be numbered, and inserting a
                             // case would rename those after it.
                             return std::string(info.param.name);
                         });

TEST(Product, ShowVariantsNeedsNoProgramOrVariant) {
    REQUIRE(processorBuilds);
    scratchDir dir;
    productRun run = runProduct(withTestProcessor({"--showvariants"}), dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    // The two identifiers are those the option cases expect when a program or a variant is
    // missing; here neither may appear.
    EXPECT_FALSE(contains(run.output, "FP_NPRG")) << run.output;
    EXPECT_FALSE(contains(run.output, "FP_NVAR")) << run.output;
    // The newline is part of the match, so a longer variant name that merely begins with TESTA
    // does not count.
    EXPECT_TRUE(contains(run.output, "    TESTA\n")) << run.output;
    EXPECT_TRUE(contains(run.output, "    TESTB\n")) << run.output;
}

// Requests that need neither program nor variant: they print and end with status 0.
TEST(Product, HelpTextsNeedNothingElse) {
    REQUIRE(engineStarts);
    // Each option is paired with fragments that must all be in its output. Fragments with embedded
    // newlines also pin the line breaks, and the column spacing in the --cover line has to match
    // exactly.
    const std::pair<const char *, std::vector<const char *>> cases[] = {
        {"--signaturedumphelp",
         {"This is the signature dump extension library.",
          "--override riscvZLKsim/cpu/sigdump/ByteCount=<Size of region in bytes (must be "
          "granularity byte blocks)\n"}},
        {"--help",
         {"To run a program:\n    riscvZLKsim --variant <processor variant> --program <path to "
          "program>\n",
          "--cover                     string                Turn on functional coverage",
          "--memory"}},
    };
    for (const auto &[option, texts] : cases) {
        // A new directory and a new run for each option, so one help request cannot affect the
        // next.
        scratchDir dir;
        productRun run = runProduct({option}, dir.path());
        EXPECT_EQ(run.status, 0) << option << "\n" << run.output;
        EXPECT_FALSE(contains(run.output, "FP_NPRG")) << run.output;
        for (const char *text : texts) {
            EXPECT_TRUE(contains(run.output, text)) << text << "\n" << run.output;
        }
    }
}

#if ZLK_HAVE_PROGRAMS

// Runs end to end: the status, the banners and the statistics lines (--verbose) of a program
// that ends well, of one whose failure is reported (status 1), and of runs the simulator stops.
struct runCase {
    const char *program;
    // Appended after the arguments common to the whole table.
    args options;
    // The product's own exit status, which need not be the program's: exit3 ends with 3, the
    // product with 1.
    int status;
    std::vector<const char *> lines;
};

TEST(Product, RunsPrograms) {
    REQUIRE(programRuns);
    // The exit0 case pins exact figures: 2 instructions and a final program counter of 0x1004. The
    // exit3 case finds the program's status in the message alone, since the product itself returns
    // 1. The two spin cases are ended by a limit, which counts as success: 1000 instructions are
    // printed with a thousands separator as 1,000, and a limit of 0.001 seconds shows as 0.00
    // because the line has two decimals.
    const runCase cases[] = {
        {"exit0", {}, 0,
         {"riscvZLKsimDRAVO (64-Bit)", "riscvZLKsimDRAVO started: ",
          "Info CPU 'riscvZLKsim/cpu' STATISTICS", "Info   Type                  : ",
          "(TESTA)\n", "Info   Final program counter : 0x1004\n",
          "Info   Simulated instructions: 2\n", "Info SIMULATION TIME STATISTICS",
          "Info   Simulated time        : ", "riscvZLKsimDRAVO finished: "}},
        {"exit3", {}, 1, {"Error (TP_EXIT) Program failed with status 3"}},
        {"spin", {"--finishafter", "1000"}, 0, {"Info   Simulated instructions: 1,000\n"}},
        {"spin", {"--finishtime", "0.001"}, 0, {"Info   Simulated time        : 0.00 seconds"}},
    };
    for (const runCase &c : cases) {
        scratchDir dir;
        // Without --verbose the statistics lines that the table expects would not be asked for.
        args arguments = {"--variant", "TESTA", "--program", testProgram(c.program), "--verbose"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        productRun run = runProduct(withTestProcessor(arguments), dir.path());
        EXPECT_EQ(run.status, c.status) << c.program << "\n" << run.output;
        for (const char *line : c.lines) {
            EXPECT_TRUE(contains(run.output, line)) << line << "\n" << run.output;
        }
    }
}

// The parallel flags on the product's one-processor platform: the run is the serial one, the
// banner names the mode, and a quantum trace written in parallel mode can be compared against.
TEST(Product, ParallelFlagsRunTheProgram) {
    REQUIRE(programRuns);
    // The case with --parallelthreads 2 does not give --parallel and still expects the parallel
    // banner, so a thread count is enough to select the mode. Asking for 2000 threads goes over
    // the limit of 1024 but is expected to bring a warning and status 0, not an error. The spin
    // case checks that the instruction limit stays exact in parallel mode: 1,000, as in the serial
    // run.
    const runCase cases[] = {
        {"exit0", {"--parallel"}, 0, {"riscvZLKsimDRAVO Parallel finished: "}},
        {"exit0", {"--parallelmax"}, 0, {"riscvZLKsimDRAVO ParallelMAX finished: "}},
        {"exit0", {"--parallelthreads", "2", "--parallelopt", "7"}, 0,
         {"riscvZLKsimDRAVO Parallel finished: "}},
        {"exit0", {"--parallelperipherals", "--parallel"}, 0, {"Parallel finished: "}},
        {"exit0", {"--parallelthreads", "2000"}, 0,
         {"Warning (PCS_TMPC) specified number of parallel CPUs (2000) exceeds implementation "
          "limit (1024)"}},
        {"spin", {"--parallel", "--finishafter", "1000"}, 0,
         {"Info   Simulated instructions: 1,000\n"}},
    };
    for (const runCase &c : cases) {
        scratchDir dir;
        args arguments = {"--variant", "TESTA", "--program", testProgram(c.program), "--verbose"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        productRun run = runProduct(withTestProcessor(arguments), dir.path());
        EXPECT_EQ(run.status, c.status) << c.program << "\n" << run.output;
        EXPECT_EQ(run.output.find("Abort reached"), std::string::npos) << run.output;
        for (const char *line : c.lines) {
            EXPECT_TRUE(contains(run.output, line)) << line << "\n" << run.output;
        }
    }

    // The three runs below share one directory because the trace written by the first is the input
    // of the other two; their order matters.
    scratchDir dir;
    std::string vcd = dir.file("q.vcd");
    args write = {"--variant", "TESTA", "--program", testProgram("exit0"), "--parallel",
                  "--quantumtracefile", vcd};
    productRun first = runProduct(withTestProcessor(write), dir.path());
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(contains(first.output, "Writing quantum trace file")) << first.output;
    // The same file option serves both directions: alone it names the file to write, and together
    // with --quantumdifftime it names the file to read. The comparison starts at quantum 0, which
    // the message has to repeat.
    args compare = write;
    compare.insert(compare.end(), {"--quantumdifftime", "0"});
    productRun second = runProduct(withTestProcessor(compare), dir.path());
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(contains(second.output, "Reading quantum trace file")) << second.output;
    EXPECT_TRUE(contains(second.output, "Quantum compare started for quantum at 0"))
        << second.output;
    // Without parallel simulation there is nothing to compare with.
    args serial = {"--variant", "TESTA", "--program", testProgram("exit0"),
                   "--quantumtracefile", vcd, "--quantumdifftime", "0"};
    productRun third = runProduct(withTestProcessor(serial), dir.path());
    // Only the message is checked here; the run's exit status is left open.
    EXPECT_TRUE(contains(third.output, "Quantum compare requires parallel simulation and VCD "
                                       "file with which to compare"))
        << third.output;
}

#endif

// The fixed platform as --showmodule prints it: memories, their privileges and sizes, the bus.
struct layoutCase {
    args options;
    // Fragments that must all appear in the printed module.
    std::vector<const char *> present;
    // Fragments that must not appear, used to show that the default ram0 is gone once --memory is
    // given.
    std::vector<const char *> absent;
};

TEST(Product, MemoryLayouts) {
    REQUIRE(moduleShows);
    // The newline after some addresses is needed: "0xffffffff" without it would also match the
    // start of the 64-bit 0xffffffffffffffff, and "0xffff" would match either. In the --memory
    // cases the two regions adjoin, 0x0 to 0xffff and 0x10000 to 0x1ffff, and the suffix rw shows
    // up as priv 3 where the default memory shows 7.
    const layoutCase cases[] = {
        // The default: ram0 over the whole 32-bit space, both processor ports on bus1.
        {{},
         {"hier : \"riscvZLKsim/ram0\"", "priv : 7", "maxAddress : 0xffffffff\n",
          "BusPortConn : riscvZLKsim/cpu/INSTRUCTION", "BusPortConn : riscvZLKsim/cpu/DATA",
          "addrBits : 32"},
         {}},
        // 0 asks for the default width: the memory still spans the whole bus.
        {{"--addressbits", "0"}, {"maxAddress : 0xffffffff\n", "addrBits : 32"}, {}},
        {{"--addressbits", "64"},
         {"hier : \"riscvZLKsim/ram0\"", "maxAddress : 0xffffffffffffffff", "addrBits : 64"},
         {}},
        // Two uses of --memory make one list: an unnamed region (mem0) and ram1, no ram0.
        {{"--memory", "0x0:0xffff", "--memory", "ram1:0x10000:0x1ffff:rw"},
         {"hier : \"riscvZLKsim/mem0\"", "hier : \"riscvZLKsim/ram1\"", "priv : 3",
          "maxAddress : 0xffff\n"},
         {"riscvZLKsim/ram0"}},
        // One comma-separated value gives the same two memories.
        {{"--memory", "0x0:0xffff,ram1:0x10000:0x1ffff:rw"},
         {"hier : \"riscvZLKsim/mem0\"", "hier : \"riscvZLKsim/ram1\""},
         {"riscvZLKsim/ram0"}},
    };
    for (const layoutCase &c : cases) {
        scratchDir dir;
        // Needs no variant or program, so the layout options are the sole difference between the
        // cases.
        args arguments = {"--nosimulation", "--showmodule"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        productRun run = runProduct(withTestProcessor(arguments), dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        for (const char *text : c.present) {
            EXPECT_TRUE(contains(run.output, text)) << text << "\n" << run.output;
        }
        for (const char *text : c.absent) {
            EXPECT_FALSE(contains(run.output, text)) << text << "\n" << run.output;
        }
    }
}

TEST(Product, ReadmeAndVersionsWriters) {
    REQUIRE(processorBuilds);
    scratchDir dir;
    // Both writers are asked for in one run. The file names are relative and land in the scratch
    // directory, which is the product's working directory. The environment entry is what allows
    // the writer options.
    productRun run = runProduct(
        withTestProcessor({"--readmefile", "readme.md", "--versionsfile", "versions.md"}),
        dir.path(), {"CORVANE_FP_ALLOW_WRITER=1"});
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char *line : {"Setting variant to QX32R70N", "Setting add_Extensions to IEMAFDCSUNVBHKP",
                             "Writing 'readme' file 'readme.md'", "Written 'readme' file 'readme.md'",
                             "Writing 'versions' file 'versions.md'",
                             "Written 'versions' file 'versions.md'"}) {
        EXPECT_TRUE(contains(run.output, line)) << line << "\n" << run.output;
    }
    std::string versions = readFile(dir.file("versions.md"));
    // The opening of the versions file, character for character, from the supported specifications
    // to the first entries of the unsupported ones. The readme must contain this same text, so a
    // change in the wording affects both checks.
    const std::string expected =
        "## RISC-V Specifications currently supported in this riscvZLKsimDRAVO product\n"
        "- RISC-V - Instruction Set Manual, Volume I: User-Level ISA (user_version)\n"
        "    - Version 2.2 : User-level ISA version 2.2\n"
        "    - Version 20191213 : User-level ISA version 20191213\n"
        "\n"
        "- RISC-V - Instruction Set Manual, Volume II: Privileged Architecture (priv_version)\n"
        "    - Version 1.12 : Privileged architecture 1.12\n"
        "\n"
        "- RISC-V I Base ISA\n"
        "- RISC-V E Embedded ISA\n"
        "- RISC-V M Multiply/Divide\n"
        "- RISC-V A Atomic Instructions\n"
        "- RISC-V F Single precision floating point\n"
        "- RISC-V C Compressed instructions\n"
        "- RISC-V S Supervisor mode\n"
        "- RISC-V U User mode\n"
        "\n"
        "## Additional specifications available in Corvane simulators currently not supported in "
        "this product\n"
        "- RISC-V D Double precision floating point\n"
        "- RISC-V N User-level interrupts\n"
        "- RISC-V V Vector Extension  (vector_version)\n"
        "    - Version 1.0 : Not implemented\n"
        "\n";
    // Compares the start of the file only, so entries may follow. A missing or short file yields a
    // shorter string and fails here with both texts shown.
    EXPECT_EQ(versions.substr(0, expected.size()), expected);
    EXPECT_TRUE(contains(versions, "- RISC-V P DSP/SIMD Extension  (dsp_version)\n"
                                   "    - Version 1.0 : Not implemented\n\n"
                                   "- RISC-V Debug Module (debug_version)\n"
                                   "    - Version 0.13.2\n"
                                   "    - Version 0.14.0\n\n"))
        << versions;

    std::string readme = readFile(dir.file("readme.md"));
    // rfind with position 0 can match at the very start alone, which makes this a test for a
    // prefix.
    EXPECT_EQ(readme.rfind("# riscvZLKsimDRAVO\n## ", 0), 0u) << readme;
    EXPECT_TRUE(contains(readme, "Version   : ")) << readme;
    EXPECT_TRUE(contains(readme, expected)) << readme;
}

TEST(Product, WriterCannotOpenItsFile) {
    REQUIRE(processorBuilds);
    scratchDir dir;
    // The fresh scratch directory has no missing/dir, so opening the file fails for want of its
    // parent directory. The environment entry is still needed, or the option would be refused
    // before any file is opened.
    productRun run = runProduct(withTestProcessor({"--versionsfile", "missing/dir/v.md"}),
                                dir.path(), {"CORVANE_FP_ALLOW_WRITER=1"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "RMW_FWF")) << run.output;
    EXPECT_TRUE(contains(run.output, "Failed to open the file 'missing/dir/v.md'")) << run.output;
}

// The guard removes the model directory however the product ends, here by SIGKILL.
TEST(ProductGuard, RemovesTheDirectoryWhenTheProductIsKilled) {
    scratchDir dir;
    std::string models = dir.file("models");
    ASSERT_EQ(mkdir(models.c_str(), 0700), 0);
    // Files inside make the directory non-empty, so a plain rmdir would not be enough to remove
    // it.
    for (const char *name : {"_vfs_1.so", "_vfs_2.so"}) {
        FILE *f = fopen((models + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    pid_t product = fork();
    if (product == 0) {
        productGuardModelDirectory(models.c_str());
        // SIGKILL cannot be caught, so no exit handler or destructor of this child can do the
        // removal; it has to come from another process.
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    waitpid(product, &status, 0);
    // Confirms that the child really died by a signal and did not reach _exit, which would make
    // the rest of the test pointless.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The guard is not this process's child; wait (bounded) until it has done its work.
    for (int i = 0; i < 500 && std::filesystem::exists(models); i++) {
        // 500 rounds of 10 ms allow about 5 seconds; the loop ends as soon as the directory is
        // gone.
        usleep(10000);
    }
    EXPECT_FALSE(std::filesystem::exists(models));
    // The guard must take away the directory it was given and leave the parent alone.
    EXPECT_TRUE(std::filesystem::exists(dir.path()));
}

// A product started with its standard descriptors closed gives the guard's pipe one of them:
// the guard must still wait for the product's end, not remove the directory at once.
TEST(ProductGuard, KeepsTheDirectoryWhileAProductWithoutStandardDescriptorsRuns) {
    scratchDir dir;
    std::string models = dir.file("models");
    ASSERT_EQ(mkdir(models.c_str(), 0700), 0);
    // Tells the parent when the guard has been set up, so that the check below does not run too
    // early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child closes descriptors 0 to 2; if the pipe had one of those numbers, the child would
    // lose its means of reporting.
    ASSERT_GE(ready[0], 3);
    pid_t product = fork();
    if (product == 0) {
        close(ready[0]);
        for (int fd = 0; fd < 3; fd++) {
            // New descriptors take the lowest free numbers, so after this the guard's pipe lands
            // among 0 to 2.
            close(fd);
        }
        productGuardModelDirectory(models.c_str());
        char byte = 1;
        // Written after the guard call has returned, so the byte means that the guard is in place.
        if (write(ready[1], &byte, 1) != 1) {
            _exit(2);
        }
        // Keeps the product alive until the parent kills it.
        pause();
        _exit(0);
    }
    // Closes the parent's copy, so that it does not itself hold off the end of file in the read
    // below.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // Gives a guard that wrongly saw the product's end 300 ms to remove the directory. A shorter
    // pause could let the next check pass before the removal had happened.
    usleep(300000);
    EXPECT_TRUE(std::filesystem::exists(models));
    // Now the product really ends, and the same guard must do its work, again within about 5
    // seconds.
    kill(product, SIGKILL);
    int status = 0;
    waitpid(product, &status, 0);
    for (int i = 0; i < 500 && std::filesystem::exists(models); i++) {
        usleep(10000);
    }
    EXPECT_FALSE(std::filesystem::exists(models));
}

} // namespace
