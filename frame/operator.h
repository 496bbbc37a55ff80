// What an operator module declares about itself: its control records, its
// description tag list, its two exports, and the display callbacks of sliders
// that format their own value.
//
// An effect file declares its controls as writable globals (the host writes
// their value fields), describes its effect for a loop, and ends with one
// FX_OPERATOR(...) line that binds them together.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "host_records.h"
#include "host_services.h"

// ---- Control records ------------------------------------------------------

constexpr SliderControl slider(uint16_t nameText, int32_t minimum, int32_t maximum, int32_t value) {
    return SliderControl{CONTROL_SLIDER, nameText, 0, uint32_t{nameText} + 1u, nullptr, minimum, maximum, value};
}

constexpr SliderControl displaySlider(uint16_t nameText, DisplayCallback display, int32_t minimum,
                                      int32_t maximum, int32_t value) {
    return SliderControl{CONTROL_SLIDER, nameText, SLIDER_HAS_DISPLAY, 0, display, minimum, maximum, value};
}

constexpr ChoiceControl choice(uint16_t nameText, const uint32_t* choices, uint32_t value) {
    return ChoiceControl{CONTROL_CHOICE, nameText, 0, choices, value};
}

// ---- Display callbacks ----------------------------------------------------

inline constexpr char kCatalogueName[] = "plimtone_soundfx";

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

// ---- Tag list ---------------------------------------------------------------

// The instance size a module publishes: the size its operator table fixes,
// or the real layout's size where that is larger (pointer-wide layouts on
// x86-64). On the host's own 32-bit width the layout must fit the table.
template <class Loop>
constexpr uint32_t publishedInstanceSize(uint32_t tableBytes) {
    return std::max<uint32_t>(tableBytes, static_cast<uint32_t>(sizeof(typename Loop::Instance)));
}

inline uintptr_t tagAddress(const void* p) { return reinterpret_cast<uintptr_t>(p); }

#if defined(_WIN32)
#define FX_EXPORT extern "C"
#else
#define FX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define FX_REVISION(name) "$Id: " name ",v 1.1 2018/09/12 00:00:00 Oskar Trumbeln $"

// Defines the module's two exports. NAME is the deliverable's name, TABLE_BYTES
// the instance size of its table row, then its flag word and up to four
// control records (null for absent slots).
#define FX_OPERATOR(LOOP, NAME, TABLE_BYTES, FLAGS, C1, C2, C3, C4)                                  \
    static_assert(!kHostPointerWidth || sizeof(LOOP::Instance) <= (TABLE_BYTES),                    \
                  "instance layout exceeds the published size");                                   \
    FX_EXPORT int32_t FX_CDECL OperatorAction(OperatorCall* call) { return LOOP::action(call); }   \
    static const char kRevision[] = FX_REVISION(NAME);                                              \
    static const OperatorTag kTagList[] = {                                                         \
        {OPE_FLAGS, (FLAGS)},                                                                       \
        {OPE_1, 6},                                                                                 \
        {OPE_ACTION, tagAddress(reinterpret_cast<const void*>(&OperatorAction))},                  \
        {OPE_13, 1},                                                                                \
        {OPE_ID, tagAddress(kRevision)},                                                            \
        {OPE_CONTROL1, tagAddress(C1)},                                                             \
        {OPE_CONTROL2, tagAddress(C2)},                                                             \
        {OPE_CONTROL3, tagAddress(C3)},                                                             \
        {OPE_CONTROL4, tagAddress(C4)},                                                             \
        {OPE_INSTANCE_SIZE, publishedInstanceSize<LOOP>(TABLE_BYTES)},                              \
        {OPE_END, 0},                                                                               \
    };                                                                                              \
    FX_EXPORT const OperatorTag* FX_CDECL GetOperatorInfo(void) { return kTagList; }
