/*
 * Lists a command-line parser's flags under their groups as plain text, HTML or LaTeX. Each
 * printer fills a helpWalker with callbacks for its format and hands it to walkHelp, which visits
 * the groups in sorted order; visitGroup notes the current group in the walker and scans the
 * flags, and visitFlag passes on those that belong to it. The printers share argFlagArgDescription
 * for the argument column and finish with onExitCall(nullptr).
 */
#include "common/help.h"

#include <cstdio>
#include <cstring>

#include "common/arg_parser_internal.h"
#include "common/html_writer.h"
#include "common/tex_writer.h"

namespace {

// A group is listed when one of its flags is enabled and its class union passes the mask test.
bool groupListed(argParserP parser, const argGroup *group, bool all) {
    if (!group->enabled)
        return false;
    // With all, a zero class mask still hides the group; otherwise one shared bit is enough: class
    // mask 6 meets usage mask 4 but not usage mask 1.
    return all ? group->classMask != 0 : (group->classMask & parser->usageMask) != 0;
}

bool flagListed(argParserP parser, const argFlag *flag, bool all) {
    if (!flag->enabled)
        return false;
    return all ? flag->classMask != 0 : (flag->classMask & parser->usageMask) != 0;
}

// Visits the listed groups in name order and, for each, its listed flags in name order (each
// flag once, under its long name).
struct helpWalker {
    argParserP parser;
    bool all;
    void (*onGroup)(helpWalker *walker, const char *name);
    void (*onFlag)(helpWalker *walker, const char *name, argFlag *flag);
    // May stay null, as in the HTML listing; the two callbacks above are called without a test and
    // must be set.
    void (*onGroupEnd)(helpWalker *walker, const char *name);
    // Set by visitGroup before it scans the flags and read by visitFlag to pick that group's
    // flags.
    const argGroup *group;
};

int visitFlag(symbolEntryP entry, void *user) {
    helpWalker *walker = static_cast<helpWalker *>(user);
    argFlag *flag = static_cast<argFlag *>(symbolValue(entry));
    // A flag reached through an entry other than its own nameEntry is passed over, so that it is
    // not listed twice.
    if (flag->nameEntry == entry && flag->group == walker->group &&
        flagListed(walker->parser, flag, walker->all))
        walker->onFlag(walker, symbolName(entry), flag);
    return 1;
}

int visitGroup(symbolEntryP entry, void *user) {
    helpWalker *walker = static_cast<helpWalker *>(user);
    const argGroup *group = static_cast<const argGroup *>(symbolValue(entry));
    if (!groupListed(walker->parser, group, walker->all))
        return 1;
    walker->group = group;
    walker->onGroup(walker, symbolName(entry));
    // The whole flag table is scanned again for each listed group, since the flags are kept in one
    // table and not per group.
    symbolFindAllSorted(walker->parser->flags, visitFlag, walker);
    if (walker->onGroupEnd)
        walker->onGroupEnd(walker, symbolName(entry));
    return 1;
}

void walkHelp(helpWalker *walker) {
    symbolFindAllSorted(walker->parser->groups, visitGroup, walker);
}

const char *shortNameOrBlank(const argFlag *flag) {
    return flag->shortName ? flag->shortName : " ";
}

} // namespace

