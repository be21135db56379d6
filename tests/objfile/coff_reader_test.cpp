// The TI-COFF and COFF readers on files made by the test writer, and on damaged copies of them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "coff_writer.h"
#include "objfile/coff_reader.h"
#include "objfile_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each test builds a coffTestFile, turns it into bytes with image(), sometimes damages those
// bytes, and passes them to read(), which saves them and runs one of the two readers. The readers
// report through the callbacks held in a Recorder, and the tests compare what it collected.
class CoffReader : public ::testing::Test {
  protected:
    // Must stay declared above path, because members are initialised in order of declaration and
    // path calls dir.file().
    TempDir dir;
    std::string path = dir.file("program.out");

    // Overwrites the same file on each call and clears the header first, so a Recorder's header
    // holds values from the latest read only. The lists in the Recorder are not cleared, so tests
    // that read twice use a new one. The argument 0x5000 must not show in the results: the entry
    // stays 0x100, not 0x5100.
    bool read(Recorder &r, const bytes &image, bool ti, uint32_t flags = 0) {
        writeCoffImage(path, image);
        r.header = {};
        auto reader = ti ? coffReadCOFF : coff1ReadCOFF;
        return reader(&r, path.c_str(), &r.header, flags, 0x5000, "cpu0", "application",
                      &r.callbacks, 32, 32);
    }

    // Code, data, bss and an empty section; the code has a long name and relocations.
    static coffTestFile program(bool ti) {
        coffTestFile f;
        f.ti = ti;
        f.entry = 0x100;
        // Physical and virtual addresses differ in each section, so a result such as 0x100 or
        // 0x8000 shows which of the two the reader used. The .bss entry holds no bytes but records
        // a size of 0x40, while .empty records 0.
        f.sections = {
            {".text_of_the_program", 0x100, 0x8000, 0x20, {1, 2, 3, 4, 5}, 3},
            {".data", 0x200, 0x9000, 0x40, {0xaa, 0xbb, 0xcc, 0xdd}},
            {".bss", 0x300, 0xa000, 0x80, {}, 0, 0x40},
            {".empty", 0x400, 0xb000, 0x40, {}},
        };
        // The symbols differ in section number and storage class, one combination per filter rule.
        // "undefined" has nine characters and so goes to the string table, while "absolute" fills
        // the eight-byte name field with no ending zero. The auxiliary entry's section bytes are
        // 1, 1, which read as 0x0101 in either byte order.
        f.symbols = {
            // The auxiliary entry would read as an external symbol "aux" if it were not skipped.
            {"main", 0x8000, 1, 2, {bytes{'a', 'u', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 0}}},
            {"helper", 0x8004, 1, 3},
            {"a_rather_long_external_name", 0x9000, 2, 2},
            {"absolute", 0x1234, -1, 2},
            {"undefined", 0, 0, 2},
            {"reserved", 0x10, -2, 2},
        };
        return f;
    }
};

TEST_F(CoffReader, TiCoffLoadsAtThePhysicalAddressAndLabelsTheVirtualOne) {
    coffTestFile f = program(true);
    Recorder r;
    ASSERT_TRUE(read(r, f.image(), true, LOAD_VERBOSER));
    EXPECT_EQ(r.header.machine, 40);
    EXPECT_EQ(r.header.endian, 1u);
    EXPECT_EQ(r.header.entry, 0x100u) << "no load offset";
    EXPECT_EQ(r.header.fileKind, 0u);

    ASSERT_EQ(r.loads.size(), 2u) << "bss and empty sections are not loaded";
    EXPECT_EQ(r.loads[0].name, ".text_of_the_program");
    EXPECT_EQ(r.loads[0].address, 0x100u);
    EXPECT_EQ(r.loads[0].bytes, (bytes{1, 2, 3, 4, 5})) << "TI-COFF contents are not swapped";
    EXPECT_TRUE(r.loads[0].isCode);
    EXPECT_EQ(r.loads[1].address, 0x200u);
    EXPECT_FALSE(r.loads[1].isCode);
    // The list callback skips .bss too, although its header records a size of 0x40.
    ASSERT_EQ(r.lists.size(), 2u);
    EXPECT_EQ(r.lists[0].address, 0x100u);
    EXPECT_EQ(r.lists[0].fileSize, 5u);
    EXPECT_EQ(r.lists[0].memSize, 0u);

    const RecordedSymbol *text = r.symbol(".text_of_the_program");
    ASSERT_NE(text, nullptr);
    // The label carries vaddr 0x8000, whereas the load above went to paddr 0x100.
    EXPECT_EQ(text->value, 0x8000u);
    EXPECT_EQ(text->size, 5u);
    EXPECT_EQ(text->type, uint32_t(OFD_ST_SECTION));
    EXPECT_EQ(text->binding, uint32_t(OFD_SB_GLOBAL));

    // The count comes from the section header, and 0x40 is the offset the writer stores whenever a
    // section has relocations.
    EXPECT_TRUE(r.hasMessage("W OR_ICR Ignoring COFF relocation entries:0x3  offset: 0x40"));
    EXPECT_TRUE(r.hasMessage("I OR_OFC Target 'cpu0' has object file read from '" + path + "'"));
}

