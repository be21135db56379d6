// Forwarders of the object-file readers.
#include "platform/nl_build.h"
#include "vmi/ext/harness_extern.h"

void ofdExtInstallReaders(void) { nlApplicationReadersInstall(); }
