/*
 * Writes LaTeX source to one current output, either an opened file or standard output. Callers
 * emit commands, headings, paragraphs and longtable rows through small functions that end in a few
 * raw writers. Ordinary text takes another path: it is formatted into a shared buffer and then
 * escaped character by character, whereas keywords, column formats and the arguments of the
 * texCallCommand functions go out unescaped. The table functions must be called in order, header,
 * lines, then end, because the end consults the font choice remembered from the header. The state
 * is a single unprotected static, so only one document can be written at a time.
 */
#include "common/tex_writer.h"

#include <array>
#include <cstdio>

#include "common/help.h"
#include "common/strings.h"

namespace {

struct texStatics {
    FILE *file;       // NULL: standard output
    bool small;       // the last table header used the small font
    stringVar buffer; // formatted text waiting to be escaped
} T;

// Looked up on each write, so opening or closing a file redirects the very next output.
FILE *out() { return T.file ? T.file : stdout; }

// Created on first use and then reused by every escaped printf call.
stringVar buffer() {
    if (!T.buffer)
        T.buffer = svNew(128);
    return T.buffer;
}

void putS(const char *text) { fputs(text, out()); }

// Writes text so that LaTeX prints it as written. Backslashes are escaped too: a model's help
// text must not be able to run LaTeX commands in generated documents.
void cleanPutStr(const char *text, bool lineBreaks) {
    // One leading newline is dropped, so text that starts on a fresh source line does not begin
    // with a break. Further newlines are kept.
    const char *c = text;
    if (*c == '\n')
        c++;
    bool inQuote = false;
    for (; *c; c++) {
        switch (*c) {
        case '\n':
            // In a table cell a double backslash would end the row, so the table functions ask for
            // a space instead.
            putS(lineBreaks ? "\\\\" : " ");
            break;
        case '#':
        case '$':
        case '%':
        case '&':
        case '^':
        case '_':
        case '{':
        case '}':
        case '~':
            texPutC('\\');
            texPutC(*c);
            break;
        case '<':
            // The trailing space ends the command name, and LaTeX swallows it: "a<b" becomes
            // "a\textless b", not the unknown command \textlessb.
            putS("\\textless ");
            break;
        case '>':
            putS("\\textgreater ");
            break;
        case '|':
            putS("\\textbar ");
            break;
        case '\\':
            putS("\\textbackslash ");
            break;
        case '"':
            texPutC('"');
            inQuote = !inQuote;
            break;
        default:
            texPutC(*c);
            break;
        }
    }
    // An odd number of quotes is closed here, so the quotation does not run on into the rest of
    // the document, and the whole text is reported.
    if (inQuote) {
        texPutC('"');
        reportError("String '%s' has unbalanced quotes", text);
    }
}

// Opens the longtable and writes its heading row. Both arrays must hold n strings. With the
// formats "l" and "r" the column specification becomes "|l|r|".
void tableHeader(bool small, uint32_t n, const char *const *headings, const char *const *formats) {
    if (small)
        texKeywordValue("begin", "footnotesize");
    texKeyword("begin");
    putS(" {longtable} {");
    for (uint32_t i = 0; i < n; i++) {
        texPutC('|');
        // Formats are written raw because they are LaTeX themselves; escaping would break the
        // braces of a column such as "p{2.50cm}".
        putS(formats[i]);
    }
    putS("|} ");
    texHLine();
    texKeyword("bfseries");
    for (uint32_t i = 0; i < n; i++) {
        putS(i ? " & " : " ");
        cleanPutStr(headings[i], false);
    }
    putS(n <= 3 ? " \\\\ " : " \\\\");
    texHLine();
    // Two-column tables get a double rule under the headings.
    if (n == 2)
        texHLine();
    // Remembered so that texTableEnd knows whether a footnotesize environment is still open.
    T.small = small;
}

void tableLine(uint32_t n, const char *const *cells) {
    for (uint32_t i = 0; i < n; i++) {
        if (i)
            putS(" & ");
        cleanPutStr(cells[i], false);
    }
    texDoubleBackslash();
    texHLine();
}

// Writes a row with bold text in its first cell. The emptyCells argument is the column count less
// one, so that the row has a cell for each column.
void tableIntro(const char *text, uint32_t emptyCells) {
    texKeyword("textbf");
    texBody(text);
    for (uint32_t i = 0; i < emptyCells; i++)
        putS(" & ");
    texDoubleBackslash();
    texHLine();
}

// Widths in millimetres of the characters 32 to 125 in the document font.
constexpr std::array<double, 128> charWidths = [] {
    // Built at compile time. Characters that no set call lists keep the width 0.
    std::array<double, 128> w{};
    auto set = [&w](const char *chars, double width) {
        for (const char *c = chars; *c; c++)
            w[static_cast<unsigned char>(*c)] = width;
    };
    set("&*,\\^`", 0.0);
    set("fil", 1.1);
    set("!'.:;[]j|", 1.2);
    set("-_", 1.4);
    set("Irst", 1.5);
    set(" ", 1.6);
    set("()", 1.7);
    set("cez", 1.8);
    set("0123456789?ag", 2.0);
    set("\"$/Jknqvxy{}", 2.1);
    set("Sbdhopu", 2.2);
    set("L", 2.5);
    set("Z", 2.6);
    set("F", 2.7);
    set("BEP", 2.8);
    set("C", 2.9);
    set("AHNw", 3.0);
    set("DORT", 3.1);
    set("+<=>@GKUVXY", 3.2);
    set("Qm", 3.3);
    set("#%", 3.5);
    set("M", 3.9);
    set("W", 4.3);
    return w;
}();

} // namespace

