// Parameter lists and the resolution of formal values.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "common/message.h"
#include "fake_platform_ext.h"
#include "platform/nl_formal.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "platform/nl_root.h"
#include "platform_fixture.h"

namespace {

// Platform "top" with a bus, a processor instance "cpu" (one core) and module "sub".
struct Params : testing::Test {
    // Members are built in this order, and the later ones need the earlier ones, so keep the
    // sequence when adding objects.
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "bus1");
    nlProcRootP cpuRoot = p.procRoot(top, "cpu");
    nlProcessorP cpu = p.processor(cpuRoot, "top/cpu");
    nlModuleP sub = p.module(top, "sub");
    void SetUp() override {
        // The fake command line and holder live outside the fixture and would carry over from one
        // test to the next. The reset comes before the holder is set, so it cannot undo that
        // assignment.
        fakeReset();
        fakeHolder = p.holder;
    }
    // Binds a list of Params to the object as its own parameters.
    void give(nlObjectP object, nlParamP list) {
        // Binding writes the parent and root module into the list, then the head is stored on the
        // object. An earlier list is replaced, not extended, and a list can be given only once
        // because a second binding is fatal.
        nlParamParentSet(list, object, object->rootModule);
        *nlObjectParamList(object) = list;
    }
};

// Keeps list order and shows the unnamed head as "<cursor>", so a test can check both the order
// and the presence of the cursor.
std::vector<std::string> paramNames(nlParamP list) {
    std::vector<std::string> names;
    for (nlParamP p = list; p; p = nlParamGetNext(p)) {
        names.push_back(p->name ? p->name : "<cursor>");
    }
    return names;
}

TEST_F(Params, SettingInsertsAfterTheCursor) {
    // A null list makes the setter create one. The return value is the cursor, not the new
    // parameter, so calls can be chained and the parameter is reached through the next pointer.
    nlParamP list = opiParamUns32Set(nullptr, "a", 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, NL_PARAM_NONE);
    EXPECT_EQ(opiParamBoolSet(list, "b", true), list);
    opiParamStringSet(list, "c", "text");
    // New entries go directly behind the cursor, so the order is reversed: a, then b a, then c b
    // a.
    EXPECT_EQ(paramNames(list), (std::vector<std::string>{"<cursor>", "c", "b", "a"}));
    nlParamP c = nlParamGetNext(list);
    EXPECT_STREQ(opiParamTypeString(c), "String");
    EXPECT_STREQ(paramStringValue(c), "text");
    EXPECT_TRUE(c->used) << "reading the text marks the parameter used";
}

TEST_F(Params, SettingTwiceReportsAndKeepsTheSecond) {
    nlParamP list = opiParamStringSet(nullptr, "x", "first");
    nlParamP x = nlParamGetNext(list);
    std::string out = captureStdout([&] { opiParamUns32Set(list, "x", 7); });
    EXPECT_EQ(out, "Error (OP_PE) Parameter 'x' was set more than once\n");
    // The second setting reuses the same node and changes its type from string to Uns32, so
    // pointers to the parameter stay valid although its old value is gone.
    EXPECT_EQ(nlParamGetNext(list), x);
    EXPECT_EQ(x->type, NL_PARAM_UNS32);
    EXPECT_EQ(x->value.u32, 7u);
    // Marks the parameter as read by hand, so the next setting also draws the warning about an
    // update after use.
    x->used = 1;
    out = captureStdout([&] { opiParamStringSet(list, "x", "third"); });
    EXPECT_NE(out.find("Warning (OP_PSAU) Parameter 'x' was used before it was updated"),
              std::string::npos);
    // The new text is the parameter's own storage, so the setter must not release the old value
    // before it has taken the new one.
    captureStdout([&] { opiParamStringSet(list, "x", x->value.s); });
    EXPECT_STREQ(x->value.s, "third") << "setting a text to itself keeps it";
}

TEST_F(Params, ListsFromArraysAndCopies) {
    static int target;
    // The entry with a null name ends the array. A string entry with a null pointer is dropped,
    // and the rest come out in reverse because each is inserted behind the cursor.
    nlParamArrayEntry array[] = {
        {"on", NL_PARAM_BOOL, 0, {.b = true}},
        {"skipped", NL_PARAM_STRING, 0, {.ptr = nullptr}},
        {"count", NL_PARAM_UNS64, 0, {.u64 = 1ull << 40}},
        {"where", NL_PARAM_PTR, 0, {.ptr = &target}},
        {nullptr, 0, 0, {.u64 = 0}},
    };
    EXPECT_EQ(opiParamListFromArray(nullptr), nullptr);
    nlParamP list = opiParamListFromArray(array);
    EXPECT_EQ(paramNames(list), (std::vector<std::string>{"<cursor>", "where", "count", "on"}));
    nlParamP where = nlParamGetNext(list);
    EXPECT_EQ(opiParamPtrValue(where), &target);
    // The node after "where" is "count", an Uns64; asking it for a pointer gives null instead of
    // reinterpreting its bits.
    EXPECT_EQ(opiParamPtrValue(nlParamGetNext(where)), nullptr);
    nlParamP e = nlParamGetNext(opiParamEnumSet(nullptr, "mode", "fast"));
    e->value.enumResolved = 3;
    nlParamP copy = nlParamCopy(e);
    EXPECT_STREQ(copy->name, "mode");
    // The copy owns separate text but keeps the resolved enum number, and it is detached from the
    // list it came from.
    EXPECT_NE(copy->value.s, e->value.s);
    EXPECT_STREQ(copy->value.s, "fast");
    EXPECT_EQ(copy->value.enumResolved, 3u);
    EXPECT_EQ(copy->next, nullptr);
}

