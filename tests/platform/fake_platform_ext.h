// Controls of the test stand-in behind the platform's forwarders.
#pragma once

#include <vector>

// Number of port-list copies requested so far.
extern int fakePortCopies;
// Names of the bus ports the fake model declares.
extern std::vector<const char *> fakeModelBusPorts;

#include <string>

#include "platform/nl_object.h"
#include "vmi/vmi_param_spec.h"

// Overrides the fake command line gives: an object's hierarchical name and a formal name (both
// globs) and the text.
struct FakeOverride {
    std::string object;
    std::string formal;
    std::string value;
};
extern std::vector<FakeOverride> fakeOverrides;
// The report flag of the last override request.
extern bool fakeLastOverrideReport;
// The holder of all roots that nlExtRoot answers.
extern nlModuleP fakeHolder;

// The parameter specifications of the fake models: a processor's two passes, an intercept
// library, a memory-model component.
extern std::vector<const vmiParamSpec *> fakeProcessorPreSpecs;
extern std::vector<const vmiParamSpec *> fakeProcessorSpecs;
extern std::vector<const vmiParamSpec *> fakeInterceptSpecs;
extern std::vector<const vmiParamSpec *> fakeMMCSpecs;

// Calls made of the standard-flag forwarders, and their answers.
extern int fakeStandardFlagsAdded;
extern int fakeControlFileReads;
extern int fakeActions;
extern bool fakeControlFilesGood;
extern const char *fakeDefaultApplication;

// Clears everything above.
void fakeReset();
