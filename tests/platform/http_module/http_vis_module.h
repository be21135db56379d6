// The instance data of the test's module model with a visualisation page, as the test reads it
// through opModuleObject.
#pragma once

#include <cstdint>

struct httpVisModuleState {
    uint32_t gets;
    uint32_t posts;
    char lastGet[128];
    char lastPost[128];
};
