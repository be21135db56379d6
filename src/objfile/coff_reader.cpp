// The two COFF program readers. They share one reader parameterised by the variant's byte order,
// header sizes and message identifiers; everything read from the file is bounds-checked against
// the file's size before it is used, so a damaged file is refused or a damaged section skipped,
// never read past its end.
#include "objfile/coff_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/strings.h"

namespace {

// Holds what differs between the two formats, so the reader tests these fields and has no second
// copy of its logic. Both tables below are filled by position: a field added or moved here has to
// be added or moved in each of them.
struct coffVariant {
    // Heads the trace output; a null banner also switches tracing off for that variant.
    const char *debugBanner;
    bool bigEndian;           // byte order of headers and symbols
    uint32_t fileHeaderBytes; // 22 TI-COFF, 20 COFF
    uint32_t sectionHeaderBytes;
    uint16_t machine;
    bool swapContents;       // 16-bit units of section contents stored byte-swapped
    bool sectionLabels;      // each loaded section is also a section label
    bool symbolsWithoutSections; // a bad optional header still lets the symbols be read
    const char *idNotExecutable, *idMissingHeader, *idObjectFile, *idSectionHeading,
        *idSection, *idRelocations, *idSkipped;
};

const coffVariant tiCoff = {
    nullptr, false, 22, 48, 40, false, true, false,
    "OR_CNE", "OR_MHD", "OR_OFC", "OR_COFH", "OR_COFS", "OR_ICR", "OR_CSK",
};
const coffVariant coff1 = {
    "*********************** COFF-1 ***********************\n",
    true, 20, 40, 1750, true, false, true,
    "OR1_CNE", "OR1_MHD", "OR1_OFC", "OR1_COFH", "OR1_COFS", "OR1_ICR", "OR1_CSK",
};

constexpr uint16_t F_EXEC = 0x0002;
constexpr uint16_t F_BIG_ENDIAN = 0x0200;
constexpr uint32_t S_TEXT = 0x20;
constexpr uint32_t S_DATA = 0x40;
constexpr uint32_t S_BSS = 0x80;
// The one optional header size that is accepted. It is also the fixed gap between the end of the
// file header and the first section header.
constexpr uint32_t OPTIONAL_HEADER_BYTES = 28;
constexpr uint32_t SYMBOL_BYTES = 18;
constexpr int C_EXT = 2;

// One section header as host integers. contents, relocations and lines are file offsets. The bytes
// are loaded at paddr, while protections and section labels use vaddr.
struct coffSection {
    std::string name;
    uint32_t paddr, vaddr, size, contents, relocations, lines, relocationCount, lineCount, flags;
};

// State of one read of one file. It owns the open file and closes it on destruction, so each early
// return in readCoff releases it. Pass it by reference: a copy would close the same FILE twice.
struct coffReader {
    const coffVariant &v;
    const char *path;
    const char *target;
    uint32_t flags;
    const ofdReaderCallbacks *cb;
    void *user;
    FILE *file = nullptr;
    uint64_t fileSize = 0;
    bool verbose = false;
    bool debug = false;
    uint16_t sectionCount = 0;
    uint32_t symbolOffset = 0;
    uint32_t symbolCount = 0;
    uint16_t optionalBytes = 0;
    uint16_t fileFlags = 0;

    ~coffReader() {
        if (file) {
            fclose(file);
        }
    }

    void report(const char *severity, const char *id, const char *format, ...) const
        ZLK_PRINTF(4, 5) {
        // Without a message callback the report is dropped. Otherwise the text is formatted here
        // and handed on through "%s", so a percent sign in a section name from the file cannot act
        // as a format.
        if (!cb->message) {
            return;
        }
        va_list ap;
        va_start(ap, format);
        stringVar text = svTemp();
        svVPrintf(text, format, ap);
        va_end(ap);
        cb->message(severity, id, "%s", svString(text));
    }
    void print(const char *format, ...) const ZLK_PRINTF(2, 3) {
        if (!cb->print) {
            return;
        }
        va_list ap;
        va_start(ap, format);
        stringVar text = svTemp();
        svVPrintf(text, format, ap);
        va_end(ap);
        cb->print("%s", svString(text));
    }
    void trace(const char *format, ...) const ZLK_PRINTF(2, 3) {
        // Trace output goes to iMessage and not to the callbacks, so it appears even when the
        // caller supplied none.
        if (!debug) {
            return;
        }
        va_list ap;
        va_start(ap, format);
        stringVar text = svTemp();
        svVPrintf(text, format, ap);
        va_end(ap);
        iMessage("D1", "", "%s", svString(text));
    }

