// Test stand-in for the subsystems behind the platform's forwarders: a processor handle is the
// core's full name, and a model's ports are the names listed in fakeModelBusPorts.
#include "fake_platform_ext.h"

#include "platform/platform_ext.h"

int fakePortCopies;
std::vector<const char *> fakeModelBusPorts;

const char *nlExtProcessorCoreName(void *vmiProc) { return static_cast<const char *>(vmiProc); }

void nlExtProcRootCopyBusPorts(nlProcRootP procRoot) {
    fakePortCopies++;
    for (const char *name : fakeModelBusPorts) {
        nlBusPortP port = nlBusPortNewObject();
        nlBusPortSetName(port, name);
        port->parent = procRoot;
        port->rootModule = procRoot->rootModule;
        nlProcRootAddBusPort(procRoot, port);
    }
}

void nlExtProcRootCopyNetPorts(nlProcRootP) { fakePortCopies++; }
void nlExtProcRootCopyFIFOPorts(nlProcRootP) { fakePortCopies++; }
void nlExtMMCCopyBusPorts(nlMMCP) { fakePortCopies++; }
