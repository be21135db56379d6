/*
 * Reads an ELF file through libelf and hands its segments, sections, symbols and page protections
 * to the caller's callbacks, filling a header record on the way. gelfRead opens the file and sets
 * up one elfRead, which the passes share. readElf then runs readHeader and validate before any
 * segment or symbol is handed over, followed by readProgramHeaders, setProtections and
 * readSections. The order matters: the later passes skip checks that validate has made and use the
 * counts, file class and sign-extension choices that readHeader stored. Addresses are moved by the
 * load offset and, for a 32-bit file in a wider domain, can be sign-extended before they reach a
 * loading or symbol callback.
 */
#include "objfile/elf_reader.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"

namespace {

// Upper bound in bytes for one block of zeros when loadSegment has to fill memory through
// loadSection.
constexpr uint64_t ZERO_PIECE = 1024;
constexpr uint16_t EM_MACHINE_92 = 92;
// readHeader puts this value in the header record when e_machine is 92; other machine numbers pass
// through unchanged.
constexpr uint16_t EM_MACHINE_92_REPORTED = 0x8472;
constexpr uint16_t EM_MACHINE_ARM = 40;
// Entry sizes reported in header->phdrSize. They are picked by file class and not copied from
// e_phentsize.
constexpr uint32_t PHDR_SIZE_32 = 32;
constexpr uint32_t PHDR_SIZE_64 = 56;

struct elfPool {
    memoryPoolP pool;
    memoryAccountP buffer;
};

// The pool is made on the first call and kept for the life of the process. gelfRead calls
// memoryPoolEmpty on it when a read ends, so no pointer from its buffer account may be kept from
// one read to the next.
elfPool &readerPool() {
    static elfPool p = [] {
        elfPool made;
        made.pool = memoryPoolCreate("gelfRead", 4096);
        memoryPoolSetBucket(made.pool, 2048);
        made.buffer = memoryAccountCreate(made.pool, "buffer");
        return made;
    }();
    return p;
}

// The environment is looked up once, on the first call, and a later change to the variable has no
// effect. Any non-zero level prints the header, segments and sections; level 2 and above also
// prints each symbol that is handed over.
uint32_t debugLevel() {
    static uint32_t level = [] {
        uint32_t value = iGetEnvUns32(CORVANE_GELFREAD_DEBUG);
        if (value) {
            iMessage("I", "ELF_DEBUG", "Enabled (%d)", int(value));
        }
        return value;
    }();
    return level;
}

// Types without a counterpart, such as STT_TLS, become OFD_ST_ILLEGAL. readSymbols does not drop
// them, so a callback must be ready to receive that value.
uint32_t symbolType(unsigned elfType) {
    switch (elfType) {
    case STT_NOTYPE:
        return OFD_ST_NONE;
    case STT_OBJECT:
        return OFD_ST_OBJECT;
    case STT_FUNC:
        return OFD_ST_FUNCTION;
    case STT_SECTION:
        return OFD_ST_SECTION;
    case STT_FILE:
        return OFD_ST_FILE;
    default:
        return OFD_ST_ILLEGAL;
    }
}

// As with the types, a binding outside the three standard ones is passed on as OFD_SB_ILLEGAL and
// the symbol is kept.
uint32_t symbolBinding(unsigned elfBinding) {
    switch (elfBinding) {
    case STB_LOCAL:
        return OFD_SB_LOCAL;
    case STB_GLOBAL:
        return OFD_SB_GLOBAL;
    case STB_WEAK:
        return OFD_SB_WEAK;
    default:
        return OFD_SB_ILLEGAL;
    }
}

// Types 0 to 8 index the table directly, so the limit in the test must match the number of names.
// The two ranges after it are those the ELF standard reserves for the operating system and the
// processor: PT_GNU_STACK, 0x6474e551, prints as "OS".
const char *segmentTypeName(uint32_t type) {
    static const char *const names[] = {"NULL",  "LOAD", "DYNAMIC", "INTERP", "NOTE",
                                        "SHLIB", "PHDR", "TLS",     "NUL"};
    if (type < 9) {
        return names[type];
    }
    if (type >= 0x60000000 && type <= 0x6fffffff) {
        return "OS";
    }
    if (type >= 0x70000000 && type <= 0x7fffffff) {
        return "PROC";
    }
    return "INVALID ";
}

// Execute shows as E here, while protectionText shows it as X. The text is built in an svTemp
// string, and the callers use it at once in a single message.
const char *segmentFlagText(uint32_t flags) {
    stringVar text = svTemp();
    svAppendC(text, (flags & PF_R) ? 'R' : '-');
    svAppendC(text, (flags & PF_W) ? 'W' : '-');
    svAppendC(text, (flags & PF_X) ? 'E' : '-');
    return svString(text);
}

const char *sectionFlagText(uint64_t flags) {
    stringVar text = svTemp();
    svAppendC(text, (flags & SHF_WRITE) ? 'w' : '-');
    svAppendC(text, (flags & SHF_ALLOC) ? 'a' : '-');
    svAppendC(text, (flags & SHF_EXECINSTR) ? 'x' : '-');
    return svString(text);
}

const char *protectionText(uint32_t privileges) {
    stringVar text = svTemp();
    svAppendC(text, (privileges & OFD_PRIV_R) ? 'R' : '-');
    svAppendC(text, (privileges & OFD_PRIV_W) ? 'W' : '-');
    svAppendC(text, (privileges & OFD_PRIV_X) ? 'X' : '-');
    return svString(text);
}

// Copies bit 31 into the upper half: 0x80001000 becomes 0xffffffff80001000, while 0x7ffff000 stays
// as it is. Bits above 31 that are already set are never cleared.
uint64_t signExtend32(uint64_t value) {
    return (value & 0x80000000u) ? value | 0xffffffff00000000ull : value;
}

// The state of one read.
struct elfRead {
    const char *path;
    uint32_t flags;
    uint64_t offset;
    const char *target;
    const ofdReaderCallbacks *cb;
    void *user;
    uint32_t codeBits = 0; // address widths of the domains loaded into (0: unknown)
    uint32_t dataBits = 0;
    // gelfRead opens and closes both the descriptor and the libelf handle; the passes only borrow
    // them.
    int fd = -1;
    Elf *elf = nullptr;
    const char *image = nullptr; // the whole file, or NULL when libelf could not give it
    // The limit that fileHolds tests against. readElf sets it from the raw image or, without one,
    // from the end position of the descriptor.
    uint64_t fileSize = 0;
    GElf_Ehdr ehdr;
    bool is32 = false;
    // Set by readHeader, and only for a 32-bit file read with SIGN_EXTEND_ADDR into a domain wider
    // than 32 bits. Code and data are decided apart, since their widths may differ.
    bool signCode = false;
    bool signData = false;
    bool verbose = false;
    // These come from libelf's count functions and not from the raw header fields, which cannot
    // hold large counts.
    size_t phnum = 0;
    size_t shnum = 0;
    size_t shstrndx = 0;

