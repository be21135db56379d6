// Object-file descriptors: the reader loop, loading into domains, ranges, lookups and scopes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/test_support.h"
#include "fake_objfile_ext.h"
#include "objfile/objfile.h"
#include "objfile_test_support.h"

namespace {

// What the scripted reader saw last, and what it does.
struct ScriptCall {
    std::string path;
    uint32_t flags = 0;
    uint64_t offset = 0;
    std::string role;
    uint32_t codeBits = 0;
    uint32_t dataBits = 0;
    // A copy of the table, so a test can still check which callbacks were null after the read has
    // ended.
    ofdReaderCallbacks callbacks = {};
    bool called = false;
};

ScriptCall lastCall;
// The reader is registered as a plain function that captures nothing, so tests hand it their
// behaviour through this global.
std::function<bool(const ofdReaderCallbacks *, void *, ofdHeaderInfo *)> script;

// Records the request first and only then runs the script, so lastCall is filled in even when the
// reader declines. Without a script the answer is false, which leaves the data file unrecognised.
bool scriptReader(void *user, const char *path, ofdHeaderInfo *header, uint32_t flags,
                  uint64_t offset, const char *, const char *role,
                  const ofdReaderCallbacks *callbacks, uint32_t codeBits, uint32_t dataBits) {
    lastCall = {path, flags, offset, role, codeBits, dataBits, *callbacks, true};
    return script ? script(callbacks, user, header) : false;
}

// The order of installation is the order in which the formats are listed in the OR_INV message.
// The false for SCRIPT keeps it out of header reads that ask for header-capable readers only.
void installTestReaders() {
    installElfReader();
    ofdInstallReader("SCRIPT", scriptReader, nullptr, false);
}

class Descriptors : public ::testing::Test {
  protected:
    // Must be declared before dataFile, whose initialiser uses it.
    TempDir dir;
    std::string dataFile = dir.file("data.bin");
    memDomain code{"code", 32};
    memDomain wide{"wide", 64};

    // The globals outlive a test, so a script left by an earlier one must not answer the next
    // read. The file's text is not an ELF header, so the ELF reader passes it by and the scripted
    // reader gets its turn.
    void SetUp() override {
        fakeInstallReaders = installTestReaders;
        writeFile(dataFile, "not an object file\n");
        script = nullptr;
        lastCall = {};
    }

    // Reads the data file through the scripted reader into a domain.
    ofdObjDescP readScripted(memDomain *domain, uint32_t flags,
                             std::function<bool(const ofdReaderCallbacks *, void *)> body) {
        // The body is copied into the global script and stays there after the read, so what it
        // captures by reference must live as long as reads may still call it.
        script = [body](const ofdReaderCallbacks *cb, void *user, ofdHeaderInfo *) {
            return body(cb, user);
        };
        return ofdReadObjectFile(domain, nullptr, dataFile.c_str(), "target", "memory", flags,
                                 nullptr, 0, nullptr, false, false);
    }

    // Counts are those requested of the domain, so a piece that was partly or wholly dropped still
    // shows its full size.
    static std::vector<uint32_t> pieceSizes(const memDomain &domain) {
        std::vector<uint32_t> sizes;
        for (const auto &w : domain.writes) {
            sizes.push_back(w.count);
        }
        return sizes;
    }
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; i++) {
        // Gives 1, 8, 15 and so on, wrapping at 256; index 73 comes to 512 and so to 0.
        bytes[i] = uint8_t(i * 7 + 1);
    }
    return bytes;
}

// Without a limit a piece holds up to 1024 bytes, so 1500 splits into 1024 and 476. LIMIT_32 gives
// pieces of 4 and LIMIT_64 pieces of 8; with both set the smaller wins, and the last piece takes
// the rest, as in 4, 4, 2 for 10 bytes.
TEST_F(Descriptors, SectionsAreWrittenInPiecesOfTheChosenSize) {
    struct {
        uint32_t flags;
        size_t bytes;
        std::vector<uint32_t> pieces;
    } cases[] = {
        {0, 2048, {1024, 1024}},
        {0, 1500, {1024, 476}},
        {LIMIT_32, 10, {4, 4, 2}},
        {LIMIT_64, 10, {8, 2}},
        {LIMIT_32 | LIMIT_64, 10, {4, 4, 2}},
    };
    for (const auto &c : cases) {
        memDomain domain("d", 32);
        std::vector<uint8_t> bytes = pattern(c.bytes);
        ofdObjDescP descriptor = readScripted(&domain, c.flags, [&](auto cb, void *user) {
            return cb->loadSection("sec", 0x1000, bytes.data(), bytes.size(), 0, user);
        });
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(pieceSizes(domain), c.pieces) << "flags " << c.flags << " bytes " << c.bytes;
        EXPECT_EQ(domain.read(0x1000, bytes.size()), bytes);
        EXPECT_EQ(domain.writes.front().address, 0x1000u);
        // The descriptor is linked into the domain's chain, so it goes before the domain does at
        // the end of the loop body.
        ofdDeleteObjectFile(descriptor);
    }
}