bool texOpenFile(const char *path) {
    // The new file is opened before the old one is closed, so a failure leaves the current output
    // in use.
    FILE *file = fopen(path, "w");
    if (!file)
        return false;
    texCloseFile();
    T.file = file;
    return true;
}

// Output falls back to standard output. Calling it with no file open does nothing harmful, which
// texOpenFile relies on.
void texCloseFile(void) {
    if (T.file)
        fclose(T.file);
    T.file = nullptr;
}

void texPrintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    texVPrintf(format, ap);
    va_end(ap);
}

// Nothing is escaped here, so the format and its arguments must already be valid LaTeX.
void texVPrintf(const char *format, va_list ap) { vfprintf(out(), format, ap); }
void texPutC(char c) { fputc(c, out()); }
// No separator follows the keyword. The next character written must not be a letter, or it would
// become part of the command name.
void texKeyword(const char *keyword) { fprintf(out(), "\\%s", keyword); }
void texNewLine(void) { texPutC('\n'); }
void texSpace(void) { texPutC(' '); }
void texAmpersand(void) { putS(" & "); }
// Writes two backslashes and a space, the end of a table row.
void texDoubleBackslash(void) { putS("\\\\ "); }
void texBar(void) { texKeyword("textbar"); }
void texLess(void) { texKeyword("textless"); }
void texGreater(void) { texKeyword("textgreater"); }

void texCleanPutStr(const char *text) { cleanPutStr(text, true); }
void texTablePutStr(const char *text) { cleanPutStr(text, false); }

void texCleanPrintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    texCleanVPrintf(format, ap);
    va_end(ap);
}

void texCleanVPrintf(const char *format, va_list ap) {
    stringVar sv = buffer();
    // The buffer still holds the text of the previous call. Formatting completes before escaping
    // starts, so special characters from the arguments are escaped as well as those in the format.
    svTruncate(sv, 0);
    svVPrintf(sv, format, ap);
    cleanPutStr(svString(sv), true);
}

// Writes the keyword raw and the formatted value escaped, then ends the line. The caption "a_b"
// comes out as "\caption{a\_b}".
void texKeywordValue(const char *keyword, const char *format, ...) {
    texKeyword(keyword);
    texPutC('{');
    va_list ap;
    va_start(ap, format);
    texCleanVPrintf(format, ap);
    va_end(ap);
    texPutC('}');
    texNewLine();
}

void texPara(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    texCleanVPrintf(format, ap);
    va_end(ap);
    texNewLine();
    texKeyword("par");
    texNewLine();
}

void texError(const char *text) { texKeywordValue("@latexerror", "%s", text); }

// The two calls join into one command: 6 points give "\setlength\parskip{6pt}".
void texSetParamSpace(uint32_t points) {
    texKeyword("setlength");
    texKeywordValue("parskip", "%upt", points);
}

void texVspace(double cm) { texKeywordValue("vspace", "%.1fcm", cm); }

