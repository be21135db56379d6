// The ELF reader on RISC-V fixtures built by the cross compiler, and on malformed copies of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/test_support.h"
#include "fake_objfile_ext.h"
#include "objfile/objfile.h"
#include "objfile_test_support.h"

namespace {

// Runs the ELF reader over small RISC-V programs and checks what it hands to its callbacks: loads,
// segment and section lists, symbols, the header record, protections and messages. A test reads a
// fixture as it stands, or takes an ElfImage of it, changes headers or bytes in memory, saves the
// result to the path in patched and reads that file. A Recorder keeps what arrived in order, so
// the tests can compare addresses, sizes and sequence with the fixture's own headers. The last
// test goes through the object file descriptors instead and looks at the domains the program was
// written to.
class ElfReader : public ::testing::Test {
  protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it. Tests that try several variants save over
    // this one path, so each variant has to be read before the next is saved.
    std::string patched = dir.file("patched.elf");

    // The loads of zeros and of file bytes, in the order they were handed over.
    static std::vector<const RecordedLoad *> zeroLoads(const Recorder &r) {
        // The pointers refer to elements of r.loads, so they hold only as long as the recorder
        // lives and records nothing more.
        std::vector<const RecordedLoad *> zeros;
        for (const auto &load : r.loads) {
            // all_of is true for an empty range, so the size test keeps a load without bytes from
            // counting as zeros. Code loads are left out because zeroing goes to the data side
            // even for a code segment.
            if (std::all_of(load.bytes.begin(), load.bytes.end(), [](uint8_t b) { return !b; }) &&
                load.bytes.size() > 0 && !load.isCode) {
                zeros.push_back(&load);
            }
        }
        return zeros;
    }
};

TEST_F(ElfReader, SegmentsLoadAtTheirPhysicalOrVirtualAddressPlusTheOffset) {
    for (const char *name : {"rv64_dwarf4", "rv32_dwarf5"}) {
        ElfImage image(fixture(name));
        Elf64_Phdr text = image.segment(image.loadSegment(true));
        Elf64_Phdr data = image.segment(image.loadSegment(false));
        // With equal addresses the cases with and without ELF_USE_VMA would expect the same
        // result, and the test could not tell which address the reader took.
        ASSERT_NE(data.p_vaddr, data.p_paddr) << "the fixture's data runs from RAM";
        // Both address choices are crossed with a zero and a nonzero offset. NO_ZERO_BSS is set
        // throughout, so exactly one load per segment arrives and the indexes 0 and 1 below are
        // fixed.
        struct {
            uint32_t flags;
            uint64_t offset;
            uint64_t dataAddress;
        } cases[] = {
            {NO_ZERO_BSS, 0, data.p_paddr},
            {NO_ZERO_BSS, 0x1000, data.p_paddr + 0x1000},
            {NO_ZERO_BSS | ELF_USE_VMA, 0x1000, data.p_vaddr + 0x1000},
            {NO_ZERO_BSS | ELF_USE_VMA, 0, data.p_vaddr},
        };
        for (const auto &c : cases) {
            Recorder r;
            ASSERT_TRUE(r.readElf(fixture(name), c.flags, c.offset));
            ASSERT_EQ(r.loads.size(), 2u);
            const RecordedLoad &code = r.loads[0];
            // The virtual address is expected here even without ELF_USE_VMA, which works because
            // the fixtures' code has the same physical and virtual address. The data segment is
            // the one that shows the difference.
            EXPECT_EQ(code.address, text.p_vaddr + c.offset);
            EXPECT_TRUE(code.isCode);
            EXPECT_EQ(code.bytes,
                      std::vector<uint8_t>(image.bytes.begin() + text.p_offset,
                                           image.bytes.begin() + text.p_offset + text.p_filesz));
            EXPECT_EQ(r.loads[1].address, c.dataAddress) << name << " flags " << c.flags;
            EXPECT_FALSE(r.loads[1].isCode);
            EXPECT_EQ(r.loads[1].bytes.size(), data.p_filesz);
            // The table of four words is the data segment's file contents.
            EXPECT_EQ(r.loads[1].bytes[0], 1);
            // The words are four bytes each and little-endian, so the low byte of the fourth lies
            // at 3 * 4 = 12 and holds 4.
            EXPECT_EQ(r.loads[1].bytes[12], 4);
            ASSERT_EQ(r.lists.size(), 2u);
            EXPECT_EQ(r.lists[1].address, c.dataAddress);
            EXPECT_EQ(r.lists[1].fileSize, data.p_filesz);
            // The list entry keeps the full memory size although NO_ZERO_BSS suppressed the zeros:
            // the flag changes what is loaded, not what is reported.
            EXPECT_EQ(r.lists[1].memSize, data.p_memsz);
            // The entry point moves with the load offset as the segments do: with 0x1000 it
            // becomes 0x80001000.
            EXPECT_EQ(r.header.entry, 0x80000000u + c.offset);
        }
    }
}

TEST_F(ElfReader, BssIsZeroedInPiecesOnTheDataSideBeforeTheFileBytes) {
    ElfImage image(fixture("rv64_dwarf5"));
    Elf64_Phdr data = image.segment(image.loadSegment(false));
    // These two sizes fix the piece count below: 0x1010 - 0x10 = 0x1000 bytes of zeros, which is
    // four pieces of 1024.
    ASSERT_EQ(data.p_filesz, 0x10u);
    ASSERT_EQ(data.p_memsz, 0x1010u);
    Recorder r;
    ASSERT_TRUE(r.readElf(fixture("rv64_dwarf5"), 0));
    // code bytes, four zero pieces, the data bytes
    ASSERT_EQ(r.loads.size(), 6u);
    for (int i = 0; i < 4; i++) {
        const RecordedLoad &zero = r.loads[1 + i];
        // The zeros start right behind the file bytes. The last piece, i = 3, begins 0x10 + 0xc00
        // = 0xc10 into the segment and ends at 0x1010, which is exactly p_memsz.
        EXPECT_EQ(zero.address, data.p_paddr + 0x10 + i * 1024u);
        EXPECT_EQ(zero.bytes, std::vector<uint8_t>(1024, 0));
        EXPECT_FALSE(zero.isCode);
    }
    EXPECT_EQ(r.loads[5].address, data.p_paddr);
    EXPECT_EQ(r.loads[5].bytes.size(), 0x10u);

    // An odd tail, and a code segment whose zeros still go to the data side.
    Elf64_Phdr text = image.segment(image.loadSegment(true));
    // 1030 = 1024 + 6, so the zeros need one full piece and a short one of 6 bytes; rounding up to
    // whole pieces would write past the segment's end.
    text.p_memsz = text.p_filesz + 1030;
    image.setSegment(image.loadSegment(true), text);
    image.save(patched);
    Recorder odd;
    ASSERT_TRUE(odd.readElf(patched, 0));
    // At least three, because the data segment's loads follow. The first three belong to the code
    // segment: two zero pieces, then its file bytes.
    ASSERT_GE(odd.loads.size(), 3u);
    EXPECT_EQ(odd.loads[0].address, text.p_paddr + text.p_filesz);
    EXPECT_EQ(odd.loads[0].bytes.size(), 1024u);
    EXPECT_FALSE(odd.loads[0].isCode);
    EXPECT_EQ(odd.loads[1].bytes.size(), 6u);
    EXPECT_TRUE(odd.loads[2].isCode);

    Recorder none;
    ASSERT_TRUE(none.readElf(fixture("rv64_dwarf5"), NO_ZERO_BSS));
    EXPECT_TRUE(zeroLoads(none).empty());
    EXPECT_EQ(none.loads.size(), 2u);
}

// Loads that memory takes only below 64 KiB past the data segment's file bytes.
uint64_t memoryEnd;
// The callback is a plain function that makes no use of its context argument, so its state lives
// at file scope. A test must set both variables before it reads a file.
size_t loadCalls;
// Counts a call before deciding on it, so a refused piece is counted too. A piece that ends
// exactly at memoryEnd is still accepted.
bool loadBelowMemoryEnd(const char *, uint64_t address, const void *, uint64_t count, uint8_t,
                        void *) {
    loadCalls++;
    return address + count <= memoryEnd;
}

TEST_F(ElfReader, ZeroingStopsAtTheFirstPieceMemoryRefuses) {
    // A segment claiming nearly the whole address space must not be zeroed piece by piece
    // once the memory behind it has ended.
    ElfImage image(fixture("rv64_dwarf5"));
    Elf64_Phdr data = image.segment(image.loadSegment(false));
    // Large enough that zeroing it all in 1024-byte pieces would not finish, yet the segment's end
    // still fits in 64 bits. A size that wraps is refused outright, as the malformed cases show.
    data.p_memsz = 0x7fffffffffffffffull;
    image.setSegment(image.loadSegment(false), data);
    image.save(patched);
    Recorder r;
    r.callbacks.loadSection = loadBelowMemoryEnd;
    // 0x10000 bytes hold 64 pieces of 1024, so the 65th is the first to be refused. The code and
    // the data segment's file bytes lie below this limit and are still accepted.
    memoryEnd = data.p_paddr + data.p_filesz + 0x10000;
    loadCalls = 0;
    // A refused zero piece ends the zeroing of that segment but does not fail the read.
    ASSERT_TRUE(r.readElf(patched, 0));
    // code bytes, 64 accepted zero pieces, the refused one, the data bytes
    EXPECT_EQ(loadCalls, 1 + 64 + 1 + 1u);
}

TEST_F(ElfReader, ASegmentPastTheDomainIsRefusedOnceAndTheRestLoads) {
    // 4 GiB of zeros from 0x80002010 run past a 32-bit domain: one message, no piece of the
    // segment, and the code segment and the symbols still load.
    ElfImage image(fixture("rv64_dwarf5"));
    Elf64_Phdr data = image.segment(image.loadSegment(false));
    data.p_memsz = 0x100000000ull;
    image.setSegment(image.loadSegment(false), data);
    image.save(patched);
    Recorder r;
    // The last two arguments are the widths of the code and data domains in bits. The data segment
    // would end at 0x80002000 + 0x100000000 = 0x180002000, which needs 33 bits.
    ASSERT_TRUE(r.readElf(patched, 0, 0, 32, 32));
    ASSERT_EQ(r.loads.size(), 1u);
    EXPECT_TRUE(r.loads[0].isCode);
    size_t refusals = 0;
    for (const std::string &m : r.messages) {
        // rfind with position 0 can match only at the start, so this adds one for each message
        // that begins with the code.
        refusals += m.rfind("E OR_SNF", 0) == 0;
    }
    EXPECT_EQ(refusals, 1u);
    EXPECT_TRUE(r.hasMessage("runs past the 32-bit address space it is loaded into"));
    EXPECT_NE(r.symbol("main"), nullptr);

    // Without zeroing only the file bytes must fit, and they do.
    Recorder bytesOnly;
    ASSERT_TRUE(bytesOnly.readElf(patched, NO_ZERO_BSS, 0, 32, 32));
    EXPECT_EQ(bytesOnly.loads.size(), 2u);
    EXPECT_FALSE(bytesOnly.hasMessage("OR_SNF"));
}

TEST_F(ElfReader, SymbolOnlyReadsListSegmentsWithoutLoadingThem) {
    Recorder r;
    // The fixture's segments still appear in the lists, so a caller learns the layout while memory
    // stays untouched.
    ASSERT_TRUE(r.readElf(fixture("rv64_dwarf4"), LOAD_SYMBOL_ONLY));
    EXPECT_TRUE(r.loads.empty());
    EXPECT_EQ(r.lists.size(), 2u);
    EXPECT_NE(r.symbol("main"), nullptr);
}

TEST_F(ElfReader, SymbolsAreFilteredAndTranslated) {
    Recorder r;
    ASSERT_TRUE(r.readElf(fixture("rv64_dwarf5"), 0));
    // The names cover each translated type and both bindings. The entries for .text and .data come
    // from the section headers, not from the symbol table: they are reported as global and survive
    // when the table is hidden, as FilesWithoutSymbolsLoadAndWarn shows.
    struct {
        const char *name;
        uint32_t type;
        uint32_t binding;
    } expected[] = {
        {"main", OFD_ST_FUNCTION, OFD_SB_GLOBAL}, {"twice", OFD_ST_FUNCTION, OFD_SB_LOCAL},
        {"add3", OFD_ST_FUNCTION, OFD_SB_GLOBAL}, {"table", OFD_ST_OBJECT, OFD_SB_GLOBAL},
        {"big", OFD_ST_OBJECT, OFD_SB_GLOBAL},    {"_start", OFD_ST_NONE, OFD_SB_GLOBAL},
        {"prog.c", OFD_ST_FILE, OFD_SB_LOCAL},    {".text", OFD_ST_SECTION, OFD_SB_GLOBAL},
        {".data", OFD_ST_SECTION, OFD_SB_GLOBAL},
    };
    for (const auto &e : expected) {
        const RecordedSymbol *s = r.symbol(e.name);
        // Stops the test on a missing name, which also lets the lines after the loop use main,
        // table and .text without checking for null again.
        ASSERT_NE(s, nullptr) << e.name;
        EXPECT_EQ(s->type, e.type) << e.name;
        EXPECT_EQ(s->binding, e.binding) << e.name;
    }
    EXPECT_EQ(r.symbol("main")->value, 0x8000002cu);
    EXPECT_EQ(r.symbol("table")->size, 16u);
    EXPECT_EQ(r.symbol(".text")->value, 0x80000000u);
    for (const auto &s : r.symbols) {
        EXPECT_FALSE(s.name.empty());
        EXPECT_NE(s.name[0], '$') << s.name;
        // A result of 0 would mean that the name begins with .debug_; any other result, npos
        // included, passes.
        EXPECT_NE(s.name.rfind(".debug_", 0), 0u) << s.name;
        EXPECT_NE(s.name, ".bss");     // no contents
        EXPECT_NE(s.name, ".comment"); // not allocated
    }
    // The mapping symbols the assembler makes are in the file, and filtered out.
    ElfImage image(fixture("rv64_dwarf5"));
    // Built from iterators, so NUL bytes do not end the string and the whole file is searched.
    // Without this check the test for '$' above would also pass on a file that has no such
    // symbols.
    std::string strings(image.bytes.begin(), image.bytes.end());
    EXPECT_NE(strings.find("$x"), std::string::npos);

    // An undefined symbol never arrives: turn main's section index into SHN_UNDEF.
    size_t symtab = image.sectionIndex(".symtab");
    Elf64_Shdr sh = image.section(symtab);
    // Walks the symbol table in the raw file bytes. Entries are copied out and back with memcpy
    // because a position in the byte vector need not be aligned for Elf64_Sym; that layout fits
    // because the fixture is a 64-bit one.
    for (uint64_t at = sh.sh_offset; at < sh.sh_offset + sh.sh_size; at += sh.sh_entsize) {
        Elf64_Sym sym;
        memcpy(&sym, image.bytes.data() + at, sizeof(sym));
        // The entry is found by address and type rather than by name. The type test leaves alone a
        // symbol of another type at the same address.
        if (sym.st_value == 0x8000002c && ELF64_ST_TYPE(sym.st_info) == STT_FUNC) {
            sym.st_shndx = SHN_UNDEF;
            memcpy(image.bytes.data() + at, &sym, sizeof(sym));
        }
    }
    image.save(patched);
    Recorder undefined;
    ASSERT_TRUE(undefined.readElf(patched, 0));
    EXPECT_EQ(undefined.symbol("main"), nullptr);
    EXPECT_NE(undefined.symbol("add3"), nullptr);
}

TEST_F(ElfReader, ThirtyTwoBitAddressesAreSignExtendedOnWiderDomains) {
    // The baseline: with 32-bit domains and no extension flag, main has the plain address from the
    // file.
    Recorder raw;
    ASSERT_TRUE(raw.readElf(fixture("rv32_dwarf4"), NO_ZERO_BSS, 0, 32, 32));
    const uint64_t main = raw.symbol("main")->value;
    // Bit 31 must be set, or sign extension would leave the address as it is and the cases below
    // would prove nothing.
    ASSERT_EQ(main >> 31, 1u);
    auto extended = [](uint64_t value) { return value | 0xffffffff00000000ull; };
    // The two widths vary separately, so a reader that looked at one domain for both sides would
    // fail the mixed cases.
    struct {
        uint32_t flags;
        uint32_t codeBits;
        uint32_t dataBits;
    } cases[] = {
        {SIGN_EXTEND_ADDR, 64, 64}, {0, 64, 64},
        {SIGN_EXTEND_ADDR, 32, 32}, {SIGN_EXTEND_ADDR, 64, 32},
        {SIGN_EXTEND_ADDR, 32, 64},
    };
    for (const auto &c : cases) {
        // Extension needs both the flag and a domain wider than 32 bits, decided for each side on
        // its own. With widths 64 and 32, main and the entry point are extended while table stays
        // at 0x80100000.
        bool code = c.flags && c.codeBits > 32;
        bool data = c.flags && c.dataBits > 32;
        Recorder r;
        ASSERT_TRUE(
            r.readElf(fixture("rv32_dwarf4"), c.flags | NO_ZERO_BSS, 0, c.codeBits, c.dataBits));
        EXPECT_EQ(r.symbol("main")->value, code ? extended(main) : main);
        EXPECT_EQ(r.header.entry, code ? 0xffffffff80000000ull : 0x80000000ull);
        EXPECT_EQ(r.symbol("table")->value, data ? 0xffffffff80100000ull : 0x80100000ull);
        // _start has no type and counts as data.
        EXPECT_EQ(r.symbol("_start")->value, data ? 0xffffffff80000000ull : 0x80000000ull);
        // The code segment is the first load because NO_ZERO_BSS keeps zero pieces from coming
        // before it. Its list entry must agree, or the listing would name an address where nothing
        // was loaded.
        EXPECT_EQ(r.loads[0].address, code ? 0xffffffff80000000ull : 0x80000000ull);
        EXPECT_EQ(r.lists[0].address, r.loads[0].address);
    }
    // 64-bit files are never extended.
    Recorder wide;
    ASSERT_TRUE(wide.readElf(fixture("rv64_dwarf4"), SIGN_EXTEND_ADDR));
    EXPECT_EQ(wide.header.entry, 0x80000000u);
}

TEST_F(ElfReader, HeaderRecord) {
    for (const char *name : {"rv32_dwarf4", "rv64_dwarf4"}) {
        ElfImage image(fixture(name));
        Recorder r;
        ASSERT_TRUE(r.readElf(fixture(name), 0));
        EXPECT_EQ(r.header.machine, 243);
        EXPECT_EQ(r.header.elfClass, image.is64() ? 2u : 1u);
        EXPECT_EQ(r.header.endian, 1u);
        EXPECT_EQ(r.header.fileKind, 1u);
        EXPECT_EQ(r.header.phdrCount, image.segmentCount());
        // The sizes of one program header in the 64-bit and the 32-bit ELF layout.
        EXPECT_EQ(r.header.phdrSize, image.is64() ? 56u : 32u);
        // The address is the program's base plus the table's file offset: a table at offset 0x40
        // would be reported at 0x80000040.
        EXPECT_EQ(r.header.phdrAddress, 0x80000000u + image.header().e_phoff);
    }
    // Machine 92 is reported under its own code; a shared object is kind 2.
    ElfImage image(fixture("rv64_dwarf4"));
    Elf64_Ehdr h = image.header();
    h.e_machine = 92;
    h.e_type = ET_DYN;
    image.setHeader(h);
    image.save(patched);
    Recorder r;
    ASSERT_TRUE(r.readElf(patched, 0));
    EXPECT_EQ(r.header.machine, 0x8472);
    EXPECT_EQ(r.header.fileKind, 2u);
}

TEST_F(ElfReader, ProtectionsFollowTheLoadedSegments) {
    ElfImage image(fixture("rv64_dwarf4"));
    Elf64_Phdr data = image.segment(image.loadSegment(false));
    Recorder r;
    ASSERT_NE(data.p_vaddr, data.p_paddr);
    ASSERT_TRUE(r.readElf(fixture("rv64_dwarf4"), SET_PROTECTION, 0x100));
    // One default range over the whole address space comes first, then one range for each of the
    // two loaded segments. The default allows reading and writing but not execution, so the
    // execute right comes from the code segment's own entry.
    ASSERT_EQ(r.protections.size(), 3u);
    EXPECT_EQ(r.protections[0].low, 0u);
    EXPECT_EQ(r.protections[0].high, ~uint64_t(0));
    EXPECT_EQ(r.protections[0].privileges, OFD_PRIV_R | OFD_PRIV_W);
    EXPECT_FALSE(r.protections[0].isCode);
    EXPECT_EQ(r.protections[1].low, 0x80000100u);
    EXPECT_EQ(r.protections[1].privileges, OFD_PRIV_R | OFD_PRIV_X);
    EXPECT_TRUE(r.protections[1].isCode);
    // Protections use the virtual address plus the offset even without ELF_USE_VMA, while loads
    // then go to the physical address. The assertion above that the two differ makes this visible.
    EXPECT_EQ(r.protections[2].low, data.p_vaddr + 0x100);
    // The upper bound is inclusive, hence the - 1, and it is taken from p_memsz so that the zeroed
    // tail is covered too. A segment of 0x1010 bytes ends 0x100f past its start.
    EXPECT_EQ(r.protections[2].high, data.p_vaddr + 0x100 + data.p_memsz - 1);
    EXPECT_EQ(r.protections[2].privileges, OFD_PRIV_R | OFD_PRIV_W);

    Recorder none;
    ASSERT_TRUE(none.readElf(fixture("rv64_dwarf4"), 0));
    EXPECT_TRUE(none.protections.empty());

    // A 32-bit program on wider domains is protected where its extended addresses lie.
    Recorder extended;
    ASSERT_TRUE(extended.readElf(fixture("rv32_dwarf4"), SET_PROTECTION | SIGN_EXTEND_ADDR));
    ASSERT_EQ(extended.protections.size(), 3u);
    EXPECT_EQ(extended.protections[1].low, 0xffffffff80000000ull);
    EXPECT_EQ(extended.protections[2].low, 0xffffffff80100000ull);
}

TEST_F(ElfReader, SectionsAreListedWhenAskedAndKeepTheirWholeAddresses) {
    ElfImage image(fixture("rv64_dwarf4"));
    size_t text = image.sectionIndex(".text");
    Elf64_Shdr sh = image.section(text);
    // The address has bits set above the low 32, so cutting it to 32 bits anywhere on the way
    // would show up as a different value below.
    sh.sh_addr = 0x1234500000000ull;
    image.setSection(text, sh);
    image.save(patched);
    Recorder r;
    ASSERT_TRUE(r.readElf(patched, LOAD_SECTIONS | LOAD_SYMBOL_ONLY));
    std::vector<std::string> names;
    for (const auto &list : r.lists) {
        names.push_back(list.name);
    }
    // The two segments, then the allocated sections.
    EXPECT_EQ(names, (std::vector<std::string>{"Program Header", "Program Header", ".text", ".data",
                                               ".bss"}));
    EXPECT_EQ(r.lists[2].address, 0x1234500000000ull);
    EXPECT_TRUE(r.lists[2].isCode);
    // For .bss the section's size is reported as the file size, although the section has no
    // contents in the file.
    EXPECT_EQ(r.lists[4].fileSize, 0xf00u + 0x100u);
    // The symbol made for a section takes its value from sh_addr, so it follows the patched header
    // and not the segment's address.
    EXPECT_EQ(r.symbol(".text")->value, 0x1234500000000ull);
}

TEST_F(ElfReader, VerboseReadsListHeaders) {
    Recorder r;
    ASSERT_TRUE(r.readElf(fixture("rv32_dwarf4"), LOAD_VERBOSER | SET_PROTECTION, 0x10));
    EXPECT_TRUE(r.hasMessage("I OR_OF Target 'cpu0' has object file read from '" +
                             fixture("rv32_dwarf4") + "' with offset 0x10"));
    EXPECT_TRUE(r.hasMessage("I OR_PH Program Headers:"));
    // The program header listing shows the addresses as they stand in the file. The offset of 0x10
    // is not added here, whereas the protection line below includes it and gives 0x80000010.
    EXPECT_TRUE(r.hasMessage("I OR_PD LOAD           0x00001000 0x80000000 0x80000000"));
    EXPECT_TRUE(r.hasMessage("R-E   1000"));
    EXPECT_TRUE(r.hasMessage("I OR_PROTD Protection: --------------------- (default)"));
    EXPECT_TRUE(r.hasMessage("I OR_PROTS                         0x80000010"));
}

TEST_F(ElfReader, DebugOutput) {
    // The debug level is read once per process: look at it in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test program anew for the child, so setenv comes before the
    // level is first read there. The pattern is matched against standard error, which is why the
    // output is redirected first, and exit(0) is needed because a statement that simply returns
    // fails the check. The (.|\n)* parts let the three texts lie on different lines, but in this
    // order.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            setenv("CORVANE_GELFREAD_DEBUG", "2", 1);
            Recorder r;
            r.readElf(fixture("rv64_dwarf4"), 0);
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Info \\(ELF_DEBUG\\) Enabled \\(2\\)(.|\n)* \\(DBG\\) ELF_TYPE      = EXECUTABLE(.|\n)*"
        " \\(DBG\\) SYM\\(main\\) = 8000002c ");
}

