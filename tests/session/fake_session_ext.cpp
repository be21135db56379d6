// Test stand-in for model search: records the requests.
#include "fake_session_ext.h"

#include "session/session_ext.h"

std::vector<std::string> fakeLibraryCalls;

void cfExtAddLibraryRoot(const char *path) {
    fakeLibraryCalls.push_back(std::string("root ") + path);
}
void cfExtShowLibrary(uint32_t kind) { fakeLibraryCalls.push_back("show " + std::to_string(kind)); }
void cfExtShowVendors(void) { fakeLibraryCalls.push_back("vendors"); }
void cfExtResetLibrarySearch(void) { fakeLibraryCalls.push_back("reset"); }
