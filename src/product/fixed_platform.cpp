// Construction of the fixed platform through the platform interface.
#include "product/fixed_platform.h"

#include <cstring>
#include <utility>

#include "platform/op.h"
#include "product/doc_writer.h"
#include "session/op_session.h"
#include "session/unbuilt_flags.h"
#include "vmi/model_attrs.h"

namespace {

// Assembles the simulated machine from the parsed options: a root module, one bus, one processor,
// memory regions, access privileges and optional extension libraries. productPlatformBuild runs
// the steps in order of dependence, since the bus needs the root, the processor and memories need
// both, and the libraries attach to the processor. The options carry the values, while the
// requests tell which options were given, so an explicit zero can be told from an absent option.
// Parameter lists start from null and are threaded through successive opParam calls.
constexpr const char *PARTNER = "partner.zlk.org";
constexpr const char *RISCV_VENDOR = "riscv.zlk.org";
constexpr const char *MAKER = "corvane.com";
// The limit handed to the parser for one --memory or --priv text. The arrays that receive the
// regions are one element longer and start zeroed.
constexpr uint32_t MAX_REGIONS = 32;
constexpr uint32_t PRIV_RWX = 7;

// The text is attached to the section that the inner call returns, so each call makes a new
// section under the root.
void docSection(nlModuleP root, const char *title, const char *text) {
    opDocTextAdd(opModuleDocSectionAdd(root, title), text);
}

nlModuleP rootNew(void) {
    nlModuleP root = opRootModuleNew(nullptr, "riscvZLKsim", opParamBoolSet(nullptr, "stoponcontrolc", true));
    docSection(root, "Licensing", "Open Source Apache 2.0");
    docSection(root, "Description", opSessionProductName());
    docSection(root, "Limitations", "riscv only");
    docSection(root, "Reference", "Development based riscv");
    return root;
}

// Creates the single processor. For a writer request the variant is fixed here and the letters
// from productWriterExtensions go in as add_Extensions; otherwise only defaultsemihost is set at
// this point.
nlProcessorP processorNew(nlModuleP root, nlBusP bus, bool writer) {
    const char *path =
        opVLNVString(nullptr, PARTNER, nullptr, "riscv", "1.0", MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    nlParamP params = opParamBoolSet(nullptr, "defaultsemihost", true);
    if (writer) {
        const char *variant = "QX32R70N";
        const char *extensions = productWriterExtensions();
        opMessage("I", "FP_SVAR", "Setting %s to %s\n", "variant", variant);
        // Each call takes the list so far and returns the extended one; dropping the assignment or
        // passing null here would lose defaultsemihost.
        params = opParamEnumSet(params, "variant", variant);
        opMessage("I", "FP_SEXT", "Setting %s to %s\n", "add_Extensions", extensions);
        params = opParamStringSet(params, "add_Extensions", extensions);
    }
    // Both ports go to the same bus, so instruction fetches and data accesses see the same memory.
    // The empty element ends the list.
    const opBusConnection buses[] = {
        {bus, "INSTRUCTION", 0, 0, 0, 0},
        {bus, "DATA", 0, 0, 0, 0},
        {},
    };
    const opConnections connections = {buses, nullptr, nullptr, nullptr};
    return opProcessorNew(root, path, "cpu", &connections, params);
}

// Both bounds are inclusive, so high - low is the offset of the last byte, not the byte count:
// 0x80000000 to 0x8fffffff passes 0x0fffffff.
void memoryNew(nlModuleP root, nlBusP bus, const char *name, uint32_t priv, uint64_t low,
               uint64_t high) {
    const opBusConnection buses[] = {{bus, "sp1", low, high, 1, 0}, {}};
    const opConnections connections = {buses, nullptr, nullptr, nullptr};
    opMemoryNew(root, name, priv, high - low, &connections, nullptr);
}

uint64_t busTop(nlBusP bus) {
    uint32_t bits = opBusAddrBits(bus); // 0 asks for the default width
    // A 64-bit value must not be shifted by 64, so that width takes its own branch and gives all
    // ones. A 32-bit bus gives 0xffffffff.
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

// A range that runs past the bus would never be reached there: refused, naming the bus's width.
bool onBus(nlBusP bus, const char *option, const opMemorySpec &spec) {
    // The upper bound is inclusive, so a range ending exactly at the top passes: on a 32-bit bus
    // 0xffffffff is accepted and 0x100000000 refused.
    if (spec.addrHi <= busTop(bus)) {
        return true;
    }
    opMessage("E", "FP_MBB",
              "--%s range 0x%llx:0x%llx runs past the %u-bit address bus (highest address 0x%llx)",
              option, (unsigned long long)spec.addrLo, (unsigned long long)spec.addrHi,
              opBusAddrBits(bus), (unsigned long long)busTop(bus));
    return false;
}

// Without --memory a single region, ram0, covers the whole bus with full access. With it, each
// parsed region is checked separately, so one that runs past the bus is left out while the others
// are still created.
void memories(nlModuleP root, nlBusP bus, const productOptions &options) {
    if (!options.memory) {
        memoryNew(root, bus, "ram0", PRIV_RWX, 0, busTop(bus));
        return;
    }
    opMemorySpec specs[MAX_REGIONS + 1] = {};
    uint32_t count = opMemorySpecParse(options.memory, specs, MAX_REGIONS);
    if (!count) {
        opMessage("F", "FP_MEM", "Error in memory configuration");
    }
    for (uint32_t i = 0; i < count; i++) {
        if (onBus(bus, "memory", specs[i])) {
            memoryNew(root, bus, specs[i].name, specs[i].priv, specs[i].addrLo, specs[i].addrHi);
        }
    }
}

// Applies the --priv ranges to the bus itself, in the order given, and leaves the bus untouched
// when the option is absent. Ranges past the bus are skipped one by one, as for memory.
void privileges(nlBusP bus, const productOptions &options) {
    if (!options.priv) {
        return;
    }
    opMemorySpec specs[MAX_REGIONS + 1] = {};
    uint32_t count = opMemorySpecParse(options.priv, specs, MAX_REGIONS);
    if (!count) {
        opMessage("F", "FP_MEM", "Error in priv configuration");
    }
    for (uint32_t i = 0; i < count; i++) {
        if (onBus(bus, "priv", specs[i])) {
            opBusPrivSet(bus, specs[i].addrLo, specs[i].addrHi, specs[i].priv);
        }
    }
}

// A library that is not there is an error: the option that asked for it would otherwise do
// nothing without a word.
void library(nlProcessorP cpu, const char *vendor, const char *name, const char *instance,
             nlParamP params) {
    const char *path =
        opVLNVString(nullptr, vendor, "intercept", name, "1.0", MDL_EXTENSION, 0, NL_VLNV_QUIET);
    // The lookup is asked to be quiet, so this message is the report of a missing library.
    // Returning here leaves the processor without that extension, and the caller goes on to the
    // next one.
    if (!path) {
        opMessage("E", "FP_NLIB", "The extension library '%s' (%s/intercept/%s/1.0) was not found",
                  instance, vendor, name);
        return;
    }
    opProcessorExtensionNew(cpu, path, instance, params);
}

// An exit option and its finish twin share one value, so the library gets it once.
nlParamP exitParams(const productOptions &options, const productRequests &asked) {
    // Tests the request flags rather than the values, so an exit address of 0 or an explicit false
    // still reaches the library. If none of these options was given the list stays null.
    const platformOptions &p = options.platform;
    nlParamP params = nullptr;
    if (asked.ecallresultreg) {
        params = opParamUns32Set(params, "ecallResultReg", p.ecallresultreg);
    }
    if (asked.exitonaddress || asked.finishonaddress) {
        params = opParamUns64Set(params, "address", p.exitaddress);
    }
    if (asked.exitonsymbol || asked.finishonsymbol) {
        params = opParamStringSet(params, "symbol", p.exitsymbol);
    }
    if (asked.finishonopcode) {
        params = opParamUns64Set(params, "onOpcode", p.finishonopcode);
    }
    if (asked.finishonterminate) {
        params = opParamBoolSet(params, "onTerminate", p.finishonterminate);
    }
    if (asked.finishonwritetohost) {
        params = opParamBoolSet(params, "onWriteToHost", p.finishonwritetohost);
    }
    return params;
}

// Unlike exitParams this looks at the values: countthreshold is passed whatever it is, a null text
// is left out, and showuncovered is sent only when true. The fields startcover and finishcover go
// under the library's names startaddress and finishaddress.
nlParamP coverParams(const coverOptions &c) {
    nlParamP params = opParamUns32Set(nullptr, "countthreshold", c.countthreshold);
    const std::pair<const char *, const char *> texts[] = {
        {"cover", c.cover},           {"extensions", c.extensions},
        {"instructions", c.instructions}, {"finishaddress", c.finishcover},
        {"startaddress", c.startcover}, {"inputfiles", c.inputfiles},
        {"outputfile", c.outputfile}, {"reportfile", c.reportfile},
    };
    for (const auto &[name, value] : texts) {
        if (value) {
            params = opParamStringSet(params, name, value);
        }
    }
    if (c.showuncovered) {
        params = opParamBoolSet(params, "showuncovered", true);
    }
    return params;
}

// Called only when --cover is absent: any option in the table is then an error, reported under its
// command line name. A new coverage option needs a row here as well as its parameter in
// coverParams.
void coverageChecks(const productRequests &asked) {
    const std::pair<const char *, bool> given[] = {
        {"countthreshold", asked.countthreshold}, {"extensions", asked.extensions},
        {"finishcover", asked.finishcover},       {"instructions", asked.instructions},
        {"inputfiles", asked.inputfiles},         {"outputfile", asked.outputfile},
        {"reportfile", asked.reportfile},         {"showuncovered", asked.showuncovered},
        {"startcover", asked.startcover},
    };
    for (const auto &[name, was] : given) {
        if (was) {
            opMessage("F", "FP_ONV",
                      "Option %s is not valid without -cover to turn on instruction coverage", name);
        }
    }
}

// Attaches the requested libraries one after another, coverage last, because the path without
// --cover returns early; anything added after that return would run only with coverage on.
void libraries(nlProcessorP cpu, const productOptions &options, const productRequests &asked) {
    // The value is looked at only if the option was given. Register 31 passes, 32 is reported.
    if (asked.ecallresultreg && options.platform.ecallresultreg > 31) {
        opMessage("E", "FP_ERR",
                  "--ecallresultreg %u names no register (the integer registers are 0 to 31: "
                  "3=GP, 10=A0 or 28=T3)",
                  options.platform.ecallresultreg);
    }
    if (options.platform.signaturedump) {
        library(cpu, RISCV_VENDOR, "signatureDump", "sigdump", nullptr);
    }
    if (options.platform.customcontrol) {
        library(cpu, RISCV_VENDOR, "customControl", "custom", nullptr);
    }
    if (asked.exitLibrary) {
        library(cpu, RISCV_VENDOR, "exitControl", "exit", exitParams(options, asked));
    }
    if (!asked.cover) {
        coverageChecks(asked);
        return;
    }
    // Coverage needs something to count, so at least one of the two selections must accompany
    // --cover; giving both is accepted.
    if (!asked.instructions && !asked.extensions) {
        opMessage("F", "FP_IOE", "Please specify which instructions or extensions to cover");
    }
    library(cpu, MAKER, "riscvInstructionCoverage", "cover", coverParams(options.cover));
}

} // namespace

// Builds the platform and returns its root, bus and processor handles by value. The width from
// addressbits has to be set on the bus before memories and privileges run, since both check their
// ranges against it.
productPlatform productPlatformBuild(const productOptions &options, const productRequests &asked) {
    productPlatform platform{};
    platform.root = rootNew();
    platform.bus = opBusNew(platform.root, "bus1", options.platform.addressbits, nullptr, nullptr);
    platform.cpu = processorNew(platform.root, platform.bus, asked.writer);
    memories(platform.root, platform.bus, options);
    privileges(platform.bus, options);
    // Memories and privileges need only the root and the bus, so this test can follow them, but it
    // must come before the libraries, which attach to the processor.
    if (!platform.cpu) {
        opMessage("F", "FP_PROC", "Processor instance creation failed.");
    }
    libraries(platform.cpu, options, asked);
    return platform;
}
