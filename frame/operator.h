// What an operator module declares about itself: its control records, its
// description tag list, its two exports, and the display callbacks of sliders
// that format their own value.
//
// An effect file declares its controls as writable globals (the host writes
// their value fields), describes its effect for a loop, and ends with one
// FX_OPERATOR(...) line that binds them together: in the operator's module,
// its two exports; compiled into the registry (FX_REGISTRY), its entry.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "declaration.h"
#include "host_records.h"
#include "host_services.h"

// ---- Display callbacks ----------------------------------------------------

inline constexpr char kCatalogueName[] = "plimtone_soundfx";

#if defined(FX_REGISTRY)
// A registry entry describes a slider that shows its own value (the flag is
// kept); showing it is the module's alone, so the entry has no callback.
template <uint16_t NameText>
inline constexpr DisplayCallback catalogueDisplay = nullptr;
inline constexpr DisplayCallback squareHzDisplay = nullptr;
#else
// Catalogue form: the value is in tenths; the catalogue text after the
// slider's name is a format taking the whole and the tenth part.
template <uint16_t NameText>
int32_t FX_CDECL catalogueDisplay(int32_t value, uint16_t* text) {
    const StringCatalogue catalogue = resLoadStrings(kCatalogueName);
    if (catalogue == 0) return 0;
    const uint16_t* format = resGetString(catalogue, uint32_t{NameText} + 1u);
    if (format == nullptr) {
        resFreeStrings(catalogue);
        return 0;
    }
    sxprintf(text, format, static_cast<int>(value / 10), static_cast<int>(std::abs(value % 10)));
    return resFreeStrings(catalogue);
}

// Fixed form: the value is the square root of a frequency in Hz. The square
// is a wrapping 32-bit product, as the host's 32-bit arithmetic gives it.
inline int32_t FX_CDECL squareHzDisplay(int32_t value, uint16_t* text) {
    static constexpr char16_t format[] = u"%5ld Hz";
    const auto square = static_cast<int32_t>(static_cast<uint32_t>(value) * static_cast<uint32_t>(value));
    return sxprintf(text, reinterpret_cast<const uint16_t*>(format), static_cast<long>(square));
}
#endif

// A slider in tenths shown through the catalogue format `format` ("%d.%d Hz"),
// which the catalogue holds at the name's number + 1.
template <uint16_t NameText>
constexpr Slider catalogueSlider(const char* name, const char* format, int32_t minimum, int32_t maximum,
                                 int32_t value) {
    return displaySlider(NameText, name, catalogueDisplay<NameText>, format, minimum, maximum, value);
}

// ---- Tag list ---------------------------------------------------------------

// Published as the host expects them; what the host does with them is its own.
inline constexpr uintptr_t kTag1Value = 6;
inline constexpr uintptr_t kTag13Value = 1;

// The instance size a module publishes: the size its operator table fixes,
// or the real layout's size where that is larger (pointer-wide layouts on
// x86-64). On the host's own 32-bit width the layout must fit the table.
template <class Loop>
constexpr uint32_t publishedInstanceSize(uint32_t tableBytes) {
    return std::max<uint32_t>(tableBytes, static_cast<uint32_t>(sizeof(typename Loop::Instance)));
}

inline uintptr_t tagAddress(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// "$Id: NAME,v 1.1 2018/09/12 00:00:00 Oskar Trumbeln $", built at compile time.
struct RevisionText {
    std::array<char, 96> text{};
};

constexpr RevisionText revisionText(const char* name) {
    RevisionText revision;
    size_t length = 0;
    for (const char* part : {"$Id: ", name, ",v 1.1 2018/09/12 00:00:00 Oskar Trumbeln $"})
        for (const char* c = part; *c != 0 && length + 1 < revision.text.size(); ++c) revision.text[length++] = *c;
    return revision;
}

#if defined(_WIN32)
#define FX_EXPORT extern "C"
#else
#define FX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(FX_REGISTRY)
// Compiled into the registry: the operator's entry, named by the build
// (FX_REGISTRY_ENTRY), holding its declaration and, where the operator can
// run as a plug-in, the plug-in loop's functions. Nothing is exported.
#include "registry_entry.h"
#define FX_OPERATOR(LOOP, DECLARATION)                                                                                 \
    extern const RegistryEntry FX_REGISTRY_ENTRY;                                                                      \
    constinit const RegistryEntry FX_REGISTRY_ENTRY{&(DECLARATION), pluginEntry<LOOP, DECLARATION>()};
#else
// Defines the module's two exports from the effect's loop and its declaration.
#define FX_OPERATOR(LOOP, DECLARATION)                                                                                 \
    static_assert(!kHostPointerWidth || sizeof(LOOP::Instance) <= (DECLARATION).tableBytes,                            \
                  "instance layout exceeds the published size");                                                       \
    FX_EXPORT int32_t FX_CDECL OperatorAction(OperatorCall* call) {                                                    \
        return LOOP::action(call, ControlSettings{&(DECLARATION), (DECLARATION).values()});                            \
    }                                                                                                                  \
    static constexpr RevisionText kRevision = revisionText((DECLARATION).name);                                        \
    static const OperatorTag kTagList[] = {                                                                            \
        {OPE_FLAGS, (DECLARATION).flags},                                                                              \
        {OPE_1, kTag1Value},                                                                                           \
        {OPE_ACTION, tagAddress(reinterpret_cast<const void*>(&OperatorAction))},                                      \
        {OPE_13, kTag13Value},                                                                                         \
        {OPE_ID, tagAddress(kRevision.text.data())},                                                                   \
        {OPE_CONTROL1, (DECLARATION).controls[0].recordAddress()},                                                     \
        {OPE_CONTROL2, (DECLARATION).controls[1].recordAddress()},                                                     \
        {OPE_CONTROL3, (DECLARATION).controls[2].recordAddress()},                                                     \
        {OPE_CONTROL4, (DECLARATION).controls[3].recordAddress()},                                                     \
        {OPE_INSTANCE_SIZE, publishedInstanceSize<LOOP>((DECLARATION).tableBytes)},                                    \
        {OPE_END, 0},                                                                                                  \
    };                                                                                                                 \
    FX_EXPORT const OperatorTag* FX_CDECL GetOperatorInfo(void) { return kTagList; }
#endif
