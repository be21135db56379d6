/* A program for save and restore: it keeps a file open and grows its heap in phases, printing
   as it goes, so that a run restored from any point has host files, heap and output to carry on
   with. It never removes its file, which a restored run reopens. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u; }

int main(void) {
    const char *path = "zlk_checkpoint_test.txt";
    uint32_t hash = 2166136261u;
    printf("phase 1: compute\n");
    for (uint32_t i = 0; i < 2000; i++)
        hash = mix(hash, i * i);
    printf("hash %08x\n", (unsigned)hash);

    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        printf("open failed\n");
        return 1;
    }
    printf("phase 2: write and grow the heap\n");
    char *blocks[40];
    for (int i = 0; i < 40; i++) {
        char line[64];
        int n = snprintf(line, sizeof line, "line %02d %08x\n", i, (unsigned)hash);
        if (write(fd, line, (size_t)n) != n) {
            printf("write failed\n");
            return 1;
        }
        blocks[i] = malloc(4096 + 512 * (size_t)i);
        if (!blocks[i]) {
            printf("malloc failed\n");
            return 1;
        }
        memset(blocks[i], i, 4096 + 512 * (size_t)i);
        for (uint32_t j = 0; j < 300; j++)
            hash = mix(hash, (uint32_t)blocks[i][j * 7] + j);
    }
    printf("phase 3: read back\n");
    if (lseek(fd, 0, SEEK_SET) != 0) {
        printf("seek failed\n");
        return 1;
    }
    char buffer[1024];
    ssize_t total = 0, n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t k = 0; k < n; k++)
            hash = mix(hash, (uint8_t)buffer[k]);
        total += n;
    }
    close(fd);
    uint32_t heap = 0;
    for (int i = 0; i < 40; i++) {
        heap += (uint8_t)blocks[i][4095];
        free(blocks[i]);
    }
    printf("read %ld bytes, heap %u, hash %08x\n", (long)total, (unsigned)heap, (unsigned)hash);
    return 0;
}
