// The peripheral engine's start-up settings.
#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "pse/pse.h"

namespace {

TEST(PeripheralEngine, StartUpReadsTheDebugBits) {
    // Bit 0 selects thread tracing and bit 1 library interception: "0x3", in hexadecimal, sets
    // both, while "4" sets neither.
    struct Case {
        const char *value;
        bool trace, library;
    } cases[] = {{nullptr, false, false},
                 {"1", true, false},
                 {"2", false, true},
                 {"0x3", true, true},
                 {"4", false, false}};
    for (const Case &c : cases) {
        ScopedEnv debug("CORVANE_DBG_PSE", c.value);
        // Must follow the variable's setting and reread it on each call: "4" comes after "0x3" and
        // expects both flags cleared again.
        EXPECT_TRUE(pseInit());
        EXPECT_EQ(pseTraceThreads(), c.trace) << (c.value ? c.value : "unset");
        EXPECT_EQ(pseInterceptsFromLibrary(), c.library) << (c.value ? c.value : "unset");
    }
}

} // namespace
