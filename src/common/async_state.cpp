/*
 * Holds the single definition of the host-thread state, which starts at 0.
 */
#include "common/async_state.h"

uint32_t asyncStateCurrent = 0;
