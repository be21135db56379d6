// What model search needs of the control files.
#pragma once

// Applies the first matching mapping of VLNV names ("vlnvmap") to the four fields, reporting
// it when verbose is set.
void vlnvExtRemap(const char **vendor, const char **library, const char **name,
                  const char **version, bool verbose);
