// The functions a program may call by name when the platform's intercepts are enabled: the
// product runs programs/krv.S on the built-in RISC-V model, whose calls of _krvProcessorId,
// _krvExchange and _krvReport reach the engine instead of the program's stubs.
#include <gtest/gtest.h>

#include "product_runner.h"

namespace {

productRun runKrv(std::vector<std::string> extra) {
    scratchDir dir;
    std::vector<std::string> args = {"--nobanner", "--variant", "RV32I", "--program",
                                     testProgram("krv")};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProduct(args, dir.path());
}

TEST(ProgramIntercepts, CallsReachTheEngineOnlyWhenEnabled) {
    productRun on = runKrv({"--corvaneintercepts"});
    EXPECT_EQ(on.status, 0) << on.output;
    // Processor id 0 and the two words exchanged in memory.
    EXPECT_NE(on.output.find("C\n"), std::string::npos) << on.output;
    // _krvReport printed the registers, the program counter among them.
    EXPECT_NE(on.output.find("pc"), std::string::npos) << on.output;

    productRun off = runKrv({});
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_NE(off.output.find("V\n"), std::string::npos) << off.output;
}

} // namespace
