// Forwarders of shared data.
#include "common/message.h"
#include "vmi/shd_ext.h"

// pcSchedRootGetSharedDataTable, pcSchedRootGetAccounts: the scheduler.
symbolTableP shdExtGetSharedDataTable(vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
memoryAccountP shdExtGetAccounts(vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
// The "traceshareddata" flag of the current root module: the platform layer.
bool shdExtVerboseListeners(void) { ZLK_ABORT("%s", __func__); }
// The scheduler root of an object's root module: the platform layer.
vmiSchedRootP shdExtObjectSchedRoot(nlObjectP) { ZLK_ABORT("%s", __func__); }
