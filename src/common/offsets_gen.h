// Helpers of the build-time programs that write the offsets headers for assembly (see
// zlk_offsets_header in cmake/Project.cmake). Each program includes the C++ declarations of its
// records and prints one #define per offset or constant, so the assembly can never disagree
// with the compiler's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Opens the header named by the program's only argument and writes its preamble; NULL (after a
// diagnostic) when the argument is missing or the file cannot be written.
inline FILE *offsetsOpen(int argc, char **argv, const char *source) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output header>\n", argv[0]);
        return nullptr;
    }
    FILE *out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return nullptr;
    }
    fprintf(out, "// Generated from %s. Do not edit.\n#pragma once\n\n", source);
    return out;
}

inline void offsetsDefine(FILE *out, const char *name, uint64_t value) {
    fprintf(out, "#define %-32s 0x%lx\n", name, static_cast<unsigned long>(value));
}

inline int offsetsClose(FILE *out) { return fclose(out) ? 1 : 0; }

#define OFFSETS_FIELD(out, name, type, field) offsetsDefine(out, name, offsetof(type, field))
