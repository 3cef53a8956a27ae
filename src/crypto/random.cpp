#include "random.h"

void ReleaseProgramRandom() {}
