/*
 * Compares the help output in text, HTML and LaTeX with exact expected strings, then checks the
 * lower-level writers those formats use. Most help tests start from smallParser, whose few flags
 * cover the listing rules: mandatory, without an argument name, prefixed, unclassed and disabled.
 * Output is captured from stdout or, for one LaTeX test, read back from a file. Each test passes
 * its parser to argParseOld when it has finished with it.
 */
#include <string>

#include "arg_test_support.h"
#include "common/help.h"
#include "common/html_doc.h"
#include "common/html_writer.h"
#include "common/tex_writer.h"
#include "test_support.h"

namespace {

// The returned text is put in front of the flag's argument, so core with the argument "name" is
// shown as [cpu=]name; null adds nothing. Building a string makes this a comparison of text and
// not of pointers.
const char *prefixFor(const char *name) { return std::string(name) == "core" ? "[cpu=]" : nullptr; }

// A parser whose own flags use class bit 0x100, which no standard flag has, so that the short
// listing shows only them.
argParserP smallParser() {
    // The parser is given the addresses of these variables and is used after this function
    // returns, so they must be static. Parsers from separate calls share them.
    static char *file;
    static int32_t level;
    static bool hidden, off;
    static char *core;
    argParserP parser = argParseInit("prog", 0x100);
    // The true marks the flag as mandatory, which the text listing shows as (rqd) after the
    // description.
    argAddFlag(parser, "file", "f", "name", "inputs", NL_FT_STRINGVAL, &file, "Input file", 0x100,
               0, true, false);
    // With no argument name given, the listings fall back on the name of the value type, int32.
    argAddFlag(parser, "level", nullptr, nullptr, "inputs", NL_FT_INT32VAL, &level, "Level", 0x100,
               0, false, false);
    // This group is added after inputs but is printed before it, so the listing does not follow
    // the order of the calls.
    argAddFlag(parser, "core", nullptr, "name", "cpu", NL_FT_STRINGVAL, &core, "Processor", 0x100,
               0, false, false);
    // Class 0 keeps this flag out of both the short and the full listing, although it is enabled.
    argAddFlag(parser, "secret", nullptr, nullptr, "inputs", NL_FT_BOOLVAL, &hidden, "Unlisted", 0,
               0, false, false);
    // Disabled: accepted but never listed; its group has no enabled flag and is left out.
    argAddFlag(parser, "off", nullptr, nullptr, "gone", NL_FT_BOOLVAL, &off, "Disabled", 0x100, 0,
               false, false, false);
    argParseSetArgDescCB(parser, prefixFor);
    argAddUsageMessage(parser, "Usage: prog [flags]");
    return parser;
}

TEST_F(ArgTest, TextHelpGolden) {
    argParserP parser = smallParser();
    // Passing false asks for the short listing, which opens with the hint about -helpall; the full
    // listing leaves the hint out.
    std::string out = captureStdout([&] { printTextHelp(parser, false); });
    EXPECT_EQ(out, "\n"
                   "(Please use -helpall for a complete list of flags)\n"
                   "\n"
                   "  flag                  short argument              description\n"
                   "\n"
                   "cpu\n"
                   "  --core                      [cpu=]name            Processor\n"
                   "\n"
                   "inputs\n"
                   "  --file                   -f name                  Input file(rqd)\n"
                   "  --level                     int32                 Level\n"
                   "\n"
                   "\n"
                   "Usage: prog [flags]\n");
    EXPECT_TRUE(parseArgs(parser, {"-off", "-f", "x"})) << "a disabled flag is still accepted";
    argParseOld(parser);
}

TEST_F(ArgTest, HelpAllListsEveryClassedFlagOnce) {
    argParserP parser = smallParser();
    std::string out = captureStdout([&] { printTextHelp(parser, true); });
    EXPECT_EQ(out.find("(Please use -helpall"), std::string::npos);
    // The two build date flags have class 0, so debug comes straight after the group heading.
    EXPECT_NE(out.find("diagnostics\n  --debug"), std::string::npos) << out;
    EXPECT_EQ(out.find("--builddate"), std::string::npos) << "class 0: never listed";
    EXPECT_NE(out.find("  --debug                  -d integer               Debug mask\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("--secret"), std::string::npos);
    EXPECT_EQ(out.find("--off"), std::string::npos);
    EXPECT_EQ(out.find("gone"), std::string::npos);
    // The blank after the d matters, since without it the search would also hit --debug.
    EXPECT_EQ(out.find("  --d "), std::string::npos) << "short names are not listed on their own";
    argParseOld(parser);

    // With every flag of class 0 nothing but the column header is printed.
    parser = argParseInit("prog", ~ARG_MASK_VERBOSE);
    // Adding a standard name again with class 0 takes that flag out of the listing. A standard
    // flag missing from this list would still be printed with its group and break the comparison
    // below. No arguments are parsed here, so the null target is never written.
    for (const char *name : {"builddate", "builddateenglish", "debug", "excludem", "plimminfo",
                             "help", "helpall", "html", "tex", "logfile", "logflush", "nowarnings",
                             "output", "quiet", "showenvvars", "verbose", "version", "werror"})
        argAddFlag(parser, name, nullptr, nullptr, "diagnostics", NL_FT_BOOLVAL, nullptr, "", 0, 0,
                   false, true);
    out = captureStdout([&] { printTextHelp(parser, true); });
    EXPECT_EQ(out, "  flag                  short argument              description\n\n");
    argParseOld(parser);
}

// The group, argument and description each contain characters with a meaning in HTML, so a missed
// escape in one of those columns would show up.
TEST_F(ArgTest, HtmlHelpEscapesWhatItPrints) {
    argParserP parser = argParseInit("prog", 0x100);
    static bool flag;
    argAddFlag(parser, "amp", nullptr, "<file>", "a&b", NL_FT_BOOLVAL, &flag,
               "Use \"this\" & <that>", 0x100, 0, false, false);
    std::string out = captureStdout([&] { printHTMLHelp(parser, false); });
    EXPECT_NE(out.find("\n<tr><th>Group</th>  <th nowrap>Flag</th>  <th>Short</th>  "
                       "<th>Argument</th>   <th>Description</th></tr>"),
              std::string::npos)
        << out;
    // A group has a row to itself with the other cells empty, and its flags follow in rows whose
    // first cell is empty.
    EXPECT_NE(out.find("\n<tr><td>a&amp;b</td> <td nowrap></td> <td></td> <td></td>  "
                       "<td></td></tr>"),
              std::string::npos)
        << out;
    // A flag without a short name gets a single blank in that cell.
    EXPECT_NE(out.find("\n<tr><td></td> <td nowrap>amp</td> <td> </td> <td>&lt;file&gt;</td>  "
                       "<td>Use &quot;this&quot; &amp; &lt;that&gt;</td></tr>"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("<that>"), std::string::npos);
    argParseOld(parser);
}

TEST_F(ArgTest, HtmlStringAndDocPages) {
    // Both blanks of a pair become &nbsp;, because a browser would fold them into one, while the
    // single blanks in the next case stay as they are. A newline becomes a break tag.
    EXPECT_EQ(captureStdout([] { htmlString("a  b<c>\nd"); }), "a&nbsp;&nbsp;b&lt;c&gt;</br>d");
    EXPECT_EQ(captureStdout([] { htmlString("x & 'y' \"z\" w"); }),
              "x &amp; &#39;y&#39; &quot;z&quot; w");
    // The calls must come in this order because the opening and closing tags are spread over them:
    // the start call opens the section, the argument calls fill the table, and the two end calls
    // close the table and then the section.
    std::string out = captureStdout([] {
        htmlDocCommandStart("dump<TLB>", "-n <count>", "Dump\nthe TLB");
        htmlDocCommandArg("n", "how many <entries>", "uns32", true);
        // A null type leaves out the <...> part, and false leaves out "(mandatory)".
        htmlDocCommandArg("all", "every one", nullptr, false);
        htmlDocCommandBodyEnd();
        htmlDocCommandEnd();
    });
    EXPECT_EQ(out,
              "<!-- dump&lt;TLB&gt; -->\n"
              "<a class='anchor' id='dump&lt;TLB&gt;'></a>\n"
              "    <div class='memitem'><div class='memproto'><table class='memname'><tr><td "
              "class='memname'><b>dump&lt;TLB&gt;:</b></td><td>-n &lt;count&gt;</td></tr></table>"
              "</div>\n"
              "    <div class='memdoc'><p>\n"
              "Dump</br>the TLB    </p>\n"
              "    <dl><dt><b>Arguments:</b></dt><dd>\n"
              "<table border='0' cellspacing='2' cellpadding='0'>\n"
              "<tr><td valign='top'></td><td valign='top'><em>-n</em>&nbsp; &lt;uns32&gt; "
              "(mandatory)</td></tr>\n"
              "<tr><td valign='top'></td><td valign='top'>&nbsp;&nbsp;&nbsp;&nbsp;how many "
              "&lt;entries&gt;</td></tr>\n"
              "<tr><td valign='top'></td><td valign='top'><em>-all</em>&nbsp; </td></tr>\n"
              "<tr><td valign='top'></td><td valign='top'>&nbsp;&nbsp;&nbsp;&nbsp;every "
              "one</td></tr>\n"
              "</table>\n"
              "</dd></dl>\n"
              "</div></br>\n");
    out = captureStdout([] { htmlDocArgsSummary("-a 1"); });
    EXPECT_EQ(out, "<dl class='user'><dt><b>Arguments:</b></dt><dd><div class='fragment' "
                   "style='font-size:100%;' ><pre class='fragment'>\n<span class='code'>-a "
                   "1</span>\n</pre></div></dd></dl>\n");
    // The title attribute is enclosed in single quotes, so an unescaped apostrophe would end it
    // early. The part of the link after # is the command name, which htmlDocCommandStart writes as
    // the anchor id.
    out = captureStdout([] { htmlContentsCommand("cmd", "T'it"); });
    EXPECT_EQ(out, "<li><a class='el' href=main.html#cmd target='basefrm' title='T&#39;it'>cmd"
                   "</a></li>\n");
}

// ---- LaTeX --------------------------------------------------------------------------------------

TEST_F(ArgTest, TexEscaping) {
    // The two forms differ in how they treat a newline inside the text: running text gets a LaTeX
    // line break, while a table cell gets a blank, because a double backslash there would end the
    // row. A leading newline is dropped in both.
    struct Case {
        const char *text;
        const char *clean; // with line breaks
        const char *cell;  // without
    } cases[] = {
        {"a_b <c>", "a\\_b \\textless c\\textgreater ", "a\\_b \\textless c\\textgreater "},
        {"\nx\ny", "x\\\\y", "x y"},
        {"#$%&^_{}~|", "\\#\\$\\%\\&\\^\\_\\{\\}\\~\\textbar ",
         "\\#\\$\\%\\&\\^\\_\\{\\}\\~\\textbar "},
        {"\\input{x}", "\\textbackslash input\\{x\\}", "\\textbackslash input\\{x\\}"},
        {"say \"hi\"", "say \"hi\"", "say \"hi\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(captureStdout([&] { texCleanPutStr(c.text); }), c.clean) << c.text;
        EXPECT_EQ(captureStdout([&] { texTablePutStr(c.text); }), c.cell) << c.text;
    }
    uint32_t errors = iErrors();
    // An odd number of quotes is repaired by adding one at the end, and is also reported and
    // counted as an error. Both texts go to stdout, so the message follows directly after the
    // repaired string.
    std::string out = captureStdout([] { texCleanPutStr("a \"b"); });
    EXPECT_EQ(out, "a \"b\"Error (CM_UBQ) String 'a \"b' has unbalanced quotes\n");
    EXPECT_EQ(iErrors(), errors + 1);
}

TEST_F(ArgTest, TexTablesAndSections) {
    std::string out = captureStdout([] {
        texSection("help & more");
        // The first argument selects the small font. texTableEnd is given just a caption, so
        // whether it also closes footnotesize follows from the header call before it: the first
        // table has no such wrapper and the second has one.
        texTable4ColumnHeader(false, "Flag", "Short", "Argument", "Description", "l", "l", "l",
                              "p{9cm}");
        texTable4ColumnLine("--file", "-f", "name", "Input_file");
        texTableEnd("inputs");
        // The width is written with two decimals, so 2.5 becomes p{2.50cm}.
        texTable2ColumnHeader(true, "A", "B", "l", texTableFixedWidthColumn(2.5));
        texTable2ColumnIntro("intro");
        texTableEnd("cap");
    });
    EXPECT_EQ(out, "\\section{help \\& more}\n"
                   "\\begin {longtable} {|l|l|l|p{9cm}|} \\hline\n"
                   "\\bfseries Flag & Short & Argument & Description \\\\\\hline\n"
                   "--file & -f & name & Input\\_file\\\\ \\hline\n"
                   "\\caption{inputs}\n"
                   "\\end{longtable}\n"
                   "\\begin{footnotesize}\n"
                   "\\begin {longtable} {|l|p{2.50cm}|} \\hline\n"
                   "\\bfseries A & B \\\\ \\hline\n"
                   "\\hline\n"
                   "\\textbf{intro}\n"
                   " & \\\\ \\hline\n"
                   "\\caption{cap}\n"
                   "\\end{longtable}\n"
                   "\\end{footnotesize}\n");
    out = captureStdout([] {
        // Depth 4 is beyond the supported levels; an error line is written and the heading falls
        // back to the deepest one, subsubsection.
        texSectionN("deep", 4);
        texNewCommand("cmd", 2, "#1 and #2");
        // The format is expanded first and the result escaped afterwards: %d%% with 5 gives 5%,
        // which is written as 5\%.
        texUseCommand("textit", "opt", true, "%d%%", 5);
        texSetParamSpace(6);
        // One decimal is printed. 0.25 is exact in binary and lies halfway, so it rounds to the
        // even digit and gives 0.2.
        texVspace(0.25);
        texMulticolumn1(3, "c", "x_y");
    });
    EXPECT_EQ(out, "\\@latexerror{section too deep}\n"
                   "\\subsubsection{deep}\n"
                   "\\newcommand{\\cmd}[2]{\\#1 and \\#2}\n"
                   "\\textit[opt]{5\\%}\n"
                   "\\setlength\\parskip{6pt}\n"
                   "\\vspace{0.2cm}\n"
                   "\\hline\n"
                   "\\multicolumn{3}{|c|}{x\\_y}\\\\ \n"
                   "\\hline\n");
}

TEST_F(ArgTest, TexHelpAndFiles) {
    TempDir dir;
    std::string path = dir.file("help.tex");
    argParserP parser = smallParser();
    ASSERT_TRUE(texOpenFile(path.c_str()));
    printTexHelp(parser, false);
    // The file has to be closed before it is read back, or buffered text could be missing from the
    // comparison.
    texCloseFile();
    // Unlike the text form, this one has neither the (rqd) mark nor the usage message, and a flag
    // without a short name gets a blank cell.
    EXPECT_EQ(readFile(path), "\\section{help}\n"
                              "\\subsection{cpu}\n"
                              "\\begin {longtable} {|l|l|l|p{9cm}|} \\hline\n"
                              "\\bfseries Flag & Short & Argument & Description \\\\\\hline\n"
                              "--core &   & [cpu=]name & Processor\\\\ \\hline\n"
                              "\\caption{cpu}\n"
                              "\\end{longtable}\n"
                              "\\subsection{inputs}\n"
                              "\\begin {longtable} {|l|l|l|p{9cm}|} \\hline\n"
                              "\\bfseries Flag & Short & Argument & Description \\\\\\hline\n"
                              "--file & f & name & Input file\\\\ \\hline\n"
                              "--level &   & int32 & Level\\\\ \\hline\n"
                              "\\caption{inputs}\n"
                              "\\end{longtable}\n");
    // Directories on the way are not created, so opening fails and returns false.
    EXPECT_FALSE(texOpenFile(dir.file("no/such/dir.tex").c_str()));
    argParseOld(parser);
}

TEST_F(ArgTest, TexCharacterWidths) {
    EXPECT_DOUBLE_EQ(texCharWidth('W'), 0.43);
    EXPECT_DOUBLE_EQ(texCharWidth(' '), 0.16);
    // Characters without a table entry, such as the tilde and the tab, count as zero width.
    EXPECT_DOUBLE_EQ(texCharWidth('~'), 0.0);
    EXPECT_DOUBLE_EQ(texCharWidth('\t'), 0.0);
    // A string's width is the sum over its characters, here 0.39 + 0.11 + 0.11 = 0.61. Writing out
    // the sum keeps its rounding close to the computed one.
    EXPECT_DOUBLE_EQ(texStringWidth("Mil"), 0.39 + 0.11 + 0.11);
    EXPECT_DOUBLE_EQ(texPageWidth(), 16.5);
    EXPECT_STREQ(texIncludeDir(), "doc/tex");
}

} // namespace
