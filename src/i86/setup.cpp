#include "i86/statics.h"

i86StaticsInst i86Statics;
