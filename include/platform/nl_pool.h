// The platform's memory pool and its accounts, and the name of the interface function running.
#pragma once

#include "platform/op_types.h"
#ifdef __cplusplus
#include "common/pool.h"
#endif

NL_EXTERN_C_BEGIN

// Pool "platform" and its accounts, each made on first request.
memoryPoolP nlPool(void);
memoryAccountP nlAcctStructs(void);
memoryAccountP nlAcctStrings(void);
memoryAccountP nlAcctSymbols(void);
memoryAccountP getAcctCommands(void);

// The exported wrappers keep *address pointing at the name of the function being executed.
void opiSetContextStringAddress(const char **address);
// That name, or "unknown context".
const char *opiGetContext(void);
NL_EXTERN_C_END