TEST_F(ElfReader, UnusualProgramHeaderTypes) {
    ElfImage image(fixture("rv64_dwarf4"));
    // Header 0 is not a loaded segment, so its type can be changed without disturbing the code and
    // data. Each case overwrites the same header, so the changes do not add up.
    Elf64_Phdr attributes = image.segment(0);
    ASSERT_EQ(attributes.p_type, uint32_t(PT_RISCV_ATTRIBUTES));
    struct {
        uint32_t type;
        const char *message;
    } cases[] = {
        {PT_SHLIB, "W OR_PD Program Header Type PT_SHLIB ignored"},
        {9, "I OR_PD Unknown Program Header Type 0x9"},
        {0x80000000u, "I OR_PD Unknown Program Header Type 0x80000000"},
        {PT_NOTE, nullptr},
        {PT_GNU_STACK, nullptr},
    };
    for (const auto &c : cases) {
        attributes.p_type = c.type;
        image.setSegment(0, attributes);
        image.save(patched);
        Recorder r;
        ASSERT_TRUE(r.readElf(patched, 0));
        // A null message means that the type is accepted without a word, so then no message at all
        // may appear.
        if (c.message) {
            EXPECT_TRUE(r.hasMessage(c.message)) << c.type;
        } else {
            EXPECT_TRUE(r.messages.empty()) << c.type;
        }
    }
}

