/*
 * riscvInstructionCoverage: basic instruction coverage. At translation each instruction's
 * mnemonic is taken from the processor's own disassembly (the canonical form, so compressed
 * instructions keep their c. names); an instruction whose mnemonic is to be covered and whose
 * address lies in the covered range gets a counting call before it. Nothing else is added, so
 * the run costs nothing more when the library is not loaded, and little when it is.
 *
 * A mnemonic is covered once counted countthreshold times. At the end the library prints a
 * report of covered/total per extension (also written to reportfile), optionally with the
 * mnemonics not covered, and saves the counts as YAML (outputfile) that a later run merges
 * through inputfiles (files, or directories of *.yaml).
 */
#include "vmi/vmi_message.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_reg_info.h"
#include "vmi/vmi_rt.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

/* Instructions of the model, by the extension that brings them. */
enum : Uns8 { ANY = 0, RV32ONLY = 1, RV64ONLY = 2 };

// One row of the instruction table. The row's position is its identity: available, selected and
// counts in coverObject are indexed by it, and byName maps the name back to it.
struct Mnemonic {
    const char *name;
    const char *extension;
    Uns8 xlen;      // ANY, RV32ONLY, RV64ONLY
    char needs;     // a further misa letter the instruction needs (compressed FP), or 0
};

