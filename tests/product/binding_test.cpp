// Engine services that extension libraries reach through their binding tables, on the real
// product and RISC-V model: renaming the processor, shared data between two libraries with
// chained listeners and a version every party must agree on, memory callbacks and address
// mapping.
#include <gtest/gtest.h>

#include "product_runner.h"

namespace {

// Runs the real product with pairs of extension libraries attached to one processor and judges
// them by the exit status and the tagged lines in the captured output. Each test picks its
// libraries, runWith turns them into command-line arguments and starts the product, and contains
// searches the result. The libraries do the checking inside the simulation, so a failed
// expectation prints the full output.
bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

productRun runWith(const std::vector<std::string> &libraries, const scratchDir &dir,
                   const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {"--variant", "RV64GC", "--program", ZLK_HELLO};
    args.insert(args.end(), more.begin(), more.end());
    for (const std::string &library : libraries) {
        // One option per library, in the order given, all bound to the same cpu; the tests list
        // the creator first.
        args.insert(args.end(), {"--extlib", "cpu=" + library});
    }
    return runProductFor(args, dir.path(), 60);
}

TEST(BindingTable, TwoLibrariesShareDataAndTheFirstSeesNamesAndMemory) {
    scratchDir dir;
    productRun run = runWith({ZLK_BINDING_CREATOR, ZLK_BINDING_JOINER}, dir);
    EXPECT_EQ(run.status, 0) << run.output;
    // Checked apart from the status, so that an abort message fails the test even if the run ends
    // with 0.
    EXPECT_FALSE(contains(run.output, "Abort reached")) << run.output;
    EXPECT_TRUE(contains(run.output, "Hello from RISC-V")) << run.output;
    EXPECT_TRUE(contains(run.output, "(BIND_NAME) renamed 'riscvZLKsim/cpu' to 'renamedByLibrary'"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "(BIND_FOUND) value 41")) << run.output;
    EXPECT_TRUE(contains(run.output, "(BIND_SHD) listeners gave 12, value 42"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "(BIND_MEM) writes seen: yes, reads seen: yes"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "(BIND_MAP) 0x80001000 maps: 1 to 0x80001000 in a domain"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "(BIND_ID) found by its id: yes")) << run.output;
    EXPECT_TRUE(contains(run.output, "(BIND_WATCH) a0 changes seen: yes")) << run.output;
}

TEST(BindingTable, TracingSharedDataReportsEachWriteOfTheListeners) {
    scratchDir dir;
    // The control run: without the option no trace line may appear, which ties the lines of the
    // second run to --traceshareddata.
    productRun quiet = runWith({ZLK_BINDING_CREATOR, ZLK_BINDING_JOINER}, dir);
    EXPECT_FALSE(contains(quiet.output, "SHD_TSD")) << quiet.output;
    productRun traced =
        runWith({ZLK_BINDING_CREATOR, ZLK_BINDING_JOINER}, dir, {"--traceshareddata"});
    EXPECT_EQ(traced.status, 0) << traced.output;
    EXPECT_TRUE(contains(traced.output, "Info (SHD_TSD) 'bindingProbe' id=7  listeners=2"))
        << traced.output;
}

TEST(BindingTable, AnotherVersionOfTheSharedDataEndsTheRun) {
    scratchDir dir;
    productRun run = runWith({ZLK_BINDING_CREATOR, ZLK_BINDING_OTHER}, dir);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "(SHD_ISH) Shared data versions incompatible (2.0 vs 1.0)"))
        << run.output;
    // Neither the second library's report nor the program's greeting may appear: the version
    // mismatch has to end the run before both.
    EXPECT_FALSE(contains(run.output, "BIND_OTHER")) << run.output;
    EXPECT_FALSE(contains(run.output, "Hello from RISC-V")) << run.output;
}

} // namespace
