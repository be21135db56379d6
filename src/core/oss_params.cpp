// The parameter specifications of an intercept library instance, which the platform reads while
// the instance is made. Apart from the rest of the intercept runtime so that the platform's
// forwarders link without it.
#include "core/intercept_internal.h"

const vmiParamSpec *ossParamSpecNext(vmiosObjectP object, const vmiParamSpec *previous) {
    const vmiParamSpec *next = previous ? previous + 1 : ossHeaderOf(object)->attrs->paramSpecs;
    return next && next->name ? next : nullptr;
}
