// A stand-in for the engine, for testing the built-in models before the engine runs them: it
// loads a processor model (and intercept libraries) as shared objects, fills their binding
// tables, records the morph-time calls of each instruction and interprets them, with a flat
// memory and the run-time services the models call. Each instruction is its own block.
#pragma once

#include "elf_image.h"

#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_stubs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct HarnessOptions {
    std::string variant = "RV64GC";
    std::string addExtensions;
    bool simulateExceptions = false;
    bool unaligned = false;
    unsigned addressBits = 32;
    // Regions without some privileges (like --priv): low, high, privileges (VMI_PRIV_*).
    struct Priv {
        uint64_t low, high;
        uint32_t priv;
    };
    std::vector<Priv> privs;
};

// How a run ended.
enum class StopReason { None, Exit, Finish, Limit, Halted, Fault, Abort };

struct Library {
    void *handle = nullptr;
    const ossAttrs *attrs = nullptr;
    vmiStubsT *stubs = nullptr;
    std::vector<uint8_t> object; // the library's per-processor object
    std::vector<uint8_t> params;
    std::string name;
    bool constructed = false;
};

class ModelHarness {
  public:
    ModelHarness();
    ~ModelHarness();

    // Loads the processor model and builds one processor.
    bool loadModel(const std::string &path, std::string &error);
    void construct(const HarnessOptions &options);

    // Loads an intercept library and attaches it to the processor; parameters are written into
    // its parameter block by name (strings, booleans and unsigned numbers as text, pointer
    // parameters through setPointerParam).
    bool attachLibrary(const std::string &path, const std::string &name,
                       const std::map<std::string, std::string> &params,
                       const std::map<std::string, const void *> &pointerParams,
                       std::string &error);

    bool loadProgram(const std::string &path, std::string &error);
    StopReason run(uint64_t maxInstructions);

    // State.
    vmiProcessorP processor() const { return proc_; }
    const pcIASAttrs *attrs() const { return attrs_; }
    uint64_t pc() const { return pc_; }
    void setPC(uint64_t pc);
    uint64_t icount() const { return icount_; }
    uint64_t reg(const std::string &name);
    vmiRegInfoCP regInfo(const std::string &name);
    unsigned xlen() const;

    // Memory.
    void write(uint64_t address, const void *data, size_t bytes);
    void read(uint64_t address, void *data, size_t bytes);

    std::string disassemble(uint64_t address, uint32_t attrs = 0);

    // Records what emit describes with the morph-time interface, as one instruction at the PC,
    // and runs it; returns the PC it continues at.
    uint64_t morphAndRun(void (*emit)(ModelHarness &), void *context = nullptr);
    void *morphContext = nullptr;

    // What the run printed through the message and semihosting services.
    std::string output;   // program output (file descriptors 1 and 2)
    std::string messages; // model messages, one per line: "severity id text"
    int errors = 0;       // messages of severity E and F
    int exitStatus = 0;   // from vmirtFinish or the exit of a library
    std::string faultText;

    const ElfImage &program() const { return elf_; }
    const Library *library(size_t index) const;

    // Internal: the state the binding-table functions reach through the current harness.
    struct Impl;
    std::unique_ptr<Impl> impl_;

  private:
    void constructLibrary(Library *lib);
    void *handle_ = nullptr;
    const pcIASAttrs *attrs_ = nullptr;
    vmiStubsT *stubs_ = nullptr;
    vmiProcessorP proc_ = nullptr;
    std::vector<uint8_t> state_;
    std::vector<uint8_t> params_;
    uint64_t pc_ = 0;
    uint64_t icount_ = 0;
    ElfImage elf_;
    friend struct HarnessAccess;
};

// A call in the instruction being recorded (for tests that describe instructions themselves).
void harnessEmitCall(vmiCallFn function, Uns32 bits, vmiReg rd);

// Fills a binding table with the harness's services (also used for the libraries).
void harnessFillStubs(vmiStubsT *stubs);

// The decode table of the harness, like the engine's: entries of mask, pattern, value and
// priority, where the highest priority (then the larger mask) among the matching entries
// wins. Conflicts (two matching entries of equal priority with compatible patterns) are
// counted, as the engine reports them.
struct HarnessDecodeTable {
    struct Entry {
        std::string name;
        uint32_t value;
        uint64_t mask, pattern;
        int32_t priority;
    };
    std::string name;
    uint32_t bits = 0;
    uint32_t defaultValue = 0;
    std::vector<Entry> entries;
    bool sorted = false;
    unsigned conflicts = 0;
    uint32_t decode(uint64_t word);
};
std::vector<HarnessDecodeTable *> harnessDecodeTables();