TEST_F(Params, TextForms) {
    // One list serves all the cases. The name "v" is set again each time, so the node behind the
    // cursor is updated in place and the text is always read from there.
    nlParamP list = opiParamVoid();
    struct Case {
        std::function<void()> set;
        const char *text;
    } cases[] = {
        {[&] { opiParamBoolSet(list, "v", false); }, "F"},
        {[&] { opiParamInt32Set(list, "v", -7); }, "-7"},
        {[&] { opiParamInt64Set(list, "v", -(1ll << 40)); }, "-1099511627776"},
        {[&] { opiParamUns32Set(list, "v", 4000000000u); }, "4000000000"},
        {[&] { opiParamUns64Set(list, "v", ~0ull); }, "18446744073709551615"},
        {[&] { opiParamDoubleSet(list, "v", 2.5); }, "2.500000e+00"},
        {[&] { opiParamEndianSet(list, "v", NL_ENDIAN_BIG); }, "big"},
        {[&] { opiParamEndianSet(list, "v", 9); }, "none"},
        {[&] { opiParamPtrSet(list, "v", reinterpret_cast<void *>(0xbeef)); }, "0xbeef"},
        {[&] { opiParamEnumSet(list, "v", "fast"); }, "fast"},
    };
    for (const Case &c : cases) {
        // From the second case on, setting "v" reports that it was already set, and the earlier
        // read adds a warning. The capture keeps that expected noise out of the test log.
        captureStdout(c.set);
        EXPECT_STREQ(paramStringValue(nlParamGetNext(list)), c.text);
    }
}

TEST_F(Params, OverridesGoOnTheObjectsOwnList) {
    opiParamUns32Override(bus, "size", 4);
    nlParamP list = nlObjectParamN(bus);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->parent, bus) << "a fresh list is bound to the object";
    nlParamP size = nlParamGetNext(list);
    EXPECT_EQ(size->parent, bus);
    opiParamStringOverride(bus, "name", "b");
    EXPECT_EQ(paramNames(nlObjectParamN(bus)),
              (std::vector<std::string>{"<cursor>", "name", "size"}));
    // A parameter added to a list that is already bound must get the parent too, not just the
    // first one.
    EXPECT_EQ(nlParamGetNext(nlObjectParamN(bus))->parent, bus);

    opiParamUns32Override(cpu, "cpuid", 3);
    EXPECT_EQ(nlParamGetNext(nlObjectParamN(cpuRoot))->parent, cpuRoot)
        << "a processor's parameters are its ProcRoot's";

    // A null object means the holder registered with the fake, so the name has to start at the
    // root module: "top/cpu/mips".
    opiParamDoubleOverride(nullptr, "top/cpu/mips", 50);
    EXPECT_EQ(paramNames(nlObjectParamN(p.holder)),
              (std::vector<std::string>{"<cursor>", "top/cpu/mips"}));

    // "sub" already exists under "top", so an override for something inside it comes too late and
    // is reported. The parameter is stored all the same. No module "later" exists yet, so the last
    // override is silent.
    std::string out = captureStdout([&] { opiParamBoolOverride(top, "sub/flag", true); });
    EXPECT_EQ(out, "Error (OP_PTL) Trying to set the parameter 'sub/flag' on module 'top/sub' "
                   "which has already been created\n");
    EXPECT_EQ(paramNames(nlObjectParamN(top)), (std::vector<std::string>{"<cursor>", "sub/flag"}));
    EXPECT_EQ(captureStdout([&] { opiParamBoolOverride(top, "later/flag", true); }), "");
}

// One row of the resolution table: a formal, what the fake command line and the platform give,
// and the expected outcome.
struct Resolution {
    // Shown by SCOPED_TRACE when a row fails, so keep the texts distinct.
    const char *what;
    uint32_t type;
    const char *override;                    // NULL: none
    std::function<nlParamP(nlParamP)> param; // NULL: none
    const char *expected;                    // the value as text
    // True when an override or a parameter supplied the value. It is not the same as differing
    // from the default: the cut-short pointer row returns 16 and still expects false.
    bool wasSet;
    // Matched as a substring of the output. An empty text is stricter than it seems, as it demands
    // no output at all.
    const char *message; // expected in the output, or "" for none
};

