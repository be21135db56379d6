// Label and line tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "objfile/labels.h"
#include "objfile/objfile.h"

namespace {

// Each test gets its own fixture object and so an empty table; the destructor frees it with the
// labels still in it.
class LabelTable : public ::testing::Test {
  protected:
    labSimProgTableP table = labSimProgTableNew();
    ~LabelTable() override { labSimProgTableDelete(table); }

    labSimLabelP add(const char *name, uint64_t address, uint32_t type, uint64_t size = 4,
                     uint32_t binding = OFD_SB_GLOBAL) {
        return labSimProgLabelNew(table, name, nullptr, address, address, size, type, binding);
    }
    // Starts at the label that the lookup finds and walks upwards until the address changes. The
    // lookup takes the nearest label at or below, so an address without a label of its own gives
    // the chain of the one beneath it.
    std::vector<std::string> chainAt(uint64_t address) {
        std::vector<std::string> names;
        labSimLabelP head = labSimProgLookupByAddr(table, address);
        for (labSimLabelP l = head; l && labSimLabelAddr(l) == labSimLabelAddr(head);
             l = labSimProgNextAddr(table, l)) {
            names.push_back(labSimLabelName(l));
        }
        return names;
    }
};

// Functions come before objects, then untyped labels, with section labels last, whatever the order
// of adding. A section label heads the chain only when none of the other types shares its address.
TEST_F(LabelTable, ChainAtOneAddressIsOrderedByTypeHighestFirst) {
    add("c", 0x100, OFD_ST_NONE);
    add("a", 0x100, OFD_ST_FUNCTION);
    add("b", 0x100, OFD_ST_OBJECT);
    add("s", 0x100, OFD_ST_SECTION);
    EXPECT_EQ(chainAt(0x100), (std::vector<std::string>{"a", "b", "c", "s"}));
    EXPECT_STREQ(labSimLabelName(labSimProgLookupByAddr(table, 0x100)), "a");
    // 0x17f is far past the label's 4 bytes: the lookup goes by the nearest address below and
    // ignores the size.
    EXPECT_STREQ(labSimLabelName(labSimProgLookupByAddr(table, 0x17f)), "a");
    EXPECT_STREQ(labSimLabelName(labSimProgLookupByAddrFS(table, 0x101)), "a");
    EXPECT_EQ(labSimProgLookupByAddr(table, 0xff), nullptr);
}

TEST_F(LabelTable, NewerLabelOfEqualTypeComesFirst) {
    add("older", 0x200, OFD_ST_FUNCTION);
    add("newer", 0x200, OFD_ST_FUNCTION);
    add("object", 0x200, OFD_ST_OBJECT);
    EXPECT_EQ(chainAt(0x200), (std::vector<std::string>{"newer", "older", "object"}));
}

// A repeat returns the existing pointer, so callers cannot count on a new label from each add. A
// different address or binding does make a new one, and the name then leads to the newest.
TEST_F(LabelTable, ExactDuplicatesAreDroppedAndRedefinitionsFoundByName) {
    labSimLabelP first = add("x", 0x10, OFD_ST_OBJECT, 4);
    EXPECT_EQ(add("x", 0x10, OFD_ST_OBJECT, 4), first);
    // Size and file are not compared.
    EXPECT_EQ(labSimProgLabelNew(table, "x", "x.c", 0x10, 0x10, 8, OFD_ST_OBJECT, OFD_SB_GLOBAL),
              first);
    EXPECT_EQ(chainAt(0x10).size(), 1u);

    labSimLabelP moved = add("x", 0x20, OFD_ST_OBJECT, 4);
    EXPECT_NE(moved, first);
    EXPECT_EQ(labSimProgGetByName(table, "x"), moved);
    // The older definition keeps its place in the address index.
    EXPECT_EQ(labSimProgLookupByAddr(table, 0x10), first);
    // Another binding is another label.
    labSimLabelP weak = add("x", 0x20, OFD_ST_OBJECT, 4, OFD_SB_WEAK);
    EXPECT_NE(weak, moved);
    EXPECT_EQ(labSimProgGetByName(table, "x"), weak);
}

// Had the file label been kept at 0x0, the lookup at 0x10 would find it, so the null result shows
// that the address index is free of it too.
TEST_F(LabelTable, TypesAboveFunctionAreIgnored) {
    EXPECT_EQ(add("file.c", 0x0, OFD_ST_FILE), nullptr);
    EXPECT_EQ(labSimProgGetByName(table, "file.c"), nullptr);
    EXPECT_EQ(labSimProgLookupByAddr(table, 0x10), nullptr);
}

TEST_F(LabelTable, IterationByNameAndAddress) {
    add("one", 0x100, OFD_ST_OBJECT);
    add("two", 0x100, OFD_ST_FUNCTION);
    add("three", 0x200, OFD_ST_OBJECT);
    add("zero", 0x80, OFD_ST_NONE);

    std::vector<std::string> order;
    // Iteration by name gives the labels in the order added, not alphabetically: 'two' comes
    // before 'three'.
    for (labSimLabelP l = labSimProgNextName(table, nullptr); l; l = labSimProgNextName(table, l)) {
        order.push_back(labSimLabelName(l));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three", "zero"}));

    order.clear();
    // At 0x100 the function 'two' precedes the object 'one', though it was added later.
    for (labSimLabelP l = labSimProgNextAddr(table, nullptr); l; l = labSimProgNextAddr(table, l)) {
        order.push_back(labSimLabelName(l));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"zero", "two", "one", "three"}));

