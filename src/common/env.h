// The environment registry. Every environment variable the system reads is a row (env_rows.def)
// and is read by its row index through a typed getter; the getters read the process environment
// on every call.
#pragma once

#include <cstdint>
#include <cstdio>

enum envType : int32_t {
    ENV_STRING = 0,
    ENV_UNS32 = 1,
    ENV_UNS64 = 2,
    ENV_INT32 = 3,
    ENV_INT64 = 4,
    ENV_FLOAT = 5,
    ENV_DOUBLE = 6,
    ENV_BOOL = 7,
};

// Row indexes, named after their variables (CORVANE_DBG_MASK, OUTDIR, ...).
enum envIndex : int32_t {
#define ENV_ROW(name, type, hidden, description) name,
#include "common/env_rows.def"
#undef ENV_ROW
    ENV_ROW_COUNT
};

struct envDescriptor {
    int32_t index;
    const char *name;
    envType type;
    bool hidden;
    const char *description;
    uintptr_t spare;
};

// The registry, ended by a row without a name.
extern const envDescriptor envRegistry[];

const char *iGetEnvString(envIndex index);
uint32_t iGetEnvUns32(envIndex index);
uint64_t iGetEnvUns64(envIndex index);
int32_t iGetEnvInt32(envIndex index);
int64_t iGetEnvInt64(envIndex index);
float iGetEnvFlt32(envIndex index);
double iGetEnvFlt64(envIndex index);
bool iGetEnvBool(envIndex index);
bool iGetEnvIsSet(envIndex index);
const char *iGetEnvName(envIndex index);
// Any variable by name, outside the registry.
const char *iGetEnvRaw(const char *name);
const char *iEnvTypeName(int32_t type);

// The listing of visible rows (-showenvvars, CORVANE_ENV), as text or HTML.
void iPrintEnv(bool html);
// The set variables of the registry, hidden ones included, as written to the log.
void iEnvRecord(FILE *stream);
