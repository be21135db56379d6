// The processor forwarders of program loading for tests that load files without processors:
// reaching one is a fault of the test.
#include <cstdlib>
#include <cstdio>

#include "objfile/objfile_ext.h"

namespace {
// Being [[noreturn]], it lets the forwarders below that have a result omit a return statement. The
// abort ends the whole test program, not just the running test.
[[noreturn]] void noProcessor(const char *name) {
    fprintf(stderr, "%s: these tests have no processor\n", name);
    abort();
}
} // namespace

// Passes __func__ so the message names the forwarder that was reached. These are the same
// functions that fake_objfile_ext.cpp defines, so a test program can link one of the two files but
// not both.
void **ofdExtGetProcessorObjFileChain(vmiProcessorP) { noProcessor(__func__); }
uint32_t ofdExtGetProcessorCodeEndian(vmiProcessorP) { noProcessor(__func__); }
uint32_t ofdExtGetProcessorDataEndian(vmiProcessorP) { noProcessor(__func__); }
const void *ofdExtGetProcInfo(vmiProcessorP) { noProcessor(__func__); }
const char *ofdExtGetProcessorName(vmiProcessorP) { noProcessor(__func__); }
const char *ofdExtGetScope(vmiProcessorP, void **) { noProcessor(__func__); }
bool ofdExtActiveScope(vmiProcessorP, void **) { noProcessor(__func__); }
bool ofdExtUpdateScope(vmiProcessorP, void **, const char *) { noProcessor(__func__); }
memDomain *ofdExtGetCodeDomain(vmiProcessorP) { noProcessor(__func__); }
memDomain *ofdExtGetDataDomain(vmiProcessorP) { noProcessor(__func__); }
memDomain *ofdExtGetExternalCodeDomain(vmiProcessorP) { noProcessor(__func__); }
memDomain *ofdExtGetExternalDataDomain(vmiProcessorP) { noProcessor(__func__); }
vmiProcessorP ofdExtGetLeafProcessor(vmiProcessorP) { noProcessor(__func__); }
