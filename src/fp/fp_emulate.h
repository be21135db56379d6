// The floating-point emulation as the rest of the engine sees it: interned operation
// descriptors, the lane runners models call, the entry points translated code calls, and the
// x87 underflow fix-up of the host signal handler.
#pragma once

#include <cstdint>

#include "fp/fp_types.h"
#include "host/tos_signal.h"

// Descriptor getters: null when no table row serves the request.
const pcFPOpDesc *pcGetFConvertDesc(vmiProcessorP processor, uint8_t lanes, uint32_t destType,
                                    uint32_t srcType, const pcFPUConfig *config, uint8_t rounding,
                                    uint8_t compound);
const pcFPOpDesc *pcGetFUnopDesc(vmiProcessorP processor, uint32_t type, uint8_t lanes,
                                 uint32_t op, const pcFPUConfig *config, uint8_t rounding,
                                 uint8_t compound);
const pcFPOpDesc *pcGetFBinopDesc(vmiProcessorP processor, uint32_t type, uint8_t lanes,
                                  uint32_t op, const pcFPUConfig *config, uint8_t rounding,
                                  uint8_t compound);
const pcFPOpDesc *pcGetFTernopDesc(vmiProcessorP processor, uint32_t type, uint8_t lanes,
                                   uint32_t op, const pcFPUConfig *config, uint8_t rounding,
                                   uint8_t unfused, uint8_t compound);
const pcFPOpDesc *pcGetFCompareDesc(vmiProcessorP processor, uint8_t resultBits, uint32_t type,
                                    uint8_t lanes, uint8_t quiet, uint32_t valueUN,
                                    uint32_t valueEQ, uint32_t valueLT, uint32_t valueGT,
                                    const pcFPUConfig *config, uint8_t compound);

// Lane runners for model code: the result and operands may be the same array.
uint8_t pcFConvertSimdRR(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                         const void *operand0, uint8_t *flags);
uint8_t pcFUnopSimdRR(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                      const void *operand0, uint8_t *flags);
uint8_t pcFBinopSimdRRR(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                        const void *operand0, const void *operand1, uint8_t *flags);
uint8_t pcFTernopSimdRRRR(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                          const void *operand0, const void *operand1, const void *operand2,
                          uint8_t *flags);
uint8_t pcFCompareSimdRRC(vmiProcessorP processor, const pcFPOpDesc *desc, void *results,
                          const void *operand0, const void *operand1, uint8_t *flags);

// Entry points of translated code. All return 0, or non-zero when exception handling set the
// processor's PC (then neither results nor flags were stored).
uint32_t pcEmulateFU(vmiProcessorP processor, const pcFPResolvedArgs *record);
uint32_t pcEmulateFP(vmiProcessorP processor, const pcFPEncodedArgs *record);
uint32_t pcResultFU16(vmiProcessorP processor, const pcFPResolvedArgs *record, uint16_t *native);
uint32_t pcResultFU32(vmiProcessorP processor, const pcFPResolvedArgs *record, uint32_t *native);
uint32_t pcResultFU64(vmiProcessorP processor, const pcFPResolvedArgs *record, uint64_t *native);
uint32_t pcResultFUBF16(vmiProcessorP processor, const pcFPResolvedArgs *record, uint16_t *native);
uint32_t pcResultFP16(vmiProcessorP processor, const pcFPEncodedArgs *record, uint16_t *native);
uint32_t pcResultFP32(vmiProcessorP processor, const pcFPEncodedArgs *record, uint32_t *native);
uint32_t pcResultFP64(vmiProcessorP processor, const pcFPEncodedArgs *record, uint64_t *native);
uint32_t pcResultFPBF16(vmiProcessorP processor, const pcFPEncodedArgs *record, uint16_t *native);

// Result fix-up of natively computed lanes.
uint32_t resultFU16(vmiProcessorP processor, const pcFPOpDesc *desc, const pcFPArgs *args,
                    uint16_t *native);
uint32_t resultFU32(vmiProcessorP processor, const pcFPOpDesc *desc, const pcFPArgs *args,
                    uint32_t *native);
uint32_t resultFU64(vmiProcessorP processor, const pcFPOpDesc *desc, const pcFPArgs *args,
                    uint64_t *native);
uint32_t resultFUBF16(vmiProcessorP processor, const pcFPOpDesc *desc, const pcFPArgs *args,
                      uint16_t *native);

// Called by the host SIGFPE handler for an x87 underflow trap of translated code: the trapping
// instruction runs again with underflow masked.
void pcHandleX87Underflow(vmiProcessorP processor, tosSigContextP context);
