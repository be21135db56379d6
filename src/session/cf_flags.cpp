// The flag table of the standard flags and its registration with a parser.
#include <cstring>
#include <initializer_list>

#include "common/message.h"
#include "session/cf_internal.h"

namespace {

// The help prefix of each category's argument, in category order.
struct cfCategoryDescr {
    uint32_t category;
    const char *help;
    uint32_t kind;
};
// With 8-byte pointers the two 4-byte numbers each take 4 bytes of padding, so 4+4+8+4+4 gives 24;
// a target with another pointer size stops here.
static_assert(sizeof(cfCategoryDescr) == 24, "category row");

// Indexed directly by category in categoryDesc, so row i must describe category i.
constexpr cfCategoryDescr catDescrs[] = {
    {CF_CAT_ROOT_VALUE, "[module=]", 1},
    {CF_CAT_ROOT_SWITCH, "[module]", 0x100},
    {CF_CAT_PROC_VALUE, "[processor=]", 1},
    {CF_CAT_PROC_SWITCH, "[processor]", 0x100},
    {CF_CAT_PERIPH_VALUE, "[peripheral=]", 1},
    {CF_CAT_PERIPH_SWITCH, "[peripheral]", 0x100},
    {CF_CAT_NET, "[net]", 0x100},
    {CF_CAT_TEXT, "", 0},
    {CF_CAT_PLAIN, "", 0},
    {CF_CAT_OWN, "", 0},
};
// Catches a missing or surplus row but not two swapped ones; that order is checked at run time in
// cfAddControlFileFlagDefs.
static_assert(sizeof catDescrs / sizeof *catDescrs == CF_CAT_COUNT, "one row per category");

// Highest entry type that cfTypeToDef accepts. It also sizes the index there, so types in the flag
// table must not exceed it.
constexpr uint32_t TYPE_LIMIT = CFC_WERROR;

void entryNew(const char *value, uint32_t type, uint32_t number) {
    cfNewEntryAndParse(type, value, number);
}

void entryNewVarargs(uint32_t count, const char **values, uint32_t type, uint32_t number) {
    // A flag given without values still makes one entry, with a NULL value; otherwise each value
    // becomes an entry of its own with the same number.
    if (count == 0) {
        cfNewEntryAndParse(type, nullptr, number);
    }
    for (uint32_t i = 0; i < count; i++) {
        cfNewEntryAndParse(type, values[i], number);
    }
}

// Called back by the parser with a flag name. An unknown name gives NULL, while a known flag of a
// plain category gives an empty string.
const char *categoryDesc(const char *flagName) {
    for (const cfFlagDef *row = flagDefinitions; row->name; row++) {
        if (!strcmp(row->name, flagName)) {
            return catDescrs[row->category].help;
        }
    }
    return nullptr;
}

} // namespace

// CF_FLAG reorders the arguments of the .def rows into the field order of cfFlagDef. The empty
// last row has a NULL name, which is what ends the loops over this table.
const cfFlagDef flagDefinitions[] = {
#define CF_FLAG(NAME, ALIAS, ARG, GROUP, CATEGORY, TYPE, USAGE, MANY, SINGLE, DESCRIPTION)         \
    {NAME, ARG, ALIAS, GROUP, DESCRIPTION, USAGE, TYPE, CATEGORY, MANY, SINGLE},
#include "session/cf_flags.def"
#undef CF_FLAG
    {},
};

const cfFlagDef *cfTypeToDef(uint32_t type) {
    ZLK_ASSERT(type >= 1 && type <= TYPE_LIMIT, "invalid type %u", type);
    static const cfFlagDef *byType[TYPE_LIMIT + 1];
    static bool made;
    if (!made) {
        for (const cfFlagDef *row = flagDefinitions; row->name; row++) {
            // Several flags may share a type; the first row in table order stands for it, so row
            // order decides the name that cfGetFlagName reports.
            if (!byType[row->type]) {
                byType[row->type] = row;
            }
        }
        made = true;
    }
    return byType[type];
}

uint32_t cfCategoryOf(uint32_t type) {
    const cfFlagDef *row = cfTypeToDef(type);
    // A type in range but without a row falls into CF_CAT_OWN.
    return row ? row->category : CF_CAT_OWN;
}

const char *cfGetFlagName(uint32_t type) {
    // The range is tested first so that a foreign type gives NULL instead of tripping the
    // assertion in cfTypeToDef.
    const cfFlagDef *row = type >= 1 && type <= TYPE_LIMIT ? cfTypeToDef(type) : nullptr;
    return row ? row->name : nullptr;
}

void cfAddControlFileFlagDefs(argParserP parser) {
    for (uint32_t i = 0; i < CF_CAT_COUNT; i++) {
        ZLK_ASSERT(catDescrs[i].category == i, "Error in catDescrs table");
    }
    for (const cfFlagDef *row = flagDefinitions; row->name; row++) {
        // The callback's signature must agree with the flag kind passed below: one string for
        // entryNew, a counted array for entryNewVarargs.
        argTarget target = row->singleValue ? argTarget(entryNew) : argTarget(entryNewVarargs);
        argAddFlag(parser, row->name, row->alias, row->argName, row->group,
                   row->singleValue ? NL_FT_FC_STRING : NL_FT_FC_ARGV, target, row->description,
                   row->usage, row->type, false, true, false);
    }
    argAddUsageMessage(parser, "For an explanation of [processor], [peripheral and [module] "
                               "arguments, use -showinstances.\n");
    argParseSetArgDescCB(parser, categoryDesc);
    // The help text offers "commands"; "command" is the session's own word: both are taken.
    for (const char *option : {"command", "commands", "debugger", "network", "program", "stats"}) {
        argAddVerboseOption(option);
    }
}
