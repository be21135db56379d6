/* Bad pointers given to the proxy kernel's own path calls (common/pk_efault.inc). */
#define PK_CALLS
#include "pk_efault.inc"
