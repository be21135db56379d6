// The table of built-in images: seven rows, the built ones carrying exactly the shared objects
// of build/models without their debug sections (build/models/embedded), the others placeholders
// after them; then the peripheral-program models as attribute records linked into the program.
#include "builtin_images.h"

#include "vmi/vmi_processor_attrs.h"
#include "vmi/vmi_pse_attrs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that can't be opened gives an empty vector rather than an error, so a missing library
// shows up in the size and section checks below.
std::vector<char> contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
}

// The string takes its length from the iterators, so zero bytes in a binary don't cut the later
// searches short.
std::string asText(const std::vector<char> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(BuiltinImages, RowsCarryTheBuiltLibraries) {
    std::vector<const vfsImage *> rows;
    // The table has no count: a row with a null name ends it.
    for (const vfsImage *r = zlkBuiltinImages; r->name; r++)
        rows.push_back(r);
    // Stops the test on a mismatch, since the fixed indexes below rely on this size.
    ASSERT_EQ(rows.size(), 9u);
    for (size_t i = 7; i < 9; i++) {
        const vfsImage *r = rows[i];
        EXPECT_STREQ(r->vendor, "corvane.com");
        EXPECT_STREQ(r->library, "builtin");
        EXPECT_STREQ(r->name, i == 7 ? "pse_RV32" : "pse_RV64");
        EXPECT_STREQ(r->version, "1.0");
        EXPECT_EQ(r->isPSE, 0) << "a processor model, not a peripheral program";
        ASSERT_NE(r->start, nullptr);
        // These rows point start at an attribute record, not at file bytes, so there is no end to
        // measure a size from.
        EXPECT_EQ(r->end, nullptr);
        auto *attrs = static_cast<const pcIASAttrs *>(r->start);
        EXPECT_STREQ(attrs->versionString, "7.48.0");
        EXPECT_EQ(attrs->modelType, 0u);
        ASSERT_NE(attrs->pseAttrs, nullptr);
        EXPECT_EQ(attrs->pseAttrs->ptrSize, i == 7 ? 4u : 8u);
    }
    // Drops the two attribute rows, leaving indexes 0 to 6 for the loop that compares bytes
    // between start and end.
    rows.resize(7);
    EXPECT_STREQ(rows[0]->name, "riscv");
    EXPECT_STREQ(rows[0]->library, "processor");
    EXPECT_STREQ(rows[0]->vendor, "partner.zlk.org");
    EXPECT_STREQ(rows[1]->name, "extension");
    EXPECT_STREQ(rows[2]->name, "pk");
    EXPECT_STREQ(rows[2]->library, "semihosting");
    // Stays set after the first row without an image, so an image in a later row fails.
    bool placeholders = false;
    for (const vfsImage *r : rows) {
        EXPECT_STREQ(r->version, "1.0");
        EXPECT_EQ(r->isPSE, 0);
        if (!r->start) {
            placeholders = true;
            continue;
        }
        EXPECT_FALSE(placeholders) << r->name << ": rows with images come first";
        std::vector<char> file =
            contents(std::string(ZLK_MODELS_DIR) + "/embedded/" + r->name + ".so");
        size_t size = (size_t)((const char *)r->end - (const char *)r->start);
        // Sizes must match first, or memcmp could read past the shorter buffer.
        ASSERT_EQ(size, file.size()) << r->name;
        EXPECT_EQ(memcmp(r->start, file.data(), size), 0) << r->name;
        EXPECT_EQ(memcmp(r->start, "\177ELF", 4), 0) << r->name;
        // The library as built has debug sections; the image has none but keeps the symbols.
        std::string built = asText(contents(std::string(ZLK_MODELS_DIR) + "/" + r->name + ".so"));
        std::string image = asText(file);
        // Section names are plain text in an ELF file, so a search finds them without parsing
        // headers. Finding the name here shows that its absence from the image comes from
        // stripping.
        EXPECT_NE(built.find(".debug_info"), std::string::npos) << r->name;
        EXPECT_EQ(image.find(".debug_info"), std::string::npos) << r->name;
        EXPECT_NE(image.find(".symtab"), std::string::npos) << r->name;
        EXPECT_LT(size, built.size()) << r->name;
    }
}

} // namespace
