// A small reader of RISC-V ELF executables for the model tests: loadable segments and symbols.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ElfSegment {
    uint64_t address; // physical (load) address
    uint64_t memSize;
    std::vector<uint8_t> bytes; // file contents; the rest of memSize is zero
    uint32_t flags;             // PF_X 1, PF_W 2, PF_R 4
};

struct ElfImage {
    std::string path;
    bool is64 = false;
    uint32_t flags = 0; // e_flags (EF_RISCV_RVC 1, EF_RISCV_RVE 8)
    uint64_t entry = 0;
    std::vector<ElfSegment> segments;
    std::map<std::string, uint64_t> symbols;
    // The executable sections, for decoding every instruction word.
    struct Section {
        std::string name;
        uint64_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<Section> codeSections;

    // Reads path; on failure returns false with a message in error.
    bool read(const std::string &path, std::string &error);
};
