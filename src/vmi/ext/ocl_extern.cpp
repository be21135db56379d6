// Forwarders of the run-time library of models.
#include "platform/nl_pool.h"
#include "vmi/ext/harness_extern.h"

memoryAccountP oclAccount(void) { return nlAcctSymbols(); }
