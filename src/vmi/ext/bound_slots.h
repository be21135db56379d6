// The slots bound so far to engine functions, one VMI_BIND line each. A function bound here has
// the slot's exact type; where the engine's function differs, an adapter in the file of its
// subsystem converts.
#pragma once

#include "common/message.h"
#include "vmi/ext/slot_binding.h"
#include "vmi/harness.h"
#include "vmi/shared_data.h"

// Foundation (slot_adapters.cpp).
vmiSlotFn_vMessage vmiAdaptMessage;
VMI_BIND(vMessage, vmiAdaptMessage)
VMI_BIND(vPrintf, iVPrintf)
VMI_BIND(vAbort, iVUserAbort)

// Shared data.
VMI_BIND(findSharedData, shdFindSharedData)
VMI_BIND(findAddSharedData, shdFindAddSharedData)
VMI_BIND(removeSharedData, shdRemoveSharedData)
VMI_BIND(setSharedDataValue, shdSetSharedDataValue)
VMI_BIND(getSharedDataValue, shdGetSharedDataValue)
VMI_BIND(registerListener, shdRegisterListener)
VMI_BIND(unregisterListener, shdUnregisterListener)
VMI_BIND(writeListeners, shdWriteListeners)

// Harness services.
VMI_BIND(suppressStdout, suppressStdout)
VMI_BIND(dlOpen, dlOpen)
VMI_BIND(dlError, dlError)
VMI_BIND(dlSymbol, dlSymbol)
VMI_BIND(dlClose, dlClose)

// Memory-model components: the plain and the hierarchical name are one engine function
// (slot_adapters.cpp).
vmiSlotFn_mmcGetName vmiAdaptMmcGetComponentName;
VMI_BIND(mmcGetName, vmiAdaptMmcGetComponentName)
VMI_BIND(mmcGetHierName, vmiAdaptMmcGetComponentName)