// Names must be lower case and spelled as the disassembler prints them, because select() lowers
// the user's names and the map lookups are exact. The extension string must equal a name in
// extensions: one that matches none would count as needing no letter and would not show up under
// any line of the report. Keep names unique too, since byName holds a single row per name and a
// second row would take over the counting of the first.
const Mnemonic mnemonics[] = {
    // I
    {"lui", "I", ANY, 0}, {"auipc", "I", ANY, 0}, {"jal", "I", ANY, 0}, {"jalr", "I", ANY, 0},
    {"beq", "I", ANY, 0}, {"bne", "I", ANY, 0}, {"blt", "I", ANY, 0}, {"bge", "I", ANY, 0},
    {"bltu", "I", ANY, 0}, {"bgeu", "I", ANY, 0}, {"lb", "I", ANY, 0}, {"lh", "I", ANY, 0},
    {"lw", "I", ANY, 0}, {"ld", "I", RV64ONLY, 0}, {"lbu", "I", ANY, 0}, {"lhu", "I", ANY, 0},
    {"lwu", "I", RV64ONLY, 0}, {"sb", "I", ANY, 0}, {"sh", "I", ANY, 0}, {"sw", "I", ANY, 0},
    {"sd", "I", RV64ONLY, 0}, {"addi", "I", ANY, 0}, {"slti", "I", ANY, 0},
    {"sltiu", "I", ANY, 0}, {"xori", "I", ANY, 0}, {"ori", "I", ANY, 0}, {"andi", "I", ANY, 0},
    {"slli", "I", ANY, 0}, {"srli", "I", ANY, 0}, {"srai", "I", ANY, 0}, {"add", "I", ANY, 0},
    {"sub", "I", ANY, 0}, {"sll", "I", ANY, 0}, {"slt", "I", ANY, 0}, {"sltu", "I", ANY, 0},
    {"xor", "I", ANY, 0}, {"srl", "I", ANY, 0}, {"sra", "I", ANY, 0}, {"or", "I", ANY, 0},
    {"and", "I", ANY, 0}, {"fence", "I", ANY, 0}, {"ecall", "I", ANY, 0},
    {"ebreak", "I", ANY, 0}, {"addiw", "I", RV64ONLY, 0}, {"slliw", "I", RV64ONLY, 0},
    {"srliw", "I", RV64ONLY, 0}, {"sraiw", "I", RV64ONLY, 0}, {"addw", "I", RV64ONLY, 0},
    {"subw", "I", RV64ONLY, 0}, {"sllw", "I", RV64ONLY, 0}, {"srlw", "I", RV64ONLY, 0},
    {"sraw", "I", RV64ONLY, 0},
    // M
    {"mul", "M", ANY, 0}, {"mulh", "M", ANY, 0}, {"mulhsu", "M", ANY, 0},
    {"mulhu", "M", ANY, 0}, {"div", "M", ANY, 0}, {"divu", "M", ANY, 0}, {"rem", "M", ANY, 0},
    {"remu", "M", ANY, 0}, {"mulw", "M", RV64ONLY, 0}, {"divw", "M", RV64ONLY, 0},
    {"divuw", "M", RV64ONLY, 0}, {"remw", "M", RV64ONLY, 0}, {"remuw", "M", RV64ONLY, 0},
    // A
    {"lr.w", "A", ANY, 0}, {"sc.w", "A", ANY, 0}, {"amoswap.w", "A", ANY, 0},
    {"amoadd.w", "A", ANY, 0}, {"amoxor.w", "A", ANY, 0}, {"amoand.w", "A", ANY, 0},
    {"amoor.w", "A", ANY, 0}, {"amomin.w", "A", ANY, 0}, {"amomax.w", "A", ANY, 0},
    {"amominu.w", "A", ANY, 0}, {"amomaxu.w", "A", ANY, 0}, {"lr.d", "A", RV64ONLY, 0},
    {"sc.d", "A", RV64ONLY, 0}, {"amoswap.d", "A", RV64ONLY, 0}, {"amoadd.d", "A", RV64ONLY, 0},
    {"amoxor.d", "A", RV64ONLY, 0}, {"amoand.d", "A", RV64ONLY, 0},
    {"amoor.d", "A", RV64ONLY, 0}, {"amomin.d", "A", RV64ONLY, 0},
    {"amomax.d", "A", RV64ONLY, 0}, {"amominu.d", "A", RV64ONLY, 0},
    {"amomaxu.d", "A", RV64ONLY, 0},
    // F
    {"flw", "F", ANY, 0}, {"fsw", "F", ANY, 0}, {"fmadd.s", "F", ANY, 0},
    {"fmsub.s", "F", ANY, 0}, {"fnmsub.s", "F", ANY, 0}, {"fnmadd.s", "F", ANY, 0},
    {"fadd.s", "F", ANY, 0}, {"fsub.s", "F", ANY, 0}, {"fmul.s", "F", ANY, 0},
    {"fdiv.s", "F", ANY, 0}, {"fsqrt.s", "F", ANY, 0}, {"fsgnj.s", "F", ANY, 0},
    {"fsgnjn.s", "F", ANY, 0}, {"fsgnjx.s", "F", ANY, 0}, {"fmin.s", "F", ANY, 0},
    {"fmax.s", "F", ANY, 0}, {"fcvt.w.s", "F", ANY, 0}, {"fcvt.wu.s", "F", ANY, 0},
    {"fmv.x.w", "F", ANY, 0}, {"feq.s", "F", ANY, 0}, {"flt.s", "F", ANY, 0},
    {"fle.s", "F", ANY, 0}, {"fclass.s", "F", ANY, 0}, {"fcvt.s.w", "F", ANY, 0},
    {"fcvt.s.wu", "F", ANY, 0}, {"fmv.w.x", "F", ANY, 0}, {"fcvt.l.s", "F", RV64ONLY, 0},
    {"fcvt.lu.s", "F", RV64ONLY, 0}, {"fcvt.s.l", "F", RV64ONLY, 0},
    {"fcvt.s.lu", "F", RV64ONLY, 0},
    // D
    {"fld", "D", ANY, 0}, {"fsd", "D", ANY, 0}, {"fmadd.d", "D", ANY, 0},
    {"fmsub.d", "D", ANY, 0}, {"fnmsub.d", "D", ANY, 0}, {"fnmadd.d", "D", ANY, 0},
    {"fadd.d", "D", ANY, 0}, {"fsub.d", "D", ANY, 0}, {"fmul.d", "D", ANY, 0},
    {"fdiv.d", "D", ANY, 0}, {"fsqrt.d", "D", ANY, 0}, {"fsgnj.d", "D", ANY, 0},
    {"fsgnjn.d", "D", ANY, 0}, {"fsgnjx.d", "D", ANY, 0}, {"fmin.d", "D", ANY, 0},
    {"fmax.d", "D", ANY, 0}, {"fcvt.s.d", "D", ANY, 0}, {"fcvt.d.s", "D", ANY, 0},
    {"feq.d", "D", ANY, 0}, {"flt.d", "D", ANY, 0}, {"fle.d", "D", ANY, 0},
    {"fclass.d", "D", ANY, 0}, {"fcvt.w.d", "D", ANY, 0}, {"fcvt.wu.d", "D", ANY, 0},
    {"fcvt.d.w", "D", ANY, 0}, {"fcvt.d.wu", "D", ANY, 0}, {"fcvt.l.d", "D", RV64ONLY, 0},
    {"fcvt.lu.d", "D", RV64ONLY, 0}, {"fmv.x.d", "D", RV64ONLY, 0},
    {"fcvt.d.l", "D", RV64ONLY, 0}, {"fcvt.d.lu", "D", RV64ONLY, 0},
    {"fmv.d.x", "D", RV64ONLY, 0},
    // C
    {"c.addi4spn", "C", ANY, 0}, {"c.lw", "C", ANY, 0}, {"c.ld", "C", RV64ONLY, 0},
    {"c.sw", "C", ANY, 0}, {"c.sd", "C", RV64ONLY, 0}, {"c.addi", "C", ANY, 0},
    {"c.jal", "C", RV32ONLY, 0}, {"c.addiw", "C", RV64ONLY, 0}, {"c.li", "C", ANY, 0},
    {"c.lui", "C", ANY, 0}, {"c.addi16sp", "C", ANY, 0}, {"c.srli", "C", ANY, 0},
    {"c.srai", "C", ANY, 0}, {"c.andi", "C", ANY, 0}, {"c.sub", "C", ANY, 0},
    {"c.xor", "C", ANY, 0}, {"c.or", "C", ANY, 0}, {"c.and", "C", ANY, 0},
    {"c.subw", "C", RV64ONLY, 0}, {"c.addw", "C", RV64ONLY, 0}, {"c.j", "C", ANY, 0},
    {"c.beqz", "C", ANY, 0}, {"c.bnez", "C", ANY, 0}, {"c.slli", "C", ANY, 0},
    {"c.lwsp", "C", ANY, 0}, {"c.ldsp", "C", RV64ONLY, 0}, {"c.jr", "C", ANY, 0},
    {"c.mv", "C", ANY, 0}, {"c.ebreak", "C", ANY, 0}, {"c.jalr", "C", ANY, 0},
    {"c.add", "C", ANY, 0}, {"c.swsp", "C", ANY, 0}, {"c.sdsp", "C", RV64ONLY, 0},
    {"c.fld", "C", ANY, 'D'}, {"c.fsd", "C", ANY, 'D'}, {"c.flw", "C", RV32ONLY, 'F'},
    {"c.fsw", "C", RV32ONLY, 'F'}, {"c.fldsp", "C", ANY, 'D'}, {"c.fsdsp", "C", ANY, 'D'},
    {"c.flwsp", "C", RV32ONLY, 'F'}, {"c.fswsp", "C", RV32ONLY, 'F'},
    // Zicsr, Zifencei and the privileged instructions
    {"csrrw", "Zicsr", ANY, 0}, {"csrrs", "Zicsr", ANY, 0}, {"csrrc", "Zicsr", ANY, 0},
    {"csrrwi", "Zicsr", ANY, 0}, {"csrrsi", "Zicsr", ANY, 0}, {"csrrci", "Zicsr", ANY, 0},
    {"fence.i", "Zifencei", ANY, 0}, {"mret", "Priv", ANY, 0}, {"sret", "Priv", ANY, 'S'},
    {"wfi", "Priv", ANY, 0}, {"sfence.vma", "Priv", ANY, 'S'},
};
// Sizes the arrays in coverObject, so adding a row to the table needs no other change here.
constexpr Uns32 MNEMONICS = sizeof mnemonics / sizeof mnemonics[0];

