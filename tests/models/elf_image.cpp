/*
 * Reads a RISC-V ELF executable into memory as plain data that other code can load and search. The
 * whole file is taken into one byte vector, the header fields are picked out by fixed offsets for
 * the 32-bit or the 64-bit layout, and then the program headers give the loadable segments and the
 * section headers give the executable sections and the symbols. A failure returns false with a
 * message, and what was collected before it stays in the object. Results are appended, so one
 * object serves one read.
 */
#include "elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Copies with memcpy because a field may lie at an unaligned place in the vector. A field that
// ends past the file gives zero, so a cut table reads as zeros and not as an error.
template <typename T> T get(const std::vector<uint8_t> &file, uint64_t offset) {
    T value{};
    if (offset + sizeof(T) <= file.size())
        memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

} // namespace

bool ElfImage::read(const std::string &file, std::string &error) {
    // Set before the file is opened, so the path is known even after a failed read.
    path = file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 52 bytes is the length of a 32-bit ELF header, the shorter of the two layouts.
    if (f.size() < 52 || memcmp(f.data(), "\177ELF", 4) != 0) {
        error = path + " is not an ELF file";
        return false;
    }
    is64 = f[4] == 2;
    if (get<uint16_t>(f, 18) != 243) {
        error = path + " is not a RISC-V executable";
        return false;
    }
    uint64_t phoff, shoff;
    uint16_t phentsize, phnum, shentsize, shnum, shstrndx;
    if (is64) {
        entry = get<uint64_t>(f, 24);
        phoff = get<uint64_t>(f, 32);
        shoff = get<uint64_t>(f, 40);
        flags = get<uint32_t>(f, 48);
        phentsize = get<uint16_t>(f, 54);
        phnum = get<uint16_t>(f, 56);
        shentsize = get<uint16_t>(f, 58);
        shnum = get<uint16_t>(f, 60);
        shstrndx = get<uint16_t>(f, 62);
    } else {
        entry = get<uint32_t>(f, 24);
        phoff = get<uint32_t>(f, 28);
        shoff = get<uint32_t>(f, 32);
        flags = get<uint32_t>(f, 36);
        phentsize = get<uint16_t>(f, 42);
        phnum = get<uint16_t>(f, 44);
        shentsize = get<uint16_t>(f, 46);
        shnum = get<uint16_t>(f, 48);
        shstrndx = get<uint16_t>(f, 50);
    }
    // The step is the entry size from the header, so entry 2 with phoff 64 and phentsize 56 starts
    // at 64 + 112 = 176.
    for (uint16_t i = 0; i < phnum; i++) {
        uint64_t p = phoff + (uint64_t)i * phentsize;
        uint32_t type = get<uint32_t>(f, p);
        // Only type 1, PT_LOAD, has contents to place in memory.
        if (type != 1)
            continue;
        ElfSegment s;
        uint64_t offset, filesz;
        if (is64) {
            s.flags = get<uint32_t>(f, p + 4);
            offset = get<uint64_t>(f, p + 8);
            s.address = get<uint64_t>(f, p + 24);
            filesz = get<uint64_t>(f, p + 32);
            s.memSize = get<uint64_t>(f, p + 40);
        } else {
            offset = get<uint32_t>(f, p + 4);
            s.address = get<uint32_t>(f, p + 12);
            filesz = get<uint32_t>(f, p + 16);
            s.memSize = get<uint32_t>(f, p + 20);
            s.flags = get<uint32_t>(f, p + 24);
        }
        if (offset + filesz > f.size()) {
            error = path + ": segment beyond the end of the file";
            return false;
        }
        // Holds just the file's part of the segment. memSize may be larger, and the loader has to
        // clear the difference.
        s.bytes.assign(f.begin() + (long)offset, f.begin() + (long)(offset + filesz));
        segments.push_back(std::move(s));
    }
    // Sections: the symbol table and the executable sections.
    auto section = [&](uint16_t i, uint32_t &type, uint64_t &flagsOut, uint64_t &addr,
                       uint64_t &off, uint64_t &size, uint32_t &link, uint32_t &name) {
        // Works like the program headers: table offset plus index times entry size.
        uint64_t s = shoff + (uint64_t)i * shentsize;
        name = get<uint32_t>(f, s);
        type = get<uint32_t>(f, s + 4);
        if (is64) {
            flagsOut = get<uint64_t>(f, s + 8);
            addr = get<uint64_t>(f, s + 16);
            off = get<uint64_t>(f, s + 24);
            size = get<uint64_t>(f, s + 32);
            link = get<uint32_t>(f, s + 40);
        } else {
            flagsOut = get<uint32_t>(f, s + 8);
            addr = get<uint32_t>(f, s + 12);
            off = get<uint32_t>(f, s + 16);
            size = get<uint32_t>(f, s + 20);
            link = get<uint32_t>(f, s + 24);
        }
    };
    uint32_t t, link, nm;
    uint64_t fl, addr, off, size;
    uint64_t shstrOff = 0;
    // An index outside the table means there is no section name table, and shstrOff stays 0.
    if (shstrndx < shnum) {
        section(shstrndx, t, fl, addr, off, size, link, nm);
        shstrOff = off;
    }
    for (uint16_t i = 0; i < shnum; i++) {
        section(i, t, fl, addr, off, size, link, nm);
        // Type 8, SHT_NOBITS, takes no file bytes, so its size may pass the end of the file. It is
        // neither of the types collected below.
        if (off + size > f.size() && t != 8)
            continue;
        if (t == 1 && (fl & 4)) { // SHT_PROGBITS, SHF_EXECINSTR
            Section sec;
            sec.name = reinterpret_cast<const char *>(f.data() + shstrOff + nm);
            sec.address = addr;
            sec.bytes.assign(f.begin() + (long)off, f.begin() + (long)(off + size));
            codeSections.push_back(std::move(sec));
        }
        if (t != 2) // SHT_SYMTAB
            continue;
        uint32_t st, sl, sn;
        uint64_t sf, sa, so, ss;
        // The link field of a symbol table names the section with its strings, whose offset lands
        // in so.
        section((uint16_t)link, st, sf, sa, so, ss, sl, sn);
        uint64_t entrySize = is64 ? 24 : 16;
        for (uint64_t e = off; e + entrySize <= off + size; e += entrySize) {
            uint32_t name = get<uint32_t>(f, e);
            uint64_t value = is64 ? get<uint64_t>(f, e + 8) : get<uint32_t>(f, e + 4);
            // Name offset 0 means an unnamed symbol. For a name that occurs twice, emplace keeps
            // the first value.
            if (name && so + name < f.size())
                symbols.emplace(reinterpret_cast<const char *>(f.data() + so + name), value);
        }
    }
    return true;
}
