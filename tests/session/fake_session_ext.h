// Controls of the test stand-ins behind the session's forwarders: model search, the harness, the
// scheduler and processor core, the platform builder. The view-object tree is the real one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/nl_object.h"
#include "session/unbuilt_flags.h"
#include "vmi/vmi_types.h"

// What the flags asked of model search, in order: "root <path>", "show <kind>", "vendors",
// "reset".
extern std::vector<std::string> fakeLibraryCalls;

// A processor of the fake core: a name, the platform object it belongs to, and a few answers.
struct vmiProcessorS {
    std::string name;
    void *object = nullptr;
    bool pse = false;
    vmiProcessorP parent = nullptr;
    uint32_t cpuId = 0;
    const char *type = nullptr;
    void *view = nullptr;
    uint32_t stopReason = 0;
    std::map<std::string, uint32_t> registers; // name -> bytes
};

struct FakeLoad {
    std::string processor;
    std::string path;
    uint32_t controls;
    uint64_t offset;
};

struct FakeSession {
    // Every forwarder call by name (without the prefix), some with an argument after a blank.
    std::vector<std::string> calls;
    uint32_t schedStopReason = 0;
    vmiProcessorP stoppedAt = nullptr;
    vmiProcessorP current = nullptr;
    bool memStats = false;
    bool loadFails = false;
    std::vector<FakeLoad> loads;
    std::vector<std::string> extensions;     // "<processor> <path> <name>"
    std::vector<std::string> registerWrites; // "<processor> <register> <hex bytes>"
    std::string library = "/models/ext.so";  // what a VLNV search finds ("" for nothing)
    // Called by sessExtModuleBuild, to count errors during the build.
    void (*onBuild)(nlModuleP root) = nullptr;
    // The ELF machine and class of every program (0: not recognised) and what the processors
    // run (0: no processor information).
    uint16_t programMachine = 0;
    uint32_t programClass = 0;
    uint32_t processorMachine = 0;
    uint32_t processorBits = 0;
    // Flags whose feature this build lacks (none unless a test says so).
    std::vector<cfUnbuiltFlag> unbuilt;
};
extern FakeSession fakeSession;

void fakeSessionReset();
// Whether a call of that name (exactly, or with its argument) was made, and how many.
bool called(const std::string &call);
size_t callCount(const std::string &call);
