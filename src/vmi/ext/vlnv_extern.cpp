// Forwarders of model search.
#include "vmi/vlnv_ext.h"

// The mappings come from the control files' "vlnvmap" entries; until the control files are
// read by this product there are none, and every name stays as it is.
void vlnvExtRemap(const char **, const char **, const char **, const char **, bool) {}