    order.clear();
    // Going down visits the addresses in reverse but keeps the order within one address, so this
    // is not the mirror image of the walk up: 'two' still precedes 'one'.
    for (labSimLabelP l = labSimProgPrevAddr(table, nullptr); l; l = labSimProgPrevAddr(table, l)) {
        order.push_back(labSimLabelName(l));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"three", "two", "one", "zero"}));
    EXPECT_EQ(labSimProgNextName(nullptr, nullptr), nullptr);
}

// The address has its top bit set, which a signed comparison would sort below 0. The highest
// address still finds the label, without regard to its size of 24.
TEST_F(LabelTable, AccessorsAndLoadAddressLookup) {
    labSimLabelP label =
        labSimProgLabelNew(table, "f", nullptr, 0xffffffff80000000ull, 0xffffffff80000000ull, 24,
                           OFD_ST_FUNCTION, OFD_SB_LOCAL);
    EXPECT_EQ(labSimLabelAddr(label), 0xffffffff80000000ull);
    EXPECT_EQ(labSimLabelLoadAddr(label), 0xffffffff80000000ull);
    EXPECT_EQ(labSimLabelSize(label), 24u);
    EXPECT_EQ(labSimLabelType(label), uint32_t(OFD_ST_FUNCTION));
    EXPECT_EQ(labSimLabelBinding(label), uint32_t(OFD_SB_LOCAL));
    EXPECT_EQ(labSimProgLookupByLoadAddr(table, 0xffffffff80000010ull), label);
    EXPECT_EQ(labSimProgLookupByAddr(table, ~uint64_t(0)), label);
}

// EXPECT_EXIT matches its pattern against the child's stderr alone, so each body calls
// stdoutToStderr before the failing call.
TEST(LabelTableDeath, NullLabelIsAnAssertion) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            labSimLabelName(nullptr);
        },
        ::testing::ExitedWithCode(1), "Assertion failure : Null argument to labSimLabelName");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            labSimLabelSize(nullptr);
        },
        ::testing::ExitedWithCode(1), "Null argument to labSimLabelSize");
}

class LineTable : public ::testing::Test {
  protected:
    labSimProgLineTableP table = labSimProgLineTableNew();
    ~LineTable() override { labSimProgLineTableDelete(table); }

    // The chosen line and its addresses for a request.
    std::pair<uint32_t, std::vector<uint64_t>> find(const char *file, uint32_t line,
                                                    uint32_t maximum = 8) {
        // One spare element keeps data() usable for a maximum of 0.
        std::vector<uint64_t> addresses(maximum + 1);
        uint32_t actual = 0;
        uint32_t n =
            labSimProgLineByFileLine(table, file, line, addresses.data(), &actual, maximum);
        addresses.resize(n);
        // With no address found the line is reported as 0, whatever the call left in actual.
        return {n ? actual : 0, addresses};
    }
};

TEST_F(LineTable, NearestLineWithCode) {
    labSimProgLineNew(table, "/src/a.c", 10, 0, 0x1000);
    labSimProgLineNew(table, "/src/a.c", 20, 0, 0x1010);
    struct {
        uint32_t asked;
        uint32_t chosen;
    } cases[] = {{10, 10}, {15, 20}, {14, 10}, {16, 20}, {25, 20}, {5, 10}, {20, 20}};
    for (const auto &c : cases) {
        EXPECT_EQ(find("/src/a.c", c.asked).first, c.chosen) << "asked " << c.asked;
    }
    EXPECT_EQ(find("/src/b.c", 10).first, 0u);
    EXPECT_EQ(find("/src/a.c", 10, 0).second.size(), 0u);
}

// The results follow neither the address nor the fourth argument, just the order of adding. A
// smaller maximum cuts off the end of the list.
TEST_F(LineTable, AddressesOfALineInTheOrderAdded) {
    labSimProgLineNew(table, "a.c", 7, 3, 0x2000);
    labSimProgLineNew(table, "a.c", 7, 9, 0x1000);
    labSimProgLineNew(table, "a.c", 8, 0, 0x1004);
    labSimProgLineNew(table, "a.c", 7, 1, 0x3000);
    EXPECT_EQ(find("a.c", 7).second, (std::vector<uint64_t>{0x2000, 0x1000, 0x3000}));
    EXPECT_EQ(find("a.c", 7, 2).second, (std::vector<uint64_t>{0x2000, 0x1000}));
    uint64_t address = 0;
    EXPECT_EQ(labSimProgLineByFileLine(table, "a.c", 7, &address, nullptr, 1), 1u);
    EXPECT_EQ(address, 0x2000u);
}

