// The calls an operator module imports from the host libraries by name:
// every module imports fxbridge and logger; the ones with display callbacks
// also import glimmet and glyphkit. Only the module's exports
// (module_exports.cpp) and the host libraries that define them include this;
// an operator's own code reaches the host through the HostServices it is
// handed, so code that the plug-in form cannot serve does not compile there.
#pragma once

#include "host_services.h"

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
}
