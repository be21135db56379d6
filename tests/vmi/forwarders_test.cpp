// Forwarders whose services are not built end the run with the internal abort naming their unit,
// line and name. (Every forwarder of the debugger launchers and of the multiprocessor-debug layer
// is served.)
#include <gtest/gtest.h>

#include "vmi/ext/gdb_target_extern.h"
#include "vmi/ext/gdb_wrapper_extern.h"
#include "vmi/ext/http_extern.h"
#include "vmi/ext/pse_extern.h"
#include "vmi_test_support.h"

namespace {

#define ABORT_LINE(unit, name) "src/vmi/ext/" unit ":[0-9]+ : Abort reached\\. " name "\n"

TEST(Forwarders, AForwarderOfEachUnitWithoutItsServiceEndsTheRunNamingItself) {
    EXPECT_DIES_SAYING(HTTPextRecord(nullptr), ABORT_LINE("http_extern", "HTTPextRecord"));
    EXPECT_DIES_SAYING(gdbtExtGetPSEType(nullptr),
                       ABORT_LINE("gdb_target_extern", "gdbtExtGetPSEType"));
    EXPECT_DIES_SAYING(
        gdbwExtIsTargetSingleSteppingInstruction(nullptr),
        ABORT_LINE("gdb_wrapper_extern", "gdbwExtIsTargetSingleSteppingInstruction"));
    EXPECT_DIES_SAYING(pseExtFindNetPort(nullptr, "irq"),
                       ABORT_LINE("pse_extern", "pseExtFindNetPort"));
}

} // namespace
