// Programs loaded through the real forwarders into domains of the real memory model (whose own
// forwarders are the memory tests' fakes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../memory/mem_fakes.h"
#include "memory/memory.h"
#include "objfile/dwarf_reader.h"
#include "objfile/elf_reader.h"
#include "objfile/objfile.h"
#include "objfile/objfile_ext.h"
#include "objfile_test_support.h"

// The platform installs the readers in the product.
void ofdExtInstallReaders(void) { ofdInstallReader("ELF", gelfRead, dwfReadDWARF, true); }

namespace {

// Fixture for loads into a 32-bit domain created under the fakes' root. Each test first maps its
// own RAM range, then loads the program and compares what the domain returns with records taken
// from the same ELF file, so most expected values follow the fixture rather than being typed in.
class RealMemory : public ::testing::Test {
  protected:
    memDomain *domain = nullptr;
    ofdObjDescP descriptor = nullptr;
    // Members initialise in declaration order, so the image must stay above text and data, which
    // are read out of it. Both are copies: editing the image later leaves them unchanged.
    ElfImage image{fixture("rv32_dwarf4")};
    Elf64_Phdr text = image.segment(image.loadSegment(true));
    Elf64_Phdr data = image.segment(image.loadSegment(false));

    void SetUp() override {
        // The reset comes before the domain is created, because the domain hangs from fakes.root.
        fakesReset();
        domain = memDomainCreate(&fakes.root, "bus", 32, false);
    }
    void TearDown() override {
        // The descriptor goes before the fakes are torn down, since it was loaded into a domain
        // built on them.
        ofdDeleteObjectFile(descriptor);
        fakesTearDown();
    }
    // Keeps the result in the member so that TearDown can delete it. Call it once per test: a
    // second call would overwrite the only pointer to the first descriptor.
    ofdObjDescP load(uint32_t flags) {
        return descriptor =
                   ofdReadObjectFile(domain, nullptr, fixture("rv32_dwarf4").c_str(), "bus", "bus",
                                     flags, nullptr, 0, nullptr, false, false);
    }
    // The buffer starts as zeros, so a read that failed could pass for zeroed memory; the status
    // check is what tells the two apart. It is a non-fatal check, so the bytes are returned either
    // way.
    std::vector<uint8_t> read(uint64_t address, uint64_t count) {
        std::vector<uint8_t> bytes(count);
        EXPECT_EQ(memReadNByteDomain(domain, address, bytes.data(), count, nullptr, address, 0),
                  2u);
        return bytes;
    }
};

TEST_F(RealMemory, ProgramsLoadIntoMappedMemory) {
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x80000000, 0x8010ffff, MEM_PRIV_RWX, domain, "ram"));
    ASSERT_NE(load(0), nullptr);
    EXPECT_EQ(read(text.p_paddr, text.p_filesz),
              std::vector<uint8_t>(image.bytes.begin() + text.p_offset,
                                   image.bytes.begin() + text.p_offset + text.p_filesz));
    // Two little-endian 32-bit words, 1 and 2, that start the initialised data.
    EXPECT_EQ(read(data.p_paddr, 8), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(memGetFirstObjDesc(domain), descriptor);
    // The lookup takes the address by pointer, so it needs a variable.
    uint64_t address = 0x80000010;
    EXPECT_EQ(ofdObjFileByAddressDomain(domain, descriptor, &address, true), descriptor);
}

TEST_F(RealMemory, ProtectionsReachTheDomain) {
    // The RAM grants read, write and execute, so the narrower rights expected below can only come
    // from the load.
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x80000000, 0x8010ffff, MEM_PRIV_RWX, domain, "ram"));
    ASSERT_NE(load(SET_PROTECTION), nullptr);
    EXPECT_EQ(memGetDomainPrivileges(domain, 0x80000000), MEM_PRIV_RX);
    EXPECT_EQ(memGetDomainPrivileges(domain, data.p_vaddr), MEM_PRIV_RW);
    EXPECT_EQ(memGetDomainPrivileges(domain, 0x80108000), MEM_PRIV_RW);
}

