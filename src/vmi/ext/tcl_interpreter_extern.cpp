// Forwarders of the command-interpreter layer, which this product does not start.
#include "common/message.h"
#include "vmi/ext/harness_extern.h"

void tclExtMessage(const char *, const char *, const char *) { ZLK_ABORT("%s", __func__); }
void tclExtPrintf(const char *) { ZLK_ABORT("%s", __func__); }
void tclExtAbort(const char *) { ZLK_ABORT("%s", __func__); }
uint32_t tclExtErrors(void) { ZLK_ABORT("%s", __func__); }
void *tclExtAllCommands(void) { ZLK_ABORT("%s", __func__); }
const char *tclExtCurrentProcName(void) { ZLK_ABORT("%s", __func__); }
void tclExtSigHandlerInstall(void) { ZLK_ABORT("%s", __func__); }
void tclExtCacheCommands(void) { ZLK_ABORT("%s", __func__); }