// External symbols of a section (or undefined, section 0) are labels with type and binding 0;
// statics, absolute and reserved-section symbols and auxiliary entries are not.
TEST_F(CoffReader, OnlyExternalSymbolsBecomeLabelsAndAuxiliaryEntriesAreSkipped) {
    for (bool ti : {true, false}) {
        coffTestFile f = program(ti);
        Recorder r;
        ASSERT_TRUE(read(r, f.image(), ti));
        std::vector<std::string> names;
        for (const auto &s : r.symbols) {
            // TI-COFF also reports a label per section and COFF does not, so these are filtered
            // out and one expected list serves both variants.
            if (s.type != OFD_ST_SECTION) {
                names.push_back(s.name);
                EXPECT_EQ(s.size, 0u);
                EXPECT_EQ(s.binding, 0u);
            }
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{"main", "a_rather_long_external_name", "undefined"}))
            << (ti ? "TI-COFF" : "COFF");
        EXPECT_EQ(r.symbol("a_rather_long_external_name")->value, 0x9000u);
        EXPECT_EQ(r.symbol("main")->value, 0x8000u);
    }
}

TEST_F(CoffReader, CoffIsBigEndianWithItsContentsSwappedInSixteenBitUnits) {
    coffTestFile f = program(false);
    // The bit is added rather than assigned, because a file whose flags lack 0x0002 may be
    // refused: with flags 0 the readers report that it is not an executable. It must be set before
    // image() writes the header.
    f.flags |= 0x0200;
    bytes image = f.image();
    // The file holds 02 01 04 03 05; the program sees 01 02 03 04 05 after the swap back.
    ASSERT_EQ(bytes(image.begin() + f.contentOffsets[0], image.begin() + f.contentOffsets[0] + 5),
              (bytes{2, 1, 4, 3, 5}));
    Recorder r;
    ASSERT_TRUE(read(r, image, false));
    EXPECT_EQ(r.header.machine, 1750);
    EXPECT_EQ(r.header.endian, 2u);
    EXPECT_EQ(r.header.entry, 0x100u);
    ASSERT_EQ(r.loads.size(), 2u);
    EXPECT_EQ(r.loads[0].bytes, (bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(r.loads[1].bytes, (bytes{0xaa, 0xbb, 0xcc, 0xdd}));
    EXPECT_EQ(r.symbol(".text_of_the_program"), nullptr) << "COFF has no section labels";
}

TEST_F(CoffReader, EachReaderTakesOnlyItsOwnVariant) {
    for (bool ti : {true, false}) {
        coffTestFile f = program(ti);
        bytes image = f.image();
        {
            Recorder mine;
            EXPECT_TRUE(read(mine, image, ti));
        }
        // A separate Recorder keeps the results of the accepted read out of the checks below,
        // which expect the refusal to be silent.
        Recorder other;
        EXPECT_FALSE(read(other, image, !ti));
        EXPECT_TRUE(other.messages.empty());
        EXPECT_TRUE(other.loads.empty());
    }
}

TEST_F(CoffReader, StaticSymbolsOnlyGiveNoLabelsAndASuccessfulRead) {
    for (bool ti : {true, false}) {
        coffTestFile f = program(ti);
        f.symbols = {{"local", 0x8000, 1, 3}, {"other", 0x8004, 1, 3}};
        Recorder r;
        ASSERT_TRUE(read(r, f.image(), ti));
        // TI-COFF may still give its section labels, which pass this check. An empty list passes
        // as well.
        for (const auto &s : r.symbols) {
            EXPECT_EQ(s.type, uint32_t(OFD_ST_SECTION)) << s.name;
        }
    }
}

// The symbol-only road of the registry: no load callback, so no sections are listed or loaded.
TEST_F(CoffReader, ASymbolsOnlyReadListsNoSections) {
    for (bool ti : {true, false}) {
        coffTestFile f = program(ti);
        Recorder r;
        r.callbacks.loadSection = nullptr;
        r.callbacks.setProtection = nullptr;
        // SET_PROTECTION is passed although the callback is null, so the reader must test the
        // pointer and not rely on the flag alone.
        ASSERT_TRUE(read(r, f.image(), ti, SET_PROTECTION));
        EXPECT_TRUE(r.lists.empty());
        EXPECT_TRUE(r.loads.empty());
        // Three is the count of external symbols that qualify as labels. For TI-COFF it also
        // proves that no section labels are sent on this road.
        EXPECT_EQ(r.symbols.size(), 3u);
        // The file records 0x100, but a symbols-only read leaves the header's entry at the zero
        // set by read().
        EXPECT_EQ(r.header.entry, 0u);
    }
}

TEST_F(CoffReader, SetProtectionOpensTheDataSideAndSetsEachSection) {
    coffTestFile f = program(false);
    Recorder r;
    ASSERT_TRUE(read(r, f.image(), false, SET_PROTECTION));
    // One call covers the whole data range and one follows for each loaded section; .bss and
    // .empty add none. The order matters, since the wide range comes first and the narrower ones
    // refine it.
    ASSERT_EQ(r.protections.size(), 3u);
    EXPECT_EQ(r.protections[0].low, 0u);
    EXPECT_EQ(r.protections[0].high, 0xffffffffu);
    EXPECT_EQ(r.protections[0].privileges, 3u);
    EXPECT_FALSE(r.protections[0].isCode);
    EXPECT_EQ(r.protections[1].low, 0x8000u);
    // Ranges are inclusive and use virtual addresses: 0x8000 + 5 - 1 = 0x8004, and for the data
    // 0x9000 + 4 - 1 = 0x9003.
    EXPECT_EQ(r.protections[1].high, 0x8004u);
    EXPECT_EQ(r.protections[1].privileges, uint32_t(OFD_PRIV_R | OFD_PRIV_X));
    EXPECT_TRUE(r.protections[1].isCode);
    EXPECT_EQ(r.protections[2].low, 0x9000u);
    EXPECT_EQ(r.protections[2].high, 0x9003u);
    EXPECT_EQ(r.protections[2].privileges, uint32_t(OFD_PRIV_R | OFD_PRIV_W));
}

TEST_F(CoffReader, ANonExecutableOrAMissingOptionalHeaderIsAnError) {
    for (bool ti : {true, false}) {
        const char *prefix = ti ? "OR_" : "OR1_";
        coffTestFile f = program(ti);
        f.flags = 0;
        Recorder notExecutable;
        EXPECT_FALSE(read(notExecutable, f.image(), ti));
        EXPECT_TRUE(notExecutable.hasMessage(std::string("E ") + prefix +
                                             "CNE This COFF file is not an executable."));
        EXPECT_TRUE(notExecutable.loads.empty());

        // Rebuilding the program restores the executable flag, so only the optional header is at
        // fault in the second half.
        f = program(ti);
        // Only the recorded size becomes 0. The writer still lays out 28 bytes there, so the
        // section headers do not move.
        f.optionalBytes = 0;
        Recorder missing;
        // TI-COFF gives up; COFF still reads the symbols, without sections.
        EXPECT_EQ(read(missing, f.image(), ti), !ti);
        EXPECT_TRUE(missing.hasMessage(std::string("E ") + prefix +
                                       "MHD COFF optional header is missing or not recognized."));
        EXPECT_TRUE(missing.loads.empty());
        EXPECT_EQ(missing.symbols.size(), ti ? 0u : 3u);
    }
}

// Damaged files are refused or their damaged part skipped: never a read past the end of the
// file, a huge allocation or a hang.
TEST_F(CoffReader, DamagedFilesAreRefusedOrTheirDamagedSectionSkipped) {
    // One kind of damage and its expected outcome. The change is applied after image() has run, so
    // offsets in the file description are valid, and a null message means that no message is
    // checked.
    struct damage {
        const char *what;
        // A std::function is needed because some of the lambdas capture set32, which a plain
        // function pointer cannot hold.
        std::function<void(coffTestFile &, bytes &)> apply;
        bool accepted;
        size_t loads;
        const char *message;
    };
    // Writes in the byte order of the variant, so one table of cases serves both.
    auto set32 = [](const coffTestFile &f, bytes &b, size_t at, uint32_t value) {
        for (int i = 0; i < 4; i++) {
            b[at + i] = uint8_t(value >> (f.ti ? 8 * i : 8 * (3 - i)));
        }
    };
    // The huge values also test for wrap-around. In TI-COFF the code starts at 242, and 242 +
    // 0xffffffff in 32 bits gives 241, which looks like an end inside the file. A damaged section
    // costs only itself, so the data still loads. A bad symbol table fails the read although both
    // sections have been loaded.
    const damage cases[] = {
        {"empty file", [](coffTestFile &, bytes &b) { b.clear(); }, false, 0, nullptr},
        {"header cut short", [](coffTestFile &, bytes &b) { b.resize(15); }, false, 0, nullptr},
        {"optional header cut short", [](coffTestFile &f, bytes &b) { b.resize(f.ti ? 30 : 28); },
         false, 0, nullptr},
        {"section headers cut short",
         [](coffTestFile &f, bytes &b) { b.resize(f.sectionHeaderOffset(1) + 3); }, false, 0,
         nullptr},
        {"65535 section headers",
         [](coffTestFile &, bytes &b) { b[2] = b[3] = 0xff; }, false, 0, nullptr},
        {"code contents past the end",
         [&](coffTestFile &f, bytes &b) { set32(f, b, f.sectionHeaderOffset(0) + 20, 0x7ffffff0); },
         true, 1, "CSK Section '.text_of_the_program'"},
        {"code size of 4 GiB",
         [&](coffTestFile &f, bytes &b) { set32(f, b, f.sectionHeaderOffset(0) + 16, 0xffffffff); },
         true, 1, "CSK Section '.text_of_the_program' (0xffffffff bytes"},
        {"symbol table past the end",
         [&](coffTestFile &f, bytes &b) { set32(f, b, 8, 0x7fffff00); }, false, 2, nullptr},
        {"4 billion symbols", [&](coffTestFile &f, bytes &b) { set32(f, b, 12, 0xffffffff); },
         false, 2, nullptr},
        {"string table cut off",
         [](coffTestFile &, bytes &b) { b.resize(b.size() - 30); }, true, 2, nullptr},
    };
    for (bool ti : {true, false}) {
        for (const damage &c : cases) {
            coffTestFile f = program(ti);
            bytes image = f.image();
            c.apply(f, image);
            Recorder r;
            EXPECT_EQ(read(r, image, ti), c.accepted) << c.what << (ti ? " (TI-COFF)" : " (COFF)");
            EXPECT_EQ(r.loads.size(), c.loads) << c.what;
            if (c.message) {
                EXPECT_TRUE(r.hasMessage(std::string("W ") + (ti ? "OR_" : "OR1_") + c.message))
                    << c.what;
            }
        }
    }
    // A name whose string-table offset lies outside the file reads "??".
    coffTestFile f = program(true);
    bytes image = f.image();
    // The string table has 63 bytes and 33 remain. "undefined" starts at offset 53, after the
    // section name at 4 and the long external name at 25, so its offset points past the end.
    image.resize(image.size() - 30);
    Recorder r;
    ASSERT_TRUE(read(r, image, true));
    EXPECT_NE(r.symbol("??"), nullptr);
}

TEST_F(CoffReader, AMissingFileIsNotRead) {
    Recorder r;
    // Both readers return false without a message when the file cannot be opened, and reporting it
    // is left to the caller.
    EXPECT_FALSE(coffReadCOFF(&r, dir.file("absent").c_str(), &r.header, 0, 0, "cpu0",
                              "application", &r.callbacks, 32, 32));
    EXPECT_FALSE(coff1ReadCOFF(&r, dir.file("absent").c_str(), &r.header, 0, 0, "cpu0",
                               "application", &r.callbacks, 32, 32));
    EXPECT_TRUE(r.messages.empty());
}

} // namespace
