// The media module's one export: its calls, for fxhost's media_loader.cpp.
#include "media_module.h"

namespace fxtools {

namespace {

constexpr MediaCalls kCalls{openMedia, mediaContainerNamed, mediaOutputFor, openMediaWriter};

} // namespace

} // namespace fxtools

extern "C" __attribute__((visibility("default"))) const fxtools::MediaCalls* fxMediaCalls() { return &fxtools::kCalls; }