// A section that crosses the end of the domain is dropped whole: 0x20 bytes at 0xfffffff0 end at
// 0x10000000f, and even the first 16, which would fit, are not written. The callback still returns
// true, so a reader can carry on with its other sections.
TEST_F(Descriptors, SectionsOutsideTheDomainAreNotLoaded) {
    MessageLog log;
    std::vector<uint8_t> bytes = pattern(0x20);
    bool result = false;
    ofdObjDescP descriptor = readScripted(&code, 0, [&](auto cb, void *user) {
        result = cb->loadSection("high", 0xfffffff0, bytes.data(), bytes.size(), 1, user);
        cb->loadSection("above", 0x100000000ull, bytes.data(), 4, 1, user);
        return true;
    });
    ASSERT_NE(descriptor, nullptr);
    EXPECT_TRUE(result);
    EXPECT_TRUE(code.writes.empty());
    EXPECT_TRUE(log.contains(
        "Warning (OR_RGC) section 'high' address range 0xfffffff0:0x10000000f Not Loaded"))
        << log.all();
    EXPECT_TRUE(log.contains("section 'above' address range 0x100000000:0x100000003 Not Loaded"));

    // The last bytes of a 64-bit domain are within it.
    ofdObjDescP top = readScripted(&wide, 0, [&](auto cb, void *user) {
        // The last byte lies at the highest 64-bit address, so an exclusive end would wrap to 0;
        // the range check has to work with the inclusive one.
        return cb->loadSection("top", 0xfffffffffffffff0ull, bytes.data(), 0x10, 0, user);
    });
    EXPECT_EQ(pieceSizes(wide), (std::vector<uint32_t>{0x10}));
    ofdDeleteObjectFile(top);
    ofdDeleteObjectFile(descriptor);
}

TEST_F(Descriptors, PartlyMappedPiecesWarnWithTheirGapsAndUnmappedPiecesStopTheSection) {
    // The section covers 0x1000 to 0x1fff in four pieces of 0x400. The first has a hole at 0x1100
    // to 0x11ff, the second loses 0x1500 to 0x17ff, and the third lies wholly outside, which ends
    // the loading before the fourth is tried.
    code.mapped = {{0x1000, 0x10ff}, {0x1200, 0x14ff}};
    std::vector<uint8_t> bytes = pattern(0x1000);
    MessageLog log;
    // The count may already be above 0 from earlier tests, so only its difference is compared; the
    // four warnings do not add to it.
    uint32_t errors = iErrors();
    bool result = true;
    ofdObjDescP descriptor = readScripted(&code, 0, [&](auto cb, void *user) {
        result = cb->loadSection("big", 0x1000, bytes.data(), bytes.size(), 0, user);
        // The reader reports success despite the failed section, so a descriptor still results.
        return true;
    });
    ASSERT_NE(descriptor, nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(pieceSizes(code), (std::vector<uint32_t>{1024, 1024, 1024}));
    std::vector<std::string> expected = {
        "Warning (OR_SAP) Loading section 'big' from file '" + dataFile +
            "' 'target' to partially-mapped region from 0x1000 to 0x13ff - writes to the "
            "following address ranges were ignored:",
        "Warning (OR_SGP)     0x1100 to 0x11ff",
        "Warning (OR_SAP) Loading section 'big' from file '" + dataFile +
            "' 'target' to partially-mapped region from 0x1400 to 0x17ff - writes to the "
            "following address ranges were ignored:",
        "Warning (OR_SGP)     0x1500 to 0x17ff",
        "Error (OR_SAI) Trying to load section 'big' from file '" + dataFile +
            "' 'target' to unmapped region from 0x1800 to 0x1bff",
    };
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(iErrors(), errors + 1);
    // The read straddles the hole: 0x10fe and 0x10ff were written, 0x1100 and 0x1101 were ignored
    // and read as 0.
    EXPECT_EQ(code.read(0x10fe, 4), (std::vector<uint8_t>{bytes[0xfe], bytes[0xff], 0, 0}));
    EXPECT_EQ(code.read(0x14ff, 1), (std::vector<uint8_t>{bytes[0x4ff]}));
    ofdDeleteObjectFile(descriptor);
}

// A missing file gives null in silence unless FAIL_IS_ERROR is set. With the flag, a missing file
// and one that the readers decline get different errors, and the second names the formats tried.
TEST_F(Descriptors, MissingAndUnrecognisedFiles) {
    std::string missing = dir.file("missing.elf");
    {
        MessageLog log;
        uint32_t errors = iErrors();
        EXPECT_EQ(ofdReadObjectFile(&code, nullptr, missing.c_str(), "t", "application", 0, nullptr,
                                    0, nullptr, false, false),
                  nullptr);
        EXPECT_EQ(iErrors(), errors);
        EXPECT_TRUE(log.lines.empty()) << log.all();
    }
    {
        MessageLog log;
        uint32_t errors = iErrors();
        EXPECT_EQ(ofdReadObjectFile(&code, nullptr, missing.c_str(), "t", "application",
                                    FAIL_IS_ERROR, nullptr, 0, nullptr, false, false),
                  nullptr);
        EXPECT_EQ(iErrors(), errors + 1);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Error (OR_FNF) File '" + missing +
                                                       "' was not found."}));
    }
    {
        MessageLog log;
        EXPECT_EQ(ofdReadObjectFile(&code, nullptr, dataFile.c_str(), "t", "application",
                                    FAIL_IS_ERROR, nullptr, 0, nullptr, false, false),
                  nullptr);
        EXPECT_TRUE(lastCall.called);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Error (OR_INV) File '" + dataFile +
                                                       "' was not recognised as one of these "
                                                       "formats: ELF SCRIPT"}));
    }
    // None of the failed reads may leave a descriptor behind in the domain's chain.
    EXPECT_EQ(code.chain, nullptr);
}

