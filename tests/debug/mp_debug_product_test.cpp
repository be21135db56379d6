// Source-level questions a model asks of the product (vmirtEvaluateCodeLocation,
// vmirtEvaluateGDBExpression), answered by the multiprocessor-debug layer: from the symbol tables
// for a processor without GDB, through gdb-multiarch otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/rsp_client.h"

namespace {

const std::string program = std::string(ZLK_DEBUGGEES) + "/debuggee.rv64.elf";

std::string hex(uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

TEST(MpDebugProduct, WithoutGdbCodeLocationsComeFromTheSymbolTables) {
    productProcess product({"--variant", "RV64GC", "--program", program, "--extlib",
                            ZLK_CODE_LOCATION_LIBRARY},
                           {"CORVANE_DEBUG_BASIC=1"});
    product.wait(120);
    std::string out = product.output();
    uint64_t add = symbolAddress(ZLK_RISCV_NM, program, "add");
    ASSERT_NE(add, 0u);
    for (const std::string &line :
         {"location add: 1 " + hex(add), std::string("location *0x80000000: 1 0x80000000"),
          std::string("location nothing_here: 0 0x0"),
          std::string("Code location 'nothing_here' cannot be resolved."),
          // No GDB, no expressions.
          std::string("expression counter + 41: 0 ''")}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_NE(out.find("Program exited with status 7"), std::string::npos) << out;
}

TEST(MpDebugProduct, WithGdbExpressionsAndLocationsAreAnsweredByGdb) {
    if (!*ZLK_GDB) {
        GTEST_SKIP() << "gdb-multiarch is not installed";
    }
    productProcess product({"--variant", "RV64GC", "--program", program, "--extlib",
                            ZLK_CODE_LOCATION_LIBRARY});
    EXPECT_NE(product.wait(120), -1) << "ended";
    std::string out = product.output();
    for (const char *line : {"expression counter + 41: 1 '41'",
                             // The call would run the processor inside its own callback.
                             "Unable to run application function on processor cpu",
                             "expression add(4, 5): 0 ''",
                             "location *0x80000000: 1 0x80000000", "location nothing_here: 0"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // GDB places the location of a function after its prologue.
    uint64_t add = symbolAddress(ZLK_RISCV_NM, program, "add");
    uint64_t main = symbolAddress(ZLK_RISCV_NM, program, "main");
    size_t at = out.find("location add: 1 0x");
    ASSERT_NE(at, std::string::npos) << out;
    uint64_t address = strtoull(out.c_str() + at + strlen("location add: 1 "), nullptr, 16);
    EXPECT_GT(address, add);
    EXPECT_LT(address, main);
    EXPECT_NE(out.find("Program exited with status 7"), std::string::npos) << out;
}

} // namespace