TEST_F(Params, ResolutionTable) {
    // An override beats a parameter, which beats the default. What follows a bad override depends
    // on the type: Boolean, double and enum rows go on to the parameter, so "maybe" with a false
    // parameter gives 0, whereas the Uns32 row drops the parameter 24 and returns the default 5.
    // Numeric text may be hex or octal: "0x10" is 16 and "010" is 8.
    const Resolution table[] = {
        {"bool default", NL_PARAM_BOOL, nullptr, nullptr, "1", false, ""},
        {"bool override word", NL_PARAM_BOOL, "Off", nullptr, "0", true, ""},
        {"bool override wins", NL_PARAM_BOOL, "disable",
         [](nlParamP l) { return opiParamBoolSet(l, "v", true); }, "0", true, ""},
        {"bool bad override falls back to the parameter", NL_PARAM_BOOL, "maybe",
         [](nlParamP l) { return opiParamBoolSet(l, "v", false); }, "0", true,
         "Error (OP_ANO) Overriding the parameter 'top/bus1/v' with 'maybe' which is not a legal "
         "Boolean value"},
        {"bool from a text parameter", NL_PARAM_BOOL, nullptr,
         [](nlParamP l) { return opiParamStringSet(l, "v", "no"); }, "0", true, ""},
        {"int32 parameter", NL_PARAM_INT32, nullptr,
         [](nlParamP l) { return opiParamInt32Set(l, "v", -12); }, "-12", true, ""},
        {"int32 hex override", NL_PARAM_INT32, "0x10", nullptr, "16", true, ""},
        {"int32 octal text", NL_PARAM_INT32, nullptr,
         [](nlParamP l) { return opiParamStringSet(l, "v", "010"); }, "8", true, ""},
        {"int32 too wide", NL_PARAM_INT32, "0x100000000", nullptr, "5", false, "OP_ANO"},
        {"uns32 bad override drops the parameter", NL_PARAM_UNS32, "abc",
         [](nlParamP l) { return opiParamUns32Set(l, "v", 24); }, "5", false,
         "Error (OP_ANO) Overriding the parameter 'top/bus1/v' with 'abc' which is not a legal "
         "Uns32 value"},
        {"uns32 trailing characters", NL_PARAM_UNS32, nullptr,
         [](nlParamP l) { return opiParamStringSet(l, "v", "12k"); }, "5", false, "OP_ANO"},
        {"uns32 from a boolean parameter", NL_PARAM_UNS32, nullptr,
         [](nlParamP l) { return opiParamBoolSet(l, "v", true); }, "5", false,
         "Error (OP_DCE) top/bus1/v cannot be converted from a boolean to an Uns32"},
        {"int64 override", NL_PARAM_INT64, "-0x8000000000", nullptr, "-549755813888", true, ""},
        {"uns64 parameter", NL_PARAM_UNS64, nullptr,
         [](nlParamP l) { return opiParamUns64Set(l, "v", 1ull << 63); }, "9223372036854775808",
         true, ""},
        {"double text", NL_PARAM_DOUBLE, "1e-3", nullptr, "0.001", true, ""},
        {"double bad override falls back", NL_PARAM_DOUBLE, "fast",
         [](nlParamP l) { return opiParamDoubleSet(l, "v", 0.5); }, "0.5", true, "OP_ANO"},
        {"endian default", NL_PARAM_ENDIAN, nullptr, nullptr, "0", false, ""},
        {"endian words", NL_PARAM_ENDIAN, "BIG", nullptr, "2", true, ""},
        {"endian parameter", NL_PARAM_ENDIAN, nullptr,
         [](nlParamP l) { return opiParamEndianSet(l, "v", NL_ENDIAN_LITTLE); }, "1", true, ""},
        {"endian refuses numbers", NL_PARAM_ENDIAN, nullptr,
         [](nlParamP l) { return opiParamUns32Set(l, "v", 2); }, "0", false, "OP_DCE"},
        {"enum by name", NL_PARAM_ENUM, "fast", nullptr, "7", true, ""},
        {"enum default entry", NL_PARAM_ENUM, nullptr, nullptr, "3", false, ""},
        {"enum by number", NL_PARAM_ENUM, nullptr,
         [](nlParamP l) { return opiParamUns32Set(l, "v", 7); }, "7", true, ""},
        {"enum illegal name", NL_PARAM_ENUM, "medium", nullptr, "3", false,
         "Error (OP_IU) Setting enumerated parameter 'v' to the illegal value 'medium'. Legal "
         "values are:\n    slow\n    fast\n"},
        {"enum illegal number", NL_PARAM_ENUM, nullptr,
         [](nlParamP l) { return opiParamInt64Set(l, "v", 9); }, "3", false,
         "Error (OP_INU) Setting enumerated parameter 'v' to the illegal value '9'. Legal values "
         "are:\n    slow : 3\n    fast : 7\n"},
        {"enum ignores a boolean", NL_PARAM_ENUM, nullptr,
         [](nlParamP l) { return opiParamBoolSet(l, "v", true); }, "3", false, ""},
        {"enum bad override, then the parameter", NL_PARAM_ENUM, "medium",
         [](nlParamP l) { return opiParamEnumSet(l, "v", "fast"); }, "7", true, "OP_IU"},
        {"pointer override", NL_PARAM_PTR, "0x1000", nullptr, "4096", true, ""},
        {"pointer override cut short", NL_PARAM_PTR, "0x10zz", nullptr, "16", false, "OP_ANO"},
        {"pointer ignores text", NL_PARAM_PTR, nullptr,
         [](nlParamP l) { return opiParamStringSet(l, "v", "0x10"); }, "0", false, ""},
    };
    for (const Resolution &row : table) {
        SCOPED_TRACE(row.what);
        // A fresh platform per row keeps formals, parameters and the record of errors already
        // reported from leaking into the next row.
        Platform q;
        nlModuleP root = q.root("top");
        nlBusP b = q.bus(root, "bus1");
        nlFormalP f = nullptr;
        switch (row.type) {
        case NL_PARAM_BOOL:
            f = nlObjectFormalBoolNew(b, "v", "", nullptr, true, false);
            break;
        case NL_PARAM_INT32:
            // The default is 5 and both limits are 0. Equal limits mean no range check, so values
            // such as -12 or 16 are accepted.
            f = nlObjectFormalInt32New(b, "v", "", nullptr, 5, 0, 0, false);
            break;
        case NL_PARAM_INT64:
            f = nlObjectFormalInt64New(b, "v", "", nullptr, 5, 0, 0, false);
            break;
        case NL_PARAM_UNS32:
            f = nlObjectFormalUns32New(b, "v", "", nullptr, 5, 0, 0, false);
            break;
        case NL_PARAM_UNS64:
            f = nlObjectFormalUns64New(b, "v", "", nullptr, 5, 0, 0, false);
            break;
        case NL_PARAM_DOUBLE:
            // The flag stands before the default and limits here, but after them in the integer
            // creators. Bool and numbers convert silently, so swapped arguments would still
            // compile.
            f = nlObjectFormalDoubleNew(b, "v", "", nullptr, false, 5, 0, 0);
            break;
        case NL_PARAM_ENDIAN:
            f = nlObjectFormalEndianNew(b, "v", "", nullptr, false);
            break;
        case NL_PARAM_PTR:
            f = nlObjectFormalPtrNew(b, "v", "", nullptr, false);
            break;
        case NL_PARAM_ENUM:
            f = nlObjectFormalEnumNew(b, "v", "", nullptr, false);
            // The first value added serves as the default, so the rows that fall back expect 3.
            // Adding "fast" first would change them.
            nlFormalEnumValueNew(f, "slow", 3, "");
            nlFormalEnumValueNew(f, "fast", 7, "");
            break;
        }
        ASSERT_NE(f, nullptr);
        // The override list is shared by all the rows, so one left from the previous row would
        // decide this one.
        fakeOverrides.clear();
        if (row.override) {
            // An override is looked up by the object's hierarchical name and the formal's name,
            // held as two separate strings.
            fakeOverrides.push_back({"top/bus1", "v", row.override});
        }
        nlParamP param = nullptr;
        if (row.param) {
            // The row's function receives null and therefore creates the list. Its result is the
            // cursor, so the parameter itself is one step further on and is kept for the checks on
            // its used mark below.
            nlParamP list = row.param(nullptr);
            param = nlParamGetNext(list);
            give(b, list);
        }
        // Starts as the opposite of the expected answer, so a reader that never writes the flag
        // fails in every row.
        bool wasSet = !row.wasSet;
        std::string value;
        // Captures by reference and fills value and wasSet, because it is run twice and the
        // results are compared after each capture.
        auto read = [&] {
            char text[64];
            switch (row.type) {
            case NL_PARAM_BOOL:
                value = opiObjectParamBoolValue(b, "v", &wasSet) ? "1" : "0";
                break;
            case NL_PARAM_INT32:
                value = std::to_string(opiObjectParamInt32Value(b, "v", &wasSet));
                break;
            case NL_PARAM_INT64:
                value = std::to_string(opiObjectParamInt64Value(b, "v", &wasSet));
                break;
            case NL_PARAM_UNS32:
                value = std::to_string(opiObjectParamUns32Value(b, "v", &wasSet));
                break;
            case NL_PARAM_UNS64:
                value = std::to_string(opiObjectParamUns64Value(b, "v", &wasSet));
                break;
            case NL_PARAM_DOUBLE:
                // The %g form gives "0.001" and "0.5" as the table has them; std::to_string would
                // print six decimals, such as "0.001000".
                snprintf(text, sizeof text, "%g", opiObjectParamDoubleValue(b, "v", &wasSet));
                value = text;
                break;
            case NL_PARAM_ENDIAN:
                value = std::to_string(opiObjectParamEndianValue(b, "v", &wasSet));
                break;
            case NL_PARAM_ENUM:
                value = std::to_string(opiObjectParamEnumValue(b, "v", &wasSet));
                break;
            case NL_PARAM_PTR:
                // Pointers are compared as decimal numbers, so 0x1000 appears in the table as
                // 4096.
                value = std::to_string(
                    reinterpret_cast<uintptr_t>(opiObjectParamPtrValue(b, "v", &wasSet)));
                break;
            }
        };
        std::string out = captureStdout(read);
        EXPECT_EQ(value, row.expected);
        EXPECT_EQ(wasSet, row.wasSet);
        if (*row.message) {
            EXPECT_NE(out.find(row.message), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        // This holds even when an override won or the value was refused, so such a parameter is
        // not later reported as matching no formal.
        if (param) {
            EXPECT_TRUE(param->used) << "a matching parameter counts as used";
        }
        // The resolved number is stored back in the parameter. The constant 7 works because the
        // rows that get here all choose "fast"; a new row choosing "slow" would need 3.
        if (row.type == NL_PARAM_ENUM && param && row.wasSet) {
            EXPECT_EQ(param->value.enumResolved, 7u);
        }
        // The second read must be silent even for rows with an error, yet return the same value,
        // so the message is suppressed but not the fallback.
        EXPECT_EQ(captureStdout(read), "") << "a formal reports one value error";
        EXPECT_EQ(value, row.expected);
    }
}

TEST_F(Params, TheOutermostParameterWinsAndAllAreUsed) {
    nlObjectFormalDoubleNew(cpuRoot, "mips", "", nullptr, true, 100, 0, 1e15);
    // The same formal is addressed from three levels, each path being relative to the object that
    // owns the list: "mips" on the processor root, "cpu/mips" on the module and "top/cpu/mips" on
    // the holder.
    nlParamP onModule = opiParamDoubleSet(nullptr, "cpu/mips", 20);
    nlParamP onRoot = opiParamDoubleSet(nullptr, "mips", 30);
    nlParamP onHolder = opiParamDoubleSet(nullptr, "top/cpu/mips", 40);
    give(top, onModule);
    give(cpuRoot, onRoot);
    bool wasSet = false;
    // The module's 20 beats the root's own 30, since the search prefers the outer object. Both are
    // still marked used, because both matched the formal.
    EXPECT_EQ(opiObjectParamDoubleValue(cpu, "mips", &wasSet), 20);
    EXPECT_TRUE(wasSet);
    EXPECT_TRUE(nlParamGetNext(onModule)->used);
    EXPECT_TRUE(nlParamGetNext(onRoot)->used);
    give(p.holder, onHolder);
    // With the holder's list in place the outermost value is 40. Asking through the processor root
    // or through its core reaches the same formal.
    EXPECT_EQ(opiObjectParamDoubleValue(cpuRoot, "mips", nullptr), 40);
    fakeOverrides = {{"top/cpu", "mips", "70"}};
    // The override 70 beats the parameters at all three levels.
    EXPECT_EQ(opiObjectParamDoubleValue(cpu, "mips", nullptr), 70);
    EXPECT_TRUE(fakeLastOverrideReport);
}

TEST_F(Params, ParametersOfObjectsInsideModules) {
    nlBusP inner = p.bus(sub, "b");
    nlObjectFormalBoolNew(inner, "nooverlapcheck", "", nullptr, false, true);
    // Both lists address the same formal, one from "top" and one from "sub". The outer true wins
    // over the inner false, and the origin is still the platform, as no override is involved.
    give(top, opiParamBoolSet(nullptr, "sub/b/nooverlapcheck", true));
    give(sub, opiParamBoolSet(nullptr, "b/nooverlapcheck", false));
    EXPECT_TRUE(opiObjectParamBoolValue(inner, "nooverlapcheck", nullptr));
    EXPECT_EQ(opiFormalValueOrigin(opiObjectFormalByName(inner, "nooverlapcheck")),
              NL_PARAM_PLATFORM);
}

TEST_F(Params, FormalLookupErrors) {
    nlObjectFormalBoolNew(bus, "flag", "", nullptr, false, false);
    std::string out =
        captureStdout([&] { EXPECT_EQ(opiObjectParamUns32Value(bus, "none", nullptr), 0u); });
    EXPECT_EQ(out, "Error (OP_PNF) Parameter 'top/bus1/none' has no formal parameter defined in "
                   "the model.\n");
    // Without an object there is no path to print, so the message has the bare name.
    out = captureStdout([&] { opiObjectParamUns32Value(nullptr, "none", nullptr); });
    EXPECT_EQ(out, "Error (OP_PNF) Parameter 'none' has no formal parameter defined in the "
                   "model.\n");
    out = captureStdout([&] { EXPECT_EQ(opiObjectParamUns32Value(bus, "flag", nullptr), 0u); });
    EXPECT_EQ(out, "Error (OP_AFT) Fetching parameter 'top/bus1/flag' as Uns32 but its type is "
                   "Boolean\n");
    // Text is the one form open to formals of other types; the Boolean false reads as "F".
    out = captureStdout([&] { EXPECT_STREQ(opiObjectParamStringValue(bus, "flag"), "F"); });
    EXPECT_EQ(out, "") << "any formal may be read as text";
}

TEST_F(Params, OutOfRangeValuesEndTheRun) {
    nlObjectFormalUns32New(cpuRoot, "addrbits", "", nullptr, 1, 1, 64, true);
    nlObjectFormalInt32New(bus, "i", "", nullptr, 0, -5, 5, false);
    nlObjectFormalUns64New(bus, "u", "", nullptr, 0, 0, 100, false);
    nlObjectFormalDoubleNew(bus, "d", "", nullptr, false, 0.5, 0, 1);
    nlObjectFormalInt32New(bus, "free", "", nullptr, 0, 9, 9, false);
    // Each override lies just outside or well outside its limits. They are set in the parent
    // process and inherited by the death-test children, so one list serves all the checks.
    fakeOverrides = {{"top/cpu", "addrbits", "0"},
                     {"top/bus1", "i", "6"},
                     {"top/bus1", "u", "0x1ff"},
                     {"top/bus1", "d", "-0.25"},
                     {"top/bus1", "free", "1000"}};
    // An out-of-range value is fatal, unlike malformed text, which is reported and replaced. The
    // run ends in a child process, so the objects here stay usable for the next check.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiObjectParamUns32Value(cpu, "addrbits", nullptr);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_ULT\\) Parameter top/cpu/addrbits Uns32 value 0 is less than "
        "minimum value 1");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiObjectParamInt32Value(bus, "i", nullptr);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_IGT\\) Parameter top/bus1/i Int32 value 6 is greater than maximum "
        "value 5");
    // The value is printed in hex and the limit in decimal: 0x1ff is 511, above the limit of 100.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiObjectParamUns64Value(bus, "u", nullptr);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_LGT\\) Parameter top/bus1/u Uns64 value 1ff is greater than maximum "
        "value 100");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiObjectParamDoubleValue(bus, "d", nullptr);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(OP_DLT\\) Parameter top/bus1/d double value -0.250000 is less than "
        "minimum value 0.000000");
    bool wasSet = false;
    // Limits 9 and 9 are equal and so switch the check off, which is why 1000 passes although it
    // is neither 9 nor near it.
    EXPECT_EQ(opiObjectParamInt32Value(bus, "free", &wasSet), 1000) << "equal limits: no range";
    EXPECT_TRUE(wasSet);
}