// Flags, offset and role reach the reader unchanged here. Only a code domain is passed, and it
// serves for data as well, so both widths are 32.
TEST_F(Descriptors, ReadersReceiveTheRequestAndTheModuleCallbacks) {
    ofdObjDescP descriptor =
        ofdReadObjectFile(&code, nullptr, dataFile.c_str(), "t", "bus", LIMIT_32 | LOAD_VERBOSER,
                          nullptr, 0x4000, nullptr, false, false);
    EXPECT_EQ(descriptor, nullptr); // no script: the reader declines
    EXPECT_EQ(lastCall.path, dataFile);
    EXPECT_EQ(lastCall.flags, uint32_t(LIMIT_32 | LOAD_VERBOSER));
    EXPECT_EQ(lastCall.offset, 0x4000u);
    EXPECT_EQ(lastCall.role, "bus");
    EXPECT_EQ(lastCall.codeBits, 32u);
    EXPECT_EQ(lastCall.dataBits, 32u);
    EXPECT_NE(lastCall.callbacks.listSection, nullptr);
    EXPECT_NE(lastCall.callbacks.loadSection, nullptr);
    EXPECT_NE(lastCall.callbacks.addSymbol, nullptr);
    EXPECT_NE(lastCall.callbacks.setProtection, nullptr);

    // Without a code domain there is nothing to load into.
    ofdReadObjectFile(nullptr, nullptr, dataFile.c_str(), "t", "bus", 0, nullptr, 0, nullptr, false,
                      false);
    // With no domain the callback is null, so a reader has to check it before it loads a section;
    // the width is 0 as well.
    EXPECT_EQ(lastCall.callbacks.loadSection, nullptr);
    EXPECT_EQ(lastCall.codeBits, 0u);
}

// Of the flags given, LIMIT_32 and SET_START are dropped, while LOAD_SYMBOL_ONLY and ELF_USE_VMA
// are added. The descriptor joins the processor's chain, but the code domain's chain stays empty.
TEST_F(Descriptors, SymbolsOnlyReadsKeepOnlySomeFlagsAndWriteNothing) {
    vmiProcessorS cpu;
    cpu.code = cpu.data = &code;
    script = [](const ofdReaderCallbacks *cb, void *user, ofdHeaderInfo *) {
        cb->listSection("s", 0x100, 0x10, 0x10, 1, user);
        cb->addSymbol("sym", nullptr, 0x104, 4, OFD_ST_FUNCTION, OFD_SB_GLOBAL, user);
        return true;
    };
    ofdObjDescP descriptor =
        ofdReadSymbols(nullptr, &cpu, dataFile.c_str(), "cpu0", 0x10,
                       LIMIT_32 | LOAD_VERBOSER | SET_START | UNSCOPED | FAIL_IS_ERROR, false);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(lastCall.flags,
              uint32_t(LOAD_VERBOSER | UNSCOPED | FAIL_IS_ERROR | LOAD_SYMBOL_ONLY | ELF_USE_VMA));
    EXPECT_EQ(lastCall.role, "symbols");
    EXPECT_EQ(lastCall.codeBits, 0u);
    EXPECT_EQ(lastCall.callbacks.loadSection, nullptr);
    EXPECT_EQ(lastCall.callbacks.setProtection, nullptr);
    // Its messages are not shown; the registry still watches them for a refusal.
    EXPECT_NE(lastCall.callbacks.message, nullptr);
    EXPECT_EQ(cpu.first(), descriptor);
    EXPECT_EQ(code.chain, nullptr);
    // The offset is recorded and handed to the reader, but not added to the symbols here: the
    // label given as 0x104 is found from 0x105.
    EXPECT_EQ(ofdGetObjDescOffset(descriptor), 0x10u);
    EXPECT_STREQ(ofdGetLabelName(ofdGetSymbolByAddr(descriptor, 0x105)), "sym");
    ofdDeleteObjectFile(descriptor);
    EXPECT_EQ(cpu.chain, nullptr);
}

