/*
 * Locates fixtures, edits ELF images in memory and captures what the loader and reader report, so
 * that tests can check it afterwards. ElfImage presents both ELF classes as 64-bit records: a
 * getter returns a copy, and a change reaches the bytes only through the matching setter.
 * MessageLog gathers message lines through a notify hook, while Recorder runs gelfRead with
 * callbacks that store what they are given. The hook and the active pointer are shared by the
 * whole process, so keep one MessageLog and one Recorder alive at a time.
 */
#include "objfile_test_support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/message.h"
#include "common/strings.h"
#include "objfile/elf_reader.h"

std::string fixture(const std::string &name) {
    return std::string(FIXTURE_DIR) + "/" + name + ".elf";
}

std::string fixtureSource(const std::string &source) {
    return std::string(FIXTURE_SOURCE_DIR) + "/" + source;
}

// Returns the 1-based number of the first line holding the marker. Zero can never be a real line,
// and it comes with a recorded test failure.
uint32_t markerLine(const std::string &source, const std::string &marker) {
    std::ifstream in(fixtureSource(source));
    std::string line;
    // The trailing space ends the name: marker "loop" looks for "LINE:loop " and so skips
    // "LINE:loop2 ". A marker therefore needs a space after it in the source, even at the end of a
    // line.
    std::string wanted = "LINE:" + marker + " ";
    for (uint32_t number = 1; std::getline(in, line); number++) {
        if (line.find(wanted) != std::string::npos) {
            return number;
        }
    }
    ADD_FAILURE() << "no marker " << marker << " in " << source;
    return 0;
}

// A file that can't be opened gives an empty vector. The stream buffer iterator keeps whitespace
// bytes, which formatted extraction would drop.
std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// ElfImage: the 32-bit forms are widened to and narrowed from the 64-bit records.
////////////////////////////////////////////////////////////////////////////////////////////////////

Elf64_Ehdr ElfImage::header() const {
    Elf64_Ehdr h = {};
    if (is64()) {
        // Copying avoids reading a record through a cast pointer into a byte buffer. Fields are
        // taken in host byte order, and the image must hold at least a whole header.
        memcpy(&h, bytes.data(), sizeof(h));
        return h;
    }
    Elf32_Ehdr s;
    memcpy(&s, bytes.data(), sizeof(s));
    memcpy(h.e_ident, s.e_ident, EI_NIDENT);
    h.e_type = s.e_type;
    h.e_machine = s.e_machine;
    h.e_version = s.e_version;
    h.e_entry = s.e_entry;
    h.e_phoff = s.e_phoff;
    h.e_shoff = s.e_shoff;
    h.e_flags = s.e_flags;
    h.e_ehsize = s.e_ehsize;
    h.e_phentsize = s.e_phentsize;
    h.e_phnum = s.e_phnum;
    h.e_shentsize = s.e_shentsize;
    h.e_shnum = s.e_shnum;
    h.e_shstrndx = s.e_shstrndx;
    return h;
}

void ElfImage::setHeader(const Elf64_Ehdr &h) {
    if (is64()) {
        memcpy(bytes.data(), &h, sizeof(h));
        return;
    }
    // Nothing initialises this record and it is copied out whole, so every field has to be
    // assigned. Addresses and offsets keep only their low 32 bits: 0x100000010 would be stored as
    // 0x10.
    Elf32_Ehdr s;
    memcpy(s.e_ident, h.e_ident, EI_NIDENT);
    s.e_type = h.e_type;
    s.e_machine = h.e_machine;
    s.e_version = h.e_version;
    s.e_entry = Elf32_Addr(h.e_entry);
    s.e_phoff = Elf32_Off(h.e_phoff);
    s.e_shoff = Elf32_Off(h.e_shoff);
    s.e_flags = h.e_flags;
    s.e_ehsize = h.e_ehsize;
    s.e_phentsize = h.e_phentsize;
    s.e_phnum = h.e_phnum;
    s.e_shentsize = h.e_shentsize;
    s.e_shnum = h.e_shnum;
    s.e_shstrndx = h.e_shstrndx;
    memcpy(bytes.data(), &s, sizeof(s));
}

