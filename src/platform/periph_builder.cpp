// The peripheral builder: finds a peripheral's program, creates the peripheral-program processor
// that matches the program's ELF machine and class, starts the peripheral engine on it, and
// connects the peripheral's ports to buses and nets.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "build_ext.h"
#include "build_internal.h"
#include "common/message.h"
#include "platform/nl_build.h"
#include "platform/nl_builtin.h"
#include "platform/nl_construct.h"
#include "platform/nl_lookup.h"
#include "platform/nl_messages.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "platform/platform_ext.h"
#include "vmi/model_attrs.h"

namespace {

// Simulation attributes of every peripheral program, and the intercept-trace bit.
constexpr uint32_t SA_PERIPHERAL = 0x400001;
constexpr uint32_t SA_INTERCEPT_TRACE = 0x8000;
constexpr uint32_t MEM_KIND_RESERVED = 3;
constexpr const char *BUILTIN_VENDOR = "corvane.com";

// One supported kind of program: its ELF machine number, the builtin processor model that runs it,
// and whether the file must be 64-bit.
struct ElfRow {
    uint16_t machine;
    const char *model;
    bool is64;
};
// ELF uses machine 243 (RISC-V) for both widths, so the class must decide between the first two
// rows. A file with machine 243 and class 2 fails the first row on is64 and takes pse_RV64.
// Machine 0x8765 has a row only for 32-bit files.
const ElfRow elfTable[] = {
    {243, "pse_RV32", false},
    {243, "pse_RV64", true},
    {0x8765, "pse", false},
};

// Returns the simulation attributes of the processor about to be created. The user pointer is the
// address of a variable holding the peripheral, not the peripheral itself, hence the extra
// dereference.
uint32_t preconstructCB(vmiProcessorP, void *, void *user) {
    nlPeripheralP peripheral = *static_cast<nlPeripheralP *>(user);
    bool trace = opiObjectParamBoolValue(peripheral, "tracepseintercept", nullptr);
    return SA_PERIPHERAL | (trace ? SA_INTERCEPT_TRACE : 0);
}

void postconstructCB(vmiProcessorP vmiProc, void *, void *, bool) { nlExtCreateDVobjects(vmiProc); }

// stat follows symbolic links, so a link to a regular file counts. A missing or unreachable path
// gives false, just as a path of the wrong kind does.
bool isRegularFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The program's file: the path itself, or "pse.pse" in the directory it names.
std::string programFile(nlPeripheralP peripheral) {
    // A null path becomes "", which stat rejects, so a peripheral without a path passes both tests
    // below and ends at the last message.
    const char *path = peripheral->path ? peripheral->path : "";
    if (isRegularFile(path)) {
        return path;
    }
    if (isDirectory(path)) {
        std::string file = path;
        // Adds a separator only where none is there: "models/uart" and "models/uart/" both give
        // "models/uart/pse.pse".
        if (file.empty() || file.back() != '/') {
            file += '/';
        }
        file += "pse.pse";
        if (isRegularFile(file.c_str())) {
            return file;
        }
        path = nullptr;
        iMessage("F", "PSE_FTL", "failed to load PSE '%s' with file '%s'",
                 nlObjectHierName(peripheral), file.c_str());
    }
    iMessage("F", "PSE_FTL", "failed to load PSE '%s' with file '%s'",
             nlObjectHierName(peripheral), path ? path : "");
    return {};
}

// Resolves the library to a file and adds it to the peripheral as an extension named after the
// library. A library that does not resolve is passed over without a message from here.
void attachLibrary(nlPeripheralP peripheral, const vmiVLNV &library) {
    if (const char *path =
            nlExtVLNVString(nullptr, library.vendor, library.library, library.name,
                            library.version, MDL_EXTENSION, opiMessageVerbose(), false, false)) {
        opiPeripheralExtensionNew(peripheral, path, library.name, nullptr);
    }
}

// The tool library the model names, then every tools-database entry for peripheral programs.
void attachTools(nlPeripheralP peripheral, const vmiProcInfo *info) {
    // The helper is optional: a null or an empty name both mean that the model names none.
    if (info && info->helper.name && *info->helper.name) {
        attachLibrary(peripheral, info->helper);
    }
    const vmiVLNV pse = {nullptr, "builtin", "pse", nullptr};
    vmiVLNV library = {};
    // The previous entry is the cursor for the next search, and null starts it. Each match
    // overwrites library, so it has to be attached before the loop moves on.
    for (void *entry = nlExtToolsNextMatching(nullptr, &pse, nullptr, &library); entry;
         entry = nlExtToolsNextMatching(entry, &pse, nullptr, &library)) {
        attachLibrary(peripheral, library);
    }
}

} // namespace

