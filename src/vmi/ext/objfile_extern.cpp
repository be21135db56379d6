// Forwarders of the object-file readers.
#include "common/message.h"
#include "vmi/ext/harness_extern.h"

// nlApplicationReadersInstall: the platform layer.
void ofdExtInstallReaders(void) { ZLK_ABORT("%s", __func__); }
