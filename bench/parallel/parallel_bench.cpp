// The multi-processor benchmark: a platform of N built-in RISC-V processors sharing one memory,
// each running the same independent arithmetic loop (tests/core/programs/harts.S, mode 0), run
// on host threads (0: the serial loop; otherwise the "parallelthreads" value, read with the
// "parallelopt" options given). Prints one line:
//   harts <N> threads <T> seconds <s> instructions <n> checksum 0x<x>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "platform/op.h"
#include "vmi/model_attrs.h"
#include "session/op_session.h"

// Builds a root module with one bus, one RAM and the requested number of processors, loads the
// same program into each, and times only the simulation itself. The order matters: root parameters
// are gathered before the root module is made, the bus exists before the objects connected to it,
// and the results are read from memory before the session ends. A wrong argument count or
// processor count returns 2 before a session is opened.
int main(int argc, char **argv) {
    if (argc < 4 || argc > 6) {
        fprintf(stderr, "usage: %s <program.elf> <harts> <threads> [quantum seconds [options]]\n",
                argv[0]);
        return 2;
    }
    const char *program = argv[1];
    uint32_t harts = (uint32_t)strtoul(argv[2], nullptr, 0);
    uint32_t threads = (uint32_t)strtoul(argv[3], nullptr, 0);
    if (harts < 1 || harts > 16) {
        fprintf(stderr, "%s: harts must be 1 to 16\n", argv[0]);
        return 2;
    }
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    // Each setter returns the list to pass on, so options left out are simply absent from it.
    nlParamP rootParams = nullptr;
    if (argc >= 5) {
        rootParams = opParamDoubleSet(rootParams, "quantum", strtod(argv[4], nullptr));
    }
    if (argc >= 6) {
        rootParams = opParamUns32Set(rootParams, "parallelopt", (uint32_t)strtoul(argv[5], nullptr, 0));
    }
    if (threads) {
        rootParams = opParamUns32Set(rootParams, "parallelthreads", threads);
    }
    nlModuleP root = opRootModuleNew(nullptr, "top", rootParams);
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    // One RAM covers 0 to 0xfffff for all processors; the empty entry closes the list.
    const opBusConnection ramBuses[] = {{bus, "sp1", 0, 0xfffff, 1, 0}, {}};
    const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", 7, 0xfffff, &ramConnections, nullptr);
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    std::vector<nlProcessorP> cpus;
    for (uint32_t i = 0; i < harts; i++) {
        const opBusConnection cpuBuses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32IMAC");
        params = opParamBoolSet(params, "defaultsemihost", true);
        // The processors run the same code from the same memory, and mhartid is what lets the
        // program tell them apart.
        params = opParamUns32Set(params, "mhartid", i);
        std::string name = "cpu" + std::to_string(i);
        nlProcessorP cpu = opProcessorNew(root, model, name.c_str(), &cpuConnections, params);
        opProcessorApplicationLoad(cpu, program, NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0);
        cpus.push_back(cpu);
    }
    // Done before the clock starts, so that its cost stays out of the seconds.
    opRootModulePreSimulate(root);
    auto start = std::chrono::steady_clock::now();
    opRootModuleSimulate(root);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t instructions = 0;
    for (nlProcessorP cpu : cpus) {
        instructions += opProcessorICount(cpu);
    }
    uint32_t results[16] = {};
    // One 32-bit result per processor, in a row from 0x8020: 4 processors mean 16 bytes. The limit
    // of 16 processors checked above keeps the read within the array.
    opBusRead(bus, nullptr, 0x8020, results, 4 * harts);
    uint32_t checksum = 0;
    for (uint32_t i = 0; i < harts; i++) {
        // Weighted by position, so the order of the results counts as well as their values.
        checksum = checksum * 31 + results[i];
    }
    printf("harts %u threads %u seconds %.3f instructions %llu checksum 0x%08x\n", harts,
           threads, seconds, (unsigned long long)instructions, checksum);
    fflush(stdout);
    opSessionTerminate();
    return 0;
}
