// The delay-slot morphing of the block translation driver, which is not part of the build yet.
#include "common/message.h"
#include "nmi/nmi_driver.h"

uint32_t nmiMorphDelaySlotInstructions(uint8_t, uint64_t *) {
    ZLK_ABORT("%s", "nmiMorphDelaySlotInstructions: delay-slot morphing is not available");
}
