// Consistency checks of a domain's region store and pages, used after every step of the tests.
#pragma once

#include <string>

#include "memory/memory.h"

// Empty when the domain is consistent, else a description of the first fault found.
std::string memCheckDomain(memDomain *domain);