// Extensions in report order, with the misa letter each needs (0: always there).
const struct {
    const char *name;
    char letter;
} extensions[] = {{"I", 0},   {"M", 'M'},     {"A", 'A'},        {"F", 'F'},   {"D", 'D'},
                  {"C", 'C'}, {"Zicsr", 0},   {"Zifencei", 0},   {"Priv", 0}};

// Filled through the params table, which reaches these fields by offset: a field's type must agree
// with the type its SPEC gives (Uns32 for VMI_PT_UNS32, Uns8 for VMI_PT_BOOL, a char pointer for
// VMI_PT_STRING). A new option needs both a field here and a SPEC there.
struct coverParams {
    Uns32 countthreshold;
    Uns8 showuncovered;
    const char *cover;
    const char *extensions;
    const char *instructions;
    const char *startaddress;
    const char *finishaddress;
    const char *inputfiles;
    const char *outputfile;
    const char *reportfile;
};

// State of one loaded instance. This code runs no C++ constructor on it, and constructor() does
// not clear counts, selected or the flags, so they rely on the object arriving zeroed.
struct coverObject {
    coverParams params;
    // Set at the end of constructor() when the parameters hold no error, and cleared by
    // postSimulate(). While it is false, morph() adds no calls and nothing is reported or written.
    bool valid;
    // Set before the addresses are looked up, so a bad address is reported once and not again at
    // each translation.
    bool rangeResolved;
    // False when the bound was not given or could not be resolved; that side of the range is then
    // open.
    bool haveStart, haveFinish;
    // Half-open range: start is covered, finish is the first address that is not.
    Addr start, finish;
    Uns32 xlen;
    Uns64 misa;
    bool available[MNEMONICS]; // the processor has the instruction
    bool selected[MNEMONICS];  // and it is to be covered
    // Merged input counts plus those of this run. The calls planted by morph() hold pointers into
    // this array, so it must not move while translated code can run.
    Uns64 counts[MNEMONICS];
    // Held by pointer because the object is used as raw memory; constructor() creates the map and
    // destructor() deletes it.
    std::map<std::string, Uns32> *byName;
};

