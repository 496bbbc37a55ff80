// The host calls the operators' code can reach inside a plug-in bridge. The
// plug-in loop runs the effects' steps on the host's buffers and calls none
// of them; they stand in for the code that is compiled but never run there
// (the loops' block traffic and log records, the time change's format query)
// and for the sliders' display callbacks, which no plug-in host calls: the
// catalogue is unavailable, so a callback writes nothing.
#include "frame/host_services.h"

extern "C" {
AudioFormat* opGetAudioInfo(void) { return nullptr; }
AudioBlock* opGetAudio(int32_t, uint32_t, int32_t) { return nullptr; }
AudioBlock* opAllocAudio(uint32_t, uint32_t) { return nullptr; }
int32_t opPutAudio(AudioBlock*, int32_t) { return 1; }
void opFreeAudio(AudioBlock*) {}
int32_t opChkAbort(void) { return 0; }
int32_t opSetLength(uint32_t, int32_t) { return 0; }
void loggerMessage(int32_t, int32_t, const char*, uint32_t, const char*) {}
StringCatalogue resLoadStrings(const char*) { return 0; }
const uint16_t* resGetString(StringCatalogue, uint32_t) { return nullptr; }
int32_t resFreeStrings(StringCatalogue) { return 0; }
int32_t sxprintf(uint16_t* out, const uint16_t*, ...) {
    if (out != nullptr) out[0] = 0;
    return 0;
}
}
