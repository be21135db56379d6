/*
 * Formatted output of a peripheral program: a small formatter (no floating point), and
 * bhmPrintf and bhmMessage, which format on the stack and hand the text to the simulator.
 */
#include "peripheral.h"

/* Bounds the stack buffer of bhmPrintf and bhmMessage: one call hands on at most 511 characters
   and the terminator, and the rest of a longer text is dropped. */
#define PSE_TEXT_BYTES 512

/* The state one bhmVsnprintf call passes through the helpers below. They all write through put, so
   the bounds check stands in one place. */
typedef struct {
    char *buffer;
    size_t size;
    size_t length; /* characters the full text has, also beyond the buffer */
} output;

static void put(output *out, char c) {
    /* Keeps the last byte free for the terminator. Adding on the left, not subtracting from size,
       also makes size 0 store nothing, where size - 1 would wrap to a huge value. */
    if (out->length + 1 < out->size)
        out->buffer[out->length] = c;
    out->length++;
}

static void putFill(output *out, int count, char c) {
    /* A negative count writes nothing, so putField can pass its fill unchecked when the text is
       wider than the field. */
    while (count-- > 0)
        put(out, c);
}

/* A conversion's text: prefix (sign or "0x"), zeros up to the precision, the text itself, padded
   to the width on the left (with blanks, or zeros after the prefix) or on the right. */
static void putField(output *out, const char *prefix, const char *text, size_t length,
                     int zeros, int width, int left, char pad) {
    size_t prefixLength = 0;
    while (prefix[prefixLength])
        prefixLength++;
    /* For "%6d" and -42 this is 6 - (1 + 2) - 0 = 3 blanks. */
    int fill = width - (int)(prefixLength + length) - zeros;
    if (!left && pad != '0')
        putFill(out, fill, ' ');
    while (*prefix)
        put(out, *prefix++);
    /* Zero padding follows the prefix so that the sign stays in front: "%06d" with -42 gives
       -00042. */
    if (!left && pad == '0')
        putFill(out, fill, '0');
    putFill(out, zeros, '0');
    while (length--)
        put(out, *text++);
    if (left)
        putFill(out, fill, ' ');
}

/* Writes the digits without a terminator and returns their count. Division yields the lowest digit
   first, hence the second pass that reverses them. */
static size_t number(char *digits, Uns64 value, unsigned base, int upper) {
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    /* The longest case is a 64-bit value in octal, 22 digits. */
    char reversed[24];
    size_t n = 0, k = 0;
    /* The body runs before the test so that the value 0 still gives one digit. */
    do {
        reversed[n++] = set[value % base];
        value /= base;
    } while (value);
    while (n)
        digits[k++] = reversed[--n];
    return k;
}

/* An integer conversion: a precision gives the least number of digits (none for the value 0
   with precision 0) and turns the 0 flag off, as in C. */
static void putInteger(output *out, const char *prefix, Uns64 value, unsigned base, int upper,
                       int width, int left, char pad, int precision) {
    char digits[24];
    size_t n = number(digits, value, base, upper);
    if (precision >= 0) {
        pad = ' ';
        if (precision == 0 && value == 0)
            n = 0;
    }
    /* "%.5d" with 42 gives 5 - 2 = 3 zeros; a precision of -1, meaning none, gives 0. */
    int zeros = precision > (int)n ? precision - (int)n : 0;
    putField(out, prefix, digits, n, zeros, width, left, pad);
}

/* Returns the length of the full text without the terminator, even when the buffer cut it, so a
   result of size or more tells the caller of truncation. */
