// A small LaTeX emitter: escaping, sections, long tables and a few document commands, used by the
// -tex help listing and by model-documentation generators. It writes to its current file
// (standard output until texOpenFile).
//
// "Escaped" text has the characters LaTeX treats specially written so that they print as
// themselves; newlines become line breaks, or blanks inside table cells ("cell-escaped").
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/message.h"

bool texOpenFile(const char *path);
void texCloseFile(void);

// Unescaped output.
void texPrintf(const char *format, ...) ZLK_PRINTF(1, 2);
void texVPrintf(const char *format, va_list ap) ZLK_PRINTF(1, 0);
void texPutC(char c);
void texKeyword(const char *keyword); // a backslash and the keyword
void texNewLine(void);
void texSpace(void);
void texAmpersand(void);
void texDoubleBackslash(void);
void texBar(void);
void texLess(void);
void texGreater(void);

// Escaped output.
void texCleanPutStr(const char *text);
void texTablePutStr(const char *text);
void texCleanPrintf(const char *format, ...) ZLK_PRINTF(1, 2);
void texCleanVPrintf(const char *format, va_list ap) ZLK_PRINTF(1, 0);
void texKeywordValue(const char *keyword, const char *format, ...) ZLK_PRINTF(2, 3);
void texPara(const char *format, ...) ZLK_PRINTF(1, 2);
void texError(const char *text);
void texSetParamSpace(uint32_t points);
void texVspace(double cm);
void texUseCommand(const char *keyword, const char *option, bool clean, const char *format, ...)
    ZLK_PRINTF(4, 5);
void texNewCommand(const char *name, uint32_t arguments, const char *body);
void texCallCommand1Args(const char *keyword, const char *a);
void texCallCommand2Args(const char *keyword, const char *a, const char *b);
void texCallCommand3Args(const char *keyword, const char *a, const char *b, const char *c);

// Sectioning; a chapter may carry a body.
void texChapter(const char *title, const char *body);
void texSection(const char *title);
void texSubsection(const char *title);
void texSubsubsection(const char *title);
// Level 0 chapter, 1 section, 2 subsection, 3 subsubsection.
void texSectionN(const char *title, uint32_t level);
void texHLine(void);
void texBody(const char *text);

// Long tables: a header (optionally in a small font) with N headings and N column formats, lines
// of N cells, and the end with its caption.
void texMulticolumn1(uint32_t columns, const char *format, const char *text);
const char *texTableFixedWidthColumn(double cm); // "p{<cm>cm}", a temporary string
void texTable1ColumnHeader(bool small, const char *h1, const char *f1);
void texTable2ColumnHeader(bool small, const char *h1, const char *h2, const char *f1,
                           const char *f2);
void texTable3ColumnHeader(bool small, const char *h1, const char *h2, const char *h3,
                           const char *f1, const char *f2, const char *f3);
void texTable4ColumnHeader(bool small, const char *h1, const char *h2, const char *h3,
                           const char *h4, const char *f1, const char *f2, const char *f3,
                           const char *f4);
void texTable5ColumnHeader(bool small, const char *h1, const char *h2, const char *h3,
                           const char *h4, const char *h5, const char *f1, const char *f2,
                           const char *f3, const char *f4, const char *f5);
void texTable6ColumnHeader(bool small, const char *h1, const char *h2, const char *h3,
                           const char *h4, const char *h5, const char *h6, const char *f1,
                           const char *f2, const char *f3, const char *f4, const char *f5,
                           const char *f6);
void texTable1ColumnLine(const char *c1);
void texTable2ColumnLine(const char *c1, const char *c2);
void texTable3ColumnLine(const char *c1, const char *c2, const char *c3);
void texTable4ColumnLine(const char *c1, const char *c2, const char *c3, const char *c4);
void texTable5ColumnLine(const char *c1, const char *c2, const char *c3, const char *c4,
                         const char *c5);
void texTable6ColumnLine(const char *c1, const char *c2, const char *c3, const char *c4,
                         const char *c5, const char *c6);
void texTable2ColumnIntro(const char *text);
void texTable3ColumnIntro(const char *text);
void texTableEnd(const char *caption);
void texBeginTabularX(void);
void texEndTabularX(void);

// Documents.
void texDocClass(void);
void texBeginDoc(void);
void texEndDoc(void);
void texIntro(void);
void texHRef(const char *text);
void texInput(const char *name);
const char *texIncludeDir(void);
double texPageWidth(void); // centimetres
// Estimated printed width in centimetres of a character and of a string.
double texCharWidth(char c);
double texStringWidth(const char *text);
