// Forwarders of model search.
#include "session/control_file.h"
#include "vmi/vlnv_ext.h"

// Passes the four name parts by address, so that cfRemapVlnv can replace the caller's pointers.
void vlnvExtRemap(const char **vendor, const char **library, const char **name,
                  const char **version, bool verbose) {
    cfRemapVlnv(vendor, library, name, version, verbose);
}
