/* Arguments and environment as the loader puts them on the stack. */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv, char **envp) {
    printf("argc=%d\n", argc);
    /* argv[0] is the program path, which differs between runs; only that it exists is shown. */
    printf("argv[0] %s\n", argc > 0 && argv[0] && argv[0][0] ? "present" : "missing");
    for (int i = 1; i < argc; i++)
        printf("argv[%d]=%s\n", i, argv[i]);
    printf("argv[argc] %s\n", argv[argc] ? "not null" : "null");
    /* The ZLK_ variables, sorted: runners differ in the order and in what else they pass. */
    const char *mine[16];
    int n = 0;
    for (char **e = envp; *e && n < 16; e++)
        if (strncmp(*e, "ZLK_", 4) == 0)
            mine[n++] = *e;
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && strcmp(mine[j - 1], mine[j]) > 0; j--) {
            const char *t = mine[j];
            mine[j] = mine[j - 1];
            mine[j - 1] = t;
        }
    for (int i = 0; i < n; i++)
        printf("env %s\n", mine[i]);
    printf("zlk variables: %d\n", n);
    return 0;
}
