// Forwarders from the foundation to the processor core.
#pragma once

typedef struct vmiProcessorS *vmiProcessorP;

// Makes the processor current on the calling thread; returns the previous one or NULL.
vmiProcessorP cmdExtSetCurrentProcessor(vmiProcessorP processor);