// Picks the text in this order: a non-empty prefix from descCB joined with argText, argText alone,
// then a word for the flag's type. Prefix "a|" with argText "b" gives "a|b".
const char *argFlagArgDescription(argParserP parser, argFlag *flag) {
    stringVar sv = svTemp();
    const char *prefix = parser->descCB ? parser->descCB(symbolName(flag->nameEntry)) : nullptr;
    if (prefix && *prefix) {
        svAppendS(sv, prefix);
        svAppendS(sv, flag->argText);
        return svString(sv);
    }
    if (flag->argText)
        return flag->argText;
    switch (flag->type) {
    case NL_FT_INT32VAL:
    case NL_FT_FC_INT32:
        return "int32";
    case NL_FT_INT64VAL:
    case NL_FT_FC_INT64:
        return "int64";
    case NL_FT_UNS32VAL:
    case NL_FT_FC_UNS32:
        return "uns32";
    case NL_FT_UNS64VAL:
    case NL_FT_FC_UNS64:
        return "uns64";
    case NL_FT_DOUBLEVAL:
    case NL_FT_FC_DOUBLE:
        return "double";
    case NL_FT_STRINGVAL:
    case NL_FT_FC_STRING:
        return "string";
    case NL_FT_PAIRLIST:
    case NL_FT_FC_PAIR:
    case NL_FT_FC_ARGVPAIR:
        return "name=value";
    case NL_FT_STRINGLIST:
    case NL_FT_STRINGSLAST:
    case NL_FT_GLOBSTRING:
    case NL_FT_FC_ARGV:
    case NL_FT_FC_ARGVLAST:
        return "strings";
    // These types show an empty argument column.
    case NL_FT_NONE:
    case NL_FT_BOOLVAL:
    case NL_FT_FC_BOOLEAN:
    case NL_FT_FC_ATPAIR:
        return "";
    }
    ZLK_ABORT("Unexpected flag type");
}

void printTextHelp(argParserP parser, bool all) {
    if (!all) {
        printf("\n(Please use -helpall for a complete list of flags)\n");
        printf("\n");
    }
    printf("  flag                  short argument              description\n");
    printf("\n");
    helpWalker walker{};
    walker.parser = parser;
    walker.all = all;
    // The callbacks capture nothing, as they must convert to plain function pointers; what they
    // need comes through the walker argument.
    walker.onGroup = [](helpWalker *, const char *name) { printf("%s\n", name); };
    walker.onFlag = [](helpWalker *w, const char *name, argFlag *flag) {
        // A flag with no short name prints two blanks where another prints '-' and its letter,
        // which keeps the columns in line.
        printf("  --%-22s %c%s %-21s %s%s\n", name, flag->shortName ? '-' : ' ',
               shortNameOrBlank(flag), argFlagArgDescription(w->parser, flag), flag->description,
               flag->mandatory ? "(rqd)" : "");
    };
    walker.onGroupEnd = [](helpWalker *, const char *) { printf("\n"); };
    walkHelp(&walker);
    if (parser->usage)
        printf("\n%s\n", svString(parser->usage));
    fflush(stdout);
    onExitCall(nullptr);
}

void printHTMLHelp(argParserP parser, bool all) {
    htmlTableStart();
    htmlTableHead5col("Group", "Flag", "Short", "Argument", "Description");
    helpWalker walker{};
    walker.parser = parser;
    walker.all = all;
    // A group gets a row of its own with four blank cells, and its flags leave the first cell
    // blank.
    walker.onGroup = [](helpWalker *, const char *name) { htmlTableRow5col(name, "", "", "", ""); };
    walker.onFlag = [](helpWalker *w, const char *name, argFlag *flag) {
        htmlTableRow5col("", name, shortNameOrBlank(flag), argFlagArgDescription(w->parser, flag),
                         flag->description);
    };
    walkHelp(&walker);
    htmlTableEnd();
    fflush(stdout);
    onExitCall(nullptr);
}

void printTexHelp(argParserP parser, bool all) {
    texSection("help");
    helpWalker walker{};
    walker.parser = parser;
    walker.all = all;
    walker.onGroup = [](helpWalker *, const char *name) {
        texSubsection(name);
        texTable4ColumnHeader(false, "Flag", "Short", "Argument", "Description", "l", "l", "l",
                              "p{9cm}");
    };
    walker.onFlag = [](helpWalker *w, const char *name, argFlag *flag) {
        stringVar dashed = svTemp();
        svPrintf(dashed, "--%s", name);
        texTable4ColumnLine(svString(dashed), shortNameOrBlank(flag),
                            argFlagArgDescription(w->parser, flag), flag->description);
    };
    // Each group opens its own table in onGroup, so it has to be closed here before the next
    // group's subsection starts.
    walker.onGroupEnd = [](helpWalker *, const char *name) { texTableEnd(name); };
    walkHelp(&walker);
    onExitCall(nullptr);
}

void reportError(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    iVMessage("E", "CM_UBQ", format, ap);
    va_end(ap);
}