    // Messages go through the caller's message callback; without one the reader stays silent.
    void report(const char *severity, const char *id, const char *format, ...) const
        ZLK_PRINTF(4, 5) {
        if (!cb->message) {
            return;
        }
        va_list ap;
        va_start(ap, format);
        stringVar text = svTemp();
        svVPrintf(text, format, ap);
        va_end(ap);
        // The finished text is passed as an argument to "%s", so a percent sign in a path or
        // symbol name is not read as a format a second time.
        cb->message(severity, id, "%s", svString(text));
    }

    // elf_errmsg(-1) gives the text of the most recent libelf error, so call this directly after
    // the failing call, before another libelf call can replace it.
    void libelfError(const char *id) const { report("E", id, "%s", elf_errmsg(-1)); }

    uint64_t codeAddress(uint64_t address) const {
        return signCode ? signExtend32(address) : address;
    }
    uint64_t dataAddress(uint64_t address) const {
        return signData ? signExtend32(address) : address;
    }
    uint64_t addressByKind(uint64_t address, bool isCode) const {
        return isCode ? codeAddress(address) : dataAddress(address);
    }
    // Uses the physical address unless ELF_USE_VMA asks for the virtual one. With p_paddr 0x1000
    // and offset 0x8000 the result is 0x9000. It is not sign-extended yet: callers pass it through
    // addressByKind or dataAddress.
    uint64_t segmentLoadAddress(const GElf_Phdr &ph) const {
        return ((flags & ELF_USE_VMA) ? ph.p_vaddr : ph.p_paddr) + offset;
    }
    // Compares by subtraction because at + size can wrap. In a file of 0x1000 bytes, at 0x800 with
    // size 0xffffffffffffff00 would sum to 0x700 and look valid; here the size is compared with
    // the 0x800 bytes left and refused.
    bool fileHolds(uint64_t at, uint64_t size) const {
        return at <= fileSize && size <= fileSize - at;
    }

    // The file bytes [at, at + size), which the caller has checked lie in the file; a buffer
    // from the reader's pool when libelf gives no image (released with releaseBytes).
    const char *fileBytes(uint64_t at, uint64_t size) const {
        if (image) {
            return image + at;
        }
        auto *buffer = static_cast<char *>(memoryAlloc(readerPool().buffer, size, 8));
        // After a short or failed read the whole buffer is cleared, so the caller never sees
        // leftover pool memory or half of the data.
        if (pread(fd, buffer, size, off_t(at)) != ssize_t(size)) {
            memset(buffer, 0, size);
        }
        return buffer;
    }
    // Must be given the same size as fileBytes. With an image there is nothing to free, because
    // the pointer leads into memory that libelf owns.
    void releaseBytes(const char *bytes, uint64_t size) const {
        if (!image) {
            memoryFree(readerPool().buffer, const_cast<char *>(bytes), size);
        }
    }