// A reader that reports an error recognised the file and refused it: that error is the only
// message, also where the caller shows no messages of the readers.
TEST_F(Descriptors, AReaderThatRefusesAFileIsTheOnlyOneToSaySo) {
    // A warning comes first so that the two kinds can be told apart: a normal read shows both, a
    // symbols-only read shows only the error. In neither case does the message about unrecognised
    // formats follow.
    script = [](const ofdReaderCallbacks *cb, void *, ofdHeaderInfo *) {
        cb->message("W", "OR_TW", "%s", "a warning first");
        cb->message("E", "OR_TR", "refused: %d", 7);
        return false;
    };
    {
        MessageLog log;
        EXPECT_EQ(ofdReadObjectFile(&code, nullptr, dataFile.c_str(), "t", "application",
                                    FAIL_IS_ERROR, nullptr, 0, nullptr, false, false),
                  nullptr);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Warning (OR_TW) a warning first",
                                                       "Error (OR_TR) refused: 7"}));
    }
    vmiProcessorS cpu;
    cpu.code = cpu.data = &code;
    {
        MessageLog log;
        EXPECT_EQ(ofdReadSymbols(nullptr, &cpu, dataFile.c_str(), "cpu0", 0, FAIL_IS_ERROR, false),
                  nullptr);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Error (OR_TR) refused: 7"}));
    }
    // A header read fails at the refusal as well; it reports nothing itself (its failures are
    // the caller's to report).
    script = [](const ofdReaderCallbacks *cb, void *, ofdHeaderInfo *header) {
        cb->message("E", "OR_TR", "%s", "refused");
        // Serves as a mark set after the refusal; it reaches the caller's header although the read
        // returns false, which proves that the script ran.
        header->machine = 243;
        return false;
    };
    ofdHeaderInfo header;
    EXPECT_FALSE(ofdReadObjectFileHeaderInfo(dataFile.c_str(), &header, false));
    EXPECT_EQ(header.machine, 243u) << "the reader was asked";
}

TEST_F(Descriptors, LabelForAVirtualAndALoadAddress) {
    // Both addresses are looked up among the same labels. The label with the smaller offset wins;
    // at equal offsets the higher type decides, and at equal types the virtual one is taken.
    ofdObjDescP descriptor = readScripted(&code, 0, [](auto cb, void *user) {
        cb->listSection("text", 0x1000, 0x1000, 0x1000, 1, user);
        cb->addSymbol("atLoad", nullptr, 0x1000, 0, OFD_ST_FUNCTION, OFD_SB_GLOBAL, user);
        cb->addSymbol("atVirtual", nullptr, 0x1800, 0, OFD_ST_FUNCTION, OFD_SB_GLOBAL, user);
        cb->addSymbol("virtualObject", nullptr, 0x1c00, 0, OFD_ST_OBJECT, OFD_SB_GLOBAL, user);
        return true;
    });
    ASSERT_NE(descriptor, nullptr);
    struct {
        uint64_t virtualAddress;
        uint64_t loadAddress;
        const char *label;
        bool fromVirtual;
        uint64_t offset;
    } cases[] = {
        {0x1810, 0x1010, "atVirtual", true, 0x10}, // a tie of equal types: the virtual label
        {0x1810, 0x1008, "atLoad", false, 0x8},    // the load label is nearer
        {0x1c10, 0x1010, "atLoad", false, 0x10},   // a tie, the virtual label's type is lower
        {0x1804, 0x1010, "atVirtual", true, 0x4},  // the virtual label is nearer
        {0x0800, 0x1010, "atLoad", false, 0x10},   // no virtual label
        {0x1810, 0x3000, nullptr, false, 0},       // the load address is outside the file
    };
    for (const auto &c : cases) {
        uint64_t offset = 0;
        labSimLabelP label =
            ofdProgramSymbolLA(descriptor, c.virtualAddress, c.loadAddress, &offset);
        EXPECT_EQ(label ? std::string(ofdGetLabelName(label)) : "", c.label ? c.label : "")
            << std::hex << c.virtualAddress << " " << c.loadAddress;
        // ofdMatchVA must agree with the choice made by ofdProgramSymbolLA in each case; it is
        // false also when there is no label.
        EXPECT_EQ(ofdMatchVA(descriptor, c.virtualAddress, c.loadAddress), c.fromVirtual);
        if (label) {
            EXPECT_EQ(offset, c.offset);
        }
    }
    uint64_t offset = 0;
    EXPECT_STREQ(ofdGetLabelName(ofdProgramSymbolVA(descriptor, 0x1c08, &offset)), "virtualObject");
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(ofdProgramSymbolVA(descriptor, 0xfff, &offset), nullptr);
    ofdDeleteObjectFile(descriptor);
}

