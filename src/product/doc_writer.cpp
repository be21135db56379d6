// Markdown writing of the readme and versions files.
#include "product/doc_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/op.h"
#include "session/op_session.h"

// Turns a fixed table of specification rows and the version formals of a live processor into two
// Markdown files. Both writers open their file through markdown and hand it, with the processor,
// to specificationLists, which walks the table twice: once for the supported letters, once for the
// rest. Rows with a version go on to versionList, which asks the processor for the values it
// offers. The same table yields the extension letters for a processor built for writing, so a
// present lettered row added before the zero-letter end row reaches both uses.
const productSpecRow productSpecRows[] = {
    {1, 1, '-', "user_version", "Instruction Set Manual, Volume I: User-Level ISA"},
    {1, 1, '-', "priv_version", "Instruction Set Manual, Volume II: Privileged Architecture"},
    {1, 0, 'I', nullptr, "Base ISA"},
    {1, 0, 'E', nullptr, "Embedded ISA"},
    {1, 0, 'M', nullptr, "Multiply/Divide"},
    {1, 0, 'A', nullptr, "Atomic Instructions"},
    {1, 0, 'F', nullptr, "Single precision floating point"},
    {1, 0, 'D', nullptr, "Double precision floating point"},
    {1, 0, 'C', nullptr, "Compressed instructions"},
    {1, 0, 'S', nullptr, "Supervisor mode"},
    {1, 0, 'U', nullptr, "User mode"},
    {1, 0, 'N', nullptr, "User-level interrupts"},
    {1, 1, 'V', "vector_version", "Vector Extension"},
    {1, 1, 'B', "bitmanip_version", "Bit Manipulation Extension"},
    {1, 1, 'H', "hypervisor_version", "Hypervisor Extension"},
    {1, 1, 'K', "crypto_version", "Cryptographic Extension"},
    {1, 1, 'P', "dsp_version", "DSP/SIMD Extension"},
    {0, 0, 0, nullptr, nullptr},
};

namespace {

// The string holds the letters listed as not supported; '-' is absent from it, so the two manuals
// count as supported. strchr also matches the terminating zero, so a letter of 0 would give false,
// but the table loops stop before that row.
bool supported(char letter) { return !strchr("BDHKNPV", letter); }

// Owns the output file from construction to destruction; copies are deleted because two owners
// would close one FILE twice. The path is kept as a bare pointer, so the caller's string must
// outlive the object: the destructor still puts it in its message.
class markdown {
  public:
    explicit markdown(const char *path) : path_(path) {
        file_ = fopen(path, "w");
        if (!file_) {
            opMessage("F", "RMW_FWF", "Failed to open the file '%s'", path);
        }
    }
    ~markdown() {
        // fclose flushes what stdio still buffers, so a full disk may show up only here, which is
        // why its result is tested.
        if (file_ && fclose(file_) != 0) {
            opMessage("E", "RMW_FWF", "Failed to write the file '%s'", path_);
        }
    }
    markdown(const markdown &) = delete;
    markdown &operator=(const markdown &) = delete;

    void header(int level, const std::string &text) {
        fprintf(file_, "%s %s\n", std::string(level, '#').c_str(), text.c_str());
    }
    void bullet(int indent, const std::string &text) {
        // Four spaces per level nest a bullet under the previous one: indent 0 starts at the
        // margin, indent 1 at column four.
        fprintf(file_, "%s- %s\n", std::string(4 * indent, ' ').c_str(), text.c_str());
    }
    // Eight leading spaces make Markdown show the line as code. No blank line follows, so
    // successive calls join into one block.
    void code(const std::string &text) { fprintf(file_, "        %s\n", text.c_str()); }
    void paragraph(const std::string &text) { fprintf(file_, "%s\n\n", text.c_str()); }
    void key(const char *name, const std::string &value) {
        // Pads the name to ten columns so that the colons line up: "Date" gets six spaces before
        // its colon. The blank line keeps each entry a paragraph of its own.
        fprintf(file_, "%-*s: %s\n\n", 10, name, value.c_str());
    }
    void line() { fputc('\n', file_); }

