// The process-wide random generator of the Linux builds: the 32-bit Windows C
// runtime's LCG, one state shared by every module loaded into the process.
#include "../frame/host_services.h"

namespace {
uint32_t state = 1;
}

extern "C" int32_t fxRand(void) {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFFu);
}

extern "C" void fxSrand(uint32_t seed) { state = seed; }