TEST_F(Descriptors, FilesAreFoundByAddressInLoadOrder) {
    memDomain other("other", 32);
    // An address in other is seen in code 0x1000 higher, so 0x1004 becomes 0x2004 and falls into
    // the second file.
    fakeAlias(&code, &other, 0x1000);
    auto withSection = [this](uint64_t low, const char *name, uint32_t type) {
        // Captured by value, since the copy kept in script outlives this call's parameters.
        return readScripted(&code, 0, [=](auto cb, void *user) {
            cb->listSection(name, low, 0x1000, 0x1000, 1, user);
            cb->addSymbol(name, nullptr, low, 0, type, OFD_SB_GLOBAL, user);
            return true;
        });
    };
    ofdObjDescP first = withSection(0x1000, "first", OFD_ST_FUNCTION);
    ofdObjDescP second = withSection(0x2000, "second", OFD_ST_FUNCTION);
    // Covers 0x2800 to 0x37ff and so shares 0x2800 to 0x2fff with the second file. 0x2900 goes to
    // the second, which was loaded earlier; 0x3100 lies only in this one.
    ofdObjDescP overlapping = withSection(0x2800, "overlapping", OFD_ST_FUNCTION);
    // Its one label is a section label, which does not count as a symbol when the last argument of
    // the lookup is true.
    ofdObjDescP sectionsOnly = withSection(0x6000, "sectionsOnly", OFD_ST_SECTION);
    EXPECT_EQ(code.first(), first);
    EXPECT_EQ(ofdGetObjDescNextDomain(first), second);

    uint64_t address = 0x2900;
    EXPECT_EQ(ofdObjFileByAddressDomain(&code, code.first(), &address, true), second);
    address = 0x3100;
    EXPECT_EQ(ofdObjFileByAddressDomain(&code, code.first(), &address, true), overlapping);
    address = 0x1004;
    EXPECT_EQ(ofdObjFileByAddressDomain(&code, code.first(), &address, true), first);
    address = 0x5000;
    EXPECT_EQ(ofdObjFileByAddressDomain(&code, code.first(), &address, true), nullptr);
    address = 0x6010;
    EXPECT_EQ(ofdObjFileByAddressDomain(&code, code.first(), &address, true), nullptr);
    EXPECT_EQ(ofdObjFileByAddressDomain(&code, code.first(), &address, false), sectionsOnly);

    // An address of another domain is mapped into the files' domain, and written back.
    address = 0x1004;
    EXPECT_EQ(ofdObjFileByAddressDomain(&other, code.first(), &address, true), second);
    EXPECT_EQ(address, 0x2004u);
    memDomain unrelated("unrelated", 32);
    address = 0x1004;
    EXPECT_EQ(ofdObjFileByAddressDomain(&unrelated, code.first(), &address, true), nullptr);

    // Removing a descriptor from the middle must join its neighbours.
    ofdDeleteObjectFile(second);
    EXPECT_EQ(ofdGetObjDescNextDomain(first), overlapping);
    for (ofdObjDescP d : {first, overlapping, sectionsOnly}) {
        ofdDeleteObjectFile(d);
    }
    EXPECT_EQ(code.chain, nullptr);
}

// The range that holds a symbol's address picks the domain, and code and data ranges are kept
// apart for that. 'v' at 0x9400 lies past the end of 'data' and is covered by 'more', which
// reaches 0x97ff.
TEST_F(Descriptors, SymbolsByNameGiveTheDomainOfTheirSection) {
    memDomain data("data", 32);
    vmiProcessorS cpu;
    cpu.code = &code;
    cpu.data = &data;
    script = [](const ofdReaderCallbacks *cb, void *user, ofdHeaderInfo *) {
        cb->listSection("text", 0x1000, 0x1000, 0x1000, 1, user);
        cb->listSection("data", 0x8000, 0x1000, 0x1000, 0, user);
        // Code and data ranges that touch stay apart; data ranges that overlap merge.
        cb->listSection("more", 0x8800, 0x1000, 0x1000, 0, user);
        // Starts right after 'text' ends at 0x1fff; were the two merged as code, 'r' would come
        // out in the code domain.
        cb->listSection("rodata", 0x2000, 0x100, 0x100, 0, user);
        cb->addSymbol("f", nullptr, 0x1010, 4, OFD_ST_FUNCTION, OFD_SB_GLOBAL, user);
        cb->addSymbol("v", nullptr, 0x9400, 4, OFD_ST_OBJECT, OFD_SB_GLOBAL, user);
        cb->addSymbol("r", nullptr, 0x2010, 4, OFD_ST_OBJECT, OFD_SB_GLOBAL, user);
        // Lies in no section at all and falls back to the code domain.
        cb->addSymbol("abs", nullptr, 0x100, 0, OFD_ST_NONE, OFD_SB_GLOBAL, user);
        return true;
    };
    ofdObjDescP descriptor = ofdReadObjectFile(nullptr, &cpu, dataFile.c_str(), "cpu0",
                                               "application", 0, nullptr, 0, nullptr, false, false);
    ASSERT_NE(descriptor, nullptr);
    struct {
        const char *name;
        memDomain *domain;
    } cases[] = {{"f", &code}, {"v", &data}, {"r", &data}, {"abs", &code}};
    for (const auto &c : cases) {
        memDomain *domain = nullptr;
        labSimLabelP label = ofdProgramSymbolByName(&domain, descriptor, c.name);
        ASSERT_NE(label, nullptr) << c.name;
        EXPECT_EQ(domain, c.domain) << c.name;
    }
    memDomain *domain = nullptr;
    EXPECT_EQ(ofdProgramSymbolByName(&domain, descriptor, "missing"), nullptr);
    EXPECT_STREQ(ofdGetLabelName(ofdProgramSymbolByNameDomain(&domain, code.first(), "v")), "v");
    EXPECT_STREQ(ofdGetLabelName(ofdProgramSymbolByNameProcessor(&cpu, &domain, cpu.first(), "f")),
                 "f");
    EXPECT_STREQ(ofdGetLabelName(ofdGetSymbolByName(descriptor, "r")), "r");
    ofdDeleteObjectFile(descriptor);
}

