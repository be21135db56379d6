/* Bad pointers given to the Linux system calls (common/pk_efault.inc). */
#include "pk_efault.inc"
