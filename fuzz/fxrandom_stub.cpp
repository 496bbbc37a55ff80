// The process-wide generator for the fuzz target, which loads no host.
#include <cstdint>

namespace {
uint32_t state = 1;
}
extern "C" int32_t fxRand(void) {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFFu);
}
extern "C" void fxSrand(uint32_t seed) { state = seed; }
