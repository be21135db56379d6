// The DWARF reader: line tables of -g programs (DWARF 4 and 5, rv32 and rv64), compile-unit
// ranges, the frame pass over hand-written debug information, and its name tables.
#include <gtest/gtest.h>
#include <libdwarf/dwarf.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "fake_objfile_ext.h"
#include "objfile/dwarf_reader.h"
#include "objfile/objfile.h"
#include "objfile/type_desc.h"
#include "objfile_test_support.h"

namespace {

// A program read into a processor's 64-bit domains through the ELF and DWARF readers.
class Program {
  public:
    // The reader hook and the processor's two domains must be set before ofdReadObjectFile runs,
    // since the read uses them. The constructor does not check the result, so tests compare
    // descriptor with null where a failed read matters.
    explicit Program(const std::string &path, uint32_t flags = 0) {
        fakeInstallReaders = installElfReader;
        cpu.code = &code;
        cpu.data = &data;
        descriptor = ofdReadObjectFile(nullptr, &cpu, path.c_str(), "cpu0", "application", flags,
                                       nullptr, 0, nullptr, false, false);
    }
    // The body runs before the members are destroyed, so the domains and the processor still exist
    // while the descriptor is deleted.
    ~Program() { ofdDeleteObjectFile(descriptor); }
    // A copy would delete the same descriptor a second time, and its cpu would point at the
    // domains of the original.
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    uint64_t address(const char *symbol) const {
        labSimLabelP label = ofdGetSymbolByName(descriptor, symbol);
        EXPECT_NE(label, nullptr) << symbol;
        return ofdGetLabelAddr(label);
    }
    // "<file>:<line>" of the line record at an address, or "" when there is none.
    std::string lineAt(uint64_t address) const {
        // The file name is the full path recorded in the debug information, which is why expected
        // values are built with fixtureSource().
        labSimLineP line = ofdProgramLine(descriptor, address);
        return line ? std::string(ofdGetLineFileName(line)) + ":" +
                          std::to_string(ofdGetLineNumber(line))
                    : "";
    }
    // The chosen line and its addresses.
    std::pair<uint32_t, std::vector<uint64_t>> addresses(const std::string &file,
                                                         uint32_t line) const {
        // The vector's size and the limit passed to the call are both 16 and must change together.
        // The vector is then cut to the returned count, so an unknown file gives an empty one. The
        // returned line can differ from the requested one when that line has no code.
        std::vector<uint64_t> out(16);
        uint32_t actual = 0;
        uint32_t n = ofdProgramLineByFL(descriptor, file.c_str(), line, out.data(), &actual, 16);
        out.resize(n);
        return {actual, out};
    }

