/*
 * Answers the nlExt hooks that platform code calls and builds small object trees for tests to run
 * against. The parameter hooks pass to the control-file functions, so values a parser has read can
 * override formals of objects built here. A TestPlatform picks its holder once, on construction:
 * the session's root if one is started, otherwise a new module that nlExtRoot then returns. Trees
 * grow from the top down, because each object takes its root module from its owner.
 */
#include "session_platform.h"

#include "common/log.h"
#include "common/test_support.h"
#include "platform/nl_builtin.h"
#include "platform/platform_ext.h"
#include "session/control_file.h"
#include "session/flags_apply.h"
#include "session/session.h"

// The platform's forwarders: core names from the fake processors, overrides from the session.
namespace {
// Holder of the latest TestPlatform, used by nlExtRoot while no session runs. Constructing another
// TestPlatform replaces it.
nlModuleP testHolder;
}

const char *nlExtProcessorCoreName(void *vmiProc) {
    return static_cast<vmiProcessorP>(vmiProc)->name.c_str();
}
void nlExtProcRootCopyBusPorts(nlProcRootP) {}
void nlExtProcRootCopyNetPorts(nlProcRootP) {}
void nlExtProcRootCopyFIFOPorts(nlProcRootP) {}
void nlExtMMCCopyBusPorts(nlMMCP) {}
// The session is asked first because opiRoot ends the process with OP_NINI when none is started.
nlModuleP nlExtRoot(void) { return nlSessionStarted() ? opiRoot() : testHolder; }
const char *nlExtObjectParameterString(nlObjectP object, const char *formal, bool report) {
    return cfObjectParameterString(object, formal, report);
}
const vmiParamSpecS *nlExtProcessorParamSpecNext(void *, const vmiParamSpecS *, void *, bool) {
    return nullptr;
}
const vmiParamSpecS *nlExtInterceptParamSpecNext(void *, void *, const vmiParamSpecS *) {
    return nullptr;
}
const vmiParamSpecS *nlExtMMCParamSpecNext(void *, const vmiParamSpecS *) { return nullptr; }
void nlExtCmdAddStandardFlags(argParserP parser) { cfAddControlFileFlagDefs(parser); }
bool nlExtCmdReadControlFiles(argParserP parser) { return cfControlFileReadWithParser(parser); }
void nlExtCmdActions(void) { cfActions(); }
const char *nlExtCmdDefaultApplication(void) { return cfDefaultObjectFile(); }

TestPlatform::TestPlatform() {
    iSetProductName("riscvZLKsim");
    holder = nlSessionStarted() ? opiRoot() : nlModuleNewObject();
    testHolder = holder;
}

namespace {

// The root module is copied at this moment, so the owner must already be linked to its own root.
template <class T, class O> T *link(T *object, O *owner, void (*add)(O *, T *)) {
    object->parent = owner;
    object->rootModule = owner->rootModule;
    add(owner, object);
    return object;
}

} // namespace

// Does not use link, which would copy the holder's root module; a root has to be its own.
nlModuleP TestPlatform::root(const char *name) {
    nlModuleP m = nlModuleNewObject();
    nlModuleSetName(m, name);
    m->parent = holder;
    m->rootModule = m;
    m->rootData = new nlRootData{};
    m->rootData->phase = NL_PH_CONSTRUCT;
    nlModuleAddModule(holder, m);
    nlRootModuleBuiltinFormals(m);
    return m;
}

nlModuleP TestPlatform::module(nlModuleP parent, const char *name) {
    nlModuleP m = link(nlModuleNewObject(), parent, nlModuleAddModule);
    nlModuleSetName(m, name);
    nlModuleBuiltinFormals(m);
    return m;
}

nlProcessorP TestPlatform::processor(nlModuleP module, const char *name, const char *coreName) {
    nlProcRootP procRoot = link(nlProcRootNewObject(), module, nlModuleAddProcRoot);
    nlProcRootSetName(procRoot, name);
    // Port lists count as built already, in line with the port hooks above, which add nothing.
    procRoot->busPortsBuilt = procRoot->netPortsBuilt = procRoot->fifoPortsBuilt = 1;
    nlProcessorBuiltinFormals(module->rootModule, procRoot);
    nlProcessorP processor = link(nlProcessorNewObject(), procRoot, nlProcRootAddProcessor);
    // A deque keeps earlier elements in place when it grows, and the platform objects hold
    // pointers to them. A vector could move the cores and leave those pointers dangling.
    cores.emplace_back();
    vmiProcessorS &core = cores.back();
    core.name = coreName ? coreName : name;
    core.object = processor;
    processor->vmiProc = &core;
    procRoot->vmiProc = &core;
    nlPELBuiltinFormals(processor);
    nlLeafBuiltinFormals(processor);
    return processor;
}

nlPeripheralP TestPlatform::peripheral(nlModuleP module, const char *name) {
    nlPeripheralP p = link(nlPeripheralNewObject(), module, nlModuleAddPeripheral);
    nlPeripheralSetName(p, name);
    nlPeripheralBuiltinFormals(p);
    cores.emplace_back();
    vmiProcessorS &core = cores.back();
    core.name = name;
    core.object = p;
    core.pse = true;
    p->vmiProc = &core;
    return p;
}

void TestPlatform::updateFlags(nlModuleP root) { nlModuleBoolsUpdate(root); }

Flags::Flags() {
    parser_ = argParseInit("test", 0xff);
    cfAddControlFileFlagDefs(parser_);
}

// The control-file state is dropped before the parser that supplied its flags.
Flags::~Flags() {
    cfDestruct();
    argParseOld(parser_);
}

// Index 0 must hold a program name, so {"--finishafter", "10"} reaches the parser as three
// arguments.
bool Flags::parse(std::vector<const char *> args) {
    args.insert(args.begin(), "test");
    return argParse(parser_, static_cast<int>(args.size()), args.data());
}

std::string output(const std::function<void()> &fn) { return captureStdout(fn); }