    // Prints directly with iPrintf, so debug output appears even when the caller gave no message
    // callback.
    void debug(const char *format, ...) const ZLK_PRINTF(2, 3) {
        va_list ap;
        va_start(ap, format);
        stringVar text = svTemp();
        svAppendS(text, " (DBG) ");
        svVPrintf(text, format, ap);
        va_end(ap);
        iPrintf("%s", svString(text));
    }
};

// Covers the same ranges for which segmentTypeName has a name. Types outside them get a message in
// readProgramHeaders and are otherwise ignored.
bool isKnownSegmentType(uint32_t type) {
    return type < 9 || (type >= 0x60000000 && type < 0x80000000);
}

// Checks everything the later passes rely on before anything is handed over, so that a
// malformed file is refused as a whole.
bool validate(elfRead &r) {
    // libelf reads header tables that lie outside the file as empty ones.
    const GElf_Ehdr &e = r.ehdr;
    // Counts and entry sizes are 16-bit fields, so their product cannot overflow in 64 bits. A
    // count of zero skips the test, since the table offset then has no meaning.
    if ((e.e_phnum && !r.fileHolds(e.e_phoff, uint64_t(e.e_phnum) * e.e_phentsize)) ||
        (e.e_shnum && !r.fileHolds(e.e_shoff, uint64_t(e.e_shnum) * e.e_shentsize))) {
        r.report("E", "OR_HTF", "The %s headers of '%s' lie outside the file",
                 (e.e_phnum && !r.fileHolds(e.e_phoff, uint64_t(e.e_phnum) * e.e_phentsize))
                     ? "program"
                     : "section",
                 r.path);
        return false;
    }
    // PT_PHDR and PT_INTERP each fill a single field of the header record, so a second one would
    // silently replace the first.
    bool hasPhdr = false;
    bool hasInterp = false;
    uint64_t addressLimit = r.is32 ? 0xffffffffull : ~uint64_t(0);
    for (size_t i = 0; i < r.phnum; i++) {
        GElf_Phdr ph;
        if (!gelf_getphdr(r.elf, int(i), &ph)) {
            r.libelfError("GELF_GETPHDR");
            return false;
        }
        if (ph.p_type == PT_PHDR) {
            if (hasPhdr) {
                r.report("E", "OR_PD", "Attempting to load more than one PT_PHDR\n");
                return false;
            }
            hasPhdr = true;
        } else if (ph.p_type == PT_INTERP) {
            if (hasInterp) {
                r.report("E", "OR_PD", "Attempting to load more than one PT_INTERP\n");
                return false;
            }
            hasInterp = true;
        }
        if ((ph.p_type == PT_LOAD || ph.p_type == PT_INTERP) &&
            !r.fileHolds(ph.p_offset, ph.p_filesz)) {
            r.report("E", "OR_SOF",
                     "Program header %zu of '%s' (offset 0x%lx, size 0x%lx) lies outside the "
                     "file (0x%lx bytes)",
                     i, r.path, (unsigned long)ph.p_offset, (unsigned long)ph.p_filesz,
                     (unsigned long)r.fileSize);
            return false;
        }
        // The last byte must not pass the limit. In a 32-bit file, base 0xfffff000 with size
        // 0x1000 is accepted (0xfff against 0xfff) and size 0x1001 is refused. Size 0 is left out
        // first because subtracting 1 from it would wrap. The load offset is not part of this
        // test; segmentFits takes it into account later.
        uint64_t base = (r.flags & ELF_USE_VMA) ? ph.p_vaddr : ph.p_paddr;
        if (ph.p_type == PT_LOAD && ph.p_memsz &&
            (base > addressLimit || ph.p_memsz - 1 > addressLimit - base)) {
            r.report("E", "OR_SAR",
                     "Program header %zu of '%s' (address 0x%lx, size 0x%lx) does not fit the "
                     "address space",
                     i, r.path, (unsigned long)base, (unsigned long)ph.p_memsz);
            return false;
        }
    }
    for (Elf_Scn *scn = elf_nextscn(r.elf, nullptr); scn; scn = elf_nextscn(r.elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) {
            r.libelfError("GELF_GETSHDR");
            return false;
        }
        // Symbol tables are checked only when symbols will be handed over. A read without
        // addSymbol therefore accepts a file whose symbol table is damaged.
        if (sh.sh_type != SHT_SYMTAB || !r.cb->addSymbol) {
            continue;
        }
        // readSymbols divides the table size by this value.
        if (sh.sh_entsize == 0) {
            r.report("E", "OR_SEZ", "Symbol table of '%s' (section %zu) has entry size 0", r.path,
                     elf_ndxscn(scn));
            return false;
        }
        // readSymbols uses sh_link as the section index for looking up symbol names.
        if (sh.sh_link >= r.shnum) {
            r.report("E", "OR_SSL",
                     "Symbol table of '%s' (section %zu) names string section %u, which does "
                     "not exist",
                     r.path, elf_ndxscn(scn), unsigned(sh.sh_link));
            return false;
        }
        // Fetching the data here makes a failure refuse the file before the callbacks have
        // received part of it. readSymbols asks for the same data again.
        if (!elf_getdata(scn, nullptr)) {
            r.libelfError("ELF_GETDATA");
            return false;
        }
    }
    return true;
}

// A 32-bit header fits on one row and a 64-bit one takes two. The column widths must stay in step
// with the headings that readProgramHeaders prints.
void listProgramHeader(const elfRead &r, const GElf_Phdr &ph) {
    const char *type = segmentTypeName(ph.p_type);
    const char *flags = segmentFlagText(ph.p_flags);
    if (r.is32) {
        r.report("I", "OR_PD", "%-15s0x%08lx 0x%08lx 0x%08lx 0x%08lx 0x%08lx %s   %lx\n", type,
                 (unsigned long)ph.p_offset, (unsigned long)ph.p_vaddr, (unsigned long)ph.p_paddr,
                 (unsigned long)ph.p_filesz, (unsigned long)ph.p_memsz, flags,
                 (unsigned long)ph.p_align);
    } else {
        r.report("I", "OR_PD", "%-15s0x%016lx 0x%016lx 0x%016lx\n", type,
                 (unsigned long)ph.p_offset, (unsigned long)ph.p_vaddr, (unsigned long)ph.p_paddr);
        r.report("I", "OR_PD", "               0x%016lx 0x%016lx %s    %lx\n",
                 (unsigned long)ph.p_filesz, (unsigned long)ph.p_memsz, flags,
                 (unsigned long)ph.p_align);
    }
}

void debugHeader(const elfRead &r) {
    const GElf_Ehdr &e = r.ehdr;
    // The processor-specific range begins at ET_LOPROC and only its last value is shown as HIPROC.
    // The range reserved for the operating system lies below it and shows as INVALID.
    const char *type = e.e_type == ET_REL      ? "RELOCATABLE"
                       : e.e_type == ET_EXEC   ? "EXECUTABLE"
                       : e.e_type == ET_DYN    ? "SHARED OBJECT"
                       : e.e_type == ET_CORE   ? "CORE"
                       : e.e_type >= ET_LOPROC ? (e.e_type == ET_HIPROC ? "HIPROC" : "LOPROC")
                                               : "INVALID";
    r.debug("ELF_TYPE      = %s\n", type);
    r.debug("EI_DATA       = %u\n", unsigned(e.e_ident[EI_DATA]));
    r.debug("EI_VERSION    = %u\n", unsigned(e.e_ident[EI_VERSION]));
    r.debug("EI_OSABI      = %u\n", unsigned(e.e_ident[EI_OSABI]));
    r.debug("EI_ABIVERSION = %u\n", unsigned(e.e_ident[EI_ABIVERSION]));
    r.debug("ELF_MACHINE   = %u\n", unsigned(e.e_machine));
    r.debug("ELF_VERSION   = %u\n", unsigned(e.e_version));
    r.debug("ELF_ENTRY     = 0x%lx\n", (unsigned long)e.e_entry);
    r.debug("ELF_PHOFF     = 0x%lx\n", (unsigned long)e.e_phoff);
    r.debug("ELF_SHOFF     = 0x%lx\n", (unsigned long)e.e_shoff);
    r.debug("ELF_FLAGS     = 0x%x\n", unsigned(e.e_flags));
    r.debug("ELF_EHSIZE    = %u\n", unsigned(e.e_ehsize));
    r.debug("ELF_PHENTSIZE = %u\n", unsigned(e.e_phentsize));
    r.debug("ELF_SHENTSIZE = %u\n", unsigned(e.e_shentsize));
    // The three values from here on are the ones libelf worked out, which can differ from the raw
    // fields in e when a count is too large for them.
    r.debug("ELF_SHNUM     = %zu\n", r.shnum);
    r.debug("ELF_SHSTRNDX  = %zu\n", r.shstrndx);
    r.debug("ELF_PHNUM     = %zu\n", r.phnum);
}

// Whether [address, address + size) lies in an address space of that many bits (0: unknown).
bool fitsWidth(uint64_t address, uint64_t size, uint32_t bits) {
    // A shift by 64 is undefined in C++, so full-width domains return before the mask is built.
    // With 32 bits, address 0xfffffff0 and size 0x10 fit (0xf against 0xf), while size 0x11 does
    // not. Size 0 returns early because size - 1 would wrap.
    if (bits == 0 || bits >= 64 || size == 0) {
        return true;
    }
    uint64_t top = (uint64_t(1) << bits) - 1;
    return address <= top && size - 1 <= top - address;
}

// A segment that runs past the address space it is loaded into is refused as a whole, with one
// message: piece by piece, each piece would be refused on its own, and a huge zeroed part would
// be handed over for ever.
bool segmentFits(const elfRead &r, size_t index, const GElf_Phdr &ph, uint64_t loadAddress,
                 bool isCode) {
    uint32_t bits = isCode ? r.codeBits : r.dataBits;
    bool fits = fitsWidth(r.addressByKind(loadAddress, isCode), ph.p_filesz, bits);
    // The zeroed tail is tested separately against the data width, because loadSegment puts it on
    // the data side even for a code segment. With NO_ZERO_BSS no tail is written, so it cannot
    // make the segment fail.
    if (fits && !(r.flags & NO_ZERO_BSS) && ph.p_filesz < ph.p_memsz) {
        // Overwriting bits makes the message below name the width of the test that failed last.
        bits = r.dataBits;
        fits = fitsWidth(r.dataAddress(loadAddress + ph.p_filesz), ph.p_memsz - ph.p_filesz, bits);
    }
    if (!fits) {
        r.report("E", "OR_SNF",
                 "Program header %zu of '%s' (address 0x%lx, memory size 0x%lx) runs past the "
                 "%u-bit address space it is loaded into: the segment is not loaded",
                 index, r.path, (unsigned long)loadAddress, (unsigned long)ph.p_memsz, bits);
    }
    return fits;
}

// Hands the zeroed part of a segment, then its file bytes, to load section.
void loadSegment(const elfRead &r, const GElf_Phdr &ph, uint64_t loadAddress, bool isCode) {
    // ofdLoadZeros gets the whole tail first; the loop below runs only when it returns false. With
    // p_filesz 0x200 and p_memsz 0xc00 the tail is 2560 bytes, handed over as pieces of 1024, 1024
    // and 512.
    if (!(r.flags & NO_ZERO_BSS) && ph.p_filesz < ph.p_memsz &&
        !ofdLoadZeros(r.cb, r.dataAddress(loadAddress + ph.p_filesz), ph.p_memsz - ph.p_filesz,
                      r.user)) {
        uint64_t left = ph.p_memsz - ph.p_filesz;
        // One buffer serves every piece: the first piece is the largest, and left only shrinks
        // from there.
        uint64_t pieceSize = std::min(left, ZERO_PIECE);
        void *zeros = memoryCalloc(readerPool().buffer, pieceSize, 8);
        // Zeros always go to the data side, also for a code segment.
        // A refused piece (no memory there) ends the fill: the rest of a huge segment would
        // be refused the same way, piece by piece.
        for (uint64_t at = loadAddress + ph.p_filesz; left;) {
            uint64_t piece = std::min(left, ZERO_PIECE);
            if (!r.cb->loadSection("Program Header", r.dataAddress(at), zeros, piece, 0,
                                   r.user)) {
                break;
            }
            at += piece;
            left -= piece;
        }
        memoryFree(readerPool().buffer, zeros, pieceSize);
    }
    if (ph.p_filesz) {
        const char *bytes = r.fileBytes(ph.p_offset, ph.p_filesz);
        // The bytes belong to the libelf image or to a buffer that is released right after this
        // call, so loadSection must copy what it wants to keep.
        r.cb->loadSection("Program Header", r.addressByKind(loadAddress, isCode), bytes,
                          ph.p_filesz, isCode, r.user);
        r.releaseBytes(bytes, ph.p_filesz);
    }
}

void readProgramHeaders(const elfRead &r, ofdHeaderInfo *header) {
    // Starts at the largest value so that the first loadable segment with a smaller address takes
    // over. It picks the segment from which the address of the program header table is derived.
    uint64_t lowestVaddr = ~uint64_t(0);
    // Lowest start and highest end of the code and data segments. They are printed in the debug
    // output and used nowhere else.
    struct {
        uint64_t codeStart = ~uint64_t(0), codeEnd = 0, dataStart = ~uint64_t(0), dataEnd = 0;
    } extent;
    if (r.verbose && r.phnum) {
        r.report("I", "OR_PH", "Program Headers:\n");
        if (r.is32) {
            r.report("I", "OR_PH",
                     "Type           Offset     VirtAddr   PhysAddr   FileSiz    "
                     "MemSiz     Flags Align\n");
        } else {
            r.report("I", "OR_PH",
                     "Type           Offset             VirtAddr           PhysAddr\n");
            r.report("I", "OR_PH",
                     "               FileSiz            MemSiz             Flags  Align\n");
        }
    }
    for (size_t i = 0; i < r.phnum; i++) {
        GElf_Phdr ph;
        gelf_getphdr(r.elf, int(i), &ph); // checked by validate()
        uint64_t loadAddress = r.segmentLoadAddress(ph);
        bool isCode = ph.p_flags & PF_X;
        if (r.verbose) {
            listProgramHeader(r, ph);
        }
        switch (ph.p_type) {
        case PT_PHDR:
            // Not final: a PT_LOAD entry that comes later and has the lowest address so far writes
            // this field again.
            header->phdrAddress = ph.p_vaddr;
            break;
        case PT_INTERP: {
            const char *bytes = r.fileBytes(ph.p_offset, ph.p_filesz);
            // The text is copied before the bytes are released, and its length is limited to the
            // segment because a terminating NUL is not guaranteed there.
            std::string text(bytes, strnlen(bytes, ph.p_filesz));
            r.releaseBytes(bytes, ph.p_filesz);
            // The previous string is freed, so the caller must have initialised
            // header->interpreter before the read. The new string stays with the header record;
            // the reader does not free it.
            memoryStrFree(nullptr, header->interpreter);
            header->interpreter = memoryStralloc(nullptr, text.c_str());
            if (r.verbose) {
                r.report("I", "OR_PD", "    [Requesting program interpreter: %s]\n", text.c_str());
            }
            break;
        }
        case PT_SHLIB:
            r.report("W", "OR_PD", "Program Header Type PT_SHLIB ignored\n");
            break;
        case PT_LOAD:
            // The table is taken to lie e_phoff bytes into the lowest segment, which is its
            // address when that segment maps the file from offset 0. For example, p_vaddr 0x400000
            // and e_phoff 0x40 give 0x400040.
            if (ph.p_vaddr < lowestVaddr) {
                lowestVaddr = ph.p_vaddr;
                header->phdrAddress = ph.p_vaddr + r.ehdr.e_phoff;
                header->phdrSize = r.is32 ? PHDR_SIZE_32 : PHDR_SIZE_64;
                header->phdrCount = r.ehdr.e_phnum;
            }
            if (!(r.flags & LOAD_SYMBOL_ONLY) && r.cb->loadSection &&
                segmentFits(r, i, ph, loadAddress, isCode)) {
                loadSegment(r, ph, loadAddress, isCode);
            }
            // Listing does not depend on loading: a segment is still listed when LOAD_SYMBOL_ONLY
            // is set or when segmentFits has refused it.
            if (r.cb->listSection) {
                r.cb->listSection("Program Header", r.addressByKind(loadAddress, isCode),
                                  ph.p_filesz, ph.p_memsz, isCode, r.user);
            }
            if (isCode) {
                extent.codeStart = std::min(extent.codeStart, ph.p_vaddr);
                extent.codeEnd = std::max(extent.codeEnd, ph.p_vaddr + ph.p_memsz);
            } else {
                extent.dataStart = std::min(extent.dataStart, ph.p_vaddr);
                extent.dataEnd = std::max(extent.dataEnd, ph.p_vaddr + ph.p_memsz);
            }
            break;
        default:
            if (!isKnownSegmentType(ph.p_type)) {
                r.report("I", "OR_PD", "Unknown Program Header Type 0x%x\n", unsigned(ph.p_type));
            }
            break;
        }
        if (debugLevel()) {
            r.debug("PHDR %zu %s offset 0x%lx vaddr 0x%lx paddr 0x%lx filesz 0x%lx memsz 0x%lx "
                    "flags %s align 0x%lx\n",
                    i, segmentTypeName(ph.p_type), (unsigned long)ph.p_offset,
                    (unsigned long)ph.p_vaddr, (unsigned long)ph.p_paddr,
                    (unsigned long)ph.p_filesz, (unsigned long)ph.p_memsz,
                    segmentFlagText(ph.p_flags), (unsigned long)ph.p_align);
            r.debug("     code 0x%lx-0x%lx data 0x%lx-0x%lx break 0x%lx\n",
                    (unsigned long)extent.codeStart, (unsigned long)extent.codeEnd,
                    (unsigned long)extent.dataStart, (unsigned long)extent.dataEnd,
                    (unsigned long)std::max(extent.codeEnd, extent.dataEnd));
            if (ph.p_type == PT_NOTE && ph.p_filesz >= 12) {
                const char *bytes = r.fileBytes(ph.p_offset, ph.p_filesz);
                uint32_t words[3];
                memcpy(words, bytes, sizeof(words));
                uint64_t nameSize = std::min<uint64_t>(words[0], ph.p_filesz - 12);
                std::string name(bytes + 12, strnlen(bytes + 12, nameSize));
                r.debug("     NOTE namesz %u descsz %u type %u name %s\n", words[0], words[1],
                        words[2], name.c_str());
                r.releaseBytes(bytes, ph.p_filesz);
            }
        }
    }
}

// Sets the domains' privileges from the program headers: the data side read-write by default,
// then each loadable segment over its run-time (virtual) range, moved and extended like every
// other address the reader reports.
void setProtections(const elfRead &r) {
    // The default must come first, since the segment ranges set afterwards refine it. The last
    // argument selects the domain: 0 for data here, isCode for the segments below.
    r.cb->setProtection(0, ~uint64_t(0), OFD_PRIV_R | OFD_PRIV_W, 0);
    if (r.verbose) {
        r.report("I", "OR_PROTD",
                 "Protection: --------------------- (default) ---------------------  RW-");
    }
    for (size_t i = 0; i < r.phnum; i++) {
        GElf_Phdr ph;
        gelf_getphdr(r.elf, int(i), &ph);
        // An empty segment has no last byte: the inclusive end below would come out as low - 1.
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) {
            continue;
        }
        uint32_t privileges = ((ph.p_flags & PF_R) ? OFD_PRIV_R : 0) |
                              ((ph.p_flags & PF_W) ? OFD_PRIV_W : 0) |
                              ((ph.p_flags & PF_X) ? OFD_PRIV_X : 0);
        bool isCode = ph.p_flags & PF_X;
        uint64_t low = r.addressByKind(ph.p_vaddr + r.offset, isCode);
        // The end address is inclusive, so a segment at 0x1000 with p_memsz 0x200 covers 0x1000 to
        // 0x11ff.
        r.cb->setProtection(low, low + ph.p_memsz - 1, privileges, isCode);
        if (r.verbose) {
            r.report("I", "OR_PROTS",
                     "                        0x%08lx                       0x%08lx %s",
                     (unsigned long)low, (unsigned long)ph.p_memsz, protectionText(privileges));
        }
    }
}

