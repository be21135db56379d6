// The kit's formatter (kit/pse/pse_printf.c, compiled for the host here) against the host's
// printf: widths, flags, precisions and length modifiers give the same text, and a conversion
// with a precision consumes its argument, so the conversions after it are right.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
int bhmVsnprintf(char *buffer, size_t size, const char *format, va_list ap);
// What the kit's bhmPrintf and bhmMessage hand their text to; not called here.
void bhmPrintfBuffer(const char *) {}
void bhmMessageBuffer(const char *, const char *, const char *) {}
}

namespace {

// The kit's text and length, and the host's, of one format and its arguments.
struct Both {
    std::string kit, host;
    int kitLength, hostLength;
};

Both format(size_t size, const char *text, ...) {
    std::string kit(size, '#'), host(size, '#');
    va_list ap, copy;
    va_start(ap, text);
    va_copy(copy, ap);
    Both b;
    b.kitLength = bhmVsnprintf(kit.data(), size, text, ap);
    b.hostLength = vsnprintf(host.data(), size, text, copy);
    va_end(copy);
    va_end(ap);
    b.kit = kit;
    b.host = host;
    return b;
}

TEST(KitPrintf, ConversionsMatchTheHostsPrintf) {
    const char *name = "peripheral";
    Both cases[] = {
        format(64, "%.3s|%d", name, 42),
        format(64, "%.*s|%x", 4, name, 0xbeefu),
        format(64, "%-8.2s|%5.3s|%s", name, "ab", name),
        format(64, "%.0s|%.20s|%c", name, name, 'z'),
        format(64, "%*d|%-*d|%*s", 6, -12, 5, 7, -4, "x"),
        format(64, "%.5d|%8.3d|%-6.2x|%.0d|%.0x|%05d", 42, -7, 0xau, 0, 0u, -42),
        format(64, "%08.3d|%-08d|", 5, 3),
        format(64, "%hd|%hu|%hhd|%hhx|%hx", 70000, 70000u, 300, 0x1ffu, 0x12345u),
        format(64, "%ld|%lld|%lu|%llx|%zu|%zx", -5l, -6ll, 7ul, 0x123456789abcull, size_t(9),
               size_t(255)),
        format(64, "%o|%X|%p|%10p", 8u, 0xabcu, (void *)0x1234, (void *)0xff),
        format(64, "%s|%5s|%-5s|", (const char *)nullptr, "a", "b"),
        format(64, "100%%|%d%%", 3),
        // Cut to the buffer, with the full length returned.
        format(8, "%s and %d", "longer than eight", 12345),
        format(1, "%d", 7),
    };
    for (const Both &b : cases) {
        EXPECT_EQ(b.kit, b.host);
        EXPECT_EQ(b.kitLength, b.hostLength) << b.host;
    }
}

// Conversions the kit does not know stay in the text as they stand; the known ones around them
// still take their own arguments.
TEST(KitPrintf, UnknownConversionsStayAsTheyStand) {
    Both b = format(64, "%d %+d %#x %d", 1, 2, 3u, 4);
    EXPECT_EQ(b.kit.c_str(), std::string("1 %+d %#x 2"));
}

} // namespace
