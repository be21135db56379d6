// Controls of the test stand-in for model search behind the standard flags.
#pragma once

#include <string>
#include <vector>

// What the flags asked of model search, in order: "root <path>", "show <kind>", "vendors",
// "reset".
extern std::vector<std::string> fakeLibraryCalls;
