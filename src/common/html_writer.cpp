/*
 * Prints bordered HTML tables of three or five columns on standard output. The caller keeps the
 * order: htmlTableStart, one head, rows of the same column count, then htmlTableEnd; no state is
 * held between the calls to check it.
 */
#include "common/html_writer.h"

#include <cstdio>

#include "common/html_doc.h"

void htmlTableStart(void) {
    printf("\n<head>");
    printf("<style>");
    printf("\ntable, th, td {\nborder: 3px solid black;\nborder-collapse: collapse;\npadding: "
           "5px;\n}");
    printf("\n</style>");
    printf("\n</head>");
    puts("<body>");
    puts("<table border=1>");
}

// Cells hold plain text (flag and variable descriptions, model help): it is escaped so that it
// shows as written and cannot add markup.
void htmlTableHead3col(const char *a, const char *b, const char *c) {
    printf("\n<tr><th>%s</th>  <th nowrap>%s</th>  <th>%s</th> </tr>", htmlEscape(a), htmlEscape(b),
           htmlEscape(c));
}

void htmlTableRow3col(const char *a, const char *b, const char *c) {
    printf("\n<tr><td>%s</td> <td nowrap>%s</td> <td>%s</td> </tr>", htmlEscape(a), htmlEscape(b),
           htmlEscape(c));
}

void htmlTableHead5col(const char *a, const char *b, const char *c, const char *d, const char *e) {
    // Five escaped texts are in use at once in this call, so the temporary strings behind
    // htmlEscape must all stay valid until printf has read them.
    printf("\n<tr><th>%s</th>  <th nowrap>%s</th>  <th>%s</th>  <th>%s</th>   <th>%s</th></tr>",
           htmlEscape(a), htmlEscape(b), htmlEscape(c), htmlEscape(d), htmlEscape(e));
}

void htmlTableRow5col(const char *a, const char *b, const char *c, const char *d, const char *e) {
    printf("\n<tr><td>%s</td> <td nowrap>%s</td> <td>%s</td> <td>%s</td>  <td>%s</td></tr>",
           htmlEscape(a), htmlEscape(b), htmlEscape(c), htmlEscape(d), htmlEscape(e));
}

void htmlTableEnd(void) { printf("\n</table>"); }
