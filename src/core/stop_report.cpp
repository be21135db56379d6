// The report of a processor that stopped with an unhandled memory, fetch or arithmetic
// exception: where it stopped, why, and whether the model could have handled it.
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "core/pc_query.h"
#include "core/pc_stop.h"

namespace {

// Explains an abnormal stop to the user through iMessage. pcReportAbnormalTermination takes the
// stop reason from the processor's core record and looks it up in a table that gives each listed
// reason a message id, a format and the kind of arguments the format takes. A match prints the
// instruction at the stop and then the cause, filled from the fault data in the scheduling info. A
// closing note, chosen separately by the termination type, says why the exception was not handled
// by the model.
struct ReasonLine {
    pcStopReason reason;
    const char *id;
    const char *format;
    enum Args { ADDRESS, SIZE_ADDRESS, SIZE_ADDRESS_NAME, DESCRIPTION } args;
};

// The args value must agree with the conversions in format, in type and order, because the
// compiler cannot check a format that comes from a table. SIZE_ADDRESS, for example, needs %d
// before %lx.
const ReasonLine reasonLines[] = {
    {PC_SR_RD_PRIV, "PC_RPX", "No read access at 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_WR_PRIV, "PC_WPX", "No write access at 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_RD_ALIGN, "PC_RAX", "Misaligned %d-byte read from 0x%lx", ReasonLine::SIZE_ADDRESS},
    {PC_SR_WR_ALIGN, "PC_WAX", "Misaligned %d-byte write to 0x%lx", ReasonLine::SIZE_ADDRESS},
    {PC_SR_RD_ALIGN_SNAP, "PC_BAXPC",
     "Misaligned %d-byte read from 0x%lx for processor '%s' must not modify program counter when "
     "indicating address should be snapped",
     ReasonLine::SIZE_ADDRESS_NAME},
    {PC_SR_WR_ALIGN_SNAP, "PC_BAXPC",
     "Misaligned %d-byte write to 0x%lx for processor '%s' must not modify program counter when "
     "indicating address should be snapped",
     ReasonLine::SIZE_ADDRESS_NAME},
    {PC_SR_FE_PRIV, "PC_FPX", "No execute permission at 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_FE_UNMAPPED, "PC_FUX", "Executing at unmapped address 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_FE_UNINIT, "PC_FIX", "Executing at uninitialized address 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_ARITH, "PC_AEX", "Arithmetic exception (%s)", ReasonLine::DESCRIPTION},
    {PC_SR_ARITH_SKIP, "PC_UEX", "Unable to skip instruction and resume after exception (%s)",
     ReasonLine::DESCRIPTION},
    {PC_SR_RD_DEVICE, "PC_RDV", "Read device at 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_WR_DEVICE, "PC_WDV", "Write device at 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_RD_ABORT, "PC_RDX", "Read abort at 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_WR_ABORT, "PC_WRX", "Write abort at 0x%lx", ReasonLine::ADDRESS},
    {PC_SR_FE_ABORT, "PC_FDX", "Fetch abort at 0x%lx", ReasonLine::ADDRESS},
};

} // namespace

void pcReportAbnormalTermination(vmiProcessorP processor) {
    const pcCoreSchedInfo *info = pcGetCoreSchedInfo(processor);
    pcStopReason reason = (pcStopReason)pcGetProcCore(processor)->stopReason;
    const char *name = pcGetName(processor);
    for (const ReasonLine &line : reasonLines) {
        // A reason without a row prints neither the instruction nor a cause, but the note after
        // the loop is still considered.
        if (line.reason != reason) {
            continue;
        }
        uint32_t remainder = 0;
        // The message shows the grain PC, while the disassembly is taken at the full PC; the two
        // come from separate calls.
        uint64_t grainPC = pcGetGrainPC(processor, &remainder);
        const char *text = pcDisassemble(processor, pcGetFullPC(processor), 0);
        if (pcIsPSE(processor)) {
            iMessage("P", "PC_PSX", "PSE '%s' 0x%lx: %s", name, grainPC, text);
        } else {
            iMessage("P", "PC_PRX", "Processor '%s' 0x%lx: %s", name, grainPC, text);
        }
        // Narrowed to int because the formats print the size with %d.
        int size = (int)info->faultSize;
        uint64_t address = info->faultAddress;
        // A null description must not reach %s, so the text then reads "Arithmetic exception
        // (unknown)".
        const char *description = info->arithDescription ? info->arithDescription : "unknown";
        switch (line.args) {
        case ReasonLine::ADDRESS: iMessage("P", line.id, line.format, address); break;
        case ReasonLine::SIZE_ADDRESS: iMessage("P", line.id, line.format, size, address); break;
        case ReasonLine::SIZE_ADDRESS_NAME:
            iMessage("P", line.id, line.format, size, address, name);
            break;
        case ReasonLine::DESCRIPTION: iMessage("P", line.id, line.format, description); break;
        }
        // Reasons are unique in the table, so the search ends at the first match.
        break;
    }
    // Type 1 means the model lacks a handler; types 2 and 3 mean simulated exceptions are off,
    // with 3 worded for fetches from uninitialized memory. Other values add no note.
    switch (pcGetTerminationType(processor)) {
    case 1:
        iMessage("P", "PC_NHI",
                 "NOTE: processor %s does not implement a handler for this exception type.", name);
        break;
    case 2:
        iMessage("P", "PC_SED",
                 "NOTE: simulated exceptions are not enabled on processor %s. If an application "
                 "is being simulated that requires simulated exception support (to map memory on "
                 "demand using an MMU, for example) please ensure simulated exceptions are "
                 "enabled for correct behavior.",
                 name);
        break;
    case 3:
        iMessage("P", "PC_FUM",
                 "NOTE: simulated exceptions are not enabled on processor %s. To continue "
                 "execution when fetching from uninitialized memory, please ensure simulated "
                 "exceptions are enabled.",
                 name);
        break;
    default: break;
    }
}
