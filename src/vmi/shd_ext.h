// What shared data needs of the scheduler and the platform.
#pragma once

#include "common/pool.h"
#include "common/symtab.h"
#include "vmi/vmi_types.h"

typedef struct nlObjectS *nlObjectP;

// The scheduler root's table of entries, and the account its entries are allocated in.
symbolTableP shdExtGetSharedDataTable(vmiSchedRootP root);
memoryAccountP shdExtGetAccounts(vmiSchedRootP root);
// Whether calls of the listeners are reported (the current root module's "traceshareddata").
bool shdExtVerboseListeners(void);
// The scheduler root of a platform object's root module.
vmiSchedRootP shdExtObjectSchedRoot(nlObjectP object);