TEST_F(ElfReader, TheInterpreterTextIsBounded) {
    ElfImage image(fixture("rv64_dwarf4"));
    // Point an interpreter header at five bytes in the middle of a text: no NUL ends them.
    size_t comment = image.sectionIndex(".comment");
    Elf64_Phdr interp = image.segment(0);
    interp.p_type = PT_INTERP;
    interp.p_offset = image.section(comment).sh_offset;
    // Three bytes cover just the letters GCC, so the reader has to end the string itself. If it
    // relied on a NUL in the file, the text would run on into the rest of .comment.
    interp.p_filesz = 3;
    image.setSegment(0, interp);
    image.save(patched);
    Recorder r;
    ASSERT_TRUE(r.readElf(patched, LOAD_VERBOSER));
    ASSERT_NE(r.header.interpreter, nullptr);
    EXPECT_STREQ(r.header.interpreter, "GCC");
    EXPECT_TRUE(r.hasMessage("    [Requesting program interpreter: GCC]"));
    memoryStrFree(nullptr, r.header.interpreter); // the header's owner frees it, as a load does
}

TEST_F(ElfReader, FilesWithoutSymbolsLoadAndWarn) {
    ElfImage image(fixture("rv64_dwarf4"));
    size_t symtab = image.sectionIndex(".symtab");
    Elf64_Shdr sh = image.section(symtab);
    // Changing the type hides the table from a reader that looks for a symbol section, while the
    // file's size and layout stay as they were.
    sh.sh_type = SHT_NOTE;
    image.setSection(symtab, sh);
    image.save(patched);
    Recorder r;
    ASSERT_TRUE(r.readElf(patched, 0));
    EXPECT_TRUE(r.hasMessage("W OR_ST32M No symbols found in '" + patched + "'"));
    EXPECT_EQ(r.symbol("main"), nullptr);
    // Section symbols are made from the section headers, so they still arrive without a symbol
    // table.
    EXPECT_NE(r.symbol(".text"), nullptr);
}