TEST_F(Params, NonFiniteDoublesEndTheRunWithOrWithoutLimits) {
    // A NaN passes every comparison with the limits, and a formal without limits compares nothing.
    nlObjectFormalDoubleNew(bus, "ranged", "", nullptr, false, 0.5, 0, 100);
    nlObjectFormalDoubleNew(bus, "free", "", nullptr, false, 1, 0, 0);
    const struct {
        // The last column is the printed form, which may differ from the text given: "-infinity"
        // is shown as "-inf".
        const char *formal;
        const char *text;
        const char *shown;
    } cases[] = {
        {"ranged", "nan", "nan"}, {"ranged", "-nan", "-nan"}, {"ranged", "inf", "inf"},
        {"ranged", "-infinity", "-inf"}, {"free", "nan", "nan"}, {"free", "inf", "inf"},
        {"free", "-inf", "-inf"},
    };
    for (const auto &c : cases) {
        // Replaces the whole override list, so only the formal under test has an override when the
        // child starts.
        fakeOverrides = {{"top/bus1", c.formal, c.text}};
        EXPECT_EXIT(
            {
                stdoutToStderr();
                opiObjectParamDoubleValue(bus, c.formal, nullptr);
            },
            testing::ExitedWithCode(1),
            std::string("Fatal \\(OP_DNF\\) Parameter top/bus1/") + c.formal + " double value " +
                c.shown + " is not a finite number")
            << c.formal << "=" << c.text;
    }
    // A huge but finite value passes on the formal without limits, so the check rejects only
    // non-finite values and not large ones.
    fakeOverrides = {{"top/bus1", "free", "1e300"}};
    EXPECT_EQ(opiObjectParamDoubleValue(bus, "free", nullptr), 1e300);
}