// A NULL option leaves out the square brackets, and any other is escaped. The clean flag governs
// only the braced argument: pass false when the format contains LaTeX commands that must take
// effect.
void texUseCommand(const char *keyword, const char *option, bool clean, const char *format, ...) {
    texKeyword(keyword);
    if (option) {
        texPutC('[');
        texCleanPutStr(option);
        texPutC(']');
    }
    texPutC('{');
    va_list ap;
    va_start(ap, format);
    if (clean)
        texCleanVPrintf(format, ap);
    else
        texVPrintf(format, ap);
    va_end(ap);
    texPutC('}');
    texNewLine();
}

void texNewCommand(const char *name, uint32_t arguments, const char *body) {
    texKeyword("newcommand");
    fprintf(out(), "{\\%s}", name);
    // A command without arguments has no bracketed count.
    if (arguments)
        fprintf(out(), "[%u]", arguments);
    texPutC('{');
    texCleanPutStr(body);
    texPutC('}');
    texNewLine();
}

// The arguments of this and the next two functions are written as they are, so a caller with plain
// text must escape it first.
void texCallCommand1Args(const char *keyword, const char *a) {
    texKeyword(keyword);
    fprintf(out(), "{%s}", a);
    texNewLine();
}

void texCallCommand2Args(const char *keyword, const char *a, const char *b) {
    texKeyword(keyword);
    fprintf(out(), "{%s}{%s}", a, b);
    texNewLine();
}

void texCallCommand3Args(const char *keyword, const char *a, const char *b, const char *c) {
    texKeyword(keyword);
    fprintf(out(), "{%s}{%s}{%s}", a, b, c);
    texNewLine();
}

void texChapter(const char *title, const char *body) {
    texKeywordValue("chapter", "%s", title);
    if (body)
        texBody(body);
}

void texSection(const char *title) { texKeywordValue("section", "%s", title); }
void texSubsection(const char *title) { texKeywordValue("subsection", "%s", title); }
void texSubsubsection(const char *title) { texKeywordValue("subsubsection", "%s", title); }

// Maps 0 to chapter, 1 to section, 2 to subsection and 3 to subsubsection. A deeper level writes
// an error command and then uses the deepest heading, so the title is kept.
void texSectionN(const char *title, uint32_t level) {
    switch (level) {
    case 0:
        texChapter(title, nullptr);
        break;
    case 1:
        texSection(title);
        break;
    case 2:
        texSubsection(title);
        break;
    case 3:
        texSubsubsection(title);
        break;
    default:
        texError("section too deep");
        texSubsubsection(title);
        break;
    }
}

void texHLine(void) {
    // The newline also ends the command name, so text may follow directly.
    texKeyword("hline");
    texNewLine();
}

void texBody(const char *text) {
    texPutC('{');
    texCleanPutStr(text);
    texPutC('}');
    texNewLine();
}

// Writes a full row of one cell between two rules. For 3 columns and the format "l" it starts
// "\multicolumn{3}{|l|}{". The format is raw, the text escaped.
void texMulticolumn1(uint32_t columns, const char *format, const char *text) {
    texHLine();
    texKeyword("multicolumn");
    fprintf(out(), "{%u}{|%s|}{", columns, format);
    texTablePutStr(text);
    texPutC('}');
    texDoubleBackslash();
    texNewLine();
    texHLine();
}

// A width of 2.5 gives "p{2.50cm}", ready to pass as a column format. The string lives in a
// temporary, so use it before 64 further svTemp calls reuse it.
const char *texTableFixedWidthColumn(double cm) {
    stringVar sv = svTemp();
    svPrintf(sv, "p{%1.2fcm}", cm);
    return svString(sv);
}

// The fixed-size header functions take all headings first, then all formats, and pack them into
// arrays. The count passed on must match the array length, as tableHeader cannot check it.
void texTable1ColumnHeader(bool small, const char *h1, const char *f1) {
    const char *h[] = {h1};
    const char *f[] = {f1};
    tableHeader(small, 1, h, f);
}

void texTable2ColumnHeader(bool small, const char *h1, const char *h2, const char *f1,
                           const char *f2) {
    const char *h[] = {h1, h2};
    const char *f[] = {f1, f2};
    tableHeader(small, 2, h, f);
}

void texTable3ColumnHeader(bool small, const char *h1, const char *h2, const char *h3,
                           const char *f1, const char *f2, const char *f3) {
    const char *h[] = {h1, h2, h3};
    const char *f[] = {f1, f2, f3};
    tableHeader(small, 3, h, f);
}

