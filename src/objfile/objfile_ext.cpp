// Until the memory model, the processor core and the virtual files are on the build, each
// forwarder ends the run with an internal abort naming what is missing.
#include "objfile/objfile_ext.h"

#include "common/message.h"

#define OFD_MISSING(function, what) ZLK_ABORT("%s: %s is not built", function, what)

uint64_t ofdExtGetDomainAddressMask(memDomain *) { OFD_MISSING(__func__, "the memory model"); }
uint32_t ofdExtGetDomainAddressBits(memDomain *) { OFD_MISSING(__func__, "the memory model"); }
ofdObjDescP *ofdExtGetDomainObjFileChain(memDomain *) { OFD_MISSING(__func__, "the memory model"); }
uint32_t ofdExtWriteNByteDomain(memDomain *, uint64_t, const void *, uint32_t) {
    OFD_MISSING(__func__, "the memory model");
}
bool ofdExtSetProtection(memDomain *, uint64_t, uint64_t, uint32_t, const char *) {
    OFD_MISSING(__func__, "the memory model");
}
bool ofdExtGetUnmappedRegion(memDomain *, uint64_t, uint64_t, uint64_t *, uint64_t *) {
    OFD_MISSING(__func__, "the memory model");
}
bool ofdExtMapToDomain(memDomain *, memDomain *, uint64_t *) {
    OFD_MISSING(__func__, "the memory model");
}

ofdObjDescP *ofdExtGetProcessorObjFileChain(vmiProcessorP) {
    OFD_MISSING(__func__, "the processor core");
}
uint32_t ofdExtGetProcessorCodeEndian(vmiProcessorP) { OFD_MISSING(__func__, "the processor core"); }
uint32_t ofdExtGetProcessorDataEndian(vmiProcessorP) { OFD_MISSING(__func__, "the processor core"); }
const void *ofdExtGetProcInfo(vmiProcessorP) { OFD_MISSING(__func__, "the processor core"); }
const char *ofdExtGetProcessorName(vmiProcessorP) { OFD_MISSING(__func__, "the processor core"); }
const char *ofdExtGetScope(vmiProcessorP, void **) { OFD_MISSING(__func__, "the processor core"); }
bool ofdExtActiveScope(vmiProcessorP, void **) { OFD_MISSING(__func__, "the processor core"); }
bool ofdExtUpdateScope(vmiProcessorP, void **, const char *) {
    OFD_MISSING(__func__, "the processor core");
}
memDomain *ofdExtGetCodeDomain(vmiProcessorP) { OFD_MISSING(__func__, "the processor core"); }
memDomain *ofdExtGetDataDomain(vmiProcessorP) { OFD_MISSING(__func__, "the processor core"); }
memDomain *ofdExtGetExternalCodeDomain(vmiProcessorP) {
    OFD_MISSING(__func__, "the processor core");
}
memDomain *ofdExtGetExternalDataDomain(vmiProcessorP) {
    OFD_MISSING(__func__, "the processor core");
}
vmiProcessorP ofdExtGetLeafProcessor(vmiProcessorP) { OFD_MISSING(__func__, "the processor core"); }

bool ofdExtIsVirtual(const char *) { OFD_MISSING(__func__, "the model interface's virtual files"); }
const char *ofdExtOpenVirtual(const char *) {
    OFD_MISSING(__func__, "the model interface's virtual files");
}
void ofdExtCloseVirtual(const char *) {
    OFD_MISSING(__func__, "the model interface's virtual files");
}