    memDomain code{"code", 64};
    memDomain data{"data", 64};
    vmiProcessorS cpu;
    ofdObjDescP descriptor = nullptr;
};

// Builds the expected text in the format of lineAt(). The line number is looked up from a marker
// in the source, so the fixtures can be edited without changing the tests.
std::string at(const std::string &source, const char *marker) {
    return fixtureSource(source) + ":" + std::to_string(markerLine(source, marker));
}

// The parameter is a fixture name, and each test reads that program afresh.
class LineTables : public ::testing::TestWithParam<const char *> {};

TEST_P(LineTables, AddressesMapToTheirFileAndLine) {
    Program program(fixture(GetParam()));
    ASSERT_NE(program.descriptor, nullptr);
    // Functions begin on the line of their declaration.
    EXPECT_EQ(program.lineAt(program.address("twice")), at("prog.c", "twice"));
    EXPECT_EQ(program.lineAt(program.address("main")), at("prog.c", "main"));
    EXPECT_EQ(program.lineAt(program.address("add3")), at("lib/util.c", "add3"));
    // A header's function within prog.c's unit: the unit's rows change file after main.
    EXPECT_EQ(program.lineAt(program.address("late")), at("lib/late.h", "late"));
    // Every address of a line maps back to it, in its own file.
    struct {
        const char *file;
        const char *marker;
    } lines[] = {{"prog.c", "twice_body"},
                 {"prog.c", "loop"},
                 {"prog.c", "call_add3"},
                 {"lib/util.c", "add3_body"},
                 {"lib/late.h", "late_body"}};
    for (const auto &l : lines) {
        uint32_t number = markerLine(l.file, l.marker);
        // The lookup must return the requested line itself here; the choice of a neighbour is
        // tested in NearestLineWithCode.
        auto [actual, found] = program.addresses(fixtureSource(l.file), number);
        EXPECT_EQ(actual, number) << l.marker;
        ASSERT_FALSE(found.empty()) << l.marker;
        for (uint64_t address : found) {
            EXPECT_EQ(program.lineAt(address), at(l.file, l.marker)) << std::hex << address;
            // RISC-V instructions are at least two bytes long, so address + 1 is still inside the
            // instruction and must give the same line, although no row starts there.
            EXPECT_EQ(program.lineAt(address + 1), at(l.file, l.marker)) << std::hex << address;
        }
        // The base name finds the same file.
        const char *base = strrchr(l.file, '/') ? strrchr(l.file, '/') + 1 : l.file;
        // For "lib/util.c" the base name is "util.c", while "prog.c" has no slash and is used as
        // it is. Both spellings must give the same addresses in the same order.
        EXPECT_EQ(program.addresses(base, number).second, found) << l.marker;
    }
    // Data lies in no compile unit.
    EXPECT_EQ(program.lineAt(program.address("table")), "");
}

TEST_P(LineTables, NearestLineWithCode) {
    Program program(fixture(GetParam()));
    uint32_t main = markerLine("prog.c", "main");
    // The blank line before main lies between the closing brace of twice and main: a tie,
    // which the later line takes.
    EXPECT_EQ(program.addresses("prog.c", main - 1).first, main);
    // The addresses belong to the chosen line, not the requested one. There is exactly one, the
    // start of main.
    EXPECT_EQ(program.addresses("prog.c", main - 1).second,
              std::vector<uint64_t>{program.address("main")});
    // Before the first line with code.
    EXPECT_EQ(program.addresses("prog.c", 1).first, markerLine("prog.c", "twice"));
    // After the last one.
    EXPECT_EQ(program.addresses("util.c", 1000).first, markerLine("lib/util.c", "add3_body") + 1);
    // For an unknown file only the empty address list is checked, not the line returned with it.
    EXPECT_EQ(program.addresses("missing.c", 10).second.size(), 0u);
}

// Two tests over six fixtures give twelve runs. A fixture added here needs the same sources, since
// the tests look up their markers and symbols.
INSTANTIATE_TEST_SUITE_P(Fixtures, LineTables,
                         ::testing::Values("rv64_dwarf4", "rv64_dwarf5", "rv32_dwarf4",
                                           "rv32_dwarf5", "rv64_sections_dwarf4",
                                           "rv64_sections_dwarf5"));

TEST(DwarfReader, UnitRangesAndTheLastRowsOfAUnit) {
    Program program(fixture("rv64_frames"));
    ASSERT_NE(program.descriptor, nullptr);
    // A row at the unit's high pc is not passed on: line 50 has no code.
    EXPECT_EQ(program.addresses("frames.c", 50).first, 40u);
    EXPECT_EQ(program.addresses("frames.c", 20).second,
              std::vector<uint64_t>{program.address("func")});
    EXPECT_EQ(program.lineAt(program.address("anon") + 2), "");
    // A unit without a low and high pc covers only its subprograms.
    EXPECT_EQ(program.lineAt(program.address("sub_a") + 2), "ranges.c:6");
    EXPECT_EQ(program.lineAt(program.address("sub_a") + 3), "ranges.c:6");
    EXPECT_EQ(program.lineAt(program.address("gap")), "");
    EXPECT_EQ(program.lineAt(program.address("sub_b")), "ranges.c:10");
    EXPECT_EQ(program.lineAt(program.address("sub_b") + 2), "");
    // The line records are there all the same.
    EXPECT_EQ(program.addresses("ranges.c", 8).second,
              std::vector<uint64_t>{program.address("gap")});
}

TEST(DwarfReader, FramePassSummarisesExternalFunctions) {
    MessageLog log;
    // The Program is created and destroyed inside the lambda, so whatever the read or the deletion
    // prints is captured. The log is made first so that it receives the warnings.
    std::string out = captureStdout([] { Program program(fixture("rv64_frames"), READ_FRAMES); });
    EXPECT_NE(out.find("****************************** Summary ******************************\n"),
              std::string::npos)
        << out;
    // This is one unbroken block, so the order of the variables and the column spacing are tested
    // as well. A variable can sit relative to the frame, relative to a register, in a pair of
    // registers or be a constant. One that is too complex stays in the list as unknown.
    std::string expected = "function func                 lo:80000004 hi:8000000a frame:reg8\n"
                           "    value                     frame indirect-20(4 bytes signed)\n"
                           "    text                      indirect reg2+16(8 bytes string)\n"
                           "    pair                      reg10,reg11(8 bytes unsigned)\n"
                           "    constant                  const 7 7(4 bytes signed)\n"
                           "    complex                   unknown(4 bytes signed)\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    // A function without frame information is left out of the summary and appears only in the
    // warning below.
    EXPECT_EQ(out.find("function noframe"), std::string::npos);
    EXPECT_TRUE(log.contains("Warning (DWR_NCO) Not handling complex operation to get variable"));
    EXPECT_TRUE(log.contains("Warning (DWR_FNF) Unable to get frame info for function 'noframe'"));
    EXPECT_TRUE(log.contains("Warning (DWR_FNN) function has no name"));

    // Functions are kept for the whole run: a second file defining them is a duplicate.
    MessageLog again;
    // The function table outlives each Program, so it is shared by all tests of one process that
    // pass READ_FRAMES. A test that read this fixture earlier would leave func registered.
    captureStdout([] { Program program(fixture("rv64_frames"), READ_FRAMES); });
    EXPECT_TRUE(again.contains("Warning (DWR_DFN) Duplicate function name 'func'"));

    // Without frames there is no summary.
    EXPECT_EQ(captureStdout([] { Program program(fixture("rv64_frames")); }).find("Summary"),
              std::string::npos);
}

TEST(DwarfReader, GccFrameBasesAreNotSingleRegisters) {
    MessageLog log;
    captureStdout([] { Program program(fixture("rv64_dwarf5"), READ_FRAMES); });
    // GCC gives the frame base as DW_OP_call_frame_cfa rather than as a register, and
    // dwfOpCategory() puts that operation in category 0. The hand-written fixture names a register
    // instead, shown as frame:reg8.
    EXPECT_TRUE(log.contains("Warning (DWR_FNF) Unable to get frame info for function 'main'"))
        << log.all();
}

TEST(DwarfReader, UnitsOfAnUnreadableVersionStopTheRead) {
    TempDir dir;
    std::string patched = dir.file("v6.elf");
    ElfImage image(fixture("rv64_dwarf5"));
    Elf64_Shdr info = image.section(image.sectionIndex(".debug_info"));
    // The second unit (prog.c) claims version 6; the first (start.S) is read.
    uint32_t firstLength;
    // The length is copied with memcpy because a section offset need not suit an aligned 32-bit
    // read.
    memcpy(&firstLength, image.bytes.data() + info.sh_offset, 4);
    // A unit's length does not count its own four bytes. With a first length of 0x2a, the second
    // unit starts at 0x2e within the section.
    uint64_t second = info.sh_offset + 4 + firstLength;
    // The version is a two-byte little-endian number directly after the unit's length, so the low
    // byte becomes 6 and the high byte 0.
    image.bytes[second + 4] = 6;
    image.bytes[second + 5] = 0;
    image.save(patched);
    MessageLog log;
    Program program(patched);
    // The debug information is optional: the object file still loads, and its symbols can be
    // looked up below.
    ASSERT_NE(program.descriptor, nullptr);
    EXPECT_TRUE(log.contains(
        "Warning (DWR_VER) Unsupported Dwarf version 6 found - versions 5 and earlier supported"))
        << log.all();
    EXPECT_EQ(program.lineAt(program.address("_start")), fixtureSource("start.S") + ":5");
    EXPECT_EQ(program.lineAt(program.address("main")), "");
    // add3 comes from util.c, whose unit was not changed. It has no line because reading stops at
    // the bad unit instead of passing over it.
    EXPECT_EQ(program.lineAt(program.address("add3")), "");
}

TEST(DwarfReader, ProgramsWithoutDebugInformationHaveNoLines) {
    TempDir dir;
    std::string patched = dir.file("nodebug.elf");
    ElfImage image(fixture("rv64_dwarf4"));
    // Rename every .debug_ section so that libdwarf finds none.
    Elf64_Shdr strings = image.section(image.header().e_shstrndx);
    std::string names(image.bytes.begin() + strings.sh_offset,
                      image.bytes.begin() + strings.sh_offset + strings.sh_size);
    // The search runs over a copy while the change goes into the image, so the next search must
    // start at at + 1 to move on. ".debug_info" becomes ".xebug_info": the length is the same, so
    // no offset in the file changes.
    for (size_t at = names.find(".debug_"); at != std::string::npos;
         at = names.find(".debug_", at + 1)) {
        image.bytes[strings.sh_offset + at + 1] = 'x';
    }
    image.save(patched);
    MessageLog log;
    Program program(patched);
    ASSERT_NE(program.descriptor, nullptr);
    EXPECT_EQ(program.lineAt(program.address("main")), "");
    // Missing debug information is normal and must not cause a warning.
    EXPECT_EQ(log.count("DWR"), 0u) << log.all();
}

TEST(DwarfReader, OpeningFilesAndClassChecks) {
    MessageLog log;
    int runs = 0;
    // The user pointer carries the counter, so the lambda captures nothing. The count shows
    // whether a file got as far as the callback.
    auto count = [](Dwarf_Debug, void *user) { ++*static_cast<int *>(user); };
    EXPECT_EQ(dwfReadFile(fixture("rv64_dwarf4").c_str(), count, DWF_CLASS_64, &runs), DWF_SUCCESS);
    EXPECT_EQ(dwfReadFile(fixture("rv32_dwarf4").c_str(), count, DWF_CLASS_ANY, &runs),
              DWF_SUCCESS);
    EXPECT_EQ(runs, 2);
    // A class mismatch is found before the callback runs, so runs does not grow.
    EXPECT_EQ(dwfReadFile(fixture("rv64_dwarf4").c_str(), count, DWF_CLASS_32, &runs),
              DWF_OBJECT_FILE_ERROR);
    // The message code names the class of the processor, not that of the file, which is the other
    // way round from what the returned error may suggest.
    EXPECT_TRUE(log.contains("Warning (DWF_32_BIT) 64-bit object file for 32-bit processor"));
    EXPECT_EQ(dwfReadFile(fixture("rv32_dwarf4").c_str(), count, DWF_CLASS_64, &runs),
              DWF_OBJECT_FILE_ERROR);
    EXPECT_TRUE(log.contains("Warning (DWF_64_BIT) 32-bit object file for 64-bit processor"));
    EXPECT_EQ(dwfReadFile("/nonexistent/file", count, DWF_CLASS_ANY, &runs), DWF_CANNOT_OPEN_FILE);
    EXPECT_TRUE(log.contains("Warning (DWF_OPEN1) cannot open file /nonexistent/file: No such "
                             "file or directory"));
    // Three calls have failed since the count was last checked, and none of them reached the
    // callback.
    EXPECT_EQ(runs, 2);

    // The table covers each code from 0 to 8 and one value beyond either end. The field is signed
    // so that -1 can be passed.
    struct {
        int32_t code;
        const char *image;
    } images[] = {{0, "SUCCESS"},
                  {1, "Error"},
                  {2, "NO INFORMATION"},
                  {3, "ELF VERSION ERROR"},
                  {4, "ELF IDENTIFICATION ERROR"},
                  {5, "CANNOT OPEN FILE"},
                  {6, "OBJECT FILE ERROR"},
                  {7, "PROCESSING ERROR"},
                  {8, "Out of memory"},
                  {9, "<unknown value>"},
                  {-1, "<unknown value>"}};
    for (const auto &i : images) {
        EXPECT_STREQ(dwfStatusCodeImage(i.code), i.image);
    }
}

TEST(DwarfNames, CodesAsNames) {
    EXPECT_STREQ(dwfTagName(DW_TAG_subprogram), "subprogram");
    // The mark for an unknown code has three question marks for tags, attributes and encodings,
    // but four for forms and operations.
    EXPECT_STREQ(dwfTagName(0x5555), "???");
    EXPECT_STREQ(dwfAttrName(DW_AT_low_pc), "low_pc");
    EXPECT_STREQ(dwfAttrName(DW_AT_MIPS_linkage_name), "MIPS_linkage_name");
    EXPECT_STREQ(dwfAttrName(0x3fff0), "???");
    EXPECT_STREQ(dwfFormName(DW_FORM_strp), "strp");
    EXPECT_STREQ(dwfFormName(0x7777), "????");
    EXPECT_STREQ(dwfOpName(DW_OP_fbreg), "fbreg");
    EXPECT_STREQ(dwfOpName(0xc0), "????");
    EXPECT_STREQ(dwfLangName(DW_LANG_C89), "C89");
    EXPECT_STREQ(dwfLangName(DW_LANG_C_plus_plus), "C_plus_plus");
    EXPECT_STREQ(dwfLangName(DW_LANG_Mips_Assembler), "Mips_Assembler");
    // Encoding names are written with spaces, while the other tables keep the underscores of the
    // DWARF constants.
    EXPECT_STREQ(dwfEncodingName(DW_ATE_complex_float), "complex float");
    EXPECT_STREQ(dwfEncodingName(DW_ATE_unsigned_char), "unsigned char");
    EXPECT_STREQ(dwfEncodingName(0x7f), "???");
}

TEST(DwarfNames, OperationCategoriesAndEncodings) {
    // The first and last register operations test both ends of their ranges. DW_OP_regx also names
    // a register but falls in category 0, like the other operations that are not handled apart.
    struct {
        uint32_t op;
        uint32_t category;
    } ops[] = {{DW_OP_reg0, 1},        {DW_OP_reg31, 1}, {DW_OP_breg0, 3},
               {DW_OP_breg31, 3},      {DW_OP_fbreg, 5}, {DW_OP_piece, 6},
               {DW_OP_plus_uconst, 7}, {DW_OP_regx, 0},  {DW_OP_call_frame_cfa, 0},
               {DW_OP_addr, 0}};
    for (const auto &o : ops) {
        EXPECT_EQ(dwfOpCategory(o.op), o.category) << o.op;
    }
    // Character encodings give the plain signed or unsigned kind, so a character is told apart by
    // its size of one byte. Complex and imaginary floats give TYPE_NONE, although a TYPE_COMPLEX
    // exists.
    struct {
        uint32_t encoding;
        uint32_t kind;
    } encodings[] = {{DW_ATE_address, TYPE_POINTER},      {DW_ATE_boolean, TYPE_UNSIGNED},
                     {DW_ATE_complex_float, TYPE_NONE},   {DW_ATE_float, TYPE_FLOAT},
                     {DW_ATE_signed, TYPE_SIGNED},        {DW_ATE_signed_char, TYPE_SIGNED},
                     {DW_ATE_unsigned, TYPE_UNSIGNED},    {DW_ATE_unsigned_char, TYPE_UNSIGNED},
                     {DW_ATE_imaginary_float, TYPE_NONE}, {0x99, TYPE_NONE}};
    for (const auto &e : encodings) {
        EXPECT_EQ(dwfEncodingType(e.encoding), e.kind) << e.encoding;
    }
}

TEST(TypeDescriptors, OnePerSizeAndKind) {
    typeDesc *a = typeNewBase(4, TYPE_SIGNED);
    // Asking again for the same size and kind returns the same object, so base types can be
    // compared by pointer. A change made through one pointer would show for every user of that
    // type.
    EXPECT_EQ(typeNewBase(4, TYPE_SIGNED), a);
    EXPECT_NE(typeNewBase(4, TYPE_UNSIGNED), a);
    EXPECT_NE(typeNewBase(8, TYPE_SIGNED), a);
    // An unsigned type of one byte counts as a character; the four-byte type does not.
    EXPECT_TRUE(typeIsChar(typeNewBase(1, TYPE_UNSIGNED)));
    EXPECT_FALSE(typeIsChar(a));
    EXPECT_STREQ(typeBaseAsString(TYPE_COMPLEX), "complex");
    EXPECT_STREQ(typeBaseAsString(TYPE_NONE), "(no type)");
    // A kind outside the known values gets the same text as TYPE_NONE.
    EXPECT_STREQ(typeBaseAsString(42), "(no type)");
    EXPECT_EQ(captureStdout([&] { typePrint(a); }), "(4 bytes signed)");
    EXPECT_EQ(captureStdout([] { typePrint(nullptr); }), "(NULL TYPE!!)");
}

} // namespace

