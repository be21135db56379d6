// Helpers of the program-loading tests: fixture paths and patching, source markers, captured
// messages, and a recording set of reader callbacks.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "objfile/objfile.h"

// The path of a built fixture ("rv64_dwarf5" -> ".../fixtures/rv64_dwarf5.elf").
std::string fixture(const std::string &name);
// The line of a fixture source (relative to the fixture sources) that holds "LINE:<marker> ".
uint32_t markerLine(const std::string &source, const std::string &marker);
std::string fixtureSource(const std::string &source);

std::vector<uint8_t> readBytes(const std::string &path);
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);

// A little-endian ELF image in memory whose headers can be read and patched.
class ElfImage {
  public:
    explicit ElfImage(const std::string &path) : bytes(readBytes(path)) {}
    std::vector<uint8_t> bytes;

    bool is64() const { return bytes[EI_CLASS] == ELFCLASS64; }
    Elf64_Ehdr header() const;
    void setHeader(const Elf64_Ehdr &header);
    size_t segmentCount() const { return header().e_phnum; }
    Elf64_Phdr segment(size_t index) const;
    void setSegment(size_t index, const Elf64_Phdr &segment);
    Elf64_Shdr section(size_t index) const;
    void setSection(size_t index, const Elf64_Shdr &section);
    // The index of the section of that name; aborts the test when missing.
    size_t sectionIndex(const std::string &name) const;
    // The index of the first PT_LOAD segment with (or without) PF_X.
    size_t loadSegment(bool code) const;
    void save(const std::string &path) const { writeBytes(path, bytes); }
};

// Messages printed while the object lives: one "<Severity> (<ID>) <text>" string each.
class MessageLog {
  public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;
    std::vector<std::string> lines;
    bool contains(const std::string &text) const;
    size_t count(const std::string &text) const;
    std::string all() const;
};

// Reader callbacks that record what a program reader hands over.
struct RecordedList {
    std::string name;
    uint64_t address;
    uint64_t fileSize;
    uint64_t memSize;
    bool isCode;
};
struct RecordedLoad {
    std::string name;
    uint64_t address;
    std::vector<uint8_t> bytes;
    bool isCode;
};
struct RecordedSymbol {
    std::string name;
    uint64_t value;
    uint64_t size;
    uint32_t type;
    uint32_t binding;
};
struct RecordedProtection {
    uint64_t low;
    uint64_t high;
    uint32_t privileges;
    bool isCode;
};

class Recorder {
  public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    std::vector<RecordedList> lists;
    std::vector<RecordedLoad> loads;
    std::vector<RecordedSymbol> symbols;
    std::vector<RecordedProtection> protections;
    std::vector<std::string> messages; // "<severity> <id> <text>"
    ofdHeaderInfo header = {};
    ofdReaderCallbacks callbacks;

    // Runs the ELF reader on a file with these callbacks.
    bool readElf(const std::string &path, uint32_t flags, uint64_t offset = 0,
                 uint32_t codeBits = 64, uint32_t dataBits = 64);
    const RecordedSymbol *symbol(const std::string &name) const;
    bool hasMessage(const std::string &text) const;
};
