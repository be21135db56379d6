// A forwarder left aborting ends the run with the internal abort naming its unit, line and name.
// (One is left on purpose: the driver never asks whether a target single-steps an instruction.)
#include <gtest/gtest.h>

#include "vmi/ext/gdb_wrapper_extern.h"
#include "vmi_test_support.h"

namespace {

#define ABORT_LINE(unit, name) "src/vmi/ext/" unit ":[0-9]+ : Abort reached\\. " name "\n"

TEST(Forwarders, AForwarderOfEachUnitWithoutItsServiceEndsTheRunNamingItself) {
    EXPECT_DIES_SAYING(
        gdbwExtIsTargetSingleSteppingInstruction(nullptr),
        ABORT_LINE("gdb_wrapper_extern", "gdbwExtIsTargetSingleSteppingInstruction"));
}

} // namespace
