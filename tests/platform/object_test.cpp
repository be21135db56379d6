// Platform objects: tags and casts, allocation, strings, append semantics and name tables.
#include <gtest/gtest.h>

#include "platform/nl_names.h"
#include "platform/nl_object.h"
#include "platform_fixture.h"

namespace {

// Exercises the object layer beneath the platform: one-bit kind tags, checked casts, owned
// strings, linked child lists, name lookup and the binding of parameter lists to a parent. Objects
// come from the creator of their kind or from the Platform helper, and are then linked through
// setters and adders. Two kinds of links appear: the general next pointer used by child lists, and
// a separate chain for port connections on a bus. A parameter list may be bound to one parent
// only; a second binding ends the process.
TEST(PlatformObject, TagsFollowTheKindOrder) {
    EXPECT_EQ(NL_OBJ_APPLICATION, 0x1u);
    EXPECT_EQ(NL_OBJ_BUS, 0x4u);
    EXPECT_EQ(NL_OBJ_FORMAL, 0x1000u);
    EXPECT_EQ(NL_OBJ_MODULE, 0x80000u);
    EXPECT_EQ(NL_OBJ_PARAM, 0x10000000u);
    EXPECT_EQ(NL_OBJ_PROCROOT, 0x80000000u);
    // Kinds use bits 0 to 31, for example FORMAL is 1 << 12 and PROCROOT is 1 << 31, so a 33rd
    // kind would not fit in a 32-bit tag.
    EXPECT_EQ(NL_KIND_COUNT, 32);
}

TEST(PlatformObject, NewObjectsAreZeroedAndTagged) {
    nlBusP bus = nlBusNewObject();
    EXPECT_EQ(opiObjectType(bus), NL_OBJ_BUS);
    EXPECT_EQ(bus->next, nullptr);
    EXPECT_EQ(bus->parent, nullptr);
    EXPECT_EQ(bus->rootModule, nullptr);
    EXPECT_EQ(nlBusGetName(bus), nullptr);
    EXPECT_EQ(nlBusGetAddrBits(bus), 0u);
    EXPECT_STREQ(nlObjectTypeString(bus), "BUS");
    EXPECT_STREQ(nlObjectTypeString(nlProcRootNewObject()), "PROCROOT");
    EXPECT_STREQ(nlObjectTypeString(nlPacketnetPortConnNewObject()), "PACKETNETPORTCONN");
}

TEST(PlatformObject, CastsCheckTheTag) {
    nlBusP bus = nlBusNewObject();
    nlMemoryP memory = nlMemoryNewObject();
    EXPECT_EQ(nlCastBus(bus), bus);
    EXPECT_EQ(nlCastBus(memory), nullptr);
    EXPECT_EQ(nlCastBus(nullptr), nullptr);
    EXPECT_EQ(nlCastMemory(memory), memory);
    EXPECT_EQ(opiObjectType(nullptr), 0u);
    EXPECT_STREQ(nlObjectTypeString(nullptr), "NIL");
    nlObjectS odd{};
    odd.tag = 3;
    EXPECT_STREQ(nlObjectTypeString(&odd), "???");
    EXPECT_EQ(nlCastBus(&odd), nullptr);
}

TEST(PlatformObject, StringSettersCopyAndFree) {
    nlBusP bus = nlBusNewObject();
    char text[] = "bus1";
    const char *stored = nlBusSetName(bus, text);
    EXPECT_NE(stored, text);
    // Changing the caller's buffer after the call shows that the object holds its own copy.
    text[0] = 'X';
    EXPECT_STREQ(nlBusGetName(bus), "bus1");
    // The argument is the object's own stored text. The setter has to cope with that, as releasing
    // the old string before copying would read freed memory.
    const char *again = nlBusSetName(bus, nlBusGetName(bus));
    EXPECT_STREQ(again, "bus1");
    EXPECT_EQ(nlBusGetName(bus), again);
    EXPECT_EQ(nlBusSetName(bus, nullptr), nullptr);
    EXPECT_EQ(nlBusGetName(bus), nullptr);
    nlBusOld(bus);
}

TEST(PlatformObject, NameFieldFollowsLeadingFields) {
    nlPeripheralP peripheral = nlPeripheralNewObject();
    // Fields other than the name are filled first, so a generic name lookup that picked the wrong
    // field for this kind would return something other than "uart0".
    nlPeripheralSetVmiProc(peripheral, peripheral);
    nlPeripheralSetPath(peripheral, "p.pse");
    nlPeripheralSetName(peripheral, "uart0");
    EXPECT_STREQ(nlPeripheralGetName(peripheral), "uart0");
    EXPECT_STREQ(nlObjectName(peripheral), "uart0");
    nlPacketnetP packetnet = nlPacketnetNewObject();
    nlPacketnetSetName(packetnet, "eth");
    EXPECT_STREQ(nlObjectName(packetnet), "eth");
}

TEST(PlatformObject, BoolFieldsReadAsZeroOrOne) {
    nlBusPortP port = nlBusPortNewObject();
    nlBusPortSetMustConnect(port, true);
    EXPECT_EQ(nlBusPortGetMustConnect(port), true);
    // The raw field must be exactly 1. A signed one-bit field, for instance, would read back as -1
    // and fail here.
    EXPECT_EQ(port->mustConnect, 1);
    nlBusPortSetMustConnect(port, false);
    EXPECT_EQ(nlBusPortGetMustConnect(port), false);
    nlCommandP command = nlCommandNewObject();
    nlCommandSetNew(command, true);
    EXPECT_TRUE(nlCommandGetNew(command));
}

TEST(PlatformObject, AppendingAChainAppendsItWhole) {
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "b");
    nlParamP first = nlParamNewObject();
    nlParamSetName(first, "a");
    nlBusAddParam(bus, first);
    // The list is already a chain of three nodes. Adding its head to the bus must keep the links
    // behind it, including the unnamed cursor, and place them after "a".
    nlParamP list = p.paramList({"x", "y"}); // cursor, x, y
    nlBusAddParam(bus, list);
    std::vector<std::string> names;
    for (nlParamP param = nlBusGetParamN(bus); param; param = nlParamGetNext(param)) {
        names.push_back(param->name ? param->name : "(cursor)");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "(cursor)", "x", "y"}));
}

