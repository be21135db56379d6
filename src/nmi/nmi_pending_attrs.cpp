// Register recording of the instruction-attributes service, which is not part of the build yet;
// it is reached only while instruction attributes are computed.
#include "common/message.h"
#include "nmi/nmimt.h"

void nmiRegReadImpl(nmiRegDescCP) {
    ZLK_ABORT("%s", "nmiRegReadImpl: instruction attributes are not available");
}

void nmiRegWriteImpl(nmiRegDescCP) {
    ZLK_ABORT("%s", "nmiRegWriteImpl: instruction attributes are not available");
}
