// Growable strings, temporary strings, text helpers over C strings, repeated-string lists,
// numeric-string comparison, thousands separators and environment-variable expansion.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/message.h"

// A growable string; the text is always NUL-terminated.
typedef struct stringVarS {
    char *text;
    uint32_t capacity; // the longest text the buffer holds (buffer size less one)
    uint32_t length;
} *stringVar;

void svInit(void);
stringVar svNew(uint32_t capacity);
stringVar svDup(const char *text);
void svOld(stringVar sv);
void svAppendS(stringVar sv, const char *text);
void svAppendC(stringVar sv, char c);
void svAppendSN(stringVar sv, const char *text, uint32_t n);
int svPrintf(stringVar sv, const char *format, ...) ZLK_PRINTF(2, 3);
int svVPrintf(stringVar sv, const char *format, va_list ap) ZLK_PRINTF(2, 0);
void svTruncate(stringVar sv, uint32_t n);
void svReplaceS(stringVar sv, const char *text);
const char *svString(stringVar sv);
uint32_t svLen(stringVar sv);
const char *svStringOrNull(stringVar sv);
char svLast(stringVar sv);
char svPop(stringVar sv);
// The next of 64 reusable temporaries, emptied; valid until 64 further svTemp calls.
stringVar svTemp(void);

// Globs: '*' any run, '?' any one character.
bool strGlob(const char *text, const char *pattern);
const char *strSubGlob(const char *text, const char *pattern);
bool strContainsGlob(const char *text, const char *pattern);
bool strIsGlob(const char *text);

bool strIsSubStringOf(const char *prefix, const char *text);
bool strEndsWith(const char *suffix, const char *text);
bool strFileMatch(const char *name, const char *actual);
char *strToUpper(char *text);
char *strCpyToLower(char *destination, const char *source);
void strLegalFileName(const char *source, char *destination, size_t size);
bool strIsAbsolutePath(const char *path);
uint32_t strNumFileDelimiters(const char *path);
const char *strFindFileWithoutPath(const char *path, uint32_t *count);
void strFileWithoutPath(const char *path, char *destination, size_t size);
void strFileWithoutExtension(const char *path, char *destination, size_t size);
void strFileStem(const char *path, char *destination, size_t size);
bool strBoolean(const char *text, bool *valid);
const char *strAAn(const char *word);
// The last occurrence of part in text, or NULL.
const char *strStrRev(const char *text, const char *part);

// Hierarchical names with backslash escapes.
uint32_t strHeadLength(const char *name, char delimiter);
char *strCpyHead(char *destination, const char *name, char delimiter);
bool strNameIsLeaf(const char *name, char delimiter);
uint32_t strTailLength(const char *name, char delimiter);
const char *strCpyTail(char *destination, const char *name, char delimiter);

// Delimited lists.
int strBreakAtDelimiter(const char *delimiters, char **cursor, char **token);
typedef void *(*strConvertFn)(const char *field);
uint32_t strDelimiterArray(strConvertFn convert, const char *delimiters, const char *text,
                           void **values);
const char *strNthDelimiter(uint32_t n, const char *name);
uint32_t strNumDelimitersUnique(const char **names);

// Repeated-string lists, reached through a head node whose next points at the first entry.
typedef struct argRepStringS {
    argRepStringS *next;
    char *value;
    char *name;
} argRepString, *argRepStringP;

argRepStringP argRepeatedStringAdd(argRepStringP head, const char *name, const char *value);
argRepStringP argRepeatedStringAddPair(argRepStringP head, const char *name, const char *value);
argRepStringP argRepeatedGlobAdd(argRepStringP head, const char *name, const char *pattern);
bool argRepeatedStringRemove(argRepStringP head, const char *value);
typedef void (*argRepStringFn)(const char *value, void *user);
void argRepeatedStringIterate(argRepStringP node, argRepStringFn callback, void *user);
void argRepeatedStringFree(argRepStringP node);
const char *argRepeatedString(argRepStringP node);
const char *argRepeatedStringName(argRepStringP node);

// Numbers and variables.
int cnCompareNumericStrings(const char *a, const char *b);
const char *tcfUns32String(uint32_t n);
const char *tcfUns64String(uint64_t n);
void varExpand(const char *text, stringVar sv);
bool varNeedsExpanding(const char *text);
