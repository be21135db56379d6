/*
 * Formatted output of a peripheral program: a small formatter (no floating point), and
 * bhmPrintf and bhmMessage, which format on the stack and hand the text to the simulator.
 */
#include "peripheral.h"

#define PSE_TEXT_BYTES 512

typedef struct {
    char *buffer;
    size_t size;
    size_t length; /* characters the full text has, also beyond the buffer */
} output;

static void put(output *out, char c) {
    if (out->length + 1 < out->size)
        out->buffer[out->length] = c;
    out->length++;
}

static void putPadded(output *out, const char *text, size_t length, int width, int left,
                      char pad) {
    int fill = width > (int)length ? width - (int)length : 0;
    if (!left && pad == '0' && length && (*text == '-')) {
        put(out, *text++);
        length--;
    }
    if (!left)
        while (fill-- > 0)
            put(out, pad);
    while (length--)
        put(out, *text++);
    if (left)
        while (fill-- > 0)
            put(out, ' ');
}

static size_t number(char *digits, Uns64 value, unsigned base, int upper, int negative) {
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    size_t n = 0, k = 0;
    do {
        reversed[n++] = set[value % base];
        value /= base;
    } while (value);
    if (negative)
        digits[k++] = '-';
    while (n)
        digits[k++] = reversed[--n];
    return k;
}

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
            f++;
        } else {
            while (*f >= '0' && *f <= '9')
                width = width * 10 + (*f++ - '0');
        }
        int longs = 0;
        for (;; f++) {
            if (*f == 'l')
                longs++;
            else if (*f == 'z')
                longs = 1 + (sizeof(size_t) > sizeof(long));
            else
                break;
        }
        char digits[24];
        size_t n;
        switch (*f) {
        case 'd':
        case 'i': {
            Int64 v = longs >= 2 ? va_arg(ap, long long) : longs ? va_arg(ap, long) : va_arg(ap, int);
            n = number(digits, v < 0 ? (Uns64)0 - (Uns64)v : (Uns64)v, 10, 0, v < 0);
            putPadded(&out, digits, n, width, left, pad);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            Uns64 v = longs >= 2 ? va_arg(ap, unsigned long long)
                      : longs    ? va_arg(ap, unsigned long)
                                 : va_arg(ap, unsigned);
            unsigned base = *f == 'u' ? 10 : *f == 'o' ? 8 : 16;
            n = number(digits, v, base, *f == 'X', 0);
            putPadded(&out, digits, n, width, left, pad);
            break;
        }
        case 'p': {
            put(&out, '0');
            put(&out, 'x');
            n = number(digits, (Uns64)(size_t)va_arg(ap, void *), 16, 0, 0);
            putPadded(&out, digits, n, width, left, pad);
            break;
        }
        case 'c': {
            char c = (char)va_arg(ap, int);
            putPadded(&out, &c, 1, width, left, ' ');
            break;
        }
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            size_t length = 0;
            while (s[length])
                length++;
            putPadded(&out, s, length, width, left, ' ');
            break;
        }
        case '%':
            put(&out, '%');
            break;
        case 0:
            f--;
            break;
        default:
            put(&out, '%');
            put(&out, *f);
            break;
        }
    }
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
