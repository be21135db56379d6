// Slots served by the platform layer.
#pragma once

#include "platform/nl_build.h"
#include "platform/nl_pool.h"
#include "vmi/ext/slot_binding.h"

VMI_BIND(getMemAccount, nlAcctStructs)
VMI_BIND(getSchedRoot, nlSchedRootCurrent)
