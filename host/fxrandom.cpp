// The process-wide random generator of the Linux builds: the 32-bit Windows C
// runtime's LCG, one state shared by every module loaded into the process.
#include "../frame/host_services.h"

extern "C" {
uint32_t fxRandomState = 1;

int32_t fxRand(void) { return nextProcessRandom(fxRandomState); }

void fxSrand(uint32_t seed) { fxRandomState = seed; }
}
