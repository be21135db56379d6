/*
 * A host written in C against the published interface alone: it loads the C module model by
 * path, runs its program to the watchpoint and on to the end, and checks what it sees. It
 * prints one line per failed check and exits with status 1 when there was one.
 */
#include <stdio.h>
#include <string.h>

#include "cmodule.h"

extern const vfsImage zlkBuiltinImages[];

static int failures;

static void check(bool good, const char *what) {
    if (!good) {
        printf("FAILED: %s\n", what);
        failures++;
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        printf("usage: %s module program\n", argv[0]);
        return 2;
    }
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    nlModuleP root = opRootModuleNew(NULL, "top", NULL);
    nlModuleP sub =
        opModuleNew(root, argv[1], "sub", NULL, opParamStringSet(NULL, "program", argv[2]));
    cmoduleState *s = (cmoduleState *)opModuleObject(sub);
    check(s && s->cpu && s->watch, "the module built its platform");
    if (!s || !s->cpu) {
        return 1;
    }
    opRootModulePreSimulate(root);

    /* The write of the result stops the processor at the watchpoint. */
    nlProcessorP stopped = opRootModuleSimulate(root);
    check(stopped == s->cpu, "the processor stopped");
    check(opProcessorStopReason(s->cpu) == NL_SR_WATCHPOINT, "at a watchpoint");
    check(s->writesSeen == 1 && s->writtenAt == CMODULE_RESULT, "the module saw the write");
    nlWatchpointP triggered = opRootModuleWatchpointNext(root);
    check(triggered == s->watch, "the root lists the watchpoint");
    check(opWatchpointAddressLo(triggered) == CMODULE_RESULT &&
              opWatchpointAddressHi(triggered) == CMODULE_RESULT + 3,
          "its range");
    check(opWatchpointUserData(triggered) == s, "its user data");
    check(opWatchpointTriggeredBy(triggered) == s->cpu, "the processor that triggered it");
    opWatchpointReset(triggered);
    opWatchpointDelete(triggered);

    /* The rest of the program runs to its exit. */
    opRootModuleSimulate(root);
    uint32_t result = 0;
    check(opBusRead(s->bus, NULL, CMODULE_RESULT, &result, 4) && result == 0x11223349u,
          "the program's result");
    check(s->writesSeen == 1, "a deleted watchpoint sees no more");

    /* Names of the enumerations, the foundation's included. */
    check(strcmp(nlFlagTypeAsString(NL_FT_FC_ARGV), "NL_FT_FC_ARGV") == 0, "nlFlagTypeAsString");
    check(strcmp(nlArgClassAsString(NL_AC_ENG), "NL_AC_ENG") == 0, "nlArgClassAsString");
    check(strcmp(nlPrivAsString(NL_PRIV_RX), "NL_PRIV_RX") == 0, "nlPrivAsString");
    check(strcmp(nlBusPortTypeAsString(NL_SLAVE), "NL_SLAVE") == 0, "nlBusPortTypeAsString");
    check(opiProcessorProcessor((nlProcRootP)nlObjectParent((nlObjectP)s->cpu)) == s->cpu,
          "the first processor of the processor's root");

    uint32_t errors = opErrors();
    opSessionTerminate();
    check(errors == 0, "no error was reported");
    printf("%s\n", failures ? "host: failed" : "host: all checks passed");
    return failures ? 1 : 0;
}
