// The slots bound so far to engine functions, by the subsystem that serves them. A function
// bound with VMI_BIND has the slot's exact type; where the engine's function differs, an inline
// adapter beside the binding converts.
#pragma once

#include "vmi/ext/foundation_slots.h"
#include "vmi/ext/fp_slots.h"
#include "vmi/ext/http_slots.h"
#include "vmi/ext/intercept_slots.h"
#include "vmi/ext/memory_slots.h"
#include "vmi/ext/model_interface_slots.h"
#include "vmi/ext/morph_slots.h"
#include "vmi/ext/net_slots.h"
#include "vmi/ext/platform_slots.h"
#include "vmi/ext/processor_slots.h"
#include "vmi/ext/pse_slots.h"
#include "vmi/ext/view_slots.h"