// The table position comes from the header as it is now, so changing e_phoff or e_phentsize moves
// where later calls look. With e_phoff 52 and e_phentsize 32, index 1 is at byte 84. The index is
// not checked against e_phnum.
Elf64_Phdr ElfImage::segment(size_t index) const {
    Elf64_Ehdr h = header();
    const uint8_t *at = bytes.data() + h.e_phoff + index * h.e_phentsize;
    Elf64_Phdr p = {};
    if (is64()) {
        memcpy(&p, at, sizeof(p));
        return p;
    }
    Elf32_Phdr s;
    memcpy(&s, at, sizeof(s));
    // The initialisers are positional, and the 64-bit record has p_flags second, while the 32-bit
    // one has it next to last. The order here must follow the 64-bit layout.
    p = {s.p_type, s.p_flags, s.p_offset, s.p_vaddr, s.p_paddr, s.p_filesz, s.p_memsz, s.p_align};
    return p;
}

void ElfImage::setSegment(size_t index, const Elf64_Phdr &p) {
    Elf64_Ehdr h = header();
    uint8_t *at = bytes.data() + h.e_phoff + index * h.e_phentsize;
    if (is64()) {
        memcpy(at, &p, sizeof(p));
        return;
    }
    // Here p_flags goes back to its 32-bit place, after p_memsz.
    Elf32_Phdr s = {p.p_type,
                    Elf32_Off(p.p_offset),
                    Elf32_Addr(p.p_vaddr),
                    Elf32_Addr(p.p_paddr),
                    Elf32_Word(p.p_filesz),
                    Elf32_Word(p.p_memsz),
                    p.p_flags,
                    Elf32_Word(p.p_align)};
    memcpy(at, &s, sizeof(s));
}

Elf64_Shdr ElfImage::section(size_t index) const {
    Elf64_Ehdr h = header();
    const uint8_t *at = bytes.data() + h.e_shoff + index * h.e_shentsize;
    Elf64_Shdr sh = {};
    if (is64()) {
        memcpy(&sh, at, sizeof(sh));
        return sh;
    }
    Elf32_Shdr s;
    memcpy(&s, at, sizeof(s));
    // Unlike segments, section records list their fields in the same order in both classes; only
    // the widths differ.
    sh = {s.sh_name, s.sh_type, s.sh_flags, s.sh_addr,      s.sh_offset,
          s.sh_size, s.sh_link, s.sh_info,  s.sh_addralign, s.sh_entsize};
    return sh;
}

void ElfImage::setSection(size_t index, const Elf64_Shdr &sh) {
    Elf64_Ehdr h = header();
    uint8_t *at = bytes.data() + h.e_shoff + index * h.e_shentsize;
    if (is64()) {
        memcpy(at, &sh, sizeof(sh));
        return;
    }
    Elf32_Shdr s = {sh.sh_name,
                    sh.sh_type,
                    Elf32_Word(sh.sh_flags),
                    Elf32_Addr(sh.sh_addr),
                    Elf32_Off(sh.sh_offset),
                    Elf32_Word(sh.sh_size),
                    sh.sh_link,
                    sh.sh_info,
                    Elf32_Word(sh.sh_addralign),
                    Elf32_Word(sh.sh_entsize)};
    memcpy(at, &s, sizeof(s));
}

