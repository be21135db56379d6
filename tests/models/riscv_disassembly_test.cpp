// Disassembly and decoding of the RISC-V model against objdump: every instruction of the test
// programs, in objdump's default form and in the canonical form (objdump -M no-aliases).
#include "model_harness.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

const std::string modelPath = std::string(ZLK_MODELS_DIR) + "/riscv.so";

std::string normalise(std::string text) {
    // objdump adds the symbol of a target and comments; the model prints neither.
    size_t cut = text.find(" <");
    if (cut != std::string::npos)
        text.erase(cut);
    cut = text.find(" #");
    if (cut != std::string::npos)
        text.erase(cut);
    cut = text.find("\t#");
    if (cut != std::string::npos)
        text.erase(cut);
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// objdump's disassembly of the executable sections: address -> text.
std::map<uint64_t, std::string> objdump(const std::string &elf, bool canonical) {
    std::map<uint64_t, std::string> result;
    std::string command = std::string(ZLK_OBJDUMP) + " -d " + (canonical ? "-M no-aliases " : "") +
                          elf + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return result;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        // "    80000000:\t4181                \tli\tgp,0"
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        size_t colon = s.find(":\t");
        if (colon == std::string::npos)
            continue;
        char *end;
        uint64_t address = strtoull(s.c_str(), &end, 16);
        if (end != s.c_str() + colon)
            continue;
        size_t tab = s.find('\t', colon + 2);
        if (tab == std::string::npos)
            continue;
        result[address] = s.substr(tab + 1);
    }
    pclose(p);
    return result;
}

struct ProgramCase {
    std::string file;
    std::string variant;
    std::string addExtensions;
};

// The bytes of an ELF file's section of the given name, or nothing. Every test process lists
// every program, so this reads the file itself rather than starting a tool per program.
template <typename Ehdr, typename Shdr>
std::string sectionOf(const std::string &image, const char *wanted) {
    if (image.size() < sizeof(Ehdr))
        return {};
    Ehdr eh;
    memcpy(&eh, image.data(), sizeof eh);
    auto header = [&](unsigned i, Shdr &sh) {
        uint64_t at = eh.e_shoff + uint64_t(i) * eh.e_shentsize;
        if (eh.e_shentsize < sizeof(Shdr) || at + sizeof(Shdr) > image.size())
            return false;
        memcpy(&sh, image.data() + at, sizeof sh);
        return sh.sh_offset + sh.sh_size <= image.size();
    };
    Shdr names;
    if (!header(eh.e_shstrndx, names))
        return {};
    for (unsigned i = 0; i < eh.e_shnum; i++) {
        Shdr sh;
        if (!header(i, sh) || sh.sh_name >= names.sh_size)
            continue;
        const char *name = image.data() + names.sh_offset + sh.sh_name;
        if (strncmp(name, wanted, names.sh_size - sh.sh_name) == 0)
            return image.substr(sh.sh_offset, sh.sh_size);
    }
    return {};
}

// Whether a program is built for F (its ELF attributes name the extension in the architecture
// string): objdump shows the FP aliases of CSR accesses only then, so such programs run on a
// variant with F.
bool builtWithF(const std::string &elf) {
    std::ifstream in(elf, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < EI_NIDENT || memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        return false;
    std::string attributes = image[EI_CLASS] == ELFCLASS64
                                 ? sectionOf<Elf64_Ehdr, Elf64_Shdr>(image, ".riscv.attributes")
                                 : sectionOf<Elf32_Ehdr, Elf32_Shdr>(image, ".riscv.attributes");
    return attributes.find("_f2p") != std::string::npos;
}

std::vector<ProgramCase> programs() {
    std::vector<ProgramCase> cases;
    namespace fs = std::filesystem;
    for (const auto &entry : fs::directory_iterator(ZLK_PROGRAMS_DIR)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".elf")
            continue;
        bool withF = builtWithF(entry.path().string());
        std::string variant = name.find(".rv32e.") != std::string::npos ? "RV32EC"
                              : name.find(".rv32") != std::string::npos
                                  ? (withF ? "RV32GC" : "RV32IMAC")
                                  : (withF ? "RV64GC" : "RV64IMAC");
        // The RV32E programs are built for rv32emac.
        cases.push_back({entry.path().string(), variant, variant == "RV32EC" ? "MA" : ""});
    }
    std::sort(cases.begin(), cases.end(),
              [](const ProgramCase &a, const ProgramCase &b) { return a.file < b.file; });
    return cases;
}

class Disassembly : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Disassembly, MatchesObjdumpInBothForms) {
    if (std::string(ZLK_OBJDUMP).empty())
        GTEST_SKIP() << "riscv64-unknown-elf-objdump not found";
    const ProgramCase &c = GetParam();
    ModelHarness h;
    std::string error;
    ASSERT_TRUE(h.loadModel(modelPath, error)) << error;
    HarnessOptions options;
    options.variant = c.variant;
    options.addExtensions = c.addExtensions;
    h.construct(options);
    ASSERT_TRUE(h.loadProgram(c.file, error)) << error;
    for (bool canonical : {false, true}) {
        auto expected = objdump(c.file, canonical);
        ASSERT_FALSE(expected.empty()) << "no objdump output for " << c.file;
        unsigned compared = 0, mismatches = 0;
        std::ostringstream report;
        for (const auto &[address, text] : expected) {
            // Data in code sections (.word, .2byte, .insn) is not an instruction.
            if (text[0] == '.')
                continue;
            std::string mine = normalise(h.disassemble(address, canonical ? 1 : 0));
            std::string theirs = normalise(text);
            compared++;
            if (mine != theirs && mismatches++ < 20)
                report << std::hex << address << ": model '" << mine << "' objdump '" << theirs
                       << "'\n";
        }
        EXPECT_EQ(mismatches, 0u) << c.file << (canonical ? " (canonical)" : "") << "\n"
                                  << report.str();
        EXPECT_GT(compared, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Disassembly, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) {
                             std::string name =
                                 std::filesystem::path(info.param.file).stem().string();
                             for (char &ch : name)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return name;
                         });

TEST(Decode, TablesHaveNoConflicts) {
    ModelHarness h;
    std::string error;
    ASSERT_TRUE(h.loadModel(modelPath, error)) << error;
    HarnessOptions options;
    h.construct(options);
    auto tables = harnessDecodeTables();
    ASSERT_FALSE(tables.empty());
    for (HarnessDecodeTable *t : tables) {
        t->decode(0);
        EXPECT_EQ(t->conflicts, 0u) << t->name;
    }
}

} // namespace
