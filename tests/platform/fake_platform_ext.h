// Controls of the test stand-in behind the platform's forwarders.
#pragma once

#include <vector>

// Number of port-list copies requested so far.
extern int fakePortCopies;
// Names of the bus ports the fake model declares.
extern std::vector<const char *> fakeModelBusPorts;