  private:
    const char *path_;
    FILE *file_;
};

std::string format(const char *fmt, ...) ZLK_PRINTF(1, 2);
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buffer[512];
    // Cuts text beyond 511 characters but still ends the buffer with a zero; the return then
    // copies it into a std::string before the buffer goes away.
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

// Walks the processor's formals, a null predecessor asking for the first, and returns the first
// whose name matches exactly, case included, or null at the end.
nlFormalP formalNamed(nlProcessorP cpu, const char *name) {
    for (nlFormalP f = opObjectFormalNext(cpu, nullptr, ~0u); f; f = opObjectFormalNext(cpu, f, ~0u)) {
        if (strcmp(opObjectName(reinterpret_cast<nlObjectP>(f)), name) == 0) {
            return f;
        }
    }
    return nullptr;
}

// Lists the values of an enumerated formal one level below the bullet that row has just written.
// If the processor has no such formal, that bullet stays without entries and the rest of the
// document is still written.
void versionList(markdown &md, nlProcessorP cpu, const char *formalName) {
    nlFormalP formal = formalNamed(cpu, formalName);
    if (!formal) {
        opMessage("E", "RMW_FFF", "Failed to find a formal named '%s' '", formalName);
        return;
    }
    for (nlFormalEnumP v = opFormalEnumNext(formal, nullptr); v; v = opFormalEnumNext(formal, v)) {
        md.bullet(1, format("Version %s : %s", opObjectName(reinterpret_cast<nlObjectP>(v)),
                            opFormalEnumDescription(v)));
    }
}

// versionForm must consume a char and two strings, in that order. V gives "RISC-V V Vector
// Extension (vector_version)" with its versions below; M has no version and gives just "RISC-V M
// Multiply/Divide".
void row(markdown &md, nlProcessorP cpu, const productSpecRow &r, const char *versionForm) {
    if (r.hasVersion && r.formal) {
        md.bullet(0, format(versionForm, r.letter, r.description, r.formal));
        versionList(md, cpu, r.formal);
        md.line();
    } else {
        md.bullet(0, format("RISC-V %c %s", r.letter, r.description));
    }
}

void specificationLists(markdown &md, nlProcessorP cpu) {
    md.header(2, format("RISC-V Specifications currently supported in this %s product",
                        opSessionProductName()));
    for (const productSpecRow *r = productSpecRows; r->letter; r++) {
        if (r->present && supported(r->letter)) {
            row(md, cpu, *r, "RISC-V %c %s (%s)");
        }
    }
    md.line();
    const char *unsupportedTitle =
        "Additional specifications available in Corvane simulators currently not supported in "
        "this product";
    // Makes the heading appear exactly once: before the first unsupported row, or after the loop
    // if there was none, because the Debug Module entry below needs it either way.
    bool titled = false;
    for (const productSpecRow *r = productSpecRows; r->letter; r++) {
        if (r->present && !supported(r->letter)) {
            if (!titled) {
                md.header(2, unsupportedTitle);
                titled = true;
            }
            row(md, cpu, *r, "RISC-V %c %s  (%s)");
        }
    }
    if (!titled) {
        md.header(2, unsupportedTitle);
    }
    md.bullet(0, format("RISC-V Debug Module (%s)", "debug_version"));
    for (const char *version : {"0.13.2", "0.14.0"}) {
        md.bullet(1, format("Version %s", version));
    }
    md.line();
}

} // namespace

// Gives "IEMAFDCSUNVBHKP" for the present table; supported is not consulted. The text lives in a
// static string that each call clears, so the pointer holds only until the next call and two
// threads must not call this at once.
const char *productWriterExtensions(void) {
    static std::string letters;
    letters.clear();
    for (const productSpecRow *r = productSpecRows; r->letter; r++) {
        if (r->present && r->letter != '-') {
            letters += r->letter;
        }
    }
    return letters.c_str();
}

// The file is closed, and a failed close reported, when md leaves scope.
void productWriteVersions(const char *path, nlProcessorP cpu) {
    markdown md(path);
    specificationLists(md, cpu);
}

// Puts a title, key lines and usage text around the same lists as the versions file. Option names
// and sample output are fixed text, so a change to the command line has to be carried over here by
// hand.
void productWriteReadme(const char *path, nlProcessorP cpu) {
    markdown md(path);
    const char *product = opSessionProductName();
    md.header(1, product);
    md.header(2, "A RISC-V instruction set simulator");
    md.key("Author", "riscvZLKsim developers");
    md.key("Date", opSessionBuildDate(true));
    md.key("Version", opSessionProductVersion());
    md.key("License", "Simulator: see the licence of this distribution");
    md.key("License", "Models: Open Source Apache 2.0");
    // This paragraph passes through format, so the product name and the text together must fit in
    // 511 characters; the plain string paragraphs have no such limit.
    md.paragraph(format("%s simulates one RISC-V processor on one bus with memory. It runs "
                        "programs in ELF form, translating the RISC-V code block by block into "
                        "host code, and is configured entirely from its command line.",
                        product));
    md.paragraph("The processor model supports the variants listed by --showvariants; the "
                 "specifications below give the versions the model can be set to.");
    specificationLists(md, cpu);
    md.header(2, "Usage");
    md.paragraph("Choose a variant and a program:");
    md.code("riscvZLKsim --variant RV64GC --program hello.elf");
    md.paragraph("Memory other than one region over the whole address space:");
    md.code("riscvZLKsim --variant RV32IMAC --program app.elf --memory 0x0:0xffff:rwx "
            "--memory ram1:0x80000000:0x8fffffff");
    md.paragraph("Add --trace to see every instruction as it executes, and --helpall for every "
                 "option.");
    md.header(2, "Sample run");
    md.code("$ riscvZLKsim --variant RV64GC --program hello.elf");
    md.code("Hello, world");
    md.code("Info Simulated instructions: ...");
    md.header(2, "Coverage");
    md.paragraph("With --cover basic and --extensions or --instructions, the simulator counts "
                 "the instructions of the chosen extensions that the program executes and "
                 "reports which were covered (--reportfile, --outputfile, --inputfiles).");
    md.paragraph("Report problems with the program, the command line used and the output.");
}
