// The temporary directory that holds the built-in model images while the product runs. The
// session removes it when the process ends through its exit path; a guard process removes it
// when the product ends any other way (a signal, an abort, a kill).
#pragma once

// Starts the guard for directory (nothing when directory is NULL). The guard waits until every
// copy of the product's end of a pipe is closed, which happens however the product ends.
void productGuardModelDirectory(const char *directory);
