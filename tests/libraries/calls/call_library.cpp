// An intercept library whose only intercepts are calls: the program's triple() is replaced by a
// host function with a 32-bit result and its name() by one that returns a string (or null).
#include "vmi/vmi_oss_attrs.h"

namespace {

Uns32 triple(Uns32 value) { return 3 * value; }
Uns64 name(Uns64 address) { return address; }

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(2) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "calls",
            .objectSize = 16,
            .modelVersion = "1.0",
            .vlnv = {"zlk.test", "intercept", "calls", "1.0"},
        },
    .intercepts =
        {
            {.symbol = "triple",
             .flags = VMIOS_INTERCEPT_OPAQUE,
             .callFn = reinterpret_cast<vmiCallFn>(triple),
             .format = "4",
             .resultFormat = '4'},
            {.symbol = "name",
             .flags = VMIOS_INTERCEPT_OPAQUE,
             .callFn = reinterpret_cast<vmiCallFn>(name),
             .format = "s",
             .resultFormat = 's'},
            {},
        },
};