TEST_F(Params, LegacyModeConvertsBetweenTypes) {
    nlObjectFormalUns32New(bus, "u", "", nullptr, 5, 0, 0, false);
    nlObjectFormalBoolNew(bus, "b", "", nullptr, false, false);
    nlObjectFormalInt64New(bus, "l", "", nullptr, 5, 0, 0, false);
    nlObjectFormalDoubleNew(bus, "d", "", nullptr, false, 5, 0, 0);
    nlObjectFormalEndianNew(bus, "e", "", nullptr, false);
    // Each parameter has a type other than that of its formal, so all five reads need a
    // conversion.
    nlParamP list = opiParamBoolSet(nullptr, "u", true);
    opiParamDoubleSet(list, "b", 0.5);
    opiParamInt32Set(list, "l", -1);
    opiParamUns64Set(list, "d", 1ull << 63);
    opiParamUns32Set(list, "e", 2);
    give(bus, list);
    // Read once before the mode is switched on, to show that a Boolean for an Uns32 is normally
    // refused. This uses the same platform as below, so the later success also shows that the
    // refusal was not remembered.
    std::string refused = captureStdout([&] { opiObjectParamUns32Value(bus, "u", nullptr); });
    EXPECT_NE(refused.find("OP_DCE"), std::string::npos) << "no conversions outside legacy mode";
    // The mode bit sits in the data of the root module, and the bus finds it through its root, so
    // the setting applies to the platform as a whole.
    top->rootData->flags |= 1ull << 26; // olmmode
    EXPECT_TRUE(nlObjectModeIsOLM(bus));
    std::string out = captureStdout([&] {
        bool wasSet = false;
        EXPECT_EQ(opiObjectParamUns32Value(bus, "u", &wasSet), 1u);
        EXPECT_TRUE(wasSet);
        // Any non-zero double counts as true, so 0.5 is not truncated to 0 first.
        EXPECT_TRUE(opiObjectParamBoolValue(bus, "b", nullptr));
        EXPECT_EQ(opiObjectParamInt64Value(bus, "l", nullptr), 0xffffffff) << "zero-extended";
        // The value 2 to the power 63 is exactly representable as a double, so the comparison can
        // be exact.
        EXPECT_EQ(opiObjectParamDoubleValue(bus, "d", nullptr), 9223372036854775808.0);
        // Endian values stay strict even in this mode: the Uns32 2 is refused and the default 0
        // returned.
        EXPECT_EQ(opiObjectParamEndianValue(bus, "e", nullptr), 0u);
    });
    EXPECT_NE(out.find("OP_DCE) top/bus1/e cannot be converted from an Uns32 to an endian value"),
              std::string::npos)
        << out;
}

