#include "VESK_List.h"

// Out-of-range read from a second source file, with its own report flag.
double readOutOfRangeInOtherFile()
{
    const VESK::listbase<double, 0> l;
    return l[0];
}
