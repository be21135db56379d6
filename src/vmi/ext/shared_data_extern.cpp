// Forwarders of shared data.
#include "common/message.h"
#include "core/pc_sched.h"
#include "platform/nl_object.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "session/session.h"
#include "vmi/shd_ext.h"

// The scheduler root creates its table in its "oss" account; entries live in the same account.
symbolTableP shdExtGetSharedDataTable(vmiSchedRootP root) {
    return pcSchedRootGetSharedDataTable(root);
}
memoryAccountP shdExtGetAccounts(vmiSchedRootP root) { return pcSchedRootGetAccounts(root)->oss; }
bool shdExtVerboseListeners(void) { return opiObjectParamBoolValue(opiCurrentModule(), "traceshareddata", nullptr); }
vmiSchedRootP shdExtObjectSchedRoot(nlObjectP object) { return nlModuleSchedRoot(opiObjectRootModule(object)); }
