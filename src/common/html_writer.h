// HTML tables of the help and environment listings, printed on standard output.
#pragma once

void htmlTableStart(void);
void htmlTableHead3col(const char *a, const char *b, const char *c);
void htmlTableRow3col(const char *a, const char *b, const char *c);
void htmlTableHead5col(const char *a, const char *b, const char *c, const char *d, const char *e);
void htmlTableRow5col(const char *a, const char *b, const char *c, const char *d, const char *e);
void htmlTableEnd(void);