// Relies on validate for a non-zero entry size and an existing string section, so it must not be
// called on a table that validate has not seen.
void readSymbols(const elfRead &r, Elf_Scn *scn, const GElf_Shdr &sh) {
    Elf_Data *data = elf_getdata(scn, nullptr);
    if (!data) {
        return;
    }
    uint64_t count = sh.sh_size / sh.sh_entsize;
    for (uint64_t i = 0; i < count; i++) {
        GElf_Sym sym;
        if (!gelf_getsym(data, int(i), &sym)) {
            break;
        }
        // An undefined symbol is a reference to another object and has no address in this file.
        if (sym.st_shndx == SHN_UNDEF) {
            continue;
        }
        const char *name = elf_strptr(r.elf, sh.sh_link, sym.st_name);
        // Leaves out unnamed symbols, names beginning with '$' such as the ARM mapping symbols $a,
        // $t and $d, and names of debug sections.
        if (!name || !name[0] || name[0] == '$' || strncmp(name, ".debug_", 7) == 0) {
            continue;
        }
        unsigned elfType = GELF_ST_TYPE(sym.st_info);
        uint32_t type = symbolType(elfType);
        uint32_t binding = symbolBinding(GELF_ST_BIND(sym.st_info));
        uint64_t value = sym.st_value + r.offset;
        // Only function symbols count as code addresses. Objects, sections and untyped labels
        // follow the data side's sign-extension choice, even when they lie in an executable
        // section.
        if (type == OFD_ST_FUNCTION) {
            value = r.codeAddress(value);
            if (r.ehdr.e_machine == EM_MACHINE_ARM) {
                // On ARM, bit 0 of a function symbol marks Thumb code and is not part of the
                // address: 0x8001 becomes 0x8000.
                value &= ~uint64_t(1);
            }
        } else {
            value = r.dataAddress(value);
        }
        if (debugLevel() >= 2) {
            r.debug("SYM(%s) = %08lx %08lx vmiType=%d vmiBinding=%d (sym: st_info=%u, "
                    "st_other=%u, st_shndx=%u)\n",
                    name, (unsigned long)value, (unsigned long)sym.st_size, int(type), int(binding),
                    unsigned(sym.st_info), unsigned(sym.st_other), unsigned(sym.st_shndx));
        }
        r.cb->addSymbol(name, nullptr, value, sym.st_size, type, binding, r.user);
    }
}

