// HTML pages of the command reference (one page of commands and a tree of contents) and the text
// escaping of the HTML writers. Everything prints on standard output; model-supplied names and
// help texts are escaped so that they show as written and cannot add markup.
#pragma once

// The text with '&', '<', '>', '"' and '\'' as entities (a temporary string).
const char *htmlEscape(const char *text);

// Prints the text escaped, each newline as "</br>" and each blank of a run of two or more as
// "&nbsp;".
void htmlString(const char *text);

void htmlDocHeader(const char *title);
void htmlDocCommandStart(const char *name, const char *arguments, const char *help);
void htmlDocCommandArg(const char *name, const char *help, const char *argument, bool mandatory);
void htmlDocCommandBodyEnd(void);
void htmlDocCommandEnd(void);
void htmlDocArgsSummary(const char *text);
void htmlDocExample(const char *text);
void htmlDocExampleStart(const char *text);
void htmlDocCommandArgExample(const char *name, const char *value);
void htmlDocExampleEnd(void);
void htmlDocFooter(const char *title);

void htmlContentsStart(const char *title);
void htmlContentsCommand(const char *name, const char *title);
void htmlContentsEnd(void);
