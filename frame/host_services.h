// The calls an operator makes into the host libraries. Every operator imports
// fxbridge and logger by name; the four with display callbacks also import
// glimmet and glyphkit. On Linux the process-wide random generator comes from
// the host layer's fxrandom library so that every loaded module shares it, as
// the Windows C runtime's rand/srand are shared.
#pragma once

#include "host_records.h"

// The host libraries export these (and the driver's side of them); the
// modules import them by name from import libraries.
#if defined(_WIN32) && defined(FX_HOST_LIBRARY)
#define FX_HOST_API __declspec(dllexport)
#elif defined(FX_BUILDING_HOST) && !defined(_WIN32)
#define FX_HOST_API __attribute__((visibility("default")))
#elif defined(FX_REGISTRY) && !defined(_WIN32)
// The registry holds the operators' declarations and plug-in loops, never
// their module loops; but a sanitized build keeps every global, and with them
// the module loops' setup steps and the host calls those name. There the
// calls are weak: resolved to nothing, never made.
#define FX_HOST_API __attribute__((weak))
#else
#define FX_HOST_API
#endif

extern "C" {

// fxbridge: audio in and out.
FX_HOST_API AudioFormat* FX_CDECL opGetAudioInfo(void);
FX_HOST_API AudioBlock* FX_CDECL opGetAudio(int32_t reserved, uint32_t frameIndex, int32_t flags);
FX_HOST_API AudioBlock* FX_CDECL opAllocAudio(uint32_t frames, uint32_t frameBytes);
FX_HOST_API int32_t FX_CDECL opPutAudio(AudioBlock* block, int32_t flags);
FX_HOST_API void FX_CDECL opFreeAudio(AudioBlock* block);
FX_HOST_API int32_t FX_CDECL opChkAbort(void);
FX_HOST_API int32_t FX_CDECL opSetLength(uint32_t videoFrames, int32_t flags);

// logger: log records.
FX_HOST_API void FX_CDECL loggerMessage(int32_t level, int32_t sourceLine, const char* sourcePath, uint32_t code,
                                        const char* text);

// glimmet: string catalogues; glyphkit: UTF-16 formatting.
using StringCatalogue = uintptr_t;
FX_HOST_API StringCatalogue FX_CDECL resLoadStrings(const char* name);
FX_HOST_API const uint16_t* FX_CDECL resGetString(StringCatalogue catalogue, uint32_t textNumber);
FX_HOST_API int32_t FX_CDECL resFreeStrings(StringCatalogue catalogue);
FX_HOST_API int32_t FX_CDECL sxprintf(uint16_t* out, const uint16_t* format, ...);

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