// The container has no domains of its own. Its leaf supplies them, yet the descriptor is linked
// into the chain of the container, which is the processor that was passed in.
TEST_F(Descriptors, ProcessorsLoadThroughTheirLeafAndItsPhysicalDomains) {
    memDomain data("data", 32), physicalCode("pcode", 64), physicalData("pdata", 48);
    vmiProcessorS leaf, container;
    leaf.code = &code;
    leaf.data = &data;
    leaf.externalCode = &physicalCode;
    leaf.externalData = &physicalData;
    container.leaf = &leaf;
    uint8_t byte = 0x5a;
    script = [&](const ofdReaderCallbacks *cb, void *user, ofdHeaderInfo *header) {
        header->machine = 243;
        header->entry = 0x1234;
        header->endian = 1;
        // The fifth argument chooses the domain: 1 writes to code, 0 to data.
        cb->loadSection("c", 0x10, &byte, 1, 1, user);
        cb->loadSection("d", 0x20, &byte, 1, 0, user);
        return true;
    };
    ofdObjDescP virtualRead =
        ofdReadObjectFile(nullptr, &container, dataFile.c_str(), "cpu0", "application", 0, nullptr,
                          0, nullptr, false, false);
    ASSERT_NE(virtualRead, nullptr);
    EXPECT_EQ(code.writes.size(), 1u);
    EXPECT_EQ(data.writes.size(), 1u);
    EXPECT_EQ(container.first(), virtualRead);
    EXPECT_EQ(code.first(), virtualRead);
    EXPECT_EQ(ofdGetObjDescArch(virtualRead), 243);
    EXPECT_EQ(ofdGetObjDescEntry(virtualRead), 0x1234u);
    EXPECT_EQ(ofdGetObjDescEndian(virtualRead), 1u);
    EXPECT_EQ(ofdGetObjDescFileName(virtualRead), dataFile);

    // LOAD_PHYSICAL switches both kinds of section to the leaf's external domains, whose widths 64
    // and 48 differ so that a mix-up of the two would show.
    ofdObjDescP physicalRead =
        ofdReadObjectFile(nullptr, &container, dataFile.c_str(), "cpu0", "application",
                          LOAD_PHYSICAL, nullptr, 0, nullptr, false, false);
    ASSERT_NE(physicalRead, nullptr);
    EXPECT_EQ(lastCall.codeBits, 64u);
    EXPECT_EQ(lastCall.dataBits, 48u);
    EXPECT_EQ(physicalCode.writes.size(), 1u);
    EXPECT_EQ(physicalData.writes.size(), 1u);
    EXPECT_EQ(ofdGetObjDescFirstProcessor(&container, container.first()), virtualRead);
    EXPECT_EQ(ofdGetObjDescNextProcessor(&container, virtualRead), physicalRead);
    ofdDeleteObjectFile(virtualRead);
    ofdDeleteObjectFile(physicalRead);
    EXPECT_EQ(container.chain, nullptr);
}

// The fixture's machine code is 243. It suits a processor whose principal code is 40 when 243 is
// among the further codes. The endian check is made only if code and data endian agree, so the
// last case with 1 and 0 gives no warning.
TEST_F(Descriptors, ProgramsThatDoNotSuitTheProcessorWarn) {
    memDomain data("data", 64);
    memDomain text("text", 64);
    std::string program = fixture("rv64_dwarf5");
    struct {
        uint32_t code;
        std::vector<uint32_t> others;
        uint32_t codeEndian;
        uint32_t dataEndian;
        bool architectureWarning;
        bool endianWarning;
    } cases[] = {
        {243, {}, 0, 0, false, false},      {40, {}, 0, 0, true, false},
        {40, {8, 243}, 0, 0, false, false}, {0, {}, 1, 1, true, true},
        {243, {}, 1, 0, false, false}, // code and data disagree: no endian check
    };
    for (const auto &c : cases) {
        vmiProcessorS cpu;
        cpu.code = &text;
        cpu.data = &data;
        cpu.codeEndian = c.codeEndian;
        cpu.dataEndian = c.dataEndian;
        fakeSetElfCodes(cpu, c.code, c.others);
        MessageLog log;
        ofdObjDescP descriptor =
            ofdReadObjectFile(nullptr, &cpu, program.c_str(), "cpu0", "application", 0, nullptr, 0,
                              nullptr, false, false);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(log.contains("Warning (OR_ANC) Architecture code of program '" + program +
                               "' (243) does not match architecture of processor 'cpu0'"),
                  c.architectureWarning)
            << log.all();
        EXPECT_EQ(log.contains("Warning (OR_ENC) Endian of program '" + program +
                               "' does not match endian of processor 'cpu0'"),
                  c.endianWarning)
            << log.all();
        ofdDeleteObjectFile(descriptor);
    }
    // Without an information record there is no code to compare, so no architecture warning may
    // appear.
    vmiProcessorS plain;
    plain.code = &text;
    plain.data = &data;
    MessageLog log;
    ofdDeleteObjectFile(ofdReadObjectFile(nullptr, &plain, program.c_str(), "cpu0", "application",
                                          0, nullptr, 0, nullptr, false, false));
    EXPECT_FALSE(log.contains("OR_ANC"));
}

