// Slots served by the view-object tree.
#pragma once

#include "debug/view_object.h"
#include "vmi/ext/slot_binding.h"

namespace viewSlots {

// Objects and events of models carry no key of their own.
inline vmiViewObjectP addObject(vmiViewObjectP parent, const char *name, const char *description) {
    // The slot's type has three parameters and VMI_BIND needs an exact match, so this wrapper
    // supplies the fourth argument, a key of 0.
    return dvAddObject(parent, name, description, 0);
}
// Fills in the fourth argument in the same way, so that the event slot's three-parameter type
// fits.
inline vmiViewEventP addEvent(vmiViewObjectP object, const char *name, const char *description) {
    return dvAddEvent(object, name, description, 0);
}

} // namespace viewSlots

// Each line specialises vmiBound for one slot and initialises a pointer of the slot's type, so a
// function with a different parameter or return type stops the build. The lines must be seen
// before vmiSlotBinding is instantiated for their slots, because a specialisation that follows its
// first use is ill-formed. Binding one slot twice is a redefinition error.
VMI_BIND(addViewObject, viewSlots::addObject)
VMI_BIND(setViewObjectUserData, dvSetObjectClientData)
VMI_BIND(getViewObjectUserData, dvGetObjectClientData)
VMI_BIND(setViewObjectConstValue, dvSetObjectConstValue)
VMI_BIND(setViewObjectRefValue, dvSetObjectRefValue)
VMI_BIND(setViewObjectValueCallback, dvSetObjectValueCallback)
VMI_BIND(addViewAction, dvAddAction)
VMI_BIND(addViewEvent, viewSlots::addEvent)
VMI_BIND(nextViewEvent, dvNextEvent)
VMI_BIND(deleteViewObject, dvDeleteObject)
VMI_BIND(addViewObjectNotificationCallback, dvAddObjectNotificationCallback)
VMI_BIND(removeViewObjectNotificationCallback, dvRemoveObjectNotificationCallback)
VMI_BIND(addViewEventNotificationCallback, dvAddEventNotificationCallback)
VMI_BIND(removeViewEventNotificationCallback, dvRemoveEventNotificationCallback)
VMI_BIND(addViewEventListener, dvAddEventListener)
VMI_BIND(removeViewEventListener, dvRemoveEventListener)
VMI_BIND(getViewObjectName, dvGetObjectName)
VMI_BIND(getViewObjectDescription, dvGetObjectDescription)
VMI_BIND(getViewObjectPath, dvGetObjectPath)
VMI_BIND(getViewObjectValue, dvGetObjectValue)
VMI_BIND(getViewObjectValueString, dvGetObjectValueStringBuffer)
VMI_BIND(getViewObjectParent, dvGetObjectParent)
VMI_BIND(getViewObjectChild, dvGetObjectChild)
VMI_BIND(getViewObjectSibling, dvGetObjectSibling)
VMI_BIND(getViewEventName, dvGetEventName)
VMI_BIND(getViewEventDescription, dvGetEventDescription)
VMI_BIND(getViewEventPath, dvGetEventPath)
VMI_BIND(getViewEventParent, dvGetEventParent)