extern "C" {

void nlPeripheralBuild(nlPeripheralP peripheral) {
    std::string file = programFile(peripheral);
    // Zeroed so that a field the reader does not fill holds 0, a machine number that no row of
    // elfTable has.
    ofdHeaderInfo header = {};
    if (!nlExtReadHeader(file.c_str(), &header)) {
        iMessage("F", "PSE_FTL", "failed to load PSE '%s' with file '%s'",
                 nlObjectHierName(peripheral), file.c_str());
    }
    // In ELF, class 1 is a 32-bit file and class 2 a 64-bit one.
    bool is64 = header.elfClass == 2;
    const ElfRow *row = nullptr;
    for (const ElfRow &r : elfTable) {
        if (r.machine == header.machine && r.is64 == is64) {
            row = &r;
            break;
        }
    }
    const void *attrs = nullptr;
    if (row) {
        const char *path = nlExtVLNVString(nullptr, BUILTIN_VENDOR, "builtin", row->model, "1.0",
                                           MDL_PROCESSOR, opiMessageVerbose(), false, false);
        if (path) {
            nlShowLoad("OP_LPE", "Processor", "pse", path);
            attrs = nlExtLoadModel(path, MDL_PROCESSOR, VMI_VERSION);
        }
    }
    // One exit for three failures: no row for the machine and class, no path for the model, or a
    // model that did not load. The peripheral then gets no processor and is not counted as built.
    if (!attrs) {
        iMessage("F", "PSE_VPE", "failed to load PSE '%s'", nlObjectHierName(peripheral));
        return;
    }

    nlPeripheralP self = peripheral;
    nlProcessorCreateRecord record = {};
    record.modelAttrs = attrs;
    record.preConstruct = preconstructCB;
    record.postConstruct = postconstructCB;
    // This is the address of a local, which preconstructCB reads, so it must not be used after
    // this function returns.
    record.userData = &self;
    // The callbacks that receive only a processor get back to the peripheral through this object,
    // as nlPeripheralSerialConnect does.
    record.userObject = peripheral;
    record.extraHeaderSize = nlExtPSEHeaderSize();
    record.addressBits = 32;
    record.isPSE = true;
    record.symbolicTrace = true;
    nlModuleP root = peripheral->rootModule;
    auto sched = static_cast<vmiSchedRootP>(root->rootData->schedRoot);
    vmiProcessorP vmiProc = nlExtProcessorCreate(nlObjectHierName(peripheral),
                                                 nlExtSchedRootPeripheralGroup(sched), &record);
    peripheral->vmiProc = vmiProc;
    nlShowLoad("OP_LPS", "PSE", nlObjectHierName(peripheral), file.c_str());

    // Stays null when the model has no default semihost library or its path does not resolve, and
    // is handed to the engine like that.
    const void *semihost = nullptr;
    const vmiProcInfo *info = nlExtProcInfo(vmiProc);
    if (info && info->defaultSemihost.name && *info->defaultSemihost.name) {
        const vmiVLNV &v = info->defaultSemihost;
        if (const char *path = nlExtVLNVString(nullptr, v.vendor, v.library, v.name, v.version,
                                               MDL_EXTENSION, opiMessageVerbose(), false, false)) {
            nlShowLoad("OP_PEX", "Extension", v.name, path);
            semihost = nlExtLoadModel(path, MDL_EXTENSION, VMI_VERSION);
        }
    }
    nlExtPSEInitialize(vmiProc, file.c_str(), peripheral, semihost);
    // The flag comes from the program's own information, stored by nlReadPeripheralInfo, and is
    // passed on only when it is set.
    if (peripheral->noRecursive) {
        nlExtPSESetNoRecursive(vmiProc, true);
    }
    nlExtPeripheralApplyExtLibs(peripheral);
    // The level is handed on only if the parameter was given, so an unset one leaves the engine's
    // own setting in place.
    bool given = false;
    uint32_t level = opiObjectParamUns32Value(peripheral, "diagnosticlevel", &given);
    if (given) {
        nlExtPSESetDiagnostics(vmiProc, level);
    }
    if (opiObjectParamBoolValue(peripheral, "enabletoolspse", nullptr)) {
        attachTools(peripheral, info);
    }
    // Counted last, so the early return above leaves the total as it was.
    root->rootData->peripheralsBuilt++;
}

// Claims one of the peripheral's ports for the connection. Without a match the connection stays
// unmarked and nothing is defined on the bus.
void nlPeripheralBusPortConnect(nlPeripheralP peripheral, nlBusPortConnP conn) {
    nlBusPortP port = nlBusPortConnClaim(conn, peripheral->busPorts ? nlCastBusPort(peripheral->busPorts)
                                                                    : nullptr);
    if (!port) {
        return;
    }
    conn->connected = 1;
    nlBusP bus = conn->bus;
    if (conn->type == NL_MASTER) {
        nlBusPortWidthCheck(conn, port, false);
    } else if (!conn->isDynamic) {
        nlExtDefineMemory(MEM_KIND_RESERVED, conn->addrLo, conn->addrHi, 7,
                          static_cast<memDomainP>(bus->domain), opiGetContext());
    }
}

// Joins a net connection to the port of the same name by copying the port's handle and type into
// it. When no port matches, the message is of kind "F" or "E" according to the object's mode, and
// the connection is left unchanged.
void nlPeripheralNetPortConnect(nlPeripheralP peripheral, nlNetPortConnP conn) {
    nlNetPortP port = nlPeripheralFindNetPortBySymbol(peripheral, conn->name);
    if (!port) {
        iMessage(nlObjectModeIsOLM(peripheral) ? "F" : "E", "OP_NPNF",
                 "Failed to find net port '%s'", conn->name);
        return;
    }
    ZLK_ASSERT(port->handle, "Net port %s has no handle", port->name);
    conn->handle = port->handle;
    conn->type = port->type;
    port->connected = 1;
}

// Searches by name and marks the first match as connected. Ports without a name are skipped, and
// the connection itself is not changed.
void nlPeripheralPacketnetPortConnect(nlPeripheralP peripheral, nlPacketnetPortConnP conn) {
    for (nlPacketnetPortP port = peripheral->packetnetPorts
                                     ? nlCastPacketnetPort(peripheral->packetnetPorts)
                                     : nullptr;
         port; port = nlPacketnetPortGetNext(port)) {
        if (port->name && !strcmp(port->name, conn->name)) {
            port->connected = 1;
            return;
        }
    }
    iMessage("F", "OP_PNPNF", "Failed to find packetnet port '%s'", conn->name);
}

// Passes a serial connection on to the function the peripheral registered and returns its result,
// or 0 if none is registered. That function is called with port before channel, the reverse of the
// order here.
uint32_t nlPeripheralSerialConnect(vmiProcessorP processor, uint32_t channel, uint32_t port) {
    nlPeripheralP peripheral =
        nlCastPeripheral(static_cast<nlObjectP>(nlExtProcessorGetUserObject(processor)));
    ZLK_ASSERT(peripheral, "Not a PSE");
    if (!peripheral->serialOpen) {
        return 0;
    }
    using notifyFn = uint32_t (*)(nlPeripheralP, uint32_t, uint32_t, void *);
    return reinterpret_cast<notifyFn>(peripheral->serialOpen)(peripheral, port, channel,
                                                              peripheral->serialUserData);
}

} // extern "C"