// Returns whether a symbol table was seen.
bool readSections(const elfRead &r) {
    bool symbolsFound = false;
    bool listed = false;
    // Segments have already been listed from the program headers, so sections are added only when
    // there are none, as in a relocatable file, or when LOAD_SECTIONS asks for them.
    bool listSections = r.phnum == 0 || (r.flags & LOAD_SECTIONS);
    for (Elf_Scn *scn = elf_nextscn(r.elf, nullptr); scn; scn = elf_nextscn(r.elf, scn)) {
        GElf_Shdr sh;
        gelf_getshdr(scn, &sh); // checked by validate()
        const char *name = elf_strptr(r.elf, r.shstrndx, sh.sh_name);
        // A section whose name cannot be found is still listed, but the empty name keeps it from
        // becoming a symbol below.
        if (!name) {
            name = "";
        }
        bool isCode = sh.sh_flags & SHF_EXECINSTR;
        bool alloc = sh.sh_flags & SHF_ALLOC;
        uint64_t address = r.addressByKind(sh.sh_addr + r.offset, isCode);
        if (debugLevel()) {
            r.debug("SECTION %zu %-20s type %u flags %s addr 0x%lx size 0x%lx offset 0x%lx\n",
                    elf_ndxscn(scn), name, unsigned(sh.sh_type), sectionFlagText(sh.sh_flags),
                    (unsigned long)sh.sh_addr, (unsigned long)sh.sh_size,
                    (unsigned long)sh.sh_offset);
        }
        if (sh.sh_type == SHT_SYMTAB) {
            // Set even when there is no addSymbol callback, so that readElf does not warn about
            // missing symbols. A dynamic symbol table (SHT_DYNSYM) does not count.
            symbolsFound = true;
            if (r.cb->addSymbol) {
                readSymbols(r, scn, sh);
            }
        }
        // Only allocated sections occupy simulated addresses.
        if (listSections && alloc && r.cb->listSection) {
            // The heading is printed once, just before the first section that is listed, so a file
            // without allocated sections prints none.
            if (r.verbose && !listed) {
                r.report("I", "OR_SH",
                         "    Section        flg  sect addr   size        load addr   "
                         "file offset\n");
            }
            listed = true;
            if (r.verbose) {
                r.report("I", "OR_SD", "    %-14s %s  0x%.8lx  0x%.8lx  0x%.8lx  0x%.8lx\n", name,
                         sectionFlagText(sh.sh_flags), (unsigned long)sh.sh_addr,
                         (unsigned long)sh.sh_size, (unsigned long)address,
                         (unsigned long)sh.sh_offset);
            }
            // The section size serves as both file size and memory size, also for sections such as
            // .bss that take no room in the file.
            r.cb->listSection(name, address, sh.sh_size, sh.sh_size, isCode, r.user);
        }
        // Named sections with contents, such as .text or .data, also become global section
        // symbols. A .bss section does not, because its type is SHT_NOBITS.
        if (sh.sh_type == SHT_PROGBITS && alloc && name[0] && r.cb->addSymbol) {
            r.cb->addSymbol(name, nullptr, address, sh.sh_size, OFD_ST_SECTION, OFD_SB_GLOBAL,
                            r.user);
        }
    }
    return symbolsFound;
}

