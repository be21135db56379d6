// What the platform object model asks of other subsystems.
#pragma once

// The processor core's full name of a processor instance handle, or NULL.
const char *nlExtProcessorCoreName(void *vmiProc);