TEST_F(Params, StringsAndTheirLimit) {
    // The fourth-from-last argument is the help or name data's neighbour, the default text,
    // followed by the maximum length 4.
    nlObjectFormalStringNew(bus, "file", "", nullptr, "out.log", 4, false);
    nlObjectFormalStringNew(bus, "long", "", nullptr, nullptr, 4, false);
    nlObjectFormalUns32New(bus, "size", "", nullptr, 9, 0, 0, false);
    EXPECT_STREQ(opiObjectParamStringValue(bus, "size"), "9");
    give(bus, opiParamUns32Set(nullptr, "file", 12));
    // The parameter is an Uns32, yet a string formal takes it in its text form, "12", which is
    // within the limit of 4.
    EXPECT_STREQ(opiObjectParamStringValue(bus, "file"), "12") << "text form of any parameter";
    fakeOverrides = {{"top/bus1", "long", "abcdef"}};
    // Six characters against a limit of 4: the text is refused outright instead of being cut, and
    // the default, null here, is what the caller sees.
    std::string out =
        captureStdout([&] { EXPECT_EQ(opiObjectParamStringValue(bus, "long"), nullptr); });
    EXPECT_EQ(out, "Error (OP_EXL) Parameter top/bus1/long string 'abcdef' exceeds the maximum "
                   "allowed length (4)\n");
    out = captureStdout([&] { EXPECT_EQ(opiObjectParamStringValue(bus, "long"), nullptr); });
    EXPECT_EQ(out, "") << "reported once, refused always";
    std::string huge(200, 'x');
    nlObjectFormalStringNew(bus, "huge", "", nullptr, nullptr, 10, false);
    fakeOverrides = {{"top/bus1", "huge", huge}};
    out = captureStdout([&] { opiObjectParamStringValue(bus, "huge"); });
    // A text of 200 characters is shown as its first 128 followed by dots, which keeps the message
    // short whatever the input.
    EXPECT_NE(out.find("'" + std::string(128, 'x') + "...'"), std::string::npos);
}