// The header and the counts; false when the file is not a readable ELF file.
bool readHeader(elfRead &r, ofdHeaderInfo *header, uint32_t codeBits, uint32_t dataBits) {
    if (!gelf_getehdr(r.elf, &r.ehdr)) {
        r.libelfError("GELF_GETEHDR");
        return false;
    }
    int elfClass = gelf_getclass(r.elf);
    if (elfClass == ELFCLASSNONE) {
        r.libelfError("GELF_GETCLASS");
    }
    r.is32 = elfClass == ELFCLASS32;
    if (r.is32 && (r.flags & SIGN_EXTEND_ADDR)) {
        // A width of 0, meaning unknown, never turns sign extension on.
        r.signCode = codeBits > 32;
        r.signData = dataBits > 32;
        if (r.verbose && (r.signCode || r.signData)) {
            r.report("I", "OR_EX", "Loader will sign-extend addresses to 64 bits");
        }
    }
    const char *ident = elf_getident(r.elf, nullptr);
    if (!ident) {
        r.libelfError("ELF_GETIDENT");
        return false;
    }
    if (ident[EI_DATA] != ELFDATA2MSB && ident[EI_DATA] != ELFDATA2LSB) {
        r.report("E", "OR_END", "ELF file endian-ness not specified\n");
        return false;
    }
    header->machine =
        r.ehdr.e_machine == EM_MACHINE_92 ? EM_MACHINE_92_REPORTED : uint16_t(r.ehdr.e_machine);
    header->elfClass = r.is32 ? 1 : 2;
    header->endian = ident[EI_DATA] == ELFDATA2MSB ? 2 : 1;
    // Uses signCode, so the entry address must be worked out after the sign-extension choice
    // above.
    header->entry = r.codeAddress(r.ehdr.e_entry + r.offset);
    // 1 for an executable, 2 for a shared object and 0 for the rest, which includes relocatable
    // and core files.
    header->fileKind = r.ehdr.e_type == ET_EXEC ? 1 : r.ehdr.e_type == ET_DYN ? 2 : 0;
    // Cleared here because readProgramHeaders writes these fields only when it meets a matching
    // segment; otherwise values from an earlier read would remain.
    header->phdrCount = 0;
    header->phdrSize = 0;
    header->phdrAddress = 0;
    // ELF stores a section count or name-table index that is too large for its header field in
    // section 0, and these calls resolve that. The program header count has a similar escape.
    if (elf_getshdrnum(r.elf, &r.shnum) != 0) {
        r.libelfError("ELF_GETSHDRNUM");
        return false;
    }
    if (elf_getshdrstrndx(r.elf, &r.shstrndx) != 0) {
        r.libelfError("ELF_GETSHDRSTRNDX");
        return false;
    }
    if (elf_getphdrnum(r.elf, &r.phnum) != 0) {
        r.libelfError("ELF_GETPHDRNUM");
        return false;
    }
    return true;
}

