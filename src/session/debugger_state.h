// Where a debugger may save and restore the platform state. Any local process can connect to the
// debug port, so the paths it names are confined: below the working directory (or the directory
// the user allowed), never through a symbolic link out of it, and an existing file is replaced
// only when the user asked for it.
#pragma once

#include <string>

// directory: the allowed directory, or NULL for the working directory at the time of the request;
// replace: saving may replace an existing regular file.
void sessSetDebuggerStatePolicy(const char *directory, bool replace);

// The path to use for a save (forSave) or a restore by a debugger, or false with a warning that
// names the reason.
bool sessDebuggerStatePath(const char *path, bool forSave, std::string *resolved);