TEST_F(Params, VariantIsReadBeforeTheModelDeclaresIt) {
    give(top, opiParamStringSet(nullptr, "cpu/variant", "RV64GC"));
    // No formal exists yet, and for other names that would be the OP_PNF error. "variant" is
    // looked up directly among overrides and parameters, so it can be read before its formal is
    // created.
    EXPECT_STREQ(opiObjectParamStringValue(cpu, "variant"), "RV64GC");
    fakeOverrides = {{"top/cpu", "variant", "RV32I"}};
    EXPECT_STREQ(opiObjectParamStringValue(cpu, "variant"), "RV32I");
    // Removes the override so that the reads below come from the platform parameter again, now
    // through a declared formal.
    fakeOverrides.clear();
    nlFormalP variant = nlObjectFormalEnumNew(cpu, "variant", "", nullptr, false);
    nlFormalEnumValueNew(variant, "RV32I", 0, "");
    nlFormalEnumValueNew(variant, "RV64GC", 1, "");
    EXPECT_STREQ(opiObjectParamStringValue(cpu, "variant"), "RV64GC");
    EXPECT_EQ(opiObjectParamEnumValue(cpu, "variant", nullptr), 1u);
    // An enum formal was accepted above, but an Uns32 formal called "variant" is refused, although
    // formals with other names can be read as text whatever their type.
    nlObjectFormalUns32New(bus, "variant", "", nullptr, 0, 0, 0, false);
    std::string out =
        captureStdout([&] { EXPECT_EQ(opiObjectParamStringValue(bus, "variant"), nullptr); });
    EXPECT_NE(out.find("OP_AFT"), std::string::npos);
}

TEST_F(Params, EnumReportsOverrideAmbiguityOnlyWhenAskedForWasSet) {
    nlFormalP mode = nlObjectFormalEnumNew(bus, "mode", "", nullptr, false);
    nlFormalEnumValueNew(mode, "a", 0, "");
    // Passing null for wasSet must leave the fake's report flag false; the second read passes a
    // pointer and turns it on. The double reader differs, as it asks for a report even with null.
    opiObjectParamEnumValue(bus, "mode", nullptr);
    EXPECT_FALSE(fakeLastOverrideReport);
    bool wasSet;
    opiObjectParamEnumValue(bus, "mode", &wasSet);
    EXPECT_TRUE(fakeLastOverrideReport);
}

TEST_F(Params, OriginOfValues) {
    nlFormalP a = nlObjectFormalBoolNew(bus, "a", "", nullptr, false, false);
    nlFormalP b = nlObjectFormalBoolNew(bus, "b", "", nullptr, false, false);
    nlFormalP c = nlObjectFormalBoolNew(bus, "c", "", nullptr, false, false);
    // Only "b" gets a parameter and only "c" an override, which leaves "a" with its default, so
    // the three origins are covered by one formal each.
    give(bus, opiParamBoolSet(nullptr, "b", true));
    fakeOverrides = {{"top/bus1", "c", "1"}};
    EXPECT_STREQ(opiFormalValueOriginString(a), "default");
    EXPECT_STREQ(opiFormalValueOriginString(b), "platform");
    EXPECT_STREQ(opiFormalValueOriginString(c), "override");
    // A parameter is shown in its own text form, "T", while an override is shown as it was typed,
    // "1".
    EXPECT_STREQ(nlParamFormalValue(b), "T");
    EXPECT_STREQ(nlParamFormalValue(c), "1");
}

