#include "vesk_source.h"

namespace VESK {

template class veskmatic<EXTERNALENGINE>;

// A constructor that throws releases the memory through the new-expression itself.
PatcherInterface* createveskmatic()
{
    return new veskmatic<EXTERNALENGINE>();
}

} // namespace VESK

extern "C" {

VESK::PatcherFactoryFunction GetPatcherFactoryFunction()
{
    return VESK::createveskmatic;
}

// The patch never logs.
void SetLogger(VESK::Logger*) {}

}