// Whether the file begins like an ELF file whose byte order libelf cannot take.
bool elfWithoutByteOrder(const elfRead &r) {
    unsigned char ident[EI_NIDENT];
    // Looks at the raw bytes because libelf does not present such a file as ELF. A file shorter
    // than the identification block gives false.
    return pread(r.fd, ident, sizeof(ident), 0) == ssize_t(sizeof(ident)) &&
           memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_DATA] != ELFDATA2LSB &&
           ident[EI_DATA] != ELFDATA2MSB;
}

bool readElf(elfRead &r, ofdHeaderInfo *header, uint32_t codeBits, uint32_t dataBits) {
    // A file that is not ELF is refused without a message, apart from the byte-order case, so the
    // caller can tell from the result alone that nothing was read.
    if (elf_kind(r.elf) != ELF_K_ELF) {
        if (elfWithoutByteOrder(r)) {
            r.report("E", "OR_END", "ELF file endian-ness not specified\n");
        }
        return false;
    }
    size_t rawSize = 0;
    r.image = elf_rawfile(r.elf, &rawSize);
    r.fileSize = rawSize;
    if (!r.image) {
        // Moves the file position to the end, which does not disturb fileBytes because pread takes
        // its own offset. A failed seek gives size 0, and range checks then refuse non-empty
        // parts.
        off_t end = lseek(r.fd, 0, SEEK_END);
        r.fileSize = end > 0 ? uint64_t(end) : 0;
    }
    // Needs a caller that loads or collects symbols. A read that only asks for the header or for
    // listings stays quiet even with LOAD_VERBOSER.
    r.verbose = (r.flags & LOAD_VERBOSER) && !(r.flags & LOAD_SYMBOL_ONLY) &&
                (r.cb->loadSection || r.cb->addSymbol);
    if (r.verbose) {
        if (r.offset) {
            r.report("I", "OR_OF", "Target '%s' has object file read from '%s' with offset 0x%lx",
                     r.target, r.path, (unsigned long)r.offset);
        } else {
            r.report("I", "OR_OF", "Target '%s' has object file read from '%s'", r.target, r.path);
        }
    }
    // The short circuit matters: validate uses the header, class and counts that readHeader has
    // just stored.
    if (!readHeader(r, header, codeBits, dataBits) || !validate(r)) {
        return false;
    }
    if (debugLevel()) {
        debugHeader(r);
    }
    readProgramHeaders(r, header);
    if ((r.flags & SET_PROTECTION) && r.cb->setProtection) {
        setProtections(r);
    }
    // A file without a symbol table is still a successful read; only the warning tells the user.
    if (!readSections(r)) {
        r.report("W", "OR_ST32M", "No symbols found in '%s'", r.path);
    }
    return true;
}

} // namespace

