// The process-wide random generator of the Linux builds: the 32-bit Windows C
// runtime's LCG, one state a thread shared by every module loaded into the
// process, as that runtime keeps one a thread (a chain's stages run in
// threads of their own; in the registry, whose plug-in entries run in plug-in
// bridges, the running instance lends its state to the thread).
#include "../frame/host_services.h"

extern "C" {
thread_local constinit uint32_t fxRandomState = kProcessRandomFirstState;

int32_t fxRand(void) { return nextProcessRandom(fxRandomState); }

void fxSrand(uint32_t seed) { fxRandomState = seed; }
}