coverObject *objectOf(vmiosObjectP object) { return reinterpret_cast<coverObject *>(object); }

// Compares without regard to case, so "zicsr" matches "Zicsr". The length test comes first and
// keeps b[i] inside the string in the loop.
bool sameText(const std::string &a, const char *b) {
    if (a.size() != strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

// Splits at commas, trims blanks and tabs and drops empty items: " add, ,c.lw" gives "add" and
// "c.lw". A null text gives an empty list.
std::vector<std::string> commaList(const char *text) {
    std::vector<std::string> items;
    std::string item;
    for (const char *p = text ? text : ""; ; p++) {
        // The terminating zero is handled like a comma so that the last item is stored too; the
        // loop ends only after that.
        if (*p == ',' || !*p) {
            size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
            if (a != std::string::npos)
                items.push_back(item.substr(a, b - a + 1));
            item.clear();
            if (!*p)
                break;
        } else {
            item += *p;
        }
    }
    return items;
}

// A register the processor does not have reads as 0. For misa that means hasLetter() refuses every
// lettered extension, leaving those that need no letter.
Uns64 readRegister(vmiProcessorP processor, const char *name) {
    Uns64 value = 0;
    if (vmiRegInfoCP reg = vmirtGetRegByName(processor, name))
        vmirtRegRead(processor, reg, &value);
    return value;
}

// misa holds one bit per letter, A at bit 0: 'M' - 'A' is 12, so M is tested at bit 12. Letter 0
// means no requirement and passes; other values must be capital letters.
bool hasLetter(const coverObject *c, char letter) {
    return !letter || (c->misa >> (letter - 'A')) & 1;
}

// Which instructions the processor has, and which of them were asked for.
bool select(coverObject *c) {
    // Availability has to be complete for the whole table, and byName filled, before the two
    // request lists below are read, since both consult them.
    for (Uns32 i = 0; i < MNEMONICS; i++) {
        const Mnemonic &m = mnemonics[i];
        char letter = 0;
        for (const auto &e : extensions)
            if (!strcmp(e.name, m.extension))
                letter = e.letter;
        // An instruction limited to one width must match the processor's: on a 64-bit processor
        // c.ld (RV64ONLY) compares true with true and passes, while c.jal (RV32ONLY) compares
        // false with true and is left out.
        bool xlenOk = m.xlen == ANY || (m.xlen == RV64ONLY) == (c->xlen == 64);
        // Both letters must be present: c.flw needs C from its extension and F from its own row,
        // besides a 32-bit processor.
        c->available[i] = xlenOk && hasLetter(c, letter) && hasLetter(c, m.needs);
        (*c->byName)[m.name] = i;
    }
    // An unknown name makes the result false but does not stop the loops, so one run reports all
    // the bad names. A known name the processor lacks gives only a warning and leaves the result
    // alone.
    bool ok = true;
    for (const std::string &name : commaList(c->params.extensions)) {
        const char *known = nullptr;
        char letter = 0;
        for (const auto &e : extensions)
            if (sameText(name, e.name)) {
                known = e.name;
                letter = e.letter;
            }
        if (!known) {
            vmiMessage("E", "COVER_EXT",
                       "Unknown extension '%s' in --extensions (known: I, M, A, F, D, C, Zicsr, "
                       "Zifencei, Priv)",
                       name.c_str());
            ok = false;
            continue;
        }
        if (!hasLetter(c, letter))
            vmiMessage("W", "COVER_NEXT", "The processor does not have extension '%s'", known);
        // Selection only ever adds, so the result is the union of both lists and naming something
        // twice does no harm. With both lists empty nothing is selected and no instruction is
        // counted.
        for (Uns32 i = 0; i < MNEMONICS; i++)
            if (!strcmp(mnemonics[i].extension, known) && c->available[i])
                c->selected[i] = true;
    }
    for (const std::string &name : commaList(c->params.instructions)) {
        // The table and the map are in lower case, so "ADD" has to become "add" before the exact
        // lookup.
        std::string lower = name;
        for (char &ch : lower)
            ch = (char)tolower((unsigned char)ch);
        auto found = c->byName->find(lower);
        if (found == c->byName->end()) {
            vmiMessage("E", "COVER_INS", "Unknown instruction '%s' in --instructions",
                       name.c_str());
            ok = false;
        } else if (!c->available[found->second]) {
            vmiMessage("W", "COVER_NINS", "The processor does not have instruction '%s'",
                       lower.c_str());
        } else {
            c->selected[found->second] = true;
        }
    }
    return ok;
}

// A label or a number.
bool resolveAddress(vmiProcessorP processor, const char *text, const char *what, Addr *address) {
    // Base 0 lets the prefix choose the notation: "0x100" is 256, "100" is 100 and "010" is octal,
    // 8. The text is taken as a number only if it is used up entirely and errno shows no overflow;
    // otherwise it is tried as a symbol, so "beef" without a prefix is looked up as a name.
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 0);
    if (*text && end && !*end && !errno) {
        *address = value;
        return true;
    }
    if (vmirtAddressLookup(processor, text, address))
        return true;
    vmiMessage("E", "COVER_ADDR", "%s '%s' is neither an address nor a symbol of the program",
               what, text);
    return false;
}

// Called from morph() rather than from constructor(), because a label can be looked up only once
// the program's symbols are known.
void resolveRange(vmiProcessorP processor, coverObject *c) {
    if (c->rangeResolved)
        return;
    c->rangeResolved = true;
    const coverParams &p = c->params;
    if (p.startaddress && *p.startaddress)
        c->haveStart = resolveAddress(processor, p.startaddress, "Start of coverage", &c->start);
    if (p.finishaddress && *p.finishaddress)
        c->haveFinish =
            resolveAddress(processor, p.finishaddress, "Finish of coverage", &c->finish);
}

// ---------------------------------------------------------------------------------------------
// Counts in YAML:
//   instructions:
//     add: 3

bool readCounts(coverObject *c, const std::string &path) {
    // Adds one file's counts to those already held. It needs byName, so select() must have run. On
    // a malformed line it stops and returns false, but counts added from earlier lines stay.
    FILE *file = fopen(path.c_str(), "r");
    if (!file) {
        vmiMessage("E", "COVER_IN", "Cannot read coverage input file '%s'", path.c_str());
        return false;
    }
    char line[512];
    bool inInstructions = false;
    Uns32 lineNo = 0;
    bool ok = true;
    while (fgets(line, sizeof line, file)) {
        lineNo++;
        std::string text = line;
        // Everything from '#' on is dropped, so the heading comment that writeCounts() puts first
        // becomes an empty line and is skipped.
        size_t hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        // Trimming '\r' along with the newline lets files with CRLF line ends be read as well.
        size_t last = text.find_last_not_of(" \t\r\n");
        if (last == std::string::npos)
            continue;
        text.resize(last + 1);
        // Indentation is the only sign of nesting used here: a line that starts with a blank or
        // tab belongs to the last unindented key.
        bool indented = text[0] == ' ' || text[0] == '\t';
        size_t first = text.find_first_not_of(" \t");
        size_t colon = text.find(':', first);
        if (colon == std::string::npos) {
            vmiMessage("E", "COVER_YAML", "%s:%u: expected 'name: value'", path.c_str(), lineNo);
            ok = false;
            break;
        }
        // Traced for "  add: 3": first is 2 and colon is 5, so the key is "add"; the value " 3"
        // loses its leading blank below and becomes "3".
        std::string key = text.substr(first, colon - first);
        std::string value = text.substr(colon + 1);
        size_t v = value.find_first_not_of(" \t");
        value = v == std::string::npos ? "" : value.substr(v);
        if (!indented) {
            // Each unindented key opens or closes the section: "cover: basic" leaves it closed,
            // "instructions:" opens it, and a later top-level key would close it again.
            inInstructions = key == "instructions";
            continue;
        }
        if (!inInstructions)
            continue;
        char *end = nullptr;
        unsigned long long count = strtoull(value.c_str(), &end, 10);
        // The empty value needs its own test, because strtoull stops at the terminator there just
        // as it does after a good number. For "3x", end points at 'x' and the line is refused.
        if (value.empty() || *end) {
            vmiMessage("E", "COVER_YAML", "%s:%u: count of '%s' is not a number", path.c_str(),
                       lineNo, key.c_str());
            ok = false;
            break;
        }
        // A name missing from the table only warns, so a file with other instructions in it can
        // still be merged.
        auto found = c->byName->find(key);
        if (found == c->byName->end()) {
            vmiMessage("W", "COVER_UNK", "%s:%u: unknown instruction '%s' ignored", path.c_str(),
                       lineNo, key.c_str());
            continue;
        }
        // Added, not assigned, so several files sum: 3 in one and 4 in another make 7.
        // Instructions that are not selected are summed too, but report() and writeCounts() pass
        // over them.
        c->counts[found->second] += count;
    }
    fclose(file);
    return ok;
}

// The size test guards the subtraction, which would wrap around for a string shorter than the
// suffix.
bool endsWith(const std::string &s, const char *suffix) {
    size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A directory stands for the files directly in it whose names end in .yaml; anything else is
// opened as a file. The results of readCounts() are not used: a file that fails is reported there
// and the others are still read.
void readInputs(coverObject *c) {
    for (const std::string &path : commaList(c->params.inputfiles)) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> files;
            if (DIR *dir = opendir(path.c_str())) {
                while (dirent *entry = readdir(dir))
                    if (endsWith(entry->d_name, ".yaml"))
                        files.push_back(path + "/" + entry->d_name);
                closedir(dir);
            }
            // readdir gives names in no fixed order. The sums do not depend on it, but sorting
            // keeps the order of messages the same from run to run.
            std::sort(files.begin(), files.end());
            for (const std::string &file : files)
                readCounts(c, file);
        } else {
            readCounts(c, path);
        }
    }
}

