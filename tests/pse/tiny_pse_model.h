// The tests' peripheral-program processor model (see tiny_pse_model.cpp).
#pragma once

#include <cstdint>

#include "vmi/vfs_image.h"
#include "vmi/vmi_processor_attrs.h"

struct TinyPseState {
    uint32_t r[16];
    uint8_t flag;
};

constexpr uint32_t TINY_PSE_STACK_TOP = 0x10000000;

extern const pcIASAttrs tinyPseAttrs;
// A built-in row naming the model "pse_RV32" as the peripheral builder looks it up.
extern const vfsImage tinyPseImages[];
