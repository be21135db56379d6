// Slots served by the model interface itself: shared data and the harness's host services.
#pragma once

#include "common/message.h"
#include "memory/mmc.h"
#include "vmi/ext/slot_binding.h"
#include "vmi/harness.h"
#include "vmi/shared_data.h"

namespace modelInterfaceSlots {

// A component refreshes what lies behind its master ports.
inline void refreshTransparent(vmimmcComponentP component) { mmcRefreshNext(component, true); }
inline void refreshFull(vmimmcComponentP component) { mmcRefreshNext(component, false); }

} // namespace modelInterfaceSlots

VMI_BIND(findSharedData, shdFindSharedData)
VMI_BIND(findAddSharedData, shdFindAddSharedData)
VMI_BIND(removeSharedData, shdRemoveSharedData)
VMI_BIND(setSharedDataValue, shdSetSharedDataValue)
VMI_BIND(getSharedDataValue, shdGetSharedDataValue)
VMI_BIND(registerListener, shdRegisterListener)
VMI_BIND(unregisterListener, shdUnregisterListener)
VMI_BIND(writeListeners, shdWriteListeners)
VMI_BIND(suppressStdout, suppressStdout)
VMI_BIND(dlOpen, dlOpen)
VMI_BIND(dlError, dlError)
VMI_BIND(dlSymbol, dlSymbol)
VMI_BIND(dlClose, dlClose)
// The plain and the hierarchical name of a component are one.
VMI_BIND(mmcGetName, mmcGetComponentNameImpl)
VMI_BIND(mmcGetHierName, mmcGetComponentNameImpl)
VMI_BIND(mmcGetNextPort, mmcGetNextPortImpl)
VMI_BIND(mmcGetNextDomain, mmcGetNextDomainImpl)
VMI_BIND(mmcGetPortAttrs, mmcGetPortAttrsImpl)
VMI_BIND(mmcRefreshTransparent, modelInterfaceSlots::refreshTransparent)
VMI_BIND(mmcRefreshFull, modelInterfaceSlots::refreshFull)
VMI_BIND(mmcAddCommand, mmcAddCommand)
VMI_BIND(mmcAddCommandParse, mmcAddCommandParse)
