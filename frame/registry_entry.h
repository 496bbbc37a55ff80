// What an operator's FX_OPERATOR line needs in a registry entry: the plug-in
// functions of its loop, for an operator that can be a plug-in. The Windows
// build makes no plug-ins.
#pragma once

#include "registry.h"

#if defined(_WIN32)
template <class Loop, const OperatorDeclaration& Declaration>
constexpr PluginFunctions pluginEntry() {
    return {};
}
#else
#include "plugin_loop.h"
#endif
