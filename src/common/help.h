// Help listings of a command-line parser's flags: plain text, an HTML table or a LaTeX section.
// They print on standard output (LaTeX on the LaTeX writer's current file) and end by clearing
// the process exit hook, since -help ends the process.
#pragma once

#include "common/arg_parser.h"
#include "common/message.h"

// With all, every flag whose class mask is non-zero; without, those whose class mask meets the
// parser's usage mask.
void printTextHelp(argParserP parser, bool all);
void printHTMLHelp(argParserP parser, bool all);
void printTexHelp(argParserP parser, bool all);

// An error with the identifier "CM_UBQ" (used by the LaTeX writer).
void reportError(const char *format, ...) ZLK_PRINTF(1, 2);
