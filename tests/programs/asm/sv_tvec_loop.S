/* sv_tvec with fetch page faults delegated to supervisor mode as well: the fault at the
   unmapped vector goes to the same vector and would repeat for ever, so the simulator stops
   the run with an error. */
#define TVEC_LOOP
#include "sv_tvec.S"
