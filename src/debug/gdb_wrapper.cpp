// Not built yet: each function ends the run naming itself.
#include "debug/gdb_wrapper.h"

#include "common/message.h"

gdbwProcessP gdbwCreateProcess(const char *gdbPath, const char *gdbFlags, const char *initCommands,
                               const char *executable, const char *processorName,
                               uint64_t loadOffset) { ZLK_ABORT("%s", __func__); }
bool gdbwAttachTarget(gdbwProcessP gdb, vmiProcessorP processor, void *consoleOwner) { ZLK_ABORT("%s", __func__); }
void gdbwDetachTarget(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
void gdbwExit(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
bool gdbwIsTargetRunning(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
uint32_t gdbwStopTarget(gdbwProcessP gdb, uint32_t reason, bool quiet) { ZLK_ABORT("%s", __func__); }
void gdbwRefresh(gdbwProcessP gdb, bool quiet) { ZLK_ABORT("%s", __func__); }
bool gdbwExpired(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
int gdbwGetPID(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
uint32_t gdbwGetMILevel(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
uint32_t gdbwGetMIState(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
void gdbwInstallMemNotifier(gdbwProcessP gdb, gdbwExtMemNotifierFn notifier) { ZLK_ABORT("%s", __func__); }
bool gdbwIsTargetSingleSteppingInstruction(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
const char *gdbwGetStopRecord(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
bool gdbwContinue(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwStep(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwNext(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwStepInstruction(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwNextInstruction(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwAdvance(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwUntil(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwFinish(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwJump(gdbwProcessP gdb, const char *argument) { ZLK_ABORT("%s", __func__); }
bool gdbwEvaluateExpression(gdbwProcessP gdb, const char *expression, stringVar result,
                            bool quietErrors) { ZLK_ABORT("%s", __func__); }
uint32_t gdbwEvaluateCodeLocation(gdbwProcessP gdb, const char *location, uint32_t ignored,
                                  uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                  stringVar fullName, stringVar function, uint32_t *line,
                                  bool quiet) { ZLK_ABORT("%s", __func__); }
bool gdbwFrameInfo(gdbwProcessP gdb, gdbwFrameInfoS *info) { ZLK_ABORT("%s", __func__); }
void gdbwBacktrace(gdbwProcessP gdb, bool stopAtTopOfStack) { ZLK_ABORT("%s", __func__); }
bool gdbwGetDisassemblyAddressRange(gdbwProcessP gdb, const char *command, uint64_t *low,
                                    uint64_t *high) { ZLK_ABORT("%s", __func__); }
bool gdbwAddSymbolFile(gdbwProcessP gdb, const char *path, const char *offset,
                       const char *sections, bool quiet) { ZLK_ABORT("%s", __func__); }
bool gdbwLoadSymbolFile(gdbwProcessP gdb, const char *path, bool quiet) { ZLK_ABORT("%s", __func__); }
void gdbwAddSourcePath(gdbwProcessP gdb, const char *directory) { ZLK_ABORT("%s", __func__); }
void gdbwClearSourcePath(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
bool gdbwExecuteCommand(gdbwProcessP gdb, const char *text, bool rawMI, bool noWriteNotify,
                        bool readErrors, char **consoleText) { ZLK_ABORT("%s", __func__); }
bool gdbwExecuteMICommand(gdbwProcessP gdb, const char *text, char **record, char **consoleText) { ZLK_ABORT("%s", __func__); }
void gdbwShowRegisters(gdbwProcessP gdb) { ZLK_ABORT("%s", __func__); }
void gdbwDisassemble(gdbwProcessP gdb, const char *from, const char *to) { ZLK_ABORT("%s", __func__); }
void gdbwShowMemory(gdbwProcessP gdb, const char *arguments) { ZLK_ABORT("%s", __func__); }
void gdbwFreeResponseString(char *text) { ZLK_ABORT("%s", __func__); }
void gdbwConsoleOutput(gdbwProcessP gdb, const char *text) { ZLK_ABORT("%s", __func__); }
void gdbwErrorOutput(gdbwProcessP gdb, const char *text) { ZLK_ABORT("%s", __func__); }