TEST_F(ElfReader, FilesOfOtherFormatsAreDeclinedQuietly) {
    std::string text = dir.file("text.txt");
    writeFile(text, "hello\n");
    std::string empty = dir.file("empty");
    writeFile(empty, "");
    // A file that is not ELF, even an empty one, gives false without a message, unlike the file
    // below that cannot be opened, which gives false and an error.
    for (const std::string &path : {text, empty}) {
        Recorder r;
        EXPECT_FALSE(r.readElf(path, 0));
        EXPECT_TRUE(r.messages.empty()) << path;
        EXPECT_TRUE(r.loads.empty());
    }
    Recorder r;
    EXPECT_FALSE(r.readElf(dir.file("missing"), 0));
    EXPECT_TRUE(r.hasMessage("E OR_OF Failed to open file " + dir.file("missing")));
}

// Malformed copies of a good fixture are refused as a whole: an error, nothing handed over.
struct MalformedCase {
    // Appears only in failure output, to tell which case went wrong.
    const char *name;
    std::function<void(ElfImage &)> patch;
    // A piece of the expected message; the rest, such as the path, is left out.
    const char *message;
};

TEST_F(ElfReader, MalformedFilesAreRefusedCleanly) {
    std::vector<MalformedCase> cases = {
        {"segment past the end of the file",
         [](ElfImage &image) {
             Elf64_Phdr p = image.segment(image.loadSegment(true));
             // A segment as long as the whole file, but starting behind the file's beginning, must
             // run past its end.
             p.p_filesz = image.bytes.size();
             image.setSegment(image.loadSegment(true), p);
         },
         "E OR_SOF Program header 1 of '"},
        {"segment offset beyond the file",
         [](ElfImage &image) {
             Elf64_Phdr p = image.segment(image.loadSegment(false));
             p.p_offset = 0xffffffffffff0000ull;
             image.setSegment(image.loadSegment(false), p);
         },
         "lies outside the file"},
        {"truncated file",
         [](ElfImage &image) {
             Elf64_Phdr p = image.segment(image.loadSegment(true));
             // Keeps 16 bytes of code and cuts off everything behind them, the section header
             // table included. That table is checked before the segments, so the error is about
             // it.
             image.bytes.resize(p.p_offset + 16);
         },
         "E OR_HTF The section headers of '"},
        {"truncated file without section headers",
         [](ElfImage &image) {
             Elf64_Ehdr h = image.header();
             // With no section headers declared, the check that stops the previous case has
             // nothing to object to, and the same cut is now caught at the code segment.
             h.e_shoff = 0;
             h.e_shnum = 0;
             h.e_shstrndx = 0;
             image.setHeader(h);
             Elf64_Phdr p = image.segment(image.loadSegment(true));
             image.bytes.resize(p.p_offset + 16);
         },
         "E OR_SOF Program header 1 of '"},
        {"segment wrapping the address space",
         [](ElfImage &image) {
             Elf64_Phdr p = image.segment(image.loadSegment(false));
             // In a 64-bit file this is 0xffffffffffffefff bytes; from 0x80002000 the end would
             // wrap round to 0x80000fff, below the start. A bound check on the wrapped end alone
             // would let it through.
             p.p_memsz = ~uint64_t(0) - 0x1000;
             image.setSegment(image.loadSegment(false), p);
         },
         "E OR_SAR"},
        {"symbol table with entry size 0",
         [](ElfImage &image) {
             size_t symtab = image.sectionIndex(".symtab");
             Elf64_Shdr sh = image.section(symtab);
             // The number of symbols is the table's size divided by the entry size, so a zero has
             // to be refused before that division.
             sh.sh_entsize = 0;
             image.setSection(symtab, sh);
         },
         "E OR_SEZ Symbol table of '"},
        {"symbol table naming a missing string section",
         [](ElfImage &image) {
             size_t symtab = image.sectionIndex(".symtab");
             Elf64_Shdr sh = image.section(symtab);
             // For a symbol table sh_link is the index of the section that holds its names, and
             // the fixture has no section 999.
             sh.sh_link = 999;
             image.setSection(symtab, sh);
         },
         "E OR_SSL"},
        {"second PT_INTERP",
         [](ElfImage &image) {
             // One interpreter header is legal, so two headers are changed: the unloaded header 0
             // and the data segment.
             for (size_t i : {size_t(0), image.loadSegment(false)}) {
                 Elf64_Phdr p = image.segment(i);
                 p.p_type = PT_INTERP;
                 image.setSegment(i, p);
             }
         },
         "E OR_PD Attempting to load more than one PT_INTERP"},
        {"second PT_PHDR",
         [](ElfImage &image) {
             for (size_t i : {size_t(0), image.loadSegment(false)}) {
                 Elf64_Phdr p = image.segment(i);
                 p.p_type = PT_PHDR;
                 image.setSegment(i, p);
             }
         },
         "E OR_PD Attempting to load more than one PT_PHDR"},
        {"no byte order", [](ElfImage &image) { image.bytes[EI_DATA] = ELFDATANONE; },
         "E OR_END ELF file endian-ness not specified"},
        {"program headers beyond the file",
         [](ElfImage &image) {
             Elf64_Ehdr h = image.header();
             // The table starts inside the file but only 8 bytes remain, less than one entry of 32
             // or 56 bytes. Checking the start offset alone would not catch it.
             h.e_phoff = image.bytes.size() - 8;
             image.setHeader(h);
         },
         "E OR_HTF The program headers of '"},
        {"section headers beyond the file",
         [](ElfImage &image) {
             Elf64_Ehdr h = image.header();
             h.e_shoff = image.bytes.size() - 16;
             image.setHeader(h);
         },
         "E OR_HTF The section headers of '"},
    };
    for (const char *name : {"rv64_dwarf4", "rv32_dwarf4"}) {
        for (const auto &c : cases) {
            // A fresh image for each case and fixture, so that exactly one defect is in the file
            // when it is read.
            ElfImage image(fixture(name));
            c.patch(image);
            image.save(patched);
            Recorder r;
            // SET_PROTECTION is passed so that the check for empty protections below means
            // something: without the flag none would be recorded even for a good file. Together
            // the four empty lists show that the file is checked before anything is handed over.
            EXPECT_FALSE(r.readElf(patched, SET_PROTECTION)) << name << ": " << c.name;
            EXPECT_TRUE(r.hasMessage(c.message)) << name << ": " << c.name;
            EXPECT_TRUE(r.loads.empty()) << name << ": " << c.name;
            EXPECT_TRUE(r.lists.empty()) << name << ": " << c.name;
            EXPECT_TRUE(r.symbols.empty()) << name << ": " << c.name;
            EXPECT_TRUE(r.protections.empty()) << name << ": " << c.name;
        }
    }
}

