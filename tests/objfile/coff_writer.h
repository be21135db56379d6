// A small writer of COFF executables for tests, since binutils writes neither the TI-COFF nor the
// big-endian COFF variant: headers, section contents, a symbol table and a string table, laid out
// one after the other. Names longer than eight characters go to the string table. The result is
// a byte vector that tests may damage before writing it out.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

struct coffTestSection {
    std::string name;
    uint32_t paddr;
    uint32_t vaddr;
    uint32_t flags; // 0x20 text, 0x40 data, 0x80 bss
    std::vector<uint8_t> bytes; // as the program sees them; the writer stores them swapped for COFF
    uint32_t relocations = 0;
    uint32_t size = 0xffffffff; // the recorded size, when it differs from the bytes
};

struct coffTestSymbol {
    std::string name;
    uint32_t value;
    int16_t section;
    uint8_t storageClass; // 2 external, 3 static
    std::vector<std::vector<uint8_t>> aux = {}; // 18-byte auxiliary entries that follow it
};

struct coffTestFile {
    bool ti = true; // TI-COFF (little-endian, 0xC2) or COFF (big-endian, 00 DB)
    uint16_t flags = 0x0002;
    uint16_t optionalBytes = 28;
    uint32_t entry = 0;
    std::vector<coffTestSection> sections;
    std::vector<coffTestSymbol> symbols;

    // Offsets of the parts in the written image, for tests that damage them.
    size_t sectionHeaderOffset(size_t index) const {
        return (ti ? 22 : 20) + 28 + index * (ti ? 48 : 40);
    }
    size_t symbolTableOffset = 0;
    std::vector<size_t> contentOffsets;

    std::vector<uint8_t> image() {
        std::vector<uint8_t> out;
        std::vector<uint8_t> strings = {0, 0, 0, 0};
        auto put = [&](size_t at, uint64_t value, int bytes) {
            if (out.size() < at + bytes) {
                out.resize(at + bytes);
            }
            for (int i = 0; i < bytes; i++) {
                int shift = ti ? 8 * i : 8 * (bytes - 1 - i);
                out[at + i] = uint8_t(value >> shift);
            }
        };
        auto putName = [&](size_t at, const std::string &name) {
            if (out.size() < at + 8) {
                out.resize(at + 8);
            }
            if (name.size() <= 8) {
                memcpy(&out[at], name.data(), name.size());
            } else {
                put(at, 0, 4);
                put(at + 4, strings.size(), 4);
                strings.insert(strings.end(), name.begin(), name.end());
                strings.push_back(0);
            }
        };
        size_t headerBytes = ti ? 22 : 20;
        size_t sectionBytes = ti ? 48 : 40;
        size_t contents = headerBytes + 28 + sections.size() * sectionBytes;
        out.resize(contents);
        if (ti) {
            put(0, 0x00C2, 2);
        } else {
            out[0] = 0x00;
            out[1] = 0xDB;
        }
        put(2, sections.size(), 2);
        put(16, optionalBytes, 2);
        put(18, flags, 2);
        put(headerBytes + 0, 0x0108, 2);
        put(headerBytes + 16, entry, 4);
        contentOffsets.clear();
        for (size_t i = 0; i < sections.size(); i++) {
            const coffTestSection &s = sections[i];
            size_t h = headerBytes + 28 + i * sectionBytes;
            putName(h, s.name);
            put(h + 8, s.paddr, 4);
            put(h + 12, s.vaddr, 4);
            put(h + 16, s.size != 0xffffffff ? s.size : uint32_t(s.bytes.size()), 4);
            put(h + 20, out.size(), 4);
            put(h + 24, s.relocations ? 0x40 : 0, 4);
            if (ti) {
                put(h + 32, s.relocations, 4);
                put(h + 40, s.flags, 4);
            } else {
                put(h + 32, s.relocations, 2);
                put(h + 36, s.flags, 4);
            }
            contentOffsets.push_back(out.size());
            std::vector<uint8_t> stored = s.bytes;
            for (size_t b = 0; !ti && b + 1 < stored.size(); b += 2) {
                std::swap(stored[b], stored[b + 1]);
            }
            out.insert(out.end(), stored.begin(), stored.end());
        }
        symbolTableOffset = out.size();
        uint32_t entries = 0;
        for (const coffTestSymbol &s : symbols) {
            size_t at = out.size();
            out.resize(at + 18);
            putName(at, s.name);
            put(at + 8, s.value, 4);
            put(at + 12, uint16_t(s.section), 2);
            out[at + 16] = s.storageClass;
            out[at + 17] = uint8_t(s.aux.size());
            entries++;
            for (const auto &aux : s.aux) {
                std::vector<uint8_t> entry = aux;
                entry.resize(18);
                out.insert(out.end(), entry.begin(), entry.end());
                entries++;
            }
        }
        put(8, symbolTableOffset, 4);
        put(12, entries, 4);
        uint32_t stringBytes = uint32_t(strings.size());
        for (int i = 0; i < 4; i++) {
            strings[i] = uint8_t(stringBytes >> (ti ? 8 * i : 8 * (3 - i)));
        }
        out.insert(out.end(), strings.begin(), strings.end());
        return out;
    }
};

inline void writeCoffImage(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}