void texTable4ColumnHeader(bool small, const char *h1, const char *h2, const char *h3,
                           const char *h4, const char *f1, const char *f2, const char *f3,
                           const char *f4) {
    const char *h[] = {h1, h2, h3, h4};
    const char *f[] = {f1, f2, f3, f4};
    tableHeader(small, 4, h, f);
}

void texTable5ColumnHeader(bool small, const char *h1, const char *h2, const char *h3,
                           const char *h4, const char *h5, const char *f1, const char *f2,
                           const char *f3, const char *f4, const char *f5) {
    const char *h[] = {h1, h2, h3, h4, h5};
    const char *f[] = {f1, f2, f3, f4, f5};
    tableHeader(small, 5, h, f);
}

void texTable6ColumnHeader(bool small, const char *h1, const char *h2, const char *h3,
                           const char *h4, const char *h5, const char *h6, const char *f1,
                           const char *f2, const char *f3, const char *f4, const char *f5,
                           const char *f6) {
    const char *h[] = {h1, h2, h3, h4, h5, h6};
    const char *f[] = {f1, f2, f3, f4, f5, f6};
    tableHeader(small, 6, h, f);
}

// The line functions must be given as many cells as the header had columns; nothing here compares
// the two.
void texTable1ColumnLine(const char *c1) {
    const char *c[] = {c1};
    tableLine(1, c);
}

void texTable2ColumnLine(const char *c1, const char *c2) {
    const char *c[] = {c1, c2};
    tableLine(2, c);
}

void texTable3ColumnLine(const char *c1, const char *c2, const char *c3) {
    const char *c[] = {c1, c2, c3};
    tableLine(3, c);
}

void texTable4ColumnLine(const char *c1, const char *c2, const char *c3, const char *c4) {
    const char *c[] = {c1, c2, c3, c4};
    tableLine(4, c);
}

void texTable5ColumnLine(const char *c1, const char *c2, const char *c3, const char *c4,
                         const char *c5) {
    const char *c[] = {c1, c2, c3, c4, c5};
    tableLine(5, c);
}

void texTable6ColumnLine(const char *c1, const char *c2, const char *c3, const char *c4,
                         const char *c5, const char *c6) {
    const char *c[] = {c1, c2, c3, c4, c5, c6};
    tableLine(6, c);
}

void texTable2ColumnIntro(const char *text) { tableIntro(text, 1); }
void texTable3ColumnIntro(const char *text) { tableIntro(text, 2); }

// Environments close in the reverse order of opening: longtable first, then the footnotesize
// around it. Only the latest header's font is remembered, so tables must not be nested.
void texTableEnd(const char *caption) {
    texKeywordValue("caption", "%s", caption);
    texKeywordValue("end", "longtable");
    if (T.small)
        texKeywordValue("end", "footnotesize");
}

// Writes only the width argument, "{16.50cm}"; the caller still has to supply the column
// specification.
void texBeginTabularX(void) {
    texKeywordValue("begin", "tabularx");
    fprintf(out(), "{%1.2fcm}", texPageWidth());
}

void texEndTabularX(void) { texKeywordValue("end", "tabularx"); }

void texDocClass(void) {
    texKeyword("documentclass");
    putS("[letterpaper,11pt,oneside]{book}\n");
}

void texBeginDoc(void) { texKeywordValue("begin", "document"); }
void texEndDoc(void) { texKeywordValue("end", "document"); }
// Written raw, since escaping the percent signs would turn these LaTeX comments into printed text.
void texIntro(void) { putS("%\n% Written by Corvane\n%\n"); }
void texHRef(const char *text) { texKeywordValue("href", "%s", text); }
void texInput(const char *name) { texKeywordValue("input", "%s", name); }
const char *texIncludeDir(void) { return "doc/tex"; }
double texPageWidth(void) { return 16.5; }

// Converts the table's millimetres to centimetres, the unit of texPageWidth and the column widths:
// 'M' is 3.9 mm, so 0.39. The unsigned cast keeps bytes above 127 from becoming negative indexes,
// and they count as 0.
double texCharWidth(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < charWidths.size() ? charWidths[u] / 10 : 0;
}

// Adds up single characters without kerning or line breaks: "Mi" gives 0.39 + 0.11 = 0.50 cm. An
// empty string gives 0.
double texStringWidth(const char *text) {
    double width = 0;
    for (const char *c = text; *c; c++)
        width += texCharWidth(*c);
    return width;
}