TEST_F(ElfReader, BrokenNamesAreSkipped) {
    ElfImage image(fixture("rv64_dwarf4"));
    // Section names from a section that is not a string table, and a symbol name out of range.
    Elf64_Ehdr h = image.header();
    h.e_shstrndx = uint16_t(image.sectionIndex(".text"));
    size_t symtab = image.sectionIndex(".symtab");
    Elf64_Shdr sh = image.section(symtab);
    for (uint64_t at = sh.sh_offset; at < sh.sh_offset + sh.sh_size; at += sh.sh_entsize) {
        Elf64_Sym sym;
        memcpy(&sym, image.bytes.data() + at, sizeof(sym));
        if (sym.st_value == 0x8000002c && ELF64_ST_TYPE(sym.st_info) == STT_FUNC) {
            // Far beyond the end of the string table, so the name of main cannot be looked up.
            sym.st_name = 0x7fffffff;
            memcpy(image.bytes.data() + at, &sym, sizeof(sym));
        }
    }
    // Written back after the lookups of .text and .symtab by name, since from here on the header
    // names .text as the source of section names.
    image.setHeader(h);
    image.save(patched);
    Recorder r;
    // Bad names do not fail the read; the entries concerned are left out. The symbol table reaches
    // its own string section through sh_link, so add3 keeps its name while .text loses its own.
    ASSERT_TRUE(r.readElf(patched, LOAD_SECTIONS));
    EXPECT_EQ(r.symbol("main"), nullptr);
    EXPECT_NE(r.symbol("add3"), nullptr);
    EXPECT_EQ(r.symbol(".text"), nullptr);
    for (const auto &s : r.symbols) {
        EXPECT_FALSE(s.name.empty());
    }
}

