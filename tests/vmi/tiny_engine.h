// A small processor model for tests that run translated code on the whole engine: four-byte
// instructions, little-endian, one "user" dictionary. Each test brings its own state layout and
// morph callback; the engine itself is brought up once per test process.
#pragma once

#include <gtest/gtest.h>

#include "common/pool.h"
#include "core/pc_stop.h"
#include "vmi/doc.h"
#include "vmi/harness.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_stubs.h"

namespace tiny {

inline Addr nextPC(vmiProcessorP, Addr address) { return address + 4; }
inline vmiEndian endian(vmiProcessorP, Bool) { return VMI_ENDIAN_LITTLE; }
inline const char *const dicts[] = {"user", nullptr};

// The model's attributes: its state size and morph callback, optionally its documentation.
inline pcIASAttrs modelAttrs(Uns32 stateSize, vmiMorphFn morph, vmiDocFn doc = nullptr) {
    pcIASAttrs a{};
    a.versionString = "7.48.0";
    a.dictNames = dicts;
    a.stateSize = stateSize;
    a.morphCB = morph;
    a.nextPCCB = nextPC;
    a.endianCB = endian;
    a.docCB = doc;
    return a;
}

// Brings the engine up on its first call (later calls do nothing). With `signals`, the
// session's host-signal handlers are installed too, for tests whose code traps.
inline void engineUp(const char *poolName, bool signals) {
    static bool up = false;
    if (up) {
        return;
    }
    memoryPoolP pool = memoryPoolCreate(poolName, 0);
    memoryPoolSetBucket(pool, 1024);
    harConfigureVmiStubs(&vmiStubs);
    docInit(memoryAccountCreate(pool, "documentation"));
    ASSERT_TRUE(harInit(pool));
    if (signals) {
        pcInstallSignalHandlersSession();
    }
    up = true;
}

} // namespace tiny
