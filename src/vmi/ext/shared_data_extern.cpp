// Forwarders of shared data.
#include "common/message.h"
#include "platform/nl_object.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "session/session.h"
#include "vmi/shd_ext.h"

// pcSchedRootGetSharedDataTable, pcSchedRootGetAccounts: the scheduler.
symbolTableP shdExtGetSharedDataTable(vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
memoryAccountP shdExtGetAccounts(vmiSchedRootP) { ZLK_ABORT("%s", __func__); }
bool shdExtVerboseListeners(void) { return opiObjectParamBoolValue(opiCurrentModule(), "traceshareddata", nullptr); }
vmiSchedRootP shdExtObjectSchedRoot(nlObjectP object) { return nlModuleSchedRoot(opiObjectRootModule(object)); }
