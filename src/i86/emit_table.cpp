// The emitter table: one row per intermediate opcode, made from the opcode list so that its order
// is the opcode order by construction.
#include "i86/emit_driver.h"
#include "i86/emitters.h"

#include "nmi/nmi_node.h"

namespace {

constexpr int32_t writeBackAction(nmiType t) {
    switch (t) {
    case NMI_IDLE:
    case NMI_ATOMIC:
    case NMI_RETURN_I:
    case NMI_RETURN_D:
    case NMI_COUNTDOWN:
        return 2;
    case NMI_CONN_GET_RB:
    case NMI_CONN_GET_RNB:
    case NMI_CONN_PUT_RB:
    case NMI_CONN_PUT_RNB:
        return 1;
    default:
        return 0;
    }
}

constexpr int32_t fpStateAction(nmiType t) {
    switch (t) {
    case NMI_CALL:
    case NMI_IDLE:
    case NMI_ATOMIC:
    case NMI_RETURN_I:
    case NMI_RETURN_D:
    case NMI_COUNTDOWN:
    case NMI_CONN_GET_RB:
    case NMI_CONN_GET_RNB:
    case NMI_CONN_PUT_RB:
    case NMI_CONN_PUT_RNB:
        return 2;
    default:
        return 0;
    }
}

} // namespace

const i86CBRow i86CBArray[NMI_TYPE_COUNT] = {
#define NMI_OP(op, ...) {writeBackAction(NMI_##op), fpStateAction(NMI_##op), emit_##op, #op},
#include "nmi/nmi_ops.def"
#undef NMI_OP
};