// Section names are NUL-terminated strings in the section that e_shstrndx selects, and sh_name is
// an offset into it: a table at 0x1000 and sh_name 0x1b give the text at 0x101b. The first match
// wins. Without a match the test is marked failed and 0 is returned, which is still a usable
// index, so the caller carries on.
size_t ElfImage::sectionIndex(const std::string &name) const {
    Elf64_Ehdr h = header();
    Elf64_Shdr strings = section(h.e_shstrndx);
    for (size_t i = 0; i < h.e_shnum; i++) {
        const char *text =
            reinterpret_cast<const char *>(bytes.data() + strings.sh_offset + section(i).sh_name);
        if (name == text) {
            return i;
        }
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
}

// Picks the first PT_LOAD entry whose execute bit agrees with the argument: flags 5 (read,
// execute) match true and flags 6 (read, write) match false.
size_t ElfImage::loadSegment(bool code) const {
    for (size_t i = 0; i < segmentCount(); i++) {
        Elf64_Phdr p = segment(i);
        if (p.p_type == PT_LOAD && bool(p.p_flags & PF_X) == code) {
            return i;
        }
    }
    ADD_FAILURE() << "no loadable segment";
    return 0;
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// MessageLog
////////////////////////////////////////////////////////////////////////////////////////////////////

namespace {

// Strips all trailing newlines but keeps those inside the text, so "a\nb\n\n" becomes one entry,
// "a\nb".
void collectLine(void *user, const char *text) {
    std::string line(text);
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    static_cast<MessageLog *>(user)->lines.push_back(line);
}

} // namespace

MessageLog::MessageLog() { iMessageSetNotify(collectLine, this); }
// Clears the hook so that no later message reaches a destroyed log. It does not put back an
// earlier collector.
MessageLog::~MessageLog() { iMessageSetNotify(nullptr, nullptr); }

bool MessageLog::contains(const std::string &text) const { return count(text) != 0; }

// Counts matching lines, not occurrences: a line with the text twice adds one.
size_t MessageLog::count(const std::string &text) const {
    size_t n = 0;
    for (const auto &line : lines) {
        n += line.find(text) != std::string::npos;
    }
    return n;
}

std::string MessageLog::all() const {
    std::string text;
    for (const auto &line : lines) {
        text += line + "\n";
    }
    return text;
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Recorder
////////////////////////////////////////////////////////////////////////////////////////////////////

namespace {

// The message and protection callbacks get no user pointer, so they find their Recorder here. It
// is null when none exists, and those two must not run then.
Recorder *active = nullptr;

void recordList(const char *name, uint64_t address, uint64_t fileSize, uint64_t memSize,
                uint8_t isCode, void *user) {
    static_cast<Recorder *>(user)->lists.push_back({name, address, fileSize, memSize, isCode != 0});
}

bool recordLoad(const char *name, uint64_t address, const void *bytes, uint64_t count,
                uint8_t isCode, void *user) {
    const auto *from = static_cast<const uint8_t *>(bytes);
    // Copies the bytes, so the record doesn't depend on how long the reader keeps its buffer.
    static_cast<Recorder *>(user)->loads.push_back(
        {name, address, std::vector<uint8_t>(from, from + count), isCode != 0});
    return true;
}

void recordSymbol(const char *name, const char *, uint64_t value, uint64_t size, uint32_t type,
                  uint32_t binding, void *user) {
    static_cast<Recorder *>(user)->symbols.push_back({name, value, size, type, binding});
}

void recordProtection(uint64_t low, uint64_t high, uint32_t privileges, uint8_t isCode) {
    active->protections.push_back({low, high, privileges, isCode != 0});
}

const char *recordMessage(const char *severity, const char *id, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    stringVar text = svTemp();
    svVPrintf(text, format, ap);
    va_end(ap);
    // Joins severity, id and text with single spaces, the form hasMessage searches. A null id
    // becomes empty and leaves two spaces between severity and text.
    active->messages.push_back(std::string(severity) + " " + (id ? id : "") + " " + svString(text));
    return svString(text);
}

} // namespace

Recorder::Recorder()
    : callbacks{recordList, recordLoad, recordSymbol, iPrintf, recordMessage, recordProtection} {
    active = this;
}

Recorder::~Recorder() { active = nullptr; }

bool Recorder::readElf(const std::string &path, uint32_t flags, uint64_t offset, uint32_t codeBits,
                       uint32_t dataBits) {
    // Only the header is cleared. Lists, loads, symbols and messages from an earlier read stay,
    // and a second read appends to them.
    header = {};
    return gelfRead(this, path.c_str(), &header, flags, offset, "cpu0", "application", &callbacks,
                    codeBits, dataBits);
}

// Returns the first symbol with exactly this name, or null. The pointer refers into the recorded
// symbols, so don't hold it across another readElf.
const RecordedSymbol *Recorder::symbol(const std::string &name) const {
    for (const auto &s : symbols) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

// Matches a substring of the joined message, so the text may name the severity or id as well as
// the wording.
bool Recorder::hasMessage(const std::string &text) const {
    for (const auto &m : messages) {
        if (m.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}