TEST(PlatformObject, TailedListsKeepOrderAndTheFirstName) {
    nlModuleP module = nlModuleNewObject();
    // In an empty list the tail points at the head field itself, so the first append fills the
    // head and no special case is needed. The tail points into the module, so a plain byte copy of
    // a module would still refer to the original.
    EXPECT_EQ(module->netsTail, &module->nets);
    EXPECT_EQ(module->netPortsTail, &module->netPorts);
    EXPECT_EQ(module->netPortConnsTail, &module->netPortConns);
    EXPECT_EQ(nlModuleGetNetN(module), nullptr);

    nlNetP a = nlNetNewObject();
    nlNetSetName(a, "n");
    nlNetP b = nlNetNewObject();
    nlNetSetName(b, "n");
    nlNetP c = nlNetNewObject();
    nlNetSetName(c, "other");
    nlModuleAddNet(module, a);
    EXPECT_EQ(nlModuleGetNetN(module), a);
    nlModuleAddNet(module, b);
    nlModuleAddNet(module, c);
    EXPECT_EQ(nlNetGetNext(a), b);
    EXPECT_EQ(nlNetGetNext(b), c);
    // Two nets are called "n"; the lookup returns the one added first.
    EXPECT_EQ(nlModuleFindNetBySymbol(module, "n"), a);
    EXPECT_EQ(nlModuleFindNetBySymbol(module, "other"), c);
    // The symbol is compared literally and is not a pattern, so "n*" does not find "n".
    EXPECT_EQ(nlModuleFindNetBySymbol(module, "n*"), nullptr);

    nlBusPortP port = nlBusPortNewObject();
    nlMMRegisterP reg = nlMMRegisterNewObject();
    nlMMRegisterSetName(reg, "ctrl");
    nlBusPortAddMMRegister(port, reg);
    EXPECT_EQ(nlBusPortFindMMRegisterBySymbol(port, "ctrl"), reg);
    nlPeripheralP peripheral = nlPeripheralNewObject();
    EXPECT_EQ(peripheral->netPortsTail, &peripheral->netPorts);
    EXPECT_EQ(nlPeripheralFindNetPortBySymbol(peripheral, "irq"), nullptr);
}

TEST(PlatformObject, ChainsAreNotLists) {
    nlBusP bus = nlBusNewObject();
    nlBusPortConnP c1 = nlBusPortConnNewObject();
    nlBusPortConnP c2 = nlBusPortConnNewObject();
    // Connections on a bus are chained by their own link, here c2 to c1. The general next pointer
    // stays null, so walking it from c2 would miss c1.
    nlBusPortConnSetNextPortConnOnBus(c2, c1);
    nlBusSetBusPortConns(bus, c2);
    EXPECT_EQ(nlBusGetBusPortConns(bus), c2);
    EXPECT_EQ(nlBusGetBusPortConnN(bus), c2);
    EXPECT_EQ(nlBusPortConnGetNextPortConnOnBus(nlBusGetBusPortConns(bus)), c1);
    EXPECT_EQ(nlBusPortConnGetNext(c2), nullptr);
}