TEST_F(Descriptors, ScopesSelectDescriptorsForAProcessor) {
    vmiProcessorS cpu;
    cpu.code = cpu.data = &code;
    script = [](const ofdReaderCallbacks *cb, void *user, ofdHeaderInfo *) {
        cb->listSection("s", 0x100, 0x100, 0x100, 1, user);
        cb->addSymbol("f", nullptr, 0x100, 4, OFD_ST_FUNCTION, OFD_SB_GLOBAL, user);
        return true;
    };
    ofdObjDescP plain = ofdReadObjectFile(nullptr, &cpu, dataFile.c_str(), "cpu0", "application", 0,
                                          nullptr, 0, nullptr, false, false);
    ofdObjDescP scoped = ofdReadObjectFile(nullptr, &cpu, dataFile.c_str(), "cpu0", "application",
                                           0, nullptr, 0, nullptr, false, false);
    EXPECT_FALSE(ofdHasScope(scoped));
    EXPECT_EQ(ofdGetScope(scoped), nullptr);
    // Applies to the descriptor read last, so 'scoped' gets the scope and 'plain' stays without.
    EXPECT_TRUE(ofdUpdateScope("user"));
    EXPECT_TRUE(ofdHasScope(scoped));
    EXPECT_FALSE(ofdHasScope(plain));
    EXPECT_STREQ(ofdGetScope(scoped), "user");

    // A descriptor without a scope matches although another scope is active, and a null processor
    // matches the scoped one too. The walk along the processor's chain passes over descriptors
    // that do not match.
    cpu.activeScope = "supervisor";
    EXPECT_TRUE(ofdMatchScope(&cpu, plain));
    EXPECT_FALSE(ofdMatchScope(&cpu, scoped));
    EXPECT_TRUE(ofdMatchScope(nullptr, scoped));
    EXPECT_EQ(ofdGetObjDescNextProcessor(&cpu, plain), nullptr);
    // 0x110 is inside the section at 0x100 to 0x1ff, so the scope alone decides between the two
    // results.
    uint64_t address = 0x110;
    EXPECT_EQ(ofdObjFileByAddressProcessor(&cpu, nullptr, scoped, &address, true, false), nullptr);
    cpu.activeScope = "user";
    EXPECT_EQ(ofdGetObjDescNextProcessor(&cpu, plain), scoped);
    EXPECT_EQ(ofdObjFileByAddressProcessor(&cpu, nullptr, scoped, &address, true, false), scoped);

    // UNSCOPED is not the same as having no scope: such a descriptor matches neither this
    // processor nor null, and the walks skip it.
    ofdObjDescP unscoped = ofdReadObjectFile(nullptr, &cpu, dataFile.c_str(), "cpu0", "application",
                                             UNSCOPED, nullptr, 0, nullptr, false, false);
    EXPECT_FALSE(ofdMatchScope(nullptr, unscoped));
    EXPECT_FALSE(ofdMatchScope(&cpu, unscoped));
    EXPECT_EQ(ofdGetObjDescFirstProcessor(&cpu, unscoped), nullptr);

    ofdDeleteObjectFile(scoped);
    EXPECT_EQ(ofdGetObjDescNextProcessor(&cpu, plain), nullptr); // the unscoped one is skipped
    ofdDeleteObjectFile(unscoped);
    ofdDeleteObjectFile(plain);
    EXPECT_EQ(cpu.chain, nullptr);
}

// The first added symbol creates a descriptor without a file name at the end of the chain, and the
// next one reuses it. Its range grows to span the symbol addresses: 0x500 alone at first, then
// 0x100 to 0x500.
TEST_F(Descriptors, AddedSymbolsWidenTheAdHocDescriptor) {
    vmiProcessorS cpu;
    cpu.code = cpu.data = &code;
    // Lists no sections, so the file's own descriptor has no range and cannot answer the lookups
    // below.
    script = [](const ofdReaderCallbacks *, void *, ofdHeaderInfo *) { return true; };
    ofdObjDescP file = ofdReadObjectFile(nullptr, &cpu, dataFile.c_str(), "cpu0", "application", 0,
                                         nullptr, 0, nullptr, false, false);
    ofdAddSymbol(&cpu, "late", 0x500, 4, OFD_ST_FUNCTION, OFD_SB_GLOBAL);
    ofdObjDescP adHoc = ofdGetObjDescNextProcessor(&cpu, file);
    ASSERT_NE(adHoc, nullptr);
    EXPECT_EQ(ofdGetObjDescFileName(adHoc), nullptr);
    ofdAddSymbol(&cpu, "early", 0x100, 4, OFD_ST_OBJECT, OFD_SB_GLOBAL);
    EXPECT_EQ(ofdGetObjDescNextProcessor(&cpu, adHoc), nullptr); // the same descriptor again

    // The end is the address of the last symbol, not its last byte, so 0x501 is outside although
    // 'late' is 4 bytes long. 0x300 between the two symbols counts as inside.
    struct {
        uint64_t address;
        bool found;
    } cases[] = {{0x100, true}, {0x300, true}, {0x500, true}, {0x501, false}, {0xff, false}};
    for (const auto &c : cases) {
        uint64_t address = c.address;
        EXPECT_EQ(ofdObjFileByAddressProcessor(&cpu, nullptr, cpu.first(), &address, true, true),
                  c.found ? adHoc : nullptr)
            << std::hex << c.address;
    }
    EXPECT_STREQ(ofdGetLabelName(ofdGetSymbolByAddr(adHoc, 0x104)), "early");
    ofdDeleteObjectFile(adHoc);
    ofdDeleteObjectFile(file);
}

