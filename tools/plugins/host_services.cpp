// The host calls the operators' code can reach inside a plug-in bridge. Only
// the sliders' display callbacks use them, and no plug-in host calls those:
// the catalogue is unavailable, so a callback writes nothing.
#include "frame/host_services.h"

extern "C" {
StringCatalogue resLoadStrings(const char*) { return 0; }
const uint16_t* resGetString(StringCatalogue, uint32_t) { return nullptr; }
int32_t resFreeStrings(StringCatalogue) { return 0; }
int32_t sxprintf(uint16_t* out, const uint16_t*, ...) {
    if (out != nullptr) out[0] = 0;
    return 0;
}
}