TEST_F(ElfReader, ALoadThroughTheDescriptorsFillsTheDomains) {
    // Makes the descriptor layer use the real ELF reader, so this test covers the path from
    // ofdReadObjectFile down to the writes into the domains.
    fakeInstallReaders = installElfReader;
    memDomain code("code", 64), data("data", 64);
    vmiProcessorS cpu;
    cpu.code = &code;
    cpu.data = &data;
    ofdObjDescP descriptor =
        ofdReadObjectFile(nullptr, &cpu, fixture("rv64_dwarf5").c_str(), "cpu0", "application", 0,
                          nullptr, 0, nullptr, false, false);
    ASSERT_NE(descriptor, nullptr);
    ElfImage image(fixture("rv64_dwarf5"));
    Elf64_Phdr text = image.segment(image.loadSegment(true));
    Elf64_Phdr rw = image.segment(image.loadSegment(false));
    EXPECT_EQ(code.read(text.p_paddr, text.p_filesz),
              std::vector<uint8_t>(image.bytes.begin() + text.p_offset,
                                   image.bytes.begin() + text.p_offset + text.p_filesz));
    // The first table word, 1, in little-endian order at the physical address, as no ELF_USE_VMA
    // was passed.
    EXPECT_EQ(data.read(rw.p_paddr, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    size_t zeroWrites = std::count_if(data.writes.begin(), data.writes.end(),
                                      [](const fakeWrite &w) { return w.zero; });
    EXPECT_EQ(zeroWrites, 4u);
    // The loaded program answers by address and by name.
    uint64_t address = 0x80000030;
    // The address lies inside main rather than at its start, so the search has to go by range and
    // not by an exact match.
    EXPECT_EQ(ofdObjFileByAddressDomain(&code, code.first(), &address, true), descriptor);
    uint64_t offset = 0;
    EXPECT_STREQ(ofdGetLabelName(ofdProgramSymbolVA(descriptor, 0x80000030, &offset)), "main");
    // 0x80000030 - 0x8000002c = 4, the distance from the start of main.
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(ofdGetLabelAddr(ofdGetSymbolByName(descriptor, "add3")), 0x800000ccu);
    // The descriptor is released while the domains and the processor it was loaded for still
    // exist.
    ofdDeleteObjectFile(descriptor);
}

} // namespace