TEST(PlatformObject, ChildRemoveUnlinksOnlyChildren) {
    Platform p;
    nlModuleP top = p.root("top");
    nlModuleP a = p.module(top, "a");
    nlModuleP b = p.module(top, "b");
    nlModuleP stranger = nlModuleNewObject();
    // Removing a module that is not a child must leave the list untouched. Later, removing the
    // head "a" moves the head on to "b", and removing "b" empties the list.
    nlModuleChildRemove(top, stranger);
    EXPECT_EQ(nlModuleGetModuleN(top), a);
    nlModuleChildRemove(top, a);
    EXPECT_EQ(nlModuleGetModuleN(top), b);
    nlModuleChildRemove(top, b);
    EXPECT_EQ(nlModuleGetModuleN(top), nullptr);
}

TEST(PlatformObject, ClassCookieAndHeader) {
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "b");
    int cookie;
    opiObjectClassSet(bus, &cookie);
    // The cookie is kept as a bare pointer and returned unchanged; the object does not look at
    // what it points to.
    EXPECT_EQ(opiObjectClass(bus), &cookie);
    EXPECT_EQ(nlObjectParent(bus), top);
    EXPECT_EQ(nlBusGetParent(bus), top);
    EXPECT_EQ(opiObjectRootModule(bus), top);
    EXPECT_EQ(nlBusGetRootModule(bus), top);
    // A root module is its own root module, so code can ask any object in this tree without
    // treating the root differently.
    EXPECT_EQ(opiObjectRootModule(top), top);
}

// Callback for the command iterator; the user pointer must be the vector of strings. Commands need
// a name, because a std::string cannot be built from null.
void collect(nlCommandP command, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(command->name);
}

TEST(PlatformObject, ProcessorCommandsThenElaborations) {
    Platform p;
    nlProcRootP procRoot = p.procRoot(p.root("top"), "cpu");
    nlProcessorP cpu = p.processor(procRoot, "cpu");
    newChild(nlCommandNewObject(), nlCommandSetName, cpu, "isa", nlProcessorAddCommand);
    nlExtElabP e1 = newChild(nlExtElabNewObject(), nlExtElabSetName, cpu, "e1", nlProcessorAddExtElab);
    nlExtElabP e2 = newChild(nlExtElabNewObject(), nlExtElabSetName, cpu, "e2", nlProcessorAddExtElab);
    // The command for e2 is added before the one for e1, and "mode" comes last. The expected order
    // still puts the processor's own commands first, then follows the order of the elaborations,
    // giving isa, mode, c1, c2.
    newChild(nlCommandNewObject(), nlCommandSetName, e2, "c2", nlExtElabAddCommand);
    newChild(nlCommandNewObject(), nlCommandSetName, e1, "c1", nlExtElabAddCommand);
    newChild(nlCommandNewObject(), nlCommandSetName, cpu, "mode", nlProcessorAddCommand);
    std::vector<std::string> seen;
    nlProcessorCmdIterAll(cpu, collect, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"isa", "mode", "c1", "c2"}));
}

TEST(PlatformObjectDeath, ParamListBoundTwiceIsFatal) {
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP b1 = p.bus(top, "b1");
    nlBusP b2 = p.bus(top, "b2");
    nlParamP list = p.paramList({"size"});
    nlParamParentSet(list, b1, top);
    EXPECT_EQ(nlParamGetNext(list)->parent, b1);
    EXPECT_EQ(nlParamGetNext(list)->rootModule, top);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlParamParentSet(list, b2, top);
        },
        testing::ExitedWithCode(1),
        "OP_PUE.*unknown context : the parameter 'top/b1/size' has been used elsewhere");

    // With no named parameter in the list there is no path to report, so the second binding ends
    // with the general OP_PLUE message instead of OP_PUE.
    nlParamP cursorOnly = p.paramList({});
    nlParamParentSet(cursorOnly, b1, top);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            nlParamParentSet(cursorOnly, b2, top);
        },
        testing::ExitedWithCode(1), "OP_PLUE.*this parameter list has been used elsewhere");
}

TEST(PlatformObject, FreshParamListBindsQuietly) {
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "b");
    // A null list is accepted and ignored, so callers need not test for it.
    nlParamParentSet(nullptr, bus, top);
    nlParamP list = p.paramList({"a", "b"});
    std::string out = captureStdout([&] { nlParamParentSet(list, bus, top); });
    EXPECT_EQ(out, "");
    // The walk starts at the cursor, which must receive the parent as well; that is what lets a
    // list without parameters be recognised as used.
    for (nlParamP param = list; param; param = nlParamGetNext(param)) {
        EXPECT_EQ(param->parent, bus);
    }
}

} // namespace
