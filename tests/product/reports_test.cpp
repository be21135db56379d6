// The connectivity reports of the product's fixed platform: the bus with its memories and the
// processor's ports, and the memory domain behind it, printed before the program runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "product_runner.h"

namespace {

const std::string hello = ZLK_HELLO;

// Two memories from --memory, so that each shows its own range and privileges. The regions the
// loader and the stack reached first are mapped in 256 KB stretches, or in host pages with
// CORVANE_DBG_NO_WIDE_DEMAND_MAP.
TEST(Reports, ShowBusesAndShowDomainsPrintTheFixedPlatform) {
    struct {
        std::vector<std::string> env;
        const char *mapped;
    } cases[] = {
        {{},
         "      2:     0x80000000:0x8003ffff type:RAM  priv:rwx raw:rwx opt:rw cb:... "
         "device:.. align:.. flags:MD.. blocks:0   \n"
         "      3:     0x80040000:0xfffbffff type:RAM  priv:rwx raw:rwx opt:.. cb:... "
         "device:.. align:.. flags:.... blocks:0   \n"
         "      4:     0xfffc0000:0xffffffff type:RAM  priv:rwx raw:rwx opt:rw cb:... "
         "device:.. align:.. flags:MD.. blocks:0   \n"},
        {{"CORVANE_DBG_NO_WIDE_DEMAND_MAP=1"},
         "      2:     0x80000000:0x80002fff type:RAM  priv:rwx raw:rwx opt:rw cb:... "
         "device:.. align:.. flags:MD.. blocks:0   \n"
         "      3:     0x80003000:0xffffefff type:RAM  priv:rwx raw:rwx opt:.. cb:... "
         "device:.. align:.. flags:.... blocks:0   \n"
         "      4:     0xfffff000:0xffffffff type:RAM  priv:rwx raw:rwx opt:rw cb:... "
         "device:.. align:.. flags:MD.. blocks:0   \n"},
    };
    for (const auto &c : cases) {
        scratchDir dir;
        productRun run = runProduct({"--variant", "RV64GC", "--program", hello, "--nobanner",
                                     "--showbuses", "--showdomains", "--memory",
                                     "low:0:0x7fffffff:rw,high:0x80000000:0xffffffff:rwx"},
                                    dir.path(), c.env);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output,
                  std::string("BUS CONNECTIONS: riscvZLKsim/bus1   (0:0xffffffff)\n"
                              "    memory           riscvZLKsim/high      (rwx) "
                              "(0x80000000:0xffffffff)\n"
                              "    memory           riscvZLKsim/low       (rw-) (0x0:0x7fffffff)\n"
                              "    DATA             master on riscvZLKsim/cpu     \n"
                              "    INSTRUCTION      master on riscvZLKsim/cpu     \n"
                              "\n"
                              "BUS riscvZLKsim/bus1: DOMAIN riscvZLKsim/bus1 REGIONS:\n"
                              "      1:     0x00000000:0x7fffffff type:RAM  priv:rw- raw:rw- "
                              "opt:.. cb:... device:.. align:.. flags:.... blocks:0   \n") +
                      c.mapped + "\nHello from RISC-V (64-bit)\n");
    }
}

// The fixed platform has no nets, packet networks or FIFOs: their listings print nothing, and
// like every listing they end the run before the program.
TEST(Reports, ListingsOfAPlatformWithoutNetsPrintNothingAndSkipTheRun) {
    for (const char *flag : {"--shownet", "--showpacketnet", "--showfifo"}) {
        scratchDir dir;
        productRun run =
            runProduct({"--variant", "RV64GC", "--program", hello, "--nobanner", flag}, dir.path());
        EXPECT_EQ(run.status, 0) << flag << "\n" << run.output;
        EXPECT_EQ(run.output, "") << flag;
    }
}

} // namespace
