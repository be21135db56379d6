// A stand-in for the engine that hosts one intercept library on a fake RISC-V processor: it
// loads the library's shared object, fills its binding table with the few services the
// libraries use (registers by name, symbols, memory, fetch, finish, messages), builds its
// parameter block from its parameter specifications, and drives it the way the engine does:
// constructor, the morph override at each translated address, the intercept callback from
// translated code, post-simulation, destructor. Any other service is the stub layer's
// "callback undefined" exit, so an unexpected call fails the test.
#pragma once

#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_stubs.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

struct FakeProcessor;

// A memory domain: the processor's own memory, or an empty one made by the library.
struct FakeDomain {
    std::string name;
    unsigned bits;
    FakeProcessor *memoryOf; // null: nothing is mapped
};

struct FakeProcessor {
    explicit FakeProcessor(unsigned xlen = 64, bool embedded = false);
    FakeProcessor(const FakeProcessor &) = delete; // its domains point at it

    unsigned xlen;
    std::vector<vmiRegInfo> regs; // x0-x31 (x0-x15 on RV32E) under their ABI names, then pc
    std::vector<uint64_t> values;
    std::map<std::string, uint64_t> symbols;
    bool programLoaded = true;
    std::map<uint64_t, uint8_t> memory; // absent bytes are not executable and read as 0
    FakeDomain physical{"physical", 32, this};
    FakeDomain *codeDomain = &physical, *dataDomain = &physical;
    std::list<FakeDomain> created; // domains the library made

    // What the library did.
    std::string output;   // vmiPrintf
    std::string messages; // "severity id text" lines
    int errors = 0;       // messages of severity E or F
    int finishes = 0;
    int32_t finishStatus = -1;

    void setReg(const std::string &name, uint64_t value);
    uint64_t reg(const std::string &name) const;
    void write(uint64_t address, const void *data, size_t bytes);
    void write32(uint64_t address, uint32_t value) { write(address, &value, 4); }
    void write16(uint64_t address, uint16_t value) { write(address, &value, 2); }
};

// What the morph override asked for at one address.
struct MorphResult {
    vmiosInterceptFn callback = nullptr;
    bool replace = false;
    const char *name = nullptr;
    void *userData = nullptr;
};

class HostedLibrary {
  public:
    // Loads build/models/<name>.so and fills its binding table.
    explicit HostedLibrary(const std::string &name);
    ~HostedLibrary();

    const vmiosAttrs *attrs() const { return attrs_; }
    vmiProcessorP processor() const { return reinterpret_cast<vmiProcessorP>(processor_); }
    vmiosObjectP object() { return reinterpret_cast<vmiosObjectP>(object_.data()); }

    // Builds the parameter block (defaults, then these values by formal name: numbers in any
    // base, booleans as 0/1) and calls the constructor.
    void construct(FakeProcessor &processor, const std::map<std::string, std::string> &params = {});

    MorphResult morph(uint64_t pc);
    // Translates and runs the instruction at pc as far as the library is concerned: the
    // callback, if any, is called. Returns what the morph override answered.
    MorphResult execute(uint64_t pc);
    void postSimulate();

  private:
    void *handle_ = nullptr;
    const vmiosAttrs *attrs_ = nullptr;
    FakeProcessor *processor_ = nullptr;
    std::vector<uint8_t> object_, params_;
    std::list<std::string> strings_;
};
