// The environment registry and its typed getters.

#include "common/env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "common/html_writer.h"
#include "common/message.h"
#include "host/tos_system.h"

// The rows come from the same env_rows.def as the envIndex enum, so a row's position equals its
// enum value and envRegistry[index] needs no search. The last row has a null name, which is what
// ends the loops below.
const envDescriptor envRegistry[] = {
#define ENV_ROW(name, type, hidden, description) {name, #name, type, hidden, description, 0},
#include "common/env_rows.def"
#undef ENV_ROW
    {ENV_ROW_COUNT, nullptr, ENV_STRING, false, nullptr, 0},
};

namespace {

// A type mismatch only prints a message: the value is still read and returned, and the getter
// converts it as its own type. The result is null when the variable is not set.
const char *checkedValue(const char *getter, envIndex index, envType expected) {
    const envDescriptor &row = envRegistry[index];
    if (row.type != expected) {
        printf("Called %s(%s) but type is %s\n", getter, row.name, iEnvTypeName(row.type));
    }
    return tosGetenv(row.name);
}

// Compares whole words without regard to case, so "No" and "OFF" match but "00" does not.
bool isFalseWord(const char *text) {
    static const char *const falseWords[] = {"0", "n", "no", "f", "false", "off", "disable"};
    for (const char *w : falseWords) {
        if (strcasecmp(text, w) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

const char *iEnvTypeName(int32_t type) {
    // The order must follow the values of envType; a new type needs a name here and a higher bound
    // in the check below.
    static const char *const names[] = {"string", "uns32",  "uns64",  "int32",
                                        "int64",  "float", "double", "bool"};
    return type >= 0 && type < 8 ? names[type] : "Unknown";
}

const char *iGetEnvString(envIndex index) {
    return checkedValue("iGetEnvString", index, ENV_STRING);
}

uint32_t iGetEnvUns32(envIndex index) {
    const char *v = checkedValue("iGetEnvUns32", index, ENV_UNS32);
    // Base 0 takes decimal, 0x hexadecimal and leading-0 octal, so "010" gives 8. The 64-bit
    // result is cut to its low 32 bits: 0x100000001 gives 1. Text without digits gives 0, the same
    // as an unset variable.
    return v ? (uint32_t)strtoull(v, nullptr, 0) : 0;
}

uint64_t iGetEnvUns64(envIndex index) {
    const char *v = checkedValue("iGetEnvUns64", index, ENV_UNS64);
    return v ? strtoull(v, nullptr, 0) : 0;
}

int32_t iGetEnvInt32(envIndex index) {
    const char *v = checkedValue("iGetEnvInt32", index, ENV_INT32);
    return v ? (int32_t)strtoll(v, nullptr, 0) : 0;
}

int64_t iGetEnvInt64(envIndex index) {
    const char *v = checkedValue("iGetEnvInt64", index, ENV_INT64);
    return v ? strtoll(v, nullptr, 0) : 0;
}

float iGetEnvFlt32(envIndex index) {
    const char *v = checkedValue("iGetEnvFlt32", index, ENV_FLOAT);
    return v ? (float)strtod(v, nullptr) : 0.0f;
}

double iGetEnvFlt64(envIndex index) {
    const char *v = checkedValue("iGetEnvFlt64", index, ENV_DOUBLE);
    return v ? strtod(v, nullptr) : 0.0;
}

bool iGetEnvBool(envIndex index) {
    const char *v = checkedValue("iGetEnvBool", index, ENV_BOOL);
    // An unset variable is false; a set one is true unless its text is one of the false words.
    return v && !isFalseWord(v);
}

// Skips the type check, so it suits a row of any type, and it tells an unset variable from one set
// to 0.
bool iGetEnvIsSet(envIndex index) { return tosGetenv(envRegistry[index].name) != nullptr; }

const char *iGetEnvName(envIndex index) { return envRegistry[index].name; }

const char *iGetEnvRaw(const char *name) { return tosGetenv(name); }

void iPrintEnv(bool html) {
    if (html) {
        htmlTableStart();
        htmlTableHead3col("Name", "Type", "Description");
        for (const envDescriptor *r = envRegistry; r->name; r++) {
            if (!r->hidden) {
                htmlTableRow3col(r->name, iEnvTypeName(r->type), r->description);
            }
        }
        htmlTableEnd();
        return;
    }
    iPrintf("Corvane Environment variables.\n");
    iPrintf("Note that some variables may not be accepted by this product.\n");
    iPrintf("\n");
    int nameWidth = 0;
    int valueWidth = 0;
    // Only visible names starting with CORVANE set the column widths, though the next loop prints
    // every visible row; longer names of other rows just push their own columns right.
    for (const envDescriptor *r = envRegistry; r->name; r++) {
        if (r->hidden || strncmp(r->name, "CORVANE", 7) != 0) {
            continue;
        }
        nameWidth = std::max(nameWidth, (int)strlen(r->name));
        if (const char *v = tosGetenv(r->name)) {
            // The 2 extra characters are the brackets printed around a value.
            valueWidth = std::max(valueWidth, (int)strlen(v) + 2);
        }
    }
    for (const envDescriptor *r = envRegistry; r->name; r++) {
        if (r->hidden) {
            continue;
        }
        const char *v = tosGetenv(r->name);
        if (v) {
            // Fills the value column after the closing bracket: with valueWidth 12 and the value
            // "abc", pad is 7 and "[abc]" plus 7 blanks makes 12. The clamp matters for rows left
            // out of the width pass, since printf takes a negative width as left-justified padding
            // and would add blanks.
            int pad = std::max(0, valueWidth - (int)strlen(v) - 2);
            iPrintf("%-*s %-8s [%s]%*s %s\n", nameWidth, r->name, iEnvTypeName(r->type), v, pad,
                    "", r->description);
        } else {
            iPrintf("%-*s %-8s %-*s %s\n", nameWidth, r->name, iEnvTypeName(r->type), valueWidth,
                    "", r->description);
        }
    }
}

void iEnvRecord(FILE *stream) {
    fprintf(stream, "Info ------------- ENVIRONMENT -------------\n");
    for (const envDescriptor *r = envRegistry; r->name; r++) {
        if (const char *v = tosGetenv(r->name)) {
            fprintf(stream, "Info %-40s = %s\n", r->name, v);
        }
    }
    fprintf(stream, "Info --------------------------------------\n");
}