int bhmVsnprintf(char *buffer, size_t size, const char *format, va_list ap) {
    output out = {buffer, size, 0};
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            put(&out, *f);
            continue;
        }
        f++;
        int left = 0;
        char pad = ' ';
        /* Flags may come in either order and repeat; with both given, '-' wins because putField
           pads with zeros only when left is clear. */
        for (;; f++) {
            if (*f == '-')
                left = 1;
            else if (*f == '0')
                pad = '0';
            else
                break;
        }
        int width = 0;
        if (*f == '*') {
            width = va_arg(ap, int);
            /* As in C, a negative width argument means left alignment in a field of its absolute
               value. */
            if (width < 0) {
                left = 1;
                width = -width;
            }
            f++;
        } else {
            while (*f >= '0' && *f <= '9')
                width = width * 10 + (*f++ - '0');
        }
        int precision = -1; /* none given */
        if (*f == '.') {
            f++;
            if (*f == '*') {
                precision = va_arg(ap, int);
                if (precision < 0)
                    precision = -1;
                f++;
            } else {
                /* A dot with no digits after it counts as precision 0. */
                precision = 0;
                while (*f >= '0' && *f <= '9')
                    precision = precision * 10 + (*f++ - '0');
            }
        }
        int longs = 0, shorts = 0;
        for (;; f++) {
            if (*f == 'l')
                longs++;
            else if (*f == 'z')
                longs = 1 + (sizeof(size_t) > sizeof(long));
            else if (*f == 'h')
                shorts++;
            else
                break;
        }
        switch (*f) {
        case 'd':
        case 'i': {
            /* The type named in va_arg must match what the caller passed, or the following
               arguments are read from the wrong place. */
            Int64 v = longs >= 2 ? va_arg(ap, long long) : longs ? va_arg(ap, long) : va_arg(ap, int);
            /* A char or short argument arrives promoted to int, so it is fetched as int and
               narrowed afterwards: "%hhd" with 255 prints -1. */
            if (!longs && shorts)
                v = shorts >= 2 ? (Int64)(signed char)v : (Int64)(short)v;
            /* The magnitude is formed in unsigned arithmetic because the lowest Int64 has no
               positive counterpart and negating it as signed would overflow. */
            putInteger(&out, v < 0 ? "-" : "", v < 0 ? (Uns64)0 - (Uns64)v : (Uns64)v, 10, 0,
                       width, left, pad, precision);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            Uns64 v = longs >= 2 ? va_arg(ap, unsigned long long)
                      : longs    ? va_arg(ap, unsigned long)
                                 : va_arg(ap, unsigned);
            if (!longs && shorts)
                v = shorts >= 2 ? (Uns64)(unsigned char)v : (Uns64)(unsigned short)v;
            unsigned base = *f == 'u' ? 10 : *f == 'o' ? 8 : 16;
            putInteger(&out, "", v, base, *f == 'X', width, left, pad, precision);
            break;
        }
        case 'p':
            putInteger(&out, "0x", (Uns64)(size_t)va_arg(ap, void *), 16, 0, width, left, pad,
                       precision);
            break;
        case 'c': {
            char c = (char)va_arg(ap, int);
            putField(&out, "", &c, 1, 0, width, left, ' ');
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            /* A precision is the most characters taken: the text need not end before it. */
            size_t length = 0;
            while ((precision < 0 || length < (size_t)precision) && s[length])
                length++;
            putField(&out, "", s, length, 0, width, left, ' ');
            break;
        }
        case '%':
            put(&out, '%');
            break;
        /* The format ended inside a conversion. Stepping back lets the loop's own increment land
           on the terminator again, not beyond it. */
        case 0:
            f--;
            break;
        /* An unknown conversion is echoed with its '%' and takes no argument. */
        default:
            put(&out, '%');
            put(&out, *f);
            break;
        }
    }
    /* With size 8, a text of 5 characters is ended at index 5 and one of 20 at index 7. */
    if (size)
        buffer[out.length < size ? out.length : size - 1] = 0;
    return (int)out.length;
}

void bhmPrintf(const char *format, ...) {
    char text[PSE_TEXT_BYTES];
    va_list ap;
    va_start(ap, format);
    bhmVsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    bhmPrintfBuffer(text);
}

void bhmMessage(const char *severity, const char *id, const char *format, ...) {
    char text[PSE_TEXT_BYTES];
    va_list ap;
    va_start(ap, format);
    bhmVsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    bhmMessageBuffer(severity, id, text);
}
