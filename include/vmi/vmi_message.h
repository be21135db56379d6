/*
 * Messages of models: every line a model prints goes through its binding table to the engine's
 * message writer, so that a model's messages and the engine's are counted, filtered and logged
 * alike.
 */
#ifndef VMI_MESSAGE_H
#define VMI_MESSAGE_H

#include "vmi/vmi_types.h"

VMI_BEGIN_DECLS

/* The severity's first letter selects the kind: A, E, F, I, P, T, W and a are kept, anything
   else (and a null severity) is reported as an error "E". */
void vmiMessage(const char *severity, const char *id, const char *format, ...) VMI_PRINTF(3, 4);
void vmiVMessage(const char *severity, const char *id, const char *format, va_list ap)
    VMI_PRINTF(3, 0);
void vmiPrintf(const char *format, ...) VMI_PRINTF(1, 2);
void vmiVPrintf(const char *format, va_list ap) VMI_PRINTF(1, 0);
/* Reports an internal failure of the model and ends the run. */
void vmiAbort(const char *id, const char *format, ...) VMI_PRINTF(2, 3) VMI_NORETURN;

/* The severity vmiMessage passes on for the one given. */
const char *vmiMessageSeverity(const char *severity);

VMI_END_DECLS

#endif /* VMI_MESSAGE_H */