TEST_F(Params, EndOfConstructionChecks) {
    nlObjectFormalUns32New(bus, "size", "", nullptr, 5, 0, 0, false);
    nlObjectFormalUns32New(cpu, "model", "", nullptr, 5, 0, 0, false);
    nlBusP inner = p.bus(sub, "inner");
    // The inner call returns the cursor, so the outer one adds "stray" to the same list. The bus
    // "inner" has no formals, so neither name can match.
    give(inner, opiParamUns32Set(opiParamStringSet(nullptr, "_private", "x"), "stray", 1));
    give(bus, opiParamUns32Set(nullptr, "size", 3));
    give(p.holder, opiParamUns32Set(nullptr, "lost", 1));
    fakeOverrides = {{"top/bus1", "size", "big"}, {"top/cpu", "model", "x"}};
    std::string out = captureStdout([&] {
        // The formals are checked first because resolving them marks the matching parameters used.
        // In the other order "size" would still be unmarked when the search for unmatched
        // parameters runs.
        nlModuleParameterCheckFormals(top);
        // Starts from the holder, not from "top", so that parameters on the holder itself, such as
        // "lost", are covered. Its message has no "In ..." part, as the holder's hierarchical name
        // is empty.
        nlModuleParameterCheckUsed(p.holder);
    });
    EXPECT_NE(out.find("OP_ANO) Overriding the parameter 'top/bus1/size' with 'big'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("OP_ANO) Overriding the parameter 'top/cpu/model' with 'x'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Error (OP_PNMF) In 'top/sub/inner' the parameter 'stray' does not match "
                       "a formal."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Error (OP_PNMF) The parameter 'lost' does not match a formal."),
              std::string::npos)
        << out;
    // A parameter called "_private" matches no formal either but must not be reported, unlike
    // "stray" in the same list.
    EXPECT_EQ(out.find("_private"), std::string::npos);
    EXPECT_EQ(out.find("'size' does not match"), std::string::npos)
        << "the bus parameter was marked used even though the override won";
    EXPECT_FALSE(fakeLastOverrideReport) << "the checks ask for no reports";
}

TEST(ParamNames, TypeNamesAndPhrases) {
    EXPECT_STREQ(nlParamTypeAsUserString(NL_PARAM_ENUM), "Enumeration");
    EXPECT_STREQ(nlParamTypeAsUserString(0), "Unknown");
    EXPECT_STREQ(nlParamTypeAsUserString(11), "???");
    // Phrases carry their article so that they fit straight into messages such as "cannot be
    // converted from a boolean to an Uns32".
    EXPECT_STREQ(nlParamTypePhrase(NL_PARAM_ENDIAN), "an endian value (big or little)");
    EXPECT_STREQ(nlParamTypePhrase(NL_PARAM_UNS64), "an Uns64");
}

} // namespace

namespace {

// The trace switch is read once per process, so the traced read runs in a fresh child.
TEST(ParamTrace, SearchesAndValuesAreTraced) {
    // In this style gtest starts the test program again for the death test and repeats this body
    // up to the checked statement, so the child reads the switch afresh. A plain fork would
    // inherit a switch that earlier tests had already caused to be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("CORVANE_DBG_PARAMS", "1", 1);
    fakeReset();
    Platform p;
    nlModuleP top = p.root("top");
    nlBusP bus = p.bus(top, "bus1");
    nlObjectFormalUns32New(bus, "size", "", nullptr, 5, 0, 0, false);
    // The value sits on "top" under the longer name "bus1/size". The trace therefore shows a miss
    // for "size" on the bus, then a hit one level up, where the bus name has been put in front.
    nlParamP list = opiParamUns32Set(nullptr, "bus1/size", 9);
    nlParamParentSet(list, top, top);
    top->params = list;
    // The statement has to end the process itself: a normal read returns, and without the exit
    // call the check would fail because the child did not exit.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opiObjectParamUns32Value(bus, "size", nullptr);
            exit(0);
        },
        testing::ExitedWithCode(0),
        "paramByHierName searching for formal:\\[size\\] on object BUS:\\[top/bus1\\]\n"
        "  paramByHierNameSub formal:size on \\[top/bus1\\]\n"
        "Object top/bus1 has these parameters\n"
        "    Search for Full name \\[size\\] = \\[NO\\]\n"
        "  paramByHierNameSub formal:bus1/size on \\[top\\]\n"
        "Object top has these parameters\n"
        "        bus1/size\n"
        "    Search for Full name \\[bus1/size\\] = 9\n"
        "(.|\n)*"
        "paramByHierName result of formal:\\[size\\] on object BUS:\\[top/bus1\\] = 9\n\n\n"
        "Uns32      size=9\n");
    // The environment belongs to the whole process, so the variable is removed to keep tracing out
    // of children started by later tests.
    unsetenv("CORVANE_DBG_PARAMS");
}

} // namespace
