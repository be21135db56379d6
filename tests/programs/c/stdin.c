/* Standard input as the simulated program reads it: characters through stdio up to end of file. */
#include <stdio.h>

static void reversed(int number, char *line, int n) {
    /* Reversed, so that the output is not a mere echo of the input. */
    for (int i = 0; i < n / 2; i++) {
        char t = line[i];
        line[i] = line[n - 1 - i];
        line[n - 1 - i] = t;
    }
    line[n] = 0;
    printf("%d: %s\n", number, line);
}

int main(void) {
    char line[256];
    int n = 0, lines = 0, bytes = 0, c;
    while ((c = getchar()) != EOF) {
        bytes++;
        if (c == '\n') {
            reversed(++lines, line, n);
            n = 0;
        } else if (n < (int)sizeof(line) - 1) {
            line[n++] = (char)c;
        }
    }
    if (n)
        reversed(++lines, line, n);
    printf("lines=%d bytes=%d eof=%d error=%d\n", lines, bytes, feof(stdin) != 0,
           ferror(stdin) != 0);
    return 0;
}