bool gelfRead(void *user, const char *path, ofdHeaderInfo *header, uint32_t flags, uint64_t offset,
              const char *target, const char *role, const ofdReaderCallbacks *callbacks,
              uint32_t codeBits, uint32_t dataBits) {
    elfRead r;
    r.path = path;
    r.flags = flags;
    r.offset = offset;
    r.target = target;
    r.cb = callbacks;
    r.user = user;
    r.codeBits = codeBits;
    r.dataBits = dataBits;
    // Called for its side effect: the notice that debugging is on appears before any other output
    // of the first read.
    debugLevel();

    r.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (r.fd < 0) {
        r.report("E", "OR_OF", "Failed to open file %s", path);
        return false;
    }
    // libelf requires this version call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        iMessage("F", "ELF_VERSION", "ELF Initialisation Failed");
        close(r.fd);
        return false;
    }
    r.elf = elf_begin(r.fd, ELF_C_READ, nullptr);
    bool ok = false;
    if (!r.elf) {
        r.libelfError("ELF_BEGIN");
    } else {
        ok = readElf(r, header, codeBits, dataBits);
        // Ends the life of r.image and of the names libelf returned, so nothing may use them
        // afterwards. The handle is ended before the descriptor it reads from is closed.
        elf_end(r.elf);
    }
    close(r.fd);
    memoryPoolEmpty(readerPool().pool);
    return ok;
}