TEST_F(Descriptors, HeaderInformationWithoutLoading) {
    ofdHeaderInfo header;
    // Filling with 0xff shows that the fields checked below were really set, including the null
    // interpreter.
    memset(&header, 0xff, sizeof(header));
    ASSERT_TRUE(ofdReadObjectFileHeaderInfo(fixture("rv64_dwarf5").c_str(), &header, true));
    ElfImage image(fixture("rv64_dwarf5"));
    EXPECT_EQ(header.machine, 243);
    EXPECT_EQ(header.elfClass, 2u);
    EXPECT_EQ(header.endian, 1u);
    EXPECT_EQ(header.fileKind, 1u);
    EXPECT_EQ(header.entry, 0x80000000u);
    EXPECT_EQ(header.phdrCount, image.header().e_phnum);
    EXPECT_EQ(header.phdrSize, 56u);
    // The program headers lie e_phoff bytes into the file, counted here from 0x80000000, where the
    // image begins in memory.
    EXPECT_EQ(header.phdrAddress, 0x80000000u + image.header().e_phoff);
    EXPECT_EQ(header.interpreter, nullptr);

    lastCall = {};
    // With true, only readers installed as header-capable are asked, so this script is not called
    // though it would accept; with false it is.
    script = [](const ofdReaderCallbacks *, void *, ofdHeaderInfo *) { return true; };
    EXPECT_FALSE(ofdReadObjectFileHeaderInfo(dataFile.c_str(), &header, true));
    EXPECT_FALSE(lastCall.called); // the scripted reader is not header-capable
    EXPECT_TRUE(ofdReadObjectFileHeaderInfo(dataFile.c_str(), &header, false));
    EXPECT_EQ(lastCall.role, "simulator configuration");
    // A header read passes no listSection, so a reader must not call it unchecked.
    EXPECT_EQ(lastCall.callbacks.listSection, nullptr);
    EXPECT_FALSE(ofdReadObjectFileHeaderInfo(dir.file("none").c_str(), &header, false));
}

// The readers get the path of the copy, and the copy is closed again by the end of the read; the
// descriptor keeps the virtual path as its name.
TEST_F(Descriptors, VirtualFilesAreReadThroughTheirTemporaryCopy) {
    memDomain data("data", 64);
    memDomain text("text", 64);
    vmiProcessorS cpu;
    cpu.code = &text;
    cpu.data = &data;
    fakeVirtualFiles["/virtual/pse.elf"] = fixture("rv64_dwarf5");
    fakeVirtualLog.clear();
    ofdObjDescP descriptor =
        ofdReadObjectFile(nullptr, &cpu, "/virtual/pse.elf", "pse", "peripheral model", 0, nullptr,
                          0, nullptr, true, true);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(fakeVirtualLog,
              (std::vector<std::string>{"open /virtual/pse.elf", "close /virtual/pse.elf"}));
    EXPECT_STREQ(ofdGetObjDescFileName(descriptor), "/virtual/pse.elf");
    EXPECT_NE(ofdGetSymbolByName(descriptor, "main"), nullptr);
    EXPECT_NE(ofdProgramLine(descriptor, ofdGetLabelAddr(ofdGetSymbolByName(descriptor, "main"))),
              nullptr); // the debug reader read the copy too
    ofdDeleteObjectFile(descriptor);

    // Without permission the virtual path itself goes to the readers, which cannot open it.
    MessageLog log;
    EXPECT_EQ(ofdReadObjectFile(nullptr, &cpu, "/virtual/pse.elf", "pse", "peripheral model", 0,
                                nullptr, 0, nullptr, false, true),
              nullptr);
    EXPECT_TRUE(log.contains("Error (OR_OF) Failed to open file /virtual/pse.elf")) << log.all();
    // Cleared because the map is global and would keep the path virtual for later tests.
    fakeVirtualFiles.clear();
}

TEST_F(Descriptors, ReaderTrace) {
    ScopedEnv trace("CORVANE_ORD_TRACE", "1");
    MessageLog log;
    ofdReadObjectFile(&code, nullptr, dataFile.c_str(), "t", "memory",
                      LOAD_VERBOSER | SET_START | LIMIT_32, nullptr, 0, nullptr, false, false);
    // The double blanks belong to the expected text, which is matched character by character.
    EXPECT_TRUE(log.contains("Info (ORD_EOR) Entering program reader 'ELF' with file '" + dataFile +
                             "' attrs  LOAD_VERBOSER SET_START  LIMIT_32"))
        << log.all();
    EXPECT_TRUE(log.contains("Info (ORD_LOR) Leaving  program reader 'SCRIPT' result failure"));
}

TEST(DescriptorsDeath, ReadingWithoutReadersIsAnAssertion) {
    // In this style the child runs the test program afresh, so readers installed by earlier tests
    // are not present. As a plain TEST it also runs without the fixture's SetUp, which would set
    // the installing hook.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            fakeInstallReaders = [] {};
            memDomain domain("d", 32);
            ofdReadObjectFile(&domain, nullptr, "/nonexistent", "t", "memory", 0, nullptr, 0,
                              nullptr, false, false);
        },
        ::testing::ExitedWithCode(1), "No object readers have been installed");
}

} // namespace
