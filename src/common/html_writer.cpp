#include "common/html_writer.h"

#include <cstdio>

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

void htmlTableHead3col(const char *a, const char *b, const char *c) {
    printf("\n<tr><th>%s</th>  <th nowrap>%s</th>  <th>%s</th> </tr>", a, b, c);
}

void htmlTableRow3col(const char *a, const char *b, const char *c) {
    printf("\n<tr><td>%s</td> <td nowrap>%s</td> <td>%s</td> </tr>", a, b, c);
}

void htmlTableHead5col(const char *a, const char *b, const char *c, const char *d, const char *e) {
    printf("\n<tr><th>%s</th>  <th nowrap>%s</th>  <th>%s</th>  <th>%s</th>   <th>%s</th></tr>", a,
           b, c, d, e);
}

void htmlTableRow5col(const char *a, const char *b, const char *c, const char *d, const char *e) {
    printf("\n<tr><td>%s</td> <td nowrap>%s</td> <td>%s</td> <td>%s</td>  <td>%s</td></tr>", a, b,
           c, d, e);
}

void htmlTableEnd(void) { printf("\n</table>"); }
