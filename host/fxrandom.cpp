// The process-wide random generator of the Linux builds: the 32-bit Windows C
// runtime's LCG, one state shared by every module loaded into the process
// (in the registry, whose plug-in entries run in plug-in bridges, one state
// per thread, lent by the running instance).
#include "../frame/host_services.h"

extern "C" {
#if defined(FX_REGISTRY)
thread_local
#endif
    uint32_t fxRandomState = kProcessRandomFirstState;

int32_t fxRand(void) { return nextProcessRandom(fxRandomState); }

void fxSrand(uint32_t seed) { fxRandomState = seed; }
}
