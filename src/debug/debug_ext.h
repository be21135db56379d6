// What the view-object tree asks of other subsystems.
#pragma once

// Suspends a parallel worker thread until it runs alone.
void dvExtThreadSuspend(void);
