// Growable strings, text helpers, repeated-string lists, numeric-string comparison, thousands
// separators and variable expansion.

#include "common/strings.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "common/env.h"
#include "common/pool.h"

namespace {

// Shared by all stringVars: the headers are allocated from vars and the text buffers from strings,
// and each must be freed to the account it came from.
struct stringStatics {
    memoryPoolP pool;
    memoryAccountP vars;
    memoryAccountP strings;
    stringVar temps[64];
    // Index of the slot that svTemp hands out next, 0 to 63.
    uint32_t nextTemp;
} strState;

// A separate pool for the nodes of repeated-string lists and their copied texts, created on the
// first add.
struct repStringStatics {
    memoryPoolP pool;
    memoryAccountP general;
} repState;

// Must equal the number of entries in strState.temps, because svTemp wraps its index with it.
constexpr int TEMP_RING = 64;

// Buffer sizes are powers of two of at least 16 bytes.
size_t bufferSize(uint64_t n) {
    // Sizes include the terminating NUL: 15 and 16 both give 16 bytes, 17 gives 32.
    if (n <= 15) {
        return 16;
    }
    if (n > (1ull << 31)) {
        return 0xffffffffu;
    }
    return (size_t)std::bit_ceil(n);
}

// Ends the process on NULL, so the code after a call may dereference sv.
void checkSv(stringVar sv) {
    if (!sv) {
        ZLK_ASSERT_STDERR("null sv");
        exit(1);
    }
}

// Makes room for wanted bytes, NUL included, and never shrinks. The allocated size is kept at
// capacity + 1, which every free relies on. The text moves when it grows, so pointers obtained
// earlier from svString become invalid.
void svGrow(stringVar sv, uint64_t wanted) {
    checkSv(sv);
    size_t size = bufferSize(wanted);
    if (size - 1 <= sv->capacity) {
        return;
    }
    auto *text = (char *)memoryAlloc(strState.strings, size, 1);
    // Copies the NUL as well. capacity may change only after the free below, which computes the
    // old size from it.
    memcpy(text, sv->text, sv->length + 1);
    memoryFree(strState.strings, sv->text, (size_t)sv->capacity + 1);
    sv->text = text;
    sv->capacity = (uint32_t)(size - 1);
}

void ensureRepPool(void) {
    if (!repState.pool) {
        repState.pool = memoryPoolCreate("argRepString", 8192);
        memoryPoolSetBucket(repState.pool, 256);
        repState.general = memoryAccountCreate(repState.pool, "general");
    }
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }
// The cast is required because isalnum is undefined for negative char values.
bool isNameChar(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Matches pattern at the start of text and returns the position after the matched part, or NULL.
// The text may go on beyond it: "a*c" on "abcbc" returns "bc", since a '*' tries the shortest run
// first. A '*' at the end of the pattern takes the whole rest.
const char *subGlob(const char *text, const char *pattern) {
    for (;; text++, pattern++) {
        if (!*pattern) {
            return text;
        }
        if (*pattern == '*') {
            if (!pattern[1]) {
                return text + strlen(text);
            }
            // The NUL is tried as a start too, because the rest of the pattern may match nothing,
            // as a second '*' does.
            for (const char *t = text;; t++) {
                if (const char *r = subGlob(t, pattern + 1)) {
                    return r;
                }
                if (!*t) {
                    return nullptr;
                }
            }
        }
        if (!*text || (*pattern != '?' && *pattern != *text)) {
            return nullptr;
        }
    }
}

const char *lastSeparator(const char *path) {
    const char *last = nullptr;
    for (const char *p = path; *p; p++) {
        if (isSeparator(*p)) {
            last = p;
        }
    }
    return last;
}

// Start of the extension of the leaf: the last '.' with every '.' just before it; NULL when the
// leaf has none, or is a name that begins with its dots (".profile").
const char *extensionStart(const char *leaf) {
    const char *dot = strrchr(leaf, '.');
    if (!dot) {
        return nullptr;
    }
    // Takes in the whole run of dots, so "a..txt" is cut to "a" and not to "a.".
    while (dot > leaf && dot[-1] == '.') {
        dot--;
    }
    return dot == leaf ? nullptr : dot;
}

// Cuts a long text to size - 1 characters and terminates it; a size of 0 leaves destination
// untouched.
void copyBounded(char *destination, size_t size, const char *text, size_t length) {
    if (size == 0) {
        return;
    }
    length = std::min(length, size - 1);
    memcpy(destination, text, length);
    destination[length] = 0;
}

const char *leafOf(const char *path) {
    const char *sep = lastSeparator(path);
    return sep ? sep + 1 : path;
}

// from and leaf must point into the same text, because the length is the distance from one to the
// extension of the other. Looking for the dot in the leaf alone keeps the one in "a.b/c" from
// counting.
void copyWithoutExtension(const char *from, const char *leaf, char *destination, size_t size) {
    const char *ext = extensionStart(leaf);
    copyBounded(destination, size, from, ext ? (size_t)(ext - from) : strlen(from));
}

// Position of the last delimiter not escaped by a backslash, or NULL.
const char *lastUnescaped(const char *name, char delimiter) {
    const char *last = nullptr;
    for (const char *p = name; *p; p++) {
        // Skips a backslash together with the character after it, so the slash in a\/b does not
        // count.
        if (*p == '\\' && p[1]) {
            p++;
        } else if (*p == delimiter) {
            last = p;
        }
    }
    return last;
}

// Copies [from, to) without its escaping backslashes.
void copyUnescaped(char *destination, const char *from, const char *to) {
    for (const char *p = from; p < to; p++) {
        // A backslash that is the last character of the range has nothing to escape and is copied.
        if (*p == '\\' && p + 1 < to) {
            p++;
        }
        *destination++ = *p;
    }
    *destination = 0;
}

// Writes the digits from the right end of the buffer, so the result usually starts inside it and
// lasts until the next call on the same thread. The largest uint64_t needs 20 digits, 6 commas and
// a NUL, 27 of the 32 bytes.
const char *commaString(uint64_t n) {
    thread_local char buffer[32];
    char *p = buffer + sizeof(buffer) - 1;
    *p = 0;
    int digits = 0;
    do {
        // The comma is written only when another digit follows, so 123456 becomes "123,456"
        // without a leading comma.
        if (digits && digits % 3 == 0) {
            *--p = ',';
        }
        ZLK_ASSERT(p > buffer, "buffer overflow");
        *--p = (char)('0' + n % 10);
        n /= 10;
        digits++;
    } while (n);
    return p;
}

} // namespace

// Repeated calls do nothing; svNew calls it, so no separate setup is needed.
void svInit(void) {
    if (!strState.pool) {
        strState.pool = memoryPoolCreate("stringVars", 4096);
        memoryPoolSetBucket(strState.pool, 256);
        strState.vars = memoryAccountCreate(strState.pool, "vars");
        strState.strings = memoryAccountCreate(strState.pool, "strings");
    }
}

// capacity counts bytes including the NUL, and 0 still gets a 16-byte buffer. The caller releases
// the result with svOld.
stringVar svNew(uint32_t capacity) {
    svInit();
    auto sv = (stringVar)memoryAlloc(strState.vars, sizeof(stringVarS), 8);
    size_t size = bufferSize(capacity);
    sv->text = (char *)memoryAlloc(strState.strings, size, 1);
    sv->text[0] = 0;
    sv->capacity = (uint32_t)(size - 1);
    sv->length = 0;
    return sv;
}

// A NULL text gives an empty string, not NULL.
stringVar svDup(const char *text) {
    stringVar sv = svNew(text ? (uint32_t)strlen(text) + 1 : 0);
    svAppendS(sv, text);
    return sv;
}

void svOld(stringVar sv) {
    checkSv(sv);
    // The text goes first, as its address and size are stored in the header freed next.
    memoryFree(strState.strings, sv->text, (size_t)sv->capacity + 1);
    memoryFree(strState.vars, sv, sizeof(stringVarS));
}

void svAppendS(stringVar sv, const char *text) {
    checkSv(sv);
    if (text) {
        svAppendSN(sv, text, UINT32_MAX);
    }
}

void svAppendC(stringVar sv, char c) {
    checkSv(sv);
    // Grows while a byte is still spare: at capacity 15 and length 14, 15 < 16 holds, svGrow is
    // asked for 17 bytes and allocates 32. The 64-bit sums cannot wrap.
    if (sv->capacity < (uint64_t)sv->length + 2) {
        svGrow(sv, (uint64_t)sv->length + 3);
    }
    sv->text[sv->length++] = c;
    sv->text[sv->length] = 0;
}

void svAppendSN(stringVar sv, const char *text, uint32_t n) {
    checkSv(sv);
    if (!text) {
        return;
    }
    // Stops at the NUL or after n characters, so a text of at least n characters needs no
    // terminator. svAppendS passes UINT32_MAX to take all of it.
    uint32_t add = (uint32_t)strnlen(text, n);
    uint64_t newLength = (uint64_t)sv->length + add;
    if (sv->capacity < newLength + 1) {
        svGrow(sv, newLength + 2);
    }
    memcpy(sv->text + sv->length, text, add);
    sv->length = (uint32_t)newLength;
    sv->text[sv->length] = 0;
}

int svVPrintf(stringVar sv, const char *format, va_list ap) {
    checkSv(sv);
    for (;;) {
        uint32_t room = sv->capacity + 1 - sv->length;
        va_list copy;
        // vsnprintf uses up its va_list, and a second round may need the arguments again.
        va_copy(copy, ap);
        int n = vsnprintf(sv->text + sv->length, room, format, copy);
        va_end(copy);
        uint64_t needed = n < 0 ? 2ull * room : (uint64_t)n;
        if (n >= 0 && needed < room) {
            sv->length += (uint32_t)n;
            return n;
        }
        // Drops the truncated output before retrying. With capacity 15 and length 10 the room is
        // 6; a 6-character output does not fit with its NUL, so svGrow is asked for 17 bytes and
        // the next round succeeds.
        sv->text[sv->length] = 0;
        svGrow(sv, needed + sv->length + 1);
    }
}

int svPrintf(stringVar sv, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = svVPrintf(sv, format, ap);
    va_end(ap);
    return n;
}

// Only shortens; a larger n changes nothing. The buffer keeps its size, so a cleared string can be
// refilled without allocating.
void svTruncate(stringVar sv, uint32_t n) {
    checkSv(sv);
    if (n < sv->length) {
        sv->length = n;
        sv->text[n] = 0;
    }
}

// text must not point into sv, because the truncation empties it before it is read. NULL leaves sv
// empty.
void svReplaceS(stringVar sv, const char *text) {
    svTruncate(sv, 0);
    svAppendS(sv, text);
}

// The pointer is good until sv next grows or is freed.
const char *svString(stringVar sv) {
    checkSv(sv);
    return sv->text;
}

uint32_t svLen(stringVar sv) {
    checkSv(sv);
    return sv->length;
}

const char *svStringOrNull(stringVar sv) { return svLen(sv) ? sv->text : nullptr; }

char svLast(stringVar sv) { return svLen(sv) ? sv->text[sv->length - 1] : 0; }

char svPop(stringVar sv) {
    if (!svLen(sv)) {
        return 0;
    }
    char c = sv->text[--sv->length];
    sv->text[sv->length] = 0;
    return c;
}

// Hands out 64 strings in turn, cleared but with their old buffers. A result is reused by the 64th
// call after it, so it suits short-lived text. The ring keeps ownership: callers must not pass the
// result to svOld.
stringVar svTemp(void) {
    stringVar &slot = strState.temps[strState.nextTemp];
    strState.nextTemp = (strState.nextTemp + 1) % TEMP_RING;
    if (!slot) {
        slot = svNew(32);
    }
    svTruncate(slot, 0);
    return slot;
}

// The whole text must match, unlike in strSubGlob. A NULL pattern accepts anything, even a NULL
// text.
bool strGlob(const char *text, const char *pattern) {
    if (!pattern) {
        return true;
    }
    if (!text) {
        return false;
    }
    // Iterative match with one backtrack point: the last '*' seen.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*text) {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            pattern++;
            text++;
        } else if (star) {
            // Lets the last '*' take one more character and retries. For "a*c" on "abcbc" the
            // first 'c' matches too early, the 'b' after it leads back here, and the match
            // succeeds at the final 'c'.
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, and remaining stars may match nothing.
    while (*pattern == '*') {
        pattern++;
    }
    return !*pattern;
}

const char *strSubGlob(const char *text, const char *pattern) {
    if (!text || !pattern) {
        return nullptr;
    }
    return subGlob(text, pattern);
}

bool strContainsGlob(const char *text, const char *pattern) {
    if (!text || !*text) {
        return false;
    }
    if (!pattern) {
        return true;
    }
    // subGlob already tries every start for a leading '*', so one call is enough.
    if (*pattern == '*') {
        return subGlob(text, pattern) != nullptr;
    }
    for (const char *t = text; *t; t++) {
        if (subGlob(t, pattern)) {
            return true;
        }
    }
    return false;
}

bool strIsGlob(const char *text) { return text && strpbrk(text, "*?"); }

// Tests only the start of text: "ab" is found in "abc" but not in "cab".
bool strIsSubStringOf(const char *prefix, const char *text) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool strEndsWith(const char *suffix, const char *text) {
    size_t s = strlen(suffix), t = strlen(text);
    return s <= t && strcmp(text + t - s, suffix) == 0;
}

// Compared each time: remembering the last pair by address would answer for old contents when
// a caller reuses its buffer.
bool strFileMatch(const char *name, const char *actual) {
    return strcmp(name, actual) == 0 || strEndsWith(name, actual);
}

// Changes the text in place, and only the letters a to z, whatever the locale.
char *strToUpper(char *text) {
    for (char *p = text; *p; p++) {
        if (*p >= 'a' && *p <= 'z') {
            *p = (char)(*p - 'a' + 'A');
        }
    }
    return text;
}

// destination needs strlen(source) + 1 bytes. It may be source itself, as each character is read
// before its place is written.
char *strCpyToLower(char *destination, const char *source) {
    char *d = destination;
    for (; *source; source++) {
        *d++ = (*source >= 'A' && *source <= 'Z') ? (char)(*source - 'A' + 'a') : *source;
    }
    *d = 0;
    return destination;
}

void strLegalFileName(const char *source, char *destination, size_t size) {
    if (size == 0) {
        return;
    }
    size_t i = 0;
    // i + 1 < size reserves the last byte for the NUL.
    for (; i + 1 < size && source[i]; i++) {
        destination[i] = isSeparator(source[i]) ? '_' : source[i];
    }
    destination[i] = 0;
}

bool strIsAbsolutePath(const char *path) { return path[0] == '/'; }

uint32_t strNumFileDelimiters(const char *path) {
    uint32_t n = 0;
    for (; *path; path++) {
        n += isSeparator(*path);
    }
    return n;
}

const char *strFindFileWithoutPath(const char *path, uint32_t *count) {
    const char *sep = nullptr;
    // Starts at the second character, so a separator at the very front is not used: "/foo" comes
    // back whole, while "/a/foo" gives "foo".
    for (const char *p = path + (*path ? 1 : 0); *p; p++) {
        if (isSeparator(*p)) {
            sep = p;
        }
    }
    const char *leaf = sep ? sep + 1 : path;
    if (count) {
        uint32_t n = (uint32_t)strlen(leaf);
        *count = sep || n == 0 ? n : n - 1;
    }
    return leaf;
}

void strFileWithoutPath(const char *path, char *destination, size_t size) {
    const char *leaf = strFindFileWithoutPath(path, nullptr);
    copyBounded(destination, size, leaf, strlen(leaf));
}

void strFileWithoutExtension(const char *path, char *destination, size_t size) {
    copyWithoutExtension(path, leafOf(path), destination, size);
}

// Drops both directory and extension: "/a/b.c" gives "b", where strFileWithoutExtension gives
// "/a/b".
void strFileStem(const char *path, char *destination, size_t size) {
    const char *leaf = leafOf(path);
    copyWithoutExtension(leaf, leaf, destination, size);
}

bool strBoolean(const char *text, bool *valid) {
    static const char *const trueValues[] = {"1", "y", "yes", "t", "true", "on", "enable"};
    static const char *const falseValues[] = {"0", "n", "no", "f", "false", "off", "disable"};
    if (text) {
        for (int i = 0; i < 7; i++) {
            // The tables are searched in parallel, ignoring case. Unknown or NULL text returns
            // false like "no" does, so only valid tells them apart.
            if (strcasecmp(text, trueValues[i]) == 0 || strcasecmp(text, falseValues[i]) == 0) {
                if (valid) {
                    *valid = true;
                }
                return strcasecmp(text, trueValues[i]) == 0;
            }
        }
    }
    if (valid) {
        *valid = false;
    }
    return false;
}

// The result includes the leading space. The choice goes by the first letter, not the sound, so
// "hour" gets " a".
const char *strAAn(const char *word) {
    switch (tolower((unsigned char)word[0])) {
    case 'a': case 'e': case 'i': case 'o': case 'u': return " an";
    default: return " a";
    }
}

const char *strStrRev(const char *text, const char *part) {
    size_t t = strlen(text), p = strlen(part);
    if (p > t) {
        return nullptr;
    }
    // Begins at the last place where part fits and moves back, so the last occurrence wins. An
    // empty part matches at the end of text.
    for (size_t i = t - p + 1; i-- > 0;) {
        if (strncmp(text + i, part, p) == 0) {
            return text + i;
        }
    }
    return nullptr;
}

// Counts the characters strCpyHead will write, with an escaped pair as one. The destination needs
// one more byte for the NUL.
uint32_t strHeadLength(const char *name, char delimiter) {
    uint32_t n = 0;
    for (const char *p = name; *p && *p != delimiter; p++) {
        if (*p == '\\' && p[1]) {
            p++;
        }
        n++;
    }
    return n;
}

char *strCpyHead(char *destination, const char *name, char delimiter) {
    const char *p = name;
    while (*p && *p != delimiter) {
        if (*p == '\\' && p[1]) {
            p++;
        }
        *destination++ = *p++;
    }
    *destination = 0;
    // NULL when there is no delimiter and also when nothing follows it, so a loop over the parts
    // stops at "a/".
    return *p == delimiter && p[1] ? (char *)p + 1 : nullptr;
}

bool strNameIsLeaf(const char *name, char delimiter) {
    for (const char *p = name; *p; p++) {
        if (*p == delimiter && (p == name || p[-1] != '\\')) {
            return false;
        }
    }
    return true;
}

uint32_t strTailLength(const char *name, char delimiter) {
    size_t length = strlen(name);
    if (length == 0 || name[length - 1] == delimiter) {
        return (uint32_t)length;
    }
    const char *last = lastUnescaped(name, delimiter);
    return last ? (uint32_t)(last - name + 1) : 0;
}

// Copies what precedes the last unescaped delimiter and returns what follows it: "a/b/c" copies
// "a/b" and returns "c". The returned part still has its backslashes. Without a delimiter the
// whole name is both copied and returned.
const char *strCpyTail(char *destination, const char *name, char delimiter) {
    const char *last = lastUnescaped(name, delimiter);
    if (!last) {
        copyUnescaped(destination, name, name + strlen(name));
        return name;
    }
    copyUnescaped(destination, name, last);
    return last + 1;
}

// Cuts the text in place and moves the cursor past the token. Returns the delimiter that ended it,
// 0 for a token ended by the NUL, -2 for an empty token and -1 when nothing is left. "a,,b" split
// at ',' gives "a" with ',', then "" with -2, "b" with 0, and finally -1.
int strBreakAtDelimiter(const char *delimiters, char **cursor, char **token) {
    char *p = *cursor;
    if (!*p) {
        *token = nullptr;
        return -1;
    }
    *token = p;
    if (strchr(delimiters, *p)) {
        *p = 0;
        *cursor = p + 1;
        return -2;
    }
    while (*p && !strchr(delimiters, *p)) {
        p++;
    }
    if (!*p) {
        *cursor = p;
        return 0;
    }
    int delimiter = (unsigned char)*p;
    *p = 0;
    *cursor = p + 1;
    return delimiter;
}

uint32_t strDelimiterArray(strConvertFn convert, const char *delimiters, const char *text,
                           void **values) {
    // One leading slash is skipped, so "/a/b" and "a/b" give the same pieces. The copy dies on
    // return, so convert must not keep the pointer it receives.
    std::string copy(text && *text == '/' ? text + 1 : (text ? text : ""));
    uint32_t n = 0;
    size_t start = 0;
    for (;;) {
        size_t end = copy.find_first_of(delimiters, start);
        bool last = end == std::string::npos;
        if (last) {
            end = copy.size();
        }
        // With NULL values the call only counts, which tells the caller how large the array must
        // be. Empty pieces count as well: "a//b" split at '/' has three, the middle one stored as
        // NULL.
        if (values) {
            copy[end] = 0;
            values[n] = end > start && convert ? convert(copy.c_str() + start) : nullptr;
        }
        n++;
        if (last) {
            return n;
        }
        start = end + 1;
    }
}

// Skips n slashes: for "a/b/c", 1 gives "b/c" and 2 gives "c". NULL means too few slashes or
// nothing after the last one.
const char *strNthDelimiter(uint32_t n, const char *name) {
    if (!name || n == 0) {
        return name;
    }
    const char *p = name;
    for (uint32_t i = 0; i < n; i++) {
        p = strchr(p, '/');
        if (!p) {
            return nullptr;
        }
        p++;
    }
    return *p ? p : nullptr;
}

// Counts the leading levels that all names of the NULL-terminated array share: "top/a/x" and
// "top/a/y" give 2. A leaf is not counted, so "a/b" alone gives 1.
uint32_t strNumDelimitersUnique(const char **names) {
    if (!names || !names[0]) {
        return 0;
    }
    for (uint32_t n = 1;; n++) {
        const char *first = strNthDelimiter(n, names[0]);
        if (!first) {
            return n - 1;
        }
        // The prefix includes its closing slash, so "ab/x" and "abc/x" share no level.
        size_t prefix = (size_t)(first - names[0]);
        for (const char **name = names + 1; *name; name++) {
            const char *p = strNthDelimiter(n, *name);
            if (!p || (size_t)(p - *name) != prefix || strncmp(*name, names[0], prefix) != 0) {
                return n - 1;
            }
        }
    }
}

argRepStringP argRepeatedStringAdd(argRepStringP head, const char *name, const char *value) {
    ensureRepPool();
    auto *node = (argRepStringP)memoryCalloc(repState.general, sizeof(argRepString), 8);
    node->value = memoryStralloc(repState.general, value);
    node->name = memoryStralloc(repState.general, name);
    // head must not be NULL: the new node is linked behind an existing one, and insertion order is
    // kept.
    argRepStringP tail = head;
    while (tail->next) {
        tail = tail->next;
    }
    tail->next = node;
    return node;
}

argRepStringP argRepeatedStringAddPair(argRepStringP head, const char *name, const char *value) {
    return argRepeatedStringAdd(head, name, value);
}

// Expands variables in the pattern but matches no files; wildcards are stored as they are. The
// static buffer can be reused because the add stores its own copy.
argRepStringP argRepeatedGlobAdd(argRepStringP head, const char *name, const char *pattern) {
    static stringVar expanded;
    if (!expanded) {
        expanded = svNew(128);
    }
    svTruncate(expanded, 0);
    varExpand(pattern, expanded);
    return argRepeatedStringAdd(head, name, svString(expanded));
}

static void freeRepNode(argRepStringP node) {
    memoryStrFree(repState.general, node->value);
    memoryStrFree(repState.general, node->name);
    memoryFree(repState.general, node, sizeof(argRepString));
}

bool argRepeatedStringRemove(argRepStringP head, const char *value) {
    // Starts behind head, which is itself never compared or removed. Only the first node with an
    // equal value goes.
    for (argRepStringP prev = head; prev->next; prev = prev->next) {
        argRepStringP node = prev->next;
        if (node->value && strcmp(node->value, value) == 0) {
            prev->next = node->next;
            freeRepNode(node);
            return true;
        }
    }
    return false;
}

// Visits the given node too, so pass head->next to see just the added values. The callback must
// not free the current node, whose next is read afterwards.
void argRepeatedStringIterate(argRepStringP node, argRepStringFn callback, void *user) {
    for (; node; node = node->next) {
        callback(node->value, user);
    }
}

void argRepeatedStringFree(argRepStringP node) {
    while (node) {
        // Read before the node is freed. The given node is freed as well, and the caller must drop
        // any link to it.
        argRepStringP next = node->next;
        freeRepNode(node);
        node = next;
    }
}

const char *argRepeatedString(argRepStringP node) { return node->value; }
const char *argRepeatedStringName(argRepStringP node) { return node->name; }

// Compares runs of digits as numbers, so "a9" orders before "a10". Leading zeros do not matter:
// "a01" and "a1" are equal.
int cnCompareNumericStrings(const char *a, const char *b) {
    while (*a && *b) {
        if (isdigit((unsigned char)*a) && isdigit((unsigned char)*b)) {
            uint64_t x = 0, y = 0;
            for (; isdigit((unsigned char)*a); a++) {
                x = x * 10 + (uint64_t)(*a - '0');
            }
            for (; isdigit((unsigned char)*b); b++) {
                y = y * 10 + (uint64_t)(*b - '0');
            }
            if (x != y) {
                return x > y ? 1 : -1;
            }
            continue;
        }
        // The signed casts give the same order on platforms where plain char is unsigned; bytes
        // from 0x80 up come before ASCII.
        signed char ca = (signed char)*a, cb = (signed char)*b;
        if (ca != cb) {
            return ca > cb ? 1 : -1;
        }
        a++;
        b++;
    }
    // A text that ends while the other continues orders before it.
    return *a ? 1 : (*b ? -1 : 0);
}

const char *tcfUns32String(uint32_t n) { return commaString(n); }
const char *tcfUns64String(uint64_t n) { return commaString(n); }

bool varNeedsExpanding(const char *text) { return text && strchr(text, '$'); }

// Appends to sv without clearing it. $NAME, $(NAME) and ${NAME} are replaced by their values,
// which are not expanded again. A '$' before anything else is dropped: "a$5" gives "a5".
void varExpand(const char *text, stringVar sv) {
    auto appendValue = [sv](const char *start, const char *end) {
        if (end > start) {
            std::string name(start, end);
            // svAppendS ignores NULL, so a lookup that returns NULL adds nothing.
            svAppendS(sv, iGetEnvRaw(name.c_str()));
        }
    };
    const char *p = text;
    while (*p) {
        if (*p != '$') {
            svAppendC(sv, *p++);
            continue;
        }
        p++;
        if (*p == '(' || *p == '{') {
            char close = *p == '(' ? ')' : '}';
            const char *start = ++p;
            while (isNameChar(*p)) {
                p++;
            }
            // Without the matching bracket the name is dropped and scanning resumes where it
            // ended: "${A-b}" leaves "-b}".
            if (*p == close) {
                appendValue(start, p);
                p++;
            }
            // any other character ends the reference without a value and is then processed
        } else if (isalpha((unsigned char)*p) || *p == '_') {
            const char *start = p;
            while (isNameChar(*p)) {
                p++;
            }
            appendValue(start, p);
        }
    }
}