// The counts written already include those merged from inputfiles, so a later run should be given
// this file or its inputs, not both, or the inputs count twice. The output may bear the name of an
// input, since inputs are read in constructor() and this runs at the end.
void writeCounts(coverObject *c, const char *path) {
    FILE *file = fopen(path, "w");
    if (!file) {
        vmiMessage("E", "COVER_OUT", "Cannot write coverage output file '%s'", path);
        return;
    }
    fprintf(file, "# riscvInstructionCoverage counts\ncover: basic\ninstructions:\n");
    // Zero counts are written too, so the file lists the whole selection.
    for (Uns32 i = 0; i < MNEMONICS; i++)
        if (c->selected[i])
            fprintf(file, "  %s: %" PRIu64 "\n", mnemonics[i].name, c->counts[i]);
    // Buffered text may reach the disk only on closing, so a full disk can first show up here.
    if (fclose(file) != 0)
        vmiMessage("E", "COVER_OUT", "Cannot write coverage output file '%s'", path);
}

std::string report(coverObject *c) {
    std::string text;
    char line[256];
    // At least 1, as constructor() refuses 0; an instruction never executed therefore cannot pass
    // as covered.
    Uns32 threshold = c->params.countthreshold;
    snprintf(line, sizeof line, "Instruction coverage (basic), count threshold %u\n", threshold);
    text += line;
    snprintf(line, sizeof line, "  %-10s %8s %8s %9s\n", "Extension", "Covered", "Total",
             "Coverage");
    text += line;
    Uns32 allCovered = 0, allTotal = 0;
    std::string uncovered;
    for (const auto &e : extensions) {
        Uns32 covered = 0, total = 0;
        std::string missing;
        for (Uns32 i = 0; i < MNEMONICS; i++) {
            if (!c->selected[i] || strcmp(mnemonics[i].extension, e.name))
                continue;
            total++;
            // With a threshold of 3, counts of 3 and 2 give one covered out of two, 50.00%. The
            // count itself has no further weight: 300 is worth no more than 3.
            if (c->counts[i] >= threshold)
                covered++;
            else
                missing += std::string(" ") + mnemonics[i].name;
        }
        // Leaves out extensions with nothing selected, which also keeps the division below from
        // having a zero divisor.
        if (!total)
            continue;
        snprintf(line, sizeof line, "  %-10s %8u %8u %8.2f%%\n", e.name, covered, total,
                 100.0 * covered / total);
        text += line;
        allCovered += covered;
        allTotal += total;
        if (!missing.empty())
            uncovered += std::string("  ") + e.name + ":" + missing + "\n";
    }
    // The overall figure weighs instructions, not extensions: 1 of 2 in one and 8 of 8 in another
    // make 9 of 10, 90.00%, not the average of 50 and 100. An empty selection prints 0.00%.
    snprintf(line, sizeof line, "  %-10s %8u %8u %8.2f%%\n", "Total", allCovered, allTotal,
             allTotal ? 100.0 * allCovered / allTotal : 0.0);
    text += line;
    if (c->params.showuncovered) {
        text += "Uncovered instructions\n";
        text += uncovered.empty() ? std::string("  none\n") : uncovered;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Callbacks.

void count(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, const char *name,
           void *userData, Bool atOpaqueIntercept) {
    // userData is the counter that morph() chose for this instruction, so execution costs one
    // increment and no lookup by name.
    ++*static_cast<Uns64 *>(userData);
}

// The first word of the canonical disassembly.
std::string mnemonicAt(vmiProcessorP processor, Addr address) {
    // A null text gives an empty word, which is not in the table, so morph() leaves that
    // instruction alone.
    const char *text = vmirtDisassemble(processor, address, 0x1 | 0x2);
    std::string word;
    for (const char *p = text ? text : ""; *p && *p != ' ' && *p != '\t'; p++)
        word += *p;
    // Atomic instructions carry their ordering bits as a suffix: amoadd.w.aqrl is amoadd.w.
    for (const char *suffix : {".aqrl", ".aq", ".rl"}) {
        // The strict comparison makes sure some name remains. None of the three suffixes ends in
        // another, so at most one fits: "lr.w.aq" has 7 characters, loses 3 and becomes "lr.w".
        size_t n = strlen(suffix);
        if (word.size() > n && word.compare(word.size() - n, n, suffix) == 0) {
            word.resize(word.size() - n);
            break;
        }
    }
    return word;
}

// Runs when an instruction is translated, not when it is executed. It decides there whether to
// plant a call to count(); returning null plants none, so the tests below cost nothing at each
// later execution.
vmiosInterceptFn morph(vmiProcessorP processor, vmiosObjectP object, Addr thisPC, Uns8 slotOffset,
                       Bool firstInBlock, Bool trace, Bool *replace, const char **name,
                       void **userData) {
    coverObject *c = objectOf(object);
    if (!c->valid)
        return nullptr;
    resolveRange(processor, c);
    // With start 0x1000 and finish 0x1010, an instruction at 0x100c is covered and one at 0x1010
    // is not. The test precedes the lookup, so code outside the range is not even disassembled.
    if ((c->haveStart && thisPC < c->start) || (c->haveFinish && thisPC >= c->finish))
        return nullptr;
    auto found = c->byName->find(mnemonicAt(processor, thisPC));
    if (found == c->byName->end() || !c->selected[found->second])
        return nullptr;
    *name = "riscvInstructionCoverage";
    *userData = &c->counts[found->second];
    return count;
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP parent,
                 void *parameterValues) {
    coverObject *c = objectOf(object);
    // Copies the structure but only the pointers to its strings, so the strings must last until
    // postSimulate() has used the file names.
    c->params = *static_cast<const coverParams *>(parameterValues);
    c->byName = new std::map<std::string, Uns32>;
    // misa, xlen and the map must be set before select(), which uses all three; readInputs() in
    // turn needs the map that select() fills.
    c->misa = readRegister(processor, "misa");
    vmiRegInfoCP x1 = vmirtGetRegByName(processor, "ra");
    // The return address register is as wide as the processor's integer registers, so its size
    // gives xlen. If it is not found, 64 is assumed.
    c->xlen = x1 && x1->bits == 32 ? 32 : 64;
    const coverParams &p = c->params;
    bool ok = true;
    if (!p.cover || strcmp(p.cover, "basic")) {
        vmiMessage("E", "COVER_TYPE", "Unknown cover type '%s' (the only type is 'basic')",
                   p.cover ? p.cover : "");
        ok = false;
    }
    if (!p.countthreshold) {
        vmiMessage("E", "COVER_THR", "The count threshold must be at least 1");
        ok = false;
    }
    // select() stands first so that it runs even after an earlier error and its messages appear in
    // the same run.
    ok = select(c) && ok;
    // Leaves valid false, which turns off counting, report and output files; the simulation itself
    // goes on.
    if (!ok)
        return;
    readInputs(c);
    c->valid = true;
}

// Reached at the end of simulation and again from destructor(). Clearing valid lets only the first
// call report, and also makes morph() decline from then on.
void postSimulate(vmiProcessorP processor, vmiosObjectP object) {
    coverObject *c = objectOf(object);
    if (!c->valid)
        return;
    c->valid = false; // once
    std::string text = report(c);
    vmiPrintf("%s", text.c_str());
    // The file receives the same text as was printed. A null or empty name means no file was asked
    // for.
    if (const char *path = c->params.reportfile; path && *path) {
        FILE *file = fopen(path, "w");
        if (!file || fwrite(text.data(), 1, text.size(), file) != text.size())
            vmiMessage("E", "COVER_REP", "Cannot write coverage report file '%s'", path);
        if (file)
            fclose(file);
    }
    if (const char *path = c->params.outputfile; path && *path)
        writeCounts(c, path);
}

void destructor(vmiProcessorP processor, vmiosObjectP object) {
    coverObject *c = objectOf(object);
    // Reports now if the end of simulation did not do so already. It also leaves valid false, so
    // morph() returns before it could touch the map deleted next.
    postSimulate(processor, object);
    delete c->byName;
    c->byName = nullptr;
}

Uns32 paramSize(vmiProcessorP processor, const void *attrs, vmiosObjectP parent) {
    return sizeof(coverParams);
}

// Ties an option to its field by offset, so the option's name and the field's name need not agree,
// though the types must.
#define SPEC(name, type, field, description)                                                       \
    { name, type, 0, offsetof(coverParams, field), 0, description, nullptr, nullptr, {} }

const vmiParamSpec params[] = {
    SPEC("countthreshold", VMI_PT_UNS32, countthreshold,
         "Number of counts of each cover point required to report 100% coverage"),
    SPEC("showuncovered", VMI_PT_BOOL, showuncovered,
         "Show in coverage report the coverpoints not hit"),
    SPEC("cover", VMI_PT_STRING, cover, "The set of cover points (basic)"),
    SPEC("extensions", VMI_PT_STRING, extensions,
         "List of ISA extensions to cover (comma separated list)"),
    SPEC("instructions", VMI_PT_STRING, instructions,
         "List of instructions to cover (comma separated list)"),
    SPEC("startaddress", VMI_PT_STRING, startaddress,
         "Address of start of code to be covered (label or address)"),
    SPEC("finishaddress", VMI_PT_STRING, finishaddress,
         "Address of end of code to be covered (label or address)"),
    SPEC("inputfiles", VMI_PT_STRING, inputfiles,
         "Comma separated list of files or directories (*.yaml) of counts from other runs"),
    SPEC("outputfile", VMI_PT_STRING, outputfile, "Write the counts to this YAML file"),
    SPEC("reportfile", VMI_PT_STRING, reportfile, "Write the coverage report to this file"),
    {},
};

} // namespace

// The entry points the simulator uses. The intercept list is empty because morph() picks
// instructions by address and mnemonic, not by function name; objectSize must stay that of
// coverObject, as objectOf() casts the object to it.
extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "cover",
            .objectSize = sizeof(coverObject),
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .postSimulateCB = postSimulate,
            .destructorCB = destructor,
            .morphCB = morph,
            .paramSpecs = params,
            .paramSizeCB = paramSize,
            .vlnv = {"corvane.com", "intercept", "riscvInstructionCoverage", "1.0"},
        },
    .intercepts = {{}},
};
