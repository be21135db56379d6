// Parsing of memory specification strings.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/message.h"
#include "common/nl_names.h"
#include "platform/nl_memory_spec.h"

namespace {

// One byte of the name array is kept for the terminator. The operand of sizeof is not evaluated,
// so no record is built here.
constexpr size_t NAME_MAX_LENGTH = sizeof(opMemorySpec{}.name) - 1;

// The parsing state, passed by reference so that each function carries on where the previous one
// stopped. The text must be null-terminated and outlive the cursor, since both pointers refer to
// it.
struct Cursor {
    const char *text;
    const char *p;
    uint32_t tokenStart = 1; // 1-based position of the token being parsed

    void startToken() { tokenStart = static_cast<uint32_t>(p - text) + 1; }
    // Moves on only when the character matches, so it serves both for optional separators and for
    // required ones.
    bool take(char c) {
        if (*p != c) {
            return false;
        }
        p++;
        return true;
    }
    bool atEntryEnd() const { return *p == ',' || *p == 0; }
};

// Returns false so that a parser can report and fail in one statement. In opiMemorySpecParse that
// false becomes a count of zero.
bool fail(const Cursor &c) {
    iMessage("E", "OP_MSE", "Error in memory specification '%s' near character %u", c.text,
             c.tokenStart);
    return false;
}

// 99 is larger than any base in use, so a character that is not a digit ends the loop in number
// without a separate test.
int digitValue(char c) {
    if (isdigit(static_cast<unsigned char>(c))) {
        return c - '0';
    }
    if (isxdigit(static_cast<unsigned char>(c))) {
        return tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    }
    return 99;
}

// Decimal, 0x hexadecimal or leading-0 octal, at least one digit, at most 64 bits.
bool number(Cursor &c, uint64_t *value) {
    c.startToken();
    uint32_t base = 10;
    // The prefix is skipped before first is recorded, so a bare 0x counts as having no digits and
    // fails.
    if (c.p[0] == '0' && (c.p[1] == 'x' || c.p[1] == 'X')) {
        base = 16;
        c.p += 2;
    } else if (c.p[0] == '0') {
        // The leading zero is not skipped, so a plain 0 still has one digit and gives zero. In 08
        // the 8 is not an octal digit, so it is left for the caller to reject.
        base = 8;
    }
    uint64_t n = 0;
    const char *first = c.p;
    for (int d; (d = digitValue(*c.p)) < static_cast<int>(base); c.p++) {
        // Tests for overflow before multiplying. In base 16 with digit 0 the limit is
        // 0x0FFFFFFFFFFFFFFF, so a value of 0x1000000000000000 can't take another digit, while
        // sixteen F digits still fit.
        if (n > (UINT64_MAX - d) / base) {
            return fail(c);
        }
        n = n * base + d;
    }
    if (c.p == first) {
        return fail(c);
    }
    *value = n;
    return true;
}

// The name is optional, and its first character decides: a number can't start with a letter.
// Without a letter nothing is consumed and the result is still true; with one, a colon must follow
// the name.
bool name(Cursor &c, char *out, bool *present) {
    *present = isalpha(static_cast<unsigned char>(*c.p));
    if (!*present) {
        return true;
    }
    c.startToken();
    const char *start = c.p;
    while (isalnum(static_cast<unsigned char>(*c.p)) || *c.p == '_') {
        c.p++;
    }
    size_t length = static_cast<size_t>(c.p - start);
    if (length > NAME_MAX_LENGTH) {
        iMessage("E", "OP_MSNL",
                 "Memory name '%.*s' in specification '%s' is longer than %zu characters",
                 static_cast<int>(length), start, c.text, NAME_MAX_LENGTH);
        return false;
    }
    memcpy(out, start, length);
    out[length] = 0;
    if (!c.take(':')) {
        // Moves the reported position from the start of the name to the place where the colon was
        // expected.
        c.startToken();
        return fail(c);
    }
    return true;
}

// Letters may come in any order or repeat, and a dash adds nothing: r-x gives read and execute,
// --- gives no privilege. Parsing stops at the first other character, which entry then checks.
bool privilege(Cursor &c, uint32_t *priv) {
    c.startToken();
    *priv = 0;
    for (;; c.p++) {
        switch (*c.p) {
        case 'r':
        case 'R':
            *priv |= NL_PRIV_R;
            break;
        case 'w':
        case 'W':
            *priv |= NL_PRIV_W;
            break;
        case 'x':
        case 'X':
            *priv |= NL_PRIV_X;
            break;
        case '-':
            break;
        default:
            return true;
        }
    }
}

bool entry(Cursor &c, uint32_t index, opMemorySpec *record) {
    bool named = false;
    if (!name(c, record->name, &named)) {
        return false;
    }
    if (!named) {
        // The number is the position of the entry, not a count of unnamed ones, so an unnamed
        // entry after a named one becomes mem1.
        snprintf(record->name, sizeof record->name, "mem%u", index);
    }
    if (!number(c, &record->addrLo)) {
        return false;
    }
    if (!c.take(':')) {
        c.startToken();
        return fail(c);
    }
    if (!number(c, &record->addrHi)) {
        return false;
    }
    // Full access is the default; a privilege field, even an empty one, replaces it.
    record->priv = NL_PRIV_RWX;
    if (c.take(':')) {
        if (!privilege(c, &record->priv)) {
            return false;
        }
        if (c.take(':')) {
            c.startToken();
            // The word is accepted but not stored in the record. Only six characters are compared,
            // so the end check below is what rejects a longer word.
            if (strncmp(c.p, "shared", 6) != 0) {
                return fail(c);
            }
            c.p += 6;
        }
    }
    if (!c.atEntryEnd()) {
        c.startToken();
        return fail(c);
    }
    return true;
}

} // namespace

extern "C" uint32_t opiMemorySpecParse(const char *text, opMemorySpec *specs, uint32_t count) {
    Cursor c{text, text};
    uint32_t index = 0;
    while (*c.p) {
        // The comma is consumed only between entries. After a trailing comma the loop still parses
        // one more entry, which fails for lack of an address.
        if (index > 0 && !c.take(',')) {
            c.startToken();
            return fail(c);
        }
        // Entries beyond the array are parsed into this scratch record, so their syntax is still
        // checked although their values are dropped.
        opMemorySpec scratch{};
        opMemorySpec *record = index < count ? &specs[index] : &scratch;
        if (record != &scratch) {
            *record = {};
        }
        if (!entry(c, index, record)) {
            // Records of earlier entries stay written in the caller's array, so the zero result is
            // what tells the caller to ignore them.
            return 0;
        }
        // The index equals count on just one pass, so the warning appears once however many
        // entries are left over.
        if (index == count) {
            iMessage("W", "OP_MOV", "Too many memory specifications for the given array");
        }
        index++;
    }
    uint32_t filled = index < count ? index : count;
    // An empty name marks the end when there is room. A completely filled array has no such mark,
    // so callers need the returned count.
    if (filled < count) {
        specs[filled].name[0] = 0;
    }
    return filled;
}
