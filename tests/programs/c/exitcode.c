/* A program that fails: its status must reach whoever ran it. */
#include <stdio.h>

int main(void) {
    printf("exiting with status 3\n");
    return 3;
}
