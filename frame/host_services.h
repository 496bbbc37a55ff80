// What an operator's code reaches of the host: the services its module's
// loops are handed (HostServices), and on Linux the process-wide random
// generator, which comes from the host layer's fxrandom library so that every
// loaded module shares it, as the Windows C runtime's rand/srand are shared.
// The host libraries' calls themselves are declared in host_imports.h, which
// only a module's exports and the host libraries include.
#pragma once

#include "host_records.h"

// The host libraries export these (and the driver's side of them); the
// modules import them by name from import libraries.
#if defined(_WIN32) && defined(FX_HOST_LIBRARY)
#define FX_HOST_API __declspec(dllexport)
#elif defined(FX_BUILDING_HOST) && !defined(_WIN32)
#define FX_HOST_API __attribute__((visibility("default")))
#else
#define FX_HOST_API
#endif

extern "C" {

#if !defined(_WIN32)
// fxrandom: the process-wide generator (Linux builds only), and its state,
// which modules step inline (processRand) rather than through a call. The
// state is one per thread, as the Windows C runtime keeps its generator's:
// the stages of an fxhost chain run side by side in threads of their own. In
// the registry (whose plug-in entries run in plug-in bridges) every plug-in
// instance owns a state of its own and lends it to the thread that runs the
// instance, the registry's own thread-local state. It is constant-initialised
// (constinit), so a module reaches it without a call to initialise it.
FX_HOST_API int32_t fxRand(void);
FX_HOST_API void fxSrand(uint32_t seed);
FX_HOST_API extern thread_local constinit uint32_t fxRandomState;
#endif
}

// The host calls an operator's module loops make, as the module's exports
// hand them over (frame/module_exports.cpp): an operator's own code names no
// host library, so the same object runs in the registry, the plug-ins and
// every other front end, and only the module form links the host libraries.
// The plug-in loop hands over none, so a step that needs the host cannot
// build into a plug-in.
struct HostServices {
    AudioFormat*(FX_CDECL* getAudioInfo)(void);
    AudioBlock*(FX_CDECL* getAudio)(int32_t reserved, uint32_t frameIndex, int32_t flags);
    AudioBlock*(FX_CDECL* allocAudio)(uint32_t frames, uint32_t frameBytes);
    int32_t(FX_CDECL* putAudio)(AudioBlock* block, int32_t flags);
    void(FX_CDECL* freeAudio)(AudioBlock* block);
    int32_t(FX_CDECL* chkAbort)(void);
    int32_t(FX_CDECL* setLength)(uint32_t videoFrames, int32_t flags);
    void(FX_CDECL* message)(int32_t level, int32_t sourceLine, const char* sourcePath, uint32_t code, const char* text);
};

// The generator's state in a process that has not drawn yet (srand(1)).
inline constexpr uint32_t kProcessRandomFirstState = 1;

#if !defined(_WIN32)
// One draw of the process-wide generator: the 32-bit Windows C runtime's
// LCG, values 0..32767.
inline constexpr uint32_t kProcessRandomMultiplier = 214013u, kProcessRandomIncrement = 2531011u;
constexpr int32_t processRandomValue(uint32_t state) { return static_cast<int32_t>((state >> 16) & 0x7FFFu); }
inline int32_t nextProcessRandom(uint32_t& state) {
    state = state * kProcessRandomMultiplier + kProcessRandomIncrement;
    return processRandomValue(state);
}
#endif

inline constexpr int32_t LOG_FAILURE = 3;
inline constexpr int32_t LOG_UNEXPECTED_MODE = 4;
inline constexpr uint32_t LOG_CODE = 0x10000;