// A base name belongs to the first file that brought it in, and a backslash separates directories
// as a slash does.
TEST_F(LineTable, FilesByFullPathAndByBaseName) {
    labSimProgLineNew(table, "src/main.c", 3, 0, 0x100);
    labSimProgLineNew(table, "lib/main.c", 4, 0, 0x200);
    labSimProgLineNew(table, "C:\\win\\util.c", 5, 0, 0x300);
    EXPECT_EQ(find("src/main.c", 3).second, (std::vector<uint64_t>{0x100}));
    EXPECT_EQ(find("main.c", 3).second, (std::vector<uint64_t>{0x100})); // the first file wins
    EXPECT_EQ(find("lib/main.c", 4).second, (std::vector<uint64_t>{0x200}));
    EXPECT_EQ(find("main.c", 4).first, 3u); // lib/main.c is not its base name's file
    EXPECT_EQ(find("util.c", 5).second, (std::vector<uint64_t>{0x300}));
}

// Of two lines at one address the lookup gives the one added first, unlike labels, where the newer
// leads. A miss leaves the offset as it was.
TEST_F(LineTable, LineByAddressAndIteration) {
    labSimLineP a = labSimProgLineNew(table, "x.c", 1, 0, 0x100);
    labSimLineP b = labSimProgLineNew(table, "x.c", 2, 0, 0x100);
    labSimLineP c = labSimProgLineNew(table, "y.c", 9, 0, 0x180);

    uint64_t offset = 77;
    EXPECT_EQ(labSimProgLineByAddr(table, 0xff, &offset), nullptr);
    EXPECT_EQ(offset, 77u);
    EXPECT_EQ(labSimProgLineByAddr(table, 0x17f, &offset), a);
    EXPECT_EQ(offset, 0x7fu);
    EXPECT_EQ(labSimProgLineByAddr(table, 0x200, &offset), c);
    EXPECT_EQ(offset, 0x80u);
    EXPECT_EQ(labSimProgLineByAddr(nullptr, 0x200, &offset), nullptr);
    EXPECT_STREQ(labSimLineFile(c), "y.c");
    EXPECT_EQ(labSimLineNumber(b), 2u);
    EXPECT_EQ(labSimLineAddr(c), 0x180u);

    std::vector<labSimLineP> forward, backward;
    for (labSimLineP l = labSimProgNextLine(table, nullptr); l; l = labSimProgNextLine(table, l)) {
        forward.push_back(l);
    }
    for (labSimLineP l = labSimProgPrevLine(table, nullptr); l; l = labSimProgPrevLine(table, l)) {
        backward.push_back(l);
    }
    EXPECT_EQ(forward, (std::vector<labSimLineP>{a, b, c}));
    // The pair at 0x100 keeps its order when walking down as well.
    EXPECT_EQ(backward, (std::vector<labSimLineP>{c, a, b}));
}

// Files are reported once each by full path; '/' sorts before letters, which puts the absolute
// path first.
TEST_F(LineTable, AllFilesInNameOrder) {
    labSimProgLineNew(table, "zeta.c", 1, 0, 0x10);
    labSimProgLineNew(table, "/abs/alpha.c", 1, 0, 0x20);
    labSimProgLineNew(table, "mid.c", 1, 0, 0x30);
    labSimProgLineNew(table, "zeta.c", 2, 0, 0x40);
    std::vector<std::string> files;
    labSimProgAllFiles(
        table,
        [](const char *file, void *user) {
            static_cast<std::vector<std::string> *>(user)->push_back(file);
        },
        &files);
    EXPECT_EQ(files, (std::vector<std::string>{"/abs/alpha.c", "mid.c", "zeta.c"}));
}

TEST_F(LineTable, ManyLinesAndAddressesSurviveDeletion) {
    // Enough records to span several leaves of both indexes.
    for (uint32_t i = 0; i < 5000; i++) {
        labSimProgLineNew(table, i % 2 ? "odd.c" : "even.c", i / 2 + 1, 0, 0x400000 + i * 4);
    }
    EXPECT_EQ(find("odd.c", 1000).second, (std::vector<uint64_t>{0x400000 + 1999 * 4}));
    uint64_t offset = 0;
    labSimLineP line = labSimProgLineByAddr(table, 0x400000 + 4999 * 4 + 2, &offset);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(labSimLineNumber(line), 2500u);
    EXPECT_EQ(offset, 2u);
}

} // namespace
