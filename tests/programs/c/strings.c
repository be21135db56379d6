/* String handling and the heap: the library's string functions, formatted output and memory
   that grows through brk. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Swaps from both ends towards the middle. The 15 characters of "riscv-simulator" take 7 swaps and
   leave the middle one alone; an empty string takes none. */
static void reverse(char *s) {
    size_t n = strlen(s);
    for (size_t i = 0; i < n / 2; i++) {
        char c = s[i];
        s[i] = s[n - 1 - i];
        s[n - 1 - i] = c;
    }
}

/* qsort passes the addresses of the array's elements, which are themselves pointers, hence the
   extra dereference. */
static int compareStrings(const void *a, const void *b) {
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

int main(void) {
    char buffer[64];
    strcpy(buffer, "riscv");
    strcat(buffer, "-simulator");
    printf("concat: %s (%u)\n", buffer, (unsigned)strlen(buffer));
    reverse(buffer);
    printf("reverse: %s\n", buffer);
    /* Only the sign of strcmp's result is specified, so each result is reduced to 0 or 1 before
       printing. */
    printf("compare: %d %d %d\n", strcmp("abc", "abd") < 0, strcmp("b", "a") > 0,
           strncmp("prefix-x", "prefix-y", 6) == 0);
    printf("search: %s | %s\n", strchr("hello world", 'w'), strstr("needle in haystack", "hay"));

    const char *words[] = {"pear", "apple", "fig", "banana", "cherry"};
    qsort(words, 5, sizeof words[0], compareStrings);
    printf("sorted:");
    for (int i = 0; i < 5; i++)
        printf(" %s", words[i]);
    printf("\n");

    /* Enough heap to need several brk steps. */
    size_t total = 0;
    char *blocks[32];
    for (int i = 0; i < 32; i++) {
        /* Sizes run from 1000 to 31907 bytes, 526512 in total. */
        size_t size = 1000 + (size_t)i * 997;
        blocks[i] = malloc(size);
        if (!blocks[i]) {
            printf("malloc failed at %d\n", i);
            return 1;
        }
        memset(blocks[i], 'a' + i % 26, size);
        total += size;
    }
    unsigned sum = 0;
    for (int i = 0; i < 32; i++) {
        /* All blocks are filled before the first is read, so blocks that overlapped could change
           the sum. The index reaches at most 31 * 13 = 403, inside even the smallest block; the
           expected sum is 3444. */
        sum += (unsigned char)blocks[i][i * 13];
        free(blocks[i]);
    }
    printf("heap: %u bytes, checksum %u\n", (unsigned)total, sum);

    char formatted[80];
    /* The width counts the sign and the padding: the result is "  -42|ab   |0beef|Z|%". */
    snprintf(formatted, sizeof formatted, "%5d|%-5s|%05x|%c|%%", -42, "ab", 0xbeef, 'Z');
    printf("format: %s\n", formatted);
    /* Base 16 accepts the 0x prefix, giving 32767; octal 777 is 511. */
    printf("atoi/strtol: %d %ld %lu\n", atoi("-1234"), strtol("0x7fff", NULL, 16),
           strtoul("777", NULL, 8));
    return 0;
}