    // Exactly bytes bytes at offset, or false when the file does not hold them.
    bool readAt(uint64_t at, void *buffer, uint64_t bytes) const {
        // The first test keeps fileSize - at from wrapping, and comparing against the remainder
        // avoids the overflow that at + bytes could have. With a file of 100 bytes, 20 bytes at 90
        // are refused because only 10 remain.
        if (at > fileSize || bytes > fileSize - at) {
            return false;
        }
        return fseeko(file, off_t(at), SEEK_SET) == 0 && fread(buffer, 1, bytes, file) == bytes;
    }
    uint16_t u16(const uint8_t *p) const {
        return v.bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t u32(const uint8_t *p) const {
        // Each byte is widened before its shift, since a byte promoted to int and shifted by 24
        // could run into the sign bit.
        return v.bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                           : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    // An 8-byte name field: the name itself, or four zero bytes and an offset into the string
    // table that follows the symbol table. A name the file does not hold reads "??".
    std::string name(const uint8_t *field) const {
        // A name that fills all 8 bytes has no terminator, hence the bounded length.
        if (u32(field) != 0 || field[0] || field[1] || field[2] || field[3]) {
            return std::string(reinterpret_cast<const char *>(field), strnlen((const char *)field, 8));
        }
        // The string table starts right after the last symbol entry, so symbolOffset and
        // symbolCount must be set before a name is decoded. With symbols at 1000, 10 entries and
        // offset 4, the name is at 1000 + 18 * 10 + 4 = 1184. The sum is 64-bit so that large
        // header values cannot wrap.
        uint64_t at = uint64_t(symbolOffset) + uint64_t(SYMBOL_BYTES) * symbolCount + u32(field + 4);
        char text[33] = {};
        // At most 33 bytes are read, fewer near the end of the file, where the zeroed buffer
        // supplies the terminator. Names longer than 32 characters are cut.
        uint64_t bytes = at < fileSize ? std::min<uint64_t>(33, fileSize - at) : 0;
        if (!bytes || !readAt(at, text, bytes)) {
            return "??";
        }
        text[32] = 0;
        return text;
    }

    coffSection section(const uint8_t *h) const {
        coffSection s;
        s.name = name(h);
        s.paddr = u32(h + 8);
        s.vaddr = u32(h + 12);
        s.size = u32(h + 16);
        s.contents = u32(h + 20);
        s.relocations = u32(h + 24);
        s.lines = u32(h + 28);
        // The 48-byte header has 32-bit relocation and line counts, which push the flags to byte
        // 40. The 40-byte header has 16-bit counts and the flags at byte 36.
        if (v.sectionHeaderBytes == 48) {
            s.relocationCount = u32(h + 32);
            s.lineCount = u32(h + 36);
            s.flags = u32(h + 40);
        } else {
            s.relocationCount = u16(h + 32);
            s.lineCount = u16(h + 34);
            s.flags = u32(h + 36);
        }
        return s;
    }
    bool readSections(std::vector<coffSection> &sections) const {
        // Section headers start after the file header and the 28-byte optional header: at 50 for
        // the 22-byte file header, at 48 for the 20-byte one. This holds only once readCoff has
        // checked the optional header's size.
        uint64_t first = uint64_t(v.fileHeaderBytes) + OPTIONAL_HEADER_BYTES;
        for (uint32_t i = 0; i < sectionCount; i++) {
            // Sized for the larger of the two header layouts.
            uint8_t h[48];
            if (!readAt(first + uint64_t(i) * v.sectionHeaderBytes, h, v.sectionHeaderBytes)) {
                return false;
            }
            sections.push_back(section(h));
        }
        return true;
    }
};

// A section takes part in loading and protection only if it is text or data and not empty. The
// nonzero size is what lets setProtections subtract 1 from it.
bool loaded(const coffSection &s) { return (s.flags & (S_TEXT | S_DATA)) && s.size; }

std::string flagText(uint32_t flags) {
    static const struct {
        uint32_t bit;
        char letter;
    } letters[] = {{0x1, 'U'},  {0x2, 'N'},  {0x4, 'G'},  {0x8, 'P'},  {0x10, 'C'},
                   {0x20, 'T'}, {0x40, 'D'}, {0x80, 'B'}, {0x200, 'I'}};
    std::string text;
    // One position per flag in table order, with '-' for a clear bit, so the columns line up: 0x20
    // gives "-----T---".
    for (const auto &l : letters) {
        text += (flags & l.bit) ? l.letter : '-';
    }
    return text;
}

// Looks the class up in two parallel arrays, which must keep the same order and length. An
// unlisted class is printed as a number into the caller's buffer, which needs 16 bytes and must
// outlive the returned pointer.
const char *storageClassWord(int storageClass, char *buffer) {
    static const char *const words[] = {"Ext def", "Static", "Ext ref", "Label", "Undef label",
                                        "Undef static", "Tentative", "Static ltime", "Ext ltime",
                                        "Vararg"};
    static const int classes[] = {2, 3, 5, 6, 7, 14, 17, 18, 19, 20};
    for (size_t i = 0; i < sizeof classes / sizeof classes[0]; i++) {
        if (classes[i] == storageClass) {
            return words[i];
        }
    }
    snprintf(buffer, 16, "%d", storageClass);
    return buffer;
}

// The words for 1 to 3 are fixed and not looked up in the file's section headers. Other numbers go
// into the caller's buffer of at least 16 bytes.
const char *sectionWord(int section, char *buffer) {
    switch (section) {
    case 0: return "Undef";
    case 1: return ".text";
    case 2: return ".data";
    case 3: return ".bss";
    case -2: return "Rsvd";
    case -1: return "Abs";
    default: snprintf(buffer, 16, "%d", section); return buffer;
    }
}

void loadSections(coffReader &r, const std::vector<coffSection> &sections) {
    bool headed = false;
    for (const coffSection &s : sections) {
        if (!loaded(s)) {
            continue;
        }
        bool isCode = s.flags & S_TEXT;
        // The heading is held back until the first loadable section, so a file without one prints
        // no empty table.
        if (r.verbose && !headed) {
            r.print("Section               Flags      paddr       vaddr       size        load addr  "
                    "file offset\n");
            headed = true;
        }
        if (r.verbose) {
            r.print("%-21s %s  0x%08x  0x%.08x  0x%08x  0x%08x 0x%08x\n", s.name.c_str(),
                    flagText(s.flags).c_str(), s.paddr, s.vaddr, s.size, s.vaddr, s.contents);
        }
        r.trace("Section:%s Bytes: 0x%x Addr:0x%x load:%d\n", s.name.c_str(), s.size, s.paddr, 1);
        r.trace("Line numbers: 0x%x\n", s.lineCount);
        if (s.relocationCount) {
            r.report("W", r.v.idRelocations, "Ignoring COFF relocation entries:0x%x  offset: 0x%x\n",
                     s.relocationCount, s.relocations);
        }
        // Listing comes before the bounds check, so a section whose contents are then skipped has
        // still been listed.
        if (r.cb->listSection) {
            r.cb->listSection(s.name.c_str(), s.paddr, s.size, 0, isCode, r.user);
        }
        // Contents the file does not hold are never allocated: the section is skipped.
        if (uint64_t(s.contents) + s.size > r.fileSize) {
            r.report("W", r.v.idSkipped,
                     "Section '%s' (0x%x bytes at file offset 0x%x) lies outside the file and is "
                     "not loaded",
                     s.name.c_str(), s.size, s.contents);
            continue;
        }
        // The size has been checked against the file by now, so a damaged header cannot cause an
        // allocation larger than the file itself.
        std::vector<uint8_t> bytes(s.size);
        if (!r.readAt(s.contents, bytes.data(), s.size)) {
            continue;
        }
        r.trace("Loading section. Bytes:%ld Addr:%lx seek:%lx wr:%d  exe:%d\n", long(s.size),
                long(s.paddr), long(s.contents), !isCode, isCode);
        if (r.v.swapContents) {
            // Bytes 12 34 56 78 become 34 12 78 56. In a section of odd length the last byte has
            // no partner and stays where it is.
            for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                std::swap(bytes[i], bytes[i + 1]);
            }
        }
        // Called without a null test: readCoff comes here only when loadSection is set.
        r.cb->loadSection(s.name.c_str(), s.paddr, bytes.data(), s.size, isCode, r.user);
        if (r.v.sectionLabels && r.cb->addSymbol) {
            r.cb->addSymbol(s.name.c_str(), nullptr, s.vaddr, s.size, OFD_ST_SECTION, OFD_SB_GLOBAL,
                            r.user);
        }
    }
}

void setProtections(coffReader &r, const std::vector<coffSection> &sections) {
    if (r.verbose) {
        r.report("I", "OR1_PROTD",
                 "Memory protection   RW-        ------------------------ (default) "
                 "----------------------");
    }
    // The readable and writable default spans the whole 32-bit address space and is set first,
    // ahead of the narrower section ranges.
    r.cb->setProtection(0, 0xffffffffu, OFD_PRIV_R | OFD_PRIV_W, 0);
    for (const coffSection &s : sections) {
        if (!loaded(s)) {
            continue;
        }
        uint32_t privileges = 0;
        if (s.flags & (S_DATA | S_BSS)) {
            privileges |= OFD_PRIV_R | OFD_PRIV_W;
        }
        if (s.flags & S_TEXT) {
            privileges |= OFD_PRIV_R | OFD_PRIV_X;
        }
        // The upper bound is inclusive: a section at 0x8000 of 0x100 bytes ends at 0x80ff.
        uint32_t high = s.vaddr + s.size - 1;
        r.cb->setProtection(s.vaddr, high, privileges, (s.flags & S_TEXT) ? 1 : 0);
        if (r.verbose) {
            char text[4] = {privileges & OFD_PRIV_R ? 'R' : '-', privileges & OFD_PRIV_W ? 'W' : '-',
                            privileges & OFD_PRIV_X ? 'X' : '-', 0};
            r.print("%-18s  %s                    0x%08x  0x%08x\n", s.name.c_str(), text, s.vaddr,
                    s.size);
        }
    }
}

// Symbols of external storage class in a section or absolute; auxiliary entries are skipped.
// False when the table ends early.
bool readSymbols(coffReader &r) {
    // The first pass only looks for one symbol worth reporting and stops there; the second reports
    // them. If the first pass finds none, the function is done. A table cut short can still have
    // delivered some symbols in the second pass before false is returned.
    for (int pass = 0; pass < 2; pass++) {
        bool any = false;
        for (uint64_t i = 0; i < r.symbolCount; i++) {
            uint8_t e[SYMBOL_BYTES];
            if (!r.readAt(uint64_t(r.symbolOffset) + i * SYMBOL_BYTES, e, SYMBOL_BYTES)) {
                return false;
            }
            auto section = int16_t(r.u16(e + 12));
            int storageClass = e[16];
            // Byte 17 counts the auxiliary entries that follow this symbol. With i at 5 and a
            // count of 2, the loop's own increment goes on to entry 8. The 64-bit index cannot
            // wrap on these additions.
            i += e[17];
            if (section < 0 || storageClass != C_EXT) {
                continue;
            }
            any = true;
            if (pass == 0) {
                break;
            }
            std::string name = r.name(e);
            uint32_t value = r.u32(e + 8);
            char classBuffer[16], sectionBuffer[16];
            r.trace("Symbol: %-20s Addr: 0x%.8x type:%2d %-12s %-5s %s\n", name.c_str(), value,
                    r.u16(e + 14), storageClassWord(storageClass, classBuffer),
                    sectionWord(section, sectionBuffer), "");
            r.cb->addSymbol(name.c_str(), nullptr, value, 0, 0, 0, r.user);
        }
        if (!any) {
            return true;
        }
    }
    return true;
}

bool readCoff(const coffVariant &v, void *user, const char *path, ofdHeaderInfo *header,
              uint32_t flags, const char *target, const ofdReaderCallbacks *callbacks) {
    // Stands in for a missing callback table, so the code below tests single members and never the
    // table pointer.
    static const ofdReaderCallbacks none = {};
    coffReader r{v, path, target, flags, callbacks ? callbacks : &none, user};
    r.file = path ? fopen(path, "rb") : nullptr;
    if (!r.file) {
        return false;
    }
    if (fseeko(r.file, 0, SEEK_END) != 0) {
        return false;
    }
    off_t end = ftello(r.file);
    // A failed or empty size becomes 0, which makes the header read below fail and the file be
    // refused.
    r.fileSize = end > 0 ? uint64_t(end) : 0;

    // Sized for the larger file header; the smaller variant fills only its first 20 bytes.
    uint8_t h[22];
    if (!r.readAt(0, h, v.fileHeaderBytes)) {
        return false;
    }
    // The identifying word is checked before any message is sent, so a file of another format is
    // turned down silently.
    bool mine = v.bigEndian ? (h[0] == 0x00 && h[1] == 0xDB) : r.u16(h) == 0x00C2;
    if (!mine) {
        return false;
    }
    r.sectionCount = r.u16(h + 2);
    r.symbolOffset = r.u32(h + 8);
    r.symbolCount = r.u32(h + 12);
    r.optionalBytes = r.u16(h + 16);
    r.fileFlags = r.u16(h + 18);
    // Verbose output also needs a consumer of sections or symbols; a call that only wants the
    // header stays quiet.
    r.verbose = (flags & LOAD_VERBOSER) && (r.cb->loadSection || r.cb->addSymbol);
    r.debug = (iMessageDebugMask() & 1) && v.debugBanner;
    if (r.debug) {
        r.trace("%s", v.debugBanner);
        r.trace("Magic : 0x%.4x\n", r.u16(h));
        r.trace("Flags : 0x%.4x\n", r.fileFlags);
        r.trace("Sects : %d\n", r.sectionCount);
        r.trace("Symptr: %d\n", int(r.symbolOffset));
        r.trace("Syms  : %d\n", int(r.symbolCount));
        r.trace("Text  : %d\n", r.optionalBytes);
        r.trace("Arch  : %d (0x%x)\n", v.machine, v.machine);
        r.trace("Endian: %s\n", (r.fileFlags & F_BIG_ENDIAN) ? "big" : "little");
    }
    // Filled before the checks below, so the caller can find machine and endian set even when the
    // result is false.
    if (header) {
        header->machine = v.machine;
        header->endian = (r.fileFlags & F_BIG_ENDIAN) ? 2 : 1;
    }
    if (!(r.fileFlags & F_EXEC)) {
        r.report("E", v.idNotExecutable, "This COFF file is not an executable.\n");
        return false;
    }
    // The section headers can be located only behind an optional header of the known size. The
    // big-endian variant reports any other size and goes on to the symbols, whose position comes
    // from the file header alone; the other variant stops.
    bool sectionsKnown = r.optionalBytes == OPTIONAL_HEADER_BYTES;
    if (!sectionsKnown) {
        r.report("E", v.idMissingHeader, "COFF optional header is missing or not recognized.\n");
        if (!v.symbolsWithoutSections) {
            return false;
        }
    }
    if (r.verbose) {
        r.report("I", v.idObjectFile, "Target '%s' has object file read from '%s'", target, path);
    }
    // The entry address is read on this path only, so header->entry is left untouched when no
    // loadSection callback is given.
    if (sectionsKnown && r.cb->loadSection) {
        uint8_t o[OPTIONAL_HEADER_BYTES];
        if (!r.readAt(v.fileHeaderBytes, o, sizeof o)) {
            return false;
        }
        if (header) {
            header->entry = r.u32(o + 16);
        }
        r.trace("Entry : 0x%x\n", r.u32(o + 16));
        std::vector<coffSection> sections;
        if (!r.readSections(sections)) {
            return false;
        }
        loadSections(r, sections);
        if ((flags & SET_PROTECTION) && r.cb->setProtection) {
            setProtections(r, sections);
        }
    }
    // readSymbols calls addSymbol without testing it, so this test has to come first.
    if (!r.cb->addSymbol) {
        return true;
    }
    return readSymbols(r);
}

} // namespace

// Takes files whose first two bytes, read little-endian, are 0x00C2.
bool coffReadCOFF(void *user, const char *path, ofdHeaderInfo *header, uint32_t flags, uint64_t,
                  const char *target, const char *, const ofdReaderCallbacks *callbacks, uint32_t,
                  uint32_t) {
    return readCoff(tiCoff, user, path, header, flags, target, callbacks);
}

// Takes files that begin with the bytes 00 DB.
bool coff1ReadCOFF(void *user, const char *path, ofdHeaderInfo *header, uint32_t flags, uint64_t,
                   const char *target, const char *, const ofdReaderCallbacks *callbacks, uint32_t,
                   uint32_t) {
    return readCoff(coff1, user, path, header, flags, target, callbacks);
}