// A range-list section one byte longer than its units, or with a unit that overruns it, would
// make the debug-information library free memory twice: the file loads without its lines.
TEST(DwarfReader, MalformedRangeListsAreNotRead) {
    struct patch {
        const char *name;
        // A plain function pointer is enough here, because the lambdas capture nothing.
        void (*apply)(ElfImage &, size_t section);
    };
    const patch patches[] = {
        {"one byte longer",
         [](ElfImage &image, size_t index) {
             // section() gives a copy of the header, so the new size takes effect only through
             // setSection().
             Elf64_Shdr s = image.section(index);
             s.sh_size += 1;
             image.setSection(index, s);
         }},
        {"unit overruns",
         [](ElfImage &image, size_t index) {
             Elf64_Shdr s = image.section(index);
             uint32_t length;
             memcpy(&length, image.bytes.data() + s.sh_offset, 4);
             // The section begins with its first unit's length. Adding 0x100 makes that unit claim
             // 256 bytes more than before, while the section keeps its size.
             length += 0x100;
             memcpy(image.bytes.data() + s.sh_offset, &length, 4);
         }},
    };
    for (const patch &p : patches) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        std::string patched = dir.file("rnglists.elf");
        // The fixture must be a DWARF 5 one, since .debug_rnglists does not exist in DWARF 4. The
        // image is loaded anew for each patch, so the changes do not add up.
        ElfImage image(fixture("rv64_sections_dwarf5"));
        p.apply(image, image.sectionIndex(".debug_rnglists"));
        image.save(patched);
        MessageLog log;
        Program program(patched);
        ASSERT_NE(program.descriptor, nullptr);
        EXPECT_TRUE(log.contains("section .debug_rnglists is malformed")) << log.all();
        // The symbol is still found, so only the line information is given up.
        EXPECT_EQ(program.lineAt(program.address("main")), "");
    }
    // The unpatched file is read in full.
    MessageLog log;
    Program program(fixture("rv64_sections_dwarf5"));
    EXPECT_EQ(log.count("DWF_LIST"), 0u) << log.all();
    // This shows that the fixture has a line for main, so the empty results above come from the
    // patches.
    EXPECT_NE(program.lineAt(program.address("main")), "");
}
