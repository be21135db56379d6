// Test stand-ins for the memory model, the processor core and the virtual files behind the
// loader's forwarders: a flat byte map per domain that records every write, processors that
// hold their domains and chains, and scopes kept as plain texts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "objfile/objfile.h"

struct fakeWrite {
    uint64_t address;
    uint32_t count;
    bool zero; // every byte written was 0
};

struct fakeProtection {
    uint64_t low;
    uint64_t high;
    uint32_t privileges;
    std::string owner;
};

struct memDomain {
    std::string name;
    uint32_t bits = 32;
    // Inclusive ranges that accept writes; empty means everything is mapped.
    std::vector<std::pair<uint64_t, uint64_t>> mapped;
    std::map<uint64_t, uint8_t> bytes;
    std::vector<fakeWrite> writes;
    std::vector<fakeProtection> protections;
    void *chain = nullptr; // the chain head the loader keeps here
    vmiProcessorP processor = nullptr;

    explicit memDomain(std::string n, uint32_t b = 32) : name(std::move(n)), bits(b) {}
    uint64_t mask() const { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }
    bool isMapped(uint64_t address) const;
    // Bytes written at [address, address + count), 0 for bytes never written.
    std::vector<uint8_t> read(uint64_t address, size_t count) const;
    ofdObjDescP first() const { return static_cast<ofdObjDescP>(chain); }
};

struct vmiProcessorS {
    std::string name = "cpu0";
    memDomain *code = nullptr;
    memDomain *data = nullptr;
    memDomain *externalCode = nullptr;
    memDomain *externalData = nullptr;
    vmiProcessorS *leaf = nullptr; // NULL: the processor is its own leaf
    void *chain = nullptr;
    uint32_t codeEndian = 0;
    uint32_t dataEndian = 0;
    std::vector<uint8_t> procInfo; // empty: the model has no information record
    std::string activeScope;       // the scope text that is active now
    ofdObjDescP first() const { return static_cast<ofdObjDescP>(chain); }
};

// Fills a processor-information record with a principal ELF code and further accepted codes.
void fakeSetElfCodes(vmiProcessorS &processor, uint32_t code, const std::vector<uint32_t> &others);

// Addresses of the source domain seen in the target domain at address + delta.
void fakeAlias(memDomain *target, memDomain *source, int64_t delta);

// The virtual files: virtual path -> path of its temporary copy.
extern std::map<std::string, std::string> fakeVirtualFiles;
extern std::vector<std::string> fakeVirtualLog; // "open <path>" and "close <path>"

// What the first read installs; by default the ELF reader with its DWARF reader.
extern std::function<void()> fakeInstallReaders;
void installElfReader();
