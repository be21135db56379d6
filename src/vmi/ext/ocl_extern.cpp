// Forwarders of the run-time library of models.
#include "common/message.h"
#include "vmi/ext/harness_extern.h"

// nlAcctSymbols: the session.
memoryAccountP oclAccount(void) { ZLK_ABORT("%s", __func__); }
