// The stand-in of the builder's tests for the subsystems behind the platform's forwarders: a small
// processor core whose models are FakeModel records, intercept libraries that are FakeLibrary
// records, a scheduler root of the memory model's test kind (so buses get real memory domains),
// and a session that answers overrides and flag lists from tables.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/build_ext.h"
#include "platform/nl_object.h"
#include "vmi/model_attrs.h"
#include "vmi/vmi_param_spec.h"

// A processor model. The record begins like every model attribute record.
struct FakeModel {
    modelAttrsHeader header = {"7.48.0", 0, 0};
    std::vector<const vmiParamSpec *> preSpecs;
    std::vector<const vmiParamSpec *> specs;
    std::vector<vmiBusPort> busPorts; // every processor of the hierarchy has these
    std::vector<vmiNetPort> netPorts;
    std::vector<vmiFifoPort> fifoPorts;
    bool hasInfo = false;
    vmiProcInfo info = {};
    uint32_t blockSize = 256;
    // Children made below the root processor (an SMP model), named "<root>_hart<n>".
    uint32_t children = 0;
    std::function<void(vmiProcessorP, void *)> preValues; // pre-parameter-values callback
    uint32_t releaseStatus = 0;
    uint32_t visibility = 0;
    bool saveRestore = false;
};

// An intercept library.
struct FakeLibrary {
    modelAttrsHeader header = {"7.48.0", 1, 0};
    std::vector<const vmiParamSpec *> specs;
    bool busPorts = false, netPorts = false, fifoPorts = false;
    uint32_t releaseStatus = 0;
};

// A processor of the fake core; its address is the processor handle.
struct FakeProcessor {
    std::string name;
    FakeModel *model = nullptr;
    void *userObject = nullptr;
    FakeProcessor *parent = nullptr;
    std::vector<FakeProcessor *> children;
    std::vector<uint8_t> block;
    uint32_t simAttrs = 0;
    uint32_t cpuId = 0;
    uint32_t addressBits = 0;
    std::string variant;
    double mips = 0;
    bool exitAll = false;
    memDomainP code = nullptr, data = nullptr;
    uint64_t pcInitial = 0, pcHier = 0, finishClocks = 0;
    bool deleted = false, destructed = false;
    const void *packageIntercepts = nullptr;
    std::string gdbPath;
    bool gdbBasic = false;
    std::vector<std::pair<const void *, std::string>> libraries; // attributes, instance name
};

// An attached library instance; its address is the library handle.
struct FakeInstance {
    FakeLibrary *library;
    FakeProcessor *processor;
    std::string name;
    void *owner;
    std::vector<uint8_t> block;
};

struct FakeBuild {
    nlModuleP holder = nullptr;
    std::map<std::string, const void *> models; // path -> attribute record
    std::map<std::string, std::string> vlnvs;   // "vendor/library/name/version" -> path
    std::vector<std::string> overrides;         // "object/formal=value" (globs)
    std::vector<std::string> argv, envp, objectLoaders;
    std::vector<FakeProcessor *> processors;
    std::vector<FakeInstance *> instances;
    std::vector<std::string> calls; // services called, in order
    bool suspended = false;
    uint32_t physicalInfoSize = 0;
    std::map<std::string, uint64_t> loadedEntries; // program path -> entry address
};
extern FakeBuild fakeBuild;

// Clears the state above and makes a fresh holder of root modules; frees the previous platform.
void fakeBuildReset();
// Whether calls holds an entry starting with prefix.
bool fakeBuildCalled(const std::string &prefix);
FakeProcessor *fakeProcessor(vmiProcessorP handle);
