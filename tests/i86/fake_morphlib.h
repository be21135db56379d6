// The fake morph libraries' state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FakeMorphlibState {
    bool inMorphlib = false;               // a helper function is being generated
    std::vector<std::string> functions;    // names of generated helper functions
    uint32_t lastSize = 0;                 // bytes of the last one
    const uint8_t *lastFunction = nullptr; // and its code
};
extern FakeMorphlibState fakeMorphlib;