TEST_F(RealMemory, UnmappedPartsOfASegmentAreReported) {
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x80000000, 0x800000ff, MEM_PRIV_RWX, domain, "ram"));
    // The log collects only while it exists, so it must be created before the load.
    MessageLog log;
    ASSERT_NE(load(0), nullptr);
    // The zeros after the data's file bytes start inside the memory and run past it.
    uint64_t zeros = data.p_paddr + data.p_filesz;
    char first[64], gap[64], unmapped[64];
    // The zeros are reported in blocks of 1024 bytes with inclusive ends. If they began at
    // 0x80000008, the first block would be 0x80000008 to 0x80000407, its gap would start at
    // 0x80000100, just past the RAM, and the next block would be 0x80000408 to 0x80000807.
    snprintf(first, sizeof(first), "partially-mapped region from 0x%lx to 0x%lx", zeros,
             zeros + 1023);
    snprintf(gap, sizeof(gap), "Warning (OR_SGP)     0x80000100 to 0x%lx", zeros + 1023);
    snprintf(unmapped, sizeof(unmapped), "to unmapped region from 0x%lx to 0x%lx", zeros + 1024,
             zeros + 2047);
    EXPECT_TRUE(log.contains(first)) << log.all();
    EXPECT_TRUE(log.contains(gap)) << log.all();
    EXPECT_TRUE(log.contains(unmapped)) << log.all();
    EXPECT_EQ(read(text.p_paddr, 4), std::vector<uint8_t>(image.bytes.begin() + text.p_offset,
                                                          image.bytes.begin() + text.p_offset + 4));
}

// A huge uninitialised part costs no host memory where memory was never touched, and still
// reads as zero; where memory was written before the load, the zeros are written.
TEST_F(RealMemory, ZerosNeedNoWriteWhereMemoryWasNeverTouched) {
    ASSERT_TRUE(memDefineMemory(MEM_RAM, 0x80000000, 0xbfffffff, MEM_PRIV_RWX, domain, "ram"));
    uint64_t zeros = data.p_paddr + data.p_filesz;
    Elf64_Phdr big = data;
    // Stretches the segment to end just below 0xbff00000 while its file size stays the same, so
    // everything added is zeros, close to 1 GiB.
    big.p_memsz = 0xbff00000 - data.p_paddr;
    image.setSegment(image.loadSegment(false), big);
    std::string path = testing::TempDir() + "objfile_zeros.elf";
    image.save(path);
    uint64_t written = zeros + 0x200000;
    uint8_t one = 1;
    // This byte lies 2 MiB into the zeros and must be written before the load: it is the touched
    // memory that the load has to clear.
    ASSERT_EQ(memWriteNByteDomain(domain, written, &one, 1, nullptr, written, 0), 2u);
    // Calls the reader directly because load() is tied to the unedited fixture, but still stores
    // the descriptor for TearDown.
    descriptor = ofdReadObjectFile(domain, nullptr, path.c_str(), "bus", "bus", 0, nullptr, 0,
                                   nullptr, false, false);
    ASSERT_NE(descriptor, nullptr);
    uint64_t mapped = 0;
    // Low and high are both input and output: each call narrows them to the range found. The next
    // search therefore starts at high + 1 and needs high put back to the end of the RAM.
    for (uint64_t low = 0x80000000, high = 0xbfffffff;
         low <= 0xbfffffff && memGetNextMappedRange(domain, &low, &high, "test");
         low = high + 1, high = 0xbfffffff) {
        mapped += high - low + 1;
    }
    EXPECT_LT(mapped, 0x100000u) << "host storage only around the bytes written";
    EXPECT_EQ(read(written, 1), std::vector<uint8_t>{0}) << "touched memory is zeroed";
    EXPECT_EQ(read(zeros, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(read(0xbfefff00, 256), std::vector<uint8_t>(256, 0));
    // The file bytes must survive the zeroing that starts right after them.
    EXPECT_EQ(read(data.p_paddr, 4), (std::vector<uint8_t>{1, 0, 0, 0}));
}

} // namespace
