// Slots served by the foundation: messages, range tables, the save/restore stream and the
// arguments of model commands.
#pragma once

#include "common/message.h"
#include "common/model_command.h"
#include "common/range_table.h"
#include "common/save_restore.h"
#include "vmi/ext/slot_binding.h"

// findArgValue reads an array of one type through a pointer to the other. Equal sizes keep the
// array stride right from the second element on, and equal offsets keep value and given in place;
// a change to either struct that breaks this stops the build.
static_assert(sizeof(vmiCommandArgValue) == sizeof(cmdArgValue) &&
              offsetof(vmiCommandArgValue, value) == offsetof(cmdArgValue, value) &&
              offsetof(vmiCommandArgValue, given) == offsetof(cmdArgValue, given));

namespace foundationSlots {

// Range tables of models are counted host allocations.
inline void newRangeTable(vmiRangeTablePP table) { rangeTableAlloc(table, nullptr); }

// The array is cast rather than copied, so values must point to at least count elements.
inline vmiCommandArgValueP findArgValue(Uns32 count, vmiCommandArgValueP values, const char *name) {
    return reinterpret_cast<vmiCommandArgValueP>(
        cmdFindArgValue(count, reinterpret_cast<cmdArgValue *>(values), name));
}

} // namespace foundationSlots

// Adapters are bound for two slots here, newRangeTable and findCommandArg; the others name engine
// functions directly, which must keep the exact slot type.
VMI_BIND(vPrintf, iVPrintf)
VMI_BIND(vAbort, iVUserAbort)
VMI_BIND(newRangeTable, foundationSlots::newRangeTable)
VMI_BIND(freeRangeTable, rangeTableFree)
VMI_BIND(insertRangeEntry, rangeInsert)
VMI_BIND(removeRangeEntry, rangeRemove)
VMI_BIND(getFirstRangeEntry, rangeFindFirst)
VMI_BIND(getNextRangeEntry, rangeFindNext)
VMI_BIND(getRangeEntryLow, rangeGetLow)
VMI_BIND(getRangeEntryHigh, rangeGetHigh)
VMI_BIND(getRangeEntryUserData, rangeGetUserData)
VMI_BIND(setRangeEntryUserData, rangeSetUserData)
VMI_BIND(findCommandArg, foundationSlots::findArgValue)
VMI_BIND(save, srSaveValue)
VMI_BIND(restore, srRestoreValue)
VMI_BIND(saveElement, srSaveElement)
VMI_BIND(restoreElement, srRestoreElement)
