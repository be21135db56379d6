// Test stand-in for the subsystems behind the platform's forwarders: a processor handle is the
// core's full name, and a model's ports are the names listed in fakeModelBusPorts.
#include "fake_platform_ext.h"

#include "common/strings.h"
#include "platform/nl_names.h"
#include "platform/platform_ext.h"

// Answers the platform's forwarders from global variables that a test sets beforehand, and counts
// or notes some of the calls in others. Parameter specs come from one list per kind, whichever
// processor or library is asked about, and overrides from a list searched in order. fakeReset puts
// the variables declared after the port functions back to their defaults; the copy counter and the
// bus port names are left for the test to set.
int fakePortCopies;
std::vector<const char *> fakeModelBusPorts;

const char *nlExtProcessorCoreName(void *vmiProc) { return static_cast<const char *>(vmiProc); }

// Makes new port objects on each call, so a second copy for the same root adds the names again.
void nlExtProcRootCopyBusPorts(nlProcRootP procRoot) {
    fakePortCopies++;
    for (const char *name : fakeModelBusPorts) {
        nlBusPortP port = nlBusPortNewObject();
        nlBusPortSetName(port, name);
        // The port gets its parent and root module before it is added to the list.
        port->parent = procRoot;
        port->rootModule = procRoot->rootModule;
        nlProcRootAddBusPort(procRoot, port);
    }
}

void nlExtProcRootCopyNetPorts(nlProcRootP) { fakePortCopies++; }
void nlExtProcRootCopyFIFOPorts(nlProcRootP) { fakePortCopies++; }
void nlExtMMCCopyBusPorts(nlMMCP) { fakePortCopies++; }

std::vector<FakeOverride> fakeOverrides;
bool fakeLastOverrideReport;
nlModuleP fakeHolder;
std::vector<const vmiParamSpec *> fakeProcessorPreSpecs;
std::vector<const vmiParamSpec *> fakeProcessorSpecs;
std::vector<const vmiParamSpec *> fakeInterceptSpecs;
std::vector<const vmiParamSpec *> fakeMMCSpecs;
int fakeStandardFlagsAdded;
int fakeControlFileReads;
int fakeActions;
bool fakeControlFilesGood = true;
const char *fakeDefaultApplication;

void fakeReset() {
    fakeOverrides.clear();
    fakeLastOverrideReport = false;
    fakeHolder = nullptr;
    fakeProcessorPreSpecs.clear();
    fakeProcessorSpecs.clear();
    fakeInterceptSpecs.clear();
    fakeMMCSpecs.clear();
    fakeStandardFlagsAdded = fakeControlFileReads = fakeActions = 0;
    fakeControlFilesGood = true;
    fakeDefaultApplication = nullptr;
}

namespace {

// A spec must appear once in its list, since the first match decides the successor. The bound i +
// 1 < size also holds for an empty list, where size - 1 would wrap round.
const vmiParamSpec *nextOf(const std::vector<const vmiParamSpec *> &specs,
                           const vmiParamSpec *previous) {
    if (!previous) {
        return specs.empty() ? nullptr : specs.front();
    }
    for (size_t i = 0; i + 1 < specs.size(); i++) {
        if (specs[i] == previous) {
            return specs[i + 1];
        }
    }
    return nullptr;
}

} // namespace

nlModuleP nlExtRoot(void) { return fakeHolder; }

const char *nlExtObjectParameterString(nlObjectP object, const char *formal, bool report) {
    // Noted before the search, so it reflects the latest call even when no override matches.
    fakeLastOverrideReport = report;
    const char *hier = object ? nlObjectHierName(object) : "";
    // The first match wins. The result points into fakeOverrides and lasts until that list
    // changes.
    for (const FakeOverride &o : fakeOverrides) {
        if (strGlob(hier, o.object.c_str()) && strGlob(formal, o.formal.c_str())) {
            return o.value.c_str();
        }
    }
    return nullptr;
}

const vmiParamSpecS *nlExtProcessorParamSpecNext(void *, const vmiParamSpecS *previous, void *,
                                                 bool firstPass) {
    return nextOf(firstPass ? fakeProcessorPreSpecs : fakeProcessorSpecs, previous);
}

const vmiParamSpecS *nlExtInterceptParamSpecNext(void *, void *, const vmiParamSpecS *previous) {
    return nextOf(fakeInterceptSpecs, previous);
}

const vmiParamSpecS *nlExtMMCParamSpecNext(void *, const vmiParamSpecS *previous) {
    return nextOf(fakeMMCSpecs, previous);
}

void nlExtCmdAddStandardFlags(argParserP) { fakeStandardFlagsAdded++; }

bool nlExtCmdReadControlFiles(argParserP) {
    fakeControlFileReads++;
    return fakeControlFilesGood;
}

void nlExtCmdActions(void) { fakeActions++; }

const char *nlExtCmdDefaultApplication(void) { return fakeDefaultApplication; }
