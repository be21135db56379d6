// Slots served by the model interface itself: shared data and the harness's host services.
#pragma once

#include "common/message.h"
#include "vmi/ext/slot_binding.h"
#include "vmi/harness.h"
#include "vmi/shared_data.h"

namespace modelInterfaceSlots {

// The plain and the hierarchical name of a memory-model component are one engine function,
// which the memory-model components do not have yet.
inline const char *componentName(vmimmcComponentP) { ZLK_ABORT("%s", "mmcGetComponentNameImpl"); }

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
VMI_BIND(mmcGetName, modelInterfaceSlots::componentName)
VMI_BIND(mmcGetHierName, modelInterfaceSlots::componentName)
