// A processor and a code-generation context in morph for the intermediate-code tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nmi/block_request.h"
#include "nmi/fake_nmi_ext.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_debug.h"

inline nmiReg R(int64_t offset) { return nmiRegMake(offset); }
inline nmiReg T(int64_t offset) { return nmiTempMake(offset); }

class NmiTest : public testing::Test {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The nodes of the block, first to last.
    std::vector<nmiNode *> nodes() const;
    // Their one-line descriptions.
    std::vector<std::string> texts() const;
    std::vector<nmiType> types() const;
    // The block as the translator prints it.
    std::string dump() const;
    // Moves to the next instruction (curPC + 4) and appends its start marker.
    void nextInstruction();

    alignas(16) unsigned char procMemory[4096] = {};
    vmiProcessorP proc = nullptr;
    amBlockRequest request = {};
    nmiContext *cxt = nullptr;
    nmiContext *previous = nullptr;
};
