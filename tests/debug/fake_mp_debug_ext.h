// Stand-ins for what the multiprocessor-debug layer reaches through its forwarders: processors
// with their symbols, lines, stacks and stop reasons, view objects, and GDB processes that log
// every call made on them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

namespace mpfake {

struct Proc {
    std::string name;
    std::string model = "riscv";
    const char *gdbPath = "/usr/bin/gdb-multiarch";
    const char *gdbFlags = nullptr;
    const char *gdbCmds = nullptr;
    const char *exe = "prog.elf";
    uint64_t loadOffset = 0;
    bool basic = false;
    bool pse = false;
    bool pseBase = true;
    Proc *pseRoot = nullptr;
    uint32_t stopReason = 0;
    bool frozen = false;
    uint64_t pc = 0;
    std::map<std::string, uint64_t> symbols;
    std::map<uint64_t, std::string> functions;        // by exact address
    std::map<uint64_t, std::pair<std::string, uint32_t>> lines; // address -> file, line
    // file:line -> the line with code and its addresses
    std::map<std::pair<std::string, uint32_t>, std::pair<uint32_t, std::vector<uint64_t>>> code;
    std::vector<uint64_t> stack;
    std::vector<uint64_t> intercepted;
    std::deque<uint32_t> runReasons; // stop reasons of successive single runs
    bool runSupported = true;
    bool executing = false; // its own callback is the caller
    uint32_t runs = 0;
    vmiProcessorP handle() { return reinterpret_cast<vmiProcessorP>(this); }
};

struct Gdb {
    uint32_t id;
    std::string path;
    Proc *attached = nullptr;
    bool running = false;
    bool expired = false;
    uint32_t stopsBeforeIdle = 0; // stops after which GDB still runs the target
    std::vector<uint32_t> stopTypes;
    gdbwProcessP handle() { return reinterpret_cast<gdbwProcessP>(this); }
};

struct World {
    std::vector<std::unique_ptr<Proc>> procs;
    std::vector<std::unique_ptr<Gdb>> gdbs;
    std::vector<std::string> calls; // "create 1", "attach 1 cpu0", "exit 1", ...
    std::map<std::string, std::vector<std::string>> views; // path -> values of matching objects
    std::map<std::string, std::string> gdbValues;         // expression -> value
    std::map<std::string, std::vector<uint64_t>> gdbLocations;
    bool failCreate = false;
    bool failAttach = false;
    std::string lastExpression;

    Proc &add(const std::string &name);
    Gdb *gdb(gdbwProcessP handle) { return reinterpret_cast<Gdb *>(handle); }
    // Calls whose text begins with the prefix.
    std::vector<std::string> callsStarting(const std::string &prefix) const;
};

// A fresh world for each test.
World &world();
void reset();

} // namespace mpfake
